/*
 * Checks the text formatters for spans and date-times, and the parsers that read such text back.
 * Formatter tables pair a value with the text expected from several formatters, and allForms()
 * drives each formatter through its returning, string, CharArray and buffer forms before handing
 * back one text to compare. Parser tables start from a known target value, so a rejected text can
 * be seen to leave it alone. Round trips then join both directions. The tests share no state and
 * need no order; the picosecond cases exist only when QUARN_TIME_PICOSECONDS is defined.
 */
#include "time/Formatters.h"

#include "foundation/CharArray.h"
#include "support/TimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::Time;
using namespace Quarn::Time::Testing;
using Quarn::CharArray;

// The four call forms of a formatter, checked to agree; returns the text.
template <typename Formatter, typename Value>
std::string allForms(const Formatter& format, const Value& value)
{
    // The returned string is the reference for the other forms. It must not be empty, because the
    // short-buffer check below passes fresh.size() - 1, which would wrap to a huge size.
    const std::string fresh = format(value);

    // The target starts non-empty so that a form which overwrites instead of appending gives a
    // different result.
    std::string appended = "x";
    format(value, appended);
    EXPECT_EQ(appended, "x" + fresh) << "string form must append";

    CharArray array;
    array.append('y');
    format(value, array);
    EXPECT_EQ(array.toString(), "y" + fresh) << "CharArray form must append";

    // Exact room: the whole text and not one character more (no NUL).
    std::vector<char> buffer(fresh.size() + 1, '#');
    // The return value is the number of characters written. The buffer has one extra '#' behind
    // the room that is announced, so a terminator or an overrun by one shows up there.
    EXPECT_EQ(format(value, buffer.data(), fresh.size()), fresh.size());
    EXPECT_EQ(std::string(buffer.data(), fresh.size()), fresh);
    EXPECT_EQ(buffer[fresh.size()], '#') << "buffer form must not terminate";
    // One character short: nothing.
    EXPECT_EQ(format(value, buffer.data(), fresh.size() - 1), 0u);
    // A null buffer counts as no room even when the stated size of 100 would be ample.
    EXPECT_EQ(format(value, nullptr, 100), 0u);
    return fresh;
}

TEST(Formatters, SpanForms)
{
    // One span per row with the text expected from six formatters. The clock columns drop the sign
    // and the whole days; only sd shows them, and it leaves out the day part when there are no
    // whole days.
    struct Case
    {
        const char* name;
        TimeSpan span;
        const char* hhmm;
        const char* hhmmss;
        const char* msec;
        const char* usec;
        const char* nsec;
        const char* sd;
    };
    // The extremes follow from the 64-bit second count: 9223372036854775807 s is 106751991167300
    // days and 55807 s, which is 15:30:07. The minimum lies one second further from zero, hence
    // 15:30:08. Its magnitude does not fit the signed type, so a formatter that simply negated the
    // seconds would go wrong on that row.
    const Case cases[] = {
        {"zero", TimeSpan(), "00:00", "00:00:00", "00:00:00.000", "00:00:00.000000", "00:00:00.000000000",
            "00:00:00.000000000"},
        {"25 hours show the hour of the day", HourSpan(25), "01:00", "01:00:00", "01:00:00.000",
            "01:00:00.000000", "01:00:00.000000000", "1.01:00:00.000000000"},
        {"minus 1.5 s: sign only in the SD form", MillisecondSpan(-1500), "00:00", "00:00:01", "00:00:01.500",
            "00:00:01.500000", "00:00:01.500000000", "-00:00:01.500000000"},
        {"fractions truncate", nsSpan(3723, 987654321), "01:02", "01:02:03", "01:02:03.987", "01:02:03.987654",
            "01:02:03.987654321", "01:02:03.987654321"},
        {"small fractions keep their zeros", nsSpan(59, 1002003), "00:00", "00:00:59", "00:00:59.001",
            "00:00:59.001002", "00:00:59.001002003", "00:00:59.001002003"},
        {"negative days", DaySpan(-400) -= nsSpan(3599, 1), "00:59", "00:59:59", "00:59:59.000",
            "00:59:59.000000", "00:59:59.000000001", "-400.00:59:59.000000001"},
        {"largest 32-bit day count", DaySpan(2147483647), "00:00", "00:00:00", "00:00:00.000", "00:00:00.000000",
            "00:00:00.000000000", "2147483647.00:00:00.000000000"},
        {"max", TimeSpan::max(), "15:30", "15:30:07", "15:30:07.999", "15:30:07.999999", "15:30:07.999999999",
            "106751991167300.15:30:07.999999999"},
        {"min does not index out of the tables", TimeSpan::min(), "15:30", "15:30:08", "15:30:08.999",
            "15:30:08.999999", "15:30:08.999999999", "-106751991167300.15:30:08.999999999"},
    };
    for (const Case& c : cases)
    {
        // Names the row in failures, including those raised inside allForms(). EXPECT rather than
        // ASSERT lets the remaining formatters and rows run after a mismatch.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allForms(HHMMFormatter(), c.span), c.hhmm);
        EXPECT_EQ(allForms(HHMMSSFormatter(), c.span), c.hhmmss);
        EXPECT_EQ(allForms(HHMMSSmsecFormatter(), c.span), c.msec);
        EXPECT_EQ(allForms(HHMMSSusecFormatter(), c.span), c.usec);
        EXPECT_EQ(allForms(HHMMSSnsecFormatter(), c.span), c.nsec);
        EXPECT_EQ(allForms(SDHHMMSSnsecFormatter(), c.span), c.sd);
    }
}

