// The live benchmark of the ICE library: a Handler started as a client
// starts it, its product definitions served over TCP by the end-to-end
// tests' fake iMpact server, receiving iMpact packets on loopback multicast
// beside the plain receivers (LiveRun.h says how a run goes).
//
// Every multicast group carries the full-order-depth book of one market of
// its own market type (market 100 of type 4, 200 of type 5, 300 of type 6).
// The script: 20 resting orders a market (ten a side on five levels), then
// packets of one AddModifyOrder each that change the quantity of a resting
// order, the markets taken in turn (--spread even) or all on the first
// (--spread one); every packet is one message, so its sequence number counts
// the packets of its group. Configurations:
//   ice-1  one group (market type 4);
//   ice-3, ice-4, ice-16, ice-32   3, 4, 16 or 32 groups (market types 4 and
//          up).
// No snapshot recovery (maximumNumberOfSnaphotRecoveryAttempts 0: the books
// are built from the live feed alone), log level Info. In the recovery rows
// (one group) snapshot recovery has its defaults, and a loop on the group's
// snapshot feed shows the book after the last packet sent every 10 ms
// (MarketSnapshot and a MarketSnapshotOrder per order, 8 messages a packet).
#include "bench/AllocationCounter.h"
#include "bench/live/ConfigurationRun.h"
#include "bench/live/Figures.h"
#include "bench/live/Options.h"

#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/FakeImpactServer.h"
#include "ice/handler/tests/support/ImpactReplies.h"
#include "ice/protocol/OrderBookMessages.h"
#include "ice/protocol/tests/support/WireBuilder.h"
#include "system/Ace.h"
#include "tests/support/TempDirectory.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::ICE::iMpact::MarketData;
using namespace Quarn::Bench::Live;

constexpr int s_restingOrders = 20;
// Session starts the fake server can answer: one per step, with room.
constexpr std::size_t s_sessions = 200;
constexpr std::int16_t s_session = 7;
// The snapshot feed's packets are numbered from here, apart from the live
// feed's.
constexpr std::int32_t s_snapshotSequenceBase = 1000000000;

std::int32_t marketOf(int group)
{
    return 100 * (group + 1);
}

Group liveGroup(int group)
{
    return {"239.255.64." + std::to_string(2 * group + 1), 24301 + 2 * group};
}

Group snapshotGroup(int group)
{
    return {"239.255.64." + std::to_string(2 * group + 2), 24302 + 2 * group};
}

