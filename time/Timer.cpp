/*
 * Keeps one monotonic reading as two integers; a query takes a fresh reading and subtracts.
 * Compiles to nothing outside the picosecond build, where the header is an #error.
 */
#if defined(QUARN_TIME_PICOSECONDS)

#include "time/Timer.h"

#include "time/ClockReading.h"

namespace Quarn
{
namespace Time
{
QUARN_TIME_RESOLUTION_BEGIN

Timer::Timer() noexcept
{
    start();
}

void Timer::start() noexcept
{
    const timespec now = Details::monotonicNow();
    seconds_ = now.tv_sec;
    nanoseconds_ = now.tv_nsec;
}

TimeSpan Timer::sinceStart() const noexcept
{
    timespec start{};
    start.tv_sec = seconds_;
    start.tv_nsec = nanoseconds_;
    return Details::elapsedBetween(start, Details::monotonicNow());
}

double Timer::sinceStart(TimerResolutions resolution) const noexcept
{
    const TimeSpan elapsed = sinceStart();
    const double r = static_cast<double>(resolution.unitsPerSecond());
    // 1.5 s at 1000 units per second: 1 * 1000 + 500000000 * 1000 / 1e9 = 1500.
    return static_cast<double>(elapsed.totalSeconds()) * r + static_cast<double>(elapsed.nanoseconds()) * r / 1e9;
}

QUARN_TIME_RESOLUTION_END
}
}

#endif
