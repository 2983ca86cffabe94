/*
 * Drives the rule that decides whether the first block of a run was a stray. A run begins with
 * onStart; each later block below the expected number goes to onBelow, which may keep it as a
 * witness, and a second block that starts where the witness ends takes the first block back. The
 * caller then fetches the witness with takeWitness, which ends the run, while a confirmation or a
 * reset ends it without one. The tables check the verdict and the remaining state after every
 * step.
 */
#include "ice/feeds/StartBlockRule.h"

#include <gtest/gtest.h>

#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace
{

using Below = StartBlockVerdicts::Below;
// The block a test keeps is its first number: the rule must keep the
// witness whose numbers it holds.
using Rule = StartBlockRule<std::int64_t>;

// Step tables after the run's first block: state (the first block, the
// stale range, the kept witness), a block below the expected number with
// whether the first block was followed meanwhile -> the verdict and the
// state after it.
TEST(StartBlockRule, TakesTheFirstBlockBackOnlyWhenTheNumberingGoesOnInSequenceBelowIt)
{
    // `first` and `end` form a half-open range: a block of one message numbered 2 is {2, 3}, and
    // an empty block has both equal. `followed` says that the numbering went on from the first
    // block in the meantime. The last three fields are what the rule must report after the step,
    // with witnessFirst -1 when no witness is kept.
    struct Step
    {
        std::int64_t first;
        std::int64_t end;
        bool followed;
        Below verdict;
        bool unconfirmed;
        std::int64_t witnessFirst;
    };
    // staleBelow is exclusive: with 50, block 49 is ignored and block 50 can be a witness. The
    // cases without a stale range pass -1.
    struct Case
    {
        const char* name;
        std::int64_t startFirst;
        std::int64_t startEnd;
        std::int64_t staleBelow;
        std::vector<Step> steps;
    };
    // The successor is judged by the witness's end, not its first number: a witness {2, 4} is
    // completed by a block at 4, whereas {2, 3} is completed by one at 3. An empty witness {2, 2}
    // is replaced by {2, 3}, although that block starts at its end. `followed` outranks all this:
    // {3, 4} after the witness {2, 3} confirms the first block once it has been followed.
    const Case cases[] = {
        {"a stray at 1,000,000, then 2 and 3: taken back", 1000000, 1000001, -1,
            {{2, 3, false, Below::Witness, true, 2}, {3, 4, false, Below::TakeBack, true, 2}}},
        {"a stray at 2^31-1, then 2 (two messages) and 4: taken back", 2147483647, 2147483648LL, -1,
            {{2, 4, false, Below::Witness, true, 2}, {4, 5, false, Below::TakeBack, true, 2}}},
        {"an empty stray at 1,000,000, then 2 and 3: taken back", 1000000, 1000000, -1,
            {{2, 3, false, Below::Witness, true, 2}, {3, 4, false, Below::TakeBack, true, 2}}},
        {"a real start at 1,000,000, followed, then 2 and 3: confirmed by the first", 1000000, 1000001, -1,
            {{2, 3, true, Below::Confirmed, false, -1}}},
        {"a real start, a single stray below, then followed", 2, 3, -1,
            {{1, 2, false, Below::Witness, true, 1}, {0, 1, true, Below::Confirmed, false, -1}}},
        {"a witness, then followed: the block at the witness's end takes nothing back", 1000000, 1000001, -1,
            {{2, 3, false, Below::Witness, true, 2}, {3, 4, true, Below::Confirmed, false, -1}}},
        {"two blocks below not in sequence: each the witness in turn", 1000000, 1000001, -1,
            {{2, 3, false, Below::Witness, true, 2}, {4, 5, false, Below::Witness, true, 4},
                {5, 6, false, Below::TakeBack, true, 4}}},
        {"a lower block after the witness replaces it", 1000000, 1000001, -1,
            {{5, 6, false, Below::Witness, true, 5}, {2, 3, false, Below::Witness, true, 2},
                {3, 4, false, Below::TakeBack, true, 2}}},
        {"a copy of the witness is no successor", 1000000, 1000001, -1,
            {{2, 3, false, Below::Witness, true, 2}, {2, 3, false, Below::Witness, true, 2},
                {3, 4, false, Below::TakeBack, true, 2}}},
        {"an empty witness moves no numbering", 1000000, 1000001, -1,
            {{2, 2, false, Below::Witness, true, 2}, {2, 3, false, Below::Witness, true, 2},
                {3, 4, false, Below::TakeBack, true, 2}}},
        {"a block inside the first's range changes nothing, the witness stays", 1000000, 1000002, -1,
            {{2, 3, false, Below::Witness, true, 2}, {1000001, 1000002, false, Below::Nothing, true, 2},
                {1000000, 1000002, false, Below::Nothing, true, 2}, {3, 4, false, Below::TakeBack, true, 2}}},
        {"after a give-up up to 50: late blocks of that range are no witnesses", 60, 61, 50,
            {{40, 41, false, Below::Nothing, true, -1}, {41, 42, false, Below::Nothing, true, -1},
                {42, 43, true, Below::Confirmed, false, -1}}},
        {"after a give-up up to 50: blocks from 50 on are", 1000000, 1000001, 50,
            {{49, 50, false, Below::Nothing, true, -1}, {50, 51, false, Below::Witness, true, 50},
                {51, 52, false, Below::TakeBack, true, 50}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh rule for each case, so no witness or start carries over from the one before.
        Rule rule;
        EXPECT_FALSE(rule.unconfirmed());
        rule.onStart(c.startFirst, c.startEnd, c.staleBelow);
        EXPECT_TRUE(rule.unconfirmed());
        EXPECT_EQ(rule.startFirst(), c.startFirst);
        EXPECT_EQ(rule.startEnd(), c.startEnd);
        int index = 0;
        for (const Step& step : c.steps)
        {
            SCOPED_TRACE(index++);
            EXPECT_EQ(rule.onBelow(step.first, step.end, step.followed, [&] { return step.first; }), step.verdict);
            // TakeBack leaves the run unconfirmed and the witness in place; both stay until
            // takeWitness is called.
            EXPECT_EQ(rule.unconfirmed(), step.unconfirmed);
            EXPECT_EQ(rule.witnessFirst(), step.witnessFirst);
        }
        if (c.steps.back().verdict == Below::TakeBack)
        {
            // The witness leaves the rule, which ends.
            EXPECT_EQ(rule.takeWitness(), c.steps.back().witnessFirst);
            EXPECT_FALSE(rule.unconfirmed());
            EXPECT_EQ(rule.witnessFirst(), -1);
        }
    }
}

// The witness is made only when one is kept, and leaves with takeWitness.
TEST(StartBlockRule, MakesTheWitnessOnlyWhenItKeepsOne)
{
    Rule rule;
    rule.onStart(1000000, 1000001, -1);
    int made = 0;
    // Returns a callable that counts its calls, so `made` shows how often the rule really asked
    // for a witness.
    const auto make = [&made](std::int64_t first) {
        return [&made, first] {
            ++made;
            return first;
        };
    };
    // The block lies inside the first block's own range, so it is no witness and the callable must
    // not run.
    EXPECT_EQ(rule.onBelow(1000000, 1000001, false, make(1000000)), Below::Nothing);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(rule.onBelow(2, 3, false, make(2)), Below::Witness);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(rule.onBelow(3, 4, false, make(3)), Below::TakeBack);
    // The block that completes the sequence is not kept: the count stays at 1 and the witness is
    // still the block at 2.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(rule.takeWitness(), 2);
    EXPECT_FALSE(rule.unconfirmed());
    // A reset ends the run without a witness.
    rule.onStart(5, 6, -1);
    EXPECT_EQ(rule.onBelow(1, 2, false, make(1)), Below::Witness);
    rule.reset();
    EXPECT_FALSE(rule.unconfirmed());
    EXPECT_EQ(rule.witnessFirst(), -1);
}

}
}
}
}
}
