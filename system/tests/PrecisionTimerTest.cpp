/*
 * Checks a start/stop timer: its timeval subtraction, its refusal to stop without a start, the
 * units it reports in and the clock it reads. Real intervals differ from run to run, so the
 * expected figures are worked out from the timer's own elapsed() value instead of being fixed.
 */
#include "system/PrecisionTimer.h"

#include "foundation/tests/support/UtilExceptionText.h"
#include "system/Timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

using Quarn::System::PrecisionTimer;
using Quarn::Testing::utilExceptionText;

TEST(PrecisionTimer, Subtraction)
{
    struct Case
    {
        const char* name;
        timeval a;
        timeval b;
        timeval expected;
    };
    // In every row the microseconds of the result lie within 0 to 999999 and the seconds carry the
    // sign. For 10.1 s minus 4.2 s, 100000 - 200000 is below zero, so a second is borrowed: 5 s
    // and 900000. For 1 s minus 2.5 s the result is -2 s plus 500000 microseconds, which is -1.5
    // s.
    const Case cases[] = {
        {"no borrow", {10, 500000}, {4, 200000}, {6, 300000}},
        {"borrow", {10, 100000}, {4, 200000}, {5, 900000}},
        {"equal", {7, 7}, {7, 7}, {0, 0}},
        {"exact borrow", {2, 0}, {1, 1}, {0, 999999}},
        {"negative", {1, 0}, {2, 500000}, {-2, 500000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const timeval d = PrecisionTimer::subsctract(c.a, c.b);
        EXPECT_EQ(d.tv_sec, c.expected.tv_sec);
        EXPECT_EQ(d.tv_usec, c.expected.tv_usec);
    }
}

TEST(PrecisionTimer, StopNeedsAStart)
{
    PrecisionTimer timer;
    EXPECT_EQ(utilExceptionText([&] { timer.stop(); }), "PrecisionTimer::stop() failed: Timer was not started.");
    const timeval zero = timer.elapsed();
    EXPECT_EQ(zero.tv_sec, 0);
    EXPECT_EQ(zero.tv_usec, 0);
    EXPECT_EQ(timer.itemsPerSecond(500), 0u) << "no whole millisecond elapsed";

    timer.start();
    timer.stop();
    // The stop before used up the start, so another one is refused as if the timer had not been
    // started.
    EXPECT_EQ(utilExceptionText([&] { timer.stop(); }), "PrecisionTimer::stop() failed: Timer was not started.");
}

TEST(PrecisionTimer, StoppedTimerHoldsItsInterval)
{
    PrecisionTimer timer;
    timer.start();
    timer.stop();

    const timeval first = timer.elapsed();
    const timeval second = timer.elapsed();
    EXPECT_EQ(first.tv_sec, second.tv_sec);
    EXPECT_EQ(first.tv_usec, second.tv_usec);
    EXPECT_GE(first.tv_sec, 0);
    EXPECT_GE(first.tv_usec, 0);
    EXPECT_LT(first.tv_usec, 1000000);

    // Whole milliseconds, with the remainder cut off: 1999 microseconds count as 1.
    const std::int64_t milliseconds = static_cast<std::int64_t>(first.tv_sec) * 1000 + first.tv_usec / 1000;
    EXPECT_EQ(timer.elapsedMilliseconds(), milliseconds);
    EXPECT_EQ(timer.elapsedMicroseconds(), static_cast<double>(first.tv_sec * 1000000 + first.tv_usec));
    // The rate is based on the truncated milliseconds: 500 items in 4 ms give 500 * 1000 / 4 =
    // 125000. Below one millisecond the divisor would be 0, so a rate of 0 is expected.
    const std::uint64_t expectedRate =
        milliseconds == 0 ? 0 : static_cast<std::uint64_t>(500 * 1000.0 / static_cast<double>(milliseconds));
    EXPECT_EQ(timer.itemsPerSecond(500), expectedRate);
}

TEST(PrecisionTimer, ReadsTheWallClock)
{
    const std::int64_t before = Quarn::System::Timestamp::currentTimeMillis();
    timeval now;
    PrecisionTimer::queryPerformanceCounter(&now);
    const std::int64_t after = Quarn::System::Timestamp::currentTimeMillis();
    const std::int64_t nowMs = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    // Equality is allowed because the three readings may fall within the same millisecond.
    EXPECT_LE(before, nowMs);
    EXPECT_LE(nowMs, after);
}

}
