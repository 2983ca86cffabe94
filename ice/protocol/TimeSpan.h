// A signed duration of the ICE interface, with nanosecond resolution.
//
// The library's public interface does not expose Quarn::Time; this type keeps
// its own plain fields and does every computation through the nanosecond
// build of Quarn::Time::TimeSpan.
//
// Thread safety: a plain value.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct TimeSpanFormats
{
    enum Enum : std::int32_t
    {
        // hh:mm:ss, the hour within the day, without sign.
        HHMMSS = 0,
        // hh:mm:ss.fff, likewise.
        HHMMSSmsec = 1,
        // [-][days.]hh:mm:ss.fffffffff
        SDHHMMSSnsec = 2
    };
};

// Seconds and nanoseconds, always normalised: |nanoseconds| below 10^9 and
// never of the sign opposite to the seconds.
class QUARN_API TimeSpan
{
public:
    // The zero span.
    static const TimeSpan Zero;

    constexpr TimeSpan() noexcept
        : seconds_(0)
        , nanoseconds_(0)
    {
    }

    // Any nanosecond count is accepted and normalised into the seconds.
    TimeSpan(long long seconds, int nanoseconds) noexcept;
    // hours × 3600 + minutes × 60 + seconds plus the nanoseconds, normalised;
    // the parts may have any values and signs.
    TimeSpan(int hours, int minutes, int seconds, int nanoseconds) noexcept;
    // The same with days × 86400 added.
    TimeSpan(int days, int hours, int minutes, int seconds, int nanoseconds) noexcept;

    // The parts of the span, each truncated toward zero and so carrying its
    // sign: whole days; hours within the day (-23..23); minutes and seconds
    // within the hour and minute; the sub-second part in milliseconds and in
    // microseconds (whole seconds not included).
    int days() const noexcept;
    int hours() const noexcept;
    int minutes() const noexcept;
    int seconds() const noexcept;
    int milliseconds() const noexcept;
    int microseconds() const noexcept;

    // Span arithmetic, normalised; overflow of the seconds is not detected.
    TimeSpan& operator+=(const TimeSpan& other) noexcept;
    TimeSpan& operator-=(const TimeSpan& other) noexcept;

    friend bool operator==(const TimeSpan& a, const TimeSpan& b) noexcept
    {
        return a.seconds_ == b.seconds_ && a.nanoseconds_ == b.nanoseconds_;
    }
    friend bool operator!=(const TimeSpan& a, const TimeSpan& b) noexcept { return !(a == b); }
    friend bool operator<(const TimeSpan& a, const TimeSpan& b) noexcept
    {
        return a.seconds_ < b.seconds_ || (a.seconds_ == b.seconds_ && a.nanoseconds_ < b.nanoseconds_);
    }
    friend bool operator>(const TimeSpan& a, const TimeSpan& b) noexcept { return b < a; }

    // Appends the span in the given format. Any other format throws Error
    // (code Generic) "Unknown TimeSpan serialization format specified. " and
    // appends nothing.
    void toString(std::string& text, TimeSpanFormats::Enum format) const;

    // A time of day packed into a decimal number: hhmmssfff for HHMMSSmsec,
    // hhmmss for HHMMSS. The fields are not range-checked (99 minutes are
    // normalised into the hours). Any other format throws Error (code
    // Generic) "Unsupported format for packed into number time specified.".
    static TimeSpan deserialize(unsigned long long packed, TimeSpanFormats::Enum format);

    // Reads [-]D or [-][D.]h:m[:s[.f]] with up to 9 fraction digits. Throws
    // Error (code Generic) "Time format is invalid ('<text>')." otherwise.
    static TimeSpan deserialize(const std::string& text);

private:
    friend struct TimeConversion;

    std::int64_t seconds_;
    std::int32_t nanoseconds_;
};

// Writes the SDHHMMSSnsec text.
QUARN_API std::ostream& operator<<(std::ostream& out, const TimeSpan& span);

}
}
}
}
