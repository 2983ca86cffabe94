/*
 * Measures an interval as two clock readings and derives its figures from their difference.
 * Starting and stopping only store readings; elapsed chooses the end point, and the millisecond,
 * microsecond and rate figures are built on it, so they can be read while the timer runs.
 */
#include "system/PrecisionTimer.h"

#include "foundation/UtilException.h"
#include "system/SystemException.h"

#include <cerrno>
#include <limits>

namespace Quarn
{
namespace System
{

namespace
{

constexpr std::int64_t s_microsecondsPerSecond = 1000000;

}

PrecisionTimer::PrecisionTimer() noexcept
    : start_{0, 0}
    , stop_{0, 0}
    , running_(false)
{
}

void PrecisionTimer::start()
{
    running_ = true;
    queryPerformanceCounter(&start_);
}

void PrecisionTimer::stop()
{
    if (!running_)
        throw Quarn::Util::Exception("PrecisionTimer::stop() failed: Timer was not started.");
    running_ = false;
    queryPerformanceCounter(&stop_);
}

timeval PrecisionTimer::elapsed() const
{
    if (!running_)
        return subsctract(stop_, start_);
    timeval now;
    queryPerformanceCounter(&now);
    return subsctract(now, start_);
}

std::int64_t PrecisionTimer::elapsedMilliseconds() const
{
    const timeval span = elapsed();
    // Widened before multiplying; the remainder is dropped, so 2 s and 345,678 us give 2345.
    return static_cast<std::int64_t>(span.tv_sec) * 1000 + span.tv_usec / 1000;
}

double PrecisionTimer::elapsedMicroseconds() const
{
    const timeval span = elapsed();
    return static_cast<double>(static_cast<std::int64_t>(span.tv_sec) * s_microsecondsPerSecond + span.tv_usec);
}

std::uint64_t PrecisionTimer::itemsPerSecond(std::uint64_t count) const
{
    const std::int64_t milliseconds = elapsedMilliseconds();
    if (milliseconds == 0)
        return 0;
    // A clock stepped back can make the milliseconds negative. The unsigned cast turns -5 into
    // about 1.8e19, so an ordinary count gives a rate of 0 instead of a negative double, whose
    // conversion to unsigned would be undefined.
    const double rate = static_cast<double>(count) * 1000.0 / static_cast<double>(static_cast<std::uint64_t>(milliseconds));
    // 2^64 itself does not fit; converting it would be undefined.
    constexpr double s_limit = 18446744073709551616.0;
    if (rate >= s_limit)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rate);
}

void PrecisionTimer::queryPerformanceCounter(timeval* now)
{
    if (::gettimeofday(now, nullptr) != 0)
        throw SystemException("gettimeofday failed", errno);
}

timeval PrecisionTimer::subsctract(const timeval& a, const timeval& b) noexcept
{
    timeval difference;
    difference.tv_sec = a.tv_sec - b.tv_sec;
    difference.tv_usec = a.tv_usec - b.tv_usec;
    // Borrows one second: 5.2 s minus 3.9 s leaves 2 s and -700,000 us, which becomes 1 s and
    // 300,000 us.
    if (difference.tv_usec < 0)
    {
        difference.tv_usec += s_microsecondsPerSecond;
        --difference.tv_sec;
    }
    return difference;
}

}
}
