// LogPlayerPair: one (source, tag) pair of the log player: its subscriber,
// the pipe that holds its records while it has none, and the hand-shake
// between a delivery and a change of subscriber.
//
// A subscription change and a delivery exclude each other: the replay thread
// takes the subscriber under handlerMutex when it starts a call and marks the
// call as running, and a change made on another thread waits until no call
// runs. Once an unsubscription returns, the old subscriber is not running and
// is never called again, so its owner may go.
//
// Threads: subscribe() runs on any thread; everything else on the replay
// thread. A delivery takes no lock and allocates nothing unless a
// subscription changed the subscriber since the last one.
#pragma once

#include "ice/handler-core/LogDataHandler.h"
#include "ice/handler-core/LogPlayerPipe.h"
#include "threads/Condition.h"
#include "threads/Mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerPair
{
public:
    LogPlayerPair(const std::string& pairSource, int pairTag);

    LogPlayerPair(const LogPlayerPair&) = delete;
    LogPlayerPair& operator=(const LogPlayerPair&) = delete;

    // The subscriber as the replay thread last saw it, refreshed when a
    // subscription changed it. Replay thread only.
    const LogDataHandler& currentHandler()
    {
        if (handlerVersion_.load(std::memory_order_acquire) != seenVersion_)
        {
            Concurrency::MutexHold hold(handlerMutex_);
            refreshLocked();
        }
        return seenHandler_;
    }

    // Replay thread: takes the current subscriber for one call (in
    // seenHandler()); false, and no call, when there is none. Takes no lock
    // unless a subscription changed the subscriber: the replay thread marks
    // the call (delivering) before it reads the version, and a subscribing
    // thread changes the version before it reads the mark (both sequentially
    // consistent), so either the call uses the new subscriber or the
    // subscription waits for the call's end.
    bool beginDelivery()
    {
        delivering_.store(true, std::memory_order_seq_cst);
        if (handlerVersion_.load(std::memory_order_seq_cst) != seenVersion_)
        {
            Concurrency::MutexHold hold(handlerMutex_);
            refreshLocked();
        }
        if (seenHandler_)
            return true;
        endDelivery();
        return false;
    }

    // Replay thread: the subscriber taken by beginDelivery().
    const LogDataHandler& seenHandler() const noexcept { return seenHandler_; }

    // Replay thread: the call begun by beginDelivery has returned. Wakes a
    // subscription that waits for it, if any (same reasoning with waiters).
    void endDelivery()
    {
        delivering_.store(false, std::memory_order_seq_cst);
        if (waiters_.load(std::memory_order_seq_cst) != 0)
        {
            Concurrency::MutexHold hold(handlerMutex_);
            deliveryEnded_.signalAll();
        }
    }

    // Replaces the subscriber. Off the replay thread (waitForDelivery) first
    // waits for the end of a call in progress.
    void subscribe(const LogDataHandler& newHandler, bool waitForDelivery);

    const std::shared_ptr<LogPlayerPipe> pipe;
    const std::string source;
    const int tag;

    // Replay thread only: the pair has records in its pipe and stands in the
    // list of pairs with held records; the held-records limit was reported.
    bool pending = false;
    bool overflowReported = false;

private:
    // Under handlerMutex_.
    void refreshLocked()
    {
        const std::uint64_t version = handlerVersion_.load(std::memory_order_relaxed);
        if (version == seenVersion_)
            return;
        seenHandler_ = handler_;
        seenVersion_ = version;
    }

    Concurrency::Mutex handlerMutex_;
    // Signalled when a call of the subscriber returns.
    Concurrency::Condition deliveryEnded_;
    // Guarded by handlerMutex_.
    LogDataHandler handler_;
    // Set by the replay thread while it calls seenHandler_; read by
    // subscribing threads.
    std::atomic<bool> delivering_{false};
    // Subscribing threads waiting for a call's end: written by them under
    // handlerMutex_, read by the replay thread after each call.
    std::atomic<std::uint32_t> waiters_{0};
    // Written by subscribing threads under handlerMutex_ after handler_
    // changed; read by the replay thread to see whether its copy is stale.
    std::atomic<std::uint64_t> handlerVersion_{0};

    // Written by the replay thread under handlerMutex_; read by it alone.
    LogDataHandler seenHandler_;
    std::uint64_t seenVersion_ = 0;
};

}
}
}
