// Conversions between the ICE time values and Quarn::Time (internal).
//
// The feed builds message timestamps from Quarn::Time::DateTime values; the
// ICE value types do their own calendar work through these conversions.
#pragma once

#include "ice/protocol/Enumerations.h"

#include "time/DateTime.h"
#include "time/TimeSpan.h"

#include <cstdint>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class Date;
class TimeSpan;
class Timestamp;

// Each value type's conversions are defined in its own source file (Date.cpp,
// TimeSpan.cpp, Timestamp.cpp), which this header must therefore not include.
struct TimeConversion
{
    static Quarn::Time::TimeSpan toTime(const TimeSpan& span) noexcept;

    // The fields are normalised already: stored as they are.
    static TimeSpan fromTime(const Quarn::Time::TimeSpan& span) noexcept;

    // Throws Quarn::OutOfRangeException "dateTime" outside years 1 to 9999.
    static Quarn::Time::DateTime toDateTime(const Timestamp& timestamp);

    static const TimeSpan& sinceOrigin(const Timestamp& timestamp) noexcept;

    static Timestamp fromDateTime(const Quarn::Time::DateTime& dateTime) noexcept;

    // Midnight of the date; throws Quarn::OutOfRangeException naming "year",
    // "month" or "day" for an unchecked invalid date.
    static Quarn::Time::DateTime toDateTime(const Date& date);

    static Quarn::Time::Months::Enum toTime(Months::Enum month) noexcept
    {
        // Both number the months 1 to 12.
        return static_cast<Quarn::Time::Months::Enum>(static_cast<std::int32_t>(month));
    }
};

}
}
}
}
