// Condition: one condition variable, used with a Mutex.
//
// Timed waits run against the monotonic clock, so a step of the wall clock
// can neither fire a time-out early nor hold it off. Every failing system call
// throws Quarn::Platform::Error with its error number.
//
// The class does not depend on the sub-second resolution and needs no build
// setting; the timed wait takes the Quarn::Time::TimeSpan of whichever build
// the caller uses.
#pragma once

#include "threads/Mutex.h"

#include <cstdint>
#include <pthread.h>

namespace Quarn
{
namespace Concurrency
{

class Condition
{
public:
    Condition();
    ~Condition();

    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Wakes every waiter.
    void signalAll();

    // Waits until signalled. The caller holds mutex; it is released while
    // waiting and held again on return. Wake-ups may be spurious: callers wait
    // in a loop over their own predicate.
    void wait(Mutex& mutex);

    // As wait(mutex), but for at most `timeout` (a Quarn::Time::TimeSpan or
    // unit span). True when woken (possibly spuriously), false when the time
    // ran out. A zero or negative timeout returns false at once unless a
    // signal is already due.
    template <typename Span>
    bool wait(Mutex& mutex, const Span& timeout)
    {
        return waitFor(mutex, timeout.totalSeconds(),
            static_cast<std::int64_t>(timeout.subseconds()) / (Span::unitsPerSecond_ / 1000000000));
    }

private:
    bool waitFor(Mutex& mutex, std::int64_t seconds, std::int64_t nanoseconds);

    pthread_cond_t condition_;
};

}
}
