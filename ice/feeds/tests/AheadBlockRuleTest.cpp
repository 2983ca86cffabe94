#include "ice/feeds/AheadBlockRule.h"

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

using Ahead = AheadBlockVerdicts::Ahead;
// The block a test holds is its first number: the rule must hold the block
// whose numbers it keeps.
using Rule = AheadBlockRule<std::int64_t>;

Ahead onAhead(Rule& rule, std::int64_t first, std::int64_t end, std::int64_t nowMs)
{
    return rule.onAhead(first, end, nowMs, [first] { return first; });
}

// Step tables of blocks far ahead, on the rule's own clock: the first is
// held; its successor confirms it; a copy (the same first number and end) is
// dropped; another block far ahead, one that starts where the held one does
// but ends elsewhere included, takes its place while the wait of the first
// held one goes on.
TEST(AheadBlockRule, HoldsOneBlockFarAheadUntilItsSuccessorComes)
{
    struct Step
    {
        std::int64_t first;
        std::int64_t end;
        std::int64_t nowMs;
        Ahead verdict;
        std::int64_t heldFirst;
        std::int64_t heldSinceMs;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a stray, then its successor", {{1000000, 1000001, 5, Ahead::Hold, 1000000, 5},
                                            {1000001, 1000002, 7, Ahead::Confirm, 1000000, 5}}},
        {"a block inside the held one's range takes its place; the successor of that one confirms",
            {{500, 503, 0, Ahead::Hold, 500, 0}, {501, 502, 1, Ahead::Replace, 501, 0},
                {502, 503, 2, Ahead::Confirm, 501, 0}}},
        {"a copy changes nothing", {{900, 901, 0, Ahead::Hold, 900, 0}, {900, 901, 40, Ahead::Copy, 900, 0}}},
        {"the same first number with a longer end is no copy: it takes the place; its own successor confirms",
            {{900, 901, 0, Ahead::Hold, 900, 0}, {900, 903, 40, Ahead::Replace, 900, 0},
                {903, 904, 41, Ahead::Confirm, 900, 0}}},
        {"the same first number with a shorter end is no copy; the first one's successor no longer confirms",
            {{900, 903, 0, Ahead::Hold, 900, 0}, {900, 901, 40, Ahead::Replace, 900, 0},
                {903, 904, 41, Ahead::Replace, 903, 0}, {904, 905, 42, Ahead::Confirm, 903, 0}}},
        {"a copy of the block that took the place changes nothing",
            {{900, 901, 0, Ahead::Hold, 900, 0}, {900, 902, 1, Ahead::Replace, 900, 0},
                {900, 902, 2, Ahead::Copy, 900, 0}, {900, 901, 3, Ahead::Replace, 900, 0}}},
        {"strays one after another keep the first one's wait",
            {{2147483647, 2147483648LL, 10, Ahead::Hold, 2147483647, 10}, {70000, 70001, 20, Ahead::Replace, 70000, 10},
                {90000, 90002, 30, Ahead::Replace, 90000, 10}, {90002, 90003, 31, Ahead::Confirm, 90000, 10}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rule rule;
        EXPECT_FALSE(rule.holding());
        int index = 0;
        for (const Step& step : c.steps)
        {
            SCOPED_TRACE(index++);
            EXPECT_EQ(onAhead(rule, step.first, step.end, step.nowMs), step.verdict);
            EXPECT_TRUE(rule.holding());
            EXPECT_EQ(rule.heldFirst(), step.heldFirst);
            EXPECT_EQ(rule.held(), step.heldFirst);
            EXPECT_EQ(rule.heldSinceMs(), step.heldSinceMs);
        }
        // The held block leaves the rule with its numbers.
        EXPECT_EQ(rule.take(), c.steps.back().heldFirst);
        EXPECT_FALSE(rule.holding());
        EXPECT_EQ(rule.heldFirst(), -1);
        EXPECT_EQ(rule.held(), 0);
        // Released, the next block far ahead is held anew, with its own wait.
        EXPECT_EQ(onAhead(rule, 5, 6, 99), Ahead::Hold);
        EXPECT_EQ(rule.heldSinceMs(), 99);
    }
}

// After the held block alone was given up (the feed expected 6 in session
// 7, the block was 1,000,000): the old numbering going on in sequence takes
// the give-up back; a late block that does not continue it stays stale.
TEST(AheadBlockRule, TakesAGiveUpBackWhenTheOldNumberingGoesOnInSequence)
{
    using Late = AheadBlockVerdicts::Late;
    struct Step
    {
        std::int32_t session;
        std::int64_t first;
        std::int64_t end;
        Late verdict;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the expected block", {{7, 6, 7, Late::TakeBack}}},
        {"the expected block after older copies", {{7, 3, 4, Late::Stale}, {7, 5, 6, Late::Stale}, {7, 6, 8, Late::TakeBack}}},
        {"a single late block that skips the expected one stays stale", {{7, 9, 10, Late::Stale}}},
        {"6 lost: 7 stale, 8 follows it", {{7, 7, 8, Late::Stale}, {7, 8, 9, Late::TakeBack}}},
        {"two blocks not in sequence stay stale", {{7, 7, 8, Late::Stale}, {7, 9, 10, Late::Stale}}},
        {"blocks older than the expected number never continue it", {{7, 4, 5, Late::Stale}, {7, 5, 6, Late::Stale}}},
        {"another session", {{8, 6, 7, Late::Stale}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rule rule;
        EXPECT_EQ(onAhead(rule, 1000000, 1000001, 0), Ahead::Hold);
        EXPECT_EQ(rule.onGivenUp(7, 6), 1000000);
        EXPECT_FALSE(rule.holding());
        EXPECT_TRUE(rule.mayTakeBack());
        EXPECT_EQ(rule.strayFirst(), 1000000);
        int index = 0;
        for (const Step& step : c.steps)
        {
            SCOPED_TRACE(index++);
            EXPECT_EQ(rule.onLate(step.session, step.first, step.end), step.verdict);
        }
        rule.endTakeBack();
        EXPECT_FALSE(rule.mayTakeBack());
        EXPECT_EQ(rule.onLate(7, 6, 7), Late::Stale);
    }
}

// Without a give-up by the held block alone, nothing is taken back.
TEST(AheadBlockRule, NothingIsTakenBackWithoutItsGiveUp)
{
    Rule rule;
    EXPECT_EQ(rule.onLate(7, 6, 7), AheadBlockVerdicts::Late::Stale);
    EXPECT_FALSE(rule.mayTakeBack());
}

}
}
}
}
}
