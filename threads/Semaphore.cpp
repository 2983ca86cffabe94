#if defined(QUARN_TIME_PICOSECONDS)

#include "threads/Semaphore.h"

#include "time/ClockReading.h"
#include "threads/ConcurrencyErrors.h"

#include <cerrno>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace Quarn
{
namespace Concurrency
{

namespace
{

// ThreadSanitizer intercepts sem_post (a release on the semaphore) and
// sem_wait, but not sem_clockwait: tell it that a successful timed wait
// acquires what the matching post released.
void annotateAcquired([[maybe_unused]] sem_t* semaphore) noexcept
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(semaphore);
#endif
}

}

Semaphore::Semaphore(unsigned initialCount)
{
    if (::sem_init(&semaphore_, 0, initialCount) != 0)
        throwResourceAllocationError("semaphore");
}

Semaphore::~Semaphore()
{
    ::sem_destroy(&semaphore_);
}

void Semaphore::acquire()
{
    while (::sem_wait(&semaphore_) != 0)
    {
        if (errno != EINTR)
            throwSystemCallError("acquire semaphore");
    }
}

bool Semaphore::acquireFor(std::int64_t seconds, std::int64_t nanoseconds)
{
    // One absolute deadline for every round, so a signal does not extend the
    // wait.
    const timespec deadline = Time::Details::monotonicDeadline(seconds, nanoseconds);
    while (::sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline) != 0)
    {
        if (errno == ETIMEDOUT)
            return false;
        if (errno != EINTR)
            throwSystemCallError("wait for condition");
    }
    annotateAcquired(&semaphore_);
    return true;
}

bool Semaphore::tryAcquire()
{
    while (::sem_trywait(&semaphore_) != 0)
    {
        if (errno == EAGAIN)
            return false;
        if (errno != EINTR)
            throwSystemCallError("try to acquire semaphore");
    }
    return true;
}

void Semaphore::release(unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
    {
        if (::sem_post(&semaphore_) != 0)
            throwSystemCallError("release semaphore");
    }
}

}
}

#endif
