#include "foundation/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{
namespace Util
{
namespace
{

// One step: an occurrence at a time, or a look for a flood that stopped.
struct Step
{
    enum Kind
    {
        Occurs,
        Looks
    };
    Kind kind;
    std::int64_t atMs;
    // Occurs: written or not. Looks: whether a count is due.
    bool expected;
    // The count taken after the step when it is written (Occurs) or due
    // (Looks); -1: no count taken.
    std::int64_t held;
};

TEST(LogRateLimiter, AFewLinesPerWindowAndTheRestCounted)
{
    struct Case
    {
        const char* name;
        std::uint32_t lines;
        std::int64_t windowMs;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the first lines of a window pass", 2, 1000,
            {{Step::Occurs, 0, true, 0}, {Step::Occurs, 10, true, 0}, {Step::Occurs, 20, false, -1},
                {Step::Occurs, 999, false, -1}}},
        {"the next window's first line carries the count of the held ones", 2, 1000,
            {{Step::Occurs, 0, true, 0}, {Step::Occurs, 1, true, 0}, {Step::Occurs, 2, false, -1},
                {Step::Occurs, 3, false, -1}, {Step::Occurs, 1000, true, 2}, {Step::Occurs, 1001, true, 0}}},
        {"a flood that stops: its count is due once its window ended", 1, 1000,
            {{Step::Occurs, 0, true, 0}, {Step::Occurs, 5, false, -1}, {Step::Looks, 999, false, -1},
                {Step::Looks, 1000, true, 1}, {Step::Looks, 5000, false, -1}}},
        {"nothing held, nothing due", 3, 100, {{Step::Occurs, 0, true, 0}, {Step::Looks, 1000, false, -1}}},
        {"a time behind the window's start stays in the window", 1, 1000,
            {{Step::Occurs, 100, true, 0}, {Step::Occurs, 99, false, -1}, {Step::Looks, 50, false, -1}}},
        {"zero lines is one, a zero window one millisecond", 0, 0,
            {{Step::Occurs, 0, true, 0}, {Step::Occurs, 0, false, -1}, {Step::Occurs, 1, true, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogRateLimiter limiter(c.lines, c.windowMs);
        int index = 0;
        for (const Step& step : c.steps)
        {
            SCOPED_TRACE(index++);
            const bool outcome
                = step.kind == Step::Occurs ? limiter.admit(step.atMs) : limiter.heldBackDue(step.atMs);
            EXPECT_EQ(outcome, step.expected);
            if (step.held >= 0)
            {
                EXPECT_EQ(limiter.takeHeldBack(), static_cast<std::uint64_t>(step.held));
            }
        }
    }
}

// However many occurrences come, the lines let through are bounded by the
// windows they span, and lines plus counts add up to the occurrences.
TEST(LogRateLimiter, AFloodCostsAFewLinesPerWindow)
{
    LogRateLimiter limiter(5, 1000);
    std::uint64_t written = 0;
    std::uint64_t counted = 0;
    const std::int64_t occurrences = 300000;
    // 100 occurrences per millisecond over 3 seconds.
    for (std::int64_t i = 0; i < occurrences; ++i)
    {
        if (limiter.admit(i / 100))
        {
            ++written;
            counted += limiter.takeHeldBack();
        }
    }
    counted += limiter.takeHeldBack();
    EXPECT_EQ(written, 15u);
    EXPECT_EQ(written + counted, static_cast<std::uint64_t>(occurrences));
}

}
}
}
