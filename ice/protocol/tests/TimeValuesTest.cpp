/*
 * Checks the protocol's spans, timestamps, dates and year-months, with their text, packed-number
 * and arithmetic forms. Two kinds of failure are kept apart: an Error for a format that is unknown
 * or a text that cannot be read, and an OutOfRangeException naming the calendar part that is
 * wrong. failureOf turns both into text, so that tables can list them beside the input. Values
 * built from a span or with NoVerify skip the calendar check, which then happens when an operation
 * needs the calendar.
 */
#include "ice/protocol/Date.h"
#include "ice/protocol/Error.h"
#include "ice/protocol/TimeConversion.h"
#include "ice/protocol/TimeSpan.h"
#include "ice/protocol/Timestamp.h"

#include "foundation/Exception.h"
#include "time/Clocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

// What a call threw: "Error <description>", "OutOfRange <name>", or "none".
std::string failureOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Error& error)
    {
        // Checked for every Error that passes through, so the tests that expect one need not
        // repeat code and source.
        EXPECT_EQ(error.code, KnownErrors::Generic);
        EXPECT_STREQ(error.source, "");
        return std::string("Error ") + error.what();
    }
    catch (const OutOfRangeException& failure)
    {
        return "OutOfRange " + failure.valueName();
    }
    return "none";
}

std::string text(const TimeSpan& span, TimeSpanFormats::Enum format)
{
    std::string result;
    span.toString(result, format);
    return result;
}

std::string text(const Timestamp& timestamp, TimestampFormats::Enum format)
{
    std::string result;
    timestamp.toString(result, format);
    return result;
}

// Takes the types whose toString needs no format, here Date and YearMonth; the two overloads above
// need a format as second argument.
template <typename Value> std::string text(const Value& value)
{
    std::string result;
    value.toString(result);
    return result;
}

