// LogPlayerControl: the state that the log player's callers and its replay
// thread share: whether a run is on, a stop is asked for, deliveries are
// held, the end-of-replay signal is enabled, and whether subscriptions came;
// and the condition that wakes the replay thread when one of them changes
// while it waits (for a late subscriber, or for held deliveries to be
// released).
//
// Thread-safe. Each flag is written and read as its comment says; on the
// replay thread, a delivery that nothing holds reads two atomics and takes no
// lock.
#pragma once

#include "threads/Condition.h"
#include "threads/Mutex.h"

#include <atomic>
#include <cstdint>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerControl
{
public:
    LogPlayerControl() = default;
    LogPlayerControl(const LogPlayerControl&) = delete;
    LogPlayerControl& operator=(const LogPlayerControl&) = delete;

    bool stopRequested() const noexcept { return stopRequested_.load(std::memory_order_seq_cst); }

    // Any thread: wakes the replay thread's waits for a state event (a
    // subscription, a change of the finish flag or of the hold, a stop
    // request).
    void notifyState();
    // The number of state events so far, to wait for the next.
    std::uint64_t stateEventCount();
    // Replay thread: waits until a state event follows the `seen`-th or a
    // stop is requested.
    void waitForStateEvent(std::uint64_t seen);

    // Replay thread: waits while deliveries are held; false when a stop came
    // first. No lock unless held or stopped.
    bool mayDeliver()
    {
        if (!deliveriesHeld_.load(std::memory_order_seq_cst) && !stopRequested())
            return true;
        return mayDeliverAfterWait();
    }

    // Set by start() and cleared by stop() or by the thread at the end of a
    // run; read by start() and stop() (compare-and-swap only).
    std::atomic<bool> running_{false};
    // Set by stop(), stopRequest() and the destructor, cleared by start();
    // read by the replay thread.
    std::atomic<bool> stopRequested_{false};
    // Written by enableOnLogReplayFinished; read by the replay thread.
    std::atomic<bool> finishedEnabled_{true};
    // Written by holdDeliveries; read by the replay thread before every
    // delivery.
    std::atomic<bool> deliveriesHeld_{false};
    // Set by subscriptions; cleared by the replay thread in the end phase.
    std::atomic<bool> newSubscription_{false};
    // Counts subscriptions (written by subscribing threads); the replay
    // thread drains held records when it moved.
    std::atomic<std::uint64_t> subscriptions_{0};

private:
    bool mayDeliverAfterWait();

    // Wakes the replay thread's waits; stateEvents_ counts the events, under
    // stateMutex_.
    Concurrency::Mutex stateMutex_;
    Concurrency::Condition stateChanged_;
    std::uint64_t stateEvents_ = 0;
};

}
}
}
