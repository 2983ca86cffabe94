// Operations of the calling thread (picosecond build only). Never throw.
#pragma once

#include "time/TimeSpan.h"

#include <cstdint>

#if !defined(QUARN_TIME_PICOSECONDS)
#error "CurrentThread exists in the picosecond build of the time library only"
#endif

namespace Quarn
{
namespace Concurrency
{
QUARN_TIME_RESOLUTION_BEGIN

class CurrentThread
{
public:
    // The calling thread's operating-system id (pthread_self).
    static std::uint64_t id() noexcept;

    // Suspends the caller for the span; a zero span yields the processor to
    // other ready threads. The time left after an interruption by a signal is
    // not slept, and a negative span returns at once.
    static void sleep(const Time::TimeSpan& duration) noexcept;

    // Executes the processor's spin-wait hint `count` times.
    static void spinWait(unsigned long count) noexcept;

    // Busy-waits without giving up the processor until at least `duration`
    // has passed on the monotonic clock.
    static void spinWait(const Time::TimeSpan& duration) noexcept;
};

QUARN_TIME_RESOLUTION_END
}
}