void storeBigEndian(char* at, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
    {
        at[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
}

// A packet of messages: the 16-byte header (session, sequence of its first
// message, message count, sent time), then the messages.
std::vector<char> packetOf(std::int32_t sequence, const std::vector<Testing::WireBuilder>& messages)
{
    std::string packet(16, '\0');
    storeBigEndian(&packet[0], static_cast<std::uint16_t>(s_session), 2);
    storeBigEndian(&packet[2], static_cast<std::uint32_t>(sequence), 4);
    storeBigEndian(&packet[6], messages.size(), 2);
    storeBigEndian(&packet[8], 1700000000000ull + static_cast<std::uint64_t>(sequence), 8);
    for (const Testing::WireBuilder& message : messages)
        packet.append(message.data(), message.size());
    return std::vector<char>(packet.begin(), packet.end());
}

// An order message: AddModifyOrder ('E') or, in a snapshot,
// MarketSnapshotOrder ('D'), which share these fields.
Testing::WireBuilder orderMessage(char type, std::int32_t market, std::int64_t orderId, char side, std::int64_t price,
                                  std::int32_t quantity)
{
    return Testing::WireBuilder(type, type == 'E' ? 61 : MarketSnapshotOrder::minimumSize_)
        .int32(3, market)
        .int64(7, orderId)
        .byte(17, side)
        .int64(18, price)
        .int32(26, quantity);
}

// A packet of one AddModifyOrder.
std::vector<char> orderPacket(std::int32_t sequence, std::int32_t market, std::int64_t orderId, char side,
                              std::int64_t price, std::int32_t quantity)
{
    return packetOf(sequence, {orderMessage('E', market, orderId, side, price, quantity)});
}

// The quantity set by a group's n-th measured update (from 0).
std::int32_t quantityOf(std::size_t n)
{
    return static_cast<std::int32_t>(1 + n * 7 % 500);
}

// Resting order `n` (0 to 19): 0 to 9 bids, 10 to 19 offers, two a level.
struct Resting
{
    std::int64_t id;
    char side;
    std::int64_t price;
};
Resting resting(int n)
{
    const bool bid = n < s_restingOrders / 2;
    const int level = (n % (s_restingOrders / 2)) / 2;
    return {1 + n, bid ? '1' : '2', bid ? 8150 - level : 8151 + level};
}

// The resting orders of group 0 after its packet `sequence` (one message
// each): order id -> quantity.
std::map<std::int64_t, std::int32_t> expectedOrders(std::int64_t sequence)
{
    std::map<std::int64_t, std::int32_t> orders;
    for (int n = 0; n < s_restingOrders && n < sequence; ++n)
        orders[resting(n).id] = 10;
    const std::int64_t measured = std::max<std::int64_t>(0, sequence - s_restingOrders);
    for (std::int64_t k = std::max<std::int64_t>(0, measured - s_restingOrders); k < measured; ++k)
        orders[resting(static_cast<int>(k % s_restingOrders)).id] = quantityOf(static_cast<std::size_t>(k));
    return orders;
}

// One round of group 0's snapshot feed at its packet `sequence`: the
// market's MarketSnapshot, then its orders, 8 messages a packet numbered on
// from `next`.
std::vector<std::vector<char>> snapshotRound(std::int64_t sequence, std::int32_t& next)
{
    const std::map<std::int64_t, std::int32_t> orders = expectedOrders(sequence);
    std::vector<Testing::WireBuilder> messages {Testing::WireBuilder('C', MarketSnapshot::minimumSize_)
                                                    .int32(3, marketOf(0))
                                                    .int32(70, static_cast<std::int32_t>(orders.size()))
                                                    .int32(102, static_cast<std::int32_t>(sequence))};
    for (int n = 0; n < s_restingOrders; ++n)
    {
        const Resting order = resting(n);
        const auto found = orders.find(order.id);
        if (found != orders.end())
            messages.push_back(orderMessage('D', marketOf(0), order.id, order.side, order.price, found->second));
    }
    std::vector<std::vector<char>> packets;
    for (std::size_t first = 0; first < messages.size(); first += 8)
    {
        const std::vector<Testing::WireBuilder> part(
            messages.begin() + static_cast<std::ptrdiff_t>(first),
            messages.begin() + static_cast<std::ptrdiff_t>(std::min(messages.size(), first + 8)));
        packets.push_back(packetOf(next, part));
        next += static_cast<std::int32_t>(part.size());
    }
    return packets;
}

// The resting orders of every group, then the measured packets: packet k to
// group k % groups (spread even) or to group 0; each group's packets are
// numbered from 1.
Script makeScript(int groups, bool spreadEven, std::size_t measured)
{
    Script script;
    std::vector<std::int32_t> sequence(static_cast<std::size_t>(groups), 0);
    const auto add = [&](int group, const Resting& order, std::int32_t quantity) {
        script.add(orderPacket(++sequence[static_cast<std::size_t>(group)], marketOf(group), order.id, order.side,
                               order.price, quantity),
                   group);
    };
    for (int n = 0; n < s_restingOrders; ++n)
        for (int group = 0; group < groups; ++group)
            add(group, resting(n), 10);
    script.setupPackets = script.size();
    std::vector<std::size_t> updates(static_cast<std::size_t>(groups), 0);
    for (std::size_t k = 0; k < measured; ++k)
    {
        const int group = spreadEven ? static_cast<int>(k % static_cast<std::size_t>(groups)) : 0;
        const std::size_t n = updates[static_cast<std::size_t>(group)]++;
        add(group, resting(static_cast<int>(n % s_restingOrders)), quantityOf(n));
    }
    return script;
}

std::string feedsText(const char* node, const Group& live, const Group& snapshot)
{
    return std::string("<") + node + "><live ip=\"" + live.ip + "\" port=\"" + std::to_string(live.port)
        + "\"/><snapshot ip=\"" + snapshot.ip + "\" port=\"" + std::to_string(snapshot.port) + "\"/></" + node + ">";
}

// The connectivity file: the fake server, market types 4 to 3 + groups each
// with a group of its own carrying full order depth.
std::string connectivityText(int port, int groups)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<connectivity><tcp><server name=\"fake\">"
                       "<ip>127.0.0.1</ip><port>"
        + std::to_string(port)
        + "</port><userName>trader</userName><password>s3cret</password><options>"
          "<getStripInfoMessages>N</getStripInfoMessages><strategyPreference>New</strategyPreference></options>"
          "</server><settings><reconnectTimeoutInSeconds>0</reconnectTimeoutInSeconds>"
          "<maximumNumberOfReconnectAttempts>0</maximumNumberOfReconnectAttempts></settings></tcp><allMarketTypes>";
    for (int group = 0; group < groups; ++group)
        text += "<marketType code=\"" + std::to_string(4 + group) + "\" multicastGroup=\"G" + std::to_string(group)
            + "\" tcpServer=\"fake\"/>";
    text += "</allMarketTypes><multicast>";
    for (int group = 0; group < groups; ++group)
        text += "<group name=\"G" + std::to_string(group) + "\">"
            + feedsText("fullOrderDepth", liveGroup(group), snapshotGroup(group)) + "</group>";
    return text + "</multicast></connectivity>\n";
}

// A session that logs in and receives the definition of each group's market.
Testing::FakeImpactServer::ConnectionScript definitions(int groups)
{
    std::string permitted;
    for (int group = 0; group < groups; ++group)
        permitted += (group == 0 ? "" : ",") + std::to_string(4 + group);
    Testing::FakeImpactServer::ConnectionScript script {{Testing::loginResponse('0', "Welcome", permitted)}};
    for (int group = 0; group < groups; ++group)
        script.push_back({Testing::futuresProduct(marketOf(group), '2', 1, 1)});
    return script;
}

// Stamps every packet at the update of the book it changed; counts the
// feeds started, the warnings and errors; tells when the books are ready.
class Recorder final : public FeedListener,
                       public OrderBookUpdateListener,
                       public WarningListener,
                       public ErrorListener,
                       public HandlerStateChangeListener
{
public:
    // `recovery`: group 0's book is kept for the checks of the recovery
    // rows.
    Recorder(Stamps& stamps, const Script& script, int groups, bool recovery)
        : stamps_(stamps)
        , script_(script)
        , groups_(groups)
        , recovery_(recovery)
        , whole_(script)
    {
    }

    void onOrderBookUpdated(const OrderBook& book, const MessageInfo& info) override
    {
        const std::int64_t now = nowNs();
        const int group = book.marketId() / 100 - 1;
        stamps_.stamp(script_.indexOf(group, info.blockSequenceNumber), now);
        ++bookUpdates;
        if (group == 0 && recovery_)
        {
            std::lock_guard<std::mutex> hold(bookMutex_);
            book_.clear();
            for (const auto* side : {&book.bidOrders(), &book.offerOrders()})
                for (const Order& order : *side)
                    book_[order.orderId] = order.qty;
            if (info.blockSequenceNumber < s_snapshotSequenceBase)
                whole_.processed(info.blockSequenceNumber);
            whole_.check(whole_.lastProcessed(), [this](std::int64_t sequence) { return equalAfter(sequence); });
        }
    }

    // Whole books are looked for from packet `sequence` of group 0 on.
    void armWhole(std::int64_t sequence, const std::atomic<std::int64_t>* lastSent)
    {
        std::lock_guard<std::mutex> hold(bookMutex_);
        whole_.arm(sequence, lastSent);
    }
    std::int64_t wholeNs() const { return whole_.wholeNs(); }
    void onFeedStarted(FeedId, const MarketIds&) override { change([this] { ++feedsStarted_; }); }
    void onFeedStopped(FeedId) override {}
    void onFeedError(FeedId, KnownErrors::Enum, const std::string&) override {}
    void onMulticastMessageBlockBegin(FeedId, const MessageInfo&) override {}
    void onMulticastMessageBlockEnd(FeedId, const MarketIds&) override {}
    void onSessionNumberChange(FeedId, short, short) override {}
    void onWarning(const Warning& warning) override
    {
        change([&] {
            ++warnings_;
            if (first_.empty())
                first_ = std::string(KnownWarnings::toString(warning.code)) + " " + warning.description;
        });
    }
    void onError(const Error& error) override
    {
        change([&] {
            ++warnings_;
            if (firstError_.empty())
                firstError_ = std::string(KnownErrors::toString(error.code)) + " " + error.description;
        });
    }
    void onHandlerStateChange(const HandlerStateChange& state) override
    {
        change([&] {
            resynchronized_ = resynchronized_ || state.newState == HandlerStates::BooksResynchronizationFinished;
        });
        std::lock_guard<std::mutex> hold(bookMutex_);
        if (state.newState == HandlerStates::BooksResynchronizationStarted)
            whole_.recoveryStarted();
        else if (state.newState == HandlerStates::BooksResynchronizationFinished)
            whole_.recoveryEnded([this](std::int64_t sequence) { return equalAfter(sequence); });
    }

    // Waits (at most 10 s) until every feed has started and, with `books`,
    // the books are ready.
    bool waitReady(bool books)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(10),
                                 [this, books] { return (!books || resynchronized_) && feedsStarted_ >= groups_; });
    }

    // Recovery rows: group 0's book is resynchronized and shows the
    // exchange's book after its packet `sequence`.
    bool showsBookAfter(std::int64_t sequence)
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!resynchronized_)
                return false;
        }
        std::lock_guard<std::mutex> hold(bookMutex_);
        return !whole_.recovering() && book_ == expectedOrders(sequence);
    }

    std::uint64_t warnings() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return warnings_;
    }
    std::string first() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return firstError_.empty() ? first_ : "error: " + firstError_;
    }

    // Written by the feed handler's thread; read once the handler has
    // stopped.
    std::uint64_t bookUpdates = 0;

