#include "ice/handler-core/LogClock.h"

#include "time/ClockReading.h"

#include <atomic>
#include <ctime>

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace Quarn
{
namespace Logging
{
namespace
{

constexpr std::int64_t s_nanosecondsPerSecond = 1000000000;
// How long a thread extrapolates from its anchor.
constexpr std::int64_t s_anchorNanoseconds = 1000000;
// The first span the counter's rate is measured over; each later measurement
// spans at least twice the previous one, up to the longest.
constexpr std::int64_t s_firstCalibrationNanoseconds = 20000000;
constexpr std::int64_t s_longestCalibrationNanoseconds = 60 * s_nanosecondsPerSecond;
// A counter reading around a clock call that took longer than this (the
// thread was interrupted) is taken again.
constexpr std::uint64_t s_pairTicks = 20000;
constexpr int s_pairAttempts = 3;

std::int64_t nanosecondsOf(const timespec& reading) noexcept
{
    return static_cast<std::int64_t>(reading.tv_sec) * s_nanosecondsPerSecond + reading.tv_nsec;
}

#if defined(__x86_64__)

// An invariant counter runs at one rate whatever the processor's power state.
bool invariantCounter() noexcept
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000007u)
        return false;
    __cpuid(0x80000007, eax, ebx, ecx, edx);
    return (edx & (1u << 8)) != 0;
}

const bool s_counterUsable = invariantCounter();

std::uint64_t counterNow() noexcept
{
    return __rdtsc();
}

// A clock reading and the counter at (about) the same instant.
struct Pair
{
    std::uint64_t ticks;
    std::int64_t nanoseconds;
};

Pair readPair(clockid_t clock) noexcept
{
    Pair pair {0, 0};
    for (int attempt = 0; attempt < s_pairAttempts; ++attempt)
    {
        timespec reading {};
        const std::uint64_t before = counterNow();
        ::clock_gettime(clock, &reading);
        const std::uint64_t after = counterNow();
        pair.ticks = before + (after - before) / 2;
        pair.nanoseconds = nanosecondsOf(reading);
        if (after - before < s_pairTicks)
            break;
    }
    return pair;
}

// The counter's rate, shared by all threads. The first caller starts the
// measurement; later anchors finish it and lengthen it.
struct Calibration
{
    // Written once, by the thread that wins `started`; read by anchoring
    // threads after they see `started` set (acquire).
    std::uint64_t startTicks = 0;
    std::int64_t startNanoseconds = 0;
    // 0: not started, 1: being started, 2: started.
    std::atomic<int> started {0};
    // Nanoseconds per tick as a 32.32 fixed-point number; 0 until measured.
    // Written by anchoring threads (release), read at every clock read.
    std::atomic<std::uint64_t> scale {0};
    // Ticks a thread extrapolates from its anchor; written before `scale`.
    std::atomic<std::uint64_t> anchorTicks {0};
    // The raw monotonic time from which the next measurement is due.
    std::atomic<std::int64_t> nextNanoseconds {0};
};

Calibration s_calibration;

void calibrate() noexcept
{
    Calibration& c = s_calibration;
    int state = c.started.load(std::memory_order_acquire);
    if (state == 0)
    {
        if (c.started.compare_exchange_strong(state, 1, std::memory_order_acq_rel))
        {
            const Pair start = readPair(CLOCK_MONOTONIC_RAW);
            c.startTicks = start.ticks;
            c.startNanoseconds = start.nanoseconds;
            c.nextNanoseconds.store(start.nanoseconds + s_firstCalibrationNanoseconds, std::memory_order_relaxed);
            c.started.store(2, std::memory_order_release);
            return;
        }
    }
    if (state != 2)
        return;
    const std::int64_t due = c.nextNanoseconds.load(std::memory_order_relaxed);
    timespec reading {};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &reading);
    if (nanosecondsOf(reading) < due)
        return;
    const Pair now = readPair(CLOCK_MONOTONIC_RAW);
    const std::int64_t spanNanoseconds = now.nanoseconds - c.startNanoseconds;
    const std::uint64_t spanTicks = now.ticks - c.startTicks;
    // A counter slower than 1/256 GHz is none to rely on.
    if (spanNanoseconds <= 0 || spanTicks == 0 || static_cast<std::uint64_t>(spanNanoseconds) >= spanTicks << 8)
        return;
    const std::uint64_t scale
        = static_cast<std::uint64_t>((static_cast<unsigned __int128>(spanNanoseconds) << 32) / spanTicks);
    if (scale == 0)
        return;
    const std::uint64_t anchorTicks
        = static_cast<std::uint64_t>((static_cast<unsigned __int128>(s_anchorNanoseconds) << 32) / scale);
    const std::int64_t next
        = spanNanoseconds >= s_longestCalibrationNanoseconds / 2 ? INT64_MAX : now.nanoseconds + spanNanoseconds;
    c.nextNanoseconds.store(next, std::memory_order_relaxed);
    c.anchorTicks.store(anchorTicks, std::memory_order_relaxed);
    c.scale.store(scale, std::memory_order_release);
}

