/*
 * Passes the library's events on to the client's registered listeners and keeps the client's
 * exceptions from reaching the library. Each operation here hands its listener slot, two fixed
 * texts and a small lambda to the invoke template in the header, which checks the slot and the
 * silence flag, counts the callback and makes the call; whatever is thrown ends in
 * handleUserException. The slots and the logger are plain pointers shared by all producer threads,
 * while the callback counters exist once per thread. The logger has to be set before the listeners
 * if their "Set" lines are to be written.
 */
#include "ice/feeds/ListenerHolder.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

using Logging::LogLevels;

// The namespace as the signature texts write it, and the start of every
// signature text of the base's operations.
#define QUARN_ICE_NS "Quarn::ICE::iMpact::MarketData::"
// Adjacent string literals are joined at compile time, so building a signature text costs nothing
// per call. For invokeFeedStopped the result is "void
// Quarn::ICE::iMpact::MarketData::ListenerHolderBase::invokeFeedStopped(Quarn::ICE::iMpact::MarketData::FeedId)
// const".
#define QUARN_ICE_HOLDER_BASE "void " QUARN_ICE_NS "ListenerHolderBase::"

// CallbackScope raises and lowers this in pairs, also when the client throws, so it is back at 0
// once the outermost callback has ended.
thread_local int ListenerHolderBase::callbackDepth_ = 0;
// Only ever counts up, so a number is not used twice on a thread. Two threads can hold equal
// numbers, so compare them only within one thread.
thread_local std::uint64_t ListenerHolderBase::callbacksEntered_ = 0;
// For example, a first callback runs as 1 and one nested in it as 2; when the nested one ends, the
// scope restores 1, and the next callback entered gets 3, not 2.
thread_local std::uint64_t ListenerHolderBase::currentCallback_ = 0;

ListenerHolderBase::ListenerHolderBase()
    : facility_("ListenerHolder")
    , orderBookChangeListener_(nullptr)
    , orderBookUpdateListener_(nullptr)
    , orderBookBundleUpdateListener_(nullptr)
    , errorListener_(nullptr)
    , warningListener_(nullptr)
    , exchangeListener_(nullptr)
    , feedListener_(nullptr)
    , handlerStateChangeListener_(nullptr)
    , logReplayListener_(nullptr)
    , logger_(nullptr)
    , silenced_(false)
{
    facility_.setLevel(LogLevels::Debug);
}

// Unlike the listener setters this cannot throw, as nothing is logged. Null turns off the log
// lines only; the callbacks are still made.
void ListenerHolderBase::set(Logging::Logger* logger) noexcept
{
    logger_ = logger;
}

// The slot is a reference to the member pointer, so one body serves all nine listener types. The
// line is logged before the slot is assigned: if the logger throws, the previous listener stays
// registered.
template <typename Listener> void ListenerHolderBase::store(Listener*& slot, Listener* listener, const char* setText)
{
    if (logger_ != nullptr)
    {
        // As a standard stream writes a pointer: 0x... or 0 for none.
        char address[2 + 2 * sizeof(std::uintptr_t) + 1];
        // With 8-byte pointers the buffer has 2 + 16 + 1 = 19 bytes: the prefix, two hex digits
        // per byte and the terminating zero. The # flag adds 0x to nonzero values only, which
        // gives the plain 0 for null.
        std::snprintf(address, sizeof(address), "%#" PRIxPTR, reinterpret_cast<std::uintptr_t>(listener));
        logger_->log(facility_.msg(LogLevels::Debug) << setText << address << ']');
    }
    slot = listener;
}

