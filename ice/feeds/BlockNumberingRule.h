// BlockNumberingRule: which numbering a live feed follows when a block does
// not fit the one it follows: a block far ahead, the first block of a run,
// a block below a run's start, the old numbering after a give-up
// (internal).
//
// One datagram is one witness, and so is a run of blocks on the one feed a
// group has: anyone who reaches the group can send blocks of any number, in
// sequence or not. So no block, nor its successor, moves the numbering while
// the numbering followed goes on; only silence does (the gap timeout: a
// stray cannot make the numbering followed stop), and the numbering that
// goes on in sequence always wins back what strays took.
//
// The feed keeps the plain order itself (the expected number, the blocks
// held behind a hole within sequenceGapMargin, the wait of the gap timeout,
// the give-up); it asks this rule only off the steady path, and acts on the
// verdicts. The rule's states:
//
//   Restarting   the expected number is unknown (the feed was started, or reset
//                after a give-up). The next block of the session given up is
//                stale if it lies in the range given up (up to the newest block
//                held, down to the run's start or the margin below the number
//                then expected, the lower; for a run far ahead given up alone,
//                of the numbers above the one expected only the margin and the
//                run's own); and it is HandedBefore if it lies in a run handed
//                on and left before (a late copy; the last eight runs apart are
//                remembered). Both give way when the old numbering goes on:
//                after a give-up by time, the number then expected, or the
//                block right after a stale one of the old numbering (within the
//                margin of the last seen) takes it back (TakeBack: it starts
//                the run, and the block that caused the give-up is told as
//                dropped). A block right after a hole's range given up, within
//                the margin, goes on from it: the give-up stands. Any other
//                block starts a run: OnProbation.
//   OnProbation  a run started; its first block was taken at once (nothing
//                waits), but nothing a stray cannot make confirms it: not its
//                successor, nor time. The old numbering going on takes the run
//                back: the numbering given up by time going on (as above, or at
//                the hole's stale end), far below (beyond the margin: within it
//                the old numbering is late, and the run went on from it) or
//                above the run; or two blocks far below the start (beyond the
//                margin) in sequence, the second right after the first, while
//                the run stood still (a block of the run in sequence between
//                them voids the first). The owner resets the feed as after a
//                loss (PacketGap: the start's messages leave the books), and
//                the lower block starts the run: Following when the numbering
//                given up took it back, OnProbation again when a witness did
//                (it may be strays too). A wait that runs out gives up as ever;
//                a run given up on probation leaves the next run on probation.
//   Following    the run is confirmed (by a take-back of the numbering given
//                up, or by going on right after a hole's range given up):
//                blocks below the expected number are old.
// Beside each (once the expected number is known), a run of blocks far
// ahead (past sequenceGapMargin) may be held, by its numbers alone:
//   - a block that goes on from the held run's end extends it (a successor
//     on the same feed is no second witness);
//   - a copy of a block of the run changes nothing; another block far ahead
//     takes the run's place (the run is told as dropped), the wait stays the
//     first block's;
//   - the numbering followed going on (a block at or past the expected
//     number, within the margin) refutes the run: it is told as dropped;
//   - its wait (the gap timeout from the first block) running out gives up,
//     as a hole's does: by time, so the old numbering may take it back.
// The held run's blocks are never kept: a block beyond the margin never
// reaches a book without a give-up first, and a give-up resets the feed.
//
// Invariants (BlockNumberingFuzz checks them against a plain reference):
//   (a) without strays the feed hands on what the plain rule with its
//       take-back does: what comes within the margin and the wait is never
//       lost; a block in sequence is never dropped;
//   (b) a new numbering is followed only when the old one was silent for
//       the wait (or, at a run's start, two blocks of it in sequence while
//       the run stood still);
//   (c) whatever the strays, once the old numbering goes on in sequence,
//       every block of it from then on is handed on;
//   (d) nothing is handed on twice; between resets the numbers handed on
//       rise; numbers are the wire's 31 bits, widened, so nothing wraps;
//   (e) a stray's messages never stay in a book in silence: a run start
//       taken back is followed by a PacketGap (the owner resets the books);
//   (f) a run of strays costs at most one PacketGap beside the ones the
//       stream itself causes (two for the last case below).
// The cases no rule can tell apart on one feed: a stray numbered exactly as
// expected is taken (it is in sequence); a lone block within the margin,
// then silence past the wait, then the old numbering: taken for a stray
// (the give-up is taken back, the block is gone with the reset); if it was
// a real block sent early, the hole it leaves after the old numbering is a
// second PacketGap, told; a run, then strays in sequence (a numbering of
// strays) below it with nothing of the run between, or going on from a
// numbering given up by time: taken for the true numbering (one PacketGap),
// then the real one takes it back or comes back far ahead and is followed
// after its wait (a second PacketGap).
// Numbers are the wire's, widened; times are milliseconds on the clock of
// the feed's timed checks. Block is what the owner keeps of a witness below
// a run's start (made only when one is kept). Not thread-safe (the feed's
// thread).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct BlockNumberingVerdicts
{
    enum class Phase
    {
        Restarting,
        OnProbation,
        Following
    };

    // The first block after a start or a reset.
    enum class First
    {
        // In the range given up: drop it.
        Stale,
        // A copy of a block handed on before, in a run left since: drop it.
        HandedBefore,
        // The numbering given up by time goes on: the give-up is taken back,
        // this block starts the run, confirmed.
        TakeBack,
        // It starts a run.
        Start
    };

    // A block far ahead of the expected number.
    enum class Ahead
    {
        Hold,
        Extend,
        Copy,
        // Another run takes the held one's place (the held one is told).
        Replace
    };

    // A block below the expected number while the run is on probation.
    enum class Below
    {
        Nothing,
        // Kept as the witness of a numbering below the start (made now).
        Witness,
        // The old numbering went on: the run is taken back (the witness, if
        // any, starts the new run, this block after it).
        TakeBack
    };
};

