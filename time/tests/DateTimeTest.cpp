/*
 * Checks DateTime against its calendar, its limits and its text form. Instants are built either
 * from calendar fields or from a span since 0001-01-01, and the two routes are compared with each
 * other. Failing calls go through one helper that turns the exception into text, so tables can
 * hold good and bad rows side by side. The expected sub-second field name depends on the
 * picosecond build switch.
 */
#include "time/DateTime.h"

#include "foundation/Exception.h"
#include "support/TimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

namespace
{

using namespace Quarn::Time;
using namespace Quarn::Time::Testing;
using Quarn::OutOfRangeException;

// Runs f and returns the text of the OutOfRangeException it throws, or a
// marker when it throws nothing.
std::string rangeError(const std::function<void()>& f)
{
    // Only OutOfRangeException becomes text. Another exception type leaves the helper and fails
    // the test instead of passing for a range error.
    try
    {
        f();
    }
    catch (const OutOfRangeException& e)
    {
        return e.what();
    }
    return "no exception";
}

// Each row names the first field that must be reported. Rows with two bad fields fix the order of
// the checks: year 0 with 30 February must report the year, and 29 February 2023 at hour 25 must
// report the day.
TEST(DateTime, CalendarConstructorsCheckTheirFieldsInOrder)
{
    struct Case
    {
        const char* name;
        unsigned year, month, day, hour, minute, second;
        std::uint64_t nanoseconds;
        const char* failingField; // nullptr: valid
    };
    const Case cases[] = {
        {"leap day of a 400th year", 2000, 2, 29, 0, 0, 0, 0, nullptr},
        {"leap day of a 4th year", 2024, 2, 29, 23, 59, 59, 999999999, nullptr},
        {"no leap day in a 100th year", 1900, 2, 29, 0, 0, 0, 0, "day"},
        {"first day", 1, 1, 1, 0, 0, 0, 0, nullptr},
        {"last day", 9999, 12, 31, 23, 59, 59, 999999999, nullptr},
        {"year 0", 0, 1, 1, 0, 0, 0, 0, "year"},
        {"year 10000", 10000, 1, 1, 0, 0, 0, 0, "year"},
        {"month 0", 2024, 0, 1, 0, 0, 0, 0, "month"},
        {"month 13", 2024, 13, 1, 0, 0, 0, 0, "month"},
        {"day 0", 2024, 1, 0, 0, 0, 0, 0, "day"},
        {"31 April", 2024, 4, 31, 0, 0, 0, 0, "day"},
        {"hour 24", 2024, 1, 1, 24, 0, 0, 0, "hour"},
        {"minute 60", 2024, 1, 1, 0, 60, 0, 0, "minute"},
        {"second 60", 2024, 1, 1, 0, 0, 60, 0, "second"},
        {"year checked before day", 0, 2, 30, 0, 0, 0, 0, "year"},
        {"day checked before hour", 2023, 2, 29, 25, 0, 0, 0, "day"},
        {"hour checked before minute", 2023, 2, 28, 25, 61, 0, 0, "hour"},
#if defined(QUARN_TIME_PICOSECONDS)
        {"one second of sub-seconds", 2024, 1, 1, 0, 0, 0, 1000000000, "subsecond"},
#else
        {"one second of sub-seconds", 2024, 1, 1, 0, 0, 0, 1000000000, "nanosecond"},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = rangeError(
            [&] { dateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanoseconds); });
        EXPECT_EQ(text, c.failingField == nullptr ? "no exception" : outOfRangeText(c.failingField));
        const std::string field = c.failingField == nullptr ? "" : c.failingField;
        // isValid and the date-only constructor know nothing of the time of day, so a row such as
        // "hour 24" still counts as a valid date for them.
        const bool dateFails = field == "year" || field == "month" || field == "day";
        // Rows with a nonzero hour, minute or second skip the date-only constructor. The row with
        // a full second of sub-seconds does get here and must succeed, because its date is good.
        if (c.hour == 0 && c.minute == 0 && c.second == 0)
        {
            const std::string dateOnly
                = rangeError([&] { DateTime(c.year, static_cast<Months::Enum>(c.month), c.day); });
            EXPECT_EQ(dateOnly, dateFails ? outOfRangeText(field) : "no exception");
        }
        EXPECT_EQ(DateTime::isValid(c.year, c.month, c.day), !dateFails);
    }
}

