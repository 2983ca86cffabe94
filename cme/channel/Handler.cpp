#include "cme/channel/Handler.h"

#include "cme/channel/ChannelModel.h"
#include "cme/network/MultithreadedFeedEngine.h"

namespace Quarn::CME::Telq
{

Handler::Handler(const HandlerSettings& settings)
    : channel_(new ChannelModel(*this, settings))
{
}

Handler::~Handler()
{
    // Inside a channel's frames (a callback of this handler or another) no
    // wait: the channel is doomed, and its last holder destroys it.
    if (ChannelLock::anyHeld())
    {
        channel_->doom();
        return;
    }
    // No worker may reach a destroyed channel: processing ends first, and a
    // worker still unwinding through it (a stop asked from its callback)
    // gives it up before the channel's destructor begins.
    channel_->stop();
    channel_->close();
    delete channel_;
}

const HandlerSettings& Handler::settings() const noexcept
{
    return channel_->resources().settings;
}

Logger& Handler::logger() noexcept
{
    return channel_->events().logger();
}

void Handler::registerListener(HandlerListener& listener)
{
    channel_->listener(listener);
}

void Handler::registerFeedListener(FeedListener& listener)
{
    channel_->feedListener(listener);
}

void Handler::registerMarketDataListener(MarketDataListener& listener)
{
    channel_->marketDataListener(listener);
}

void Handler::registerSecurityListener(SecurityListener& listener)
{
    channel_->securityListener(listener);
}

void Handler::bindFeedEngine(FeedEngine& engine)
{
    channel_->feedEngine(MultithreadedFeedEngine::get(engine));
}

void Handler::bindTcpRecovery(TcpRecoveryService& service)
{
    channel_->tcpRecovery(service);
}

void Handler::bindLogger(Logger& logger)
{
    channel_->logger(logger);
}

void Handler::selectInstruments(const InstrumentSelection& selection)
{
    channel_->selectInstruments(selection);
}

void Handler::clearInstrumentCache()
{
    channel_->clearInstrumentCache();
}

bool Handler::start(const SessionSettings& settings)
{
    return channel_->start(settings);
}

bool Handler::replay(const ReplaySettings& settings)
{
    return channel_->replay(settings);
}

bool Handler::stop()
{
    return channel_->stop();
}

}
