// Calendar instants: DateTime, with the Months enumeration and the
// YearMonthDay record.
//
// A DateTime is the TimeSpan elapsed since 0001-01-01 00:00:00 (the origin)
// on the proleptic Gregorian calendar, up to 9999-12-31 23:59:59 and one
// sub-second unit short of the next second. It carries no time zone: whether
// it is UTC or local time is up to whoever made it. Every DateTime that exists
// lies in that range; constructors and arithmetic that would leave it throw
// Quarn::OutOfRangeException naming the offending field and change nothing.
// Calendar fields are derived from the span on each call; nothing is cached.
//
// Pure values; distinct objects may be used from any threads.
#pragma once

#include "time/TimeSpan.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace Quarn
{
namespace Time
{

// The months, numbered as on the calendar.
struct Months
{
    enum Enum : std::int32_t
    {
        January = 1,
        February = 2,
        March = 3,
        April = 4,
        May = 5,
        June = 6,
        July = 7,
        August = 8,
        September = 9,
        October = 10,
        November = 11,
        December = 12
    };
};

struct YearMonthDay
{
    std::uint32_t year;
    Months::Enum month;
    // Day of the month, from 1.
    std::uint32_t day;
};

QUARN_TIME_RESOLUTION_BEGIN

class DateTime
{
public:
    // The origin, 0001-01-01 00:00:00.
    constexpr DateTime() noexcept
        : span_()
    {
    }

    // The instant sinceOrigin after the origin. Throws OutOfRangeException
    // "dateTime" when that is outside the valid range.
    explicit DateTime(const TimeSpan& sinceOrigin);

    // Midnight, or the given time, of a calendar date. The fields are checked
    // in this order and the first bad one is named by OutOfRangeException:
    // year outside 1..9999 "year", month outside 1..12 "month", day 0 or past
    // the month's end "day", hour above 23 "hour", minute above 59 "minute",
    // second above 59 "second", then the sub-second part.
    DateTime(unsigned year, Months::Enum month, unsigned day);
    DateTime(unsigned year, Months::Enum month, unsigned day, unsigned hour, unsigned minute, unsigned second);
#if defined(QUARN_TIME_PICOSECONDS)
    // Picoseconds above 999,999,999,999 are "subsecond".
    DateTime(unsigned year, Months::Enum month, unsigned day, unsigned hour, unsigned minute, unsigned second,
        const SubsecondValue<unsigned long>& picoseconds);
#else
    // Nanoseconds above 999,999,999 are "nanosecond".
    DateTime(unsigned year, Months::Enum month, unsigned day, unsigned hour, unsigned minute, unsigned second,
        unsigned nanoseconds);
#endif

    // The span since the origin: never negative, at most max().sinceOrigin().
    constexpr const TimeSpan& sinceOrigin() const noexcept { return span_; }

    unsigned year() const noexcept;
    Months::Enum month() const noexcept;
    unsigned day() const noexcept;
    void getDate(YearMonthDay& date) const noexcept;

    // Midnight of the same day.
    DateTime getDate() const noexcept;
    // The time of day.
    TimeSpan getTime() const noexcept;
    // 0 Sunday, 1 Monday ... 6 Saturday.
    unsigned dayOfWeek() const noexcept;

    // Move the instant. A result outside the valid range throws
    // OutOfRangeException "dateTime" and leaves this date-time unchanged.
    DateTime& operator+=(const TimeSpan& span);
    DateTime& operator-=(const TimeSpan& span);

    // Whether the three fields make a date of years 1 to 9999. Never throws.
    static bool isValid(unsigned year, unsigned month, unsigned day) noexcept;
    static bool isLeapYear(unsigned year) noexcept;
    // The length of the month. Throws OutOfRangeException "year" or "month".
    static unsigned daysInMonth(unsigned year, Months::Enum month);

    // The origin.
    static constexpr DateTime min() noexcept { return DateTime(); }
    // 9999-12-31 23:59:59 and unitsPerSecond_ - 1 sub-second units.
    static DateTime max() noexcept;
    // The origin (0001-01-01, not 1970-01-01).
    static constexpr DateTime epoch() noexcept { return DateTime(); }

    // Reads exactly YYYYMMDD-hh:mm:ss.fffffffff (27 characters), as
    // YYYYMMDDHHMMSSnsecFormatter does. Returns false and leaves result
    // untouched otherwise. Never throws.
    static bool parse(const char* text, std::size_t length, DateTime& result) noexcept;

    friend bool operator==(const DateTime& a, const DateTime& b) noexcept { return a.span_ == b.span_; }
    friend bool operator!=(const DateTime& a, const DateTime& b) noexcept { return a.span_ != b.span_; }
    friend bool operator<(const DateTime& a, const DateTime& b) noexcept { return a.span_ < b.span_; }
    friend bool operator>(const DateTime& a, const DateTime& b) noexcept { return a.span_ > b.span_; }
    friend bool operator<=(const DateTime& a, const DateTime& b) noexcept { return a.span_ <= b.span_; }
    friend bool operator>=(const DateTime& a, const DateTime& b) noexcept { return a.span_ >= b.span_; }

private:
    TimeSpan span_;
};

// Writes the YYYYMMDD-hh:mm:ss.fffffffff text of YYYYMMDDHHMMSSnsecFormatter.
std::ostream& operator<<(std::ostream& stream, const DateTime& dateTime);

QUARN_TIME_RESOLUTION_END
}
}
