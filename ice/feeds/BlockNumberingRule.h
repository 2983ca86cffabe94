// BlockNumberingRule: which numbering a live feed follows when a block lies
// far from the one it follows, or when it follows none yet (internal).
//
// The feed keeps the plain order itself: E, the number expected next; a
// block numbered E is handed on; one below E is old and dropped; one above E
// within sequenceGapMargin is held until the gap timeout runs out or the
// blocks held reach past the margin, and then the hole is given up (a
// PacketGap, which the owner answers with a reset). It asks this rule only
// off that path: for the first block after a start or a reset, for a far
// block with messages (beyond the margin above E, not going on from the
// blocks held; or beyond the margin below the run's first number; or of
// another session while no run is on), and for the kept blocks once the
// numbering followed hands a block on or holds one.
//
// One datagram is one witness, so a far block never moves the numbering on
// its own. The model is RFC 3550, appendix A.1 (probation), with blocks in
// sequence as the evidence, since a group has one feed and no twin: a far
// block is kept; when the kept blocks hold an unbroken run of
// followAfter_ blocks in sequence (the same session, each numbered where
// the one before it ends, whatever the order they came in, from a first
// block that came before the block after it), that numbering is followed,
// from the first block of that run; at a start, with nothing followed,
// startAfter_ blocks in sequence start the run the same way. No
// clock: a real outage is followed within followAfter_ blocks of the
// stream's return, and strays amid traffic never gather so many, since
// whenever the numbering followed hands a block on or holds one, the kept
// blocks it reached (from E to the margin above) are sequenced again, as if
// they came then, and the others are dropped (told): the run must come
// with no block of the numbering followed among it. At most keptMax blocks
// are kept, the one seen first giving way to the next (told). A far block
// numbered as a kept one is a copy (dropped) when its print (the feed's
// digest of its bytes) is the kept one's; otherwise, or when it shares
// numbers with a kept block of another first number, nothing tells which is
// the group's, and both are dropped (told).
//
// States: Unknown (nothing followed since the start: far blocks are kept,
// and startAfter_ in sequence start the run); Following (a run, or a
// numbering the feed gave up on, left or was reset in: resumeAt is where it
// goes on; after the reset, the block at resumeAt (whatever its messages)
// starts the run, one above it within the margin is held behind the hole
// left below it (the run expects resumeAt), one from the margin below the
// run's first number up to resumeAt is old, and any other is far, but for
// one within a numbering left or without messages: old).
//
// On Follow the feed tells the change (an error naming the numbering left
// when the new one lies below it; a PacketGap while a run is on, whose reset
// voids the books of the run left) and sequences the kept blocks again.
//
// Invariants, checked by BlockNumberingFuzz against the plain rule:
//   - without strays: the plain rule's blocks, order and gaps, a far
//     numbering followed on its followAfter_-th block in sequence, from the
//     first block of that unbroken run;
//   - one stray is never followed nor starts a run (a run needs two blocks
//     in sequence);
//   - every change of numbering is told, and voids the books of the
//     numbering left;
//   - no freeze: the real stream is followed within followAfter_ of its
//     blocks after the last stray;
//   - no block is handed on twice: kept blocks are never numbers the run
//     handed on (whenever it hands one on, they are sequenced again or
//     dropped); a late block never takes a give-up back; a block numbered
//     within one of the last eight numberings left (from the margin below
//     where each began, to where it was left) is old when it comes far or
//     as the first block after a reset; one numbered from where that
//     numbering began (not the margin below it) to where it was left is
//     old also in sequence (the feed asks leftAhead and leftHad): a run
//     followed back below it finds a hole there that nothing can fill,
//     given up at once up to where that numbering was left (leftEnd).
//
// Not thread-safe (the feed's thread).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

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
        // Far from the numbering followed, or nothing followed: ask onFar.
        Far,
        // Above where the numbering goes on, within the margin: the run
        // expects resumeAt() (read before onStart) and holds it behind the
        // hole below it.
        Hold
    };

    // Why a first block is Old.
    enum class Old
    {
        // Its number lies in the range given up (from the margin below the
        // run's first number up to where it goes on).
        GivenUp,
        // A numbering left had it.
        Left,
        // Far, it carries no message.
        Empty
    };

    // A far block.
    enum class Far
    {
        // Numbered within a numbering the feed left: drop it.
        Old,
        // Kept, or a copy of a block kept (dropped).
        Kept,
        // Numbered as a kept block with another print, or sharing numbers
        // with one: both dropped (see doubted()).
        Doubt,
        // Kept, and the unbroken run of kept blocks in sequence it joins is
        // long enough: follow it (see follow()).
        Follow
    };

    // Kept blocks numbered [first, end) of `session`, the last of them
    // numbered `last`.
    struct Run
    {
        std::int32_t session = -1;
        std::int64_t first = -1;
        std::int64_t end = -1;
        std::int64_t last = -1;
    };
};

