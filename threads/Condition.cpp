/*
 * Wraps a pthread condition variable whose timed waits use the monotonic clock. The constructor
 * fixes that clock and waitFor() computes its absolute deadline on the same one, so the two must
 * change together.
 */
#include "threads/Condition.h"

#include "time/ClockReading.h"
#include "threads/ConcurrencyErrors.h"

#include <cerrno>
#include <ctime>

namespace Quarn
{
namespace Concurrency
{

Condition::Condition()
{
    pthread_condattr_t attributes;
    int rc = ::pthread_condattr_init(&attributes);
    if (rc != 0)
        throwResourceAllocationError("condition", rc);
    rc = ::pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    // Skipped when the clock was refused; either way the attributes are destroyed once before rc
    // is judged.
    if (rc == 0)
        rc = ::pthread_cond_init(&condition_, &attributes);
    ::pthread_condattr_destroy(&attributes);
    if (rc != 0)
        throwResourceAllocationError("condition", rc);
}

Condition::~Condition()
{
    ::pthread_cond_destroy(&condition_);
}

void Condition::signalAll()
{
    const int rc = ::pthread_cond_broadcast(&condition_);
    if (rc != 0)
        throwSystemCallError("broadcast condition", rc);
}

void Condition::wait(Mutex& mutex)
{
    const int rc = ::pthread_cond_wait(&condition_, &mutex.mutex_);
    if (rc != 0)
        throwSystemCallError("wait for condition", rc);
}

bool Condition::waitFor(Mutex& mutex, std::int64_t seconds, std::int64_t nanoseconds)
{
    const timespec deadline = Time::Details::monotonicDeadline(seconds, nanoseconds);
    const int rc = ::pthread_cond_timedwait(&condition_, &mutex.mutex_, &deadline);
    // The mutex is held again both when woken and on time-out, so the caller can recheck its
    // predicate directly.
    if (rc == 0)
        return true;
    if (rc == ETIMEDOUT)
        return false;
    throwSystemCallError("wait for condition", rc);
}

}
}