template <class Block>
class BlockNumberingRule : public BlockNumberingVerdicts
{
public:
    BlockNumberingRule(std::uint64_t marginBlocks, std::uint64_t waitMs) noexcept
        : margin_(marginBlocks)
        , waitMs_(waitMs)
    {
    }

    Phase phase() const noexcept { return phase_; }
    bool onProbation() const noexcept { return phase_ == Phase::OnProbation; }

    // The expected number is unknown: block [first, end) of `session`.
    First onFirst(std::int32_t session, std::int64_t first, std::int64_t end) noexcept
    {
        const bool givenUpSession = session == givenUpSession_;
        if (givenUpSession && takesBack(first))
        {
            takenBackFirst_ = strayFirst_;
            startOn(first, end, givenUpOnProbation_);
            forgetGiveUp();
            return First::TakeBack;
        }
        if (givenUpSession && inStaleRange(first))
        {
            // The old numbering seen below the block that caused the
            // give-up: its next block in sequence takes the give-up back.
            noteOldNumbering(first, end);
            return First::Stale;
        }
        if (handedBefore(session, first))
            return First::HandedBefore;
        dropWitness();
        // Right after a range a hole's give-up left stale, within the
        // margin: the old numbering went on past what it held, so the
        // give-up stands.
        const bool goesOn = givenUpSession && holeGivenUp_ && first >= staleEnd_
            && static_cast<std::uint64_t>(first - staleEnd_) <= margin_;
        if (resumeConfirmed_ || goesOn)
        {
            // A run given up before it was confirmed stays unconfirmed.
            startOn(first, end, goesOn && givenUpOnProbation_);
            resumeConfirmed_ = false;
            forgetGiveUp();
            return First::Start;
        }
        startOn(first, end, true);
        return First::Start;
    }

    // A witness below the run's start is kept.
    bool hasWitness() const noexcept { return witnessFirst_ != -1; }
    // A block of the run in sequence came while hasWitness(): the witness
    // is void.
    void onInSequence() noexcept { dropWitness(); }

