/*
 * Converts a log line's time field to microseconds since 1970. read() tries readExactLayout(),
 * which checks the text character by character and computes the date with integers, and falls back
 * to readWithFacet() when that returns false. The fallback reuses one string stream per object, so
 * its state must be cleared before each parse. The output value is written only on success.
 */
#include "ice/handler-core/LogTimeText.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <locale>
#include <sstream>
#include <string>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

constexpr std::int64_t s_microsecondsPerSecond = 1000000;
constexpr std::int64_t s_secondsPerDay = 86400;

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Needs characters already checked as digits; the callers pass at most four, so the int cannot
// overflow.
int digits(const char* text, std::size_t count) noexcept
{
    int value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool isLeapYear(int year) noexcept
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) noexcept
{
    static const int s_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so it must be 1 to 12; readExactLayout() tests that range
    // before it calls.
    return month == 2 && isLeapYear(year) ? 29 : s_days[month - 1];
}

// Days from 1970-01-01 to the proleptic Gregorian date.
std::int64_t daysFromCivil(int year, int month, int day) noexcept
{
    // Counts years from March, so that the leap day falls at the end of a year: 1970-01-01 becomes
    // year 1969, day 306, in era 4, giving 4 * 146097 + 135080 - 719468 = 0.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}

struct LogTimeText::Stream
{
    Stream()
    {
        // The locale owns the facet.
        in.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_input_facet("%Y%m%d-%H:%M:%S%F")));
    }

    std::istringstream in;
    std::string text;
};

LogTimeText::LogTimeText()
    : stream_(new Stream)
{
}

LogTimeText::~LogTimeText() = default;

bool LogTimeText::read(const char* text, std::size_t size, std::int64_t* microseconds)
{
    if (readExactLayout(text, size, microseconds))
        return true;
    return readWithFacet(text, size, microseconds);
}

bool LogTimeText::readWithFacet(const char* text, std::size_t size, std::int64_t* microseconds)
{
    static const boost::posix_time::ptime s_epoch(boost::gregorian::date(1970, 1, 1));
    try
    {
        stream_->text.assign(text, size);
        // Clears the end-of-file or failure bits left by the previous text; with them set, the
        // next extraction would fail at once.
        stream_->in.clear();
        stream_->in.str(stream_->text);
        boost::posix_time::ptime time;
        stream_->in >> time;
        if (stream_->in.fail() || time.is_special())
            return false;
        *microseconds = (time - s_epoch).total_microseconds();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool LogTimeText::readExactLayout(const char* text, std::size_t size, std::int64_t* microseconds) noexcept
{
    // YYYYMMDD-HH:MM:SS[.f...]
    static const char s_layout[] = "dddddddd-dd:dd:dd";
    constexpr std::size_t s_layoutSize = sizeof(s_layout) - 1;
    if (size < s_layoutSize)
        return false;
    for (std::size_t i = 0; i < s_layoutSize; ++i)
    {
        if (s_layout[i] == 'd' ? !isDigit(text[i]) : text[i] != s_layout[i])
            return false;
    }
    std::int64_t fraction = 0;
    if (size > s_layoutSize)
    {
        if (text[s_layoutSize] != '.')
            return false;
        std::int64_t scale = s_microsecondsPerSecond;
        for (std::size_t i = s_layoutSize + 1; i < size; ++i)
        {
            if (!isDigit(text[i]))
                return false;
            // Digits below the microsecond are read and dropped.
            if (scale > 1)
            {
                // The scale falls tenfold before each digit is added: ".25" adds 2 * 100000 and 5
                // * 10000, giving 250000. After six digits it is 1, so the rest are truncated, not
                // rounded.
                scale /= 10;
                fraction += (text[i] - '0') * scale;
            }
        }
    }
    const int year = digits(text, 4);
    const int month = digits(text + 4, 2);
    const int day = digits(text + 6, 2);
    const int hour = digits(text + 9, 2);
    const int minute = digits(text + 12, 2);
    const int second = digits(text + 15, 2);
    // The facet's calendar spans 1400 to 9999; clock fields beyond the day
    // are left to the facet, which adds them as a duration.
    if (year < 1400 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    // Before 1970 the day count is negative while clock and fraction still count forward:
    // 19691231-23:59:59.5 gives -86400 + 86399 = -1 second, then -1000000 + 500000 = -500000
    // microseconds.
    const std::int64_t seconds = daysFromCivil(year, month, day) * s_secondsPerDay + hour * 3600 + minute * 60 + second;
    *microseconds = seconds * s_microsecondsPerSecond + fraction;
    return true;
}

}
}
}