private:
    template <typename Change>
    void change(Change body)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        body();
        changed_.notify_all();
    }

    // Under bookMutex_: whether group 0's book equals the exchange's after
    // its packet `sequence`.
    bool equalAfter(std::int64_t sequence) const { return book_ == expectedOrders(sequence); }

    Stamps& stamps_;
    const Script& script_;
    int groups_;
    bool recovery_;
    // Book checks of the recovery rows (group 0): the processing thread and
    // the state changes under bookMutex_.
    std::mutex bookMutex_;
    std::map<std::int64_t, std::int32_t> book_;
    WholeBooks whole_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int feedsStarted_ = 0;
    bool resynchronized_ = false;
    std::uint64_t warnings_ = 0;
    std::string first_;
    std::string firstError_;
};

class IceLibrary final : public Library
{
public:
    IceLibrary(int groups, const Options& options)
        : groups_(groups)
        , spreadEven_(options.spreadEven)
        , script_(makeScript(groups, options.spreadEven, options.measuredPackets()))
        , server_(std::vector<Testing::FakeImpactServer::ConnectionScript>(s_sessions, definitions(groups)))
    {
        directory_.writeFile("connectivity.xml", connectivityText(server_.port(), groups));
        for (int group = 0; group < groups; ++group)
            streams_.push_back({liveGroup(group)});
    }