#if defined(QUARN_TIME_PICOSECONDS)
TEST(Formatters, PicosecondForms)
{
    // 3723 s is 01:02:03; taking one picosecond away borrows a second, leaving 3722 s and
    // 999999999999 ps.
    const TimeSpan span = TimeSpan(3723, SubsecondValue<long>(-1));
    EXPECT_EQ(allForms(HHMMSSpsecFormatter(), span), "01:02:02.999999999999");
    // Below one nanosecond the span has no sign in the SD form.
    EXPECT_EQ(allForms(SDHHMMSSnsecFormatter(), TimeSpan(0, SubsecondValue<long>(-1))), "00:00:00.000000000");
    // 1500 ps truncates to 1 ns. A non-zero digit remains, so the sign is written, unlike for the
    // single picosecond above.
    EXPECT_EQ(allForms(SDHHMMSSnsecFormatter(), TimeSpan(0, SubsecondValue<long>(-1500))), "-00:00:00.000000001");
    // 8000000009 ps is 8 ms and 9 ps, so the twelve-digit fraction needs zeros both in front and
    // between: 008000000009.
    EXPECT_EQ(allForms(YYYYMMDDHHMMSSpsecFormatter(),
                  DateTime(2021, Months::March, 4, 5, 6, 7, SubsecondValue<unsigned long>(8000000009))),
        "20210304-05:06:07.008000000009");
}
#endif

