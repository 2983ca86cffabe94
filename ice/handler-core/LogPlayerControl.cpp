/*
 * Counts state events under a mutex, so a waiter compares the count it saw earlier with the
 * current one.
 */
#include "ice/handler-core/LogPlayerControl.h"

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

void LogPlayerControl::notifyState()
{
    Concurrency::MutexHold hold(stateMutex_);
    ++stateEvents_;
    stateChanged_.signalAll();
}

std::uint64_t LogPlayerControl::stateEventCount()
{
    Concurrency::MutexHold hold(stateMutex_);
    return stateEvents_;
}

void LogPlayerControl::waitForStateEvent(std::uint64_t seen)
{
    Concurrency::MutexHold hold(stateMutex_);
    while (stateEvents_ == seen && !stopRequested())
        stateChanged_.wait(stateMutex_);
}

bool LogPlayerControl::mayDeliverAfterWait()
{
    for (;;)
    {
        // The count is read before the flags: a release notified after this read changes the
        // count, and waitForStateEvent returns at once instead of sleeping through it.
        const std::uint64_t events = stateEventCount();
        if (stopRequested())
            return false;
        if (!deliveriesHeld_.load(std::memory_order_seq_cst))
            return true;
        waitForStateEvent(events);
    }
}

}
}
}
