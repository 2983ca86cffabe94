// RecentPackets: what is kept of the packets handed on last, one slot per
// number mod 64 (the latest 64 numbers while the stream has no holes). A
// later packet of a number here with other bytes shows one of the two is no
// packet of the stream: the realtime processor doubts the one handed on,
// once. The incremental receiver keeps one for the live stream, the log
// player one for the logged stream: both note the same packets and weigh
// the same, so both doubt the same packets.
//
// Design note. A slot keeps no packet, only a 64-bit digest of its bytes,
// taken as it is handed on (its bytes are hot then), its length, and what a
// doubt needs of it (HandedPacket). Keeping the 64 packets themselves held
// 64 buffers out of the packet cache, so that every datagram landed in a
// cold one, and weighing a twin's copy read the old packet's bytes again;
// now a twin's copy is weighed by its own bytes (hot: just received) and
// about 2.5 KiB of slots. The cost is the digest: two instructions per 8
// bytes of every packet handed on, and of every copy weighed.
//
// What a digest cannot tell: a packet of the same number and length whose
// other bytes give the same digest is taken for a copy. That stray is then
// dropped as a copy is, untold, and counted as twin evidence for the
// numbering followed; the packet handed on (the stray itself, when it came
// first) keeps what it gave the books. Bytes that differ within one aligned
// 8-byte word always change the digest (each word goes through its lane by
// an odd multiplier, invertible modulo 2^64, and the lanes are combined the
// same way); for unrelated bytes (a leak from another channel) the chance
// is about 2^-64 per packet weighed.
//
// The messages of a packet are not kept: a doubt of a packet processed
// resets every security, unless the packet held heartbeats only, which
// touch no book (RealtimeProcessor.h).
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/channel/TouchedSecurities.h"
#include "cme/network/SharedPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quarn::CME::Telq
{

// The digest of `size` bytes: four lanes of 8-byte words (host order: a
// digest never leaves the process), each h = (h + word) * k, the tail word
// padded with zeros, then the lanes combined by the same step and mixed.
inline std::uint64_t packetDigest(const char* data, std::size_t size) noexcept
{
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    const auto word = [data](std::size_t at) {
        std::uint64_t value;
        std::memcpy(&value, data + at, sizeof value);
        return value;
    };
    std::uint64_t h0 = 0x243F6A8885A308D3ull, h1 = 0x13198A2E03707344ull, h2 = 0xA4093822299F31D0ull,
                  h3 = 0x082EFA98EC4E6C89ull;
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32)
    {
        h0 = (h0 + word(at)) * k;
        h1 = (h1 + word(at + 8)) * k;
        h2 = (h2 + word(at + 16)) * k;
        h3 = (h3 + word(at + 24)) * k;
    }
    for (; at + 8 <= size; at += 8)
        h0 = (h0 + word(at)) * k;
    if (at < size)
    {
        std::uint64_t tail = 0;
        std::memcpy(&tail, data + at, size - at);
        h1 = (h1 + tail) * k;
    }
    std::uint64_t h = ((((h0 * k) + h1) * k + h2) * k + h3) * k;
    h ^= h >> 32;
    return h;
}

// What is kept of a packet handed on: its number, length and digest, its
// feed and receive time (for the twins' skew and the doubt's text), and
// whether it held heartbeats only.
struct HandedPacket
{
    std::uint64_t digest = 0;
    const NetFeed* source = nullptr;
    std::uint64_t receiveNs = 0;
    std::uint32_t seqNumber = 0;
    // 0: no packet (a packet has at least its 12-byte header).
    std::uint32_t size = 0;
    bool heartbeatsOnly = false;
    // The packet of this number was doubted: no other is weighed again.
    bool doubted = false;

    static HandedPacket of(const SharedPacket& packet) noexcept
    {
        HandedPacket handed;
        handed.digest = packetDigest(static_cast<const char*>(packet.data()), packet.size());
        handed.source = packet.source();
        handed.receiveNs = packet.receiveTime().ticks();
        handed.seqNumber = packet.seqNumber();
        handed.size = static_cast<std::uint32_t>(packet.size());
        handed.heartbeatsOnly = Quarn::CME::Telq::heartbeatsOnly(packet);
        return handed;
    }

    // Whether `other` (of its number) carries the same bytes: a copy.
    bool sameBytes(const SharedPacket& other) const noexcept
    {
        return size == other.size() && digest == packetDigest(static_cast<const char*>(other.data()), other.size());
    }
};

class RecentPackets
{
public:
    // A packet handed on, in the slot of its number.
    void note(const SharedPacket& packet) noexcept { slots_[packet.seqNumber() % s_slots] = HandedPacket::of(packet); }

    // The packet of this number was doubted: no other is weighed again.
    void markDoubted(std::uint32_t seqNumber) noexcept
    {
        if (HandedPacket* const handed = slotOf(seqNumber))
            handed->doubted = true;
    }

    // What is kept of the packet of this number noted, null when none is.
    const HandedPacket* find(std::uint32_t seqNumber) const noexcept
    {
        const HandedPacket& slot = slots_[seqNumber % s_slots];
        return slot.size != 0 && slot.seqNumber == seqNumber ? &slot : nullptr;
    }

    // Forgets the packets whose numbers `stale` says.
    template <typename Stale>
    void forget(Stale stale) noexcept
    {
        for (HandedPacket& slot : slots_)
            if (slot.size != 0 && stale(slot.seqNumber))
                slot = HandedPacket();
    }

    void clear() noexcept
    {
        for (HandedPacket& slot : slots_)
            slot = HandedPacket();
    }

private:
    static constexpr std::size_t s_slots = 64;
    HandedPacket slots_[s_slots];

    HandedPacket* slotOf(std::uint32_t seqNumber) noexcept
    {
        HandedPacket& slot = slots_[seqNumber % s_slots];
        return slot.size != 0 && slot.seqNumber == seqNumber ? &slot : nullptr;
    }
};

}
