// AheadBlockRule: what a live feed makes of a block numbered beyond its
// look-ahead interval (sequenceGapMargin past the expected number), and of
// the old numbering going on after such a block was given up (internal).
//
// One datagram is one witness. A block far ahead may start the sender's new
// numbering (a real jump) or be a stray (anyone who reaches the group can
// send one, whatever its number). So it is held, alone, and is taken as the
// new numbering only once something confirms it:
//   - its successor (a block numbered at its end) comes: the numbering moved;
//     given up at once, as a block beyond the interval always was;
//   - its wait (the gap timeout, from when it came) runs out with nothing of
//     the old numbering arriving: given up by the timed check.
// A block of the old numbering (in sequence, or held within the interval)
// that comes while it is held refutes it: it is dropped and told, and
// nothing else changes. Another block far ahead that does not follow it
// takes its place (the first is dropped and told) and its wait goes on.
//
// After a give-up that the held block alone caused (the wait ran out), the
// owner has reset the feed and the numbers up to that block's end are stale
// (a late block from a range given up). When the old numbering then goes on
// in sequence (a block at the number the feed expected then, or a block
// right after a stale one of the old numbering) while nothing has followed
// the held block, the give-up is taken back: that block is the new start,
// the block far ahead is dropped and told. A block of the new numbering (at
// or past the held block's end) ends this for good.
//
// Why no real block is lost: a block beyond the interval has never reached
// a book without a give-up first, and a give-up resets the feed, which drops
// every block it holds; the block far ahead is then given up with the range
// up to its end. Holding it, or dropping it, changes nothing for it. What
// the rule changes is whether the old numbering is given up: it is not while
// it goes on, and a give-up is taken back only for a block the feed would
// otherwise drop as stale.
//
// The rule owns the held block (Block: what the owner keeps of a block,
// made only when one is held) with its numbers, so that the two are set and
// dropped together. Numbers are the wire's, widened; times are milliseconds
// on the clock of the feed's timed checks. Not thread-safe (the feed's
// thread).
#pragma once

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

// The verdicts, the same for every kind of block held.
struct AheadBlockVerdicts
{
    // What to do with a block beyond the interval.
    enum class Ahead
    {
        // Nothing held: hold it.
        Hold,
        // It follows the held block: the numbering moved; give the held
        // block up.
        Confirm,
        // A copy of the held block (the same first number and end): drop
        // it.
        Copy,
        // Another block far ahead (one that starts where the held one does
        // but ends elsewhere included: it contradicts the held one, so
        // neither is taken for the other): drop the held one (told), hold
        // this one.
        Replace
    };

    // What to do, after a give-up, with a block of the same session numbered
    // below the end of the range given up.
    enum class Late
    {
        // Stale (a late block from the range given up): drop it.
        Stale,
        // The old numbering went on: take the give-up back, this block is
        // the new start.
        TakeBack
    };
};

template <class Block>
class AheadBlockRule : public AheadBlockVerdicts
{
public:
    // A block [first, end) beyond the interval, received at nowMs; make()
    // gives what is held of it, called only when it is held (Hold,
    // Replace).
    template <class Make>
    Ahead onAhead(std::int64_t first, std::int64_t end, std::int64_t nowMs, Make&& make)
    {
        if (!holding())
        {
            held_ = make();
            heldFirst_ = first;
            heldEnd_ = end;
            heldSinceMs_ = nowMs;
            return Ahead::Hold;
        }
        if (first == heldEnd_)
            return Ahead::Confirm;
        if (first == heldFirst_ && end == heldEnd_)
            return Ahead::Copy;
        // The wait is the first held block's: a string of strays must not
        // keep the old numbering's hole, or the sender's jump, waiting.
        held_ = make();
        heldFirst_ = first;
        heldEnd_ = end;
        return Ahead::Replace;
    }

    bool holding() const noexcept { return heldFirst_ != -1; }
    // The held block; meaningful only while holding().
    const Block& held() const noexcept { return held_; }
    std::int64_t heldFirst() const noexcept { return heldFirst_; }
    // When the held block's wait began.
    std::int64_t heldSinceMs() const noexcept { return heldSinceMs_; }

    // The held block is dropped (refuted, given up with a hole, or the feed
    // reset).
    void release() noexcept { take(); }
    // The held block leaves the rule (confirmed): returns it.
    Block take() noexcept
    {
        heldFirst_ = -1;
        heldEnd_ = -1;
        heldSinceMs_ = 0;
        return std::exchange(held_, Block());
    }

    // The held block alone was given up while the feed expected
    // `expected` in `session`; the block leaves the rule: returns it.
    Block onGivenUp(std::int32_t session, std::int64_t expected) noexcept
    {
        takeBackSession_ = session;
        takeBackAt_ = expected;
        strayFirst_ = heldFirst_;
        lastStaleEnd_ = -1;
        return take();
    }

    // Whether a give-up may still be taken back, and the block it would drop.
    bool mayTakeBack() const noexcept { return takeBackAt_ != -1; }
    std::int64_t strayFirst() const noexcept { return strayFirst_; }

    // A block [first, end) of `session` below the end of the range given up
    // came while no new start was taken.
    Late onLate(std::int32_t session, std::int64_t first, std::int64_t end) noexcept
    {
        if (takeBackAt_ == -1 || session != takeBackSession_)
            return Late::Stale;
        const bool oldNumbering = first >= takeBackAt_ && first < strayFirst_;
        if (first == takeBackAt_ || (oldNumbering && first == lastStaleEnd_))
            return Late::TakeBack;
        if (oldNumbering)
            lastStaleEnd_ = end;
        return Late::Stale;
    }

    // The give-up can no longer be taken back (taken back, a new start
    // taken, the feed stopped).
    void endTakeBack() noexcept
    {
        takeBackSession_ = -1;
        takeBackAt_ = -1;
        strayFirst_ = -1;
        lastStaleEnd_ = -1;
    }

private:
    Block held_ {};
    std::int64_t heldFirst_ = -1;
    std::int64_t heldEnd_ = -1;
    std::int64_t heldSinceMs_ = 0;
    std::int32_t takeBackSession_ = -1;
    std::int64_t takeBackAt_ = -1;
    std::int64_t strayFirst_ = -1;
    std::int64_t lastStaleEnd_ = -1;
};

}
}
}
}