template <typename Value> std::string streamed(const Value& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(TimeSpan, PartsAndNormalisation)
{
    struct Case
    {
        const char* name;
        TimeSpan span;
        // Each part is what remains after the larger units, except that microseconds count the
        // whole fraction of a second: 500 ms also shows as 500000.
        int days, hours, minutes, seconds, milliseconds, microseconds;
    };
    // Parts out of range are normalised: 1500000000 ns adds 1 s and leaves 500 ms, and 5 s with
    // -300000000 ns becomes 4.7 s. Parts of a negative span are cut towards zero and carry the
    // sign: -90000 s is -25 h, so -1 day and -1 hour. A span of -1 ns therefore has only zero
    // parts, though it is not zero.
    const Case cases[] = {
        {"zero", TimeSpan::Zero, 0, 0, 0, 0, 0, 0},
        {"nanoseconds carried", TimeSpan(5, 1500000000), 0, 0, 0, 6, 500, 500000},
        {"opposite signs borrowed", TimeSpan(5, -300000000), 0, 0, 0, 4, 700, 700000},
        {"negative", TimeSpan(-90000, 0), -1, -1, 0, 0, 0, 0},
        {"from parts", TimeSpan(9, 30, 15, 250000000), 0, 9, 30, 15, 250, 250000},
        {"from parts with days", TimeSpan(1, 24, 0, 0, 0), 2, 0, 0, 0, 0, 0},
        {"minutes beyond an hour", TimeSpan(0, 99, 0, 0), 0, 1, 39, 0, 0, 0},
        {"sub-second sign", TimeSpan(0, -1), 0, 0, 0, 0, 0, 0},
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
    EXPECT_EQ(TimeSpan(5, 1500000000), TimeSpan(6, 500000000));
    EXPECT_EQ(TimeSpan(1, 24, 0, 0, 0), TimeSpan(172800, 0));
}

TEST(TimeSpan, OrderAndArithmetic)
{
    // Order has to go by the whole span, as the parts of -1 ns are all zero.
    EXPECT_LT(TimeSpan(0, -1), TimeSpan::Zero);
    EXPECT_LT(TimeSpan(1, 0), TimeSpan(1, 1));
    EXPECT_GT(TimeSpan(2, 0), TimeSpan(1, 999999999));
    EXPECT_NE(TimeSpan(1, 0), TimeSpan(0, 1));

    // 1.6 s + 0.6 s carries into 2.2 s; taking 3 s off crosses zero and gives -0.8 s.
    TimeSpan span(1, 600000000);
    span += TimeSpan(0, 600000000);
    EXPECT_EQ(span, TimeSpan(2, 200000000));
    span -= TimeSpan(3, 0);
    EXPECT_EQ(span, TimeSpan(0, -800000000));
}

TEST(TimeSpan, Text)
{
    struct Case
    {
        const char* name;
        TimeSpan span;
        TimeSpanFormats::Enum format;
        const char* text;
    };
    // HHMMSSmsec drops the sign, so -1.5 s prints as 00:00:01.500; SDHHMMSSnsec shows it, and the
    // days when there are any. The four-argument constructor takes hours, minutes, seconds and
    // nanoseconds, which makes (0, -90, 0, 0) minus 90 minutes.
    const Case cases[] = {
        {"hh:mm:ss", TimeSpan(1, 30, 0, 0), TimeSpanFormats::HHMMSS, "01:30:00"},
        {"milliseconds", TimeSpan(9, 30, 15, 250000000), TimeSpanFormats::HHMMSSmsec, "09:30:15.250"},
        {"negative, signed form", TimeSpan(0, -90, 0, 0), TimeSpanFormats::SDHHMMSSnsec, "-01:30:00.000000000"},
        {"negative, unsigned form", TimeSpan(-1, -500000000), TimeSpanFormats::HHMMSSmsec, "00:00:01.500"},
        {"days", TimeSpan(25 * 3600, 0), TimeSpanFormats::SDHHMMSSnsec, "1.01:00:00.000000000"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.span, c.format), c.text);
    }
    EXPECT_EQ(streamed(TimeSpan(0, -90, 0, 0)), "-01:30:00.000000000");

    // The format has to be checked before anything is appended, since the text already in the
    // string must survive the failure.
    std::string kept = "x";
    EXPECT_EQ(failureOf([&] { TimeSpan::Zero.toString(kept, static_cast<TimeSpanFormats::Enum>(3)); }),
        "Error Unknown TimeSpan serialization format specified. ");
    EXPECT_EQ(kept, "x");
}

TEST(TimeSpan, FromPackedNumbers)
{
    struct Case
    {
        const char* name;
        unsigned long long packed;
        TimeSpanFormats::Enum format;
        TimeSpan expected;
    };
    // Digits are taken in pairs from the right, after three for milliseconds: 93015250 splits into
    // 9, 30, 15 and 250. Pairs are not checked against 59, so 99999 means 9 h 99 min 99 s, which
    // is 10:40:39. The hour is also just two digits: 1230000000 would have 123 hours and keeps 23.
    const Case cases[] = {
        {"with milliseconds", 93015250, TimeSpanFormats::HHMMSSmsec, TimeSpan(9, 30, 15, 250000000)},
        {"whole seconds", 93015, TimeSpanFormats::HHMMSS, TimeSpan(9, 30, 15, 0)},
        {"fields not checked", 99999, TimeSpanFormats::HHMMSS, TimeSpan(9, 99, 99, 0)},
        {"hours beyond two digits dropped", 1230000000, TimeSpanFormats::HHMMSSmsec, TimeSpan(23, 0, 0, 0)},
        {"zero", 0, TimeSpanFormats::HHMMSSmsec, TimeSpan::Zero},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TimeSpan::deserialize(c.packed, c.format), c.expected);
    }
    EXPECT_EQ(failureOf([] { TimeSpan::deserialize(93015, TimeSpanFormats::SDHHMMSSnsec); }),
        "Error Unsupported format for packed into number time specified.");
}

TEST(TimeSpan, FromText)
{
    // A lone number is days, the fraction is read as decimal places (.5 is 500000000 ns), and 60
    // seconds are accepted. An hour of 24 is refused, and so are ten fraction digits.
    EXPECT_EQ(TimeSpan::deserialize(std::string("1.02:03:04.5")), TimeSpan(1, 2, 3, 4, 500000000));
    EXPECT_EQ(TimeSpan::deserialize(std::string("-2")), TimeSpan(-2, 0, 0, 0, 0));
    EXPECT_EQ(TimeSpan::deserialize(std::string("00:00:60")), TimeSpan(60, 0));
    const char* const bad[] = {"1:2:3:4", "", "+1", "24:00", "01:02:03.1234567890", "01:02x"};
    for (const char* input : bad)
    {
        SCOPED_TRACE(input);
        EXPECT_EQ(failureOf([&] { TimeSpan::deserialize(std::string(input)); }),
            "Error Time format is invalid ('" + std::string(input) + "').");
    }
}

