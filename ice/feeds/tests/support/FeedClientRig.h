// Test rig of a feed client: the client's listeners on a real ListenerHolder
// and the handler's FeedClientListener, all writing one line per call into
// one list, a manual millisecond clock for the recovery timeout, a restart
// counter, and both feeds fed by an idle datagram source.
//
// Lines:
//   "started 0 [7 8]", "stopped 0", "feedError 0 Generic <text>",
//   "session 0 7 8", "blockEnd 0 [7]"                 FeedListener
//   "state 0 Ready"                                   FeedClientListener
//   "warning Generic <text>", "error Generic <text>"  Warning/ErrorListener
//   "msg MarketStatistics 7 501"                      ExchangeListener (class, market, sequence)
//   "def NewExpiry 9"                                 a market definition
//   "restart"                                         the restart callback
// Block begins and book changes are not written.
#pragma once

#include "ice/feeds/ExchangeCallbacks.h"
#include "ice/feeds/FeedClient.h"
#include "ice/feeds/tests/support/FeedRig.h"

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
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
namespace Testing
{

// The market id of a message, or -1 for a message without one.
template <typename Message>
auto marketIdOf(const Message& message, int) -> decltype(static_cast<std::int32_t>(message.marketId))
{
    return message.marketId;
}
// Fallback for a class without a marketId: the decltype in the overload above then fails to
// substitute, which removes that overload quietly instead of breaking the build.
template <typename Message> std::int32_t marketIdOf(const Message&, long)
{
    return -1;
}
template <typename Message> std::int32_t marketIdOf(const Message& message)
{
    // The literal 0 is an int, so the overload taking int is an exact match and wins wherever it
    // exists; the one taking long needs a conversion and is chosen only when the first has dropped
    // out.
    return marketIdOf(message, 0);
}

// One object implements all six interfaces and writes into one list, so a test sees the order of
// calls across different listeners, not just within each.
class ClientRecorder : public ExchangeListener,
                       public FeedListener,
                       public ErrorListener,
                       public WarningListener,
                       public OrderBookChangeListener,
                       public FeedClientListener
{
public:
    // Swapping empties the list, so each call returns only the lines written since the previous
    // one. The counters, flags and lastWarningSource keep their values.
    std::vector<std::string> take()
    {
        std::vector<std::string> result;
        result.swap(lines);
        return result;
    }

    // Joins with single spaces and no trailing one: ids 7 and 8 give "[7 8]", an empty list gives
    // "[]".
    static std::string ids(const MarketIds& marketIds)
    {
        std::ostringstream out;
        out << '[';
        for (std::size_t i = 0; i < marketIds.size(); ++i)
            out << (i == 0 ? "" : " ") << marketIds[i];
        out << ']';
        return out.str();
    }

    void onFeedStarted(FeedId feedId, const MarketIds& marketIds) override
    {
        lines.push_back("started " + std::to_string(feedId) + " " + ids(marketIds));
    }
    void onFeedStopped(FeedId feedId) override { lines.push_back("stopped " + std::to_string(feedId)); }
    void onFeedError(FeedId feedId, KnownErrors::Enum code, const std::string& text) override
    {
        lines.push_back("feedError " + std::to_string(feedId) + " " + KnownErrors::toString(code) + " " + oneLine(text));
    }
    void onMulticastMessageBlockBegin(FeedId, const MessageInfo&) override { }
    void onMulticastMessageBlockEnd(FeedId feedId, const MarketIds& marketIds) override
    {
        // Off by default, so tests that don't care about blocks need not list these lines.
        if (recordBlockEnds)
            lines.push_back("blockEnd " + std::to_string(feedId) + " " + ids(marketIds));
    }
    void onSessionNumberChange(FeedId feedId, short oldSession, short newSession) override
    {
        lines.push_back("session " + std::to_string(feedId) + " " + std::to_string(oldSession) + " "
            + std::to_string(newSession));
    }
    void onError(const Error& error) override
    {
        lines.push_back(std::string("error ") + KnownErrors::toString(error.code) + " " + oneLine(error.description));
    }
    void onWarning(const Warning& warning) override
    {
        lines.push_back(std::string("warning ") + KnownWarnings::toString(warning.code) + " "
            + oneLine(warning.description));
        // The line leaves the source out; this keeps it for the latest warning only, so a second
        // warning overwrites the first one's source.
        lastWarningSource = warning.source;
    }
    void onOrderBookReset(const OrderBook&) override { }
    // Book changes are only counted, so they never show up between the expected lines.
    void onOrderBookChanged(MarketId, const OrderBookChange&) override { ++bookChanges; }
    void onFeedStateChanged(FeedId feedId, FeedState::Enum state) override
    {
        lines.push_back("state " + std::to_string(feedId) + " " + FeedState::toString(state));
    }

// Form M: for MarketStatistics this defines onMarketStatistics, which writes "msg MarketStatistics
// 7 501" for market 7 and sequence 501. A class without a market id gets -1 in the place of the 7.
#define QUARN_ICE_RECORD_CALLBACK_M(Class)                                                                             \
    void on##Class(const Class& message, const MessageInfo& info) override                                             \
    {                                                                                                                  \
        if (recordMessages)                                                                                            \
            lines.push_back("msg " #Class " " + std::to_string(marketIdOf(message)) + " "                              \
                + std::to_string(info.sequenceNumber));                                                                \
    }
// Form D: the line is written even when recordMessages is false. accept is touched only for a
// declined market; otherwise the caller's value stands.
#define QUARN_ICE_RECORD_CALLBACK_D(Class)                                                                             \
    void on##Class(const Class& message, bool& accept, const MessageInfo&) override                                    \
    {                                                                                                                  \
        lines.push_back("def " #Class " " + std::to_string(message.marketId));                                         \
        if (declined.count(message.marketId) != 0)                                                                     \
            accept = false;                                                                                            \
    }
// Forms T and S expand to nothing, so the recorder overrides no callback for those classes and
// writes no line for them. The empty macros must still exist, because the selector below pastes
// their names together.
#define QUARN_ICE_RECORD_CALLBACK_T(Class)
#define QUARN_ICE_RECORD_CALLBACK_S(Class)
// Pastes the form letter onto the macro name, so an entry (X, D) expands through the _D variant. A
// new form letter in the callback list needs a matching macro here.
#define QUARN_ICE_RECORD_CALLBACK(Class, Form) QUARN_ICE_RECORD_CALLBACK_##Form(Class)
    QUARN_ICE_EXCHANGE_CALLBACKS(QUARN_ICE_RECORD_CALLBACK)
#undef QUARN_ICE_RECORD_CALLBACK
#undef QUARN_ICE_RECORD_CALLBACK_M
#undef QUARN_ICE_RECORD_CALLBACK_D
#undef QUARN_ICE_RECORD_CALLBACK_T
#undef QUARN_ICE_RECORD_CALLBACK_S

    std::vector<std::string> lines;
    // Market ids whose definitions are refused. Fill it before the definition arrives, since it is
    // looked up during the callback.
    std::set<std::int32_t> declined;
    std::string lastWarningSource;
    // Runs over the recorder's whole life; take() does not reset it, so compare against an earlier
    // value to count one step.
    std::uint64_t bookChanges = 0;
    // Silences only the "msg" lines; definitions, states, errors and the rest are still written.
    bool recordMessages = true;
    bool recordBlockEnds = false;
};

// Stands outside ClientRig because the constructor uses Options() as a default argument: the
// default member initializers of a nested struct are not usable there until the enclosing class is
// complete.
struct ClientRigOptions
{
    SnapshotRecoveryOptions recovery;
    // The 7 is the same number that message() stores as the market id by default.
    FeedClient::MarketDescs markets {{7, 100}};
    BookDepth::Enum depth = BookDepth::FOD;
    Logging::LogLevel logLevel = Logging::LogLevels::Info;
    std::uint64_t gapMargin = 10;
    std::uint64_t gapTimeoutMs = 1000;
};

struct ClientRig
{
    using Options = ClientRigOptions;

    explicit ClientRig(const Options& options = Options())
        : log(options.logLevel)
        , pools(std::make_shared<PoolManager>())
    {
        // The recorder converts to several listener interfaces, so each cast states which one is
        // being registered. The sixth, FeedClientListener, is not set on the holder but passed to
        // the client's constructor below.
        holder.set(static_cast<ExchangeListener*>(&recorder));
        holder.set(static_cast<FeedListener*>(&recorder));
        holder.set(static_cast<ErrorListener*>(&recorder));
        holder.set(static_cast<WarningListener*>(&recorder));
        holder.set(static_cast<OrderBookChangeListener*>(&recorder));
        // The addresses differ because the idle source keeps one receiver per address string; with
        // a shared one, a later attach would replace the earlier receiver.
        FeedAddressPair addresses;
        addresses.live.ip = "239.255.0.1";
        addresses.live.port = 5001;
        addresses.snapshot.ip = "239.255.0.2";
        addresses.snapshot.port = 5002;
        // Created last, once the holder has its listeners. Both lambdas capture this, so the rig
        // must stay where it was built. The restart callback only counts and writes a line, in
        // order with the listener lines; it does not rebuild the client. The clock returns nowMs,
        // so time moves only when a test changes that field.
        client.reset(new FeedClient(0, feedHandler, dispatcher, pools, options.recovery, addresses, options.markets,
            options.depth, 30000, options.gapMargin, options.gapTimeoutMs, holder, &log.logger, nullptr, &recorder,
            &source, false, [this] {
                ++restarts;
                recorder.lines.push_back("restart");
            }, [this] { return nowMs; }));
    }

    // Destroys the client while the recorder, holder, source and pools it was given still exist,
    // so a callback made during its destruction still finds them. Declaring client last gives the
    // same order; keep both if members are moved.
    ~ClientRig() { client.reset(); }

    // receivedMs sets only the datagram's reception time, counted from the fixed start in
    // sendDatagram. It does not move nowMs, so a test that needs both to advance must set both.
    // Whether the feed kept the datagram is not reported.
    void live(const Packet& packet, std::int64_t receivedMs = 0)
    {
        sendDatagram(client->liveFeed(), packet.bytes(), receivedMs);
    }
    void snapshot(const Packet& packet, std::int64_t receivedMs = 0)
    {
        sendDatagram(client->snapshotFeed(), packet.bytes(), receivedMs);
    }

    std::vector<std::string> take() { return recorder.take(); }

    // Log messages (without the facility) that contain `part`.
    std::vector<std::string> logged(const std::string& part) const
    {
        std::vector<std::string> result;
        // The search covers the whole message, prefix included; what is returned starts after the
        // first "] ", so "[Name] text" comes back as "text".
        for (const std::string& message : log.output.messages())
            if (message.find(part) != std::string::npos)
                result.push_back(message.substr(message.find("] ") + 2));
        return result;
    }

    Quarn::Testing::LoggerRig log;
    IdleDatagramSource source;
    IdleFeedHandler feedHandler;
    PoolManagerPtr pools;
    MulticastMessageDispatcher dispatcher;
    ListenerHolder holder;
    ClientRecorder recorder;
    // Independent of the reception times given to live() and snapshot(). To let 1000 ms pass for
    // the client, add 1000 here.
    std::int64_t nowMs = 1000000;
    int restarts = 0;
    std::unique_ptr<FeedClient> client;
};

// Wire builders of the book messages ('E' or 'D'; 't', 's' or 'm').
inline std::vector<char> addModifyOrder(std::int32_t market, std::int64_t orderId, char side, std::int64_t price,
    std::int32_t quantity, char type = 'E')
{
    // The type picks the size: 'E' takes that of AddModifyOrder, any other letter that of
    // MarketSnapshotOrder. The offsets below serve both, counted from the start of the message
    // with its 3-byte header.
    std::vector<char> bytes
        = message(type, type == 'E' ? AddModifyOrder::minimumSize_ : MarketSnapshotOrder::minimumSize_);
    Wire::store<std::int32_t>(&bytes[3], market);
    Wire::store<std::int64_t>(&bytes[7], orderId);
    // The order id fills bytes 7 to 14, so bytes 15 and 16 stay zero as message() left them. Side
    // is a character such as '1' or '2', not a number.
    bytes[17] = side;
    Wire::store<std::int64_t>(&bytes[18], price);
    Wire::store<std::int32_t>(&bytes[26], quantity);
    return bytes;
}

inline std::vector<char> deleteOrder(std::int32_t market, std::int64_t orderId)
{
    // The market and order id sit at the same offsets as in addModifyOrder, so equal arguments
    // name the same order.
    std::vector<char> bytes = message('F', DeleteOrder::minimumSize_);
    Wire::store<std::int32_t>(&bytes[3], market);
    Wire::store<std::int64_t>(&bytes[7], orderId);
    return bytes;
}

inline std::vector<char> priceLevel(char type, std::int32_t market, char side, std::int8_t position, std::int64_t price,
    std::int32_t quantity, std::int16_t orders)
{
    // Only 'm' takes the snapshot size; 't' and 's' share that of AddPriceLevel. The fields are
    // packed without padding: price in bytes 9 to 16, quantity in 17 to 20, orders in 21 and 22.
    std::vector<char> bytes
        = message(type, type == 'm' ? MarketSnapshotPriceLevel::minimumSize_ : AddPriceLevel::minimumSize_);
    Wire::store<std::int32_t>(&bytes[3], market);
    bytes[7] = side;
    bytes[8] = static_cast<char>(position);
    Wire::store<std::int64_t>(&bytes[9], price);
    Wire::store<std::int32_t>(&bytes[17], quantity);
    Wire::store<std::int16_t>(&bytes[21], orders);
    return bytes;
}

inline std::vector<char> deletePriceLevel(std::int32_t market, char side, std::int8_t position)
{
    // Carries no price: the level is named by market, side and position alone, and
    // priceLevelStream counts positions from 1.
    std::vector<char> bytes = message('r', DeletePriceLevel::minimumSize_);
    Wire::store<std::int32_t>(&bytes[3], market);
    bytes[7] = side;
    bytes[8] = static_cast<char>(position);
    return bytes;
}

inline std::vector<char> marketSnapshot(std::int32_t market, std::int32_t entries, std::int32_t lastSequence)
{
    // Everything but these three fields and the header stays zero. Nothing here ties entries to
    // the messages that follow, so the test must keep the two consistent.
    std::vector<char> bytes = message('C', MarketSnapshot::minimumSize_);
    Wire::store<std::int32_t>(&bytes[3], market);
    Wire::store<std::int32_t>(&bytes[70], entries);
    Wire::store<std::int32_t>(&bytes[102], lastSequence);
    return bytes;
}

// A packet of the messages.
inline Packet packetOf(std::int32_t sequence, std::vector<std::vector<char>> messages, std::int16_t session = 7)
{
    // count keeps its default of 1 << 16, which makes bytes() write the real number of messages.
    // The sequence belongs to the first message: after a packet of 3 at 500, the next in order
    // starts at 503.
    Packet packet;
    packet.session = session;
    packet.sequence = sequence;
    packet.messages = std::move(messages);
    return packet;
}

}
}
}
}
}
