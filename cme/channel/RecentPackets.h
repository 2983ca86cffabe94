// RecentPackets: the packets handed on last, one reference each in the slot
// of its number mod 64 (the latest 64 numbers while the stream has no
// holes). A later packet of a number here with other bytes shows one of the
// two is no packet of the stream: the realtime processor doubts the one
// handed on, once. The incremental receiver keeps one for the live stream,
// the log player one for the logged stream: both doubt the same packets.
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/network/SharedPacket.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace Quarn::CME::Telq
{

class RecentPackets
{
public:
    RecentPackets() = default;
    ~RecentPackets() { clear(); }
    RecentPackets(const RecentPackets&) = delete;
    RecentPackets& operator=(const RecentPackets&) = delete;

    // A packet handed on, in the slot of its number.
    void note(SharedPacket& packet) noexcept
    {
        SharedPacket*& slot = slots_[packet.seqNumber() % s_slots];
        packet.addReference();
        if (slot != nullptr)
            slot->release();
        slot = &packet;
        doubted_[packet.seqNumber() % s_slots] = false;
    }

    // The packet of this number was doubted: no other is weighed again.
    void markDoubted(std::uint32_t seqNumber) noexcept { doubted_[seqNumber % s_slots] = find(seqNumber) != nullptr; }
    bool doubted(std::uint32_t seqNumber) const noexcept
    {
        return doubted_[seqNumber % s_slots] && find(seqNumber) != nullptr;
    }

    // The packet of this number noted, null when none is.
    SharedPacket* find(std::uint32_t seqNumber) const noexcept
    {
        SharedPacket* const packet = slots_[seqNumber % s_slots];
        return packet != nullptr && packet->seqNumber() == seqNumber ? packet : nullptr;
    }

    // Forgets the packets whose numbers `stale` says.
    template <typename Stale>
    void forget(Stale stale) noexcept
    {
        for (SharedPacket*& slot : slots_)
            if (slot != nullptr && stale(slot->seqNumber()))
                std::exchange(slot, nullptr)->release();
    }

    void clear() noexcept
    {
        for (SharedPacket*& slot : slots_)
            if (SharedPacket* const packet = std::exchange(slot, nullptr))
                packet->release();
    }

private:
    static constexpr std::size_t s_slots = 64;
    SharedPacket* slots_[s_slots] = {};
    bool doubted_[s_slots] = {};
};

}
