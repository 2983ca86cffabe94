// FarNumbering: the packets far from the numbering the incremental receiver
// follows (IncrementalReceiver.h), kept aside on probation. Anyone who
// reaches a feed's group can send any number, so one far packet is one
// witness, no more; it waits here, not handed on, for a second datagram:
// the twin's copy (the same bytes from another feed: a stray on one feed
// cannot make it), or a packet next in sequence once the numbering followed
// was silent for the wait (the receiver judges the silence). Confirmed, its
// run is taken and followed; the stream coming within the interval of it
// takes it as any; unconfirmed, it goes after three waits. This is
// RFC 3550's probation (appendix A.1, `bad_seq`) with the packets kept, so
// that nothing of a real jump is lost, and with the twin's copy as the
// better second datagram.
//
// Cost: at most `maxPackets` kept, one reference each, linked through the
// packets and looked through one by one: nothing while none is kept; while
// some are, each arrival looks through them (twice: for the ones out of
// date, and for those the stream came near).
//
// Thread safety: none; the receiver's (under the channel lock).
#pragma once

#include "cme/network/SharedPacket.h"

#include <cstdint>
#include <cstring>

namespace Quarn::CME::Telq
{

// How far `a` lies ahead of `b` in serial arithmetic (negative: behind).
inline std::int32_t serialAhead(std::uint32_t a, std::uint32_t b) noexcept
{
    return static_cast<std::int32_t>(a - b);
}

// Whether two packets carry the same bytes: a copy, not another packet.
inline bool samePayload(const SharedPacket& a, const SharedPacket& b) noexcept
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

class FarNumbering
{
public:
    enum class Offer
    {
        // Kept, or a copy from the feed of the one kept (nothing new).
        Kept,
        // Not kept: as many as may be are, or one of its number differs.
        Refused,
        // The twin's copy of a packet kept.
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

    // Offers a far packet; kept, it takes a reference.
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

    // The packets numbered from `low` to `high` (serially), to the caller:
    // one reference each, linked in no order.
    SharedPacket* take(std::uint32_t low, std::uint32_t high) noexcept
    {
        return unlinkIf([&](const SharedPacket& packet) {
            return serialAhead(packet.seqNumber(), low) >= 0 && serialAhead(high, packet.seqNumber()) >= 0;
        });
    }

    // The run around `seqNumber`: each packet within `reach` of it or of
    // another taken, so that a jump goes whole and a stray far from it stays.
    SharedPacket* takeRun(std::uint32_t seqNumber, std::uint32_t reach) noexcept
    {
        std::uint32_t low = seqNumber;
        std::uint32_t high = seqNumber;
        SharedPacket* run = nullptr;
        for (SharedPacket* taken = take(low - reach, high + reach); taken != nullptr;
             taken = take(low - reach, high + reach))
        {
            while (taken != nullptr)
            {
                SharedPacket* const packet = taken;
                taken = taken->next();
                low = serialAhead(packet->seqNumber(), low) < 0 ? packet->seqNumber() : low;
                high = serialAhead(packet->seqNumber(), high) > 0 ? packet->seqNumber() : high;
                packet->setNext(run);
                run = packet;
            }
        }
        return run;
    }

    // Releases the packets received before `limitNs` (watch ns); returns
    // how many, with the lowest and highest of their numbers.
    std::uint32_t dropReceivedBefore(std::uint64_t limitNs, std::uint32_t& lowest, std::uint32_t& highest) noexcept
    {
        std::uint32_t count = 0;
        for (SharedPacket* dropped = unlinkIf([&](const SharedPacket& packet) {
                 return static_cast<std::int64_t>(packet.receiveTime().ticks() - limitNs) < 0;
             });
             dropped != nullptr; ++count)
        {
            lowest = count == 0 || serialAhead(dropped->seqNumber(), lowest) < 0 ? dropped->seqNumber() : lowest;
            highest = count == 0 || serialAhead(dropped->seqNumber(), highest) > 0 ? dropped->seqNumber() : highest;
            dropped = releaseFirst(dropped);
        }
        return count;
    }

    void clear() noexcept
    {
        while (head_ != nullptr)
            head_ = releaseFirst(head_);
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
        for (SharedPacket* packet = head_; packet != nullptr;)
        {
            SharedPacket* const next = packet->next();
            if (!predicate(*packet))
                before = packet;
            else
            {
                if (before == nullptr)
                    head_ = next;
                else
                    before->setNext(next);
                packet->setNext(taken);
                taken = packet;
                --count_;
            }
            packet = next;
        }
        return taken;
    }

    static SharedPacket* releaseFirst(SharedPacket* packet) noexcept
    {
        SharedPacket* const next = packet->next();
        packet->setNext(nullptr);
        packet->release();
        return next;
    }
};

}
