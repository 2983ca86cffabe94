// A stopwatch on the monotonic clock, for busy loops and per-iteration timing
// (picosecond build only). A step of the wall clock does not change what it
// measures.
//
// A Timer belongs to one thread: starting it on one thread while another reads
// it is not supported. Never throws.
#pragma once

#include "time/TimeSpan.h"

#include <cstdint>

#if !defined(QUARN_TIME_PICOSECONDS)
#error "Timer exists in the picosecond build of the time library only"
#endif

namespace Quarn
{
namespace Time
{
QUARN_TIME_RESOLUTION_BEGIN

// A number of units per second, for Timer::sinceStart.
class TimerResolutions
{
public:
    constexpr explicit TimerResolutions(std::uint64_t unitsPerSecond) noexcept
        : unitsPerSecond_(unitsPerSecond)
    {
    }
    constexpr std::uint64_t unitsPerSecond() const noexcept { return unitsPerSecond_; }

    static const TimerResolutions Seconds;
    static const TimerResolutions Milliseconds;
    static const TimerResolutions Microseconds;
    static const TimerResolutions Nanoseconds;
    static const TimerResolutions Picoseconds;

private:
    std::uint64_t unitsPerSecond_;
};

inline constexpr TimerResolutions TimerResolutions::Seconds{1};
inline constexpr TimerResolutions TimerResolutions::Milliseconds{1000};
inline constexpr TimerResolutions TimerResolutions::Microseconds{1000000};
inline constexpr TimerResolutions TimerResolutions::Nanoseconds{1000000000};
inline constexpr TimerResolutions TimerResolutions::Picoseconds{1000000000000};

class Timer
{
public:
    // Started at construction.
    Timer() noexcept;
    ~Timer() = default;

    // Records the current instant as the start.
    void start() noexcept;

    // The time elapsed since the last start (or construction).
    TimeSpan sinceStart() const noexcept;

    // The elapsed time in units of the resolution, in double precision:
    // 1.5 s is 1500.0 in Milliseconds and 1.5 in Seconds. Below a nanosecond
    // nothing is measured, so Picoseconds yields whole thousands.
    double sinceStart(TimerResolutions resolution) const noexcept;

private:
    std::int64_t seconds_;
    std::int64_t nanoseconds_;
};

QUARN_TIME_RESOLUTION_END
}
}