// Every day of the calendar: the day numbers of consecutive dates are
// consecutive, and the date of each day number is the date it was made from.
TEST(DateTime, CalendarRoundTripOverEveryDay)
{
    // Number of the day under test, with 0001-01-01 as day 0. It advances with the inner loop and
    // is never recomputed from the date, which makes it an independent check.
    std::int64_t expectedDay = 0;
    std::int64_t failures = 0;
    // The failure limit is tested once per year, so a year in which it is reached still runs to
    // its end.
    for (unsigned year = 1; year <= 9999 && failures < 5; ++year)
    {
        for (unsigned month = 1; month <= 12; ++month)
        {
            // The loop trusts this length; a wrong one shifts the following day numbers and the
            // total checked after the loop.
            const unsigned length = DateTime::daysInMonth(year, static_cast<Months::Enum>(month));
            for (unsigned day = 1; day <= length; ++day, ++expectedDay)
            {
                const DateTime made(year, static_cast<Months::Enum>(month), day);
                YearMonthDay back{};
                // Converts back from the last second of the day, so that a division that rounds up
                // instead of truncating lands on the next date.
                DateTime(SecondSpan(expectedDay * 86400 + 86399)).getDate(back);
                // Day 0 is a Monday, numbered 1, and Sunday is 0: day 6 gives (6 + 1) % 7 = 0.
                if (made.sinceOrigin() != SecondSpan(expectedDay * 86400) || back.year != year
                    || back.month != static_cast<Months::Enum>(month) || back.day != day
                    || made.dayOfWeek() != static_cast<unsigned>((expectedDay + 1) % 7))
                {
                    ADD_FAILURE() << year << "-" << month << "-" << day << " day " << expectedDay << " came back as "
                                  << back.year << "-" << back.month << "-" << back.day;
                    ++failures;
                }
            }
        }
    }
    // 9999 * 365 = 3649635 days plus 2499 - 99 + 24 = 2424 leap days.
    EXPECT_EQ(expectedDay, 3652059);
    EXPECT_EQ(DateTime::max().getDate(), DateTime(9999, Months::December, 31));
}

TEST(DateTime, CalendarFields)
{
    const DateTime t = dateTime(2020, 5, 17, 13, 45, 10, 250000000);
    EXPECT_EQ(t.year(), 2020u);
    EXPECT_EQ(t.month(), Months::May);
    EXPECT_EQ(t.day(), 17u);
    YearMonthDay date{};
    t.getDate(date);
    EXPECT_EQ(date.year, 2020u);
    EXPECT_EQ(date.month, Months::May);
    EXPECT_EQ(date.day, 17u);
    // Without an argument, getDate returns a DateTime at midnight of the same day.
    EXPECT_EQ(t.getDate(), DateTime(2020, Months::May, 17));
    EXPECT_EQ(t.getTime(), nsSpan(13 * 3600 + 45 * 60 + 10, 250000000));
    EXPECT_EQ(DateTime::max().getTime(), unitsSpan(86399, U - 1));
}

TEST(DateTime, DayOfWeek)
{
    struct Case
    {
        const char* name;
        DateTime date;
        unsigned expected;
    };
    // Numbers run from 0 for Sunday to 6 for Saturday. The Sunday row sits one second before
    // midnight, so the time of day must not push the result on to Monday.
    const Case cases[] = {
        {"origin is a Monday", DateTime(), 1},
        {"1970-01-01 is a Thursday", DateTime(1970, Months::January, 1), 4},
        {"2000-01-01 is a Saturday", DateTime(2000, Months::January, 1), 6},
        {"2024-03-03 is a Sunday", dateTime(2024, 3, 3, 23, 59, 59), 0},
        {"9999-12-31 is a Friday", DateTime::max(), 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.date.dayOfWeek(), c.expected);
    }
}

TEST(DateTime, FixedInstants)
{
    EXPECT_EQ(DateTime::epoch(), DateTime());
    EXPECT_EQ(DateTime::min(), DateTime());
    EXPECT_EQ(DateTime().sinceOrigin(), TimeSpan::zero());
    // 3652059 days * 86400 = 315537897600 s, less one for the last second of the calendar.
    EXPECT_EQ(dateTime(9999, 12, 31, 23, 59, 59, 999999999).sinceOrigin(), nsSpan(315537897599, 999999999));
    EXPECT_EQ(DateTime::max().sinceOrigin(), unitsSpan(315537897599, U - 1));
    EXPECT_EQ(DateTime(1970, Months::January, 1).sinceOrigin(), SecondSpan(62135596800));
    EXPECT_EQ(DateTime(SecondSpan(62135596800)), DateTime(1970, Months::January, 1));
}

