/*
 * Takes a fresh realtime reading on each call and hands it to the Details conversions, which alone
 * decide between local time and UTC.
 */
#include "time/Clocks.h"

#include "time/ClockReading.h"

namespace Quarn
{
namespace Time
{
QUARN_TIME_RESOLUTION_BEGIN

namespace
{

// CLOCK_REALTIME follows changes to the system time, so a later reading can be earlier.
timespec realtimeNow() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}

DateTime Rough::now() noexcept
{
    return Details::localFromClockReading(realtimeNow());
}

DateTime Rough::utcNow() noexcept
{
    return Details::utcFromClockReading(realtimeNow());
}

DateTime Accurate::now() noexcept
{
    return Details::localFromClockReading(realtimeNow());
}

DateTime Accurate::utcNow() noexcept
{
    return Details::utcFromClockReading(realtimeNow());
}

QUARN_TIME_RESOLUTION_END
}
}
