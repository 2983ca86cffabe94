// StartBlockRule: what a live feed makes of the blocks that come below the
// first block of a run (the block taken while the expected number was
// unknown: after a start, or after a reset), until something confirms that
// block (internal).
//
// One datagram is one witness, the first of a run too: a stray (anyone who
// reaches the group can send one, whatever its number) that arrives first
// would otherwise make every real block below it old, dropped in silence,
// until the real numbering reached it. So the first block is taken as it
// always was (nothing waits in the normal case), but it is remembered as
// unconfirmed. The owner asks the rule only about a block below the number
// it expects (off the steady path, where a block in sequence is told apart
// by its first comparison), and says whether the first block was followed
// meanwhile (a block at or beyond its end was taken: the expected number
// moved past its end, blocks wait behind a hole after it, or an empty block
// at its end came). Then:
//   - followed: the first block is confirmed; the rule ends for the run;
//   - a block inside the first block's range (a copy), or below
//     `staleBelow` (a range a give-up left stale: a late block of that range
//     must not take a new start back): nothing;
//   - another block below the first block is kept as a witness of another
//     numbering, in place of any earlier one;
//   - the next block at that witness's end (the numbering going on in
//     sequence below the first block, while nothing followed it) takes the
//     start back: the owner resets the feed as after a loss, drops the first
//     block (told), and the witness is the new start. A witness that is empty
//     (no message) moves no numbering: nothing follows it.
//
// Why no real block is lost beyond what joining a moment later loses: a real
// first block is followed by its successor, which ends the rule; until then
// the rule only looks at blocks the feed drops anyway (below what it
// expects). When a start is taken back, the witness and its successor start
// the new run, as if the feed had joined at the witness.
//
// Numbers are the wire's, widened. The kept witness (Block: what the owner
// keeps of a block, made only when one is kept) lives in the rule with its
// numbers. Not thread-safe (the feed's thread).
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

struct StartBlockVerdicts
{
    // What a block below the run's unconfirmed first block does to it.
    enum class Below
    {
        // The first block was followed: it is confirmed; the rule ends.
        Confirmed,
        // Inside the first block's range, or below the stale range: nothing.
        Nothing,
        // Kept as the witness (made now).
        Witness,
        // At the kept witness's end: take the start back; the witness is
        // the new start (takeWitness).
        TakeBack
    };
};

template <class Block>
class StartBlockRule : public StartBlockVerdicts
{
public:
    // The run's first block [first, end) was taken; numbers below
    // staleBelow (-1: none) are a range given up.
    void onStart(std::int64_t first, std::int64_t end, std::int64_t staleBelow) noexcept
    {
        reset();
        startFirst_ = first;
        startEnd_ = end;
        staleBelow_ = staleBelow;
    }

    bool unconfirmed() const noexcept { return startFirst_ != -1; }
    std::int64_t startFirst() const noexcept { return startFirst_; }
    std::int64_t startEnd() const noexcept { return startEnd_; }
    // The kept witness's first number (-1: none).
    std::int64_t witnessFirst() const noexcept { return witnessFirst_; }

    // A block [first, end) below the expected number came while
    // unconfirmed(); followed: the first block was followed since it was
    // taken. make() gives what is kept of the block, called only for
    // Witness.
    template <class Make>
    Below onBelow(std::int64_t first, std::int64_t end, bool followed, Make&& make)
    {
        if (followed)
        {
            reset();
            return Below::Confirmed;
        }
        if (first >= startFirst_ || first < staleBelow_)
            return Below::Nothing;
        if (witnessFirst_ != -1 && first == witnessEnd_ && witnessEnd_ > witnessFirst_)
            return Below::TakeBack;
        witness_ = make();
        witnessFirst_ = first;
        witnessEnd_ = end;
        return Below::Witness;
    }

    // After TakeBack: the witness leaves the rule, which ends.
    Block takeWitness() noexcept
    {
        Block witness = std::exchange(witness_, Block());
        reset();
        return witness;
    }

    // The run ends (the feed reset or stopped), or the start is confirmed.
    void reset() noexcept
    {
        startFirst_ = -1;
        startEnd_ = -1;
        staleBelow_ = -1;
        witnessFirst_ = -1;
        witnessEnd_ = -1;
        witness_ = Block();
    }

private:
    std::int64_t startFirst_ = -1;
    std::int64_t startEnd_ = -1;
    std::int64_t staleBelow_ = -1;
    std::int64_t witnessFirst_ = -1;
    std::int64_t witnessEnd_ = -1;
    Block witness_ {};
};

}
}
}
}
