// BlockNumberingRule: which numbering a live feed follows when a block lies
// far from the one it follows (internal).
//
// The feed keeps the plain order itself: E, the number expected next; a
// block numbered E is handed on; one below E is old and dropped; one above E
// within sequenceGapMargin is held until the gap timeout runs out or the
// blocks held reach past the margin, and then the hole is given up (a
// PacketGap, which the owner answers with a reset). It asks this rule only
// off that path: for the first block after a start or a reset, and for a far
// block (beyond the margin above E, not going on from the blocks held; or
// beyond the margin below the run's first number).
//
// One datagram is one witness, so a far block never moves the numbering on
// its own. The model is RFC 3550, appendix A.1 (probation), with silence as
// the evidence, since a group has one feed: a far block is remembered as a
// candidate (its numbers, as A.1's bad_seq); the block right after it in
// sequence confirms it if the numbering followed has handed nothing on for
// more than the gap timeout (strays cannot silence it), and the run then
// starts at that block; earlier, it only moves the candidate on. Candidates
// are dropped (and told) when the numbering followed hands a block on. Four
// are remembered, the one seen first giving way to a fifth (told), so that a
// stray among a real jump's first blocks does not void the jump.
//
// States: Unknown (nothing followed: the first block starts the run);
// Following (a run, or a numbering the feed gave up or left: resumeAt is
// where it goes on; after the reset, a block from resumeAt to the margin
// above it starts the run, one from the margin below the run's first number
// up to resumeAt is old, and any other is far).
//
// On Follow the feed tells the change (an error naming the numbering left
// when the new one lies below it; a PacketGap while a run is on, whose reset
// voids the books of the run left) and starts the run at the confirming
// block.
//
// Invariants, checked by BlockNumberingFuzz against a plain reference:
//   - without strays: the plain rule's blocks, order and gaps, a far
//     numbering followed at its second block in sequence after the wait;
//   - one stray changes nothing but one told error (as the very first
//     block it is taken for the start, and left, told, after the wait);
//   - every change of numbering is told, at most one per gap timeout;
//   - within two waits after the last stray the real stream is handed on;
//   - no block is handed on twice: a run starts at its confirming block,
//     never at a block remembered; a late block never takes a give-up back;
//     a block numbered within one of the last eight numberings left (from
//     the margin below where each began or jumped ahead, to where it was
//     left) is old, far or first.
// Not told apart on one feed: a stray within the margin of E is a block of
// the numbering; a stray as the very first block is the start.
//
// Times are milliseconds on the clock of the feed's blocks. Not thread-safe
// (the feed's thread).
#pragma once

#include <cstddef>
#include <cstdint>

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
    enum class State
    {
        Unknown,
        Following
    };

    // The first block after a start or a reset.
    enum class First
    {
        // It starts the run.
        Start,
        // Its number was given up or handed on: drop it.
        Old,
        // Far from the numbering followed: ask onFar.
        Far
    };

    // A far block.
    enum class Far
    {
        // Numbered within a numbering the feed left: drop it.
        Old,
        // Remembered as a candidate (a copy of one, or one moved on).
        Candidate,
        // Remembered in place of the candidate seen first (see evicted()).
        Evict,
        // It confirms a candidate: follow it (see follow()).
        Follow
    };
};

class BlockNumberingRule : public BlockNumberingVerdicts
{
public:
    // A candidate: block numbers [first, end) of `session`, its newest
    // block numbered `last`.
    struct Candidate
    {
        std::int32_t session = -1;
        std::int64_t first = -1;
        std::int64_t end = -1;
        std::int64_t last = -1;
        std::uint64_t seen = 0;
    };

    BlockNumberingRule(std::uint64_t marginBlocks, std::uint64_t waitMs) noexcept
        : margin_(marginBlocks)
        , waitMs_(waitMs)
    {
    }

