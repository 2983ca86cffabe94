// The live benchmark of the CME library: a Handler per channel (310 and up)
// on one feed engine of --workers workers (default 1), started as a client
// starts it, receiving MDP 3.0 incremental packets on loopback multicast
// beside the plain receivers (LiveRun.h says how a run goes).
//
// The script, per channel: the instrument definitions of 16 futures, a book
// refresh per security that rests five levels a side; then book refreshes
// of one entry each that change a level of one security after the other,
// every one closing its event (a direct book update per packet), spread over
// the channels in turn (--spread even) or all on the first (--spread one).
// Configurations:
//   cme-ab     channel 310, incremental feeds A and B (BothFeedsWithArbitrage,
//              the default): every packet sent on A, then on B;
//   cme-a      feed A only (FeedAOnly): every packet sent on A;
//   cme-ab-4, cme-ab-16, cme-ab-40   4, 16 or 40 channels, each on A and B.
// Join recovery is off and gaps go on without recovery (ContinueProcessing):
// no snapshot or replay server runs. In the recovery rows (one channel) gaps
// recover the market state (RecoverMarketState, the default) from the
// snapshot feed, where a loop shows the books after the last packet sent
// every 10 ms (SnapshotFullRefresh52, a packet per security).
#include "bench/AllocationCounter.h"
#include "bench/live/ConfigurationRun.h"
#include "bench/live/Figures.h"
#include "bench/live/Options.h"

#include "cme/books/tests/support/TestMessages.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/network/NetFeed.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "tests/support/TempDirectory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;
using namespace Quarn::Bench::Live;

constexpr unsigned s_portBase = 38800;
constexpr std::int32_t s_securities = 16;
constexpr std::int32_t s_firstSecurityId = 101;
constexpr std::int64_t s_tick = 250000000;
constexpr int s_levels = 5;

// The price of a resting level (1 to 5) of a side (0 bid, 1 offer).
std::int64_t levelPrice(int side, int level)
{
    return (side == 0 ? 4500 - level : 4500 + level) * s_tick;
}

std::int32_t securityId(int channel, std::int32_t security)
{
    return s_firstSecurityId + 100 * channel + security;
}

// The k-th measured update of a channel (from 0): which security, side and
// level it changes, and to what.
struct Update
{
    std::int32_t security;
    int side;
    int level;
    std::int32_t quantity;
    std::int32_t orders;
};
Update updateOf(std::size_t k)
{
    const std::size_t cycle = k / s_securities;
    return {static_cast<std::int32_t>(k % s_securities), static_cast<int>(cycle % 2),
            static_cast<int>(cycle / 2 % s_levels) + 1, static_cast<std::int32_t>(1 + k * 7 % 500),
            static_cast<std::int32_t>(1 + k % 20)};
}

// Setup packets of a channel: a definition and a resting book per security.
constexpr std::int64_t s_setupPerChannel = 2 * s_securities;

// A level of a book as the exchange has it after a channel's first `n`
// measured updates.
struct ExpectedLevel
{
    std::int32_t quantity;
    std::int32_t orders;
};
ExpectedLevel expectedLevel(std::int64_t n, std::int32_t security, int side, int level)
{
    // updateOf(k) changes this level for k = 16 c + security with
    // c % 10 == 2 (level - 1) + side.
    const std::int64_t phase = 2 * (level - 1) + side;
    if (n <= security)
        return {100, 5};
    const std::int64_t lastCycle = (n - security - 1) / s_securities;
    if (lastCycle < phase)
        return {100, 5};
    const std::int64_t cycle = lastCycle - (lastCycle - phase) % 10;
    const Update u = updateOf(static_cast<std::size_t>(cycle * s_securities + security));
    return {u.quantity, u.orders};
}

// RptSeq of a security after a channel's first `n` measured updates: one
// for each entry of its resting book, then one for each update.
std::uint32_t expectedRptSeq(std::int64_t n, std::int32_t security)
{
    return static_cast<std::uint32_t>(2 * s_levels + (n > security ? (n - security - 1) / s_securities + 1 : 0));
}

