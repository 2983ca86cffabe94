/*
 * Checks times rendered as 20240302-09:05:07, with or without milliseconds, both for given
 * millisecond counts and for the current time. The fixture sets a zone nine hours ahead of UTC, so
 * taking local time for UTC shows as a nine-hour difference. The Utc bit has opposite meanings in
 * the two groups of calls: with a given count, set means local time, while with the current time,
 * set means UTC. The tests of the current time therefore invert the bit when they render the clock
 * readings they compare with.
 */
#include "system/Timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

using Quarn::System::Timestamp;
using Quarn::System::TimestampFormat;

// Flags joined with | in the tables are plain ints, which C++ does not convert back to the enum
// implicitly.
TimestampFormat::Enum flags(int bits)
{
    return static_cast<TimestampFormat::Enum>(bits);
}

// Local time nine hours ahead of UTC, no daylight saving.
class TimestampTest : public ::testing::Test
{
protected:
    // A POSIX zone string gives what must be added to local time to reach UTC, so a zone ahead of
    // UTC has a minus sign. The C library takes up the changed variable when tzset is called.
    void SetUp() override
    {
        // The text is copied because the pointer from getenv may not survive the setenv below. The
        // flag keeps a variable that was not set apart from one that was set but empty.
        const char* former = std::getenv("TZ");
        hadTz_ = former != nullptr;
        if (hadTz_)
            formerTz_ = former;
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
    }

