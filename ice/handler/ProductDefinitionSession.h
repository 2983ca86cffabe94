// One pass of the product-definition session over its servers (internal):
// login, definition requests, counting each reply, strip information, the
// TCP log lines, the cache and replayed input. SecurityDbProcessor runs it
// on its thread; the fuzz target runs it over bytes in memory.
//
// Counting: the first definition of a reply carries the number of markets N
// (a 'B' must carry its optional numOfMarkets, and N must be at least 1);
// the download of a subscription then awaits N messages, 2N for futures with
// strip information, counting definitions, strip infos and system texts but
// not heartbeats; messages that count before the first definition count
// towards that total. An error response saying that the type has no markets ends
// the subscription's download at once.
//
// Replay: the session reads only the recorded lines. It awaits a login
// response for a server unless the first recorded message (after any
// heartbeats) is a definition, a strip info or a no-markets reply: the
// recorded run then read its replies from its cache.
//
// Thread safety: one thread runs a session; the stop flag may be set from
// another.
#pragma once

#include "ice/handler/ProductDefinitionCache.h"
#include "ice/handler/SecurityDbSettings.h"

#include "ice/feeds/ListenerHolder.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"

#include "ice/protocol/FuturesDefinitions.h"
#include "ice/protocol/OptionsDefinitions.h"
#include "ice/protocol/OutgoingTcpMessage.h"
#include "ice/protocol/StripInfo.h"
#include "ice/protocol/TcpSessionMessages.h"

#include <atomic>
#include <cstdint>
#include <set>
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

class ReplayQueue;
class SessionTransport;

class ProductDefinitionSession
{
public:
    // `replay` is set in replay mode (then `transport` is not used and no
    // cache is looked at). Nothing is owned; all must outlive the session.
    ProductDefinitionSession(const SecurityDbSettings& settings, ListenerHolder& listenerHolder,
        Logging::Logger* logger, const Logging::LogFacility& facility, SecurityDbProcessorListener& listener,
        SessionTransport& transport, ReplayQueue* replay, const std::atomic<bool>& stop);

    ProductDefinitionSession(const ProductDefinitionSession&) = delete;
    ProductDefinitionSession& operator=(const ProductDefinitionSession&) = delete;

    // The whole pass: retrieveData, then onSecuritiesProcessingDone with its
    // result. A failure is logged at ERROR, reported to the error listener
    // (source "SecurityDbProcessor", code Generic) and ends the pass with
    // onSecuritiesProcessingDone(false); a stop ends it with false and
    // nothing reported, and so does a replay whose queue has ended with
    // nothing left to read (the replay's owner reports that, naming the
    // input). Never throws.
    void run() noexcept;

private:
    using Subscriptions = std::vector<MarketSubscription>;

    bool retrieveData();
    bool replayedRunReadFromCache();
    void tryLogin(const TcpServerSettings& server, std::set<std::int16_t>& permitted);
    // In a replay: reports an error and returns false when the permitted
    // subscriptions do not come in the order of the recorded run's (as far
    // as both go).
    bool checkRecordedOrder(const Subscriptions& allowed, const std::set<std::int16_t>& permitted);
    void tryLogout();
    void tryRetrieveProductDefinitions(const Subscriptions& allowed, bool getStripInfoMessages, bool connected);
    void retrieveSubscription(const MarketSubscription& subscription, bool getStripInfoMessages, bool connected);
    void syncReadPacketToBuffer(ProductDefinitionCache* cache);
    void receiveN(char* destination, std::size_t n, ProductDefinitionCache* cache);
    void syncSendMessage(OutgoingTcpMessage& request, bool maskPassword);
    template <typename Message> void deserializeMessageFromReceivedPacket(Message& message);
    // What one subscription's download has seen so far.
    struct Download
    {
        Download(const MarketSubscription& downloaded, std::uint64_t messagesPerMarket)
            : subscription(downloaded)
            , perMarket(messagesPerMarket)
        {
        }

        const MarketSubscription& subscription;
        // Messages awaited per market: 2 for futures with strip infos.
        const std::uint64_t perMarket;
        // No definition seen yet; then `expected` is not known.
        bool first = true;
        std::uint64_t expected = 0;
        MarketDescs accepted;
        std::vector<std::int32_t> rejected;
        // Strips of the filtered and declined futures definitions.
        std::vector<std::int32_t> skippedStrips;
    };

    // Decodes the definition in the receive buffer and offers it.
    template <typename Definition> void offerDefinition(Definition& definition, Download& download);
    void checkStop() const;
    void logReceived(const char* half, const char* bytes, std::size_t size);
    void logError(const std::string& text);

    const SecurityDbSettings& settings_;
    ListenerHolder& listenerHolder_;
    Logging::Logger* logger_;
    const Logging::LogFacility& facility_;
    SecurityDbProcessorListener& listener_;
    SessionTransport& transport_;
    ReplayQueue* replay_;
    const std::atomic<bool>& stop_;
    const int timeoutMs_;
    ProductDefinitionCacheManager cacheManager_;

    std::vector<char> buffer_;
    // The message in buffer_ is to be read again (a replayed first message
    // that was looked at before the login decision).
    bool pushedBack_;
    std::int32_t requestCounter_;
    const TcpServerSettings* server_;

    LoginResponse loginResponse_;
    ErrorResponse errorResponse_;
    FuturesProductDefinition futuresProductDefinition_;
    FuturesStrategyDefinition futuresStrategyDefinition_;
    OptionsProductDefinition optionsProductDefinition_;
    OptionsStrategyDefinition optionsStrategyDefinition_;
    StripInfo stripInfo_;
};

}
}
}
}
