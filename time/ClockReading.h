// Conversions of operating-system clock readings, shared by the clocks, the
// timer and the timed waits. Internal to the time library.
#pragma once

#include "time/DateTime.h"

#include <cstdint>
#include <ctime>

namespace Quarn
{
namespace Time
{

namespace Details
{
// Seconds from the DateTime origin, 0001-01-01, to 1970-01-01 00:00:00.
constexpr std::int64_t unixEpochSinceOrigin = 62135596800;

// The monotonic clock; it never steps.
timespec monotonicNow() noexcept;

// The monotonic instant `seconds` and `nanoseconds` (of one sign) from now,
// for absolute-deadline waits. A negative span gives now, a deadline already
// passed; a span beyond the clock's range gives the latest representable
// instant.
timespec monotonicDeadline(std::int64_t seconds, std::int64_t nanoseconds) noexcept;
}

QUARN_TIME_RESOLUTION_BEGIN
namespace Details
{
// The DateTime of a realtime clock reading (seconds and nanoseconds since
// 1970-01-01 00:00:00 UTC), as UTC and as local time.
DateTime utcFromClockReading(const timespec& reading) noexcept;
DateTime localFromClockReading(const timespec& reading) noexcept;

// now - start, normalised: (10.9 s, 12.1 s) gives 1.2 s.
TimeSpan elapsedBetween(const timespec& start, const timespec& now) noexcept;
}
QUARN_TIME_RESOLUTION_END

}
}
