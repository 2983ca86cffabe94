/*
 * Sleeps, yields or spins the calling thread; sleep() picks between yielding, returning and
 * nanosleep by the sign of the span.
 */
#if defined(QUARN_TIME_PICOSECONDS)

#include "threads/CurrentThread.h"

#include "time/Timer.h"

#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace Quarn
{
namespace Concurrency
{
QUARN_TIME_RESOLUTION_BEGIN

namespace
{

inline void pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    // A compiler barrier: it emits no instruction but keeps the counting loop from being optimised
    // away.
    __asm__ __volatile__("" ::: "memory");
#endif
}

}

std::uint64_t CurrentThread::id() noexcept
{
    // Unique only among live threads; the system may reuse the value once a thread has ended and
    // been joined.
    return static_cast<std::uint64_t>(::pthread_self());
}

void CurrentThread::sleep(const Time::TimeSpan& duration) noexcept
{
    if (duration == Time::TimeSpan::zero())
    {
        ::sched_yield();
        return;
    }
    if (duration < Time::TimeSpan::zero())
        return;
    timespec request{};
    request.tv_sec = duration.totalSeconds();
    request.tv_nsec = duration.nanoseconds();
    ::nanosleep(&request, nullptr);
}

void CurrentThread::spinWait(unsigned long count) noexcept
{
    for (unsigned long i = 0; i < count; ++i)
        pause();
}

void CurrentThread::spinWait(const Time::TimeSpan& duration) noexcept
{
    Time::Timer timer;
    timer.start();
    // The time is tested before the first pause.
    while (timer.sinceStart() < duration)
        pause();
}

QUARN_TIME_RESOLUTION_END
}
}

#endif
