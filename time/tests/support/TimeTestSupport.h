// Build-neutral ways to write spans and date-times in tests: sub-seconds are
// given in nanoseconds (or raw units) and scaled to the build's resolution.
#pragma once

#include "foundation/Exception.h"
#include "time/DateTime.h"
#include "time/TimeSpan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace Quarn
{
namespace Time
{
namespace Testing
{

constexpr std::int64_t U = TimeSpan::unitsPerSecond_;
// Sub-second units in one nanosecond: 1000 in the picosecond build, 1 in the
// nanosecond build.
constexpr std::int64_t unitsPerNanosecond = U / 1000000000;

// A span from seconds and raw sub-second units, normalised.
inline TimeSpan unitsSpan(long seconds, std::int64_t units)
{
#if defined(QUARN_TIME_PICOSECONDS)
    return TimeSpan(seconds, SubsecondValue<long>(units));
#else
    return TimeSpan(seconds, static_cast<int>(units));
#endif
}

// A span from seconds and nanoseconds, normalised.
inline TimeSpan nsSpan(long seconds, std::int64_t nanoseconds)
{
    return unitsSpan(seconds, nanoseconds * unitsPerNanosecond);
}

inline DateTime dateTime(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
    unsigned second = 0, std::uint64_t nanoseconds = 0)
{
#if defined(QUARN_TIME_PICOSECONDS)
    return DateTime(year, static_cast<Months::Enum>(month), day, hour, minute, second,
        SubsecondValue<unsigned long>(nanoseconds * unitsPerNanosecond));
#else
    return DateTime(year, static_cast<Months::Enum>(month), day, hour, minute, second,
        static_cast<unsigned>(nanoseconds));
#endif
}

// The what() text of the OutOfRangeException naming `name`.
inline std::string outOfRangeText(const std::string& name)
{
    return "Value is out of a valid range [name=" + name + "]. ";
}

}
}
}