TEST(Formatters, DateTimeForms)
{
    // One date-time per row and the text expected from seven formatters. The last four columns
    // differ only in how many fraction digits follow the seconds: none, three, six or nine.
    struct Case
    {
        const char* name;
        DateTime value;
        const char* yyyymm;
        const char* yyyymmdd;
        const char* iso;
        const char* seconds;
        const char* msec;
        const char* usec;
        const char* nsec;
    };
    // Fields are padded with zeros to a fixed width, so the year 999 becomes 0999. Fractions are
    // cut, not rounded: rounding 23:59:59.999999999 up would carry DateTime::max() past the year
    // 9999.
    const Case cases[] = {
        {"8 ms", dateTime(2021, 3, 4, 5, 6, 7, 8000000), "202103", "20210304", "2021-03-04", "20210304-05:06:07",
            "20210304-05:06:07.008", "20210304-05:06:07.008000", "20210304-05:06:07.008000000"},
        {"origin", DateTime(), "000101", "00010101", "0001-01-01", "00010101-00:00:00", "00010101-00:00:00.000",
            "00010101-00:00:00.000000", "00010101-00:00:00.000000000"},
        {"year 999 has four digits", dateTime(999, 12, 31, 23, 59, 59, 999999999), "099912", "09991231",
            "0999-12-31", "09991231-23:59:59", "09991231-23:59:59.999", "09991231-23:59:59.999999",
            "09991231-23:59:59.999999999"},
        {"max truncates", DateTime::max(), "999912", "99991231", "9999-12-31", "99991231-23:59:59",
            "99991231-23:59:59.999", "99991231-23:59:59.999999", "99991231-23:59:59.999999999"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allForms(YYYYMMFormatter(), c.value), c.yyyymm);
        EXPECT_EQ(allForms(YYYYMMDDFormatter(), c.value), c.yyyymmdd);
        EXPECT_EQ(allForms(IsoYYYYMMDDFormatter(), c.value), c.iso);
        EXPECT_EQ(allForms(YYYYMMDDHHMMSSFormatter(), c.value), c.seconds);
        EXPECT_EQ(allForms(YYYYMMDDHHMMSSmsecFormatter(), c.value), c.msec);
        EXPECT_EQ(allForms(YYYYMMDDHHMMSSusecFormatter(), c.value), c.usec);
        EXPECT_EQ(allForms(YYYYMMDDHHMMSSnsecFormatter(), c.value), c.nsec);
    }
}

TEST(Formatters, LogTimestampBufferBoundary)
{
    const DateTime t = dateTime(2021, 3, 4, 5, 6, 7, 8000000);
    // The text takes 21 characters: 8 for the date, 1 for '-', 8 for the clock and 4 for the point
    // and milliseconds. The 22nd place holds a '#' that must survive.
    char buffer[22];
    std::memset(buffer, '#', sizeof buffer);
    // With 20 places the whole text is refused instead of being cut, so a caller sees either 0 or
    // the full length.
    EXPECT_EQ(YYYYMMDDHHMMSSmsecFormatter()(t, buffer, 20), 0u);
    EXPECT_EQ(YYYYMMDDHHMMSSmsecFormatter()(t, buffer, 21), 21u);
    EXPECT_EQ(std::string(buffer, 21), "20210304-05:06:07.008");
    EXPECT_EQ(buffer[21], '#');
}

TEST(Formatters, CharArrayGrowsOnceByTheTextLength)
{
    CharArray array;
    array.append(std::string(60, 'a'));
    // The growth checks below mean something only if 60 characters still fit the inline storage,
    // hence ASSERT.
    ASSERT_TRUE(array.isInline());
    YYYYMMDDHHMMSSnsecFormatter()(DateTime(), array);
    EXPECT_FALSE(array.isInline());
    EXPECT_EQ(array.size(), 87u);
    // The nanosecond form adds 27 characters, 60 + 27 = 87, and the capacity becomes 87 * 3 / 2 =
    // 130 in integer arithmetic. Reserving for only part of the text first would base the capacity
    // on a smaller length.
    EXPECT_EQ(array.capacity(), 87u * 3 / 2);

    CharArray sd;
    sd.append(std::string(60, 'a'));
    // The length of the SD form depends on the sign and the day digits; here it is 21 characters.
    // Only the content is checked, not the capacity.
    SDHHMMSSnsecFormatter()(DaySpan(-1), sd);
    EXPECT_EQ(sd.toString(), std::string(60, 'a') + "-1.00:00:00.000000000");
}

TEST(Formatters, SdBufferMustHoldSignDaysAndClock)
{
    // Both parts are negative, so the sum is twelve days and one second below zero. The text has
    // 22 characters: sign, two day digits, point and an 18-character clock.
    const TimeSpan span = DaySpan(-12) -= SecondSpan(1);
    const std::string text = "-12.00:00:01.000000000";
    char buffer[32];
    // Tries each size from 0 to 21, so a length check that forgets the sign, the day digits or the
    // point fails at some size.
    for (std::size_t size = 0; size < text.size(); ++size)
    {
        SCOPED_TRACE(size);
        EXPECT_EQ(SDHHMMSSnsecFormatter()(span, buffer, size), 0u);
    }
    EXPECT_EQ(SDHHMMSSnsecFormatter()(span, buffer, text.size()), text.size());
    EXPECT_EQ(std::string(buffer, text.size()), text);
}

