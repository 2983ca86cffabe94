// What a product-definition session is given (SecurityDbSettings), what it
// tells the handler (SecurityDbProcessorListener) and what a replay recorded
// of the run's subscriptions (RecordedSubscriptions): shared by the session
// and the processor that runs it (internal).
#pragma once

#include "ice/handler/ProductDefinitionCache.h"

#include "ice/settings/TcpSettings.h"

#include "ice/protocol/MarketSubscription.h"

#include "ice/handler-core/LogPlayer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
class ReplayQueue;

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

struct SecurityDbSettings
{
    struct TcpServerSettingsAndMarketSubscriptions
    {
        TcpServerSettings settings;
        std::vector<MarketSubscription> subscriptions;
    };

    // No log player, the 30-second timeout, no cache, no servers.
    SecurityDbSettings();
    // Groups the subscriptions by the TCP server of their market type,
    // keeping their order, with a copy of each server's settings. Throws
    // std::out_of_range for a market type the configuration does not
    // list or a server name its TCP settings lack, as checkServers does.
    SecurityDbSettings(const ConnectivityConfiguration& configuration,
        const std::vector<MarketSubscription>& subscriptions, HandlerCore::Common::LogPlayer* logPlayer,
        const std::string& cacheDirectory);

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

}
}
}
}
