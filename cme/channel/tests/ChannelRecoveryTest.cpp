// The channel's recovery on its own roads, without sockets: a detached
// channel is handed the packets of a road, and a listener stops the channel
// in its n-th callback. After the stop nothing more is reported, whatever
// the road still hands the channel, and the run is stopped.
#include "cme/channel/tests/support/RecoveryRig.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::heartbeatPacket;
using Testing::partsPacket;
using Testing::RecoveryRig;
using Testing::snapshotHeartbeat;
using Lines = std::vector<std::string>;

// The callbacks of a road, one line each (messages left out), stopping the
// channel in the callback of line `stopAt` (from 1; 0: never).
class StoppingListener : public HandlerListener, public MarketDataListener
{
public:
    StoppingListener(ChannelModel& channel, std::size_t stopAt) : channel_(channel), stopAt_(stopAt) {}

    Lines lines;

    void onStopped(Handler&) override { lines.push_back("onStopped"); }
    void onRealtimeProcessing(Handler&) override { line("onRealtimeProcessing"); }
    void onEndOfRealtimeProcessing(Handler&) override { line("onEndOfRealtimeProcessing"); }
    void onWarning(Handler&, const IssueArgs& args) override { line("onWarning " + args.text()); }
    void onError(Handler&, const IssueArgs& args) override { line("onError " + args.text()); }
    void onInstrumentRecovery(Handler&) override { line("onInstrumentRecovery"); }
    void onEndOfInstrumentRecovery(Handler&, const RecoveryCompletionArgs& args) override
    {
        line("onEndOfInstrumentRecovery " + std::to_string(args.status()));
    }
    void onMarketRecovery(Handler&) override { line("onMarketRecovery"); }
    void onEndOfMarketRecovery(Handler&, const RecoveryCompletionArgs& args) override
    {
        line("onEndOfMarketRecovery " + std::to_string(args.status()));
    }
    void onPacket(Handler&, const NetPacket& packet) override
    {
        line("onPacket " + std::to_string(packet.seqNumber()));
    }
    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        line("onEndOfPacket " + std::to_string(packet.seqNumber()));
    }

private:
    void line(std::string text)
    {
        lines.push_back(std::move(text));
        if (lines.size() == stopAt_)
            channel_.stop();
    }

    ChannelModel& channel_;
    std::size_t stopAt_;
};

using Step = RecoveryRig::Step;

// A packet whose book refresh is too short for its template: it fails.
std::vector<char> failingPacket(std::uint32_t seqNumber)
{
    Testing::SbeEncoder encoder(seqNumber);
    encoder.message(IncrementalRefreshBook46::templateId_, 2);
    return encoder.packet();
}