    std::string id() const override
    {
        return "ice-" + std::to_string(groups_) + (groups_ > 1 && !spreadEven_ ? "/one" : groups_ > 3 ? "/even" : "");
    }
    std::string description() const override
    {
        const HandlerSettings defaults;
        return "ICE, " + std::to_string(groups_)
            + (groups_ == 1 ? " live group"
                            : spreadEven_ ? " live groups (one market type each), packets spread over them in turn"
                                          : " live groups (one market type each), all packets on the first, the others "
                                            "joined and quiet")
            + ", full order depth, one market a group; snapshot recovery off, log level Info, sequenceGapMargin "
            + std::to_string(defaults.sequenceGapMargin) + ", gapTimeoutInMilliseconds "
            + std::to_string(defaults.gapTimeoutInMilliseconds) + "; callback stamped: onOrderBookUpdated";
    }
    const std::vector<std::vector<Group>>& streams() const override { return streams_; }
    const Script& script() const override { return script_; }
    std::int64_t packetIndex(int stream, const char* data, std::size_t size) const override
    {
        if (size < 16)
            return -1;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        const std::uint32_t sequence = (std::uint32_t {bytes[2]} << 24) | (std::uint32_t {bytes[3]} << 16)
            | (std::uint32_t {bytes[4]} << 8) | std::uint32_t {bytes[5]};
        return script_.indexOf(stream, sequence);
    }
    int socketBufferSize() const override { return static_cast<int>(HandlerSettings().udpBufferSize); }