// The snapshot loop of channel 310 at its packet `seqNumber`: a
// SnapshotFullRefresh52 per security, each in a packet of its own numbered
// from 1; for the MBO snapshot feed (`byOrder`) followed in its packet by a
// SnapshotFullRefreshOrderBook53 of one chunk without orders (the books are
// by price only).
std::vector<std::vector<char>> snapshotRound(std::uint32_t seqNumber, bool byOrder)
{
    std::vector<std::vector<char>> packets;
    const std::int64_t n = std::max<std::int64_t>(0, static_cast<std::int64_t>(seqNumber) - s_setupPerChannel);
    for (std::int32_t s = 0; s < s_securities; ++s)
    {
        std::vector<Testing::FieldValues> levels;
        for (int side = 0; side < 2; ++side)
            for (int level = 1; level <= s_levels; ++level)
            {
                const ExpectedLevel want = expectedLevel(n, s, side, level);
                levels.push_back({{269, side == 0 ? '0' : '1'},
                                  {1023, level},
                                  {270, levelPrice(side, level)},
                                  {271, want.quantity},
                                  {346, want.orders}});
            }
        const std::uint32_t number = static_cast<std::uint32_t>(packets.size() + 1);
        Testing::SbeEncoder encoder(number, 1700000000000000000ull + seqNumber);
        Testing::appendMessage<SnapshotFullRefresh52>(encoder,
                                                      {{369, seqNumber},
                                                       {911, s_securities},
                                                       {48, securityId(0, s)},
                                                       {83, expectedRptSeq(n, s)},
                                                       {60, static_cast<std::int64_t>(1700000000000000000ll + seqNumber)}},
                                                      {Testing::GroupSpec {levels}});
        if (byOrder)
            Testing::appendMessage<SnapshotFullRefreshOrderBook53>(
                encoder,
                {{369, seqNumber},
                 {911, s_securities},
                 {48, securityId(0, s)},
                 {37709, 1},
                 {37710, 1},
                 {60, static_cast<std::int64_t>(1700000000000000000ll + seqNumber)}},
                {Testing::GroupSpec {}});
        packets.push_back(encoder.packet());
    }
    return packets;
}

// The setup packets of every channel (definitions, then resting books),
// then the measured ones over the channels as `spreadEven` says. Stream c
// is channel 310 + c; a packet's sequence number is its place in its stream.
Script makeScript(int channels, bool spreadEven, std::size_t measured)
{
    Script script;
    std::vector<std::uint32_t> seqNumber(static_cast<std::size_t>(channels), 0);
    std::vector<std::vector<std::uint32_t>> rptSeq(static_cast<std::size_t>(channels),
                                                   std::vector<std::uint32_t>(s_securities, 0));
    for (int c = 0; c < channels; ++c)
        for (std::int32_t s = 0; s < s_securities; ++s)
        {
            Testing::DefinitionSpec spec;
            spec.securityId = securityId(c, s);
            spec.symbol = "ESZ" + std::to_string(c) + "." + std::to_string(s);
            spec.securityGroup = "ES";
            spec.asset = "ES";
            spec.feedTypes = {{"GBX", 10}, {"GBI", 2}};
            script.add(Testing::definitionPacket<InstrumentDefinitionFuture54>(
                           spec, ++seqNumber[static_cast<std::size_t>(c)]),
                       c);
        }
    for (int c = 0; c < channels; ++c)
        for (std::int32_t s = 0; s < s_securities; ++s)
        {
            std::vector<Testing::BookEntrySpec> entries;
            for (int side = 0; side < 2; ++side)
                for (int level = 1; level <= s_levels; ++level)
                    entries.push_back({side == 0 ? '0' : '1', 0, static_cast<std::uint8_t>(level),
                                       levelPrice(side, level), 100, 5, securityId(c, s),
                                       ++rptSeq[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)]});
            const std::uint32_t seq = ++seqNumber[static_cast<std::size_t>(c)];
            Testing::SbeEncoder encoder(seq, 1700000000000000000ull + seq);
            Testing::appendBookRefresh(encoder, entries);
            script.add(encoder.packet(), c);
        }
    script.setupPackets = script.size();
    std::vector<std::size_t> updates(static_cast<std::size_t>(channels), 0);
    for (std::size_t k = 0; k < measured; ++k)
    {
        const int c = spreadEven ? static_cast<int>(k % static_cast<std::size_t>(channels)) : 0;
        const Update u = updateOf(updates[static_cast<std::size_t>(c)]++);
        const std::uint32_t seq = ++seqNumber[static_cast<std::size_t>(c)];
        Testing::SbeEncoder encoder(seq, 1700000000000000000ull + seq);
        Testing::appendBookRefresh(
            encoder, {{u.side == 0 ? '0' : '1', 1, static_cast<std::uint8_t>(u.level), levelPrice(u.side, u.level),
                       u.quantity, u.orders, securityId(c, u.security),
                       ++rptSeq[static_cast<std::size_t>(c)][static_cast<std::size_t>(u.security)]}});
        script.add(encoder.packet(), c);
    }
    return script;
}

