#include "system/SemaphoreAPI.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace Quarn
{
namespace System
{

int SemaphoreAPI::init(sem_t* semaphore, unsigned count)
{
    return ::sem_init(semaphore, 0, count);
}

int SemaphoreAPI::release(sem_t* semaphore)
{
    return ::sem_post(semaphore);
}

int SemaphoreAPI::destroy(sem_t* semaphore)
{
    return ::sem_destroy(semaphore);
}

bool SemaphoreAPI::acquire(sem_t* semaphore, int milliseconds)
{
    if (milliseconds == -1)
    {
        int rc;
        while ((rc = ::sem_wait(semaphore)) != 0 && errno == EINTR)
        {
        }
        return rc == 0;
    }
    if (milliseconds == 0)
    {
        int rc;
        while ((rc = ::sem_trywait(semaphore)) != 0 && errno == EINTR)
        {
        }
        return rc == 0;
    }

    // The deadline is taken on the monotonic clock, so that a step of the
    // wall clock neither cuts a wait short nor stretches it.
    timespec deadline {};
    if (::clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
        return false;
    std::int64_t seconds = static_cast<std::int64_t>(deadline.tv_sec) + milliseconds / 1000;
    std::int64_t nanoseconds = static_cast<std::int64_t>(deadline.tv_nsec) + (milliseconds % 1000) * 1000000LL;
    if (nanoseconds >= 1000000000LL)
    {
        nanoseconds -= 1000000000LL;
        ++seconds;
    }
    else if (nanoseconds < 0)
    {
        nanoseconds += 1000000000LL;
        --seconds;
    }
    // A deadline before the clock's origin is as past as the origin itself,
    // and the kernel refuses negative times.
    if (seconds < 0)
    {
        seconds = 0;
        nanoseconds = 0;
    }
    deadline.tv_sec = static_cast<time_t>(seconds);
    deadline.tv_nsec = static_cast<long>(nanoseconds);

    int rc;
    while ((rc = ::sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR)
    {
    }
    return rc == 0;
}

}
}