// Block: what the owner keeps of a far block (the feed: the block itself).
template <class Block> class BlockNumberingRule : public BlockNumberingVerdicts
{
public:
    // Blocks in sequence on which a far numbering is followed: two could be
    // a pair of strays from another group, three come with a real return.
    static constexpr std::size_t followAfter_ = 3;
    // Blocks in sequence on which a run starts, nothing followed before.
    static constexpr std::size_t startAfter_ = 2;

    BlockNumberingRule(std::uint64_t marginBlocks, std::size_t keptMax)
        : margin_(marginBlocks)
        , keptMax_(keptMax > 0 ? keptMax : 1)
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
    // A far block is kept.
    bool holding() const noexcept { return !kept_.empty(); }
    // A far block numbered `first` is kept.
    bool keeps(std::int64_t first) const noexcept
    {
        return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.first == first; });
    }
    // How many far blocks are kept at most.
    std::size_t keptMax() const noexcept { return keptMax_; }
    // The first number of the block kept last (-1: none).
    std::int64_t newestFirst() const noexcept
    {
        const Kept* newest = nullptr;
        for (const Kept& k : kept_)
            newest = newest == nullptr || k.seen > newest->seen ? &k : newest;
        return newest == nullptr ? -1 : newest->first;
    }
    // Where the numbering followed goes on after the feed gave it up, left
    // it or was reset (-1: a run is on, or nothing is followed).
    std::int64_t resumeAt() const noexcept { return resumeAt_; }

    // The expected number is unknown: block [first, end) of `session`.
    First onFirst(std::int32_t session, std::int64_t first, std::int64_t end)
    {
        if (state_ == State::Unknown)
            return end == first ? old(Old::Empty) : First::Far;
        // A number a numbering left had of its own stays old, wherever the
        // numbering goes on.
        if (session == session_ && leftHad(first))
            return old(Old::Left);
        // The block where the numbering goes on starts it whatever its
        // messages; one above within the margin waits for the blocks below
        // it, as behind any hole.
        if (session == session_ && first == resumeAt_)
            return First::Start;
        if (session == session_ && first > resumeAt_ && !beyondMargin(end, resumeAt_))
            return First::Hold;
        if (session == session_ && first >= farBelow_ && first < resumeAt_)
            return old(Old::GivenUp);
        if (wasLeft(session, first))
            return old(Old::Left);
        // A far block without messages carries nothing to follow.
        return end == first ? old(Old::Empty) : First::Far;
    }

    // After onFirst's Old: why.
    Old oldBecause() const noexcept { return oldBecause_; }

    // Where the first numbering left of the run's session that the run
    // expecting `expected` has not passed began on its own (the max: none).
    // From there to where it was left its numbers stay old, also in
    // sequence: so no block is handed on twice when a run followed back
    // below it reaches them.
    std::int64_t leftAhead(std::int64_t expected) const noexcept
    {
        std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
        for (const Left& range : left_)
            if (range.session == session_ && range.session != -1 && range.end > expected && range.handed < lowest)
                lowest = range.handed;
        return lowest;
    }
    // Whether a numbering left of the run's session had `first` of its own.
    bool leftHad(std::int64_t first) const noexcept
    {
        for (const Left& range : left_)
            if (range.session == session_ && range.session != -1 && first >= range.handed && first < range.end)
                return true;
        return false;
    }

    // Where the numbering left of the run's session that had `first` of its
    // own was left (-1: none had it).
    std::int64_t leftEnd(std::int64_t first) const noexcept
    {
        for (const Left& range : left_)
            if (range.session == session_ && range.session != -1 && first >= range.handed && first < range.end)
                return range.end;
        return -1;
    }

    // The run goes on at resumeAt() (after Start or Hold).
    void onStart() noexcept { resumeAt_ = -1; }

    // A far block [first, end) of `session` (with messages) whose bytes
    // give `print`. make() gives what is kept of it, asked only when it is
    // kept (an old block or a copy costs nothing).
    template <class Make>
    Far onFar(std::int32_t session, std::int64_t first, std::int64_t end, std::uint64_t print, Make&& make)
    {
        evicted_ = Run();
        if (wasLeft(session, first))
            return Far::Old;
        auto at = std::lower_bound(kept_.begin(), kept_.end(), std::make_pair(session, first),
            [](const Kept& k, const std::pair<std::int32_t, std::int64_t>& key)
            { return k.session < key.first || (k.session == key.first && k.first < key.second); });
        if (at != kept_.end() && at->session == session && at->first == first && at->print == print)
            return Far::Kept;
        // Another block of a number kept, or one that shares numbers with a
        // block kept (another cut): nothing tells which is the group's.
        const bool sameFirst = at != kept_.end() && at->session == session && at->first == first;
        const bool within = at != kept_.begin() && (at - 1)->session == session && first < (at - 1)->end;
        const bool over = at != kept_.end() && at->session == session && at->first < end;
        if (sameFirst || within || over)
        {
            auto from = within ? at - 1 : at;
            auto to = at;
            while (to != kept_.end() && to->session == session && to->first < end)
                ++to;
            doubted_ = Run {session, std::min(first, from->first), std::max(end, (to - 1)->end), first};
            kept_.erase(from, to);
            return Far::Doubt;
        }
        if (kept_.size() >= keptMax_)
        {
            auto oldest = kept_.begin();
            for (auto k = kept_.begin(); k != kept_.end(); ++k)
                oldest = k->seen < oldest->seen ? k : oldest;
            evicted_ = Run {oldest->session, oldest->first, oldest->end, oldest->first};
            at = kept_.erase(oldest) < at ? at - 1 : at;
        }
        at = kept_.insert(at, Kept {session, first, end, print, ++seen_, make()});
        // The unbroken run in sequence it joins, whichever came first; it
        // begins at its first block that came before the one after it: one
        // that came after is a late block below the stream, or a stray.
        auto last = at;
        while (at != kept_.begin() && (at - 1)->session == session && (at - 1)->end == at->first)
            --at;
        while (last + 1 != kept_.end() && (last + 1)->session == session && (last + 1)->first == last->end)
            ++last;
        while (at != last && at->seen > (at + 1)->seen)
            ++at;
        const std::size_t inSequence = static_cast<std::size_t>(last - at) + 1;
        if (inSequence < (state_ == State::Unknown ? startAfter_ : followAfter_))
            return Far::Kept;
        followed_ = Run {session, at->first, last->end, last->first};
        return Far::Follow;
    }

    // After onFar: the block that gave way to it (first -1: none).
    const Run& evicted() const noexcept { return evicted_; }
    // After Doubt: the numbers of the two blocks dropped.
    const Run& doubted() const noexcept { return doubted_; }
    // After Follow: the run in sequence.
    const Run& followed() const noexcept { return followed_; }

    // After Follow (and the owner's answer to the change's gap): the run
    // starts at the first block of the run in sequence; that run and the
    // kept blocks of its session up to the margin past it go to `again` in
    // number order (to be sequenced once more); tell(run) for each run of
    // the others, dropped.
    template <class Tell> Run follow(Tell&& tell, std::vector<Block>& again)
    {
        const Run c = followed_;
        followed_ = Run();
        // The run in sequence and the kept blocks within the margin past it
        // go again; the others are dropped: those below it or of another
        // numbering, and those still far from it, which the new run came
        // after (kept again, three of them would make a run in sequence
        // with the new numbering's blocks among them).
        const auto goesAgain = [&](const Kept& k)
        { return k.session == c.session && k.first >= c.first && !beyondMargin(k.first, c.end); };
        tellRuns(tell, [&](const Kept& k) { return !goesAgain(k); });
        for (Kept& k : kept_)
            if (goesAgain(k))
                again.push_back(std::move(k.block));
        kept_.clear();
        // The numbers the numbering left handed on or gave up are never
        // followed again: from the margin below where it began up to where
        // it goes on.
        if (state_ == State::Following)
            leave(Left {session_, farBelow_, resumeAt_, floor_});
        state_ = State::Following;
        session_ = c.session;
        floor_ = c.first;
        farBelow_ = static_cast<std::uint64_t>(c.first) > margin_ ? c.first - static_cast<std::int64_t>(margin_) : 0;
        resumeAt_ = c.first;
        return c;
    }

    // The numbering followed handed a block on or holds one and expects
    // `expected`: the kept blocks of its session it reached (from `expected`
    // to the margin above it) go to `again` in number order, to be
    // sequenced once more.
    void takeReached(std::int64_t expected, std::vector<Block>& again)
    {
        for (Kept& k : kept_)
            if (reached(k, expected))
                again.push_back(std::move(k.block));
        kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return reached(k, expected); }),
            kept_.end());
    }

    // The numbering followed handed a block on or holds one and expects
    // `expected`: the kept blocks it did not reach are dropped, tell(run)
    // for each unbroken run of them first.
    template <class Tell> void refute(Tell&& tell, std::int64_t expected)
    {
        tellRuns(tell, [&](const Kept& k) { return !reached(k, expected); });
        kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return !reached(k, expected); }),
            kept_.end());
    }

    // The feed gives a hole up: the numbers below staleEnd (the end of the
    // blocks held) are given up.
    void onGiveUp(std::int64_t staleEnd) noexcept
    {
        if (state_ != State::Unknown && staleEnd > resumeAt_)
            resumeAt_ = staleEnd;
    }

    // The owner reset the feed while it expected `expected` (-1: unknown):
    // the numbering goes on there (or where a give-up left it, if later).
    void onReset(std::int64_t expected) noexcept
    {
        if (state_ != State::Unknown && expected > resumeAt_)
            resumeAt_ = expected;
    }

    // The feed stopped: nothing is remembered.
    void onStop() noexcept
    {
        state_ = State::Unknown;
        session_ = -1;
        floor_ = -1;
        farBelow_ = -1;
        resumeAt_ = -1;
        kept_.clear();
        evicted_ = Run();
        followed_ = Run();
        doubted_ = Run();
        for (Left& range : left_)
            range = Left {};
    }

