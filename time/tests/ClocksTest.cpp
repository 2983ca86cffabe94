/*
 * Checks how raw timespec readings become UTC and local DateTimes, and how monotonic readings are
 * subtracted and turned into deadlines. Fixed readings have exact expected results; live clocks
 * can only be bracketed between two readings. Local-time tests change TZ for the whole process, so
 * they must not run beside other threads that use the time zone.
 */
#include "time/Clocks.h"

#include "support/TimeTestSupport.h"
#include "time/ClockReading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace
{

using namespace Quarn::Time;
using namespace Quarn::Time::Testing;

timespec reading(std::int64_t seconds, long nanoseconds)
{
    timespec t {};
    t.tv_sec = seconds;
    t.tv_nsec = nanoseconds;
    return t;
}

// Sets TZ for the scope of a test and restores it afterwards.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        // A TZ that was not set is removed again, not set to an empty string, which would be a
        // different state.
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

TEST(Clocks, UtcOfAClockReading)
{
    // 1970-01-01 is 719162 days after the origin 0001-01-01, and 719162 * 86400 = 62135596800 s.
    EXPECT_EQ(Details::utcFromClockReading(reading(0, 500000000)), dateTime(1970, 1, 1, 0, 0, 0, 500000000));
    EXPECT_EQ(Details::utcFromClockReading(reading(0, 500000000)).sinceOrigin(), nsSpan(62135596800, 500000000));
    EXPECT_EQ(
        Details::utcFromClockReading(reading(1709251199, 999999999)), dateTime(2024, 2, 29, 23, 59, 59, 999999999));
    // A clock outside the calendar is pinned to its ends.
    EXPECT_EQ(Details::utcFromClockReading(reading(253402300800, 0)), DateTime::max());
    // One second before the origin; the reading above is the first second of year 10000.
    EXPECT_EQ(Details::utcFromClockReading(reading(-62135596801, 0)), DateTime::min());
}

TEST(Clocks, LocalTimeAddsTheZoneOffsetInForce)
{
    struct Case
    {
        const char* name;
        const char* zone;
        std::int64_t seconds;
        DateTime expected;
    };
    // POSIX zone strings count hours west of UTC as positive, so "UTC-2" lies two hours east. The
    // CET rule switches on the last Sundays of March and October.
    const Case cases[] = {
        {"two hours east", "UTC-2", 0, dateTime(1970, 1, 1, 2)},
        {"five hours west", "UTC+5", 0, dateTime(1969, 12, 31, 19)},
        {"central Europe in winter", "CET-1CEST,M3.5.0,M10.5.0/3", 1704067200, dateTime(2024, 1, 1, 1)},
        {"central Europe in summer", "CET-1CEST,M3.5.0,M10.5.0/3", 1719792000, dateTime(2024, 7, 1, 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZoneScope zone(c.zone);
        // The 250 ns must come through the zone conversion unchanged.
        const timespec t = reading(c.seconds, 250);
        DateTime expected = c.expected;
        expected += NanosecondSpan(250);
        EXPECT_EQ(Details::localFromClockReading(t), expected);
    }
}

TEST(Clocks, NowLiesBetweenTwoReadingsOfTheRealtimeClock)
{
    timespec before {};
    timespec after {};
    ::clock_gettime(CLOCK_REALTIME, &before);
    const DateTime accurate = Accurate::utcNow();
    const DateTime rough = Rough::utcNow();
    ::clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_LE(Details::utcFromClockReading(before), accurate);
    // Requires that the rough clock does not lag behind an accurate reading taken just before it.
    EXPECT_LE(accurate, rough);
    EXPECT_LE(rough, Details::utcFromClockReading(after));

    ZoneScope zone("UTC-2");
    ::clock_gettime(CLOCK_REALTIME, &before);
    const DateTime local = Accurate::now();
    const DateTime roughLocal = Rough::now();
    ::clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_LE(Details::localFromClockReading(before), local);
    EXPECT_LE(local, roughLocal);
    EXPECT_LE(roughLocal, Details::localFromClockReading(after));
}

TEST(Clocks, ElapsedBetweenReadingsBorrowsASecond)
{
    // 12.1 s - 10.9 s: the nanoseconds differ by -800000000, so one of the 2 seconds is borrowed,
    // giving 1 s and 200000000 ns. Swapped arguments give a negative span, not zero.
    EXPECT_EQ(Details::elapsedBetween(reading(10, 900000000), reading(12, 100000000)), MillisecondSpan(1200));
    EXPECT_EQ(Details::elapsedBetween(reading(12, 100000000), reading(10, 900000000)), MillisecondSpan(-1200));
    EXPECT_EQ(Details::elapsedBetween(reading(5, 0), reading(5, 0)), TimeSpan::zero());
}

TEST(Clocks, MonotonicDeadlines)
{
    const timespec now = Details::monotonicNow();
    // Read after now, so the difference can only be larger than the requested delay. Any nonzero
    // nanosecond part of the clock makes the sum pass a full second, which must be carried.
    const timespec soon = Details::monotonicDeadline(1, 999999999);
    const std::int64_t delta = (soon.tv_sec - now.tv_sec) * 1000000000LL + (soon.tv_nsec - now.tv_nsec);
    EXPECT_GE(delta, 1999999999);
    EXPECT_LT(soon.tv_nsec, 1000000000);

    const timespec past = Details::monotonicDeadline(-1, 0);
    EXPECT_TRUE(past.tv_sec < soon.tv_sec || (past.tv_sec == soon.tv_sec && past.tv_nsec <= soon.tv_nsec));

    // Adding the current time would overflow tv_sec, so the deadline saturates.
    const timespec latest = Details::monotonicDeadline(INT64_MAX, 999999999);
    EXPECT_EQ(latest.tv_sec, INT64_MAX);
    EXPECT_EQ(latest.tv_nsec, 999999999);
}

}
