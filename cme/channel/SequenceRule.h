// SequenceRule: what the incremental receiver does with each number its A
// and B feeds deliver. It keeps the number expected next and the probation
// of a numbering followed on one witness, and answers in numbers; the
// receiver (IncrementalReceiver.h) keeps the packets (the pending list, the
// held first packet of the old numbering) and acts on the answers.
//
// Words. E: the number expected next. Held: pending in the receiver's list,
// numbered above E. Far: held more than outOfOrderPacketMaxInterval above E.
// Witnessed: a held packet whose copy came on the twin feed, or with a
// neighbour held from the twin. Lone: held, not witnessed; a run within the
// interval that only one feed delivered is lone too, however many of its
// packets follow one another (one feed's strays in a row). The old
// numbering: packets numbered below the lowest lone packet.
//
// States and transitions (the held part is read from the pending list):
//   Joining     nothing expected. Any packet: hand it on, E = N + 1;
//               under an engine -> OnProbation(join) on its own feed.
//   InSequence  nothing held. N = E: hand on. N < E: drop the copy
//               (weighOld). N > E: hold -> Holding (LoneOnly when lone
//               and far).
//   Holding     a packet counted for the wait and the interval is held.
//               The wait of E runs from the receive time of the earliest
//               counted packet beyond it. Drains in order. The wait out,
//               or a counted packet far (the interval exceeded): give up
//               from E to the lowest counted packet L (a gap [E, L - 1]),
//               far lone packets below L discarded with the hole, then
//               drain; a next hole waits in turn.
//   LoneOnly    only lone far packets held. They count for neither the
//               wait of a hole nor the interval. Each arrival of the old
//               numbering (handed on, or a copy) starts their wait anew:
//               they are followed only once the old numbering was silent
//               on every feed for the wait (give up from E to the lowest
//               -> OnProbation). The twin's copy makes one witnessed ->
//               Holding (far: the interval exceeded, a real jump).
//   Strays      in Holding or LoneOnly, a lower number from the feed of a
//               far lone packet, other than the one just below it: drop
//               and tell the far lone packets of that feed. A feed may
//               reorder within the interval; it does not come back from
//               further on.
//   OnProbation a give-up went on from a lone packet W (E before it).
//               X of the old numbering (E <= X < W) arriving is kept (the
//               receiver keeps them in order, one of each number). X
//               arriving with X - 1 kept, from either feed: take back:
//               expect E as before the give-up whose hole holds the
//               lowest kept, the kept packets pending
//               (the realtime processor voids what it was handed since,
//               and tells the client, when the next is handed on); what is
//               missing below the lowest kept waits anew from the arrival,
//               a hole as any (a real packet of it that comes late is
//               handed on). The join's take-back expects the lowest kept
//               (nothing was expected before it). Ends on the twin's
//               evidence only: a copy of W or of a packet handed on
//               since, or a counted packet held, from another feed than
//               W's. A successor on W's feed is no witness: more lone
//               packets followed on silence stay on the same probation
//               (the take-back goes to the first E). The join's
//               probation takes back only on W's own feed (X + 1 with X
//               kept, below W - 1): at the join the twin commonly lags a
//               few packets behind. The twin's packets within the
//               interval below W are kept all the same, for the take-back
//               to hand on (they are the real ones when W is a stray).
//
// Invariants (asserted by cme/channel/fuzz/SequenceRuleFuzz.cpp):
//   (a) without strays the receiver hands on what the plain rule does
//       (hold what is ahead until its wait; give up to the lowest held):
//       no reordering within the interval and the wait, on one feed or
//       two, loses a packet;
//   (b) a new numbering is followed only on the twin's copy, or on the
//       old numbering silent on every feed for the wait;
//   (c) no freeze: once the old numbering goes on in sequence on any feed,
//       every real packet from then on is handed on;
//   (d) nothing handed on twice, numbers handed on rise between told
//       take-backs; the number comparisons are safe across 2^32-1;
//   (e) a stray's messages applied and taken back: the realtime processor
//       tells the take-back (error BadPacket);
//   (f) at most one give-up per run of strays (one false gap).
//
// Cases no rule tells apart, and what this one assumes:
//   - a stray within the interval arriving before the real packet of its
//     number on the same feed: taken as the real one (the plain rule); the
//     real packet is then a copy;
//   - a lone packet, then silence past the wait, then the old numbering:
//     taken as a stray (the take-back, told); were it a real packet sent
//     early, it is handed on again in its turn after the take-back.
//
// Thread safety: none; the receiver's (under the channel lock).
#pragma once

