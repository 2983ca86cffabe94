// FarNumbering: packets far from the numbering the incremental receiver
// follows, on probation. Anyone who reaches a feed's group can send a packet
// of any number, so a packet far from the number expected (beyond the
// interval ahead, or below what the numbering followed covers) is one
// witness of another numbering, no more: it is kept here, not handed on,
// until a second datagram confirms it:
//   - the twin's copy: a packet of a number kept, with the same bytes, from
//     another feed than the one it came from (a stray on one feed cannot
//     make it);
//   - a packet next in sequence to one kept, once the numbering followed
//     has been silent on every feed for the wait (the receiver judges the
//     silence: a stray numbering cannot silence the real one).
// Confirmed, the receiver takes the packets kept around the confirmed one
// and follows them (what it gives up on the way is a gap, told). A packet
// kept and never confirmed goes after a few waits (told), so strays cost
// nothing for good.
//
// RFC 3550's probation (appendix A.1, `bad_seq`), with the packets kept so
// that nothing of a real jump is lost, and the twin's copy as the better
// second datagram.
//
// Cost: nothing on the packet path (the receiver asks only about far
// packets); at most `maxPackets` held, one reference each, linked through
// the packets themselves and looked through one by one (only far packets
// pay for it).
//
// Thread safety: none; the receiver's (under the channel lock).
#pragma once

#include "cme/network/SharedPacket.h"

#include <cstdint>
#include <cstring>

namespace Quarn::CME::Telq
{

// How far `a` lies ahead of `b` in serial arithmetic: numbers wrap after
// 2^32-1, and the nearer way round counts (negative: behind).
inline std::int32_t serialAhead(std::uint32_t a, std::uint32_t b) noexcept
{
    return static_cast<std::int32_t>(a - b);
}

// Whether two packets carry the same bytes: a copy, not another packet of
// the same number.
inline bool samePayload(const SharedPacket& a, const SharedPacket& b) noexcept
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

class FarNumbering
{
public:
    enum class Offer
    {
        // Kept (or a copy from the feed that sent the one kept: nothing new).
        Kept,
        // Not kept: as many as may be are, or a packet of its number with
        // other bytes is.
        Refused,
        // The twin's copy of a packet kept: confirmed.
        TwinCopy,
        // Kept, next in sequence to a packet kept.
        InSequence
    };

    explicit FarNumbering(std::uint32_t maxPackets) noexcept
        : maxPackets_(maxPackets == 0 ? 1 : maxPackets)
    {
    }
    ~FarNumbering() { clear(); }
    FarNumbering(const FarNumbering&) = delete;
    FarNumbering& operator=(const FarNumbering&) = delete;

    bool empty() const noexcept { return head_ == nullptr; }

    // Offers a far packet; a reference is taken when it is kept.
    Offer offer(SharedPacket& packet) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        bool neighbour = false;
        for (SharedPacket* kept = head_; kept != nullptr; kept = kept->next())
        {
            if (kept->seqNumber() == seqNumber)
            {
                if (!samePayload(*kept, packet))
                    return Offer::Refused;
                return kept->source() != packet.source() ? Offer::TwinCopy : Offer::Kept;
            }
            neighbour = neighbour || kept->seqNumber() + 1 == seqNumber || seqNumber + 1 == kept->seqNumber();
        }
        if (count_ == maxPackets_)
            return Offer::Refused;
        packet.addReference();
        packet.setNext(head_);
        head_ = &packet;
        ++count_;
        return neighbour ? Offer::InSequence : Offer::Kept;
    }

    // Unlinks the packets numbered from `low` to `high` (serially, both
    // included) and hands them to the caller, one reference each, linked
    // in no order. The rest stay.
    SharedPacket* take(std::uint32_t low, std::uint32_t high) noexcept
    {
        return unlinkIf([&](const SharedPacket& packet) {
            return serialAhead(packet.seqNumber(), low) >= 0 && serialAhead(high, packet.seqNumber()) >= 0;
        });
    }

    // The same for the run around `seqNumber`: the packets numbered within
    // `reach` of it, or of one taken, so that all of a jump goes together
    // and a stray far from it stays.
    SharedPacket* takeRun(std::uint32_t seqNumber, std::uint32_t reach) noexcept
    {
        std::uint32_t low = seqNumber;
        std::uint32_t high = seqNumber;
        SharedPacket* run = nullptr;
        for (bool grew = true; grew;)
        {
            SharedPacket* taken = take(low - reach, high + reach);
            grew = taken != nullptr;
            while (taken != nullptr)
            {
                SharedPacket* const packet = taken;
                taken = taken->next();
                if (serialAhead(packet->seqNumber(), low) < 0)
                    low = packet->seqNumber();
                if (serialAhead(packet->seqNumber(), high) > 0)
                    high = packet->seqNumber();
                packet->setNext(run);
                run = packet;
            }
        }
        return run;
    }

    // Releases the packets received before `limitNs` (watch nanoseconds);
    // returns how many, with the lowest and highest of their numbers.
    std::uint32_t dropReceivedBefore(std::uint64_t limitNs, std::uint32_t& lowest, std::uint32_t& highest) noexcept
    {
        SharedPacket* dropped = unlinkIf([&](const SharedPacket& packet) {
            return static_cast<std::int64_t>(packet.receiveTime().ticks() - limitNs) < 0;
        });
        std::uint32_t count = 0;
        for (; dropped != nullptr; ++count)
        {
            if (count == 0 || serialAhead(dropped->seqNumber(), lowest) < 0)
                lowest = dropped->seqNumber();
            if (count == 0 || serialAhead(dropped->seqNumber(), highest) > 0)
                highest = dropped->seqNumber();
            dropped = releaseFirst(dropped);
        }
        return count;
    }

    void clear() noexcept
    {
        for (SharedPacket* packet = head_; packet != nullptr;)
            packet = releaseFirst(packet);
        head_ = nullptr;
        count_ = 0;
    }

private:
    std::uint32_t maxPackets_;
    SharedPacket* head_ = nullptr;
    std::uint32_t count_ = 0;

    template <typename Predicate>
    SharedPacket* unlinkIf(Predicate predicate) noexcept
    {
        SharedPacket* taken = nullptr;
        SharedPacket* before = nullptr;
        SharedPacket* packet = head_;
        while (packet != nullptr)
        {
            SharedPacket* const next = packet->next();
            if (!predicate(*packet))
            {
                before = packet;
                packet = next;
                continue;
            }
            if (before == nullptr)
                head_ = next;
            else
                before->setNext(next);
            packet->setNext(taken);
            taken = packet;
            --count_;
            packet = next;
        }
        return taken;
    }

    // Releases the first packet of a chain; returns the rest.
    static SharedPacket* releaseFirst(SharedPacket* packet) noexcept
    {
        SharedPacket* const next = packet->next();
        packet->setNext(nullptr);
        packet->release();
        return next;
    }
};

}
