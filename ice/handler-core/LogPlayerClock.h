// LogPlayerClock: the wall clock by which the log player paces its
// deliveries, and the interruptible wait it paces with. Tests inject a
// manual clock; the player's default is SystemLogPlayerClock.
//
// Implementations are called from the replay thread (nowNs, waitUntil) and
// from any thread (wake); they must be thread-safe.
#pragma once

#include "threads/Condition.h"
#include "threads/Mutex.h"

#include <cstdint>
#include <functional>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerClock
{
public:
    virtual ~LogPlayerClock() = default;

    // Wall-clock nanoseconds since 1970-01-01 00:00:00 UTC.
    virtual std::int64_t nowNs() = 0;
    // Returns once nowNs() has reached targetNs or cancelled() is true.
    // cancelled is tested under the clock's own lock, before every wait and
    // after every wake-up, so a wake() that follows a change of what it
    // tests is never lost.
    virtual void waitUntil(std::int64_t targetNs, const std::function<bool()>& cancelled) = 0;
    // Makes every current waitUntil test cancelled() again.
    virtual void wake() = 0;
};

// The realtime clock, waiting on a condition in slices of at most a second
// (so a step of the wall clock is noticed within a second).
class SystemLogPlayerClock : public LogPlayerClock
{
public:
    std::int64_t nowNs() override;
    void waitUntil(std::int64_t targetNs, const std::function<bool()>& cancelled) override;
    void wake() override;

private:
    Concurrency::Mutex mutex_;
    Concurrency::Condition condition_;
};

}
}
}
