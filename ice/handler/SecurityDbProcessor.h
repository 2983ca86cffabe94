// The product-definition session: before any multicast feed starts, one pass
// over the iMpact TCP servers that the subscriptions name fetches the
// product definitions of the subscribed markets (internal).
//
// The handler creates one SecurityDbProcessor per session start; its
// constructor starts the pass on a thread of its own ("SecurityDbProcessor").
// Per server the pass connects, logs in, learns the permitted market types,
// requests the definitions of each permitted subscription, hands every
// definition and strip info to the client's exchange listener through the
// listener holder, reports the accepted markets of each subscription to the
// SecurityDbProcessorListener, logs out and disconnects. It ends with one
// onSecuritiesProcessingDone. The session never retries.
//
// The bytes come from the network, from the day's product-definition cache
// files (ProductDefinitionCache.h), or in replay mode from the TCP lines of a
// recorded log that the LogPlayer hands over (setupLogPlayer registers their
// rule; the processor subscribes to source "Handler", tag 100). Every message
// read is logged at INFO as
//   "TCP message header received (<Base64 of the 3 header bytes>)."
//   "TCP message body received (<Base64 of the body>)."
// and every request sent as "TCP message sent (<Base64>)." (a login request
// with its password bytes zeroed).
//
// Thread safety: construct and destroy from one thread; the listeners are
// called on the session thread; onLogEntry may be called from any thread.
// Destruction is prompt: it wakes a wait for replayed data and interrupts a
// blocked connect, send or receive, then joins the session thread.
#pragma once

#include "ice/handler/SecurityDbSettings.h"

#include "ice/settings/TcpSettings.h"

#include "ice/feeds/FeedLogRecords.h"
#include "ice/feeds/ListenerHolder.h"

#include "ice/protocol/MarketSubscription.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/LogPlayer.h"
#include "ice/handler-core/Logger.h"

#include <mutex>

#include "system/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

class ConnectivityConfiguration;
class ProductDefinitionSession;
class ReplayQueue;
class SessionTransport;

namespace details
{

// A named thread that runs one callable.
class ThreadWrapper : public System::Thread
{
public:
    ThreadWrapper(const std::string& name, const std::string& systemName, std::function<void()> body);
    ~ThreadWrapper() override;

protected:
    void run() override;

private:
    std::function<void()> body_;
};

}

class SecurityDbProcessor
{
public:
    // What the pass is given.
    using Settings = SecurityDbSettings;

    // The TCP line rule and the player source of the recorded session.
    static const char* const TCP_MESSAGE_CAPTURE_REGEX;
    static const char* const LOG_PLAYER_SOURCE_NAME;
    static constexpr int LOG_PLAYER_TAG = FeedLogRecords::Tags::TcpMessage;

    // Starts the pass. The listener holder, logger (may be null), facility,
    // listener and the settings' log player are not owned and must outlive
    // the object. Throws what
    // the cache directory's creation or the thread's start throws.
    SecurityDbProcessor(const Settings& settings, ListenerHolder& listenerHolder, Logging::Logger* logger,
        const Logging::LogFacility& facility, SecurityDbProcessorListener& listener);
    // Stops a running pass (it ends with onSecuritiesProcessingDone(false)),
    // withdraws the replay subscription and joins the session thread.
    ~SecurityDbProcessor();

    SecurityDbProcessor(const SecurityDbProcessor&) = delete;
    SecurityDbProcessor& operator=(const SecurityDbProcessor&) = delete;

    // Registers the TCP line rule on the player (tag 100, Base64 data).
    static void setupLogPlayer(HandlerCore::Common::LogPlayer& player);

    // The decoded bytes of one recorded TCP line.
    void onLogEntry(const std::string& data);

private:
    void worker();

    const Settings settings_;
    HandlerCore::Common::LogPlayer* logPlayer_;
    std::shared_ptr<ReplayQueue> replayQueue_;
    std::unique_ptr<SessionTransport> transport_;
    std::unique_ptr<ProductDefinitionSession> session_;
    // Written by the destructor, read by the session thread.
    std::atomic<bool> stop_;
    // Set by the constructor, cleared by the session thread at the end of the
    // pass and by the destructor.
    std::atomic<bool> running_;
    std::unique_ptr<details::ThreadWrapper> thread_;
};

}
}
}
}