TEST(DateTime, RangeErrorsLeaveTheValueUnchanged)
{
    const TimeSpan oneUnit = unitsSpan(0, 1);
    struct Case
    {
        const char* name;
        DateTime start;
        bool add;
        TimeSpan span;
        bool fails;
    };
    // The first rows step just past an end, in both directions and with spans of both signs; the
    // next ones use the extreme spans. The rows from max to min and back land exactly on an end
    // and must succeed, so both ends are inclusive.
    const Case cases[] = {
        {"max plus one unit", DateTime::max(), true, oneUnit, true},
        {"min minus one unit", DateTime::min(), false, oneUnit, true},
        {"min plus minus one unit", DateTime::min(), true, unitsSpan(0, -1), true},
        {"max minus minus one unit", DateTime::max(), false, unitsSpan(0, -1), true},
        {"largest span", DateTime::min(), true, TimeSpan::max(), true},
        {"smallest span", DateTime::max(), true, TimeSpan::min(), true},
        {"subtracting the smallest span", DateTime::min(), false, TimeSpan::min(), true},
        {"subtracting the largest span", DateTime::max(), false, TimeSpan::max(), true},
        {"max minus its own span", DateTime::max(), false, DateTime::max().sinceOrigin(), false},
        {"min plus the span of max", DateTime::min(), true, DateTime::max().sinceOrigin(), false},
        {"a day forward", DateTime(2024, Months::February, 28), true, DaySpan(1), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Lives outside the lambda so that its value can be inspected after the operator has
        // thrown.
        DateTime t = c.start;
        const std::string text = rangeError([&] {
            if (c.add)
                t += c.span;
            else
                t -= c.span;
        });
        if (c.fails)
        {
            EXPECT_EQ(text, outOfRangeText("dateTime"));
            EXPECT_EQ(t, c.start);
        }
        else
        {
            EXPECT_EQ(text, "no exception");
            // The expected value comes from TimeSpan arithmetic, independent of the DateTime
            // operators under test.
            TimeSpan expected = c.start.sinceOrigin();
            if (c.add)
                expected += c.span;
            else
                expected -= c.span;
            EXPECT_EQ(t.sinceOrigin(), expected);
        }
    }
    EXPECT_EQ(rangeError([] { DateTime(unitsSpan(0, -1)); }), outOfRangeText("dateTime"));
    // The first second past the calendar; the last valid one is 315537897599.
    EXPECT_EQ(rangeError([] { DateTime(unitsSpan(315537897600, 0)); }), outOfRangeText("dateTime"));
    EXPECT_EQ(rangeError([] { DateTime(DateTime::max().sinceOrigin()); }), "no exception");
}

TEST(DateTime, ArithmeticAcrossMonthsAndYears)
{
    DateTime t(2023, Months::December, 31);
    t += HourSpan(36);
    EXPECT_EQ(t, dateTime(2024, 1, 1, 12));
    // From 2024-01-01 12:00, 31 days back is 1 December 2023, and 365 more is 1 December 2022, as
    // no leap day lies between.
    t -= DaySpan(365 + 31);
    EXPECT_EQ(t, dateTime(2022, 12, 1, 12));
    // One millisecond before noon borrows through second, minute and hour.
    t += MillisecondSpan(-1);
    EXPECT_EQ(t, dateTime(2022, 12, 1, 11, 59, 59, 999000000));
}

TEST(DateTime, YearAndMonthTables)
{
    struct Case
    {
        const char* name;
        unsigned year;
        unsigned month;
        unsigned expected;
        bool leap;
    };
    // The leap flag belongs to the year alone, so it is true for December 2000 as well.
    const Case cases[] = {
        {"February of a 100th year", 2100, 2, 28, false},
        {"February of a 400th year", 2400, 2, 29, true},
        {"February of a 4th year", 2024, 2, 29, true},
        {"February of a regular year", 2023, 2, 28, false},
        {"January", 1, 1, 31, false},
        {"April", 9999, 4, 30, false},
        {"December", 2000, 12, 31, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DateTime::daysInMonth(c.year, static_cast<Months::Enum>(c.month)), c.expected);
        EXPECT_EQ(DateTime::isLeapYear(c.year), c.leap);
    }
    EXPECT_EQ(rangeError([] { DateTime::daysInMonth(0, Months::January); }), outOfRangeText("year"));
    EXPECT_EQ(rangeError([] { DateTime::daysInMonth(10000, Months::January); }), outOfRangeText("year"));
    // The cast produces an enum value outside the twelve months, which must be refused and not
    // used as a table index.
    EXPECT_EQ(rangeError([] { DateTime::daysInMonth(2024, static_cast<Months::Enum>(13)); }),
        outOfRangeText("month"));
}

TEST(DateTime, Ordering)
{
    // The earlier instant has the larger sub-second part, so an ordering that looked at
    // sub-seconds before seconds would fail.
    const DateTime a = dateTime(2024, 1, 1, 0, 0, 0, 1);
    const DateTime b = dateTime(2024, 1, 1, 0, 0, 1);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(b >= a);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == dateTime(2024, 1, 1, 0, 0, 0, 1));
}

TEST(DateTime, StreamOutputIsTheNanosecondForm)
{
    std::ostringstream out;
    // The fraction is padded to nine digits, 8000000 ns giving .008000000, and a negative span
    // prints its sign once in front of the magnitude.
    out << dateTime(2021, 3, 4, 5, 6, 7, 8000000) << '|' << MillisecondSpan(-1500);
    EXPECT_EQ(out.str(), "20210304-05:06:07.008000000|-00:00:01.500000000");
}

}