    bool start(Stamps& stamps, const std::vector<int>& cpus, std::string& error) override
    {
        HandlerSettings settings;
        settings.connectivityConfiguration = directory_ / "connectivity.xml";
        settings.logDirectory = directory_ / "logs";
        settings.networkInterface = "lo";
        if (lastSent_ == nullptr)
            settings.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts = 0;
        else
        {
            const std::atomic<std::int64_t>* lastSent = lastSent_;
            const Script& script = script_;
            snapshots_ = std::make_unique<SnapshotLoop>(
                std::vector<Group> {snapshotGroup(0)}, 10,
                [lastSent, &script, next = s_snapshotSequenceBase]() mutable {
                    const std::int64_t sent = lastSent->load(std::memory_order_acquire);
                    return snapshotRound(sent < 0 ? 0 : script.sequenceOf(static_cast<std::size_t>(sent)), next);
                });
        }
        for (int cpu : cpus)
            settings.processingThreadAffinity.insert(cpu);
        std::vector<MarketSubscription> subscriptions;
        for (int group = 0; group < groups_; ++group)
            subscriptions.emplace_back(4 + group, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD);
        recorder_ = std::make_unique<Recorder>(stamps, script_, groups_, lastSent_ != nullptr);
        try
        {
            handler_ = std::make_unique<Handler>(settings);
            handler_->registerFeedListener(recorder_.get());
            handler_->registerOrderBookUpdateListener(recorder_.get());
            handler_->registerWarningListener(recorder_.get());
            handler_->registerErrorListener(recorder_.get());
            handler_->registerHandlerStateChangeListener(recorder_.get());
            handler_->start(subscriptions);
        }
        catch (const std::exception& e)
        {
            error = std::string("the handler did not start: ") + e.what();
            stop();
            return false;
        }
        // With snapshot recovery the first books come from a snapshot of
        // the setup packets, once they are sent (setupApplied).
        if (recorder_->waitReady(lastSent_ == nullptr))
            return true;
        error = "the handler's books were not ready within 10 s: " + recorder_->first();
        stop();
        return false;
    }

