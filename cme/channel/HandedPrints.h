// HandedPrints: what the incremental receiver remembers of the packets it
// hands on while a numbering is on probation (SequenceRule.h): for each
// number, the feed that delivered it and a fingerprint of its bytes. The
// other feed's copy of one of them, the same bytes, shows the sender's
// numbering to be the one followed; a number alone does not, a stray may
// carry it. The packets themselves are let go as usual: nothing is held
// from the packet pool.
//
// Thread safety: none; the receiver's (under the channel lock).
#pragma once

#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"

#include <cstddef>
#include <cstdint>

namespace Quarn::CME::Telq
{

class HandedPrints
{
public:
    // Forgets every packet noted (a new probation).
    void clear() noexcept
    {
        for (Slot& slot : slots_)
            slot.feed = nullptr;
    }

    // A packet handed on from a feed; a later number in its slot replaces
    // it (the copies that matter come within a twin's lag).
    void note(const SharedPacket& packet) noexcept
    {
        if (packet.source() == nullptr)
            return;
        Slot& slot = slots_[packet.seqNumber() % s_slots];
        slot.seqNumber = packet.seqNumber();
        slot.feed = packet.source();
        slot.print = print(packet);
    }

    // Whether `copy` has the bytes of the packet of its number noted, and
    // came from another feed than that one.
    bool confirmedBy(const SharedPacket& copy) const noexcept
    {
        const Slot& slot = slots_[copy.seqNumber() % s_slots];
        return slot.feed != nullptr && copy.source() != nullptr && slot.seqNumber == copy.seqNumber()
            && slot.feed != copy.source() && slot.print == print(copy);
    }

    // Whether `other` carries the number of the packet noted from its own
    // feed, with other bytes: that feed delivered the number twice, and
    // one of the two is a stray.
    bool redeliveredBy(const SharedPacket& other) const noexcept
    {
        const Slot& slot = slots_[other.seqNumber() % s_slots];
        return slot.feed != nullptr && slot.seqNumber == other.seqNumber() && slot.feed == other.source()
            && slot.print != print(other);
    }

private:
    static constexpr std::size_t s_slots = 64;

    struct Slot
    {
        std::uint32_t seqNumber = 0;
        const NetFeed* feed = nullptr;
        std::uint64_t print = 0;
    };

    // FNV-1a over the bytes, their count first.
    static std::uint64_t print(const SharedPacket& packet) noexcept
    {
        std::uint64_t hash = 14695981039346656037ull ^ packet.size();
        const auto* bytes = reinterpret_cast<const unsigned char*>(packet.data());
        for (std::size_t i = 0; i < packet.size(); ++i)
        {
            hash ^= bytes[i];
            hash *= 1099511628211ull;
        }
        return hash;
    }

    Slot slots_[s_slots];
};

}
