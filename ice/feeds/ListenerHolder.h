// The one object through which the ICE library calls its client's listeners
// (internal).
//
// The holder keeps the nine listener pointers the client registered and the
// handler's logger, and offers one invoke operation per callback. An invoke
// operation with no listener of its kind registered returns at once. Otherwise
// it writes "Enter <Interface>::<callback>" at TRACE, calls the client, writes
// "Leave <Interface>::<callback>" at TRACE, and catches whatever the client
// code (or either line) throws: the exception is logged at ERROR as
// "Exception in user code calling callback <signature>[: <what()>]" and goes
// no further. No Leave line is written then, and no error or warning is
// reported to any listener. The log lines come from the facility
// "ListenerHolder" (level DEBUG).
//
// The holder owns neither the listeners nor the logger.
//
// silence() ends the calls for good: from then on every invoke operation
// returns at once, on every thread. It is one word, read before each call
// (one load, no lock): a call whose read came before the silence still goes
// to the client, so at most one call per thread, begun at that instant, may
// still run or begin after silence() returns; none that any thread begins
// afterwards.
//
// Thread safety: no lock. Invoke operations run on their producers' threads,
// possibly several at once; listeners and the logger are set only while the
// handler is stopped, so the pointers do not change while events flow.
#pragma once

#include "ice/feeds/ExchangeCallbacks.h"
#include "ice/feeds/ExchangeListener.h"
#include "ice/feeds/Identifiers.h"
#include "ice/feeds/Listeners.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class ListenerHolderBase
{
public:
    // No listener, no logger.
    ListenerHolderBase();

    ListenerHolderBase(const ListenerHolderBase&) = delete;
    ListenerHolderBase& operator=(const ListenerHolderBase&) = delete;

    // Stores the logger through which every line is written; writes nothing.
    void set(Logging::Logger* logger) noexcept;

    // Store a listener; null clears the slot. With a logger set, first writes
    // "Set <Interface> to [<pointer>]" at DEBUG (the pointer as 0x..., or 0).
    // Throws what the logger throws, before the slot changes.
    void set(OrderBookChangeListener* listener);
    void set(OrderBookUpdateListener* listener);
    void set(OrderBookBundleUpdateListener* listener);
    void set(ErrorListener* listener);
    void set(WarningListener* listener);
    void set(ExchangeListener* listener);
    void set(FeedListener* listener);
    void set(HandlerStateChangeListener* listener);
    void set(LogReplayListener* listener);

    Logging::Logger* logger() const noexcept { return logger_; }
    OrderBookChangeListener* orderBookChangeListener() const noexcept { return orderBookChangeListener_; }
    OrderBookUpdateListener* orderBookUpdateListener() const noexcept { return orderBookUpdateListener_; }
    OrderBookBundleUpdateListener* orderBookBundleUpdateListener() const noexcept
    {
        return orderBookBundleUpdateListener_;
    }
    ErrorListener* errorListener() const noexcept { return errorListener_; }
    WarningListener* warningListener() const noexcept { return warningListener_; }
    ExchangeListener* exchangeListener() const noexcept { return exchangeListener_; }
    FeedListener* feedListener() const noexcept { return feedListener_; }
    HandlerStateChangeListener* handlerStateChangeListener() const noexcept { return handlerStateChangeListener_; }
    LogReplayListener* logReplayListener() const noexcept { return logReplayListener_; }

    // No listener is called from now on (see the file comment). Never undone.
    void silence() noexcept { silenced_.store(true, std::memory_order_seq_cst); }
    bool silenced() const noexcept { return silenced_.load(std::memory_order_acquire); }

    // Whether any of the three book listeners is registered: without one the
    // books need not be kept.
    bool hasBookListener() const noexcept
    {
        return orderBookChangeListener_ != nullptr || orderBookUpdateListener_ != nullptr
            || orderBookBundleUpdateListener_ != nullptr;
    }

    // Each calls the callback of the same name with the arguments unchanged,
    // as described above. Never throw.
    void invokeError(const Error& error) const noexcept;
    void invokeWarning(const Warning& warning) const noexcept;
    void invokeHandlerStateChange(const HandlerStateChange& change) const noexcept;
    void invokeReplayFinished() const noexcept;
    void invokeOrderBookReset(const OrderBook& book) noexcept;
    void invokeOrderBookChanged(MarketId marketId, const OrderBookChange& change) noexcept;
    void invokeOrderBookUpdated(const OrderBook& book, const MessageInfo& info) noexcept;
    void invokeOrderBookBundleUpdated(const OrderBook& book) noexcept;
    void invokeFeedStarted(FeedId feedId, const MarketIds& marketIds) const noexcept;
    void invokeFeedStopped(FeedId feedId) const noexcept;
    void invokeFeedError(FeedId feedId, KnownErrors::Enum code, const std::string& text) const noexcept;
    void invokeMulticastMessageBlockBegin(FeedId feedId, const MessageInfo& info) const noexcept;
    void invokeMulticastMessageBlockEnd(FeedId feedId, const MarketIds& marketIds) const noexcept;
    void invokeSessionNumberChange(FeedId feedId, short oldSessionNumber, short newSessionNumber) const noexcept;

    // Whether the calling thread is inside a client callback made through a
    // listener holder (a client call made there must not wait for the
    // library thread that runs it).
    static bool insideCallback() noexcept { return callbackDepth_ > 0; }
    // Names the innermost client callback running on the calling thread (0:
    // none): two calls made from the same callback see the same number, a
    // call from any other callback (a nested one included) another. It lets
    // the handler tell a start() that follows the stop() asked in the same
    // callback.
    static std::uint64_t currentCallback() noexcept { return currentCallback_; }

protected:
    struct CallbackScope
    {
        CallbackScope() noexcept
            : outer_(currentCallback_)
        {
            ++callbackDepth_;
            currentCallback_ = ++callbacksEntered_;
        }
        ~CallbackScope()
        {
            --callbackDepth_;
            currentCallback_ = outer_;
        }
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;

    private:
        const std::uint64_t outer_;
    };

    // The procedure of every invoke operation: `callback` is "Interface::onX",
    // `signature` the operation's signature text, `call` makes the call on
    // the listener.
    template <typename Listener, typename Call>
    void invoke(Listener* listener, const char* callback, const char* signature, const Call& call) const noexcept
    {
        if (listener == nullptr || silenced_.load(std::memory_order_acquire))
            return;
        CallbackScope scope;
        try
        {
            if (logger_ != nullptr)
                logger_->log(facility_.msg(Logging::LogLevels::Trace) << "Enter " << callback);
            call(*listener);
            if (logger_ != nullptr)
                logger_->log(facility_.msg(Logging::LogLevels::Trace) << "Leave " << callback);
        }
        catch (...)
        {
            handleUserException(signature);
        }
    }

    // Logs the exception being handled at ERROR with `signature`; called only
    // from a handler. Swallows everything, a failing log output included.
    void handleUserException(const char* signature) const noexcept;

private:
    // Client callbacks running on this thread.
    static thread_local int callbackDepth_;
    // The callbacks entered on this thread so far, and the number of the
    // innermost one running (0: none). Per thread: read and written only by
    // the thread itself.
    static thread_local std::uint64_t callbacksEntered_;
    static thread_local std::uint64_t currentCallback_;

    template <typename Listener> void store(Listener*& slot, Listener* listener, const char* setText);

    Logging::LogFacility facility_;
    OrderBookChangeListener* orderBookChangeListener_;
    OrderBookUpdateListener* orderBookUpdateListener_;
    OrderBookBundleUpdateListener* orderBookBundleUpdateListener_;
    ErrorListener* errorListener_;
    WarningListener* warningListener_;
    ExchangeListener* exchangeListener_;
    FeedListener* feedListener_;
    HandlerStateChangeListener* handlerStateChangeListener_;
    LogReplayListener* logReplayListener_;
    Logging::Logger* logger_;
    // Written once by silence() (the handler's destruction, on any thread),
    // read before every call on every thread that makes one. The store is
    // sequentially consistent so that it is seen by every read made after
    // silence() has returned.
    std::atomic<bool> silenced_;
};

class ListenerHolder : public ListenerHolderBase
{
public:
    // One per ExchangeListener callback, calling it with the arguments
    // unchanged; the accept flag is passed by reference, so the caller sees
    // what the client left in it (also when the client threw). Never throw.
#define QUARN_ICE_DECLARE_INVOKE_MESSAGE(Class, Form) void invokeMessage(QUARN_ICE_CALLBACK_PARAMETERS_##Form(Class)) noexcept;
    QUARN_ICE_EXCHANGE_CALLBACKS(QUARN_ICE_DECLARE_INVOKE_MESSAGE)
#undef QUARN_ICE_DECLARE_INVOKE_MESSAGE
};

}
}
}
}
