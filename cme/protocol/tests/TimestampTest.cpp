/*
 * Checks the conversions between counts of nanoseconds since 1970, calendar parts and text, and
 * then the clocks that supply such counts. Most tests walk a table of cases, with SCOPED_TRACE
 * naming the row in a failure. Expected values sit on the edges: the epoch, day and leap-day
 * boundaries, and the largest unsigned 64-bit count. The last test has no fixed expected time, so
 * it compares the watches with each other and with the system's time zone data.
 */
#include "cme/protocol/Timestamp.h"
#include "cme/protocol/Watch.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace Quarn::CME::Telq
{
namespace TimestampTestLocal
{
namespace
{

constexpr std::uint64_t kSecond = 1000000000ull;
constexpr std::uint64_t kDay = 86400 * kSecond;
// 2^64 - 1 nanoseconds are 18446744073.709551615 seconds, which end on 21 July 2554 at
// 23:34:33.709551615. That moment is the upper limit in the tables below.
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
// The same text is expected for dates before 1970 and for dates beyond kLast. The comparison is
// exact, so the blank at the end counts.
const std::string kBeforeEpoch = "Cannot initialize time stamp because its components don't fit into a valid range. ";

TEST(Timestamp, TextOfCounts)
{
    struct Case
    {
        const char* name;
        void (*render)(std::string&, const Timestamp&);
        std::uint64_t ticks;
        const char* expected;
    };
    // Shorter forms cut the fraction off and do not round: 999999999 nanoseconds after 10:11:12
    // still reads as second 12. Day 19724 is 2 January 2024, because 54 years of 365 days and 13
    // leap days put 1 January at day 19723.
    const Case cases[] = {
        {"epoch, nanoseconds", toStrAsYYYYMMDDHHMMSSnsec, 0, "19700101-00:00:00.000000000"},
        {"epoch, date", toStrAsYYYYMMDD, 0, "19700101"},
        {"day 19724, nanoseconds", toStrAsYYYYMMDDHHMMSSnsec, 19724 * kDay, "20240102-00:00:00.000000000"},
        {"log moment", toStrAsYYYYMMDDHHMMSSnsec, 1704190272123456789ull, "20240102-10:11:12.123456789"},
        {"log moment, milliseconds", toStrAsYYYYMMDDHHMMSSmsec, 1704190272123456789ull, "20240102-10:11:12.123"},
        {"log moment, seconds", toStrAsYYYYMMDDHHMMSS, 1704190272999999999ull, "20240102-10:11:12"},
        {"leap day", toStrAsYYYYMMDD, 1709164800 * kSecond, "20240229"},
        {"last nanosecond of 1999", toStrAsYYYYMMDDHHMMSSnsec, 946684800 * kSecond - 1, "19991231-23:59:59.999999999"},
        {"largest count", toStrAsYYYYMMDDHHMMSSnsec, kLast, "25540721-23:34:33.709551615"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The prefix must survive, which shows that the functions append to the string and do not
        // replace its contents.
        std::string out = "t=";
        c.render(out, Timestamp(c.ticks));
        EXPECT_EQ(out, std::string("t=") + c.expected);
    }
}

TEST(Timestamp, TextOfSpans)
{
    struct Case
    {
        const char* name;
        void (*render)(std::string&, const TimeSpan&);
        std::int64_t ticks;
        const char* expected;
    };
    constexpr std::int64_t hour = 3600 * 1000000000ll;
    // The forms without a day part drop whole days, so 25 hours read 01:00:00, and only the signed
    // form keeps the day and the minus sign. The most negative count needs care, because its
    // magnitude, 9223372036854775808, does not fit a signed 64-bit integer and plain negation
    // would overflow. It splits into 106751 days and 85636.854775808 seconds, the latter being
    // 23:47:16.854775808.
    const Case cases[] = {
        {"25 hours, HH:MM:SS", toStrAsHHMMSS, 25 * hour, "01:00:00"},
        {"25 hours, signed with days", toStrAsSDHHMMSSnsec, 25 * hour, "1.01:00:00.000000000"},
        {"minus 1.5 s, signed with days", toStrAsSDHHMMSSnsec, -1500000000, "-00:00:01.500000000"},
        {"minus 1.5 s, HH:MM:SS.sss is the magnitude", toStrAsHHMMSSmsec, -1500000000, "00:00:01.500"},
        {"milliseconds truncated", toStrAsHHMMSSmsec, 3723999999999ll, "01:02:03.999"},
        {"zero", toStrAsSDHHMMSSnsec, 0, "00:00:00.000000000"},
        {"one nanosecond", toStrAsSDHHMMSSnsec, 1, "00:00:00.000000001"},
        {"minus one nanosecond", toStrAsSDHHMMSSnsec, -1, "-00:00:00.000000001"},
        {"most negative", toStrAsSDHHMMSSnsec, std::numeric_limits<std::int64_t>::min(),
         "-106751.23:47:16.854775808"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out = "d=";
        c.render(out, TimeSpan(c.ticks));
        EXPECT_EQ(out, std::string("d=") + c.expected);
    }
}

TEST(Timestamp, ToTicks)
{
    struct Case
    {
        const char* name;
        unsigned year, month, day, hour, minute, second, nanosecond;
        std::uint64_t expected;
        std::string error; // what() of the exception, or empty
    };
    // The two rows around the largest count differ by one nanosecond, so a sum that wraps to 0
    // instead of being checked is caught. The error rows hold valid calendar dates; invalid
    // components are the subject of the next test.
    const Case cases[] = {
        {"epoch", 1970, 1, 1, 0, 0, 0, 0, 0, ""},
        {"last nanosecond before the epoch", 1969, 12, 31, 23, 59, 59, 999999999, 0, kBeforeEpoch},
        {"year 1", 1, 1, 1, 0, 0, 0, 0, 0, kBeforeEpoch},
        {"log moment", 2024, 1, 2, 10, 11, 12, 123456789, 1704190272123456789ull, ""},
        {"largest count", 2554, 7, 21, 23, 34, 33, 709551615, kLast, ""},
        {"one past the largest count", 2554, 7, 21, 23, 34, 33, 709551616, 0, kBeforeEpoch},
        {"year 9999", 9999, 12, 31, 0, 0, 0, 0, 0, kBeforeEpoch},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            const std::uint64_t ticks = Timestamp::toTicks(c.year, static_cast<Month::Enum>(c.month), c.day, c.hour,
                                                           c.minute, c.second, c.nanosecond);
            // Reaching this line means nothing was thrown, so a row that expects an error fails
            // here.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(ticks, c.expected);
        }
        catch (const std::out_of_range& e)
        {
            // A row that expects success has an empty error and fails here if toTicks throws. As
            // c.error is a std::string, the texts are compared and not the pointers.
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(Timestamp, ToTicksNamesTheBadComponent)
{
    struct Case
    {
        const char* name;
        unsigned year, month, day, hour, minute, second, nanosecond;
        const char* component;
    };
    const Case cases[] = {
        {"year 0", 0, 1, 1, 0, 0, 0, 0, "year"},
        {"month 13", 2024, 13, 1, 0, 0, 0, 0, "month"},
        {"30 February", 2024, 2, 30, 0, 0, 0, 0, "day"},
        {"hour 24", 2024, 1, 1, 24, 0, 0, 0, "hour"},
        {"minute 60", 2024, 1, 1, 0, 60, 0, 0, "minute"},
        {"second 60", 2024, 1, 1, 0, 0, 60, 0, "second"},
        {"a whole second of nanoseconds", 2024, 1, 1, 0, 0, 0, 1000000000, "subsecond"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            Timestamp::toTicks(c.year, static_cast<Month::Enum>(c.month), c.day, c.hour, c.minute, c.second,
                               c.nanosecond);
            // Each row must throw, so arriving here is a failure. The count itself is of no
            // interest.
            ADD_FAILURE() << "accepted";
        }
        catch (const Quarn::OutOfRangeException& e)
        {
            // Only the component's name has to occur in the message; the rest of the wording is
            // free to change. The whole message is printed when the name is missing.
            EXPECT_NE(std::string(e.what()).find(c.component), std::string::npos) << e.what();
        }
    }
}

TEST(Timestamp, ToDate)
{
    struct Case
    {
        std::uint64_t ticks;
        unsigned year, month, day;
    };
    // One nanosecond before kDay is still 1 January and kDay itself is 2 January, so the time of
    // day must be cut off and never rounded up.
    const Case cases[] = {
        {0, 1970, 1, 1},
        {kDay - 1, 1970, 1, 1},
        {kDay, 1970, 1, 2},
        {19724 * kDay + 86399 * kSecond, 2024, 1, 2},
        {1709164800 * kSecond, 2024, 2, 29},
        {kLast, 2554, 7, 21},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ticks);
        unsigned year = 0, day = 0;
        Month::Enum month = Month::January;
        Timestamp::toDate(c.ticks, year, month, day);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(static_cast<unsigned>(month), c.month);
        EXPECT_EQ(day, c.day);
    }
}

TEST(Timestamp, FromText)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ok;
        std::uint64_t expected;
    };
    // A value that no row expects from a successful parse, so a rejected text that still changed
    // the timestamp shows up.
    const std::uint64_t untouched = 77;
    // Accepted texts have exactly 27 characters, with separators at fixed places. A text can have
    // the right shape and still fail, for a date missing from the calendar or a moment outside the
    // 64-bit range.
    const Case cases[] = {
        {"epoch", "19700101-00:00:00.000000000", true, 0},
        {"log moment", "20240102-10:11:12.123456789", true, 1704190272123456789ull},
        {"largest count", "25540721-23:34:33.709551615", true, kLast},
        {"one past the largest count", "25540721-23:34:33.709551616", false, untouched},
        {"one character short", "20240102-10:11:12.12345678", false, untouched},
        {"one character long", "20240102-10:11:12.1234567890", false, untouched},
        {"30 February", "20240230-10:11:12.123456789", false, untouched},
        {"29 February of a common year", "20230229-00:00:00.000000000", false, untouched},
        {"hour 24", "20240102-24:00:00.000000000", false, untouched},
        {"minute 60", "20240102-10:60:00.000000000", false, untouched},
        {"second 60", "20240102-10:11:60.000000000", false, untouched},
        {"before the epoch", "19691231-23:59:59.999999999", false, untouched},
        {"letter in the nanoseconds", "20240102-10:11:12.12345678x", false, untouched},
        {"blank for a colon", "20240102-10 11:12.123456789", false, untouched},
        {"empty", "", false, untouched},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Timestamp t(untouched);
        EXPECT_EQ(fromStr(t, c.text, std::strlen(c.text)), c.ok);
        EXPECT_EQ(t.ticks(), c.expected);
    }
}

TEST(Timestamp, TextRoundTrip)
{
    // The explicit types give the list a single element type, which the deduction in the loop
    // needs. 4102444799999999999 is the last nanosecond of 2099.
    for (std::uint64_t ticks : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(999999999), std::uint64_t(1704190272123456789), std::uint64_t(4102444799999999999u), kLast})
    {
        SCOPED_TRACE(ticks);
        std::string text;
        toStrAsYYYYMMDDHHMMSSnsec(text, Timestamp(ticks));
        Timestamp back;
        ASSERT_TRUE(fromStr(back, text.data(), text.size()));
        EXPECT_EQ(back.ticks(), ticks);
    }
}

TEST(Watch, ServicesAndClocks)
{
    WatchService& utc = UtcWatch::service();
    WatchService& local = LocalWatch::service();
    EXPECT_STREQ(utc.id(), "Quarn Universal Time Watch");
    EXPECT_STREQ(local.id(), "Quarn Local Time Watch");
    // Repeated calls must return the same object, so callers may compare services by address.
    EXPECT_EQ(&utc, &UtcWatch::service());
    EXPECT_EQ(&local, &LocalWatch::service());

    // The wall clock does not run backwards between two readings.
    const Timestamp before = UtcWatch::now();
    // The reading through the service lies between two direct ones, so both routes must use the
    // same clock and scale.
    const Timestamp viaService = utc.now();
    const Timestamp after = UtcWatch::now();
    EXPECT_LE(before, viaService);
    EXPECT_LE(viaService, after);
    EXPECT_GT(before.ticks(), 1704067200 * kSecond) << "the clock reads before 2024";

    // Local time is UTC shifted by the zone's offset of the moment.
    const std::int64_t localNow = static_cast<std::int64_t>(local.now().ticks());
    // The counts become signed because local time is behind UTC in western zones, where an
    // unsigned difference would wrap.
    const std::int64_t utcNow = static_cast<std::int64_t>(UtcWatch::now().ticks());
    const std::time_t seconds = static_cast<std::time_t>(utcNow / static_cast<std::int64_t>(kSecond));
    std::tm parts {};
    ASSERT_NE(localtime_r(&seconds, &parts), nullptr);
    // tm_gmtoff is in seconds east of UTC: one hour east gives 3600, or 3600000000000 nanoseconds.
    const std::int64_t offset = parts.tm_gmtoff * static_cast<std::int64_t>(kSecond);
    // The two clocks are read one after the other, so an exact match cannot be expected. A minute
    // of tolerance absorbs the delay, yet an offset wrong by a quarter of an hour still fails.
    EXPECT_LT(std::llabs(localNow - utcNow - offset), 60 * static_cast<std::int64_t>(kSecond));
}

}
}  // namespace TimestampTestLocal
}  // namespace Quarn::CME::Telq