// #Interface turns the type name into text, so FeedListener yields "Set FeedListener to [", and
// store adds the address and the closing bracket. The overload is chosen by pointer type, so
// clearing a slot takes a typed null pointer; a bare nullptr would be ambiguous.
#define QUARN_ICE_DEFINE_SET(Interface, slot)                                                                          \
    void ListenerHolderBase::set(Interface* listener)                                                                  \
    {                                                                                                                  \
        store(slot, listener, "Set " #Interface " to [");                                                              \
    }
QUARN_ICE_DEFINE_SET(OrderBookChangeListener, orderBookChangeListener_)
QUARN_ICE_DEFINE_SET(OrderBookUpdateListener, orderBookUpdateListener_)
QUARN_ICE_DEFINE_SET(OrderBookBundleUpdateListener, orderBookBundleUpdateListener_)
QUARN_ICE_DEFINE_SET(ErrorListener, errorListener_)
QUARN_ICE_DEFINE_SET(WarningListener, warningListener_)
QUARN_ICE_DEFINE_SET(ExchangeListener, exchangeListener_)
QUARN_ICE_DEFINE_SET(FeedListener, feedListener_)
QUARN_ICE_DEFINE_SET(HandlerStateChangeListener, handlerStateChangeListener_)
QUARN_ICE_DEFINE_SET(LogReplayListener, logReplayListener_)
#undef QUARN_ICE_DEFINE_SET

void ListenerHolderBase::handleUserException(const char* signature) const noexcept
{
    // The outer try is needed because a catch clause does not cover exceptions thrown by its
    // sibling handlers. A logger that throws in one of them would otherwise leave a noexcept
    // function and terminate the process.
    try
    {
        try
        {
            // Rethrows the exception that invoke has caught, to sort it by type here once instead
            // of in every instantiation of the template. With no exception being handled, this
            // statement would call std::terminate.
            throw;
        }
        catch (const std::exception& e)
        {
            if (logger_ != nullptr)
                logger_->log(facility_.msg(LogLevels::Error)
                             << "Exception in user code calling callback " << signature << ": " << e.what());
        }
        catch (...)
        {
            // A thrown value not derived from std::exception, such as an int, has no text to show,
            // so the line ends with the signature.
            if (logger_ != nullptr)
                logger_->log(facility_.msg(LogLevels::Error) << "Exception in user code calling callback " << signature);
        }
    }
    catch (...)
    {
        // The log output failed as well; the client's exception still ends here.
    }
}

void ListenerHolderBase::invokeError(const Error& error) const noexcept
{
    // The lambda captures by reference, which is sound because invoke runs it before returning and
    // does not keep it.
    invoke(errorListener_, "ErrorListener::onError",
           QUARN_ICE_HOLDER_BASE "invokeError(const " QUARN_ICE_NS "Error&) const",
           [&](ErrorListener& listener) { listener.onError(error); });
}

void ListenerHolderBase::invokeWarning(const Warning& warning) const noexcept
{
    invoke(warningListener_, "WarningListener::onWarning",
           QUARN_ICE_HOLDER_BASE "invokeWarning(const " QUARN_ICE_NS "Warning&) const",
           [&](WarningListener& listener) { listener.onWarning(warning); });
}

void ListenerHolderBase::invokeHandlerStateChange(const HandlerStateChange& change) const noexcept
{
    invoke(handlerStateChangeListener_, "HandlerStateChangeListener::onHandlerStateChange",
           QUARN_ICE_HOLDER_BASE "invokeHandlerStateChange(const " QUARN_ICE_NS "HandlerStateChange&) const",
           [&](HandlerStateChangeListener& listener) { listener.onHandlerStateChange(change); });
}

void ListenerHolderBase::invokeReplayFinished() const noexcept
{
    invoke(logReplayListener_, "LogReplayListener::onReplayFinished",
           QUARN_ICE_HOLDER_BASE "invokeReplayFinished() const",
           [&](LogReplayListener& listener) { listener.onReplayFinished(); });
}

// The four book operations are not const, unlike the others of this class, and their signature
// texts therefore end without "const".
void ListenerHolderBase::invokeOrderBookReset(const OrderBook& book) noexcept
{
    invoke(orderBookChangeListener_, "OrderBookChangeListener::onOrderBookReset",
           QUARN_ICE_HOLDER_BASE "invokeOrderBookReset(const " QUARN_ICE_NS "OrderBook&)",
           [&](OrderBookChangeListener& listener) { listener.onOrderBookReset(book); });
}

void ListenerHolderBase::invokeOrderBookChanged(MarketId marketId, const OrderBookChange& change) noexcept
{
    invoke(orderBookChangeListener_, "OrderBookChangeListener::onOrderBookChanged",
           QUARN_ICE_HOLDER_BASE "invokeOrderBookChanged(" QUARN_ICE_NS "MarketId, const " QUARN_ICE_NS
                                 "OrderBookChange&)",
           [&](OrderBookChangeListener& listener) { listener.onOrderBookChanged(marketId, change); });
}

// The three book listeners have separate slots, and no operation triggers another: the caller
// makes one call for each kind of event it wants delivered.
void ListenerHolderBase::invokeOrderBookUpdated(const OrderBook& book, const MessageInfo& info) noexcept
{
    invoke(orderBookUpdateListener_, "OrderBookUpdateListener::onOrderBookUpdated",
           QUARN_ICE_HOLDER_BASE "invokeOrderBookUpdated(const " QUARN_ICE_NS "OrderBook&, const " QUARN_ICE_NS
                                 "MessageInfo&)",
           [&](OrderBookUpdateListener& listener) { listener.onOrderBookUpdated(book, info); });
}

void ListenerHolderBase::invokeOrderBookBundleUpdated(const OrderBook& book) noexcept
{
    invoke(orderBookBundleUpdateListener_, "OrderBookBundleUpdateListener::onOrderBookBundleUpdated",
           QUARN_ICE_HOLDER_BASE "invokeOrderBookBundleUpdated(const " QUARN_ICE_NS "OrderBook&)",
           [&](OrderBookBundleUpdateListener& listener) { listener.onOrderBookBundleUpdated(book); });
}

// All feed operations share one listener slot. The holder remembers nothing about feeds, so the
// order of started and stopped events is entirely the caller's.
void ListenerHolderBase::invokeFeedStarted(FeedId feedId, const MarketIds& marketIds) const noexcept
{
    invoke(feedListener_, "FeedListener::onFeedStarted",
           QUARN_ICE_HOLDER_BASE "invokeFeedStarted(" QUARN_ICE_NS "FeedId, const MarketIds&) const",
           [&](FeedListener& listener) { listener.onFeedStarted(feedId, marketIds); });
}

void ListenerHolderBase::invokeFeedStopped(FeedId feedId) const noexcept
{
    invoke(feedListener_, "FeedListener::onFeedStopped",
           QUARN_ICE_HOLDER_BASE "invokeFeedStopped(" QUARN_ICE_NS "FeedId) const",
           [&](FeedListener& listener) { listener.onFeedStopped(feedId); });
}

void ListenerHolderBase::invokeFeedError(FeedId feedId, KnownErrors::Enum code, const std::string& text) const noexcept
{
    // The signature text is written by hand and not checked by the compiler; a change to the
    // parameters has to be repeated here.
    invoke(feedListener_, "FeedListener::onFeedError",
           QUARN_ICE_HOLDER_BASE "invokeFeedError(" QUARN_ICE_NS "FeedId, " QUARN_ICE_NS
                                 "KnownErrors::Enum, const string&) const",
           [&](FeedListener& listener) { listener.onFeedError(feedId, code, text); });
}

// Begin and end are independent calls. If silence() falls between them the client gets no end,
// whereas an exception thrown in the begin callback does not hold back the end.
void ListenerHolderBase::invokeMulticastMessageBlockBegin(FeedId feedId, const MessageInfo& info) const noexcept
{
    invoke(feedListener_, "FeedListener::onMulticastMessageBlockBegin",
           QUARN_ICE_HOLDER_BASE "invokeMulticastMessageBlockBegin(" QUARN_ICE_NS "FeedId, const " QUARN_ICE_NS
                                 "MessageInfo&) const",
           [&](FeedListener& listener) { listener.onMulticastMessageBlockBegin(feedId, info); });
}

void ListenerHolderBase::invokeMulticastMessageBlockEnd(FeedId feedId, const MarketIds& marketIds) const noexcept
{
    invoke(feedListener_, "FeedListener::onMulticastMessageBlockEnd",
           QUARN_ICE_HOLDER_BASE "invokeMulticastMessageBlockEnd(" QUARN_ICE_NS "FeedId, const MarketIds&) const",
           [&](FeedListener& listener) { listener.onMulticastMessageBlockEnd(feedId, marketIds); });
}

// Both numbers have the same type, so swapping them would compile unnoticed; the old one comes
// first here and in the callback.
void ListenerHolderBase::invokeSessionNumberChange(FeedId feedId, short oldSessionNumber,
                                                   short newSessionNumber) const noexcept
{
    invoke(feedListener_, "FeedListener::onSessionNumberChange",
           QUARN_ICE_HOLDER_BASE "invokeSessionNumberChange(" QUARN_ICE_NS "FeedId, short int, short int) const",
           [&](FeedListener& listener) { listener.onSessionNumberChange(feedId, oldSessionNumber, newSessionNumber); });
}

// Form is pasted onto three macro names to select the matching parameter list, signature ending
// and argument list, which must agree with one another. The listener is fetched through the
// accessor because the slot is private to the base class.
#define QUARN_ICE_DEFINE_INVOKE_MESSAGE(Class, Form)                                                                   \
    void ListenerHolder::invokeMessage(QUARN_ICE_CALLBACK_PARAMETERS_##Form(Class)) noexcept                           \
    {                                                                                                                  \
        invoke(exchangeListener(), "ExchangeListener::on" #Class,                                                      \
               "void Quarn::ICE::iMpact::MarketData::ListenerHolder::invokeMessage(const " QUARN_ICE_NS #Class         \
               "&" QUARN_ICE_CALLBACK_SIGNATURE_##Form,                                                                \
               [&](ExchangeListener& listener) { listener.on##Class(QUARN_ICE_CALLBACK_ARGUMENTS_##Form); });          \
    }
// The header expands the same list for the declarations, so a callback added to it gets both its
// declaration and its definition. Callers pick the overload by the arguments they pass.
QUARN_ICE_EXCHANGE_CALLBACKS(QUARN_ICE_DEFINE_INVOKE_MESSAGE)
#undef QUARN_ICE_DEFINE_INVOKE_MESSAGE

}
}
}
}