#endif

// This thread's anchor and last read.
struct Anchor
{
    std::uint64_t ticks = 0;
    std::int64_t nanoseconds = 0;
    bool valid = false;
    // The last value handed out.
    std::int64_t last = INT64_MIN;
    // The zone offset and the anchor it was read at (-1: none).
    std::int64_t zoneOffsetSeconds = 0;
    std::int64_t zoneOffsetAnchor = -1;
};

thread_local Anchor t_anchor;

std::int64_t zoneOffsetAt(std::int64_t unixNanoseconds) noexcept
{
    std::tm local {};
    const time_t seconds = static_cast<time_t>(unixNanoseconds / s_nanosecondsPerSecond);
    if (::localtime_r(&seconds, &local) == nullptr)
        return 0;
    return local.tm_gmtoff;
}

Time::DateTime fromUnixNanoseconds(std::int64_t nanoseconds) noexcept
{
    timespec reading {};
    reading.tv_sec = static_cast<time_t>(nanoseconds / s_nanosecondsPerSecond);
    reading.tv_nsec = static_cast<long>(nanoseconds % s_nanosecondsPerSecond);
    if (reading.tv_nsec < 0)
    {
        reading.tv_sec -= 1;
        reading.tv_nsec += s_nanosecondsPerSecond;
    }
    return Time::Details::utcFromClockReading(reading);
}

}

std::int64_t LogClock::unixNanoseconds(std::int64_t* zoneOffsetSeconds) noexcept
{
    Anchor& anchor = t_anchor;
    std::int64_t nanoseconds = 0;
    bool extrapolated = false;
#if defined(__x86_64__)
    if (s_counterUsable)
    {
        const std::uint64_t scale = s_calibration.scale.load(std::memory_order_acquire);
        if (scale != 0 && anchor.valid)
        {
            // Ticks since the anchor; a counter behind the anchor (another
            // processor's) gives a huge difference and a new anchor.
            const std::uint64_t ticks = counterNow() - anchor.ticks;
            if (ticks < s_calibration.anchorTicks.load(std::memory_order_relaxed))
            {
                nanoseconds = anchor.nanoseconds
                    + static_cast<std::int64_t>((static_cast<unsigned __int128>(ticks) * scale) >> 32);
                extrapolated = true;
            }
        }
        if (!extrapolated)
        {
            if (scale == 0 || s_calibration.nextNanoseconds.load(std::memory_order_relaxed) != INT64_MAX)
                calibrate();
            const Pair pair = readPair(CLOCK_REALTIME);
            anchor.ticks = pair.ticks;
            anchor.nanoseconds = pair.nanoseconds;
            anchor.valid = true;
            nanoseconds = pair.nanoseconds;
        }
    }
    else
#endif
    {
        timespec reading {};
        ::clock_gettime(CLOCK_REALTIME, &reading);
        nanoseconds = nanosecondsOf(reading);
        anchor.nanoseconds = nanoseconds;
    }
    // An estimate may run a little ahead of the next anchor: never show time
    // going back by that little. A larger step back is the clock's own.
    if (nanoseconds < anchor.last && anchor.last - nanoseconds <= s_anchorNanoseconds)
        nanoseconds = anchor.last;
    anchor.last = nanoseconds;
    if (zoneOffsetSeconds != nullptr)
    {
        if (anchor.zoneOffsetAnchor != anchor.nanoseconds)
        {
            anchor.zoneOffsetSeconds = zoneOffsetAt(nanoseconds);
            anchor.zoneOffsetAnchor = anchor.nanoseconds;
        }
        *zoneOffsetSeconds = anchor.zoneOffsetSeconds;
    }
    return nanoseconds;
}

Time::DateTime LogClock::utcNow() noexcept
{
    return fromUnixNanoseconds(unixNanoseconds());
}

Time::DateTime LogClock::now() noexcept
{
    std::int64_t offset = 0;
    const std::int64_t nanoseconds = unixNanoseconds(&offset);
    return fromUnixNanoseconds(nanoseconds + offset * s_nanosecondsPerSecond);
}

bool LogClock::extrapolating() noexcept
{
#if defined(__x86_64__)
    return s_counterUsable && s_calibration.scale.load(std::memory_order_acquire) != 0;
#else
    return false;
#endif
}

}
}
