// SequenceRule: what the incremental receiver does with each number its A
// and B feeds deliver. It keeps the number expected next and the probation
// of a numbering followed on one witness, and answers what an old packet
// comes to (Old); the receiver (IncrementalReceiver.h) keeps the packets
// (the pending list, the kept packets of the old numbering, the witness)
// and acts on the answers.
//
// Words. The twin: the other feed of the pair. The witness: the lone
// packet a give-up went on from (W), or the run's first packet (J) at the
// join. E: the number expected next. Held: pending in the receiver's list,
// numbered above E. Far: held more than outOfOrderPacketMaxInterval above E.
// Witnessed: a held packet whose copy came on the twin feed, or with a
// neighbour held that counts (confirmed, or within the interval); a far
// lone neighbour witnesses nothing, from either feed. Lone: held, not
// witnessed; a run within the interval none of whose packets had its copy
// from the twin is lone too, whichever feeds delivered it (strays in a
// row, or strays of both feeds numbered next to each other). The
// old numbering: packets numbered below the lowest lone packet.
//
// States and transitions (the held part is read from the pending list):
//   Joining     nothing expected. Any packet: hand it on, E = N + 1;
//               under an engine -> OnProbation (the join, below).
//   InSequence  nothing held. N = E: hand on. N < E: drop the copy
//               (weighOld). N > E: hold -> Holding (LoneOnly when lone
//               and far).
//   Holding     a packet counted for the wait and the interval is held.
//               The wait of E runs from the receive time of the earliest
//               counted packet beyond it. Drains in order. The wait out,
//               or a counted packet far (the interval exceeded): give up
//               from E to the lowest counted packet L (E to L - 1 lost;
//               the client is told "Gap [E,L]"),
//               far lone packets below L discarded with the hole, then
//               drain; a next hole waits in turn.
//   LoneOnly    only lone far packets held. They count for neither the
//               wait of a hole nor the interval. Each arrival of the old
//               numbering (handed on, or a copy) starts their wait anew:
//               they are followed only once the old numbering was silent
//               on every feed for the wait (give up from E to the lowest
//               -> OnProbation). The twin's copy makes one witnessed ->
//               Holding (far: the interval exceeded, a real jump).
//   Strays      in Holding or LoneOnly, a number from the feed of a far
//               lone packet more than the interval below it: drop and
//               tell the far lone packets of that feed. A feed may
//               reorder within the interval (also far from E: a run
//               joined at a stray below the stream); it does not come
//               back from further on.
//   OnProbation a give-up went on from a lone packet W (E before it).
//               X of the old numbering (E <= X < W) arriving is kept (the
//               receiver keeps them in order, one of each number). X
//               arriving with X - 1 or X + 1 kept, from either feed: take
//               back:
//               expect E as before the give-up whose hole holds the
//               lowest kept, the kept packets pending
//               (the realtime processor voids what it was handed since,
//               and tells the client, when the next is handed on); what is
//               missing below the lowest kept waits anew from the arrival,
//               a hole as any (a real packet of it that comes late is
//               handed on). X kept (below W) whose copy (the same bytes)
//               comes from the other feed takes back too: both feeds sent
//               it. Ends on a copy only, the same bytes: of W or of a
//               packet handed on since (the latest 64 numbers), from
//               another feed than the one that delivered it
//               (HandedPrints.h); of a packet held above W, arriving on
//               the feed other than W's (witnessedBy). A
//               successor, or a packet carrying a number handed on since,
//               is no witness, on either feed (a stray may make it): more
//               lone packets followed stay on the same probation, and so
//               do the packets kept (but those numbered from the earlier
//               witness on, which are let go). W within
//               the interval above E (near): what follows W is the old
//               numbering's too, so only W's own copy ends it; the
//               twin's copies of packets handed on since are kept, and so
//               are the packets handed on since that both feeds sent; the
//               take-back holds them and what both feeds sent held
//               above W, to hand them on again in turn. W = E + 1: E
//               alone, late, takes back. A packet of W's number that
//               differs, from W's own feed, is a stray (a feed sends each
//               number once) unless a packet of that feed was kept, or
//               the twin sent it first (its packet of that number kept,
//               the same bytes); at the join only the latter, or when it
//               comes later than the wait (the join, below). One of W's
//               number that differs, sent by the twin and then by W's own
//               feed, nothing handed on since W, takes back at once: W
//               was the stray. W replaced before it was
//               handed on (the receiver's replaceStray), nothing kept:
//               the give-up is undone (undoGiveUp), E returns to its
//               hole, which waits anew, and the probation to what it was
//               before; with packets kept, they are pending again.
//   The join    the run's first packet J is on probation too: every old
//               number below J is kept, and a pair takes back, from
//               either feed, when its second packet comes later than the
//               wait after J (a feed that reorders, or a twin that lags,
//               does so within the wait; a pair within the wait is no
//               more evidence than J: strays in a row make one); within
//               the interval below J, one packet both feeds sent takes
//               back too, late; more than the interval below J, one
//               packet both feeds sent, or three in sequence, take back
//               at once. While no give-up went on since J, a packet a
//               feed hands on after a packet of that feed was kept (it
//               went back below J, or sent J's number otherwise) is
//               taken for the old numbering's too: kept (within the
//               interval of the lowest kept, while it is less than half full),
//               so that a take-back hands it on again in its turn. A
//               packet numbered J that differs from it is kept (from J's
//               own feed, as above), and what
//               follows it takes back on the same terms (late) only;
//               the take-back expects the lowest kept within the interval
//               below the pair (nothing was expected before J). The
//               twin's copy of a packet handed on since, while a packet
//               of J's number that differs is kept, is Contested: both
//               feeds go on alike past a number each sent otherwise, and
//               nothing tells which of the two is the stray (from then on
//               the receiver keeps what any feed hands on); when all that
//               was handed on since J is kept, the receiver drops the
//               kept one, tells it, and takes back to the lowest kept, the
//               number a hole given up as any (none kept below it: the
//               stream goes on after it, no new probation); otherwise it
//               tells it only, J staying handed on. The
//               numbering any take-back returns to is on the join's
//               probation in turn, from the lowest kept (a hole below it
//               waits as any): it rests on one feed's evidence, unless
//               both feeds sent the packet that made it. A
//               give-up from a lone packet on the join's probation keeps
//               it (a witnessed one ends it): a pair
//               below J takes back as the join's, one within the holes
//               given up since as a give-up's. Numbers are compared as
//               they are (after 2^32-1 E is 0, nothing expected: on
//               probation every packet is old; otherwise the next is a
//               new join).
//
// Invariants (asserted by cme/channel/fuzz/SequenceRuleFuzz.cpp, (c) with
// the old numbering going on on both feeds, (f) with one give-up more per
// stray within the interval; (e) by the realtime processor's tests):
//   (a) without strays the receiver hands on what the plain rule does
//       (hold what is ahead until its wait; give up to the lowest held):
//       no reordering within the interval and the wait, on one feed or
//       two, loses a packet;
//   (b) a new numbering is followed only on the twin's copy, or on the
//       old numbering silent on every feed for the wait;
//   (c) no freeze: once the old numbering goes on in sequence on any feed,
//       every real packet from then on is handed on;
//   (d) nothing handed on twice, numbers handed on rise between told
//       take-backs (a real packet handed on again only after a number
//       given up as Contested); the number comparisons are safe across
//       2^32-1;
//   (e) a stray's messages applied and taken back: the realtime processor
//       tells the take-back (error BadPacket);
//   (f) at most one give-up per run of strays (one false gap).
//
// Cases no rule tells apart, and what this one assumes:
//   - a stray within the interval arriving before the real packet of its
//     number on the same feed: taken as the real one (the plain rule), but
//     for a real packet that comes while it is held, once its feed went
//     back below it (the stray is dropped, told); the real packet is
//     otherwise a copy;
//   - a lone packet, then silence past the wait, then the old numbering:
//     taken as a stray (the take-back, told); were it a real packet sent
//     early, it is handed on again in its turn after the take-back;
//   - a packet of the run's first number that differs from it, from the
//     twin, both feeds then going on alike: neither assumed (Contested).
//     The number is given up, told; were the first packet real, its
//     messages are the cost of that gap. When J's feed went on before the
//     other packet came, J stays, told.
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
        // X with X - 1 or X + 1 kept: take back to the lowest kept.
        TakeBack,
        // Both feeds went on past the run's first number, which each sent
        // otherwise (no evidence tells which of the two is the stream's):
        // the receiver gives that number up (giveUpContested).
        Contested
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
    // E before the first give-up on this probation (0: none yet).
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
    // On the probation of the run's first packet (the join).
    bool probationJoin() const noexcept { return probation_.join; }
    // The witness is the join's own packet: no give-up went on since.
    bool joinWitness() const noexcept { return probation_.join && probation_.witness == probation_.joinAt; }
    // The latest witness lies within the interval above its hole.
    bool nearWitness() const noexcept { return probation_.active && probation_.near; }
    // Whether the take-back made by the old packet `seqNumber` is the
    // join's: it lies below the run's first packet, outside the holes given
    // up since (it returns to the lowest kept within the interval below
    // `seqNumber`; nothing was expected before the first packet).
    bool joinTakeBack(std::uint32_t seqNumber) const noexcept
    {
        // The witness of a give-up since (not the join's own packet): what
        // differs from it at its number is of the holes' numbering.
        return probation_.join && !inHoles(seqNumber) && (seqNumber != probation_.witness || joinWitness());
    }

    // A give-up went on from `witness` (E `first` before it), lone when
    // nothing witnessed it: on probation, or still on the one begun before
    // (the join's, or a lone packet followed before: the take-back goes to
    // the E before the give-up whose hole holds the lowest kept).
    void followed(std::uint32_t first, std::uint32_t witness, const NetFeed* feed, bool lone) noexcept
    {
        if (!lone || feed == nullptr)
        {
            end();
            return;
        }
        if (!probation_.active)
            probation_ = Probation();
        undo_ = probation_;
        undoable_ = true;
        if (probation_.first == 0 && probation_.holes[s_holes - 1] == 0)
            probation_.first = first;
        std::copy(probation_.holes + 1, probation_.holes + s_holes, probation_.holes);
        probation_.holes[s_holes - 1] = first;
        probation_.active = true;
        probation_.witness = witness;
        probation_.feed = feed;
        probation_.near = !far(witness, first);
    }

    // The first packet of a run, handed on at once; on probation under an
    // engine (the old numbering may show it a stray).
    void joined(std::uint32_t seqNumber, const NetFeed* feed, bool probation) noexcept
    {
        probation_ = Probation();
        undoable_ = false;
        if (!probation || feed == nullptr)
            return;
        probation_.active = true;
        probation_.join = true;
        probation_.joinAt = seqNumber;
        probation_.witness = seqNumber;
        probation_.feed = feed;
    }

    // Evidence from `feed` of a number above the witness, counted (a copy):
    // ends a probation when the twin gave it.
    void witnessedBy(const NetFeed* feed) noexcept
    {
        if (probation_.active && feed != probation_.feed && !probation_.near)
            end();
    }

    void end() noexcept
    {
        probation_ = Probation();
        undoable_ = false;
    }

    // The latest give-up went on from a packet dropped before it was
    // handed on (another packet of its number came that differs): E
    // returns to its hole, the probation to what it was before it. False
    // when there is nothing to undo.
    bool undoGiveUp() noexcept
    {
        if (!probation_.active || !undoable_)
            return false;
        expected_ = probation_.holes[s_holes - 1];
        probation_ = undo_;
        undoable_ = false;
        return true;
    }

    // What the receiver knows of an old packet when it asks weighOld.
    struct OldPacket
    {
        // It keeps the number just below it, just above it (the old
        // numbering goes on in sequence, in whatever order its two packets
        // came).
        bool belowKept = false;
        bool aboveKept = false;
        // It is numbered as the witness and differs from it, so one of the
        // two is no packet of the stream: weighed as the old numbering's,
        // no copy.
        bool otherThanWitness = false;
        // It came more than the wait after the run's first packet (no
        // reordering of a feed, and no lag of the twin, brings the old
        // numbering that late).
        bool late = false;
        // It has the bytes of the packet of its number handed on since the
        // probation's first witness, and came from another feed than that
        // one (HandedPrints.h).
        bool twinCopy = false;
        // It has the bytes of the packet of its number kept, and came from
        // another feed than that one: both feeds sent it.
        bool keptTwin = false;
        // With it, three numbers in sequence are kept.
        bool third = false;
        // It carries the number of a packet handed on since the join, from
        // the feed that delivered that one, with other bytes: that feed
        // sent the number twice (HandedPrints.h).
        bool redelivered = false;
        // A packet of the witness's number that differs from it is kept
        // (one of the two is no packet of the stream).
        bool contested = false;
    };

    // E before the latest give-up on this probation (0: none).
    std::uint32_t latestHole() const noexcept { return probation_.holes[s_holes - 1]; }

    // An old number `seqNumber` from `feed` (E before it expected; the
    // packet is framed when it matters: the receiver frames it
    // (admitFramed) for a Keep or TakeBack answer before it acts).
    Old weighOld(std::uint32_t seqNumber, const NetFeed* feed, const OldPacket& old) noexcept
    {
        if (!probation_.active || feed == nullptr)
            return Old::Drop;
        const bool pair = old.belowKept || old.aboveKept;
        if (old.otherThanWitness && seqNumber == probation_.witness)
        {
            // Both feeds sent it, nothing handed on since: the witness
            // was the stray.
            if (old.keptTwin && expected_ - probation_.witness == 1)
                return Old::TakeBack;
            // At the join, one of the two came first on the run: a pair
            // through it takes back on the join's terms (late) only.
            if (joinWitness())
                return old.belowKept && old.late ? Old::TakeBack : Old::Keep;
            return old.belowKept ? Old::TakeBack : Old::Keep;
        }
        // A copy of a number handed on since the probation's first
        // witness (the witness included): the same bytes, from another
        // feed than the one that delivered it, it shows the sender on the
        // numbering followed.
        // (None while E is back below the witness: a give-up undone.)
        const std::uint32_t handedSince = expected_ - probation_.witness;
        if (static_cast<std::int32_t>(handedSince) > 0 && seqNumber - probation_.witness < handedSince)
        {
            if (!old.twinCopy)
                return joinRedelivered(old, pair);
            if (!probation_.near || seqNumber == probation_.witness)
            {
                // Past a contested first packet both feeds go on alike:
                // either of its number's two packets may be the stray.
                if (old.contested && joinWitness() && seqNumber != probation_.witness)
                    return Old::Contested;
                end();
                return Old::Drop;
            }
            // After a witness within the interval it is the old numbering
            // going on, both feeds sent it: kept, so that a take-back hands
            // it on again in its turn.
            return Old::Keep;
        }
        // The old numbering of a give-up's hole, from E on below the
        // witness: a pair, one packet both feeds sent, or the latest hole
        // filled whole, one packet (the packet after E taken on the wait,
        // E come late) takes back.
        if (inHoles(seqNumber))
        {
            const bool filled = seqNumber == latestHole() && probation_.witness - seqNumber == 1;
            return pair || old.keptTwin || filled ? Old::TakeBack : Old::Keep;
        }
        // Below the run's first packet: kept; taken back late on a pair
        // or one packet both feeds sent, and far below it at once on one
        // packet both feeds sent or three in sequence.
        if (probation_.join)
        {
            if (seqNumber >= probation_.joinAt)
                return joinRedelivered(old, pair);
            const std::uint32_t top = seqNumber + (old.aboveKept ? 1 : 0);
            // Far below J at once only on what strays in a row on one
            // feed seldom make: one of them both feeds sent, or three in
            // sequence. Within the wait one feed's pair is no more
            // evidence than J was.
            if (far(probation_.joinAt, top) && (old.keptTwin || old.third))
                return Old::TakeBack;
            return (pair || old.keptTwin) && old.late ? Old::TakeBack : Old::Keep;
        }
        return Old::Drop;
    }

    // Whether the successor of a packet kept that differs from the witness
    // takes back (the old numbering goes on through it): at the join only
    // when `late`, as a pair there.
    bool successorTakesBack(bool late) const noexcept { return !joinWitness() || late; }