    // Block [first, end) of `session` below `expected` while onProbation();
    // make() gives what is kept of it as a witness.
    template <class Make>
    Below onBelow(std::int32_t session, std::int64_t first, std::int64_t end, std::int64_t expected, Make&& make)
    {
        // Within the margin below the start (or within the run) the old
        // numbering is late, not gone on: the run went on from it.
        const bool farBelow
            = first < startFirst_ && static_cast<std::uint64_t>(startEnd_ - first) > margin_;
        if (session == givenUpSession_)
        {
            if (farBelow && oldNumberingTakesBack(session, first, expected))
                return Below::TakeBack;
            if (inStaleRange(first))
            {
                noteOldNumbering(first, end);
                return Below::Nothing;
            }
        }
        if (handedBefore(session, first))
            return Below::Nothing;
        if (!farBelow)
            return Below::Nothing;
        if (witnessFirst_ != -1 && first == witnessEnd_ && witnessEnd_ > witnessFirst_)
        {
            // The numbering below may be strays too: its run starts on
            // probation, and a late copy of the run taken back stays out
            // (it may have been the real numbering).
            resumeConfirmed_ = false;
            keepHanded(session, startFirst_, expected);
            return takeBack(startFirst_);
        }
        witness_ = make();
        witnessFirst_ = first;
        witnessEnd_ = end;
        return Below::Witness;
    }

    // A block far ahead of `expected` while onProbation(): whether it is the
    // numbering given up by time going on, which takes the run back as a
    // block below does (Below::TakeBack; the run may have started below
    // it).
    bool oldNumberingTakesBack(std::int32_t session, std::int64_t first, std::int64_t expected) noexcept
    {
        if (session != givenUpSession_ || !(takesBack(first) || (holeGivenUp_ && first == staleEnd_)))
            return false;
        // The run taken back may have been the real numbering: a late copy
        // of it stays out.
        keepHanded(session, startFirst_, expected);
        // The old numbering starts the run itself; a witness of another
        // numbering below goes.
        dropWitness();
        resumeConfirmed_ = !givenUpOnProbation_;
        takeBack(startFirst_);
        return true;
    }

    // After Below::TakeBack: the witness (empty Block: none) leaves the rule.
    Block takeWitness() noexcept
    {
        witnessFirst_ = -1;
        witnessEnd_ = -1;
        return std::exchange(witness_, Block());
    }
    // The first number of the block taken back (the run's start, or the
    // block that caused a give-up), for the text.
    std::int64_t takenBackFirst() const noexcept { return takenBackFirst_; }

    // After a take-back the owner reset the feed: the next block starts the
    // run, confirmed when the numbering given up took it back, on
    // probation when a witness did.
    void resumeAfterTakeBack() noexcept { forgetGiveUp(); }

    // A block far ahead: [first, end) at nowMs.
    Ahead onAhead(std::int64_t first, std::int64_t end, std::int64_t nowMs) noexcept
    {
        if (heldFirst_ == -1)
        {
            heldFirst_ = first;
            heldEnd_ = end;
            heldSinceMs_ = nowMs;
            return Ahead::Hold;
        }
        if (first == heldEnd_)
        {
            heldEnd_ = end;
            return Ahead::Extend;
        }
        if (first >= heldFirst_ && end <= heldEnd_ && !(first == heldFirst_ && end != heldEnd_))
            return Ahead::Copy;
        takenBackFirst_ = heldFirst_;
        heldFirst_ = first;
        heldEnd_ = end;
        return Ahead::Replace;
    }

    bool holding() const noexcept { return heldFirst_ != -1; }
    std::int64_t heldFirst() const noexcept { return heldFirst_; }
    std::int64_t heldEnd() const noexcept { return heldEnd_; }
    std::int64_t heldSinceMs() const noexcept { return heldSinceMs_; }
    // The end of the range the last give-up left stale (-1: none).
    std::int64_t staleEnd() const noexcept { return staleEnd_; }