// Parsers: exact length, digits where digits stand, separators in place and a
// valid date and time; otherwise false and the target keeps its value.
TEST(Formatters, DateTimeParsers)
{
    using Parse = std::function<bool(const char*, std::size_t, DateTime&)>;
    // The formatter objects are called both to write and to parse. The Parse signature selects the
    // overload that takes text, length and a DateTime reference, which lets one table hold
    // different parsers.
    const Parse date = YYYYMMDDFormatter();
    const Parse seconds = YYYYMMDDHHMMSSFormatter();
    const Parse msec = YYYYMMDDHHMMSSmsecFormatter();
    const Parse nsec = YYYYMMDDHHMMSSnsecFormatter();
    // Wraps the static member so that it fits the same table. It accepts the 27-character
    // nanosecond form, which the rows with 26, 28 and 21 characters confirm.
    const Parse parseMember = [](const char* text, std::size_t length, DateTime& result) {
        return DateTime::parse(text, length, result);
    };
    struct Case
    {
        const char* name;
        // Points at one of the Parse locals above, which must outlive the table.
        const Parse* parse;
        const char* text;
        bool ok;
        // Compared only when ok is true; rejected rows fill it with none.
        DateTime expected;
    };
    const DateTime none;
    // Most rejected rows keep the right length so that a single rule decides. "-2024022" has the
    // eight characters of a date, so it must fail on the sign and not on its length.
    const Case cases[] = {
        {"date", &date, "20240229", true, DateTime(2024, Months::February, 29)},
        {"date too short", &date, "2024022", false, none},
        {"date too long", &date, "202402290", false, none},
        {"date with a sign", &date, "-2024022", false, none},
        {"no 30 February", &seconds, "20210230-00:00:00", false, none},
        {"leap day", &seconds, "20240229-23:59:59", true, dateTime(2024, 2, 29, 23, 59, 59)},
        {"hour 24", &seconds, "20210101-24:00:00", false, none},
        {"minute 60", &seconds, "20210101-00:60:00", false, none},
        {"second 60", &seconds, "20210101-00:00:60", false, none},
        {"blank instead of '-'", &seconds, "20210101 00:00:00", false, none},
        {"'.' instead of ':'", &seconds, "20210101-00.00:00", false, none},
        {"year 0", &seconds, "00000101-00:00:00", false, none},
        {"month 0", &seconds, "20210001-00:00:00", false, none},
        {"letter in the minutes", &seconds, "20210101-00:0a:00", false, none},
        {"milliseconds", &msec, "20210304-05:06:07.008", true, dateTime(2021, 3, 4, 5, 6, 7, 8000000)},
        {"',' before the fraction", &msec, "20210304-05:06:07,008", false, none},
        {"blank in the fraction", &msec, "20210304-05:06:07.0 8", false, none},
        {"nanoseconds", &nsec, "99991231-23:59:59.999999999", true, dateTime(9999, 12, 31, 23, 59, 59, 999999999)},
        {"DateTime::parse", &parseMember, "20210304-05:06:07.000000001", true,
            dateTime(2021, 3, 4, 5, 6, 7, 1)},
        {"DateTime::parse of 26 characters", &parseMember, "20210304-05:06:07.00000000", false, none},
        {"DateTime::parse of 28 characters", &parseMember, "20210304-05:06:07.0000000000", false, none},
        {"DateTime::parse of the millisecond form", &parseMember, "20210304-05:06:07.008", false, none},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No row expects this value, so a parser that stores even some fields before it rejects
        // the text is caught by the comparison with before.
        DateTime result = dateTime(1111, 11, 11, 11, 11, 11, 11);
        const DateTime before = result;
        EXPECT_EQ((*c.parse)(c.text, std::strlen(c.text), result), c.ok);
        EXPECT_EQ(result, c.ok ? c.expected : before);
    }
    DateTime untouched;
    // 27 is the length the parser accepts, so the null pointer alone has to cause the refusal.
    EXPECT_FALSE(DateTime::parse(nullptr, 27, untouched));
}