// The multicast connections of channel 310 + c (incremental, instrument,
// snapshot and MBO snapshot, A and B) and its TCP replay connection.
std::vector<Testing::TestConnection> channelConnections(int c)
{
    std::vector<Testing::TestConnection> connections;
    int next = 0;
    const std::string channel = std::to_string(310 + c);
    for (const char* type : {"I", "N", "S", "SMBO"})
        for (char role : {'A', 'B'})
        {
            Testing::TestConnection connection;
            connection.id = channel + type + role;
            connection.feedType = type;
            connection.role = role;
            connection.ip = "239.255." + std::to_string(40 + c / 30) + "." + std::to_string(c % 30 * 8 + next + 1);
            connection.port = s_portBase + static_cast<unsigned>(c * 10 + next + 1);
            connections.push_back(connection);
            ++next;
        }
    Testing::TestConnection tcp;
    tcp.id = channel + "HA";
    tcp.feedType = "H";
    tcp.hostIp = "127.0.0.1";
    tcp.port = s_portBase + 1000 + static_cast<unsigned>(c);
    connections.push_back(tcp);
    return connections;
}

// One connectivity file holding every channel.
std::string connectivityText(int channels)
{
    std::string text = "<?xml version=\"1.0\"?>\n<configuration environment=\"Cert\" updated=\"20261201\">\n";
    for (int c = 0; c < channels; ++c)
    {
        text += "<channel id=\"" + std::to_string(310 + c) + "\"><connections>\n";
        for (const Testing::TestConnection& connection : channelConnections(c))
            text += "<connection id=\"" + connection.id + "\"><type feed-type=\"" + connection.feedType + "\"/><ip>"
                + connection.ip + "</ip><host-ip>" + connection.hostIp + "</host-ip><port>"
                + std::to_string(connection.port) + "</port><feed>" + connection.role + "</feed></connection>\n";
        text += "</connections></channel>\n";
    }
    return text + "</configuration>\n";
}

// Stamps every packet the handler of one channel has processed, at its end;
// counts the book updates, warnings and errors.
class Recorder final : public HandlerListener, public SecurityListener, public MarketDataListener
{
public:
    Recorder(Stamps& stamps, const Script& script, int channel)
        : stamps_(stamps)
        , script_(script)
        , channel_(channel)
        , whole_(script)
    {
    }

    using SecurityListener::onBookUpdate;
    using MarketDataListener::onEndOfPacket;

    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        // Snapshot packets are numbered on their own.
        if (packet.source() != nullptr && packet.source()->type != NetFeedType::Incremental)
            return;
        const std::int64_t seqNumber = static_cast<std::int64_t>(packet.seqNumber());
        stamps_.stamp(script_.indexOf(channel_, seqNumber), nowNs());
        whole_.processed(seqNumber);
        whole_.check(seqNumber, [this](std::int64_t sequence) { return equalAfter(sequence); });
    }
    void onBookUpdate(Handler&, const Security& security, const DirectBook& book) override
    {
        ++bookUpdates;
        const std::int64_t s = security.id - securityId(channel_, 0);
        if (s < 0 || s >= s_securities)
            return;
        const DirectBook::Side* sides[2] = {&book.bids, &book.offers};
        for (int side = 0; side < 2; ++side)
        {
            Levels& levels = books_[static_cast<std::size_t>(s)][static_cast<std::size_t>(side)];
            levels.count = static_cast<int>(sides[side]->size());
            for (int level = 0; level < levels.count && level < s_levels; ++level)
                levels.levels[static_cast<std::size_t>(level)] = (*sides[side])[static_cast<unsigned char>(level)];
        }
    }
    void onMarketRecovery(Handler&) override { whole_.recoveryStarted(); }
    void onEndOfMarketRecovery(Handler&, const RecoveryCompletionArgs&) override
    {
        whole_.recoveryEnded([this](std::int64_t sequence) { return equalAfter(sequence); });
    }

    // Whole books are looked for from packet `sequence` on.
    void armWhole(std::int64_t sequence, const std::atomic<std::int64_t>* lastSent)
    {
        whole_.arm(sequence, lastSent);
    }
    std::int64_t wholeNs() const { return whole_.wholeNs(); }
    void onWarning(Handler&, const IssueArgs& args) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++warnings_;
        if (firstWarning_.empty())
            firstWarning_ = args.text();
    }
    void onError(Handler&, const IssueArgs& args) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++errors_;
        if (firstError_.empty())
            firstError_ = args.text();
    }

    std::uint64_t warnings() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return warnings_ + errors_;
    }
    std::string firstWarning() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return firstError_.empty() ? firstWarning_ : "error: " + firstError_;
    }

    // Written by the processing threads (one at a time: the channel's
    // receiver lock); read once the handler has stopped.
    std::uint64_t bookUpdates = 0;

