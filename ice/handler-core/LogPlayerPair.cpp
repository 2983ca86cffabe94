/*
 * Swaps a pair's subscriber under its mutex, raises the version that makes the replay thread
 * refresh its copy, and can then wait for a running call to end.
 */
#include "ice/handler-core/LogPlayerPair.h"

#include <utility>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

LogPlayerPair::LogPlayerPair(const std::string& pairSource, int pairTag)
    : pipe(std::make_shared<LogPlayerPipe>())
    , source(pairSource)
    , tag(pairTag)
{
}

void LogPlayerPair::subscribe(const LogDataHandler& newHandler, bool waitForDelivery)
{
    // The earlier subscriber is destroyed after the lock is let go.
    LogDataHandler old;
    {
        Concurrency::MutexHold hold(handlerMutex_);
        old = std::move(handler_);
        handler_ = newHandler;
        handlerVersion_.fetch_add(1, std::memory_order_seq_cst);
        if (waitForDelivery)
        {
            // Raised before delivering_ is read, while endDelivery() clears delivering_ before
            // reading waiters_: one side sees the other, so the wake-up is not missed.
            waiters_.fetch_add(1, std::memory_order_seq_cst);
            while (delivering_.load(std::memory_order_seq_cst))
                deliveryEnded_.wait(handlerMutex_);
            waiters_.fetch_sub(1, std::memory_order_seq_cst);
        }
    }
}

}
}
}
