// A microsecond stopwatch over the wall clock (gettimeofday).
//
// The wall clock may step, so an interval spanning a clock adjustment is
// off by the step. A timer belongs to one thread. Clock failures throw
// SystemException "gettimeofday failed".
#pragma once

#include <cstdint>

#include <sys/time.h>

namespace Quarn
{
namespace System
{

class PrecisionTimer
{
public:
    // Stopped, with zero start and stop times.
    PrecisionTimer() noexcept;

    // Marks the timer running, then reads the clock into the start time (a
    // failing read leaves it marked running).
    void start();
    // Reads the clock into the stop time. Throws Quarn::Util::Exception
    // "PrecisionTimer::stop() failed: Timer was not started." when not
    // running.
    void stop();

    // The current time (while running) or the stop time, minus the start
    // time, with microseconds in 0 to 999,999.
    timeval elapsed() const;
    // elapsed() as whole milliseconds.
    std::int64_t elapsedMilliseconds() const;
    // elapsed() in microseconds.
    double elapsedMicroseconds() const;
    // count per second over the elapsed whole milliseconds, truncated; 0
    // when no whole millisecond elapsed; the largest value when the rate
    // exceeds it.
    std::uint64_t itemsPerSecond(std::uint64_t count) const;

    // Reads the clock into *now.
    static void queryPerformanceCounter(timeval* now);
    // a - b with the microseconds borrowed into 0 to 999,999.
    static timeval subsctract(const timeval& a, const timeval& b) noexcept;

private:
    timeval start_;
    timeval stop_;
    bool running_;
};

}
}
