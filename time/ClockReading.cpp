/*
 * Reads the monotonic clock for deadlines and elapsed times, and turns realtime readings into
 * DateTime values. Both wall-clock conversions end in fromSecondsAndNanoseconds, which moves the
 * count from 1970 to the DateTime origin. The local one first adds the zone's offset, so the range
 * limits apply to the shifted time.
 */
#include "time/ClockReading.h"

#include <cstdint>
#include <limits>

namespace Quarn
{
namespace Time
{

namespace Details
{

timespec monotonicNow() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec monotonicDeadline(std::int64_t seconds, std::int64_t nanoseconds) noexcept
{
    timespec deadline = monotonicNow();
    if (seconds < 0 || nanoseconds < 0)
        return deadline;
    seconds += nanoseconds / 1000000000;
    // Leaves less than one second here, so the sum with tv_nsec stays below two seconds and a
    // single carry is enough: 0.7 s + 0.6 s gives 1 s and 300000000 ns.
    nanoseconds %= 1000000000;
    constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
    // The +1 leaves room for the carry of the nanoseconds below.
    if (seconds > latest - deadline.tv_sec - 1)
    {
        deadline.tv_sec = latest;
        deadline.tv_nsec = 999999999;
        return deadline;
    }
    deadline.tv_sec += seconds;
    deadline.tv_nsec += nanoseconds;
    if (deadline.tv_nsec >= 1000000000)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return deadline;
}

}

QUARN_TIME_RESOLUTION_BEGIN
namespace Details
{

namespace
{

DateTime fromSecondsAndNanoseconds(std::int64_t seconds, long nanoseconds) noexcept
{
    // A clock set outside the calendar's range is pinned to its ends rather
    // than failing every caller that asks for the time.
    if (seconds < -unixEpochSinceOrigin)
        return DateTime::min();
    // 9999-12-31 23:59:59 counted from 1970: 315537897599 - 62135596800. Past it the DateTime
    // constructor would throw inside a noexcept function.
    if (seconds > 253402300799)
        return DateTime::max();
#if defined(QUARN_TIME_PICOSECONDS)
    return DateTime(TimeSpan(seconds + unixEpochSinceOrigin, SubsecondValue<long>(nanoseconds * 1000L)));
#else
    return DateTime(TimeSpan(seconds + unixEpochSinceOrigin, static_cast<int>(nanoseconds)));
#endif
}

}

DateTime utcFromClockReading(const timespec& reading) noexcept
{
    return fromSecondsAndNanoseconds(reading.tv_sec, reading.tv_nsec);
}

DateTime localFromClockReading(const timespec& reading) noexcept
{
    std::tm local{};
    const time_t seconds = reading.tv_sec;
    // Stays 0 when localtime_r fails, so the result is then UTC.
    std::int64_t offset = 0;
    if (::localtime_r(&seconds, &local) != nullptr)
        offset = local.tm_gmtoff;
    return fromSecondsAndNanoseconds(reading.tv_sec + offset, reading.tv_nsec);
}

TimeSpan elapsedBetween(const timespec& start, const timespec& now) noexcept
{
#if defined(QUARN_TIME_PICOSECONDS)
    return TimeSpan(now.tv_sec - start.tv_sec, SubsecondValue<long>((now.tv_nsec - start.tv_nsec) * 1000L));
#else
    // The nanosecond difference may be negative: 10.9 s to 12.1 s passes 2 s and -800000000 ns,
    // which TimeSpan normalises to 1.2 s.
    return TimeSpan(now.tv_sec - start.tv_sec, static_cast<int>(now.tv_nsec - start.tv_nsec));
#endif
}

}
QUARN_TIME_RESOLUTION_END

}
}