    // The numbering followed went on while a run was held: the run is
    // dropped; returns its first number.
    std::int64_t refute() noexcept
    {
        const std::int64_t first = heldFirst_;
        dropHeld();
        return first;
    }

    // The feed gives up while it expected `expected` in `session`: every
    // number below staleEnd is stale; byTime: the wait ran out, and the
    // old numbering going on from `expected`, below strayFirst (the first
    // number held), takes the give-up back.
    void onGiveUp(std::int32_t session, std::int64_t expected, std::int64_t strayFirst, std::int64_t staleEnd,
        bool byTime) noexcept
    {
        keepHanded(session, startFirst_, expected);
        // A hole's blocks lie within the margin; a run far ahead beyond it.
        holeGivenUp_ = byTime && strayFirst != heldFirst_;
        aheadGivenUp_ = strayFirst == heldFirst_;
        givenUpOnProbation_ = phase_ == Phase::OnProbation;
        givenUpSession_ = session;
        givenUpAt_ = expected;
        givenUpFloor_ = startFirst_;
        takeBackAt_ = byTime ? expected : -1;
        lastStaleEnd_ = -1;
        strayFirst_ = strayFirst;
        staleEnd_ = staleEnd;
        dropHeld();
    }

    // The owner reset the feed: the run ends, a give-up is remembered.
    void onReset() noexcept
    {
        phase_ = Phase::Restarting;
        dropHeld();
        dropWitness();
        startFirst_ = -1;
        startEnd_ = -1;
    }

    // The feed stopped: nothing is remembered.
    void onStop() noexcept
    {
        onReset();
        forgetGiveUp();
        handed_.fill(HandedRun());
        resumeConfirmed_ = false;
    }

private:
    Below takeBack(std::int64_t strayFirst) noexcept
    {
        takenBackFirst_ = strayFirst;
        return Below::TakeBack;
    }

    // The range a give-up left stale: up to staleEnd_, down to the start of
    // the run given up (its blocks were handed on: a late copy) or the
    // margin below the number then expected (a late block), whichever is
    // lower. A block further below is another numbering, which may start a
    // run (the run given up may have been a stray's).
    // A run far ahead given up alone leaves stale above the number then
    // expected only the margin (where the old numbering going on is noted
    // for its take-back) and the run's own numbers (a late copy): nothing
    // between was seen, and a stray far ahead must not leave every number
    // up to its own stale.
    bool inStaleRange(std::int64_t first) const noexcept
    {
        if (aheadGivenUp_ && first >= givenUpAt_ && first < strayFirst_
            && static_cast<std::uint64_t>(first - givenUpAt_) > margin_)
            return false;
        return first < staleEnd_
            && ((givenUpFloor_ != -1 && first >= givenUpFloor_)
                || static_cast<std::uint64_t>(givenUpAt_ - std::min(first, givenUpAt_)) <= margin_);
    }

    // A late copy of a block handed on before a give-up or a take-back,
    // which the last give-up's range does not reach (the run given up since
    // may have been a stray's, far from it).
    bool handedBefore(std::int32_t session, std::int64_t first) const noexcept
    {
        for (const HandedRun& run : handed_)
            if (run.session == session && first >= run.first && first < run.end)
                return true;
        return false;
    }

    // The run [first, end) of `session` was handed on and left: it joins a
    // run remembered that it meets (the same numbering gone on after a
    // take-back), or takes the place of the one touched least recently.
    // Only numbers handed on are remembered: a number between two runs may
    // still start one (the old numbering taking a give-up back). Strays may
    // hand on runs of their own, so several are remembered.
    void keepHanded(std::int32_t session, std::int64_t first, std::int64_t end) noexcept
    {
        if (first < 0 || end <= first)
            return;
        HandedRun* oldest = &handed_[0];
        for (HandedRun& run : handed_)
        {
            if (run.session == session && first <= run.end && end >= run.first)
            {
                run.first = std::min(run.first, first);
                run.end = std::max(run.end, end);
                run.touched = ++touches_;
                return;
            }
            if (run.touched < oldest->touched)
                oldest = &run;
        }
        *oldest = HandedRun {session, first, end, ++touches_};
    }

