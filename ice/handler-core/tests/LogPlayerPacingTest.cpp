/*
 * Checks the pacing of a replay apart from the player: how long to wait before a record, from
 * which instant that wait counts, and how times are written in messages. delayNs() compares a
 * record with the one given before it, so calls must follow the read order and each case needs its
 * own object. wait() turns a delay into a target for the clock, and delivered() moves the instant
 * it counts from. The clock used here never sleeps, so the targets can be compared directly.
 */
#include "ice/handler-core/LogPlayerPacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::LogPlayerClock;
using Quarn::HandlerCore::Common::LogPlayerPacing;

// Marks an expected exception in the lists of delays. Real delays may be negative too, such as -2
// ms, so the lowest value of the type is used.
constexpr std::int64_t s_misordered = std::numeric_limits<std::int64_t>::min();
// One millisecond in nanoseconds, the unit of delays and targets. Recorded times are in
// microseconds.
constexpr std::int64_t s_pacingMs = 1000000;

// Stands still at nowNs; counts its readings and records the targets of the
// waits, which return at once.
class RecordingClock : public LogPlayerClock
{
public:
    std::int64_t nowNs() override
    {
        ++readings;
        return now;
    }
    void waitUntil(std::int64_t targetNs, const std::function<bool()>&) override { targets.push_back(targetNs); }
    void wake() override {}

    std::int64_t now = 0;
    int readings = 0;
    std::vector<std::int64_t> targets;
};

// Expects zero or more: the division rounds toward zero, so a negative time would get negative
// microseconds.
timeval at(std::int64_t microseconds)
{
    timeval time {};
    time.tv_sec = static_cast<time_t>(microseconds / 1000000);
    time.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
    return time;
}

TEST(LogPlayerPacingTest, DelaysFromTheRecordedTimes)
{
    struct Case
    {
        const char* name;
        float speedMultiplier;
        unsigned auxDelayMs;
        std::vector<std::int64_t> timesUs;
        // s_misordered where the record is older than the one before it.
        std::vector<std::int64_t> delaysNs;
    };
    const std::int64_t farUs = 1000000000000000000;
    // With multiplier 0.5 a gap of 3 ms gives 1.5 ms, rounded up to 2. With multiplier 2 and 5 ms
    // extra, a gap of 1 ms gives 7 ms. The far time of 10^18 microseconds would be 10^21 ns,
    // beyond 64 bits, so the delay stops at the highest value.
    const Case cases[] = {
        {"the first record waits for nothing", 1, 5, {7000}, {0}},
        {"the gap in whole milliseconds", 1, 0, {0, 2500, 2500}, {0, 2 * s_pacingMs, 0}},
        {"sub-millisecond gaps count for nothing", 1, 0, {0, 999}, {0, 0}},
        {"the multiplier scales the gap, rounded up", 0.5f, 0, {0, 3000, 4000}, {0, 2 * s_pacingMs, 1 * s_pacingMs}},
        {"the extra delay comes on top", 2, 5, {0, 1000, 1000}, {0, 7 * s_pacingMs, 5 * s_pacingMs}},
        {"the extra delay alone paces", 0, 3, {0, 1000}, {0, 3 * s_pacingMs}},
        {"a negative multiplier gives a delay in the past", -1, 0, {0, 2000}, {0, -2 * s_pacingMs}},
        {"an older record is misordered and the next counts from it", 1, 0, {5000, 1000, 3000},
            {0, s_misordered, 2 * s_pacingMs}},
        {"without pacing no order is checked", 0, 0, {5000, 1000, 9000}, {0, 0, 0}},
        {"a multiplier within float epsilon of 0 is no pacing", 1e-9f, 0, {5000, 1000}, {0, 0}},
        {"a delay beyond the range saturates", 1, 0, {0, farUs}, {0, std::numeric_limits<std::int64_t>::max()}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogPlayerPacing pacing(c.speedMultiplier, c.auxDelayMs, std::make_shared<RecordingClock>());
        ASSERT_EQ(c.timesUs.size(), c.delaysNs.size());
        for (std::size_t i = 0; i < c.timesUs.size(); ++i)
        {
            SCOPED_TRACE(i);
            // An ordinary case just compares the delay; the marked ones go on to the try block,
            // where returning normally is the failure.
            if (c.delaysNs[i] != s_misordered)
            {
                EXPECT_EQ(c.delaysNs[i], pacing.delayNs(at(c.timesUs[i])));
                continue;
            }
            try
            {
                pacing.delayNs(at(c.timesUs[i]));
                ADD_FAILURE() << "no Misordered";
            }
            catch (const LogPlayerPacing::Misordered& times)
            {
                EXPECT_EQ(c.timesUs[i], times.recordUs);
                EXPECT_EQ(c.timesUs[i - 1], times.previousUs);
            }
        }
    }
}

TEST(LogPlayerPacingTest, WaitsCountFromTheLastPacedDeliveryAndReadNoClockWithoutPacing)
{
    struct Case
    {
        const char* name;
        float speedMultiplier;
        unsigned auxDelayMs;
        int readings;
        std::vector<std::int64_t> targets;
    };
    const Case cases[] = {
        // Before any delivery the wait counts from 0; then from the reading
        // at the delivery's end.
        {"paced", 1, 0, 1, {5 * s_pacingMs, 100 * s_pacingMs + 5 * s_pacingMs}},
        {"unpaced", 0, 0, 0, {5 * s_pacingMs, 5 * s_pacingMs}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto clock = std::make_shared<RecordingClock>();
        LogPlayerPacing pacing(c.speedMultiplier, c.auxDelayMs, clock);
        pacing.wait(5 * s_pacingMs, [] { return false; });
        // Moves the clock before delivered(), so the second paced target is 100 + 5 = 105 ms.
        // Unpaced, the clock is not read and the second target stays at 5 ms.
        clock->now = 100 * s_pacingMs;
        pacing.delivered();
        pacing.wait(5 * s_pacingMs, [] { return false; });
        EXPECT_EQ(c.readings, clock->readings);
        EXPECT_EQ(c.targets, clock->targets);
    }
}

TEST(LogPlayerPacingTest, TimesInTheLogsLayout)
{
    struct Case
    {
        std::int64_t microseconds;
        const char* text;
    };
    // 1797238800 s is 09:00:00 of the test day, and 1234567 microseconds add 1.234567 s. The time
    // -1 has to round down to the last second of 1969, with 999999 microseconds.
    const Case cases[] = {
        {0, "19700101-00:00:00.000000"},
        {1797238800000000 + 1234567, "20261214-09:00:01.234567"},
        {-1, "19691231-23:59:59.999999"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, LogPlayerPacing::timeText(c.microseconds));
    }
}

}
