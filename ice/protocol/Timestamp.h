// An instant of the ICE interface, such as the receive time of a message.
//
// A Timestamp is the span elapsed since 0001-01-01 00:00:00 (not 1970), with
// nanosecond resolution. Valid timestamps lie in years 1 to 9999; the type
// does not enforce it, but every calendar operation throws
// Quarn::OutOfRangeException "dateTime" for a timestamp outside that range.
//
// Thread safety: a plain value; now() and utcNow() are reentrant.
#pragma once

#include "ice/protocol/Date.h"
#include "ice/protocol/Enumerations.h"
#include "ice/protocol/TimeSpan.h"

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

struct TimestampFormats
{
    enum Enum : std::int32_t
    {
        // YYYYMMDD-hh:mm:ss (17 characters)
        YYYYMMDDHHMMSS = 0,
        // YYYYMMDD-hh:mm:ss.fff (21 characters)
        YYYYMMDDHHMMSSmsec = 1,
        // YYYYMMDD-hh:mm:ss.fffffffff (27 characters)
        YYYYMMDDHHMMSSnsec = 2
    };
};

class QUARN_API Timestamp
{
public:
    // The origin, 0001-01-01 00:00:00.
    constexpr Timestamp() noexcept { }

    // Midnight of the date, or the given time of it. Throws
    // Quarn::OutOfRangeException naming the first bad field: "year", "month",
    // "day", "hour", "minute", "second" or "nanosecond" (above 999,999,999).
    Timestamp(unsigned year, Months::Enum month, unsigned day);
    Timestamp(unsigned year, Months::Enum month, unsigned day, unsigned hour, unsigned minute, unsigned second,
        unsigned nanoseconds);

    // The instant `sinceOrigin` after the origin, stored unchecked.
    explicit Timestamp(const TimeSpan& sinceOrigin) noexcept
        : sinceOrigin_(sinceOrigin)
    {
    }

    // Midnight of the same day.
    Timestamp date() const;
    // Stores the calendar date in `result`.
    void date(Date& result) const;
    // The time of day.
    TimeSpan time() const;
    unsigned year() const;
    Months::Enum month() const;
    unsigned day() const;
    DaysOfWeek::Enum dayOfWeek() const;

    friend bool operator==(const Timestamp& a, const Timestamp& b) noexcept { return a.sinceOrigin_ == b.sinceOrigin_; }
    friend bool operator!=(const Timestamp& a, const Timestamp& b) noexcept { return !(a == b); }
    friend bool operator<(const Timestamp& a, const Timestamp& b) noexcept { return a.sinceOrigin_ < b.sinceOrigin_; }
    friend bool operator>(const Timestamp& a, const Timestamp& b) noexcept { return b < a; }

    // Span arithmetic, unchecked.
    Timestamp& operator+=(const TimeSpan& span) noexcept
    {
        sinceOrigin_ += span;
        return *this;
    }
    Timestamp& operator-=(const TimeSpan& span) noexcept
    {
        sinceOrigin_ -= span;
        return *this;
    }

    // The current local time and the current UTC time.
    static Timestamp now() noexcept;
    static Timestamp utcNow() noexcept;

    // Appends the timestamp in the given format. Any other format throws
    // Error (code Generic) "Unknown Timestamp serialization format
    // specified." and appends nothing.
    void toString(std::string& text, TimestampFormats::Enum format) const;

    // A date and time packed into a decimal number: YYYYMMDDhhmmssfff for
    // YYYYMMDDHHMMSSmsec, YYYYMMDDhhmmss for YYYYMMDDHHMMSS, validated as by
    // the checking constructor. Any other format throws Error (code Generic)
    // "Unsupported format for packed into number timestamp specified. ".
    static Timestamp deserialize(unsigned long long packed, TimestampFormats::Enum format);

    // Reads YYYYMMDD-hh:mm:ss. followed by exactly 3, 6 or 9 fraction digits
    // (milliseconds, microseconds, nanoseconds); every field has exactly its
    // digits, without signs or blanks. Throws Error (code Generic) "Timestamp
    // format is invalid ('<text>')." for any other text, and
    // Quarn::OutOfRangeException naming the field for an impossible date or
    // time.
    static Timestamp deserialize(const std::string& text);

private:
    friend struct TimeConversion;

    TimeSpan sinceOrigin_;
};

// The difference of the two instants.
QUARN_API TimeSpan operator-(const Timestamp& a, const Timestamp& b);

// Writes the YYYYMMDDHHMMSSnsec text.
QUARN_API std::ostream& operator<<(std::ostream& out, const Timestamp& value);

}
}
}
}