#include "cme/network/NetFeed.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Quarn::CME::Telq
{

class SequenceRule
{
public:
    // What an old number (below E, or any while Joining on probation)
    // comes to.
    enum class Old
    {
        // A copy: dropped.
        Drop,
        // Of the old numbering on probation: the receiver keeps it.
        Keep,
        // X with X - 1 kept: take back to the lowest kept.
        TakeBack
    };

    explicit SequenceRule(std::uint32_t maxInterval) noexcept
        : maxInterval_(maxInterval)
    {
    }

    std::uint32_t expected() const noexcept { return expected_; }
    void expect(std::uint32_t seqNumber) noexcept { expected_ = seqNumber; }

    // More than the interval above E (modulo 2^32: E wraps after 2^32-1).
    std::uint32_t maxInterval() const noexcept { return maxInterval_; }

    bool far(std::uint32_t seqNumber) const noexcept { return seqNumber - expected_ > maxInterval_; }
    bool far(std::uint32_t seqNumber, std::uint32_t from) const noexcept { return seqNumber - from > maxInterval_; }

    // Whether `lower`, delivered by the feed of the far lone packet `held`,
    // shows it to be no packet of the stream: the feed went back below it
    // further than its neighbour just before (in 64 bits: no wrap).
    static bool contradicts(std::uint32_t held, std::uint32_t lower) noexcept
    {
        return std::uint64_t {lower} + 1 < held;
    }

    bool onProbation() const noexcept { return probation_.active; }
    const NetFeed* probationFeed() const noexcept { return probation_.feed; }
    std::uint32_t takeBackFrom() const noexcept { return probation_.first; }
    // Where a take-back to the lowest kept packet `lowest` returns: E before
    // the give-up whose hole holds it (a second lone packet followed keeps
    // the probation; the holes of its give-ups below `lowest` were told,
    // and stay given up). The first E when that give-up is no longer
    // recorded.
    std::uint32_t holeHolding(std::uint32_t lowest) const noexcept
    {
        std::uint32_t from = probation_.first;
        for (std::uint32_t hole : probation_.holes)
        {
            if (hole != 0 && lowest - hole <= lowest - from)
                from = hole;
        }
        return from;
    }
    std::uint32_t witness() const noexcept { return probation_.witness; }
    bool probationJoin() const noexcept { return probation_.join; }

    // A give-up went on from `witness` (E `first` before it), lone when
    // nothing witnessed it: on probation, or still on the one begun by a
    // lone packet followed before (the take-back goes to its first).
    void followed(std::uint32_t first, std::uint32_t witness, const NetFeed* feed, bool lone) noexcept
    {
        if (!lone || feed == nullptr)
        {
            end();
            return;
        }
        // The join's probation goes on from the new witness on the same
        // feed: still only that feed's old numbering takes it back.
        if (probation_.active && probation_.join && feed == probation_.feed)
        {
            probation_.witness = witness;
            return;
        }
        Probation next;
        if (probation_.active && !probation_.join)
        {
            next.first = probation_.first;
            std::copy(probation_.holes + 1, probation_.holes + s_holes, next.holes);
        }
        else
            next.first = first;
        next.holes[s_holes - 1] = first;
        probation_ = next;
        probation_.active = true;
        probation_.witness = witness;
        probation_.feed = feed;
    }

    // The first packet of a run, handed on at once; on probation under an
    // engine (its own feed may show it a stray).
    void joined(std::uint32_t seqNumber, const NetFeed* feed, bool probation) noexcept
    {
        probation_ = Probation();
        if (!probation || feed == nullptr)
            return;
        probation_.active = true;
        probation_.join = true;
        probation_.witness = seqNumber;
        probation_.feed = feed;
    }

    // Evidence from `feed` of a number above the witness, counted (a copy,
    // or a counted packet held): ends a probation when the twin gave it.
    void witnessedBy(const NetFeed* feed) noexcept
    {
        if (probation_.active && feed != probation_.feed)
            end();
    }

    void end() noexcept { probation_ = Probation(); }

    // An old number `seqNumber` from `feed` (E before it expected; the
    // packet is framed when it matters: the receiver asks framed() for a
    // Keep or TakeBack answer before it acts). `belowKept`, `aboveKept`:
    // the receiver keeps the number just below it, just above it (the old
    // numbering goes on in sequence, in whatever order its two packets
    // came). `otherThanWitness`: it is numbered as the witness and differs
    // from it, so one of the two is no packet of the stream: it is weighed
    // as the old numbering's, no copy.
    Old weighOld(std::uint32_t seqNumber, const NetFeed* feed, bool belowKept, bool aboveKept,
                 bool otherThanWitness = false) noexcept
    {
        if (!probation_.active || feed == nullptr)
            return Old::Drop;
        const bool ownFeed = feed == probation_.feed;
        if (otherThanWitness && seqNumber == probation_.witness)
            return belowKept ? Old::TakeBack : Old::Keep;
        // A copy of a number handed on since the witness.
        if (seqNumber - probation_.witness < expected_ - probation_.witness)
        {
            if (!ownFeed)
                end();
            return Old::Drop;
        }
        if (probation_.join)
            return weighJoin(seqNumber, ownFeed, belowKept, aboveKept);
        // The old numbering, from E on below the witness.
        if (seqNumber - probation_.first >= probation_.witness - probation_.first)
            return Old::Drop;
        return belowKept || aboveKept ? Old::TakeBack : Old::Keep;
    }

private:
    static constexpr std::size_t s_holes = 4;

    struct Probation
    {
        bool active = false;
        // Begun by the first packet of a run.
        bool join = false;
        // E before the first give-up (the join: none), and before each of
        // the latest ones, oldest first (0: none).
        std::uint32_t first = 0;
        std::uint32_t holes[s_holes] = {};
        std::uint32_t witness = 0;
        const NetFeed* feed = nullptr;
    };

    // The join's probation: X + 1 from the witness's feed with X kept,
    // below it by more than one (a feed that swaps two neighbours is
    // followed); each of its packets below the witness is kept, and the
    // twin's within the interval below it (they take nothing back).
    Old weighJoin(std::uint32_t seqNumber, bool ownFeed, bool belowKept, bool aboveKept) const noexcept
    {
        if (std::uint64_t {seqNumber} >= probation_.witness)
            return Old::Drop;
        if (!ownFeed)
            return far(probation_.witness, seqNumber) ? Old::Drop : Old::Keep;
        const std::uint64_t top = std::uint64_t {seqNumber} + (aboveKept ? 1 : 0);
        if ((belowKept || aboveKept) && top + 2 <= probation_.witness)
            return Old::TakeBack;
        return Old::Keep;
    }

    std::uint32_t expected_ = 0;
    std::uint32_t maxInterval_;
    Probation probation_;
};

}