private:
    struct Levels
    {
        int count = 0;
        DirectPriceLevel levels[s_levels];
    };

    // Whether every book equals the exchange's after packet `seqNumber`.
    bool equalAfter(std::int64_t seqNumber) const
    {
        const std::int64_t n = seqNumber - s_setupPerChannel;
        for (std::int32_t s = 0; s < s_securities; ++s)
            for (int side = 0; side < 2; ++side)
            {
                const Levels& got = books_[static_cast<std::size_t>(s)][static_cast<std::size_t>(side)];
                if (got.count != s_levels)
                    return false;
                for (int level = 1; level <= s_levels; ++level)
                {
                    const ExpectedLevel want = expectedLevel(n, s, side, level);
                    const DirectPriceLevel& is = got.levels[level - 1];
                    if (!(is.price == Decimal(levelPrice(side, level), -9)) || is.quantity != want.quantity
                        || is.numberOfOrders != want.orders)
                        return false;
                }
            }
        return true;
    }

    // Book checks of the recovery rows: touched by the processing threads
    // only (one at a time).
    Levels books_[s_securities][2];

    Stamps& stamps_;
    const Script& script_;
    int channel_;
    WholeBooks whole_;
    mutable std::mutex mutex_;
    std::uint64_t warnings_ = 0;
    std::uint64_t errors_ = 0;
    std::string firstWarning_;
    std::string firstError_;
};

struct Config
{
    const char* name;
    int channels;
    bool bothFeeds;
};
const Config s_configs[] = {{"cme-ab", 1, true}, {"cme-a", 1, false}, {"cme-ab-4", 4, true}, {"cme-ab-16", 16, true},
                            {"cme-ab-40", 40, true}};

class CmeLibrary final : public Library
{
public:
    CmeLibrary(const Config& config, const Options& options)
        : config_(config)
        , spreadEven_(options.spreadEven)
        , workers_(options.workers)
        , script_(makeScript(config.channels, options.spreadEven, options.measuredPackets()))
    {
        directory_.writeFile("connectivity.xml", connectivityText(config.channels));
        connectivity_ = directory_ / "connectivity.xml";
        for (int c = 0; c < config.channels; ++c)
        {
            // The incremental A and B connections come first.
            const std::vector<Testing::TestConnection> connections = channelConnections(c);
            std::vector<Group> stream {{connections[0].ip, static_cast<int>(connections[0].port)}};
            if (config.bothFeeds)
                stream.push_back({connections[1].ip, static_cast<int>(connections[1].port)});
            streams_.push_back(stream);
        }
    }

