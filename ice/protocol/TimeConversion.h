// Conversions between the ICE time values and Quarn::Time (internal).
//
// The feed builds message timestamps from Quarn::Time::DateTime values; the
// ICE value types do their own calendar work through these conversions.
#pragma once

#include "ice/protocol/Date.h"
#include "ice/protocol/TimeSpan.h"
#include "ice/protocol/Timestamp.h"

#include "time/DateTime.h"
#include "time/TimeSpan.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct TimeConversion
{
    static Quarn::Time::TimeSpan toTime(const TimeSpan& span) noexcept
    {
        return Quarn::Time::TimeSpan(span.seconds_, span.nanoseconds_);
    }

    // The fields are normalised already: stored as they are.
    static TimeSpan fromTime(const Quarn::Time::TimeSpan& span) noexcept
    {
        TimeSpan result;
        result.seconds_ = span.totalSeconds();
        result.nanoseconds_ = span.subseconds();
        return result;
    }

    // Throws Quarn::OutOfRangeException "dateTime" outside years 1 to 9999.
    static Quarn::Time::DateTime toDateTime(const Timestamp& timestamp)
    {
        return Quarn::Time::DateTime(toTime(timestamp.sinceOrigin_));
    }

    static const TimeSpan& sinceOrigin(const Timestamp& timestamp) noexcept { return timestamp.sinceOrigin_; }

    static Timestamp fromDateTime(const Quarn::Time::DateTime& dateTime) noexcept
    {
        return Timestamp(fromTime(dateTime.sinceOrigin()));
    }

    // Midnight of the date; throws Quarn::OutOfRangeException naming "year",
    // "month" or "day" for an unchecked invalid date.
    static Quarn::Time::DateTime toDateTime(const Date& date)
    {
        return Quarn::Time::DateTime(date.year(), toTime(date.month()), date.day());
    }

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