TEST(ChannelRecovery, StopFromEachCallbackOfARoad)
{
    const std::string failure =
        "onError Cannot construct IncrementalRefreshBook46 because not enough data to decode its content. ";
    const std::string late = "onWarning Cannot wait for packet #2 any more. Incoming packets exceed bounds of "
                             "interval used to collect out-of-order and missed packets. Pending packets are [3]. ";
    const std::string gap = "onWarning Gap [2,3] detected in incremental data. ";
    struct Road
    {
        const char* name;
        JoinRecoveryOptions::Enum join;
        GapAndErrorHandlingOptions::Enum gaps;
        std::vector<Step> steps;
        // Every callback of the road when nothing stops it.
        Lines lines;
    };
    const Road roads[] = {
        {"a gap written off", JoinRecoveryOptions::Disabled, GapAndErrorHandlingOptions::ContinueProcessing,
         {{'I', heartbeatPacket(1)}, {'I', heartbeatPacket(3)}, {'I', heartbeatPacket(4)}},
         {"onPacket 1", "onEndOfPacket 1", late, gap, "onEndOfRealtimeProcessing", "onPacket 3", "onEndOfPacket 3",
          "onRealtimeProcessing", "onPacket 4", "onEndOfPacket 4"}},
        {"a failure written off", JoinRecoveryOptions::Disabled, GapAndErrorHandlingOptions::ContinueProcessing,
         {{'I', heartbeatPacket(1)}, {'I', failingPacket(2)}, {'I', heartbeatPacket(3)}},
         {"onPacket 1", "onEndOfPacket 1", "onPacket 2", failure, "onPacket 3", "onEndOfPacket 3"}},
        {"a failure under RecoverMarketState", JoinRecoveryOptions::Disabled,
         GapAndErrorHandlingOptions::RecoverMarketState,
         {{'I', heartbeatPacket(1)}, {'I', failingPacket(2)}, {'I', heartbeatPacket(3)},
          {'M', partsPacket(1, {snapshotHeartbeat})}, {'S', partsPacket(1, {snapshotHeartbeat})},
          {'I', heartbeatPacket(4)}},
         {"onPacket 1", "onEndOfPacket 1", "onPacket 2", failure, "onEndOfRealtimeProcessing", "onMarketRecovery",
          "onPacket 1", "onEndOfPacket 1", "onPacket 1", "onEndOfPacket 1", "onPacket 3", "onEndOfPacket 3",
          "onEndOfMarketRecovery 0", "onRealtimeProcessing", "onPacket 4", "onEndOfPacket 4"}},
        {"a join recovering instruments", JoinRecoveryOptions::Instruments,
         GapAndErrorHandlingOptions::ContinueProcessing,
         {{'I', heartbeatPacket(3)}, {'N', Testing::instrumentPacket(1, {{7, 1}})}, {'I', heartbeatPacket(4)},
          {'N', Testing::instrumentPacket(2, {{7, 1}})}},
         {"onInstrumentRecovery", "onPacket 1", "onEndOfPacket 1", "onEndOfInstrumentRecovery 0", "onPacket 3",
          "onEndOfPacket 3", "onPacket 4", "onEndOfPacket 4"}},
        {"a join without recovery", JoinRecoveryOptions::Disabled, GapAndErrorHandlingOptions::RecoverMarketState,
         {{'I', heartbeatPacket(3)}, {'I', heartbeatPacket(4)}},
         {"onPacket 3", "onEndOfPacket 3", "onRealtimeProcessing", "onPacket 4", "onEndOfPacket 4"}},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        for (std::size_t stopAt = 0; stopAt <= road.lines.size(); ++stopAt)
        {
            SCOPED_TRACE("stopped in callback " + std::to_string(stopAt));
            // Gaps are declared at once, without waiting for late packets.
            RecoveryRig rig([](HandlerSettings& settings) {
                settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
            });
            StoppingListener listener(rig.channel, stopAt);
            rig.channel.listener(listener);
            rig.channel.marketDataListener(listener);
            ASSERT_TRUE(rig.start(road.join, road.gaps));
            for (const Step& step : road.steps)
                rig.hand(step);
            Lines expected = road.lines;
            if (stopAt != 0)
            {
                expected.resize(stopAt);
                expected.push_back("onStopped");
            }
            EXPECT_EQ(expected, listener.lines);
            EXPECT_EQ(stopAt != 0 ? ChannelModel::State::Stopped : ChannelModel::State::Processing,
                      rig.channel.state());
            // Before the listener goes.
            rig.channel.stop();
        }
    }
}