    State state() const noexcept { return state_; }
    // The session of the numbering followed (-1: none).
    std::int32_t session() const noexcept { return session_; }
    // The first number of the run.
    std::int64_t floor() const noexcept { return floor_; }
    // Below this number a block is far below the run (the margin below its
    // first number; -1 while nothing is followed).
    std::int64_t farBelow() const noexcept { return farBelow_; }
    // A candidate is remembered.
    bool holding() const noexcept
    {
        for (const Candidate& c : candidates_)
            if (c.first != -1)
                return true;
        return false;
    }
    // The first number of the candidate seen last (-1: none).
    std::int64_t newestFirst() const noexcept
    {
        const Candidate* newest = &candidates_[0];
        for (const Candidate& c : candidates_)
            if (c.seen > newest->seen)
                newest = &c;
        return newest->first;
    }
    // Where the numbering followed goes on after the feed gave up or left
    // it (-1: a run is on, or nothing is followed).
    std::int64_t resumeAt() const noexcept { return resumeAt_; }

    // The expected number is unknown: block [first, end) of `session`.
    First onFirst(std::int32_t session, std::int64_t first, std::int64_t end) const noexcept
    {
        if (state_ == State::Unknown)
            return First::Start;
        if (session == session_ && first >= resumeAt_ && !beyondMargin(end, resumeAt_))
            return First::Start;
        if ((session == session_ && first >= farBelow_ && first < resumeAt_) || wasLeft(session, first))
            return First::Old;
        // A far block without messages carries nothing to follow.
        return end == first ? First::Old : First::Far;
    }

    // The run starts with block `first` of `session` (after Start).
    void onStart(std::int32_t session, std::int64_t first) noexcept
    {
        if (state_ == State::Unknown)
        {
            state_ = State::Following;
            startRun(session, first);
        }
        resumeAt_ = -1;
        leaving_ = false;
    }

    // A far block [first, end) of `session` (with messages) at nowMs; the
    // numbering followed last handed a block on at progressMs (-1: the time
    // remembered at the reset).
    Far onFar(std::int32_t session, std::int64_t first, std::int64_t end, std::int64_t nowMs,
        std::int64_t progressMs) noexcept
    {
        if (wasLeft(session, first))
            return Far::Old;
        const std::int64_t since = progressMs == -1 ? progressBeforeResetMs_ : progressMs;
        for (Candidate& c : candidates_)
        {
            if (c.first == -1 || c.session != session || first != c.end)
                continue;
            if (silentFor(nowMs, since))
            {
                followed_ = &c;
                leaving_ = true;
                return Far::Follow;
            }
            // The numbering followed may go on yet: the candidate only moves
            // on.
            c.end = end;
            c.last = first;
            c.seen = ++seen_;
            return Far::Candidate;
        }
        // A copy of a block of a candidate changes nothing.
        for (const Candidate& c : candidates_)
            if (c.first != -1 && c.session == session && first >= c.first && first < c.end)
                return Far::Candidate;
        Candidate& slot = oldestSlot();
        evicted_ = slot;
        slot = Candidate {session, first, end, first, ++seen_};
        return evicted_.first != -1 ? Far::Evict : Far::Candidate;
    }

    // After Evict: the candidate that gave way.
    const Candidate& evicted() const noexcept { return evicted_; }

    // After Follow (and the owner's answer to the change's gap): the
    // candidate confirmed leaves the rule, and the run goes on from its
    // confirming block (resumeAt).
    Candidate follow() noexcept
    {
        const Candidate c = *followed_;
        *followed_ = Candidate();
        followed_ = nullptr;
        // The numbers the numbering left handed on or gave up are never
        // followed again: from the margin below where it began (or jumped
        // ahead: what a jump skipped is no part of it, so that a stream
        // going on from there after strays is followed back) up to where it
        // goes on.
        leave(Left {session_, farBelow_, resumeAt_});
        state_ = State::Following;
        startRun(c.session, c.first);
        resumeAt_ = c.end;
        return c;
    }

    // The numbering followed handed a block on: every candidate is dropped;
    // tell(candidate) for each first.
    template <class Tell> void refute(Tell&& tell)
    {
        for (Candidate& c : candidates_)
        {
            if (c.first == -1)
                continue;
            tell(static_cast<const Candidate&>(c));
            c = Candidate();
        }
    }

    // The feed gives a hole up: the numbers below staleEnd (the end of the
    // blocks held) are given up.
    void onGiveUp(std::int64_t staleEnd) noexcept
    {
        if (state_ == State::Unknown)
            return;
        leaving_ = true;
        if (staleEnd > resumeAt_)
            resumeAt_ = staleEnd;
    }