TEST(Timestamp, FromText)
{
    const Timestamp expected(2021, Months::March, 4, 5, 6, 7, 8000000);
    struct Case
    {
        const char* name;
        std::string text;
        // Null: the format failure quoting the text.
        const char* failure;
    };
    // A text of the wrong shape gives the format failure; a well-shaped one with an impossible
    // value gives OutOfRange for that part. The fraction must have three, six or nine digits, and
    // the three good rows all mean 8000000 ns.
    const Case cases[] = {
        {"milliseconds", "20210304-05:06:07.008", "none"},
        {"microseconds", "20210304-05:06:07.008000", "none"},
        {"nanoseconds", "20210304-05:06:07.008000000", "none"},
        {"no fraction", "20210304-05:06:07", nullptr},
        {"no such day", "20210230-05:06:07.008", "OutOfRange day"},
        {"hour 24", "20210304-24:06:07.008", "OutOfRange hour"},
        {"year 0", "00000304-05:06:07.008", "OutOfRange year"},
        {"minute 60", "20210304-05:60:07.008", "OutOfRange minute"},
        {"blank instead of digit", "20210304-05:06: 7.008", nullptr},
        {"sign instead of digit", "20210304-+5:06:07.008", nullptr},
        {"short field", "2021034-05:06:07.0080", nullptr},
        {"blank separator", "20210304 05:06:07.008", nullptr},
        {"wrong separator", "20210304-05.06:07.008", nullptr},
        {"fraction of four digits", "20210304-05:06:07.0080", nullptr},
        {"trailing character", "20210304-05:06:07.008000x", nullptr},
        {"empty", "", nullptr},
        // The description is a C text: it ends at the NUL.
        {"embedded NUL", std::string("20210304-05:06:07.00\0", 21),
            "Error Timestamp format is invalid ('20210304-05:06:07.00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string failure
            = c.failure != nullptr ? std::string(c.failure) : "Error Timestamp format is invalid ('" + c.text + "').";
        EXPECT_EQ(failureOf(
                      [&]
                      {
                          // The comparison runs only if reading succeeds; otherwise the exception
                          // goes to failureOf, which turns it into the text to compare.
                          const Timestamp read = Timestamp::deserialize(c.text);
                          EXPECT_EQ(read, expected);
                      }),
            failure);
    }
}

TEST(Timestamp, FromPackedNumbers)
{
    EXPECT_EQ(Timestamp::deserialize(20210304050607ull, TimestampFormats::YYYYMMDDHHMMSS),
        Timestamp::deserialize(20210304050607000ull, TimestampFormats::YYYYMMDDHHMMSSmsec));
    EXPECT_EQ(Timestamp::deserialize(20210304050607123ull, TimestampFormats::YYYYMMDDHHMMSSmsec),
        Timestamp(2021, Months::March, 4, 5, 6, 7, 123000000));
    EXPECT_EQ(failureOf([] { Timestamp::deserialize(20210304050607ull, TimestampFormats::YYYYMMDDHHMMSSnsec); }),
        "Error Unsupported format for packed into number timestamp specified. ");
    EXPECT_EQ(failureOf([] { Timestamp::deserialize(20211304050607000ull, TimestampFormats::YYYYMMDDHHMMSSmsec); }),
        "OutOfRange month");
    EXPECT_EQ(failureOf([] { Timestamp::deserialize(0, TimestampFormats::YYYYMMDDHHMMSSmsec); }), "OutOfRange year");
    // Without its last 13 digits the largest 64-bit number leaves the year 1844674, far beyond
    // 9999.
    EXPECT_EQ(failureOf([] { Timestamp::deserialize(18446744073709551615ull, TimestampFormats::YYYYMMDDHHMMSSmsec); }),
        "OutOfRange year");
}

TEST(Timestamp, Text)
{
    const Timestamp midnight(2021, Months::March, 4);
    EXPECT_EQ(text(midnight, TimestampFormats::YYYYMMDDHHMMSS), "20210304-00:00:00");
    const Timestamp t(2021, Months::March, 4, 5, 6, 7, 8009010);
    EXPECT_EQ(text(t, TimestampFormats::YYYYMMDDHHMMSSmsec), "20210304-05:06:07.008");
    EXPECT_EQ(text(t, TimestampFormats::YYYYMMDDHHMMSSnsec), "20210304-05:06:07.008009010");
    EXPECT_EQ(streamed(t), "20210304-05:06:07.008009010");
    EXPECT_EQ(failureOf([&] { text(t, static_cast<TimestampFormats::Enum>(3)); }),
        "Error Unknown Timestamp serialization format specified.");
    // Unchecked spans outside the calendar refuse every calendar operation.
    const Timestamp before(TimeSpan(-1, 0));
    EXPECT_EQ(failureOf([&] { text(before, TimestampFormats::YYYYMMDDHHMMSS); }), "OutOfRange dateTime");
    EXPECT_EQ(failureOf([&] { before.year(); }), "OutOfRange dateTime");
    // The nanoseconds survive a round trip through the text.
    EXPECT_EQ(Timestamp::deserialize(text(t, TimestampFormats::YYYYMMDDHHMMSSnsec)), t);
}

TEST(Timestamp, CalendarParts)
{
    const Timestamp t(2020, Months::May, 17, 13, 45, 10, 250000000);
    EXPECT_EQ(t.date(), Timestamp(2020, Months::May, 17));
    Date date;
    t.date(date);
    EXPECT_EQ(date, Date(2020, Months::May, 17));
    EXPECT_EQ(t.time(), TimeSpan(13, 45, 10, 250000000));
    EXPECT_EQ(t.year(), 2020u);
    EXPECT_EQ(t.month(), Months::May);
    EXPECT_EQ(t.day(), 17u);
    EXPECT_EQ(t.dayOfWeek(), DaysOfWeek::Sunday);
    // A default timestamp is 1 January of year 1, a Monday in this calendar.
    EXPECT_EQ(Timestamp().dayOfWeek(), DaysOfWeek::Monday);
    EXPECT_EQ(Timestamp(1970, Months::January, 1).dayOfWeek(), DaysOfWeek::Thursday);

    // Unlike the parts of a TimeSpan, those of a timestamp do not carry: 1000000000 ns is refused
    // instead of adding a second.
    EXPECT_EQ(failureOf([] { Timestamp(2021, Months::March, 4, 5, 6, 7, 1000000000); }), "OutOfRange nanosecond");
    EXPECT_EQ(failureOf([] { Timestamp(2021, static_cast<Months::Enum>(13), 4); }), "OutOfRange month");
}

TEST(Timestamp, SpanSinceTheFirstDayOfYearOne)
{
    // 1970-01-01 lies 62,135,596,800 s after the origin.
    EXPECT_EQ(Timestamp(TimeSpan(62135596800ll, 0)), Timestamp(1970, Months::January, 1));
    EXPECT_EQ(Timestamp(1970, Months::January, 1) - Timestamp(), TimeSpan(62135596800ll, 0));

    Timestamp t(2021, Months::March, 4);
    // 36 h from midnight on the 4th reaches noon on the 5th; the 1 ns taken off afterwards is
    // enough to fall short of noon.
    t += TimeSpan(36, 0, 0, 0);
    EXPECT_EQ(t, Timestamp(2021, Months::March, 5, 12, 0, 0, 0));
    t -= TimeSpan(0, 0, 0, 1);
    EXPECT_LT(t, Timestamp(2021, Months::March, 5, 12, 0, 0, 0));
    EXPECT_GT(Timestamp(2021, Months::March, 5), Timestamp(2021, Months::March, 4));

    // The feed builds timestamps from the clock's date-times.
    const Quarn::Time::DateTime clock(2021, Quarn::Time::Months::March, 4, 5, 6, 7, 8);
    // The final 8 is in nanoseconds, and the conversion must keep it in both directions.
    EXPECT_EQ(TimeConversion::fromDateTime(clock), Timestamp(2021, Months::March, 4, 5, 6, 7, 8));
    EXPECT_EQ(TimeConversion::toDateTime(Timestamp(2021, Months::March, 4, 5, 6, 7, 8)), clock);
}

TEST(Timestamp, ClocksAreInTheCalendar)
{
    // Both clocks give instants in years 1970 to 9999; their calendar parts work.
    EXPECT_GE(Timestamp::utcNow().year(), 1970u);
    EXPECT_GE(Timestamp::now().year(), 1970u);
}

TEST(YearMonth, ValuesAndText)
{
    EXPECT_EQ(YearMonth(), YearMonth(1, Months::January));
    const YearMonth march = YearMonth::deserialize(202103);
    EXPECT_EQ(march, YearMonth(2021, Months::March));
    EXPECT_EQ(march.year(), 2021u);
    EXPECT_EQ(march.month(), Months::March);
    EXPECT_EQ(text(march), "202103");
    EXPECT_EQ(streamed(march), "202103");
    // NoVerify lets through years that do not fill four places or exceed them: 999 is padded with
    // a blank and 12345 takes five places. Date pads 999 with a zero instead.
    EXPECT_EQ(text(YearMonth(999, Months::March, YearMonth::NoVerify())), " 99903");
    EXPECT_EQ(text(YearMonth(12345, Months::December, YearMonth::NoVerify())), "1234512");
    EXPECT_NE(YearMonth(2021, Months::March), YearMonth(2021, Months::April));

    struct Case
    {
        const char* name;
        unsigned long long packed;
        const char* failure;
    };
    // The last two digits are the month and the rest the year, so 3 means month 3 of year 0.
    // 429496729703 has the year 4294967297, which is 2^32 + 1: cut to 32 bits it would become year
    // 1 and be accepted, so the range check must come before any narrowing.
    const Case cases[] = {
        {"month 0", 202100, "OutOfRange month"},
        {"month 13", 202113, "OutOfRange month"},
        {"year 0", 3, "OutOfRange year"},
        {"year 10000", 1000001, "OutOfRange year"},
        {"year beyond 32 bits", 429496729703ull, "OutOfRange year"},
        {"largest number", 18446744073709551615ull, "OutOfRange year"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { YearMonth::deserialize(c.packed); }), c.failure);
    }
}