    // The old numbering goes on: the number expected at a give-up by time,
    // or right after the last stale block of the old numbering (the block
    // expected may be lost for good; a stray among the stale blocks costs
    // one more block of it, not the take-back).
    bool takesBack(std::int64_t first) const noexcept
    {
        return takeBackAt_ != -1 && (first == takeBackAt_ || first == lastStaleEnd_);
    }

    // A stale block of the old numbering, below the first number held at
    // the give-up: the block right after it takes the give-up back.
    void noteOldNumbering(std::int64_t first, std::int64_t end) noexcept
    {
        // Within the margin of the old numbering seen last: a stray far from
        // it cannot lead the take-back astray.
        const std::int64_t seen = lastStaleEnd_ == -1 ? takeBackAt_ : lastStaleEnd_;
        if (takeBackAt_ != -1 && first > takeBackAt_ && end > first && end < strayFirst_
            && static_cast<std::uint64_t>(first - std::min(first, seen)) <= margin_)
            lastStaleEnd_ = end;
    }

    void dropHeld() noexcept
    {
        heldFirst_ = -1;
        heldEnd_ = -1;
        heldSinceMs_ = 0;
    }

    void dropWitness() noexcept
    {
        if (witnessFirst_ == -1)
            return;
        witnessFirst_ = -1;
        witnessEnd_ = -1;
        witness_ = Block();
    }

    void startOn(std::int64_t first, std::int64_t end, bool probation) noexcept
    {
        startFirst_ = first;
        startEnd_ = end;
        phase_ = probation ? Phase::OnProbation : Phase::Following;
    }

    void forgetGiveUp() noexcept
    {
        holeGivenUp_ = false;
        aheadGivenUp_ = false;
        givenUpOnProbation_ = false;
        givenUpSession_ = -1;
        givenUpAt_ = -1;
        givenUpFloor_ = -1;
        takeBackAt_ = -1;
        lastStaleEnd_ = -1;
        strayFirst_ = -1;
        staleEnd_ = -1;
    }

    const std::uint64_t margin_;
    const std::uint64_t waitMs_;
    Phase phase_ = Phase::Restarting;
    // The run on probation.
    std::int64_t startFirst_ = -1;
    std::int64_t startEnd_ = -1;
    bool resumeConfirmed_ = false;
    // A witness below the run's start.
    std::int64_t witnessFirst_ = -1;
    std::int64_t witnessEnd_ = -1;
    Block witness_ {};
    // The run held far ahead.
    std::int64_t heldFirst_ = -1;
    std::int64_t heldEnd_ = -1;
    std::int64_t heldSinceMs_ = 0;
    // The last give-up: its session, the number expected then, the number
    // that takes it back (-1:
    // none), the first number held then, and the end of the range it left
    // stale.
    std::int32_t givenUpSession_ = -1;
    std::int64_t givenUpAt_ = -1;
    // The first number of the run given up.
    std::int64_t givenUpFloor_ = -1;
    std::int64_t takeBackAt_ = -1;
    std::int64_t lastStaleEnd_ = -1;
    std::int64_t strayFirst_ = -1;
    std::int64_t staleEnd_ = -1;
    // The runs handed on and left since the start, [first, end) each, the
    // runs that meet joined; the least recently touched gives way.
    struct HandedRun
    {
        std::int32_t session = -1;
        std::int64_t first = -1;
        std::int64_t end = -1;
        std::uint64_t touched = 0;
    };
    std::array<HandedRun, 8> handed_ {};
    std::uint64_t touches_ = 0;
    // The last give-up was a hole's, by time: the old numbering going on at
    // staleEnd_ takes a run started far from it back too.
    bool holeGivenUp_ = false;
    // The last give-up was a run far ahead's alone.
    bool aheadGivenUp_ = false;
    // The run given up was not confirmed: what follows it is not either.
    bool givenUpOnProbation_ = false;
    std::int64_t takenBackFirst_ = -1;
};

}
}
}
}
