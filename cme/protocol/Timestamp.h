// Nanosecond time values of the handler and their text.
//
// Timestamp counts nanoseconds since 1970-01-01 00:00:00; whether that is UTC
// or local wall-clock time depends on the watch that produced it. TimeSpan is
// a signed duration in nanoseconds.
//
// Thread safety: values and reentrant functions.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

struct QUARN_API Month
{
    enum Enum : std::int32_t
    {
        January = 1,
        February,
        March,
        April,
        May,
        June,
        July,
        August,
        September,
        October,
        November,
        December
    };
};

class QUARN_API Timestamp
{
public:
    constexpr Timestamp() noexcept
        : ticks_(0)
    {
    }

    // ticks: nanoseconds since the epoch.
    constexpr explicit Timestamp(std::uint64_t ticks) noexcept
        : ticks_(ticks)
    {
    }

    constexpr std::uint64_t ticks() const noexcept { return ticks_; }

    // The count of a calendar moment. Throws Quarn::OutOfRangeException naming
    // the first component out of its range ("year", "month", "day", "hour",
    // "minute", "second", "subsecond" for a nanosecond above 999999999), and
    // std::out_of_range "Cannot initialize time stamp because its components
    // don't fit into a valid range. " for a moment before the epoch or beyond
    // the largest count (2554-07-21 23:34:33.709551615).
    static std::uint64_t toTicks(unsigned year, Month::Enum month, unsigned day, unsigned hour, unsigned minute,
                                 unsigned second, unsigned nanosecond);

    // The calendar date of a count. Never fails.
    static void toDate(std::uint64_t ticks, unsigned& year, Month::Enum& month, unsigned& day) noexcept;

private:
    std::uint64_t ticks_;
};

constexpr bool operator==(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() == right.ticks();
}
constexpr bool operator!=(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() != right.ticks();
}
constexpr bool operator<(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() < right.ticks();
}
constexpr bool operator<=(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() <= right.ticks();
}
constexpr bool operator>(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() > right.ticks();
}
constexpr bool operator>=(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() >= right.ticks();
}

class QUARN_API TimeSpan
{
public:
    constexpr TimeSpan() noexcept
        : ticks_(0)
    {
    }

    // ticks: nanoseconds, negative for a span backwards.
    constexpr explicit TimeSpan(std::int64_t ticks) noexcept
        : ticks_(ticks)
    {
    }

    constexpr std::int64_t ticks() const noexcept { return ticks_; }

private:
    std::int64_t ticks_;
};

constexpr bool operator==(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() == right.ticks();
}
constexpr bool operator!=(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() != right.ticks();
}
constexpr bool operator<(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() < right.ticks();
}
constexpr bool operator<=(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() <= right.ticks();
}
constexpr bool operator>(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() > right.ticks();
}
constexpr bool operator>=(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() >= right.ticks();
}

// Fixed text forms; each appends, every field zero-filled to its width.

// HH:MM:SS of the span's magnitude: hours of the day, no days, no sign.
QUARN_API void toStrAsHHMMSS(std::string& out, const TimeSpan& span);
// HH:MM:SS.sss of the span's magnitude, milliseconds truncated.
QUARN_API void toStrAsHHMMSSmsec(std::string& out, const TimeSpan& span);
// [-][D.]HH:MM:SS.nnnnnnnnn: the sign of a negative span, whole days only
// when there are any.
QUARN_API void toStrAsSDHHMMSSnsec(std::string& out, const TimeSpan& span);

QUARN_API void toStrAsYYYYMMDD(std::string& out, const Timestamp& time);
QUARN_API void toStrAsYYYYMMDDHHMMSS(std::string& out, const Timestamp& time);
QUARN_API void toStrAsYYYYMMDDHHMMSSmsec(std::string& out, const Timestamp& time);
// YYYYMMDD-HH:MM:SS.nnnnnnnnn, the form of the log files.
QUARN_API void toStrAsYYYYMMDDHHMMSSnsec(std::string& out, const Timestamp& time);

// Reads exactly YYYYMMDD-HH:MM:SS.nnnnnnnnn (27 characters) naming an existing
// date, hours up to 23, minutes and seconds up to 59, at or after the epoch
// and within the count's range. Returns true and stores the count, or false
// leaving `time` unchanged. Never throws.
QUARN_API bool fromStr(Timestamp& time, const char* text, unsigned long length);

}