    std::string id() const override
    {
        std::string id = config_.name;
        if (config_.channels > 1)
            id += spreadEven_ ? "/even" : "/one";
        if (workers_ != 1)
            id += "/w" + std::to_string(workers_);
        return id;
    }
    std::string description() const override
    {
        const FeedEngineSettings engine;
        const RealtimeFeedSettings feeds;
        const std::string channels = config_.channels == 1
            ? std::string("CME channel 310")
            : std::to_string(config_.channels) + " CME channels (310 to " + std::to_string(309 + config_.channels)
                + ", a Handler each on one FeedEngine), traffic "
                + (spreadEven_ ? "spread over them in turn" : "all on channel 310, the others joined and quiet");
        return channels + ", incremental feeds "
            + (config_.bothFeeds ? "A and B (BothFeedsWithArbitrage)" : "A only (FeedAOnly)") + ", "
            + std::to_string(s_securities) + " futures a channel; FeedEngine threadCount " + std::to_string(workers_)
            + ", dataWaitTime " + std::to_string(engine.dataWaitTime) + " ms, spinBeforeIdleTime "
            + std::to_string(engine.spinBeforeIdleTime)
            + " ms; join recovery Disabled, gaps ContinueProcessing, lostPacketWaitTime "
            + std::to_string(feeds.lostPacketWaitTime) + " us, outOfOrderPacketMaxInterval "
            + std::to_string(feeds.outOfOrderPacketMaxInterval) + "; callback stamped: onEndOfPacket";
    }
    const std::vector<std::vector<Group>>& streams() const override { return streams_; }
    const Script& script() const override { return script_; }
    std::int64_t packetIndex(int stream, const char* data, std::size_t size) const override
    {
        if (size < 12)
            return -1;
        std::uint32_t seqNumber = 0;
        std::memcpy(&seqNumber, data, sizeof seqNumber);
        return script_.indexOf(stream, seqNumber);
    }
    int socketBufferSize() const override { return static_cast<int>(FeedEngineSettings().socketBufferSize); }
    int receivingThreads() const override { return workers_; }

    bool start(Stamps& stamps, const std::vector<int>& cpus, std::string& error) override
    {
        FeedEngineSettings engineSettings;
        engineSettings.threadCount = static_cast<std::uint32_t>(workers_);
        for (int cpu : cpus)
            engineSettings.threadAffinity.push_back(cpu);
        engine_ = std::make_unique<FeedEngine>(engineSettings);
        if (lastSent_ != nullptr)
        {
            // The snapshot feeds A and B of channel 310.
            const std::vector<Testing::TestConnection> connections = channelConnections(0);
            const std::atomic<std::int64_t>* lastSent = lastSent_;
            const Script& script = script_;
            // The MBP (S) and MBO (SMBO) snapshot feeds, A and B each: the
            // default market recovery reads both.
            for (const bool byOrder : {false, true})
            {
                const std::size_t a = byOrder ? 6 : 4;
                snapshots_.push_back(std::make_unique<SnapshotLoop>(
                    std::vector<Group> {{connections[a].ip, static_cast<int>(connections[a].port)},
                                        {connections[a + 1].ip, static_cast<int>(connections[a + 1].port)}},
                    10, [lastSent, &script, byOrder] {
                        const std::int64_t sent = lastSent->load(std::memory_order_acquire);
                        const std::int64_t seqNumber
                            = sent < 0 ? 0 : script.sequenceOf(static_cast<std::size_t>(sent));
                        return seqNumber < s_setupPerChannel
                            ? std::vector<std::vector<char>>()
                            : snapshotRound(static_cast<std::uint32_t>(seqNumber), byOrder);
                    }));
            }
        }
        for (int c = 0; c < config_.channels; ++c)
        {
            HandlerSettings settings = Testing::loopbackSettings(connectivity_);
            settings.channel = static_cast<std::uint32_t>(310 + c);
            settings.feedSettings.incrementalFeeds.layout
                = config_.bothFeeds ? RealtimeFeedLayout::BothFeedsWithArbitrage : RealtimeFeedLayout::FeedAOnly;
            recorders_.push_back(std::make_unique<Recorder>(stamps, script_, c));
            handlers_.push_back(std::make_unique<Handler>(settings));
            Handler& handler = *handlers_.back();
            Recorder& recorder = *recorders_.back();
            handler.registerListener(recorder);
            handler.registerSecurityListener(recorder);
            handler.registerMarketDataListener(recorder);
            handler.bindFeedEngine(*engine_);
            SessionSettings session;
            session.joinRecovery = JoinRecoveryOptions::Disabled;
            session.gapAndErrorHandling = lastSent_ != nullptr ? GapAndErrorHandlingOptions::RecoverMarketState
                                                               : GapAndErrorHandlingOptions::ContinueProcessing;
            if (!handler.start(session))
            {
                error = "the handler of channel " + std::to_string(310 + c)
                    + " did not start: " + recorder.firstWarning();
                stop();
                return false;
            }
        }
        return true;
    }

