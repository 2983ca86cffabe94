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

// What a callback does to the channels: stops its own; stops it, then
// starts or replays it again (both refused: the frames below the callback
// still run the old run); stops another channel, idle on no thread; or
// starts another, stopped, channel.
struct Act
{
    enum Enum
    {
        Stop,
        StopThenStart,
        StopThenReplay,
        StopOther,
        StartOther
    };
};

// The callbacks of a road, one line each (messages left out), acting on the
// channels in the callback of line `actAt` (from 1; 0: never).
class StoppingListener : public HandlerListener, public MarketDataListener
{
public:
    StoppingListener(ChannelModel& channel, std::size_t actAt, Act::Enum act = Act::Stop,
                     ChannelModel* other = nullptr, const SessionSettings& session = SessionSettings())
        : channel_(channel), actAt_(actAt), act_(act), other_(other), session_(session)
    {
    }

    Lines lines;
    // What the calls of the act returned, in order.
    std::vector<bool> returned;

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
        if (lines.size() != actAt_)
            return;
        // Once: a later run counts its lines anew.
        actAt_ = 0;
        if (act_ == Act::StopOther)
        {
            returned.push_back(other_->stop());
            return;
        }
        if (act_ == Act::StartOther)
        {
            returned.push_back(other_->startDetached(session_));
            return;
        }
        returned.push_back(channel_.stop());
        if (act_ == Act::StopThenStart)
            returned.push_back(channel_.startDetached(session_));
        else if (act_ == Act::StopThenReplay)
            returned.push_back(channel_.replay(ReplaySettings {{"channel310.log"}, {}}));
    }

    ChannelModel& channel_;
    std::size_t actAt_;
    Act::Enum act_;
    ChannelModel* other_;
    SessionSettings session_;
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
    const std::string startRefused = "onError Cannot start market data processing. start() was called from a "
                                     "callback of channel [310] while the frames that delivered the callback still "
                                     "run; call it once the callback has returned. ";
    const std::string replayRefused = "onError Cannot replay market data. replay() was called from a callback of "
                                      "channel [310] while the frames that delivered the callback still run; call it "
                                      "once the callback has returned. ";
    struct Kind
    {
        const char* name;
        Act::Enum act;
        // After the lines up to the act's callback: the lines of the act
        // (none: the road goes on unchanged), and what its calls return.
        Lines lines;
        std::vector<bool> returned;
    };
    const Kind kinds[] = {
        {"stop", Act::Stop, {"onStopped"}, {true}},
        // Told before onStopped, which comes once the callback's frames
        // have returned.
        {"stop then start", Act::StopThenStart, {startRefused, "onStopped"}, {true, false}},
        {"stop then replay", Act::StopThenReplay, {replayRefused, "onStopped"}, {true, false}},
        {"stop of another channel", Act::StopOther, {}, {true}},
        {"start of another channel", Act::StartOther, {}, {true}},
    };
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        for (const Road& road : roads)
        {
            SCOPED_TRACE(road.name);
            for (std::size_t actAt = 0; actAt <= road.lines.size(); ++actAt)
            {
                SCOPED_TRACE("acted in callback " + std::to_string(actAt));
                // Gaps are declared at once, without waiting for late packets.
                RecoveryRig rig([](HandlerSettings& settings) {
                    settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
                });
                Testing::RealtimeRig other;
                if (kind.act != Act::StartOther)
                {
                    ASSERT_TRUE(other.start());
                }
                const SessionSettings session = Testing::session(road.join, road.gaps, MarketRecoveryOptions::BothMboAndMbp);
                StoppingListener listener(rig.channel, actAt, kind.act, &other.channel, session);
                rig.channel.listener(listener);
                rig.channel.marketDataListener(listener);
                ASSERT_TRUE(rig.start(road.join, road.gaps));
                for (const Step& step : road.steps)
                    rig.hand(step);
                Lines expected = road.lines;
                const bool acted = actAt != 0;
                if (acted && !kind.lines.empty())
                {
                    expected.resize(actAt);
                    expected.insert(expected.end(), kind.lines.begin(), kind.lines.end());
                }
                EXPECT_EQ(expected, listener.lines);
                EXPECT_EQ(acted ? kind.returned : std::vector<bool>(), listener.returned);
                const bool stopped = acted && (kind.act == Act::Stop || kind.act == Act::StopThenStart
                                               || kind.act == Act::StopThenReplay);
                EXPECT_EQ(stopped ? ChannelModel::State::Stopped : ChannelModel::State::Processing,
                          rig.channel.state());
                // The other channel, idle, stopped at once, on the callback's
                // thread; or started there.
                const bool otherStopped = acted && kind.act == Act::StopOther;
                EXPECT_EQ(otherStopped ? Lines {"onStopped"} : Lines(), other.recorder.take());
                const bool otherRuns = kind.act == Act::StartOther ? acted : !otherStopped;
                EXPECT_EQ(otherRuns ? ChannelModel::State::Processing : ChannelModel::State::Stopped,
                          other.channel.state());
                // Refused inside the callback, a start once it has returned
                // runs.
                if (stopped)
                {
                    listener.lines.clear();
                    EXPECT_TRUE(rig.channel.startDetached(session));
                    rig.hand(Step {'I', heartbeatPacket(1)});
                    EXPECT_EQ(ChannelModel::State::Processing, rig.channel.state());
                    ASSERT_LE(2u, listener.lines.size());
                    EXPECT_EQ((Lines {"onPacket 1", "onEndOfPacket 1"}), Lines(listener.lines.begin(), listener.lines.begin() + 2));
                }
                // Before the listener goes.
                rig.channel.stop();
            }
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

// A start or a replay from onStopped runs under the stop's frames: refused
// and told, whether the stop came from a client thread or from a callback.
TEST(ChannelRecovery, StartOrReplayFromOnStoppedIsRefused)
{
    struct Restarting : HandlerListener, MarketDataListener
    {
        ChannelModel* channel = nullptr;
        bool replay = false;
        bool stopInPacket = false;
        Lines lines;
        // What the calls returned, in the order they returned (a stop in
        // onPacket returns before its onStopped, which comes once the
        // packet's frames have returned).
        std::vector<bool> returned;

        void onStopped(Handler&) override
        {
            lines.push_back("onStopped");
            returned.push_back(replay ? channel->replay(ReplaySettings {{"channel310.log"}, {}})
                                      : channel->startDetached(SessionSettings()));
        }
        void onError(Handler&, const IssueArgs& args) override { lines.push_back("onError " + args.text()); }
        void onPacket(Handler&, const NetPacket&) override
        {
            if (stopInPacket)
                returned.push_back(channel->stop());
        }
    };
    struct Case
    {
        const char* name;
        bool replay;
        bool stopInPacket;
        Lines lines;
        std::vector<bool> returned;
    };
    const std::string start = "onError Cannot start market data processing. start() was called from a callback of "
                              "channel [310] while the frames that delivered the callback still run; call it once "
                              "the callback has returned. ";
    const std::string replay = "onError Cannot replay market data. replay() was called from a callback of channel "
                               "[310] while the frames that delivered the callback still run; call it once the "
                               "callback has returned. ";
    const Case cases[] = {
        {"start, stopped by the client", false, false, {"onStopped", start}, {false}},
        {"replay, stopped by the client", true, false, {"onStopped", replay}, {false}},
        {"start, stopped in onPacket", false, true, {"onStopped", start}, {true, false}},
        {"replay, stopped in onPacket", true, true, {"onStopped", replay}, {true, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::RealtimeRig rig;
        Restarting listener;
        listener.channel = &rig.channel;
        listener.replay = c.replay;
        listener.stopInPacket = c.stopInPacket;
        rig.channel.listener(listener);
        rig.channel.marketDataListener(listener);
        ASSERT_TRUE(rig.start());
        if (c.stopInPacket)
            rig.sendHeartbeat(1);
        else
            EXPECT_TRUE(rig.channel.stop());
        EXPECT_EQ(c.lines, listener.lines);
        EXPECT_EQ(c.returned, listener.returned);
        EXPECT_EQ(ChannelModel::State::Stopped, rig.channel.state());
        // Once the stop has returned, a start runs.
        EXPECT_TRUE(rig.start());
        listener.replay = false;
        listener.stopInPacket = false;
        listener.lines.clear();
        listener.returned.clear();
        EXPECT_TRUE(rig.channel.stop());
    }
}
}
}