    // The owner reset the feed while it expected `expected` (-1: unknown),
    // its last block handed on at progressMs. After the feed's own give-up
    // or change of numbering the numbering is remembered; after a reset of
    // the owner's own, forgotten (the next block starts the run).
    void onReset(std::int64_t expected, std::int64_t progressMs) noexcept
    {
        if (state_ == State::Unknown || expected == -1)
            return;
        if (!leaving_)
        {
            onStop();
            return;
        }
        if (expected > resumeAt_)
            resumeAt_ = expected;
        progressBeforeResetMs_ = progressMs;
    }

    // The feed stopped: nothing is remembered.
    void onStop() noexcept
    {
        state_ = State::Unknown;
        session_ = -1;
        floor_ = -1;
        farBelow_ = -1;
        resumeAt_ = -1;
        progressBeforeResetMs_ = 0;
        leaving_ = false;
        for (Candidate& c : candidates_)
            c = Candidate();
        evicted_ = Candidate();
        followed_ = nullptr;
        for (Left& range : left_)
            range = Left {};
    }

private:
    // Numbers [first, end) of a session a numbering left covered.
    struct Left
    {
        std::int32_t session = -1;
        std::int64_t first = -1;
        std::int64_t end = -1;
    };

    bool wasLeft(std::int32_t session, std::int64_t first) const noexcept
    {
        for (const Left& range : left_)
            if (range.session == session && first >= range.first && first < range.end)
                return true;
        return false;
    }

    // Keeps a range left, as one with the kept ranges it meets (a
    // numbering followed back, then left again), first, the oldest giving
    // way.
    void leave(Left range) noexcept
    {
        if (range.session == -1 || range.end <= range.first)
            return;
        std::size_t kept = 0;
        for (const Left& other : left_)
        {
            if (other.session == range.session && other.first <= range.end && range.first <= other.end)
            {
                range.first = other.first < range.first ? other.first : range.first;
                range.end = other.end > range.end ? other.end : range.end;
            }
            else if (other.session != -1)
                left_[kept++] = other;
        }
        for (std::size_t i = kept < s_leftKept ? kept : s_leftKept - 1; i > 0; --i)
            left_[i] = left_[i - 1];
        for (std::size_t i = kept + 1; i < s_leftKept; ++i)
            left_[i] = Left {};
        left_[0] = range;
    }

    void startRun(std::int32_t session, std::int64_t first) noexcept
    {
        session_ = session;
        floor_ = first;
        farBelow_ = static_cast<std::uint64_t>(first) > margin_ ? first - static_cast<std::int64_t>(margin_) : 0;
    }

    bool beyondMargin(std::int64_t end, std::int64_t from) const noexcept
    {
        return end > from && static_cast<std::uint64_t>(end - from) > margin_;
    }

    bool silentFor(std::int64_t nowMs, std::int64_t sinceMs) const noexcept
    {
        return nowMs > sinceMs && static_cast<std::uint64_t>(nowMs - sinceMs) > waitMs_;
    }

    // A free slot, or the one of the candidate seen first.
    Candidate& oldestSlot() noexcept
    {
        Candidate* oldest = &candidates_[0];
        for (Candidate& c : candidates_)
        {
            if (c.first == -1)
                return c;
            if (c.seen < oldest->seen)
                oldest = &c;
        }
        return *oldest;
    }

    const std::uint64_t margin_;
    const std::uint64_t waitMs_;
    State state_ = State::Unknown;
    std::int32_t session_ = -1;
    std::int64_t floor_ = -1;
    std::int64_t farBelow_ = -1;
    std::int64_t resumeAt_ = -1;
    std::int64_t progressBeforeResetMs_ = 0;
    // The feed gave up or leaves the run: the owner's reset keeps the
    // numbering.
    bool leaving_ = false;
    Candidate candidates_[4];
    Candidate evicted_;
    Candidate* followed_ = nullptr;
    std::uint64_t seen_ = 0;
    // The last eight numberings left, the latest first.
    static constexpr std::size_t s_leftKept = 8;
    Left left_[s_leftKept];
};

}
}
}
}
