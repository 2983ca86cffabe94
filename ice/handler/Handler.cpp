/*
 * Forwards each call of the public handler to one heap-allocated implementation, which holds the
 * state, the locks and the threads. Construction creates it and destruction gives it up by one of
 * two routes, chosen by whether the calling thread is inside a listener callback. Nothing is
 * locked or checked at this level, so the ordering rules between calls are kept further down.
 */
#include "ice/handler/Handler.h"

#include "ice/handler/HandlerImpl.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// The coordinator under the name the public header gives it, so that the
// coordinator's own header needs nothing of the public one.
class QUARN_LOCAL Handler::Implementation final : public HandlerImpl
{
public:
    using HandlerImpl::HandlerImpl;
};

// When the implementation's constructor throws, the language frees its memory and this destructor
// never runs, so a failed construction leaves no half-built handler behind.
Handler::Handler(const HandlerSettings& settings)
    : implementation_(new Implementation(settings))
{
}

Handler::~Handler()
{
    // Inside a callback (of this handler or of another) the calling thread
    // may be one that the teardown waits for: the teardown thread does it.
    if (ListenerHolderBase::insideCallback())
    {
        // Silences the listeners, queues a stop without waiting for it, then hands the object to
        // the teardown thread.
        implementation_->doom();
        // Ownership has passed on: the object may already be freed, so it must not be touched or
        // deleted here.
        return;
    }
    // Every thread that calls into it ends before its destructor begins.
    implementation_->close();
    // The base destructor calls close() again, which returns at once because closed_ is set, and
    // then shuts ACE down.
    delete implementation_;
}

const std::string& Handler::version()
{
    return Implementation::version_;
}

void Handler::logDebug(const std::string& text)
{
    // Dropped without an error when there is no logger or the level is disabled.
    implementation_->log(Logging::LogLevels::Debug, text);
}

void Handler::logMessage(const std::string& text)
{
    implementation_->log(Logging::LogLevels::Info, text);
}

void Handler::logWarning(const std::string& text)
{
    implementation_->log(Logging::LogLevels::Warning, text);
}

void Handler::logError(const std::string& text)
{
    implementation_->log(Logging::LogLevels::Error, text);
}

void Handler::registerErrorListener(ErrorListener* listener)
{
    // The second argument names the function in the text of a refusal, so it has to match this
    // method's name.
    implementation_->registerListener(listener, "registerErrorListener");
}

void Handler::registerWarningListener(WarningListener* listener)
{
    implementation_->registerListener(listener, "registerWarningListener");
}

void Handler::registerHandlerStateChangeListener(HandlerStateChangeListener* listener)
{
    implementation_->registerListener(listener, "registerHandlerStateChangeListener");
}

void Handler::registerLogReplayListener(LogReplayListener* listener)
{
    implementation_->registerListener(listener, "registerLogReplayListener");
}

void Handler::registerOrderBookChangeListener(OrderBookChangeListener* listener)
{
    implementation_->registerListener(listener, "registerOrderBookChangeListener");
}

void Handler::registerOrderBookUpdateListener(OrderBookUpdateListener* listener)
{
    implementation_->registerListener(listener, "registerOrderBookUpdateListener");
}

void Handler::registerOrderBookBundleUpdateListener(OrderBookBundleUpdateListener* listener)
{
    implementation_->registerListener(listener, "registerOrderBookBundleUpdateListener");
}

void Handler::registerExchangeListener(ExchangeListener* listener)
{
    implementation_->registerListener(listener, "registerExchangeListener");
}

void Handler::registerFeedListener(FeedListener* listener)
{
    implementation_->registerListener(listener, "registerFeedListener");
}

void Handler::start(const std::vector<MarketSubscription>& subscriptions)
{
    implementation_->start(subscriptions);
}

void Handler::start(const MarketSubscription& subscription)
{
    // A list of one, so the check for an empty list cannot fail on this path.
    implementation_->start(std::vector<MarketSubscription> {subscription});
}

void Handler::stop()
{
    implementation_->stop();
}

bool Handler::active() const
{
    return implementation_->active();
}

HandlerStates::Enum Handler::state() const
{
    return implementation_->state();
}

void Handler::setTcpSettings(const TcpSettings& settings)
{
    // Swapped under the mutex that session preparation also takes, so a session start sees either
    // the old settings or the new ones, never a mixture.
    implementation_->setTcpSettings(settings);
}

TcpSettings Handler::getTcpSettings() const
{
    return implementation_->getTcpSettings();
}

}
}
}
}