private:
    static constexpr std::size_t s_holes = 4;

    struct Probation
    {
        bool active = false;
        // Begun by the first packet of a run, numbered joinAt.
        bool join = false;
        std::uint32_t joinAt = 0;
        // E before the first give-up (0: none), and before each of the
        // latest ones, oldest first (0: none).
        std::uint32_t first = 0;
        std::uint32_t holes[s_holes] = {};
        std::uint32_t witness = 0;
        const NetFeed* feed = nullptr;
        // The latest witness lies within the interval above its hole: what
        // follows it is the old numbering's too, and only its own copy
        // witnesses it.
        bool near = false;
    };

    // Within the holes given up on this probation: from the first E on,
    // below the witness.
    bool inHoles(std::uint32_t seqNumber) const noexcept
    {
        if (probation_.first == 0 && probation_.holes[s_holes - 1] == 0)
            return false;
        return seqNumber >= probation_.first && seqNumber < probation_.witness;
    }

    // At the join, a packet of a number handed on since that its feed
    // sent twice, the second time later than the wait after J: one of the
    // two is a stray, and the run may have been joined at strays in a
    // row; kept, and a pair through it takes back. Within the wait the
    // second one is taken for the stray.
    Old joinRedelivered(const OldPacket& old, bool pair) const noexcept
    {
        if (!probation_.join || !old.redelivered || !old.late)
            return Old::Drop;
        return pair ? Old::TakeBack : Old::Keep;
    }

    std::uint32_t expected_ = 0;
    std::uint32_t maxInterval_;
    Probation probation_;
    // The probation before the latest give-up, while it can be undone.
    Probation undo_;
    bool undoable_ = false;
};

}
