/*
 * Checks how TimeSpan stores and computes signed durations. Tables send raw parts through the
 * constructors and unit spans and read them back with totalSeconds() and subseconds(). The rule
 * behind the expected values is that both parts share one sign and the sub-seconds stay below one
 * second in magnitude; comparison and the part accessors are tested on top of it. The remaining
 * tests cover compound arithmetic, the fixed extremes, wrapping on overflow and the type's
 * namespace. Expected sub-seconds are written in terms of U so that the same rows serve both
 * resolutions.
 */
#include "time/TimeSpan.h"

#include "support/TimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <typeinfo>

namespace
{

using namespace Quarn::Time;
using namespace Quarn::Time::Testing;

// Sub-second units in one millisecond: 1000000 in the nanosecond build and 1000000000 in the
// picosecond build.
constexpr std::int64_t ms = U / 1000;

TEST(TimeSpan, NormalisationKeepsOneSignAndSubsecondsBelowOneSecond)
{
    struct Case
    {
        const char* name;
        long seconds;
        std::int64_t units;
        std::int64_t expectedSeconds;
        std::int64_t expectedUnits;
    };
    // A borrow moves one second between the parts: 5 s and -300 ms become 4 s and 700 ms, and -5 s
    // with 300 ms becomes -4 s and -700 ms. The nanosecond build narrows the units to int, so rows
    // cannot go much beyond two seconds of units; -2 * U - 1 is -2000000001 there and still fits.
    const Case cases[] = {
        {"zero", 0, 0, 0, 0},
        {"whole seconds move out", 5, 1500 * ms, 6, 500 * ms},
        {"negative sub-seconds borrow", 5, -300 * ms, 4, 700 * ms},
        {"positive sub-seconds borrow from negative", -5, 300 * ms, -4, -700 * ms},
        {"sign in sub-seconds alone", 0, -1, 0, -1},
        {"several seconds of sub-seconds", 0, -2 * U - 1, -2, -1},
        {"exact seconds", 2, -2 * U, 0, 0},
        {"both negative stay", -1, -1, -1, -1},
        {"largest unit count", 0, U - 1, 0, U - 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TimeSpan span = unitsSpan(c.seconds, c.units);
        EXPECT_EQ(span.totalSeconds(), c.expectedSeconds);
        EXPECT_EQ(span.subseconds(), c.expectedUnits);
    }
}

TEST(TimeSpan, ConstructorsFromParts)
{
    struct Case
    {
        const char* name;
        TimeSpan span;
        std::int64_t expectedSeconds;
        std::int64_t expectedUnits;
    };
#if defined(QUARN_TIME_PICOSECONDS)
    // Calls the five-part constructor with the sub-second type of this build, so the rows below
    // need no conditional code.
    const auto parts = [](int d, int h, int m, int s, long units) { return TimeSpan(d, h, m, s, SubsecondValue<long>(units)); };
#else
    const auto parts = [](int d, int h, int m, int s, long units) { return TimeSpan(d, h, m, s, static_cast<int>(units)); };
#endif
    // Parts are summed with their own signs, so 1 h and -30 min give 1800 s. The sum has to be
    // formed in 64 bits: 30000 days are already 2592000000 s, more than a 32-bit int holds.
    const Case cases[] = {
        {"hours minutes seconds", TimeSpan(1, 2, 3), 3723, 0},
        {"mixed signs", TimeSpan(1, -30, 0), 1800, 0},
        {"24 hours roll into a day", parts(1, 24, 0, 0, 0), 172800, 0},
        {"30000 days without 32-bit overflow", parts(30000, 0, 0, 0, 0), 2592000000, 0},
        {"largest day count", parts(2147483647, 0, 0, 0, 0), 2147483647LL * 86400, 0},
        {"sub-seconds added and normalised", parts(0, 0, 0, 1, -500 * ms), 0, 500 * ms},
        {"negative parts", parts(-1, -2, -3, -4, -5), -(86400 + 7200 + 180 + 4), -5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.span.totalSeconds(), c.expectedSeconds);
        EXPECT_EQ(c.span.subseconds(), c.expectedUnits);
    }
}

TEST(TimeSpan, PartsTruncateTowardZeroAndCarryTheSign)
{
    struct Case
    {
        const char* name;
        TimeSpan span;
        // Days to seconds are what remains after the larger unit is taken out. Milliseconds and
        // microseconds each express the whole sub-second part, so 5006007 ns gives 5 and 5006, not
        // 5 and 6.
        int days, hours, minutes, seconds, milliseconds, microseconds;
    };
    // Truncation goes toward zero in each part: -90000 s is -1 day and -1 hour, and -999999999 ns
    // gives -999 ms, not -1000.
    const Case cases[] = {
        {"zero", TimeSpan(), 0, 0, 0, 0, 0, 0},
        {"sign only in sub-seconds", unitsSpan(0, -1), 0, 0, 0, 0, 0, 0},
        {"minus 90000 s", SecondSpan(-90000), -1, -1, 0, 0, 0, 0},
        {"1d 2h 3m 4.005006 s", nsSpan(93784, 5006007), 1, 2, 3, 4, 5, 5006},
        {"negative fraction", nsSpan(-61, -999999999), 0, 0, -1, -1, -999, -999999},
        {"25 hours", HourSpan(25), 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.span.days(), c.days);
        EXPECT_EQ(c.span.hours(), c.hours);
        EXPECT_EQ(c.span.minutes(), c.minutes);
        EXPECT_EQ(c.span.seconds(), c.seconds);
        EXPECT_EQ(c.span.milliseconds(), c.milliseconds);
        EXPECT_EQ(c.span.microseconds(), c.microseconds);
    }
#if defined(QUARN_TIME_PICOSECONDS)
    // A single picosecond vanishes toward zero. Flooring would give -1 here and -123456790 in the
    // last check.
    EXPECT_EQ(TimeSpan(0, SubsecondValue<long>(-1)).nanoseconds(), 0);
    EXPECT_EQ(TimeSpan(0, SubsecondValue<long>(123456789999)).nanoseconds(), 123456789);
    EXPECT_EQ(TimeSpan(0, SubsecondValue<long>(-123456789999)).nanoseconds(), -123456789);
#endif
}

TEST(TimeSpan, UnitSpans)
{
    struct Case
    {
        const char* name;
        TimeSpan span;
        std::int64_t expectedSeconds;
        std::int64_t expectedUnits;
    };
    // Counts finer than a second are split with the sign on both parts: -2000001 microseconds
    // become -2 s and minus one microsecond. The larger units must multiply in 64 bits, as
    // 2147483647 days shows.
    const Case cases[] = {
        {"days", DaySpan(-3), -259200, 0},
        {"days beyond 32-bit seconds", DaySpan(2147483647), 2147483647LL * 86400, 0},
        {"hours", HourSpan(49), 176400, 0},
        {"minutes", MinuteSpan(-61), -3660, 0},
        {"seconds", SecondSpan(9000000000L), 9000000000, 0},
        {"milliseconds", MillisecondSpan(1500), 1, 500 * ms},
        {"negative milliseconds", MillisecondSpan(-1500), -1, -500 * ms},
        {"microseconds", MicrosecondSpan(-2000001), -2, -U / 1000000},
        {"nanoseconds", NanosecondSpan(3000000007), 3, 7 * unitsPerNanosecond},
#if defined(QUARN_TIME_PICOSECONDS)
        {"picoseconds", PicosecondSpan(-1000000000001), -1, -1},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.span.totalSeconds(), c.expectedSeconds);
        EXPECT_EQ(c.span.subseconds(), c.expectedUnits);
    }
}

TEST(TimeSpan, AbsoluteAndOrdering)
{
    const TimeSpan minus = MillisecondSpan(-1500);
    EXPECT_EQ(minus.absolute(), MillisecondSpan(1500));
    EXPECT_EQ(MillisecondSpan(1500).absolute(), MillisecondSpan(1500));
    // With zero seconds the sign sits in the sub-seconds alone, so absolute() cannot decide by the
    // seconds only.
    EXPECT_EQ(unitsSpan(0, -1).absolute(), unitsSpan(0, 1));

    // Ordered by seconds, then sub-seconds, which the shared sign makes the
    // order of the values.
    const TimeSpan ascending[] = {TimeSpan::min(), SecondSpan(-2), MillisecondSpan(-1500), unitsSpan(0, -1),
        TimeSpan::zero(), unitsSpan(0, 1), MillisecondSpan(999), SecondSpan(1), TimeSpan::max()};
    const std::size_t n = sizeof ascending / sizeof ascending[0];
    // The list is strictly ascending without duplicates, so comparing indexes gives the expected
    // answer for all 81 pairs, in both directions and for each element with itself.
    for (std::size_t i = 0; i < n; ++i)
    {
        for (std::size_t j = 0; j < n; ++j)
        {
            SCOPED_TRACE(testing::Message() << i << " vs " << j);
            EXPECT_EQ(ascending[i] < ascending[j], i < j);
            EXPECT_EQ(ascending[i] <= ascending[j], i <= j);
            EXPECT_EQ(ascending[i] > ascending[j], i > j);
            EXPECT_EQ(ascending[i] >= ascending[j], i >= j);
            EXPECT_EQ(ascending[i] == ascending[j], i == j);
            EXPECT_EQ(ascending[i] != ascending[j], i != j);
        }
    }
}

TEST(TimeSpan, ArithmeticNormalises)
{
    TimeSpan span = MillisecondSpan(700);
    span += MillisecondSpan(600);
    EXPECT_EQ(span, MillisecondSpan(1300));
    // 1300 ms minus 2 s crosses zero. The result has 0 whole seconds and keeps its sign in the
    // sub-seconds.
    span -= SecondSpan(2);
    EXPECT_EQ(span, MillisecondSpan(-700));
    EXPECT_EQ(span.totalSeconds(), 0);
    span -= MillisecondSpan(-700);
    EXPECT_EQ(span, TimeSpan::zero());

    // The compound operators must return the object itself; with a returned copy the second
    // addition would be lost and chained would stay at 1 s.
    TimeSpan chained;
    (chained += SecondSpan(1)) += SecondSpan(2);
    EXPECT_EQ(chained, SecondSpan(3));
}

TEST(TimeSpan, FixedSpans)
{
    EXPECT_EQ(TimeSpan::zero(), TimeSpan());
    EXPECT_EQ(TimeSpan::min().totalSeconds(), std::numeric_limits<std::int64_t>::min());
    // The extremes also use the largest sub-second part that the normalisation rule allows, with
    // the same sign as the seconds.
    EXPECT_EQ(TimeSpan::min().subseconds(), -(U - 1));
    EXPECT_EQ(TimeSpan::max().totalSeconds(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(TimeSpan::max().subseconds(), U - 1);
}

// Arithmetic past the 64-bit seconds wraps instead of being undefined (the
// sanitizers would stop here otherwise); min() has no positive counterpart.
TEST(TimeSpan, OverflowWrapsWithoutUndefinedBehaviour)
{
    TimeSpan span = TimeSpan::max();
    // One unit on top of U - 1 makes a full second. The carry takes the seconds from the largest
    // 64-bit value to the smallest and leaves no sub-seconds.
    span += unitsSpan(0, 1);
    EXPECT_EQ(span.totalSeconds(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(span.subseconds(), 0);
    // Callers cannot rely on absolute() being non-negative, as min() comes back unchanged.
    EXPECT_EQ(TimeSpan::min().absolute(), TimeSpan::min());
}

// The two builds lay TimeSpan out differently; their symbols must differ.
TEST(TimeSpan, LivesInTheNamespaceOfItsResolution)
{
    // Relies on the implementation's type name spelling out the enclosing namespaces; the C++
    // standard leaves that text open.
    const std::string name = typeid(TimeSpan).name();
#if defined(QUARN_TIME_PICOSECONDS)
    EXPECT_NE(name.find("Picoseconds"), std::string::npos) << name;
#else
    EXPECT_NE(name.find("Nanoseconds"), std::string::npos) << name;
#endif
}

}
