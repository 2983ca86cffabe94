/*
 * Validates and computes calendar dates by handing them to Quarn::Time::DateTime, while the
 * classes themselves hold plain fields. The checking constructors, and the deserialize functions
 * that end in them, build a DateTime and let its exception through. Ordering, arithmetic and
 * Date's text convert through TimeConversion::toDateTime again, so a date stored unchecked can
 * still throw there. YearMonth's text is formatted straight from its fields and checks nothing.
 */
#include "ice/protocol/Date.h"

#include "ice/protocol/TimeConversion.h"

#include "foundation/Exception.h"
#include "time/DateTime.h"
#include "time/Formatters.h"

#include <cstdio>
#include <limits>
#include <ostream>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

// A year read from a packed number must not be cut to 32 bits on its way to
// the check: 429496729703 would otherwise pass as March of year 1.
unsigned packedYear(unsigned long long year)
{
    if (year > std::numeric_limits<unsigned>::max())
        throw OutOfRangeException("year");
    return static_cast<unsigned>(year);
}

}

Quarn::Time::DateTime TimeConversion::toDateTime(const Date& date)
{
    return Quarn::Time::DateTime(date.year(), toTime(date.month()), date.day());
}

YearMonth::YearMonth(unsigned year, Months::Enum month)
    : year_(year)
    , month_(month)
{
    // The temporary exists only for its check; day 1 fits every month, so only the year or month
    // can be refused.
    Quarn::Time::DateTime(year, TimeConversion::toTime(month), 1);
}

void YearMonth::toString(std::string& text) const
{
    // Longest: ten digits of the year and ten of the month.
    char buffer[24];
    const int length = std::snprintf(buffer, sizeof(buffer), "%4u%02u", year_, static_cast<unsigned>(month_));
    text.append(buffer, static_cast<std::size_t>(length));
}

YearMonth YearMonth::deserialize(unsigned long long packed)
{
    // 202103 gives 202103 / 100 = 2021 and 202103 % 100 = 3; 202100 gives month 0, which the
    // constructor refuses.
    return YearMonth(packedYear(packed / 100), static_cast<Months::Enum>(packed % 100));
}

Date::Date(unsigned year, Months::Enum month, unsigned day)
    : yearMonth_(year, month, YearMonth::NoVerify())
    , day_(day)
{
    // Checks the three fields together, as the last valid day depends on month and year; the
    // result is dropped.
    TimeConversion::toDateTime(*this);
}

Date& Date::operator+=(const TimeSpan& span)
{
    Quarn::Time::DateTime moved = TimeConversion::toDateTime(*this);
    moved += TimeConversion::toTime(span);
    Quarn::Time::YearMonthDay date;
    moved.getDate(date);
    // Assigned last, so a throw above leaves the date as it was; the fields come from a DateTime
    // and need no second check.
    return *this = Date(date.year, static_cast<Months::Enum>(date.month), date.day, YearMonth::NoVerify());
}

Date& Date::operator-=(const TimeSpan& span)
{
    Quarn::Time::DateTime moved = TimeConversion::toDateTime(*this);
    moved -= TimeConversion::toTime(span);
    Quarn::Time::YearMonthDay date;
    moved.getDate(date);
    return *this = Date(date.year, static_cast<Months::Enum>(date.month), date.day, YearMonth::NoVerify());
}

void Date::toString(std::string& text) const
{
    Quarn::Time::YYYYMMDDFormatter()(TimeConversion::toDateTime(*this), text);
}

Date Date::deserialize(unsigned long long packed)
{
    // 20210304 gives year 2021, month 202103 % 100 = 3 and day 4.
    return Date(
        packedYear(packed / 10000), static_cast<Months::Enum>(packed / 100 % 100), static_cast<unsigned>(packed % 100));
}

bool operator<(const Date& a, const Date& b)
{
    return TimeConversion::toDateTime(a) < TimeConversion::toDateTime(b);
}

bool operator>(const Date& a, const Date& b)
{
    return b < a;
}

TimeSpan operator-(const Date& a, const Date& b)
{
    Quarn::Time::TimeSpan difference = TimeConversion::toDateTime(a).sinceOrigin();
    difference -= TimeConversion::toDateTime(b).sinceOrigin();
    return TimeConversion::fromTime(difference);
}

std::ostream& operator<<(std::ostream& out, const YearMonth& value)
{
    std::string text;
    value.toString(text);
    return out << text;
}

std::ostream& operator<<(std::ostream& out, const Date& value)
{
    std::string text;
    value.toString(text);
    return out << text;
}

}
}
}
}