#if defined(QUARN_TIME_PICOSECONDS)
TEST(Formatters, PicosecondBuildParsers)
{
    DateTime result;
    // Six fraction digits make 24 characters, and 000009 means 9 microseconds, or 9000 ns. The
    // finer resolution of the build must not change how the digits are scaled.
    EXPECT_TRUE(YYYYMMDDHHMMSSusecFormatter()("20210304-05:06:07.000009", 24, result));
    EXPECT_EQ(result, dateTime(2021, 3, 4, 5, 6, 7, 9000));
    EXPECT_TRUE(YYYYMMDDHHMMSSpsecFormatter()("20210304-05:06:07.000000000009", 30, result));
    EXPECT_EQ(result, DateTime(2021, Months::March, 4, 5, 6, 7, SubsecondValue<unsigned long>(9)));
    // The bad character is the very last one, so everything before it has been valid. The result
    // must still hold the 9 ps from the previous parse.
    EXPECT_FALSE(YYYYMMDDHHMMSSpsecFormatter()("20210304-05:06:07.00000000000x", 30, result));
    EXPECT_EQ(result, DateTime(2021, Months::March, 4, 5, 6, 7, SubsecondValue<unsigned long>(9)));
}
#endif

// Every formatter with a parser reads back what it writes, across the range.
TEST(Formatters, WriteThenParseRoundTrip)
{
    // 997 days plus 1 h 1 min 11 s and an odd fraction, so date, clock and fraction all move from
    // one step to the next. The step is a whole number of nanoseconds; otherwise nine digits could
    // not restore the value in the picosecond build.
    const TimeSpan step = nsSpan(86400 * 997 + 3671, 123456789);
    TimeSpan last = DateTime::max().sinceOrigin();
    // Stopping one step before the maximum keeps the final t += step from leaving the DateTime
    // range.
    last -= step;
    std::size_t count = 0;
    for (DateTime t; t.sinceOrigin() <= last; t += step, ++count)
    {
        DateTime back;
        const std::string nsec = YYYYMMDDHHMMSSnsecFormatter()(t);
        // ASSERT ends the test at the first mismatch, which avoids thousands of repeated failures.
        ASSERT_TRUE(DateTime::parse(nsec.data(), nsec.size(), back)) << nsec;
        ASSERT_EQ(back, t) << nsec;

        const std::string seconds = YYYYMMDDHHMMSSFormatter()(t);
        ASSERT_TRUE(YYYYMMDDHHMMSSFormatter()(seconds.data(), seconds.size(), back)) << seconds;
        // The seconds form drops the fraction, so the expected value is rebuilt from the whole
        // seconds since the origin.
        ASSERT_EQ(back, DateTime(SecondSpan(t.sinceOrigin().totalSeconds()))) << seconds;
    }
    // Guards against a loop that ends early and so passes without testing much. The range of about
    // 3.65 million days gives roughly 3660 steps.
    EXPECT_GT(count, 3000u);
}

