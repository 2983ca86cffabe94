/*
 * Reads the realtime clock and sleeps towards a target on it in slices, holding the mutex that
 * wake() also takes and testing the cancel callback before each slice.
 */
#include "ice/handler-core/LogPlayerClock.h"

#include "time/TimeSpan.h"

#include <algorithm>
#include <ctime>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

std::int64_t SystemLogPlayerClock::nowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SystemLogPlayerClock::waitUntil(std::int64_t targetNs, const std::function<bool()>& cancelled)
{
    constexpr std::int64_t s_sliceNs = 1000000000;
    Concurrency::MutexHold hold(mutex_);
    while (!cancelled())
    {
        const std::int64_t now = nowNs();
        if (now >= targetNs)
            return;
        // A target 2.5 s ahead takes slices of 1 s, 1 s and 0.5 s when nothing wakes it.
        const std::int64_t left = std::min(targetNs - now, s_sliceNs);
        condition_.wait(mutex_, Time::NanosecondSpan(static_cast<long>(left)));
    }
}

void SystemLogPlayerClock::wake()
{
    Concurrency::MutexHold hold(mutex_);
    condition_.signalAll();
}

}
}
}
