// The live benchmark of the CME library: a Handler of channel 310 on a feed
// engine of one worker, started as a client starts it, receiving MDP 3.0
// incremental packets on loopback multicast beside the plain receivers
// (LiveRun.h says how a run goes).
//
// The script: the instrument definitions of 16 futures, a book refresh per
// security that rests five levels a side, then book refreshes of one entry
// each that change a level of one security after the other, every one
// closing its event (a direct book update per packet). Configurations:
//   cme-ab  incremental feeds A and B (BothFeedsWithArbitrage, the default):
//           every packet sent on A, then on B;
//   cme-a   feed A only (FeedAOnly): every packet sent on A.
// Join recovery is off and gaps go on without recovery (ContinueProcessing):
// no snapshot or replay server runs.
#include "bench/AllocationCounter.h"
#include "bench/live/LiveRun.h"

#include "cme/books/tests/support/TestMessages.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "tests/support/TempDirectory.h"

#include <cstdio>
#include <cstring>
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

Script makeScript(std::size_t measured)
{
    Script script;
    std::uint32_t seqNumber = 0;
    std::vector<std::uint32_t> rptSeq(s_securities, 0);
    for (std::int32_t s = 0; s < s_securities; ++s)
    {
        Testing::DefinitionSpec spec;
        spec.securityId = s_firstSecurityId + s;
        spec.symbol = "ESZ" + std::to_string(s);
        spec.securityGroup = "ES";
        spec.asset = "ES";
        spec.feedTypes = {{"GBX", 10}, {"GBI", 2}};
        script.add(Testing::definitionPacket<InstrumentDefinitionFuture54>(spec, ++seqNumber), 0);
    }
    for (std::int32_t s = 0; s < s_securities; ++s)
    {
        std::vector<Testing::BookEntrySpec> entries;
        for (int side = 0; side < 2; ++side)
            for (int level = 1; level <= s_levels; ++level)
                entries.push_back({side == 0 ? '0' : '1', 0, static_cast<std::uint8_t>(level), levelPrice(side, level),
                                   100, 5, s_firstSecurityId + s, ++rptSeq[static_cast<std::size_t>(s)]});
        ++seqNumber;
        Testing::SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber);
        Testing::appendBookRefresh(encoder, entries);
        script.add(encoder.packet(), 0);
    }
    script.setupPackets = script.size();
    for (std::size_t k = 0; k < measured; ++k)
    {
        const std::int32_t s = static_cast<std::int32_t>(k % s_securities);
        const std::size_t cycle = k / s_securities;
        const int side = static_cast<int>(cycle % 2);
        const int level = static_cast<int>(cycle / 2 % s_levels) + 1;
        ++seqNumber;
        Testing::SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber);
        Testing::appendBookRefresh(
            encoder,
            {{side == 0 ? '0' : '1', 1, static_cast<std::uint8_t>(level), levelPrice(side, level),
              static_cast<std::int32_t>(1 + k * 7 % 500), static_cast<std::int32_t>(1 + k % 20), s_firstSecurityId + s,
              ++rptSeq[static_cast<std::size_t>(s)]}});
        script.add(encoder.packet(), 0);
    }
    return script;
}

// Stamps every packet the handler has processed, at its end; counts the
// book updates, warnings and errors.
class Recorder final : public HandlerListener, public SecurityListener, public MarketDataListener
{
public:
    explicit Recorder(Stamps& stamps)
        : stamps_(stamps)
    {
    }

    using SecurityListener::onBookUpdate;
    using MarketDataListener::onEndOfPacket;

    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        stamps_.stamp(static_cast<std::int64_t>(packet.seqNumber()) - 1, nowNs());
    }
    void onBookUpdate(Handler&, const Security&, const DirectBook&) override { ++bookUpdates; }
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

    // Written by the processing thread; read once the handler has stopped.
    std::uint64_t bookUpdates = 0;

private:
    Stamps& stamps_;
    mutable std::mutex mutex_;
    std::uint64_t warnings_ = 0;
    std::uint64_t errors_ = 0;
    std::string firstWarning_;
    std::string firstError_;
};