TEST(Date, ValuesAndText)
{
    EXPECT_EQ(Date(), Date(1, Months::January, 1));
    EXPECT_EQ(Date::deserialize(20240229), Date(2024, Months::February, 29));
    EXPECT_EQ(text(Date::deserialize(20210304)), "20210304");
    EXPECT_EQ(streamed(Date(999, Months::March, 4)), "09990304");

    struct Case
    {
        const char* name;
        unsigned long long packed;
        const char* failure;
    };
    // Here month and day take the last four digits. 42949672970101 again has the year 2^32 + 1,
    // with month 1 and day 1, so only a check on the full year can refuse it.
    const Case cases[] = {
        {"no 29 February", 20230229, "OutOfRange day"},
        {"day 0", 20230200, "OutOfRange day"},
        {"month 0", 20230001, "OutOfRange month"},
        {"year 0", 101, "OutOfRange year"},
        {"year beyond 32 bits", 42949672970101ull, "OutOfRange year"},
        {"largest number", 18446744073709551615ull, "OutOfRange year"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { Date::deserialize(c.packed); }), c.failure);
    }
}

TEST(Date, UncheckedDatesCompareFieldByField)
{
    const Date unchecked(2023, Months::February, 29, YearMonth::NoVerify());
    EXPECT_EQ(unchecked, Date(2023, Months::February, 29, YearMonth::NoVerify()));
    // Equality compares the stored fields, so 29 February 2023 does not turn into 1 March.
    // Ordering and text need a real calendar day and throw for this one.
    EXPECT_NE(unchecked, Date(2023, Months::March, 1));
    EXPECT_EQ(unchecked.day(), 29u);
    EXPECT_EQ(failureOf([&] { (void)(unchecked < Date()); }), "OutOfRange day");
    EXPECT_EQ(failureOf([&] { text(unchecked); }), "OutOfRange day");
}

