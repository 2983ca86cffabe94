// RecentPackets: what is kept of the packets handed on last, one slot per
// number mod 64. A later packet of a number here with another print shows
// one of the two is no packet of the stream: the realtime processor doubts
// the one handed on, once. The incremental receiver keeps one for the live
// stream, the log player one for the logged stream, so both doubt the same.
//
// Design note. A slot keeps the packet's print, read as it is handed on
// (its header is hot then), not the packet: keeping 64 packets held their
// buffers out of the packet cache, and a digest of every byte cost some 300
// instructions a packet. A print costs a few stores to note and four
// compares to weigh a copy, as ice/feeds/Feed.h (HandedPrint) does. What it
// cannot tell, and what that costs a client: docs/settings.md, "A stray
// packet numbered ahead, and a real jump".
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
// (for the twins' skew and the doubt's text).
struct alignas(64) HandedPacket
{
    // The packet's first 28 bytes (number, sending time, the first message's
    // start; zeros past a shorter packet's end) as bytes 0 to 16 and 12 to 28:
    // two loads and two stores each way. Host order: it never leaves the process.
    std::uint64_t print[4] = {};
    const NetFeed* source = nullptr;
    std::uint64_t receiveNs = 0;
    // The packet's length (0: none; a packet has at least its 12-byte
    // header), or s_doubted once its number was doubted, so that no other is
    // weighed again and noting a packet clears it in the same store.
    std::uint32_t size = 0;
    static constexpr std::uint32_t s_doubted = ~std::uint32_t {0};

    bool doubted() const noexcept { return size == s_doubted; }

    [[gnu::always_inline]] static HandedPacket of(const SharedPacket& packet) noexcept
    {
        HandedPacket handed;
        handed.source = packet.source();
        handed.receiveNs = packet.receiveTime().ticks();
        handed.size = static_cast<std::uint32_t>(packet.size());
        read(packet, handed.print);
        return handed;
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

    // Whether the packet held heartbeats only (its doubt resets no book,
    // RealtimeProcessor.h): exact within the print (one heartbeat is 22
    // bytes); a longer packet is taken to touch books.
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
        const auto load = [&](const char* bytes) {
            std::memcpy(words, bytes, 16);
            std::memcpy(words + 2, bytes + 12, 16);
        };
        if (__builtin_expect(packet.size() >= s_printed, 1))
            return load(packet.data());
        char padded[s_printed] = {};
        load(static_cast<const char*>(std::memcpy(padded, packet.data(), packet.size())));
    }
};

class RecentPackets
{
public:
    // A packet handed on, in the slot of its number; its print is read
    // aside first, as to the compiler a slot may be the packet.
    [[gnu::always_inline]] void note(const SharedPacket& packet) noexcept
    {
        slots_[packet.seqNumber() % s_slots] = HandedPacket::of(packet);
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
