// Handler: the client's entry into the ICE iMpact market-data library.
//
// Construct it from HandlerSettings, register the listeners, start it with
// the market subscriptions, receive the callbacks on the library's threads,
// stop it and destroy it. start fetches the product definitions (from the
// TCP servers of the connectivity file, the day's cache files or a replayed
// log), then joins one live and one snapshot feed for every subscribed
// multicast group and book depth, recovers the books and keeps them.
//
// Thread safety: the operations may be called from any thread. A stop()
// called from inside a callback of the library (on any thread) only starts
// an asynchronous stop and returns at once; watch the state listener for
// Stopped. Listeners may be registered only while the handler is stopped.
#pragma once

#include "ice/feeds/ExchangeListener.h"
#include "ice/feeds/Listeners.h"

#include "ice/settings/HandlerSettings.h"
#include "ice/settings/HandlerStates.h"
#include "ice/settings/TcpSettings.h"

#include "ice/protocol/MarketSubscription.h"

#include "foundation/Export.h"

#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API Handler
{
public:
    class Implementation;

    // Reads the connectivity file, opens the log and, when `logs` or
    // `inputStream` is set, prepares the replay. Throws DomainException for a
    // missing or bad connectivity file, a log that cannot be opened or a
    // socket layer that cannot be initialised.
    explicit Handler(const HandlerSettings& settings);
    // Stops an active handler first; never throws.
    virtual ~Handler();

    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // "3.16.0.0".
    static const std::string& version();

    // Write the text to the handler log at Debug, Info, Warning and Error,
    // source "Handler".
    void logDebug(const std::string& text);
    void logMessage(const std::string& text);
    void logWarning(const std::string& text);
    void logError(const std::string& text);

    // Store the listener (null clears it). Throw DomainException "Can't
    // register listener because Handler is active" unless stopped.
    void registerErrorListener(ErrorListener* listener);
    void registerWarningListener(WarningListener* listener);
    void registerHandlerStateChangeListener(HandlerStateChangeListener* listener);
    void registerLogReplayListener(LogReplayListener* listener);
    void registerOrderBookChangeListener(OrderBookChangeListener* listener);
    void registerOrderBookUpdateListener(OrderBookUpdateListener* listener);
    void registerOrderBookBundleUpdateListener(OrderBookBundleUpdateListener* listener);
    void registerExchangeListener(ExchangeListener* listener);
    void registerFeedListener(FeedListener* listener);

    // Checks the subscriptions against the connectivity file, then starts the
    // first session (the product-definition download) on the calling thread.
    // Throws DomainException for an empty or invalid subscription, "Handler
    // is already started a subscription." unless stopped, and the session's
    // failure to start once the reconnect attempts are used up (the state is
    // then Stopped again).
    void start(const std::vector<MarketSubscription>& subscriptions);
    void start(const MarketSubscription& subscription);
    // Ends the session, the feeds and any pending reconnect or restart, and
    // returns once Stopped (see the file comment for calls from callbacks).
    void stop();

    // Whether the state is not Stopped.
    bool active() const;
    HandlerStates::Enum state() const;

    // Replaces the TCP servers and credentials; the next session start (a
    // reconnect or a restart) uses them.
    void setTcpSettings(const TcpSettings& settings);
    // A copy of the TCP settings in use.
    TcpSettings getTcpSettings() const;

private:
    Implementation* implementation_;
};

}
}
}
}
