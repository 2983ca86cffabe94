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

#include "ice/handler/ProductDefinitionCache.h"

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

// One accepted market of a subscription.
struct MarketDesc
{
    std::int32_t marketId;
    // 10 to the power of the definition's price denominator digit.
    std::int32_t orderPriceDenominator;
};

using MarketDescs = std::vector<MarketDesc>;

// Implemented by the handler; called on the session thread.
class SecurityDbProcessorListener
{
public:
    // The markets accepted for one subscription (its four values given).
    virtual void onNewMarketIds(std::int16_t marketType, MarketSubType::Enum marketSubType,
        SecurityType::Enum securityType, BookDepth::Enum bookDepth, const MarketDescs& markets)
        = 0;
    // The pass has ended: true when every server was processed.
    virtual void onSecuritiesProcessingDone(bool isSuccessfull) = 0;
    virtual ~SecurityDbProcessorListener();
};

namespace details
{

// A named thread that runs one callable.
class ThreadWrapper : public System::Thread
{
public:
    ThreadWrapper(const std::string& name, std::function<void()> body);
    ~ThreadWrapper() override;

protected:
    void run() override;

private:
    std::function<void()> body_;
};

// False when marketId was declined; otherwise true when marketIds is empty or
// holds marketId.
bool looksInteresting(
    std::int32_t marketId, const std::vector<std::int32_t>& marketIds, const std::vector<std::int32_t>& rejected);

}

// The subscriptions of each recorded run, as the "[Subscription]" lines of
// its log give them, in order. A replay answers each subscription with the
// product definitions recorded for the one in its place, so the session
// compares the two orders. Filled on the replay thread, read on the
// session's; the lines come before the recorded TCP messages they ordered,
// and a log may hold several runs: the replay thread may read a later run's
// lines before the session of an earlier one compares, so each run's list
// is kept, by the recorded TCP messages that came before it.
class RecordedSubscriptions
{
public:
    struct Entry
    {
        std::int16_t marketType = 0;
        // As the text form writes them ("Futures", "FOD").
        std::string securityType;
        std::string bookDepth;
    };

    // The text form of a MarketSubscription from a line of the log.
    // `replayedMessages`: recorded TCP messages replayed so far; a line that
    // follows some begins the list of a later run. False, and nothing
    // kept, for a text without a market type code or a security type.
    bool add(const std::string& text, std::size_t replayedMessages);
    // The list of the run whose recorded TCP messages the session is
    // reading, `takenMessages` of them taken so far: the last run begun
    // before the last message taken (the first run before any).
    std::vector<Entry> entries(std::size_t takenMessages) const;

private:
    struct Run
    {
        // Recorded TCP messages replayed before its first line.
        std::size_t firstMessage;
        std::vector<Entry> entries;
    };

    mutable std::mutex mutex_;
    std::vector<Run> runs_;
};

class SecurityDbProcessor
{
public:
    struct Settings
    {
        struct TcpServerSettingsAndMarketSubscriptions
        {
            TcpServerSettings settings;
            std::vector<MarketSubscription> subscriptions;
        };

        // No log player, the 30-second timeout, no cache, no servers.
        Settings();
        // Groups the subscriptions by the TCP server of their market type,
        // keeping their order, with a copy of each server's settings. Throws
        // std::out_of_range for a market type the configuration does not
        // list or a server name its TCP settings lack, as checkServers does.
        Settings(const ConnectivityConfiguration& configuration, const std::vector<MarketSubscription>& subscriptions,
            HandlerCore::Common::LogPlayer* logPlayer, const std::string& cacheDirectory);

        // Throws what the constructor would for a server the TCP settings
        // lack: std::out_of_range "The TCP settings hold no server '<name>',
        // which the connectivity configuration names for market type <n>. In
        // the connectivity configuration file '<path>'." (the file named as
        // ConnectivityConfiguration::inFile does).
        // With `connects` (a session that connects to the servers, not a
        // replay), also throws DomainException "The TCP server '<name>',
        // which the connectivity configuration names for market type <n>,
        // has <no ip | port P | no userName | no password>: a session needs
        // the server's ip, port (1 to 65535), userName and password. In the
        // connectivity configuration file '<path>'." for the first server
        // without one of them; when the value at fault is not the file's but
        // one that setTcpSettings gave, "The TCP server '<name>', which
        // setTcpSettings gave for market type <n>, has ...: a session needs
        // the server's ip, port (1 to 65535), userName and password.", without
        // the file.
        static void checkServers(const ConnectivityConfiguration& configuration,
            const std::vector<MarketSubscription>& subscriptions, bool connects);

        // Set in replay mode: nothing is sent, every byte comes from the log.
        HandlerCore::Common::LogPlayer* logPlayer;
        // In replay mode, the queue the recorded TCP bytes go through. The
        // handler passes one queue to every session of a replay: the player
        // reads ahead while records of other pairs wait for their
        // subscribers, so it may hand over the next session's bytes while
        // this one is still subscribed; they stay in the queue for the next
        // session. Null: a queue of the object's own.
        std::shared_ptr<ReplayQueue> replayQueue;
        // In replay mode, what the log says of the recorded run's
        // subscriptions (null: nothing), and the input's name for the error
        // of an order that differs ("log file '<path>'", ...).
        std::shared_ptr<RecordedSubscriptions> recordedSubscriptions;
        std::string replayInputName;
        // Bounds the connect, every send, every receive and every wait for
        // replayed data.
        std::chrono::milliseconds timeout;
        // Empty: no cache.
        std::string cacheDirectory;
        // The UTC clock that dates the cache files; empty: the system clock.
        ProductDefinitionCacheManager::Clock cacheClock;
        // Visited in ascending byte order of their names.
        std::map<std::string, TcpServerSettingsAndMarketSubscriptions> servers;

    private:
        // The server of the market type in `tcp`, or the throw of checkServers.
        static const TcpServerSettings& serverOf(
            const ConnectivityConfiguration& configuration, const TcpSettings& tcp, std::int16_t marketType);
    };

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