class CmeLibrary final : public Library
{
public:
    CmeLibrary(const Script& script, bool bothFeeds)
        : script_(script)
        , bothFeeds_(bothFeeds)
        , connections_(Testing::fullChannel(s_portBase))
        , connectivity_(Testing::writeConnectivity(directory_, 310, connections_))
    {
        // fullChannel lists the incremental A and B connections first.
        std::vector<Group> stream {{connections_[0].ip, static_cast<int>(connections_[0].port)}};
        if (bothFeeds)
            stream.push_back({connections_[1].ip, static_cast<int>(connections_[1].port)});
        streams_.push_back(stream);
    }

    std::string id() const override { return bothFeeds_ ? "cme-ab" : "cme-a"; }
    std::string description() const override
    {
        const FeedEngineSettings engine;
        const RealtimeFeedSettings feeds;
        return std::string("CME channel 310, incremental feeds ")
            + (bothFeeds_ ? "A and B (BothFeedsWithArbitrage)" : "A only (FeedAOnly)") + ", "
            + std::to_string(s_securities) + " futures; FeedEngine threadCount 1, dataWaitTime "
            + std::to_string(engine.dataWaitTime) + " ms, spinBeforeIdleTime " + std::to_string(engine.spinBeforeIdleTime)
            + " ms; join recovery Disabled, gaps ContinueProcessing, lostPacketWaitTime "
            + std::to_string(feeds.lostPacketWaitTime) + " us, outOfOrderPacketMaxInterval "
            + std::to_string(feeds.outOfOrderPacketMaxInterval) + "; callback stamped: onEndOfPacket";
    }
    const std::vector<std::vector<Group>>& streams() const override { return streams_; }
    const Script& script() const override { return script_; }
    std::int64_t packetIndex(int, const char* data, std::size_t size) const override
    {
        if (size < 12)
            return -1;
        std::uint32_t seqNumber = 0;
        std::memcpy(&seqNumber, data, sizeof seqNumber);
        return static_cast<std::int64_t>(seqNumber) - 1;
    }
    int socketBufferSize() const override { return static_cast<int>(FeedEngineSettings().socketBufferSize); }

    bool start(Stamps& stamps, int cpu, std::string& error) override
    {
        HandlerSettings settings = Testing::loopbackSettings(connectivity_);
        settings.feedSettings.incrementalFeeds.layout
            = bothFeeds_ ? RealtimeFeedLayout::BothFeedsWithArbitrage : RealtimeFeedLayout::FeedAOnly;
        FeedEngineSettings engineSettings;
        engineSettings.threadCount = 1;
        if (cpu >= 0)
            engineSettings.threadAffinity = {cpu};
        engine_ = std::make_unique<FeedEngine>(engineSettings);
        recorder_ = std::make_unique<Recorder>(stamps);
        handler_ = std::make_unique<Handler>(settings);
        handler_->registerListener(*recorder_);
        handler_->registerSecurityListener(*recorder_);
        handler_->registerMarketDataListener(*recorder_);
        handler_->bindFeedEngine(*engine_);
        SessionSettings session;
        session.joinRecovery = JoinRecoveryOptions::Disabled;
        session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
        if (handler_->start(session))
            return true;
        error = "the handler did not start: " + recorder_->firstWarning();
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
        engine_.reset();
    }

    std::uint64_t warnings() const override { return recorder_ ? recorder_->warnings() : 0; }
    std::string firstWarning() const override { return recorder_ ? recorder_->firstWarning() : std::string(); }
    std::string callbackNote() const override
    {
        return "the handler reported " + std::to_string(bookUpdates_) + " direct book updates";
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
    const Script& script_;
    bool bothFeeds_;
    Quarn::Testing::TempDirectory directory_;
    std::vector<Testing::TestConnection> connections_;
    std::string connectivity_;
    std::vector<std::vector<Group>> streams_;
    std::unique_ptr<FeedEngine> engine_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<Handler> handler_;
    std::uint64_t bookUpdates_ = 0;
};

}

int main(int argc, char** argv)
{
    Options options;
    int exitCode = 0;
    if (!parseOptions(argc, argv, {"cme-ab", "cme-a"}, "LiveCme", options, exitCode))
        return exitCode;
    if (!loopbackMulticastWorks())
        return 1;
    const Script script = makeScript(options.measuredPackets());
    std::vector<std::string> csv;
    bool ok = true;
    for (const std::string& config : options.configs)
    {
        CmeLibrary library(script, config == "cme-ab");
        ok = runConfiguration(library, options, csv) && ok;
    }
    finish(options, csv);
    return ok ? 0 : 1;
}