    // The environment belongs to the whole process, so a zone left behind would reach the tests
    // that run later.
    void TearDown() override
    {
        if (hadTz_)
            ::setenv("TZ", formerTz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    static std::string rendered(std::int64_t milliseconds, TimestampFormat::Enum format)
    {
        std::string text;
        Timestamp::renderTo(text, milliseconds, format);
        return text;
    }

    bool hadTz_ = false;
    std::string formerTz_;
};

// The two counts differ by 32400000 ms, exactly nine hours, so one rendered in UTC and the other
// in local time give the same text.
constexpr std::int64_t s_march2Utc = 1709370307042;   // 2024-03-02 09:05:07.042 UTC
constexpr std::int64_t s_march2Local = 1709337907042; // 2024-03-02 09:05:07.042 at UTC+9

TEST_F(TimestampTest, RenderGivenMilliseconds)
{
    using F = TimestampFormat;
    struct Case
    {
        const char* name;
        std::int64_t milliseconds;
        int format;
        const char* expected;
    };
    // Counts before the epoch must round down: -1 is second -1 plus 999 ms, hence 23:59:59.999,
    // whereas division towards zero would give second 0 and a remainder of -1. Year 10000 keeps
    // only its last four digits, so the length stays the same but such a text sorts before earlier
    // times.
    const Case cases[] = {
        {"seconds, bit clear is UTC", s_march2Utc, F::Default, "20240302-09:05:07"},
        {"milliseconds", s_march2Utc, F::Milliseconds, "20240302-09:05:07.042"},
        {"milliseconds without point", s_march2Utc, F::Milliseconds | F::NoDecimalPoint, "20240302-09:05:07042"},
        {"no point alone changes nothing", s_march2Utc, F::NoDecimalPoint, "20240302-09:05:07"},
        {"bit set is local time", s_march2Local, F::Utc, "20240302-09:05:07"},
        {"local with milliseconds", s_march2Local, F::Utc | F::Milliseconds, "20240302-09:05:07.042"},
        {"the value 4 means nothing", s_march2Utc, 4 | F::Milliseconds, "20240302-09:05:07.042"},
        {"epoch in UTC", 0, F::Default, "19700101-00:00:00"},
        {"epoch in local time", 0, F::Utc, "19700101-09:00:00"},
        {"one millisecond before the epoch", -1, F::Milliseconds, "19691231-23:59:59.999"},
        {"one second before the epoch", -1000, F::Milliseconds, "19691231-23:59:59.000"},
        {"last instant of 9999", 253402300799999, F::Milliseconds, "99991231-23:59:59.999"},
        {"year 10000 keeps four digits", 253402300800000, F::Default, "00000101-00:00:00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        char buffer[32];
        // The buffer form returns the length, and the string is built from that, so this check
        // does not depend on a terminator. The string forms must give the same text, one replacing
        // what was there and the other adding to it.
        const std::size_t length = Timestamp::renderTo(buffer, c.milliseconds, flags(c.format));
        EXPECT_EQ(std::string(buffer, length), c.expected);
        EXPECT_EQ(rendered(c.milliseconds, flags(c.format)), c.expected);
        std::string appended = "pre";
        Timestamp::appendTo(appended, c.milliseconds, flags(c.format));
        EXPECT_EQ(appended, std::string("pre") + c.expected);
    }
}

TEST_F(TimestampTest, StringForms)
{
    std::string text = "12345";
    Timestamp::appendTo(text, s_march2Utc, flags(TimestampFormat::Milliseconds | TimestampFormat::NoDecimalPoint));
    // The 5 characters already there plus 20 for the stamp: 17 up to the seconds and 3 digits
    // without their point.
    EXPECT_EQ(text.size(), 25u);
    EXPECT_EQ(text, "1234520240302-09:05:07042");

    text = "something much longer than a time stamp";
    Timestamp::renderTo(text, s_march2Utc, TimestampFormat::Default);
    EXPECT_EQ(text, "20240302-09:05:07") << "replaced";

    text = "x";
    Timestamp::renderTo(text, TimestampFormat::Milliseconds);
    // The current time is not known in advance, so only lengths are checked: 17 + 4 = 21, then 17
    // more appended make 38.
    EXPECT_EQ(text.size(), 21u);
    Timestamp::appendTo(text, TimestampFormat::Default);
    EXPECT_EQ(text.size(), 38u);
}

// The renderings of the current time lie between renderings of clock
// readings taken just before and just after.
TEST_F(TimestampTest, CurrentTimeRenderings)
{
    using F = TimestampFormat;
    const std::int64_t before = Timestamp::currentTimeMillis();
    const Timestamp local(F::Default);
    const Timestamp utc(F::Utc);
    const Timestamp utcMs(flags(F::Utc | F::Milliseconds));
    const Timestamp localMsNoPoint(flags(F::Milliseconds | F::NoDecimalPoint));
    char buffer[32];
    const std::string localRendered(buffer, Timestamp::renderTo(buffer, F::Milliseconds));
    const std::string named = Timestamp::UTC();
    const std::string namedMs = Timestamp::UTCwithMs();
    const std::string digits = Timestamp::UTCWithMsNoDelimiters();
    const std::string nanoseconds = Timestamp::utcWithNanoseconds();
    const std::int64_t after = Timestamp::currentTimeMillis();

    struct Case
    {
        const char* name;
        std::string text;
        // The matching rendering of a given count (its Utc bit inverted).
        int givenFormat;
        std::size_t length;
    };
    const Case cases[] = {
        {"object, local", local.toString(), F::Utc, 17},
        {"object, UTC", utc.toString(), F::Default, 17},
        {"object, UTC with milliseconds", utcMs.toString(), F::Milliseconds, 21},
        {"object, local without point", localMsNoPoint.toString(), F::Utc | F::Milliseconds | F::NoDecimalPoint, 20},
        {"buffer, local", localRendered, F::Utc | F::Milliseconds, 21},
        {"UTC() is local time", named, F::Utc, 17},
        {"UTCwithMs() is local time", namedMs, F::Utc | F::Milliseconds, 21},
        {"utcWithNanoseconds() is UTC", nanoseconds.substr(0, 17), F::Default, 17},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text.size(), c.length);
        // Fields of fixed width with the largest unit first make the order of the strings the
        // order of the times, so plain string comparison is enough. Equality is allowed because
        // the readings may fall within the same second or millisecond.
        EXPECT_LE(rendered(before, flags(c.givenFormat)), c.text);
        EXPECT_GE(rendered(after, flags(c.givenFormat)), c.text);
    }

    EXPECT_EQ(local.length(), 17u);
    EXPECT_EQ(local.c_str()[local.length()], '\0');
    EXPECT_EQ(utcMs.c_str()[utcMs.length()], '\0');

    ASSERT_EQ(digits.size(), 17u);
    for (char c : digits)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << digits;
    std::string expectedBefore = rendered(before, flags(F::Utc | F::Milliseconds | F::NoDecimalPoint));
    // Each erase shifts the rest left by one, so the positions are those of the already shortened
    // text: the dash at 8, then the first colon at 10 instead of 11, then the second at 12 instead
    // of 14. The 20 characters become 17 digits.
    expectedBefore.erase(8, 1).erase(10, 1).erase(12, 1);
    EXPECT_LE(expectedBefore, digits);

    // 17 characters up to the seconds, the point and 9 digits of nanoseconds.
    ASSERT_EQ(nanoseconds.size(), 27u);
    EXPECT_EQ(nanoseconds[17], '.');
    for (std::size_t i = 18; i < nanoseconds.size(); ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(nanoseconds[i]))) << nanoseconds;
}

TEST_F(TimestampTest, CurrentTimeMillisFollowsTheClock)
{
    // std::time reads the coarse clock, which may lag the precise one by a
    // tick: compare with the precise wall clock instead.
    const auto wallMillis = [] {
        // The cast drops the part below a millisecond. The reading in between has to do the same,
        // since rounding up could put it past the later one.
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch()).count());
    };
    const std::int64_t before = wallMillis();
    const std::int64_t now = Timestamp::currentTimeMillis();
    const std::int64_t after = wallMillis();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}
