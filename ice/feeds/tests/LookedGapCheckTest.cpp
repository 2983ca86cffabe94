#include "ice/feeds/LookedGapCheck.h"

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

using Verdict = LookedGapCheck::Verdict;

// Step tables of timed checks of a live feed: each check follows a look at
// the socket that began after the check before it. A hole is given up only
// on a check whose look began once it was due, so never by the first check
// that finds it due unless an earlier check had found it due already.
TEST(LookedGapCheck, GivesUpAHoleOnlyAfterALookThatBeganOnceItWasDue)
{
    struct Step
    {
        std::int64_t dueMs;
        std::int64_t nowMs;
        Verdict verdict;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the first check finds the hole due: one more look, then given up",
            {{101, 150, Verdict::LookAgain}, {101, 150, Verdict::GiveUp}}},
        {"woken early, then preempted past the due time after the empty read",
            {{101, 50, Verdict::Wait}, {101, 100, Verdict::Wait}, {101, 101, Verdict::LookAgain},
                {101, 101, Verdict::GiveUp}}},
        {"a check exactly at the due time makes the next one decide",
            {{101, 101, Verdict::LookAgain}, {101, 102, Verdict::GiveUp}}},
        {"progress meanwhile moves the hole: the earlier look counts for the new due time only if after it",
            {{101, 120, Verdict::LookAgain}, {201, 150, Verdict::Wait}, {201, 205, Verdict::LookAgain},
                {201, 206, Verdict::GiveUp}}},
        {"a new hole already due at the last check is given up at once",
            {{101, 300, Verdict::LookAgain}, {201, 301, Verdict::GiveUp}}},
        {"a clock reading behind the last one does not move the last look back",
            {{101, 120, Verdict::LookAgain}, {101, 110, Verdict::GiveUp}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LookedGapCheck check;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.steps[i].verdict, check.check(c.steps[i].dueMs, c.steps[i].nowMs));
        }
    }
}

// A reset forgets the last look: the next due hole is looked at once more.
TEST(LookedGapCheck, AResetForgetsTheLastLook)
{
    LookedGapCheck check;
    EXPECT_EQ(Verdict::LookAgain, check.check(101, 150));
    check.reset();
    EXPECT_EQ(Verdict::LookAgain, check.check(101, 160));
    EXPECT_EQ(Verdict::GiveUp, check.check(101, 160));
}

}
}
}
}
}