// What the road of a gap, a failure or a recovery's end throws (here the
// client's logger, failing at the n-th important record of the run) is told
// to the client as error 4, naming what was being handled, and nothing
// escapes to the feed engine, which would drop it.
TEST(ChannelRecovery, AThrowOnARoadIsToldToTheClient)
{
    const std::string failure =
        "onError Cannot construct IncrementalRefreshBook46 because not enough data to decode its content. ";
    const std::string late = "onWarning Cannot wait for packet #2 any more. Incoming packets exceed bounds of "
                             "interval used to collect out-of-order and missed packets. Pending packets are [3]. ";
    const std::string gap = "onWarning Gap [2,3] detected in incremental data. ";
    struct Case
    {
        const char* name;
        JoinRecoveryOptions::Enum join;
        GapAndErrorHandlingOptions::Enum gaps;
        std::vector<Step> steps;
        // The important record whose addEntry throws (from 1).
        int throwAt;
        Lines lines;
    };
    const Case cases[] = {
        {"a gap: the market recovery's beginning", JoinRecoveryOptions::Disabled,
         GapAndErrorHandlingOptions::RecoverMarketState,
         {{'I', heartbeatPacket(1)}, {'I', heartbeatPacket(3)}},
         3,
         {"onPacket 1", "onEndOfPacket 1", late, gap, "onEndOfRealtimeProcessing",
          "onError Cannot handle gap [2,3] in incremental data. Log is full. "}},
        {"a failure: the suspension's record", JoinRecoveryOptions::Disabled,
         GapAndErrorHandlingOptions::RecoverMarketState,
         {{'I', heartbeatPacket(1)}, {'I', failingPacket(2)}, {'I', heartbeatPacket(3)}},
         2,
         {"onPacket 1", "onEndOfPacket 1", "onPacket 2", failure,
          "onError Cannot handle failure of realtime processing. Log is full. "}},
        {"the join: the instrument recovery's beginning", JoinRecoveryOptions::Instruments,
         GapAndErrorHandlingOptions::ContinueProcessing,
         {{'I', heartbeatPacket(3)}},
         1,
         {"onError Cannot handle gap [1,3] in incremental data. Log is full. "}},
        {"the instrument recovery's end: the market recovery's beginning", JoinRecoveryOptions::InstrumentsAndMarketState,
         GapAndErrorHandlingOptions::ContinueProcessing,
         {{'I', heartbeatPacket(3)}, {'N', Testing::instrumentPacket(1, {{7, 1}})}},
         3,
         {"onInstrumentRecovery", "onPacket 1", "onEndOfPacket 1", "onEndOfInstrumentRecovery 0",
          "onError Cannot handle instrument recovery packet [seqNumber=1]. Log is full. "}},
        {"the market recovery's end: its record", JoinRecoveryOptions::Disabled,
         GapAndErrorHandlingOptions::RecoverMarketState,
         {{'I', heartbeatPacket(1)}, {'I', failingPacket(2)}, {'I', heartbeatPacket(3)},
          {'M', partsPacket(1, {snapshotHeartbeat})}, {'S', partsPacket(1, {snapshotHeartbeat})}},
         4,
         {"onPacket 1", "onEndOfPacket 1", "onPacket 2", failure, "onEndOfRealtimeProcessing", "onMarketRecovery",
          "onPacket 1", "onEndOfPacket 1", "onPacket 1", "onEndOfPacket 1",
          "onError Cannot handle snapshot recovery packet [seqNumber=1]. Log is full. "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecoveryRig rig([](HandlerSettings& settings) {
            settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
        });
        StoppingListener listener(rig.channel, 0);
        rig.channel.listener(listener);
        rig.channel.marketDataListener(listener);
        ASSERT_TRUE(rig.start(c.join, c.gaps));
        int important = 0;
        rig.logger.entryHook = [&](LogSeverity::Enum severity) {
            if (severity == LogSeverity::Important && ++important == c.throwAt)
                throw std::runtime_error("Log is full. ");
        };
        for (const Step& step : c.steps)
            EXPECT_NO_THROW(rig.hand(step));
        EXPECT_EQ(c.lines, listener.lines);
        rig.logger.entryHook = nullptr;
        rig.channel.stop();
    }
}

// A join without recovery under each handling of gaps and failures: what
// the client hears, by the state the channel is in and what comes.
// onRealtimeProcessing says the books are whole: never while a recovery of
// the instrument or snapshot feeds that the join's drain began still runs.
TEST(ChannelRecovery, AJoinWithoutRecoveryOnlyResumesWhenNoRecoveryRuns)
{
    using G = GapAndErrorHandlingOptions;
    const std::string failure =
        "onError Cannot construct IncrementalRefreshBook46 because not enough data to decode its content. ";
    struct Case
    {
        const char* state;
        const char* event;
        G::Enum gaps;
        // The packets that bring the channel into the state, then the event.
        std::vector<Step> before;
        std::vector<Step> steps;
        Lines lines;
    };
    const Case cases[] = {
        {"joining", "the joining packet fails", G::RecoverMarketState, {}, {{'I', failingPacket(3)}},
         {"onPacket 3", failure, "onEndOfRealtimeProcessing", "onMarketRecovery"}},
        {"joining", "the joining packet fails", G::RecoverInstrumentsAndMarketState, {}, {{'I', failingPacket(3)}},
         {"onPacket 3", failure, "onEndOfRealtimeProcessing", "onInstrumentRecovery"}},
        {"joining", "the joining packet fails", G::ContinueProcessing, {}, {{'I', failingPacket(3)}},
         {"onPacket 3", failure, "onRealtimeProcessing"}},
        {"market recovery after the joining packet failed", "the snapshots complete", G::RecoverMarketState,
         {{'I', failingPacket(3)}},
         {{'M', partsPacket(1, {snapshotHeartbeat})}, {'S', partsPacket(1, {snapshotHeartbeat})},
          {'I', heartbeatPacket(4)}},
         {"onPacket 1", "onEndOfPacket 1", "onPacket 1", "onEndOfPacket 1", "onEndOfMarketRecovery 0",
          "onRealtimeProcessing", "onPacket 4", "onEndOfPacket 4"}},
        {"joined", "a packet fails", G::RecoverMarketState, {{'I', heartbeatPacket(3)}}, {{'I', failingPacket(4)}},
         {"onPacket 4", failure, "onEndOfRealtimeProcessing", "onMarketRecovery"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.state) + ", " + c.event + ", gaps " + std::to_string(c.gaps));
        RecoveryRig rig([](HandlerSettings& settings) {
            settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
        });
        StoppingListener listener(rig.channel, 0);
        rig.channel.listener(listener);
        rig.channel.marketDataListener(listener);
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::Disabled, c.gaps));
        for (const Step& step : c.before)
            rig.hand(step);
        listener.lines.clear();
        for (const Step& step : c.steps)
            rig.hand(step);
        EXPECT_EQ(c.lines, listener.lines);
        rig.channel.stop();
    }
}

}
}