TEST(Date, Arithmetic)
{
    EXPECT_LT(Date(2021, Months::March, 4), Date(2021, Months::March, 5));
    EXPECT_GT(Date(2022, Months::January, 1), Date(2021, Months::December, 31));
    EXPECT_EQ(Date(2021, Months::March, 5) - Date(2021, Months::March, 4), TimeSpan(86400, 0));
    EXPECT_EQ(Date(2021, Months::March, 4) - Date(2021, Months::March, 5), TimeSpan(-86400, 0));

    Date date(2021, Months::March, 4);
    // A date drops the time left over after each step: 36 h on from the 4th is noon on the 5th,
    // stored as the 5th. One second less then gives the 4th; had noon been kept, the date would
    // have stayed the 5th. Even 1 ns crosses to the previous day.
    date += TimeSpan(36, 0, 0, 0);
    EXPECT_EQ(date, Date(2021, Months::March, 5));
    date -= TimeSpan(1, 0);
    EXPECT_EQ(date, Date(2021, Months::March, 4));
    date -= TimeSpan(0, 0, 0, 1);
    EXPECT_EQ(date, Date(2021, Months::March, 3));

    Date first;
    // The range must be checked before the result is stored: a second before the first day, or a
    // day after the last one, throws and leaves the date as it was.
    EXPECT_EQ(failureOf([&] { first -= TimeSpan(1, 0); }), "OutOfRange dateTime");
    EXPECT_EQ(first, Date());
    Date last(9999, Months::December, 31);
    EXPECT_EQ(failureOf([&] { last += TimeSpan(86400, 0); }), "OutOfRange dateTime");
    EXPECT_EQ(last, Date(9999, Months::December, 31));
}

}
}
