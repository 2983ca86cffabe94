// RecentPackets: what is kept of the packets handed on last, one slot per
// number mod 64 (the latest 64 numbers while the stream has no holes). A
// later packet of a number here with other bytes shows one of the two is no
// packet of the stream: the realtime processor doubts the one handed on,
// once. The incremental receiver keeps one for the live stream, the log
// player one for the logged stream: both note the same packets and weigh
// the same, so both doubt the same packets.
//
// Design note. A slot keeps no packet, only its print, read as it is
// handed on (its header is hot then), and what a doubt needs of it
// (HandedPacket). The print is the packet's number, its length, its
// sending time (the header's 8-byte nanosecond time) and the 16 bytes
// after the header (the first message's size, its SBE header, and the
// first bytes of its body: for a book message, most of its transact time).
// Keeping the 64 packets themselves held 64 buffers out of the packet
// cache, so that every datagram landed in a cold one, and weighing a twin's
// copy read the old packet's bytes again; a digest of every byte cost some
// 300 instructions a packet. Now noting a packet is a handful of loads and
// stores (a slot is a cache line, found by a shift), and weighing a twin's
// copy four compares against its own header (hot: just received), whatever
// its length; the old packet is never read. On a steady stream the
// receiver weighs a copy so before anything else (IncrementalReceiver.h:
// takeCopy).
//
// What a print cannot tell: a packet of the same number, length, sending
// time to the nanosecond and first 16 bytes, which differs only further on,
// is taken for a copy. That stray is then dropped as a copy is, untold, and
// counted as twin evidence for the numbering followed; the packet handed
// on (the stray itself, when it came first) keeps what it gave the books.
// It takes a sender that stamps two different packets of one number with
// the same nanosecond: twin copies carry the same sending time because the
// exchange sends one packet on both feeds, while a packet of another
// channel, another sender or another session (a leak, a replay of another
// day, a test sender) was stamped at another instant, and must in addition
// fall within the latest 64 numbers and have the same length and first
// message header. This is the choice the ICE feed makes for the blocks it
// handed on (ice/feeds/Feed.h, HandedPrint). Packets held behind a hole are
// still compared byte for byte (IncrementalReceiver.h: hold): they are
// kept anyway.
//
// The messages of a packet are not kept: a doubt of a packet processed
// resets every security, unless the print holds the whole packet and it
// has heartbeats only (a packet of one heartbeat), which touch no book
// (RealtimeProcessor.h).
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/channel/TouchedSecurities.h"
#include "cme/network/SharedPacket.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quarn::CME::Telq
{

// What is kept of a packet handed on: its print, its feed and receive time
// (for the twins' skew and the doubt's text). A cache line each: a slot is
// found by a shift.
struct alignas(64) HandedPacket
{
    // The print's bytes: the packet's first 28 (zeros past a shorter
    // packet's end), as bytes 0 to 16 and 12 to 28 (two loads and two stores
    // each way; host order: a print never leaves the process).
    std::uint64_t print[4] = {};
    const NetFeed* source = nullptr;
    std::uint64_t receiveNs = 0;
    // The packet's length (0: no packet; a packet has at least its 12-byte
    // header), or s_doubted once the packet of this number was doubted: no
    // other is weighed again, nor is its print read (one store less as a
    // packet is noted).
    std::uint32_t size = 0;
    static constexpr std::uint32_t s_doubted = ~std::uint32_t {0};

    bool doubted() const noexcept { return size == s_doubted; }

    static HandedPacket of(const SharedPacket& packet) noexcept
    {
        HandedPacket handed;
        handed.take(packet);
        return handed;
    }

    // Takes the print of `packet`, in place.
    [[gnu::always_inline]] void take(const SharedPacket& packet) noexcept
    {
        // Read before any store: to the compiler, a slot may be the packet.
        const std::size_t bytes = packet.size();
        const NetFeed* const feed = packet.source();
        const std::uint64_t received = packet.receiveTime().ticks();
        source = feed;
        receiveNs = received;
        size = static_cast<std::uint32_t>(bytes);
        if (__builtin_expect(bytes >= s_printed, 1))
            readPrinted(packet.data(), print);
        else
            readShort(packet, print);
    }

    std::uint32_t seqNumber() const noexcept { return loadLittleEndian<std::uint32_t>(print); }

    // Whether `other` (of its number) has the same print: taken for a copy.
    bool samePrint(const SharedPacket& other) const noexcept
    {
        if (size != other.size())
            return false;
        std::uint64_t words[4];
        read(other, words);
        return ((words[0] ^ print[0]) | (words[1] ^ print[1]) | (words[2] ^ print[2]) | (words[3] ^ print[3])) == 0;
    }

    // Whether the packet held heartbeats only, as far as its print tells:
    // exactly for a packet within the print (a packet of one heartbeat is
    // 22 bytes); a longer one (several messages) is taken to touch books.
    bool heartbeatsOnly() const noexcept
    {
        if (size > s_printed)
            return false;
        char bytes[s_printed];
        std::memcpy(bytes, print, 16);
        std::memcpy(bytes + 12, print + 2, 16);
        return Quarn::CME::Telq::heartbeatsOnly(bytes, size);
    }

private:
    static constexpr std::size_t s_printed = 28;

    static void read(const SharedPacket& packet, std::uint64_t (&words)[4]) noexcept
    {
        if (__builtin_expect(packet.size() >= s_printed, 1))
            return readPrinted(packet.data(), words);
        readShort(packet, words);
    }
    static void readShort(const SharedPacket& packet, std::uint64_t (&words)[4]) noexcept
    {
        char padded[s_printed] = {};
        std::memcpy(padded, packet.data(), packet.size());
        readPrinted(padded, words);
    }
    static void readPrinted(const char* data, std::uint64_t (&words)[4]) noexcept
    {
        std::memcpy(words, data, 16);
        std::memcpy(words + 2, data + 12, 16);
    }
};

class RecentPackets
{
public:
    // A packet handed on, in the slot of its number.
    [[gnu::always_inline]] void note(const SharedPacket& packet) noexcept
    {
        slots_[packet.seqNumber() % s_slots].take(packet);
    }

    // The packet of this number was doubted: no other is weighed again.
    void markDoubted(std::uint32_t seqNumber) noexcept
    {
        if (find(seqNumber) != nullptr)
            slots_[seqNumber % s_slots].size = HandedPacket::s_doubted;
    }

    // What is kept of the packet of this number noted, null when none is.
    const HandedPacket* find(std::uint32_t seqNumber) const noexcept
    {
        const HandedPacket& slot = slots_[seqNumber % s_slots];
        return slot.size != 0 && slot.seqNumber() == seqNumber ? &slot : nullptr;
    }

    // Forgets the packets whose numbers `stale` says.
    template <typename Stale>
    void forget(Stale stale) noexcept
    {
        for (HandedPacket& slot : slots_)
            if (slot.size != 0 && stale(slot.seqNumber()))
                slot = HandedPacket();
    }

    void clear() noexcept { std::fill(std::begin(slots_), std::end(slots_), HandedPacket()); }

private:
    static constexpr std::size_t s_slots = 64;
    HandedPacket slots_[s_slots];
};

}
