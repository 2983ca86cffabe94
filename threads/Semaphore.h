// Semaphore: one unnamed, process-private counting semaphore (compiled into
// the picosecond build, the CME library's, only).
//
// Timed acquisition runs against the monotonic clock. A wait interrupted by a
// signal goes on waiting until its unit or its deadline arrives. Every failing
// system call throws Quarn::Platform::Error with the calling thread's errno.
//
// The class does not depend on the sub-second resolution and needs no build
// setting; the timed acquire takes the Quarn::Time::TimeSpan of the caller's
// build.
#pragma once

#include <cstdint>
#include <semaphore.h>

namespace Quarn
{
namespace Concurrency
{

class Semaphore
{
public:
    explicit Semaphore(unsigned initialCount);
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Waits for a unit and takes it.
    void acquire();

    // Takes a unit, waiting at most `timeout` (a Quarn::Time::TimeSpan or unit
    // span). True when a unit was taken, false when the time ran out. A zero or
    // negative timeout takes a unit only when one is available at once.
    template <typename Span>
    bool acquire(const Span& timeout)
    {
        return acquireFor(timeout.totalSeconds(),
            static_cast<std::int64_t>(timeout.subseconds()) / (Span::unitsPerSecond_ / 1000000000));
    }

    // True when a unit was taken at once, false when none was available.
    bool tryAcquire();

    // Posts `count` units, one at a time; 0 posts nothing.
    void release(unsigned count);

private:
    bool acquireFor(std::int64_t seconds, std::int64_t nanoseconds);

    sem_t semaphore_;
};

}
}
