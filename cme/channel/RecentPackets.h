// RecentPackets: the packets of a numbering handed on last, by number (the
// latest 64 numbers, one reference each). A later packet of a number found
// here with other bytes shows that one of the two is no packet of the
// stream; the one handed on is what the realtime processor must doubt, and
// the other takes its place here (its twin's copy doubts nothing more). The
// incremental receiver keeps one for the live stream, and the log player one
// for the stream logged, so both doubt the same packets.
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/network/SharedPacket.h"

#include <cstddef>
#include <cstdint>

namespace Quarn::CME::Telq
{

class RecentPackets
{
public:
    RecentPackets() = default;
    ~RecentPackets() { clear(); }
    RecentPackets(const RecentPackets&) = delete;
    RecentPackets& operator=(const RecentPackets&) = delete;

    // A packet handed on; it takes the slot of the number 64 below it.
    void note(SharedPacket& packet) noexcept
    {
        SharedPacket*& slot = slots_[packet.seqNumber() % s_slots];
        packet.addReference();
        if (slot != nullptr)
            slot->release();
        slot = &packet;
    }

    // The packet of this number noted, null when none is.
    SharedPacket* find(std::uint32_t seqNumber) const noexcept
    {
        SharedPacket* const packet = slots_[seqNumber % s_slots];
        return packet != nullptr && packet->seqNumber() == seqNumber ? packet : nullptr;
    }

    // Forgets every packet (a numbering left).
    void clear() noexcept
    {
        for (SharedPacket*& slot : slots_)
        {
            if (slot != nullptr)
                slot->release();
            slot = nullptr;
        }
    }

private:
    static constexpr std::size_t s_slots = 64;
    SharedPacket* slots_[s_slots] = {};
};

}
