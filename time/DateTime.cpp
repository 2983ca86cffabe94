#include "time/DateTime.h"

#include "foundation/Exception.h"


namespace Quarn
{
namespace Time
{
QUARN_TIME_RESOLUTION_BEGIN

namespace
{

// Entry 0 is 0, entries 1 to 12 the month lengths, entries 13 to 25 the days
// of the year before month 1 to 12 and the year's length: entry 12 + m is the
// number of days in the year before month m.
struct YearTraits
{
    static constexpr std::int32_t LeapYearTraits[26] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0, 31, 60,
        91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
    static constexpr std::int32_t RegularYearTraits[26] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0, 31,
        59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
};

constexpr std::int64_t s_secondsPerDay = 86400;
// 9999-12-31 23:59:59 in seconds since the origin.
constexpr std::int64_t s_maxSeconds = 315537897599;

// Days in 400 years, in a century that does not end in a leap year, in 4 years
// with a leap year, in a regular year.
constexpr std::int64_t s_daysIn400Years = 146097;
constexpr std::int64_t s_daysIn100Years = 36524;
constexpr std::int64_t s_daysIn4Years = 1461;
constexpr std::int64_t s_daysInYear = 365;

const std::int32_t* yearTraits(bool leap) noexcept
{
    return leap ? YearTraits::LeapYearTraits : YearTraits::RegularYearTraits;
}

bool leapYear(unsigned year) noexcept
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

TimeSpan maxSpan() noexcept
{
#if defined(QUARN_TIME_PICOSECONDS)
    return TimeSpan(s_maxSeconds, SubsecondValue<long>(TimeSpan::unitsPerSecond_ - 1));
#else
    return TimeSpan(s_maxSeconds, TimeSpan::unitsPerSecond_ - 1);
#endif
}

bool inRange(const TimeSpan& span) noexcept
{
    return span >= TimeSpan::zero() && span <= maxSpan();
}

// Checks year, month and day in that order; returns the day number.
std::int64_t checkedDayNumber(unsigned year, Months::Enum month, unsigned day)
{
    if (year < 1 || year > 9999)
        throw OutOfRangeException("year");
    if (month < Months::January || month > Months::December)
        throw OutOfRangeException("month");
    const std::int32_t* traits = yearTraits(leapYear(year));
    if (day == 0 || day > static_cast<unsigned>(traits[month]))
        throw OutOfRangeException("day");
    const std::int64_t y = year - 1;
    return 365 * y + y / 4 - y / 100 + y / 400 + traits[12 + month] + day - 1;
}

std::int64_t checkedSeconds(unsigned year, Months::Enum month, unsigned day, unsigned hour, unsigned minute,
    unsigned second)
{
    const std::int64_t days = checkedDayNumber(year, month, day);
    if (hour > 23)
        throw OutOfRangeException("hour");
    if (minute > 59)
        throw OutOfRangeException("minute");
    if (second > 59)
        throw OutOfRangeException("second");
    return days * s_secondsPerDay + std::int64_t(hour) * 3600 + minute * 60 + second;
}

// The calendar date of a day number (days since the origin, at least 0).
void dateOfDay(std::int64_t n, YearMonthDay& date) noexcept
{
    const std::int64_t q400 = n / s_daysIn400Years;
    std::int64_t r = n % s_daysIn400Years;
    // The last day of a 400-year cycle makes a 5th "century" of one day: it is
    // the 366th day of the 4th year of the last block of the 4th century.
    std::int64_t c = r / s_daysIn100Years;
    if (c == 4)
        c = 3;
    r -= c * s_daysIn100Years;
    const std::int64_t q4 = r / s_daysIn4Years;
    r -= q4 * s_daysIn4Years;
    std::int64_t k = r / s_daysInYear;
    std::int64_t dayOfYear;
    if (k == 4)
    {
        k = 3;
        dayOfYear = r - 3 * s_daysInYear;
    }
    else
    {
        dayOfYear = r % s_daysInYear;
    }
    date.year = static_cast<std::uint32_t>(400 * q400 + 100 * c + 4 * q4 + k + 1);
    // The 25th block of a century lacks its leap day unless the century is the
    // 4th of its cycle.
    const bool leap = k == 3 && (q4 != 24 || c == 3);
    const std::int32_t* traits = yearTraits(leap);
    // No month is longer than 31 days, so month dayOfYear / 32 + 1 is never
    // past the right one.
    std::int64_t m = dayOfYear / 32 + 1;
    while (traits[13 + m] <= dayOfYear)
        ++m;
    date.month = static_cast<Months::Enum>(m);
    date.day = static_cast<std::uint32_t>(dayOfYear - traits[12 + m] + 1);
}

}

DateTime::DateTime(const TimeSpan& sinceOrigin)
    : span_(sinceOrigin)
{
    if (!inRange(sinceOrigin))
        throw OutOfRangeException("dateTime");
}

DateTime::DateTime(unsigned year, Months::Enum month, unsigned day)
    : span_(SecondSpan(checkedDayNumber(year, month, day) * s_secondsPerDay))
{
}

DateTime::DateTime(unsigned year, Months::Enum month, unsigned day, unsigned hour, unsigned minute, unsigned second)
    : span_(SecondSpan(checkedSeconds(year, month, day, hour, minute, second)))
{
}

#if defined(QUARN_TIME_PICOSECONDS)
DateTime::DateTime(unsigned year, Months::Enum month, unsigned day, unsigned hour, unsigned minute, unsigned second,
    const SubsecondValue<unsigned long>& picoseconds)
{
    const std::int64_t seconds = checkedSeconds(year, month, day, hour, minute, second);
    if (picoseconds.value > static_cast<unsigned long>(TimeSpan::unitsPerSecond_ - 1))
        throw OutOfRangeException("subsecond");
    span_ = TimeSpan(seconds, SubsecondValue<long>(static_cast<long>(picoseconds.value)));
}
#else
DateTime::DateTime(unsigned year, Months::Enum month, unsigned day, unsigned hour, unsigned minute, unsigned second,
    unsigned nanoseconds)
{
    const std::int64_t seconds = checkedSeconds(year, month, day, hour, minute, second);
    if (nanoseconds > static_cast<unsigned>(TimeSpan::unitsPerSecond_ - 1))
        throw OutOfRangeException("nanosecond");
    span_ = TimeSpan(seconds, static_cast<int>(nanoseconds));
}
#endif

unsigned DateTime::year() const noexcept
{
    YearMonthDay date;
    getDate(date);
    return date.year;
}

Months::Enum DateTime::month() const noexcept
{
    YearMonthDay date;
    getDate(date);
    return date.month;
}

unsigned DateTime::day() const noexcept
{
    YearMonthDay date;
    getDate(date);
    return date.day;
}

void DateTime::getDate(YearMonthDay& date) const noexcept
{
    dateOfDay(span_.totalSeconds() / s_secondsPerDay, date);
}

DateTime DateTime::getDate() const noexcept
{
    DateTime result;
    result.span_ = SecondSpan(span_.totalSeconds() - span_.totalSeconds() % s_secondsPerDay);
    return result;
}

TimeSpan DateTime::getTime() const noexcept
{
    TimeSpan time = SecondSpan(span_.totalSeconds() % s_secondsPerDay);
#if defined(QUARN_TIME_PICOSECONDS)
    time += TimeSpan(0, SubsecondValue<long>(span_.subseconds()));
#else
    time += TimeSpan(0, span_.subseconds());
#endif
    return time;
}

unsigned DateTime::dayOfWeek() const noexcept
{
    // The origin was a Monday.
    return static_cast<unsigned>((span_.totalSeconds() / s_secondsPerDay + 1) % 7);
}

DateTime& DateTime::operator+=(const TimeSpan& span)
{
    // Beyond these bounds the result is out of range whatever the sub-seconds,
    // and the sum below cannot overflow within them.
    if (span.totalSeconds() > s_maxSeconds + 1 || span.totalSeconds() < -(s_maxSeconds + 1))
        throw OutOfRangeException("dateTime");
    TimeSpan candidate(span_);
    candidate += span;
    if (!inRange(candidate))
        throw OutOfRangeException("dateTime");
    span_ = candidate;
    return *this;
}

DateTime& DateTime::operator-=(const TimeSpan& span)
{
    if (span.totalSeconds() > s_maxSeconds + 1 || span.totalSeconds() < -(s_maxSeconds + 1))
        throw OutOfRangeException("dateTime");
    TimeSpan candidate(span_);
    candidate -= span;
    if (!inRange(candidate))
        throw OutOfRangeException("dateTime");
    span_ = candidate;
    return *this;
}

bool DateTime::isValid(unsigned year, unsigned month, unsigned day) noexcept
{
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        return false;
    return day >= 1 && day <= static_cast<unsigned>(yearTraits(leapYear(year))[month]);
}

bool DateTime::isLeapYear(unsigned year) noexcept
{
    return leapYear(year);
}

unsigned DateTime::daysInMonth(unsigned year, Months::Enum month)
{
    if (year < 1 || year > 9999)
        throw OutOfRangeException("year");
    if (month < Months::January || month > Months::December)
        throw OutOfRangeException("month");
    return static_cast<unsigned>(yearTraits(leapYear(year))[month]);
}

DateTime DateTime::max() noexcept
{
    DateTime result;
    result.span_ = maxSpan();
    return result;
}

QUARN_TIME_RESOLUTION_END
}
}