TEST(Formatters, TimeSpanParseGrammar)
{
    struct Case
    {
        const char* name;
        // A std::string with an explicit length, because some rows contain a NUL that a plain
        // literal would end at. In "7\0:00" all 5 characters reach the parser.
        std::string text;
        bool ok;
        TimeSpan expected;
    };
    const TimeSpan none;
    // A lone number means days, while clock text needs at least hours and minutes. A leading minus
    // covers the whole value: "-1.02:03:04.5" is -(86400 + 7200 + 180 + 4) s and another half
    // second below. Second 60 is accepted and carries, so "23:59:60" is 24 hours. A NUL ends the
    // text early, but what stands before it must be complete: "1.02" lacks its minutes.
    const Case cases[] = {
        {"days alone", "5", true, DaySpan(5)},
        {"negative days", "-2", true, DaySpan(-2)},
        {"hours and minutes", "1:2", true, TimeSpan(1, 2, 0)},
        {"leap second", "23:59:60", true, TimeSpan(24, 0, 0)},
        {"60 seconds are a minute", "00:00:60", true, MinuteSpan(1)},
        {"days and a fraction", "1.02:03:04.5", true, nsSpan(93784, 500000000)},
        {"negative everything", "-1.02:03:04.5", true, nsSpan(-93784, -500000000)},
        {"nine fraction digits", "0:0:0.000000001", true, nsSpan(0, 1)},
        {"largest day count", "2147483647", true, DaySpan(2147483647)},
        {"smallest day count that is allowed", "-2147483647", true, DaySpan(-2147483647)},
        {"NUL ends the text after the days", std::string("7\0:00", 5), true, DaySpan(7)},
        {"NUL ends the text after the minutes", std::string("1:02\0junk", 9), true, TimeSpan(1, 2, 0)},
        {"empty", "", false, none},
        {"plus sign", "+1", false, none},
        {"minus alone", "-", false, none},
        {"minus then colon", "-:1", false, none},
        {"hour 24", "24:00", false, none},
        {"minute 60", "1:60", false, none},
        {"second 61", "1:00:61", false, none},
        {"days and hours without minutes", "1.2", false, none},
        {"days then nothing", "1.", false, none},
        {"days then colon", "1.:00", false, none},
        {"nothing after the second colon", "01:02:", false, none},
        {"nothing after the point", "01:02:03.", false, none},
        {"three hour digits", "001:02", false, none},
        {"three hour digits after days", "1.001:02", false, none},
        {"three minute digits", "1:002", false, none},
        {"three second digits", "1:02:003", false, none},
        {"no minute digits", "1:", false, none},
        {"trailing character", "01:02x", false, none},
        {"trailing character after the fraction", "01:02:03.5x", false, none},
        {"trailing character after days", "5x", false, none},
        {"blank before", " 5", false, none},
        {"day count beyond 32 bits", "2147483648", false, none},
        {"eleven day digits", "99999999999", false, none},
        {"NUL where the hours must be followed by ':'", std::string("1.02\0:03", 8), false, none},
#if defined(QUARN_TIME_PICOSECONDS)
        {"twelve fraction digits", "-0.00:00:00.000000000001", true, TimeSpan(0, SubsecondValue<long>(-1))},
        {"thirteen fraction digits", "0:00:00.0000000000001", false, none},
#else
        {"ten fraction digits", "0:00:00.0000000001", false, none},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No accepted row yields -777 s, so this value shows whether a rejected text left the
        // target alone.
        TimeSpan result = SecondSpan(-777);
        EXPECT_EQ(TimeSpan::parse(c.text.data(), c.text.size(), result), c.ok);
        EXPECT_EQ(result, c.ok ? c.expected : SecondSpan(-777));
    }
    TimeSpan untouched;
    EXPECT_FALSE(TimeSpan::parse(nullptr, 3, untouched));
}

// What the SD formatter writes, TimeSpan::parse reads back.
TEST(Formatters, SdFormThenParseRoundTrip)
{
    // The spans use whole nanoseconds only, since the SD form writes nine digits and would lose
    // anything finer. The one with 2147483647 days and 86399.999999999 s reaches the end of the
    // largest day count that the parser takes.
    const TimeSpan spans[] = {TimeSpan(), nsSpan(1, 1), nsSpan(-1, -1), DaySpan(-400), nsSpan(86399, 999999999),
        DaySpan(2147483647) += nsSpan(86399, 999999999), MillisecondSpan(-1500)};
    for (const TimeSpan& span : spans)
    {
        const std::string text = SDHHMMSSnsecFormatter()(span);
        SCOPED_TRACE(text);
        TimeSpan back;
        // Without a successful parse, back would say nothing about the text, so the test stops
        // here.
        ASSERT_TRUE(TimeSpan::parse(text.data(), text.size(), back));
        EXPECT_EQ(back, span);
    }
}

}
