/*
 * Runs one thread through a loop that sleeps without limit while nothing is armed, sleeps until
 * the deadline while it lies ahead, and otherwise calls the expiry function. The other methods
 * change the state under the mutex, and the loop reads it again after each wait, so a wake-up
 * carries no data of its own.
 */
#include "cme/channel/DeadlineTimer.h"

#include <pthread.h>

namespace Quarn::CME::Telq
{

DeadlineTimer::DeadlineTimer(Expiry expiry, void* context) noexcept
    : expiry_(expiry)
    , context_(context)
{
}

DeadlineTimer::~DeadlineTimer()
{
    stop();
}

void DeadlineTimer::stop() noexcept
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        armed_ = false;
    }
    changed_.notify_all();
    if (!thread_.joinable())
        return;
    // A thread cannot join itself: join() would throw, and leaving this noexcept function that way
    // would end the process.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void DeadlineTimer::start()
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (thread_.joinable())
        return;
    // Without this reset the loop of a timer stopped earlier would end at once.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

bool DeadlineTimer::started() const noexcept
{
    std::lock_guard<std::mutex> hold(mutex_);
    return thread_.joinable();
}

void DeadlineTimer::arm(std::int64_t delayNs) noexcept
{
    const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(delayNs > 0 ? delayNs : 0);
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        armed_ = true;
        deadline_ = deadline;
        ++generation_;
        // With the thread asleep until 100 ms, arming for 150 ms needs no wake-up: it wakes at
        // 100, sees the deadline ahead and sleeps on. Arming for 50 ms must wake it.
        wake = deadline < sleepingUntil_;
    }
    if (wake)
        changed_.notify_one();
}

void DeadlineTimer::disarm() noexcept
{
    std::lock_guard<std::mutex> hold(mutex_);
    armed_ = false;
}

std::uint64_t DeadlineTimer::expiries() const noexcept
{
    std::lock_guard<std::mutex> hold(mutex_);
    return expiries_;
}

void DeadlineTimer::run() noexcept
{
    ::pthread_setname_np(::pthread_self(), "quarn-cme-wait");
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stopping_)
    {
        if (!armed_)
        {
            sleepingUntil_ = Clock::time_point::max();
            const std::uint64_t generation = generation_;
            changed_.wait(hold, [&] { return stopping_ || generation_ != generation; });
            continue;
        }
        if (Clock::now() < deadline_)
        {
            sleepingUntil_ = deadline_;
            const std::uint64_t generation = generation_;
            changed_.wait_until(hold, sleepingUntil_, [&] { return stopping_ || generation_ != generation; });
            continue;
        }
        // Cleared before the call, so that a deadline armed by the expiry function itself is kept.
        armed_ = false;
        sleepingUntil_ = Clock::time_point::max();
        ++expiries_;
        hold.unlock();
        expiry_(context_);
        hold.lock();
    }
    sleepingUntil_ = Clock::time_point::max();
}

}
