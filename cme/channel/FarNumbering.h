// FarNumbering: the packets far from the numbering the incremental receiver
// follows, on probation as in RFC 3550 (appendix A.1, `bad_seq`) but kept so
// that nothing of a real jump is lost: one far packet is one witness, kept
// until a second datagram confirms it. Cost: at most `maxPackets`, one
// reference each, linked through the packets; each arrival walks them. Full,
// the one kept first gives way, so that a jump faster than the store fills in
// a wait still has its latest packets, in sequence, when confirmed.
//
// Thread safety: none; the receiver's (under the channel lock).
#pragma once

#include "cme/channel/PacketChain.h"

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
        Kept, // or a copy from the feed of the one kept
        Refused, // one of its number differs
        TwinCopy, // of a packet kept
        InSequence // kept, next to a packet kept
    };

    explicit FarNumbering(std::uint32_t maxPackets) noexcept
        : maxPackets_(maxPackets)
    {
    }
    ~FarNumbering() { clear(); }
    FarNumbering(const FarNumbering&) = delete;
    FarNumbering& operator=(const FarNumbering&) = delete;

    bool empty() const noexcept { return head_ == nullptr; }
    std::uint32_t maxPackets() const noexcept { return maxPackets_; }

    // Kept, it takes a reference; `evicted` (its reference to the caller) is
    // the packet it took the place of, or null.
    Offer offer(SharedPacket& packet, SharedPacket*& evicted) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        const auto nextTo = [&](const SharedPacket& kept) {
            return kept.seqNumber() + 1 == seqNumber || seqNumber + 1 == kept.seqNumber();
        };
        std::uint32_t count = 0;
        int neighbours = 0;
        SharedPacket* beforeLast = nullptr;
        evicted = nullptr;
        for (SharedPacket* kept = head_; kept != nullptr; kept = kept->next(), ++count)
        {
            if (kept->seqNumber() == seqNumber)
                return !samePayload(*kept, packet)      ? Offer::Refused
                    : kept->source() != packet.source() ? Offer::TwinCopy
                                                        : Offer::Kept;
            neighbours += nextTo(*kept);
            beforeLast = kept->next() != nullptr ? kept : beforeLast;
        }
        // Full: the last (kept first) makes room, and is no neighbour then.
        if (count >= maxPackets_)
        {
            evicted = beforeLast != nullptr ? beforeLast->next() : std::exchange(head_, nullptr);
            if (beforeLast != nullptr)
                beforeLast->setNext(nullptr);
            neighbours -= evicted != nullptr && nextTo(*evicted);
        }
        packet.addReference();
        packet.setNext(head_);
        head_ = &packet;
        return neighbours != 0 ? Offer::InSequence : Offer::Kept;
    }

    // The packet of this number kept, null when none is.
    const SharedPacket* find(std::uint32_t seqNumber) const noexcept { return findPacket(head_, seqNumber); }

    // The packets numbered from `low` to `high` (serially), to the caller:
    // one reference each, linked in no order.
    SharedPacket* take(std::uint32_t low, std::uint32_t high) noexcept
    {
        return takeIf([&](const SharedPacket& packet) {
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
        while (SharedPacket* const taken = take(low - reach, high + reach))
            forEachPacket(taken, [&](SharedPacket& packet) {
                low = serialAhead(packet.seqNumber(), low) < 0 ? packet.seqNumber() : low;
                high = serialAhead(packet.seqNumber(), high) > 0 ? packet.seqNumber() : high;
                packet.setNext(std::exchange(run, &packet));
            });
        return run;
    }

    void clear() noexcept { releasePacketChain(head_, head_); }

    // The packets `predicate` says, as take's.
    template <typename Predicate>
    SharedPacket* takeIf(Predicate predicate) noexcept
    {
        SharedPacket* taken = nullptr;
        SharedPacket* before = nullptr;
        forEachPacket(head_, [&](SharedPacket& packet) {
            if (!predicate(packet))
                before = &packet;
            else
            {
                if (before == nullptr)
                    head_ = packet.next();
                else
                    before->setNext(packet.next());
                packet.setNext(std::exchange(taken, &packet));
            }
        });
        return taken;
    }

private:
    std::uint32_t maxPackets_;
    SharedPacket* head_ = nullptr;
};

}
