// DeadlineTimer: one thread that calls an expiry function when an armed
// deadline on the monotonic clock has come, whether or not anything else
// happens meanwhile. The channel runs its packet wait on one, so that a
// packet waiting behind a hole is given up on time on a channel that has
// fallen quiet.
//
// Design. One deadline at a time: arming replaces it, disarming clears it.
// The thread sleeps on a condition variable until the earliest deadline it
// knows; arming wakes it only when the new deadline is earlier than the one
// it sleeps until, and disarming never does (the thread then wakes at the old
// deadline, finds nothing due and sleeps again). So arming and disarming cost
// one uncontended mutex and, at most once per sleep, one wake-up; nothing is
// allocated after start(). The expiry function runs on the timer thread
// without the timer's mutex held; it may arm, disarm and stop the timer.
//
// Thread safety: arm() and disarm() from any thread, also from inside the
// expiry function. start(), stop() and the destructor are serialised by the
// owner, and stop() must not be called by a thread that the expiry function
// waits for (a thread holding a lock it takes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Quarn::CME::Telq
{

class DeadlineTimer
{
public:
    using Expiry = void (*)(void* context);

    // Not running, nothing armed. `expiry(context)` is called on the timer
    // thread when an armed deadline comes.
    DeadlineTimer(Expiry expiry, void* context) noexcept;
    // stop().
    ~DeadlineTimer();

    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Starts the thread, when not started yet; it then runs until the timer
    // is destroyed. An armed deadline stays armed. Throws std::system_error
    // when no thread can be created.
    void start();
    bool started() const noexcept;
    // Clears the deadline, ends the thread and joins it (when called from
    // inside the expiry function, the thread is detached and ends once the
    // function returns). Nothing when not started.
    void stop() noexcept;

    // The expiry function is called once `delayNs` nanoseconds of the
    // monotonic clock have passed (at once for 0 or less), unless the timer
    // is disarmed or armed anew before.
    void arm(std::int64_t delayNs) noexcept;
    void disarm() noexcept;

    // Times the expiry function has been called; for tests.
    std::uint64_t expiries() const noexcept;

private:
    using Clock = std::chrono::steady_clock;

    void run() noexcept;

    Expiry expiry_;
    void* context_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    bool armed_ = false;
    Clock::time_point deadline_ {};
    // The deadline the thread sleeps until; max() while it sleeps unbounded
    // or runs the expiry function.
    Clock::time_point sleepingUntil_ = Clock::time_point::max();
    bool stopping_ = false;
    // Bumped by every arm(): a sleeping thread re-reads the deadline.
    std::uint64_t generation_ = 0;
    std::uint64_t expiries_ = 0;
    std::thread thread_;
};

}