    void stop() override
    {
        bookUpdates_ = 0;
        for (std::size_t i = 0; i < handlers_.size(); ++i)
        {
            handlers_[i]->stop();
            bookUpdates_ += recorders_[i]->bookUpdates;
        }
        handlers_.clear();
        engine_.reset();
        snapshots_.clear();
        lastWarnings_ = warnings();
        lastFirstWarning_ = firstWarning();
        recorders_.clear();
    }

    std::uint64_t warnings() const override
    {
        if (recorders_.empty())
            return lastWarnings_;
        std::uint64_t total = 0;
        for (const auto& recorder : recorders_)
            total += recorder->warnings();
        return total;
    }
    std::string firstWarning() const override
    {
        if (recorders_.empty())
            return lastFirstWarning_;
        for (const auto& recorder : recorders_)
        {
            std::string first = recorder->firstWarning();
            if (!first.empty())
                return first;
        }
        return std::string();
    }
    std::string callbackNote() const override
    {
        return "the handlers reported " + std::to_string(bookUpdates_) + " direct book updates";
    }
    bool recovers() const override { return config_.channels == 1; }
    void setRecovery(const std::atomic<std::int64_t>* lastSent) override { lastSent_ = lastSent; }
    void armWhole(std::int64_t sequence) override
    {
        if (!recorders_.empty())
            recorders_.front()->armWhole(sequence, lastSent_);
    }
    std::int64_t wholeNs() const override { return recorders_.empty() ? 0 : recorders_.front()->wholeNs(); }
    std::string recoveryNote() const override
    {
        const RealtimeFeedSettings feeds;
        return "CME: gaps RecoverMarketState (marketRecovery BothMboAndMbp, the defaults; the MBO loop carries no "
               "orders); the hole is given up after lostPacketWaitTime ("
            + std::to_string(feeds.lostPacketWaitTime)
            + " us from the first packet beyond it, also when nothing more arrives) or outOfOrderPacketMaxInterval ("
            + std::to_string(feeds.outOfOrderPacketMaxInterval)
            + ") packets beyond it; then a market recovery from the snapshot loop";
    }
    std::string holeNote() const override
    {
        const RealtimeFeedSettings feeds;
        return "CME: the packets after the hole wait for it until lostPacketWaitTime ("
            + std::to_string(feeds.lostPacketWaitTime)
            + " us from the first packet beyond it, also when nothing more arrives) has passed or outOfOrderPacketMaxInterval ("
            + std::to_string(feeds.outOfOrderPacketMaxInterval)
            + ") packets beyond it have come, whichever is first; then it is given up with a warning and processing "
              "goes on (ContinueProcessing; the default RecoverMarketState would recover from the snapshot feeds "
              "instead)";
    }

private:
    const Config& config_;
    bool spreadEven_;
    int workers_;
    Script script_;
    Quarn::Testing::TempDirectory directory_;
    std::string connectivity_;
    std::vector<std::vector<Group>> streams_;
    // Declared before the handlers: they go first.
    std::unique_ptr<FeedEngine> engine_;
    std::vector<std::unique_ptr<Recorder>> recorders_;
    std::vector<std::unique_ptr<Handler>> handlers_;
    std::uint64_t bookUpdates_ = 0;
    std::uint64_t lastWarnings_ = 0;
    std::string lastFirstWarning_;
    // Recovery rows: the sender's last packet, and the snapshot loop.
    const std::atomic<std::int64_t>* lastSent_ = nullptr;
    std::vector<std::unique_ptr<SnapshotLoop>> snapshots_;
};

}

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    for (const Config& config : s_configs)
        names.push_back(config.name);
    Options options;
    options.configs = {"cme-ab", "cme-a"};
    int exitCode = 0;
    if (!parseOptions(argc, argv, names, "LiveCme", options, exitCode))
        return exitCode;
    // Only the other program's configurations asked for.
    if (options.configs.empty())
        return 0;
    if (!loopbackMulticastWorks())
        return 1;
    std::vector<std::string> csv;
    bool ok = true;
    for (const std::string& name : options.configs)
        for (const Config& config : s_configs)
            if (name == config.name)
            {
                CmeLibrary library(config, options);
                ok = runConfiguration(library, options, csv) && ok;
            }
    finish(options, csv);
    return ok ? 0 : 1;
}