    void stop() override
    {
        if (handler_)
        {
            handler_->stop();
            bookUpdates_ = recorder_->bookUpdates;
        }
        handler_.reset();
        snapshots_.reset();
    }

    std::uint64_t warnings() const override { return recorder_ ? recorder_->warnings() : 0; }
    std::string firstWarning() const override { return recorder_ ? recorder_->first() : std::string(); }
    std::string callbackNote() const override
    {
        return "the handler reported " + std::to_string(bookUpdates_) + " book updates";
    }
    bool recovers() const override { return groups_ == 1; }
    bool setupApplied(const Stamps& stamps) const override
    {
        if (lastSent_ == nullptr || !recorder_)
            return Library::setupApplied(stamps);
        return recorder_->showsBookAfter(static_cast<std::int64_t>(script_.setupPackets));
    }
    void setRecovery(const std::atomic<std::int64_t>* lastSent) override { lastSent_ = lastSent; }
    void armWhole(std::int64_t sequence) override
    {
        if (recorder_)
            recorder_->armWhole(sequence, lastSent_);
    }
    std::int64_t wholeNs() const override { return recorder_ ? recorder_->wholeNs() : 0; }
    std::string recoveryNote() const override
    {
        const HandlerSettings defaults;
        return "ICE: snapshot recovery with its defaults (maximumNumberOfSnaphotRecoveryAttempts "
            + std::to_string(defaults.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts)
            + "); the hole is reported after sequenceGapMargin (" + std::to_string(defaults.sequenceGapMargin)
            + ") more messages or gapTimeoutInMilliseconds (" + std::to_string(defaults.gapTimeoutInMilliseconds)
            + ") without progress, checked as datagrams arrive (a quiet group needs --recovery-wait beyond "
            + std::to_string(defaults.gapTimeoutInMilliseconds / 1000 + 1) + " s to show a mended check); then the "
              "books are reset from the snapshot loop";
    }
    std::string holeNote() const override
    {
        const HandlerSettings defaults;
        return "ICE: the group's packets after the hole are held, without a warning, until one comes more than "
               "sequenceGapMargin ("
            + std::to_string(defaults.sequenceGapMargin)
            + ") of that group's sequence numbers beyond it, or for gapTimeoutInMilliseconds ("
            + std::to_string(defaults.gapTimeoutInMilliseconds)
            + ") without progress; then the warning PacketGap, and what was held is not delivered (no snapshot "
              "recovery here)";
    }

private:
    int groups_;
    bool spreadEven_;
    Script script_;
    Testing::FakeImpactServer server_;
    Quarn::Testing::TempDirectory directory_;
    std::vector<std::vector<Group>> streams_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<Handler> handler_;
    std::uint64_t bookUpdates_ = 0;
    // Recovery rows: the sender's last packet, and the snapshot loop.
    const std::atomic<std::int64_t>* lastSent_ = nullptr;
    std::unique_ptr<SnapshotLoop> snapshots_;
};

}

int main(int argc, char** argv)
{
    Options options;
    int exitCode = 0;
    options.configs = {"ice-1", "ice-3"};
    if (!parseOptions(argc, argv, {"ice-1", "ice-3", "ice-4", "ice-16", "ice-32"}, "LiveIce", options, exitCode))
        return exitCode;
    // Only the other program's configurations asked for.
    if (options.configs.empty())
        return 0;
    if (!loopbackMulticastWorks())
        return 1;
    // Kept initialised for the whole run, as the test programs do: each
    // handler's threads come and go, and ACE finalised and initialised again
    // on other threads loses the log record of the first (a leak a sanitized
    // build reports).
    Quarn::System::Ace::initialize();
    std::vector<std::string> csv;
    bool ok = true;
    for (const std::string& config : options.configs)
    {
        IceLibrary library(std::atoi(config.c_str() + 4), options);
        ok = runConfiguration(library, options, csv) && ok;
    }
    finish(options, csv);
    return ok ? 0 : 1;
}