private:
    First old(Old why) noexcept
    {
        oldBecause_ = why;
        return First::Old;
    }

    struct Kept
    {
        std::int32_t session;
        std::int64_t first;
        std::int64_t end;
        std::uint64_t print;
        std::uint64_t seen;
        Block block;
    };

    // Numbers [first, end) of a session a numbering left covered, from
    // `handed` on its own (it began there: below, the margin of its late
    // copies).
    struct Left
    {
        std::int32_t session = -1;
        std::int64_t first = -1;
        std::int64_t end = -1;
        std::int64_t handed = -1;
    };

    // tell(run) for each unbroken run of the kept blocks that `dropped`
    // picks.
    template <class Tell, class Pick> void tellRuns(Tell& tell, Pick&& dropped)
    {
        Run run;
        for (const Kept& k : kept_)
        {
            if (!dropped(k))
                continue;
            if (run.first != -1 && (k.session != run.session || k.first != run.end))
            {
                tell(static_cast<const Run&>(run));
                run = Run();
            }
            if (run.first == -1)
                run = Run {k.session, k.first, k.end, k.first};
            run.end = k.end;
            run.last = k.first;
        }
        if (run.first != -1)
            tell(static_cast<const Run&>(run));
    }

    bool wasLeft(std::int32_t session, std::int64_t first) const noexcept
    {
        for (const Left& range : left_)
            if (range.session == session && first >= range.first && first < range.end)
                return true;
        return false;
    }

    // Keeps a range left, first, the oldest giving way: as one with a kept
    // range whose own numbers it meets (a numbering followed back, then left
    // again), not one met only in the margin below (between, neither's).
    void leave(Left range) noexcept
    {
        if (range.session == -1 || range.end <= range.first)
            return;
        std::size_t kept = 0;
        for (const Left& other : left_)
        {
            if (other.session == range.session && other.handed <= range.end && range.handed <= other.end)
            {
                range.first = std::min(other.first, range.first);
                range.end = std::max(other.end, range.end);
                range.handed = std::min(other.handed, range.handed);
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

    // A kept block the run expecting `expected` reached: within the margin
    // above that number.
    bool reached(const Kept& k, std::int64_t expected) const noexcept
    {
        return expected != -1 && k.session == session_ && k.first >= expected && !beyondMargin(k.first, expected);
    }

    bool beyondMargin(std::int64_t end, std::int64_t from) const noexcept
    {
        return end > from && static_cast<std::uint64_t>(end - from) > margin_;
    }

    const std::uint64_t margin_;
    const std::size_t keptMax_;
    State state_ = State::Unknown;
    std::int32_t session_ = -1;
    std::int64_t floor_ = -1;
    std::int64_t farBelow_ = -1;
    std::int64_t resumeAt_ = -1;
    // The far blocks kept, by session and number.
    std::vector<Kept> kept_;
    Run evicted_;
    Run doubted_;
    Run followed_;
    std::uint64_t seen_ = 0;
    // The last eight numberings left, the latest first.
    static constexpr std::size_t s_leftKept = 8;
    Left left_[s_leftKept];
    Old oldBecause_ = Old::GivenUp;
};

}
}
}
}
