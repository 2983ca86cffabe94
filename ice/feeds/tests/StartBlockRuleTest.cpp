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

using Next = StartBlockVerdicts::Next;
// The block a test keeps is its first number: the rule must keep the
// witness whose numbers it holds.
using Rule = StartBlockRule<std::int64_t>;

// Step tables after the run's first block: state (the first block, the kept
// witness), a block -> the verdict and the state after it.
TEST(StartBlockRule, TakesTheFirstBlockBackOnlyWhenTheNumberingGoesOnInSequenceBelowIt)
{
    struct Step
    {
        std::int64_t first;
        std::int64_t end;
        Next verdict;
        bool unconfirmed;
        std::int64_t witnessFirst;
    };
    struct Case
    {
        const char* name;
        std::int64_t startFirst;
        std::int64_t startEnd;
        std::int64_t staleBelow;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a real start: its successor confirms it", 2, 3, -1, {{3, 4, Next::Confirm, false, -1}}},
        {"a real start at 1,000,000: its successor confirms it", 1000000, 1000001, -1,
            {{1000001, 1000002, Next::Confirm, false, -1}}},
        {"a block beyond the first's end (behind a hole) confirms it", 2, 3, -1, {{5, 6, Next::Confirm, false, -1}}},
        {"a stray at 1,000,000, then 2 and 3: taken back", 1000000, 1000001, -1,
            {{2, 3, Next::Witness, true, 2}, {3, 4, Next::TakeBack, true, 2}}},
        {"a stray at 2^31-1, then 2 (two messages) and 4: taken back", 2147483647, 2147483648LL, -1,
            {{2, 4, Next::Witness, true, 2}, {4, 5, Next::TakeBack, true, 2}}},
        {"an empty stray at 1,000,000, then 2 and 3: taken back", 1000000, 1000000, -1,
            {{2, 3, Next::Witness, true, 2}, {3, 4, Next::TakeBack, true, 2}}},
        {"an empty stray at 1,000,000: a block at its number follows it", 1000000, 1000000, -1,
            {{1000000, 1000001, Next::Confirm, false, -1}}},
        {"a real start, then a single stray below: nothing taken back", 2, 3, -1,
            {{1, 2, Next::Witness, true, 1}, {3, 4, Next::Confirm, false, -1}}},
        {"a real start at 1,000,000, then a single late block below, then its successor", 1000000, 1000001, -1,
            {{500, 501, Next::Witness, true, 500}, {1000001, 1000002, Next::Confirm, false, -1}}},
        {"two blocks below not in sequence: each the witness in turn", 1000000, 1000001, -1,
            {{2, 3, Next::Witness, true, 2}, {4, 5, Next::Witness, true, 4}, {5, 6, Next::TakeBack, true, 4}}},
        {"a copy of the witness is no successor", 1000000, 1000001, -1,
            {{2, 3, Next::Witness, true, 2}, {2, 3, Next::Witness, true, 2}, {3, 4, Next::TakeBack, true, 2}}},
        {"an empty witness moves no numbering", 1000000, 1000001, -1,
            {{2, 2, Next::Witness, true, 2}, {2, 3, Next::Witness, true, 2}, {3, 4, Next::TakeBack, true, 2}}},
        {"a copy of the first block changes nothing", 1000000, 1000002, -1,
            {{1000000, 1000002, Next::Nothing, true, -1}, {1000001, 1000002, Next::Nothing, true, -1},
                {1000002, 1000003, Next::Confirm, false, -1}}},
        {"a block inside the first's range keeps the witness", 1000000, 1000002, -1,
            {{2, 3, Next::Witness, true, 2}, {1000001, 1000002, Next::Nothing, true, 2},
                {3, 4, Next::TakeBack, true, 2}}},
        {"after a give-up up to 50: late blocks of that range are no witnesses", 60, 61, 50,
            {{40, 41, Next::Nothing, true, -1}, {41, 42, Next::Nothing, true, -1}, {61, 62, Next::Confirm, false, -1}}},
        {"after a give-up up to 50: blocks from 50 on are", 1000000, 1000001, 50,
            {{49, 50, Next::Nothing, true, -1}, {50, 51, Next::Witness, true, 50}, {51, 52, Next::TakeBack, true, 50}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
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
            EXPECT_EQ(rule.onNext(step.first, step.end, [&] { return step.first; }), step.verdict);
            EXPECT_EQ(rule.unconfirmed(), step.unconfirmed);
            EXPECT_EQ(rule.witnessFirst(), step.witnessFirst);
        }
        if (c.steps.back().verdict == Next::TakeBack)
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
    const auto make = [&made](std::int64_t first) {
        return [&made, first] {
            ++made;
            return first;
        };
    };
    EXPECT_EQ(rule.onNext(1000000, 1000001, make(1000000)), Next::Nothing);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(rule.onNext(2, 3, make(2)), Next::Witness);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(rule.onNext(3, 4, make(3)), Next::TakeBack);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(rule.takeWitness(), 2);
    EXPECT_FALSE(rule.unconfirmed());
    // A reset ends the run without a witness.
    rule.onStart(5, 6, -1);
    EXPECT_EQ(rule.onNext(1, 2, make(1)), Next::Witness);
    rule.reset();
    EXPECT_FALSE(rule.unconfirmed());
    EXPECT_EQ(rule.witnessFirst(), -1);
}

}
}
}
}
}
