// Signed durations: TimeSpan and the unit spans (DaySpan ... NanosecondSpan,
// and PicosecondSpan in the picosecond build).
//
// A span is whole seconds plus a sub-second part in units of 1/unitsPerSecond_
// second: nanoseconds (int32) in the ICE build, picoseconds (int64) in the CME
// build. Every constructor and operator leaves the span normalised: the
// sub-second part is below one second in magnitude and never carries the
// opposite sign to the seconds, so spans order by seconds, then sub-seconds.
//
// Arithmetic does not detect overflow of the 64-bit seconds: it wraps. Nothing
// in the design comes near that range (292 billion years).
//
// Pure values; distinct objects may be used from any threads.
#pragma once

#include "time/Resolution.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace Quarn
{
namespace Time
{
QUARN_TIME_RESOLUTION_BEGIN

#if defined(QUARN_TIME_PICOSECONDS)
// Marks a number as picoseconds in constructor calls: SubsecondValue<long> for
// spans, SubsecondValue<unsigned long> for date-times.
template <typename T>
struct SubsecondValue
{
    constexpr explicit SubsecondValue(T picoseconds) noexcept
        : value(picoseconds)
    {
    }
    T value;
};
#endif

namespace Details
{
// Two's complement arithmetic without undefined behaviour on overflow.
constexpr std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrappingSubtract(std::int64_t a, std::int64_t b) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
}

class TimeSpan
{
public:
#if defined(QUARN_TIME_PICOSECONDS)
    using Subseconds = std::int64_t;
    static constexpr Subseconds unitsPerSecond_ = 1000000000000;
#else
    using Subseconds = std::int32_t;
    static constexpr Subseconds unitsPerSecond_ = 1000000000;
#endif

    // Zero.
    constexpr TimeSpan() noexcept
        : seconds_(0)
        , subseconds_(0)
    {
    }

#if defined(QUARN_TIME_PICOSECONDS)
    // Any picosecond count is accepted and normalised into the seconds.
    TimeSpan(long seconds, const SubsecondValue<long>& picoseconds) noexcept
        : seconds_(seconds)
        , subseconds_(picoseconds.value)
    {
        normalize();
    }

    // days × 86400 + hours × 3600 + minutes × 60 + seconds, plus the
    // picoseconds, normalised. The parts may have any values and signs.
    TimeSpan(int days, int hours, int minutes, int seconds, const SubsecondValue<long>& picoseconds) noexcept
        : seconds_(wholeSeconds(days, hours, minutes, seconds))
        , subseconds_(picoseconds.value)
    {
        normalize();
    }
#else
    // Any nanosecond count is accepted and normalised into the seconds:
    // (5, 1,500,000,000) is 6.5 s.
    TimeSpan(long seconds, int nanoseconds) noexcept
        : seconds_(seconds)
        , subseconds_(nanoseconds)
    {
        normalize();
    }

    // days × 86400 + hours × 3600 + minutes × 60 + seconds, plus the
    // nanoseconds, normalised. The parts may have any values and signs.
    TimeSpan(int days, int hours, int minutes, int seconds, int nanoseconds) noexcept
        : seconds_(wholeSeconds(days, hours, minutes, seconds))
        , subseconds_(nanoseconds)
    {
        normalize();
    }
#endif

    // hours × 3600 + minutes × 60 + seconds; no range checks.
    TimeSpan(int hours, int minutes, int seconds) noexcept
        : seconds_(wholeSeconds(0, hours, minutes, seconds))
        , subseconds_(0)
    {
    }

    // The whole seconds of the span (all of them, unlike seconds()).
    constexpr std::int64_t totalSeconds() const noexcept { return seconds_; }
    // The sub-second part in units of 1/unitsPerSecond_ second, with the sign
    // of the span.
    constexpr Subseconds subseconds() const noexcept { return subseconds_; }

    // The calendar-like parts, each truncated toward zero and so carrying the
    // sign of the span; none looks at the sub-seconds. days() is truncated to
    // 32 bits for spans beyond about 5.8 million years.
    std::int32_t days() const noexcept { return static_cast<std::int32_t>(seconds_ / 86400); }
    // In -23..23.
    std::int32_t hours() const noexcept { return static_cast<std::int32_t>(seconds_ / 3600 % 24); }
    // In -59..59.
    std::int32_t minutes() const noexcept { return static_cast<std::int32_t>(seconds_ / 60 % 60); }
    // The seconds within the minute, -59..59.
    std::int32_t seconds() const noexcept { return static_cast<std::int32_t>(seconds_ % 60); }

    // The sub-second part alone in the unit, truncated: 0..999 (milliseconds),
    // 0..999,999 (microseconds), 0..999,999,999 (nanoseconds) in magnitude.
    std::int32_t milliseconds() const noexcept
    {
        return static_cast<std::int32_t>(subseconds_ / (unitsPerSecond_ / 1000));
    }
    std::int32_t microseconds() const noexcept
    {
        return static_cast<std::int32_t>(subseconds_ / (unitsPerSecond_ / 1000000));
    }
#if defined(QUARN_TIME_PICOSECONDS)
    std::int32_t nanoseconds() const noexcept { return static_cast<std::int32_t>(subseconds_ / 1000); }
#endif

    // Both fields negated when either is negative. A span of -2^63 whole
    // seconds (min() among them) has no positive counterpart and is returned
    // unchanged.
    TimeSpan absolute() const noexcept
    {
        TimeSpan result(*this);
        if ((seconds_ < 0 || subseconds_ < 0) && seconds_ != INT64_MIN)
        {
            result.seconds_ = -seconds_;
            result.subseconds_ = static_cast<Subseconds>(-subseconds_);
        }
        return result;
    }

    TimeSpan& operator+=(const TimeSpan& other) noexcept
    {
        seconds_ = Details::wrappingAdd(seconds_, other.seconds_);
        subseconds_ = static_cast<Subseconds>(subseconds_ + other.subseconds_);
        normalize();
        return *this;
    }

    TimeSpan& operator-=(const TimeSpan& other) noexcept
    {
        seconds_ = Details::wrappingSubtract(seconds_, other.seconds_);
        subseconds_ = static_cast<Subseconds>(subseconds_ - other.subseconds_);
        normalize();
        return *this;
    }

    // Moves whole seconds out of the sub-second part, then borrows one second
    // when the two fields have opposite signs: (5 s, -0.3 s) becomes
    // (4 s, 0.7 s) and (-5 s, 0.3 s) becomes (-4 s, -0.7 s).
    void normalize() noexcept
    {
        seconds_ = Details::wrappingAdd(seconds_, subseconds_ / unitsPerSecond_);
        subseconds_ = static_cast<Subseconds>(subseconds_ % unitsPerSecond_);
        if (seconds_ > 0 && subseconds_ < 0)
        {
            --seconds_;
            subseconds_ = static_cast<Subseconds>(subseconds_ + unitsPerSecond_);
        }
        else if (seconds_ < 0 && subseconds_ > 0)
        {
            ++seconds_;
            subseconds_ = static_cast<Subseconds>(subseconds_ - unitsPerSecond_);
        }
    }

    static constexpr TimeSpan zero() noexcept { return TimeSpan(); }
    static constexpr TimeSpan min() noexcept
    {
        return TimeSpan(INT64_MIN, static_cast<Subseconds>(-(unitsPerSecond_ - 1)), Raw());
    }
    static constexpr TimeSpan max() noexcept { return TimeSpan(INT64_MAX, unitsPerSecond_ - 1, Raw()); }

    // Reads [-]D or [-][D.]h:m[:s[.f]] (days, hours, minutes, seconds and a
    // fraction of up to 9 digits, 12 in the picosecond build). Returns false
    // and leaves result untouched on any malformed or out-of-range text.
    // Never throws.
    static bool parse(const char* text, std::size_t length, TimeSpan& result) noexcept;

    friend constexpr bool operator==(const TimeSpan& a, const TimeSpan& b) noexcept
    {
        return a.seconds_ == b.seconds_ && a.subseconds_ == b.subseconds_;
    }
    friend constexpr bool operator!=(const TimeSpan& a, const TimeSpan& b) noexcept { return !(a == b); }
    friend constexpr bool operator<(const TimeSpan& a, const TimeSpan& b) noexcept
    {
        return a.seconds_ < b.seconds_ || (a.seconds_ == b.seconds_ && a.subseconds_ < b.subseconds_);
    }
    friend constexpr bool operator>(const TimeSpan& a, const TimeSpan& b) noexcept { return b < a; }
    friend constexpr bool operator<=(const TimeSpan& a, const TimeSpan& b) noexcept { return !(b < a); }
    friend constexpr bool operator>=(const TimeSpan& a, const TimeSpan& b) noexcept { return !(a < b); }

protected:
    // A span from fields that are already normalised.
    static constexpr TimeSpan fromParts(std::int64_t seconds, std::int64_t subseconds) noexcept
    {
        return TimeSpan(seconds, static_cast<Subseconds>(subseconds), Raw());
    }

private:
    struct Raw
    {
    };
    constexpr TimeSpan(std::int64_t seconds, Subseconds subseconds, Raw) noexcept
        : seconds_(seconds)
        , subseconds_(subseconds)
    {
    }

    static constexpr std::int64_t wholeSeconds(int days, int hours, int minutes, int seconds) noexcept
    {
        return std::int64_t(days) * 86400 + std::int64_t(hours) * 3600 + std::int64_t(minutes) * 60 + seconds;
    }

    std::int64_t seconds_;
    Subseconds subseconds_;
};

// Writes the [-][days.]hh:mm:ss.fffffffff text of SDHHMMSSnsecFormatter.
std::ostream& operator<<(std::ostream& stream, const TimeSpan& span);

// The unit spans: a TimeSpan made from a count of one unit. Quotient and
// remainder truncate toward zero, so both fields keep the sign of the count.
class DaySpan : public TimeSpan
{
public:
    explicit DaySpan(int days) noexcept
        : TimeSpan(fromParts(std::int64_t(days) * 86400, 0))
    {
    }
};

class HourSpan : public TimeSpan
{
public:
    explicit HourSpan(int hours) noexcept
        : TimeSpan(hours, 0, 0)
    {
    }
};

class MinuteSpan : public TimeSpan
{
public:
    explicit MinuteSpan(int minutes) noexcept
        : TimeSpan(0, minutes, 0)
    {
    }
};

class SecondSpan : public TimeSpan
{
public:
    explicit SecondSpan(long seconds) noexcept
        : TimeSpan(fromParts(seconds, 0))
    {
    }
};

class MillisecondSpan : public TimeSpan
{
public:
    explicit MillisecondSpan(long milliseconds) noexcept
        : TimeSpan(fromParts(milliseconds / 1000, milliseconds % 1000 * (unitsPerSecond_ / 1000)))
    {
    }
};

class MicrosecondSpan : public TimeSpan
{
public:
    explicit MicrosecondSpan(long microseconds) noexcept
        : TimeSpan(fromParts(microseconds / 1000000, microseconds % 1000000 * (unitsPerSecond_ / 1000000)))
    {
    }
};

class NanosecondSpan : public TimeSpan
{
public:
    explicit NanosecondSpan(long nanoseconds) noexcept
        : TimeSpan(fromParts(nanoseconds / 1000000000, nanoseconds % 1000000000 * (unitsPerSecond_ / 1000000000)))
    {
    }
};

#if defined(QUARN_TIME_PICOSECONDS)
class PicosecondSpan : public TimeSpan
{
public:
    explicit PicosecondSpan(long picoseconds) noexcept
        : TimeSpan(fromParts(picoseconds / unitsPerSecond_, picoseconds % unitsPerSecond_))
    {
    }
};
#endif

QUARN_TIME_RESOLUTION_END
}
}
