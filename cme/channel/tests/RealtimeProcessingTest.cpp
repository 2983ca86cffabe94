// The incremental receiver and the realtime processor of a channel fed
// directly (no feeds): arrival tables with a manual watch, realtime tables
// of sequencing, queueing, dispatch and failure handling, and a long queue
// drained on a small stack.
#include "cme/channel/tests/support/ChannelPackets.h"
#include "cme/channel/tests/support/RealtimeRig.h"
#include "cme/channel/tests/support/RecoveryRig.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::RealtimeRig;
using Lines = std::vector<std::string>;

// The instrument feed of the rigs' channel, for the packet that ends the
// join's instrument recovery.
const NetFeed& instrumentFeed()
{
    static const NetFeed s_feed = [] {
        NetFeed feed;
        feed.id = "310NA";
        feed.type = NetFeedType::Instrument;
        return feed;
    }();
    return s_feed;
}

// One arrival: a heartbeat packet of seqNumber on feed A or B after the
// watch moved by advanceNs; seqNumber 0: the channel's timed check of the
// packet wait runs instead.
struct Arrival
{
    std::uint32_t seqNumber;
    char feed = 'A';
    std::int64_t advanceNs = 0;
};

// The lines of the handed-on packets and the issues only (receive events
// and messages dropped).
Lines handedOn(const Lines& lines)
{
    Lines kept;
    for (const std::string& line : lines)
    {
        if (line.rfind("onPacket ", 0) == 0 || line.rfind("onWarning", 0) == 0 || line.rfind("onError", 0) == 0)
            kept.push_back(line);
    }
    return kept;
}

const char* const s_span =
    "Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. ";

TEST(IncrementalReceiver, ArrivalTable)
{
    struct Case
    {
        const char* name;
        std::uint32_t maxInterval;
        std::uint32_t waitUs;
        std::vector<Arrival> arrivals;
        Lines expected;
    };
    const std::string gap = "onWarning 6 310 Gap [";
    const Case cases[] = {
        {"A and B duplicates are handed on once", 100, 10000,
         {{1, 'A'}, {1, 'B'}, {2, 'B'}, {2, 'A'}, {3, 'A'}, {3, 'B'}},
         {"onPacket 1", "onPacket 2", "onPacket 3"}},
        {"a late packet waits and both go on in order", 100, 10000,
         {{1, 'A'}, {3, 'A'}, {2, 'B'}, {3, 'B'}, {4, 'A'}},
         {"onPacket 1", "onPacket 2", "onPacket 3", "onPacket 4"}},
        {"give-up by time", 100, 1000,
         {{1}, {3, 'A', 500000}, {4, 'A', 1000001}},
         {"onPacket 1",
          "onWarning 6 310 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are [3,4]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3", "onPacket 4"}},
        {"give-up by span", 2, 10000000,
         {{1}, {3}, {4}, {5}},
         {"onPacket 1", std::string("onWarning 6 310 Cannot wait for packet #2 any more. ") + s_span
              + "Pending packets are [3,4,5]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3", "onPacket 4", "onPacket 5"}},
        // A give-up goes to the lowest packet held; the next hole waits in
        // its turn, measured from the packet behind it.
        {"give-up by both", 1, 1000,
         {{1}, {3}, {5, 'A', 2000000}},
         {"onPacket 1",
          std::string("onWarning 6 310 Cannot wait for packet #2 any more. Packet wait time is out. ") + s_span
              + "Pending packets are [3,5]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3"}},
        {"105, 107, 108 pending with 104 expected", 3, 10000000,
         {{103}, {105}, {107}, {108}},
         {"onPacket 103", std::string("onWarning 6 310 Cannot wait for packet #104 any more. ") + s_span
              + "Pending packets are [105,107,108]. ",
          gap + "104,105] detected in incremental data. ", "onPacket 105"}},
        {"interval 0 gives up at the first packet beyond a gap", 0, 10000000,
         {{1}, {3}},
         {"onPacket 1", std::string("onWarning 6 310 Cannot wait for packet #2 any more. ") + s_span
              + "Pending packets are [3]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3"}},
        {"the first packet after preparation goes on whatever its number", 0, 0,
         {{500}, {501}},
         {"onPacket 500", "onPacket 501"}},
        // The wait for a missing packet runs from the receipt of the first
        // packet beyond it: quiet spells before it do not count.
        {"a quiet spell, the early packet on A, the copy on B within the wait", 100, 10000,
         {{1}, {3, 'A', 50000000}, {2, 'B', 20000}, {3, 'B'}, {4, 'A', 1000000}},
         {"onPacket 1", "onPacket 2", "onPacket 3", "onPacket 4"}},
        {"a quiet spell, the early packet on A, the copy on B after the wait", 100, 10000,
         {{1}, {3, 'A', 50000000}, {4, 'A', 9000000}, {5, 'A', 1000001}, {2, 'B'}, {3, 'B'}},
         {"onPacket 1",
          "onWarning 6 310 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are [3,4,5]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3", "onPacket 4", "onPacket 5"}},
        // 2 goes missing when 3 comes (at 50 ms), 4 and 5 when 6 comes (at
        // 56 ms): once 2 came (at 59 ms), the wait for 4 runs from 56 ms, not
        // from 50 ms nor from 59 ms.
        {"waits begun at different times, all filled", 100, 10000,
         {{1}, {3, 'A', 50000000}, {6, 'A', 6000000}, {2, 'B', 3000000}, {4, 'B', 5000000}, {5, 'B', 1000000}},
         {"onPacket 1", "onPacket 2", "onPacket 3", "onPacket 4", "onPacket 5", "onPacket 6"}},
        {"waits begun at different times, the later one runs out", 100, 10000,
         {{1}, {3, 'A', 50000000}, {6, 'A', 6000000}, {2, 'B', 3000000}, {7, 'A', 8000000}, {4, 'B'}, {5, 'B'}},
         {"onPacket 1", "onPacket 2", "onPacket 3",
          "onWarning 6 310 Cannot wait for packet #4 any more. Packet wait time is out. Pending packets are [6,7]. ",
          gap + "4,6] detected in incremental data. ", "onPacket 6", "onPacket 7"}},
        {"a watch that steps back gives nothing up", 100, 1000,
         {{1}, {3, 'A', -5000000}, {4, 'A', 0}, {2}},
         {"onPacket 1", "onPacket 2", "onPacket 3", "onPacket 4"}},
        // A channel that falls quiet after the packet behind the hole: the
        // timed check gives it up one nanosecond past the wait, with the
        // warning and the gap of an arrival.
        {"hole, one packet, silence: the timed check gives up at the deadline", 100, 10000,
         {{1}, {3, 'A', 1000000}, {0, 'A', 10000000}, {0, 'A', 1}},
         {"onPacket 1",
          "onWarning 6 310 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are [3]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3"}},
        {"the hole filled before the deadline: the timed check finds nothing", 100, 10000,
         {{1}, {3, 'A', 1000000}, {2, 'B', 9000000}, {0, 'A', 5000000}},
         {"onPacket 1", "onPacket 2", "onPacket 3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig([&](HandlerSettings& s) {
            s.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = c.maxInterval;
            s.feedSettings.incrementalFeeds.lostPacketWaitTime = c.waitUs;
        });
        ASSERT_TRUE(rig.start());
        std::size_t receives = 0;
        for (const Arrival& a : c.arrivals)
        {
            rig.watch.advance(a.advanceNs);
            if (a.seqNumber == 0)
            {
                rig.channel.checkPacketWait();
                continue;
            }
            rig.sendHeartbeat(a.seqNumber, a.feed == 'A' ? &rig.feedA : &rig.feedB);
            ++receives;
        }
        const Lines lines = rig.recorder.take();
        std::size_t feedPackets = 0;
        for (const std::string& line : lines)
            feedPackets += line.rfind("onFeedPacket", 0) == 0;
        EXPECT_EQ(receives, feedPackets) << "every copy raises the receive event";
        EXPECT_EQ(c.expected, handedOn(lines));
    }
}

TEST(IncrementalReceiver, WaitTimeIsMicroseconds)
{
    struct Case
    {
        std::uint32_t waitUs;
        std::int64_t advanceNs;
        bool givesUp;
    };
    const Case cases[] = {{1000, 1000000, false}, {1000, 1000001, true}, {5000000, 5000000000ll, false},
                          {5000000, 5000000001ll, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.waitUs) + " us after " + std::to_string(c.advanceNs) + " ns");
        RealtimeRig rig([&](HandlerSettings& s) { s.feedSettings.incrementalFeeds.lostPacketWaitTime = c.waitUs; });
        ASSERT_TRUE(rig.start());
        rig.sendHeartbeat(1);
        rig.sendHeartbeat(3);
        rig.watch.advance(c.advanceNs);
        rig.sendHeartbeat(4);
        EXPECT_EQ(c.givesUp, rig.channel.realtime().lastSeqNumber() == 4);
    }
}

TEST(IncrementalReceiver, TraceLinesAndPacketRecord)
{
    RealtimeRig rig([](HandlerSettings& s) {
        s.debugLogging.traceFeeds = true;
        s.debugLogging.traceMessages = MessageTracing::FixFormat;
    });
    ASSERT_TRUE(rig.start());
    rig.watch.set(1700000000123456789ull);
    Testing::SbeEncoder encoder(1, 1700000000000000000ull);
    encoder.message(12, 0);
    encoder.message(99, 0);
    rig.send(encoder.packet());
    const Lines lines = rig.logger.take();
    ASSERT_LE(4u, lines.size());
    EXPECT_EQ("Debug 310IA Packet received [seqNumber=1,sendingTime=20231114-22:13:20.000000000,"
              "receiveTime=20231114-22:13:20.123456789]. ",
              lines[0]);
    EXPECT_EQ("Info 310IA Packet [20231114-22:13:20.123456789,AQAAAAAAKjb+nJcXCgAAAAwAAQAJAAoAAABjAAEACQA=]. ",
              lines[1]);
    EXPECT_EQ(0u, lines[2].find("Debug 310IA Packet messages [seqNumber=1]: \n[FIX] "));
    EXPECT_NE(std::string::npos,
              lines[2].find("\n[FIX] Cannot decode message [templateId=99] because it's not known. Please, contact "
                            "support to get a newer version of the library. "));
    EXPECT_EQ("Debug 310 Processing packet [source=310IA,seqNumber=1]. ", lines[3]);
}

TEST(IncrementalReceiver, FeedEvents)
{
    RealtimeRig rig;
    NetFeed silent;
    silent.id = "310IA";
    silent.heartbeat = 7000000000ll;
    silent.type = NetFeedType::Incremental;
    struct Case
    {
        const char* name;
        std::function<void()> event;
        Lines expected;
    };
    SharedReceiver& receiver = rig.channel.receivers.incremental;
    const Case cases[] = {
        {"silence (no cluster to fail over)", [&] { receiver.onTimeout(silent); },
         {"onWarning 3 310IA No data received within 7 seconds. "}},
        {"receive failure", [&] { receiver.onFailure(silent, "Broken. "); },
         {"onError 2 310IA Error occurred while trying to receive data. Broken. "}},
        {"receive failure without reason", [&] { receiver.onFailure(silent, nullptr); },
         {"onError 2 310IA Error occurred while trying to receive data. Unidentified error occurred. "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.event();
        EXPECT_EQ(c.expected, rig.recorder.take());
    }
}

// Realtime processing.

struct Step
{
    // A heartbeat packet of this number, or the bytes when given.
    std::uint32_t seqNumber;
    std::vector<char> bytes = {};
};

TEST(RealtimeProcessor, SequencingTable)
{
    struct Case
    {
        const char* name;
        JoinRecoveryOptions::Enum join;
        GapAndErrorHandlingOptions::Enum gap;
        std::uint32_t queueMaxSize;
        std::vector<std::uint32_t> packets;
        Lines expected;
    };
    const auto continueProcessing = GapAndErrorHandlingOptions::ContinueProcessing;
    const auto recover = GapAndErrorHandlingOptions::RecoverMarketState;
    const Case cases[] = {
        {"the first packet numbered 1 is processed at once", JoinRecoveryOptions::Disabled, continueProcessing, 10,
         {1}, {"onPacket 1", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 1"}},
        {"join with join recovery disabled", JoinRecoveryOptions::Disabled, continueProcessing, 10, {500},
         {"onPacket 500", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 500", "onRealtimeProcessing"}},
        {"10, 11, 13 under ContinueProcessing", JoinRecoveryOptions::Disabled, continueProcessing, 10,
         {10, 11, 13},
         {"onPacket 10", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 10", "onRealtimeProcessing",
          "onPacket 11", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 11",
          std::string("onWarning 6 310 Cannot wait for packet #12 any more. ") + s_span + "Pending packets are [13]. ",
          "onWarning 6 310 Gap [12,13] detected in incremental data. ", "onEndOfRealtimeProcessing",
          "onPacket 13", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 13", "onRealtimeProcessing"}},
        {"an older packet is ignored", JoinRecoveryOptions::Disabled, continueProcessing, 10, {1, 2, 1},
         {"onPacket 1", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 1", "onPacket 2", "onMessage 12",
          "onEndOfMessage 12", "onEndOfPacket 2"}},
        {"a gap under a recovery policy suspends and queues", JoinRecoveryOptions::Disabled, recover, 10,
         {1, 3, 4},
         {"onPacket 1", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 1",
          std::string("onWarning 6 310 Cannot wait for packet #2 any more. ") + s_span + "Pending packets are [3]. ",
          "onWarning 6 310 Gap [2,3] detected in incremental data. ", "onEndOfRealtimeProcessing"}},
        {"overflow with recoveryQueueMaxSize 3", JoinRecoveryOptions::Instruments, continueProcessing, 3,
         {5, 6, 7, 8, 9},
         {"onWarning 5 310 Number of enqueued incremental packets exceeded configured limit "
          "[recoveryQueueMaxSize=3]. Queue will be restructured by throwing oldest packets. ",
          "onWarning 5 310 Number of enqueued incremental packets exceeded configured limit "
          "[recoveryQueueMaxSize=3]. Queue will be restructured by throwing oldest packets. "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig([&](HandlerSettings& s) {
            s.recoveryQueueMaxSize = c.queueMaxSize;
            s.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
            s.bookManagement.directBooks.maintain = false;
            s.bookManagement.impliedBooks.maintain = false;
        });
        ASSERT_TRUE(rig.start(c.join, c.gap, MarketRecoveryOptions::BothMboAndMbp));
        for (std::uint32_t seqNumber : c.packets)
            rig.sendHeartbeat(seqNumber);
        Lines lines;
        for (const std::string& line : rig.recorder.take())
        {
            if (line.rfind("onFeedPacket", 0) != 0)
                lines.push_back(line);
        }
        EXPECT_EQ(c.expected, lines);
    }
}

TEST(RealtimeProcessor, OverflowKeepsTheNewestAndTheJoinsEndProcessesThem)
{
    RealtimeRig rig([](HandlerSettings& s) {
        s.recoveryQueueMaxSize = 3;
        s.debugLogging.traceFeeds = false;
    });
    rig.logger.level = LogSeverity::Debug;
    ASSERT_TRUE(rig.start(JoinRecoveryOptions::Instruments));
    for (std::uint32_t seqNumber = 5; seqNumber <= 9; ++seqNumber)
        rig.sendHeartbeat(seqNumber);
    EXPECT_TRUE(rig.channel.realtime().suspended());
    EXPECT_EQ(3u, rig.channel.realtime().queuedCount());
    rig.recorder.take();
    Lines queued;
    for (const std::string& line : rig.logger.take())
    {
        if (line.find("queued due to recovery") != std::string::npos)
            queued.push_back(line);
    }
    ASSERT_EQ(4u, queued.size()) << "the join packet is put back, the later ones are queued";
    EXPECT_EQ("Debug 310 Incremental packet [seqNumber=6] queued due to recovery. ", queued[0]);
    // The join's instrument recovery ends: the queue is processed from its
    // head.
    rig.hand(Testing::instrumentPacket(1, {{7, 1}}), instrumentFeed(), rig.channel.receivers.instrument);
    Lines packets;
    for (const std::string& line : rig.recorder.take())
    {
        if (line.rfind("onPacket", 0) == 0)
            packets.push_back(line);
    }
    EXPECT_EQ((Lines {"onPacket 1", "onPacket 7", "onPacket 8", "onPacket 9"}), packets);
    EXPECT_FALSE(rig.channel.realtime().suspended());
}

TEST(RealtimeProcessor, UnknownTemplateBetweenKnownOnes)
{
    RealtimeRig rig;
    ASSERT_TRUE(rig.start());
    Testing::SbeEncoder encoder(1);
    encoder.message(12, 0);
    encoder.message(77, 4);
    Testing::appendMessage<AdminLogout16>(encoder, {});
    rig.send(encoder.packet());
    Lines lines = rig.recorder.take();
    lines.erase(lines.begin());
    EXPECT_EQ((Lines {"onPacket 1", "onMessage 12", "onEndOfMessage 12", "onMessage 16", "onEndOfMessage 16",
                       "onEndOfPacket 1"}),
              lines);
    bool logged = false;
    for (const std::string& line : rig.logger.take())
        logged |= line == "Debug 310 Unknown message [templateId=77] met while processing incremental data. "
                          "Messages of given type are not supported and thus skipped. ";
    EXPECT_TRUE(logged);
}

TEST(RealtimeProcessor, ChannelResetWithoutSecurityListener)
{
    RealtimeRig rig;
    ASSERT_TRUE(rig.start());
    Testing::SbeEncoder encoder(1);
    Testing::appendMessage<ChannelReset4>(encoder, {});
    rig.send(encoder.packet());
    Lines lines = rig.recorder.take();
    EXPECT_EQ((Lines {"onFeedPacket 1", "onPacket 1", "onMessage 4", "onEndOfMessage 4", "onEndOfPacket 1"}), lines);
    bool logged = false;
    for (const std::string& line : rig.logger.take())
        logged |= line == "Info 310 Book reset spawned on the channel. ";
    EXPECT_TRUE(logged);
}

TEST(RealtimeProcessor, ThrowingMessageUnderBothPolicies)
{
    // A message too short for its template (a heartbeat header with a
    // book refresh's template id) fails the packet after the first message.
    Testing::SbeEncoder encoder(2);
    encoder.message(12, 0);
    encoder.message(46, 0);
    const std::vector<char> failing = encoder.packet();
    struct Case
    {
        const char* name;
        GapAndErrorHandlingOptions::Enum gap;
        Lines tail;
    };
    const Case cases[] = {
        {"ContinueProcessing", GapAndErrorHandlingOptions::ContinueProcessing,
         {"onPacket 3", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 3"}},
        {"RecoverMarketState", GapAndErrorHandlingOptions::RecoverMarketState, {"onEndOfRealtimeProcessing"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig;
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::Disabled, c.gap, MarketRecoveryOptions::BothMboAndMbp));
        rig.sendHeartbeat(1);
        rig.send(failing);
        rig.sendHeartbeat(3);
        Lines lines;
        for (const std::string& line : rig.recorder.take())
        {
            if (line.rfind("onFeedPacket", 0) != 0 && line.rfind("onPacket 1", 0) != 0
                && line != "onEndOfPacket 1")
                lines.push_back(line);
        }
        ASSERT_LE(5u, lines.size());
        EXPECT_EQ("onPacket 2", lines[2]);
        EXPECT_EQ("onMessage 12", lines[3]);
        EXPECT_EQ(0u, lines[5].rfind("onError 4 310 ", 0)) << lines[5];
        const Lines tail(lines.begin() + 6, lines.end());
        EXPECT_EQ(c.tail, tail);
        EXPECT_EQ(c.gap != GapAndErrorHandlingOptions::ContinueProcessing, rig.channel.realtime().suspended());
    }
}

// Trades reported with their order IDs, one line each.
struct TradeRecorder : SecurityListener
{
    Lines lines;

    void onTrade(Handler&, const Security& security,
                 const TradeSummaryArgs<IncrementalRefreshTradeSummary48, IncrementalRefreshTradeSummary48::Entry>&
                     args) override
    {
        std::string line = "onTrade $" + std::to_string(security.id) + " rptSeq=" + std::to_string(args.entry.rptSeq())
            + " orders=[";
        for (std::size_t i = 0; i < args.orderIds.size(); ++i)
        {
            if (i != 0)
                line += ',';
            line += std::to_string(args.orderIds[i].orderId) + '/' + std::to_string(args.orderIds[i].lastQty);
        }
        lines.push_back(line + "]");
    }
};

TEST(RealtimeProcessor, WrittenOffPacketsDropTheTradesWaitingForOrderIds)
{
    // Packet 1: trade 7 waits for a second order ID, trade 5 for its only
    // one. The last packet carries trade 5 again with order ID 12; in a
    // contiguous run 12 completes trade 7 instead.
    const auto trades = [](std::uint32_t seqNumber, std::vector<Testing::FieldValues> entries,
                           std::int64_t orderId, std::int64_t indicator) {
        Testing::GroupSpec orderIds;
        orderIds.entries.push_back({{37, orderId}, {32, orderId - 10}});
        return Testing::messagePacket<IncrementalRefreshTradeSummary48>(
            {{5799, indicator}}, {Testing::GroupSpec {std::move(entries)}, orderIds}, seqNumber);
    };
    Testing::SbeEncoder failing(2);
    failing.message(12, 0);
    failing.message(46, 0);
    struct Case
    {
        const char* name;
        std::vector<std::vector<char>> packets;
        Lines trades;
    };
    const Case cases[] = {
        {"contiguous packets: order ID 12 completes trade 7",
         {trades(1, {{{48, 7}, {83, 1}, {346, 2}}, {{48, 5}, {83, 1}, {346, 1}}}, 11, 0),
          trades(2, {{{48, 5}, {83, 2}, {346, 1}}}, 12, 1)},
         {"onTrade $7 rptSeq=1 orders=[11/1,12/2]"}},
        {"a gap written off", {trades(1, {{{48, 7}, {83, 1}, {346, 2}}, {{48, 5}, {83, 1}, {346, 1}}}, 11, 0),
                               trades(3, {{{48, 5}, {83, 2}, {346, 1}}}, 12, 1)},
         {"onTrade $5 rptSeq=2 orders=[12/2]"}},
        {"a failed packet written off",
         {trades(1, {{{48, 7}, {83, 1}, {346, 2}}, {{48, 5}, {83, 1}, {346, 1}}}, 11, 0), failing.packet(),
          trades(3, {{{48, 5}, {83, 2}, {346, 1}}}, 12, 1)},
         {"onTrade $5 rptSeq=2 orders=[12/2]"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig([](HandlerSettings& s) {
            s.tradeProcessing = TradeProcessing::OrderDetails;
            s.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
        });
        TradeRecorder recorder;
        rig.channel.securityListener(recorder);
        ASSERT_TRUE(rig.start());
        for (const std::vector<char>& packet : c.packets)
            rig.send(packet);
        EXPECT_EQ(c.trades, recorder.lines);
    }
}

TEST(RealtimeProcessor, BookCutOffs)
{
    struct Case
    {
        std::uint32_t seqNumber;
        std::uint32_t mbo;
        std::uint32_t mbp;
        bool orders;
        bool levels;
    };
    const Case cases[] = {{10, 0, 0, true, true},   {10, 11, 0, false, true}, {10, 0, 11, true, false},
                          {10, 10, 10, true, true}, {9, 10, 10, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.seqNumber) + " " + std::to_string(c.mbo) + " " + std::to_string(c.mbp));
        const IncrementalRefreshBookProcessingSettings s = bookProcessing(c.seqNumber, c.mbo, c.mbp);
        EXPECT_EQ(c.orders, s.processOrders);
        EXPECT_EQ(c.levels, s.processLevels);
    }
}

TEST(RealtimeProcessor, SnapshotProcessingSettings)
{
    NetFeed snapshot;
    snapshot.type = NetFeedType::Snapshot;
    NetFeed incremental;
    NetFeed mbo;
    mbo.type = NetFeedType::MboSnapshot;
    struct Case
    {
        const NetFeed* source;
        MarketRecoveryOptions::Enum recovery;
        bool levels;
        bool statistics;
    };
    const Case cases[] = {
        {&snapshot, MarketRecoveryOptions::BothMboAndMbp, true, true},
        {&incremental, MarketRecoveryOptions::BothMboAndMbp, false, false},
        {&incremental, MarketRecoveryOptions::MbpOnly, false, true},
        {&mbo, MarketRecoveryOptions::MboOnly, false, true},
        {nullptr, MarketRecoveryOptions::BothMboAndMbp, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.recovery);
        const SnapshotFullRefreshProcessingSettings s = snapshotProcessing(c.source, c.recovery);
        EXPECT_EQ(c.levels, s.processLevels);
        EXPECT_EQ(c.statistics, s.processStatistics);
    }
}

TEST(RealtimeProcessor, OrderBookBelowTheCutOffOnlyReachesTheListener)
{
    // An order book refresh of template 47 with no entries: below the cut-off
    // only the two listener calls, above it the manager applies it too (its
    // end of event then is the same); both raise the pair.
    for (std::uint32_t cutOff : {0u, 5u})
    {
        SCOPED_TRACE(cutOff);
        RealtimeRig rig;
        ASSERT_TRUE(rig.start());
        rig.channel.recovery().lowestLastIncrementalProcessed(cutOff, cutOff);
        Testing::SbeEncoder encoder(1);
        Testing::appendMessage<IncrementalRefreshOrderBook47>(encoder, {});
        Testing::appendMessage<IncrementalRefreshOrderBook43>(encoder, {});
        rig.send(encoder.packet());
        Lines lines = rig.recorder.take();
        EXPECT_EQ((Lines {"onFeedPacket 1", "onPacket 1", "onMessage 47", "onEndOfMessage 47", "onMessage 43",
                          "onEndOfMessage 43", "onEndOfPacket 1"}),
                  lines);
    }
}

TEST(RealtimeProcessor, StopFromACallbackEndsTheRun)
{
    RealtimeRig rig;
    ASSERT_TRUE(rig.start());
    rig.recorder.messageHook = [&](Handler&, unsigned templateId) {
        if (templateId == 15)
            rig.channel.stop();
    };
    Testing::SbeEncoder encoder(1);
    encoder.message(12, 0);
    Testing::appendMessage<AdminLogin15>(encoder, {});
    Testing::appendMessage<AdminLogout16>(encoder, {});
    rig.send(encoder.packet());
    rig.sendHeartbeat(2);
    EXPECT_EQ((Lines {"onFeedPacket 1", "onPacket 1", "onMessage 12", "onEndOfMessage 12", "onMessage 15",
                      "onStopped"}),
              rig.recorder.take());
}

// A security listener that stops the channel ends the walk of the packet at
// that message, heard by a market data listener or not (without one, a
// message's road asks one flag, kept with the listener and the stop): the
// message of an unknown template after it is not met (no Debug line); the
// packets after it are not processed.
TEST(RealtimeProcessor, StopFromASecurityListenerEndsThePacket)
{
    struct Stopper : SecurityListener
    {
        ChannelModel* channel = nullptr;
        bool stop = false;
        int updates = 0;
        void onBookUpdate(Handler&, const Security&, const MbpBook<DirectPriceLevel, unsigned char>&) override
        {
            ++updates;
            if (stop)
                channel->stop();
        }
    };
    struct Case
    {
        const char* name;
        bool marketData;
        bool stop;
        int updates;
        int unknown;
        Lines lines;
    };
    const Case cases[] = {
        {"silent run, no stop", false, false, 3, 1, {"onFeedPacket 1", "onFeedPacket 2", "onFeedPacket 3"}},
        {"silent run, stop at the first update", false, true, 1, 0, {"onFeedPacket 1", "onFeedPacket 2", "onStopped"}},
        {"listened to, no stop", true, false, 3, 1,
         {"onFeedPacket 1", "onPacket 1", "onMessage 54", "onEndOfMessage 54", "onEndOfPacket 1", "onFeedPacket 2",
          "onPacket 2", "onMessage 46", "onEndOfMessage 46", "onMessage 46", "onEndOfMessage 46", "onEndOfPacket 2",
          "onFeedPacket 3", "onPacket 3", "onMessage 46", "onEndOfMessage 46", "onEndOfPacket 3"}},
        {"listened to, stop at the first update", true, true, 1, 0,
         {"onFeedPacket 1", "onPacket 1", "onMessage 54", "onEndOfMessage 54", "onEndOfPacket 1", "onFeedPacket 2",
          "onPacket 2", "onMessage 46", "onStopped"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig(nullptr, c.marketData);
        Stopper stopper;
        stopper.channel = &rig.channel;
        stopper.stop = c.stop;
        rig.channel.securityListener(stopper);
        ASSERT_TRUE(rig.start());
        rig.send(Testing::futureDefinitionPacket(7, 1));
        Testing::SbeEncoder two(2);
        Testing::appendBookRefresh(two, {{'0', 0, 1, 4500000000000, 10, 3, 7, 1}}, 0x84);
        Testing::appendBookRefresh(two, {{'0', 1, 1, 4500000000000, 20, 3, 7, 2}}, 0x84);
        two.message(999, 0);
        rig.send(two.packet());
        Testing::SbeEncoder one(3);
        Testing::appendBookRefresh(one, {{'0', 1, 1, 4500000000000, 30, 3, 7, 3}}, 0x84);
        rig.send(one.packet());
        EXPECT_EQ(c.updates, stopper.updates);
        EXPECT_EQ(c.lines, rig.recorder.take());
        int unknown = 0;
        for (const std::string& line : rig.logger.take())
            unknown += line.find("Unknown message [templateId=999]") != std::string::npos;
        EXPECT_EQ(c.unknown, unknown);
    }
}

// A packet handed on without the receiver's framing (a replayed record, a TCP
// reply) is framed by the walk: one that frames is processed whole, one that
// does not up to its fault, which fails the packet; a packet the receiver
// took is marked framed and walked unchecked.
TEST(RealtimeProcessor, PacketsNotFramedByTheReceiver)
{
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        Lines lines;
    };
    Testing::SbeEncoder two(1);
    two.message(12, 0);
    two.message(12, 0);
    Testing::SbeEncoder stray(1);
    stray.message(12, 0);
    stray.trailing({0x05});
    Testing::SbeEncoder overrun(1);
    overrun.message(12, 0);
    overrun.message(12, 0).sizePrefix(200);
    const Case cases[] = {
        {"two heartbeats", two.packet(),
         {"onPacket 1", "onMessage 12", "onEndOfMessage 12", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 1"}},
        {"a heartbeat and a stray byte", stray.packet(),
         {"onPacket 1", "onMessage 12", "onEndOfMessage 12",
          "onError 4 310 Not enough data to retrieve SBE message. "}},
        {"a heartbeat and a message past the end", overrun.packet(),
         {"onPacket 1", "onMessage 12", "onEndOfMessage 12",
          "onError 4 310 Not enough data to retrieve SBE message. "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig;
        ASSERT_TRUE(rig.start());
        SharedPacket* packet = rig.channel.resources().packetFactory.construct();
        std::memcpy(packet->payload(), c.bytes.data(), c.bytes.size());
        packet->setData(packet->payload(), c.bytes.size());
        EXPECT_FALSE(packet->framed());
        ASSERT_TRUE(rig.channel.receivers.incremental.tryAcquire());
        rig.channel.onIncremental(*packet);
        rig.channel.receivers.incremental.release();
        packet->release();
        EXPECT_EQ(c.lines, rig.recorder.take());
    }
    // The receiver marks what it takes; new bytes clear the mark.
    RealtimeRig rig;
    ASSERT_TRUE(rig.start());
    SharedPacket* packet = rig.channel.resources().packetFactory.construct();
    const std::vector<char> bytes = two.packet();
    std::memcpy(packet->payload(), bytes.data(), bytes.size());
    packet->setData(packet->payload(), bytes.size());
    packet->setSource(&rig.feedA);
    ASSERT_TRUE(rig.channel.receivers.incremental.tryAcquire());
    rig.channel.receivers.incremental.onPacket(*packet);
    rig.channel.receivers.incremental.release();
    EXPECT_TRUE(packet->framed());
    packet->setData(packet->payload(), bytes.size());
    EXPECT_FALSE(packet->framed());
    packet->release();
}

// A queue of 10,000 packets with a gap after every other one, drained under
// ContinueProcessing on a thread with a 256 KiB stack.
TEST(RealtimeProcessor, LongQueueWithManyGapsDrainsOnASmallStack)
{
    RealtimeRig rig([](HandlerSettings& s) {
        s.recoveryQueueMaxSize = 20000;
        s.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
        s.bookManagement.directBooks.maintain = false;
        s.bookManagement.impliedBooks.maintain = false;
    });
    ASSERT_TRUE(rig.start(JoinRecoveryOptions::Instruments));
    // 2, 3, 5, 6, 8, 9, ...: the join suspends (no instrument recovery runs
    // here), so everything queues.
    std::uint32_t seqNumber = 2;
    for (int i = 0; i < 10000; ++i)
    {
        rig.sendHeartbeat(seqNumber);
        seqNumber += (i % 2 == 0) ? 1 : 2;
    }
    ASSERT_EQ(10000u, rig.channel.realtime().queuedCount());
    rig.recorder.take();
    struct Run
    {
        RealtimeRig* rig;
        bool resumed = false;
    } run {&rig};
    // The join's instrument recovery ends on the small stack; the gaps the
    // drain meets are written off (ContinueProcessing).
    pthread_attr_t attributes;
    ASSERT_EQ(0, pthread_attr_init(&attributes));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, 256 * 1024));
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(
                     &thread, &attributes,
                     [](void* argument) -> void* {
                         Run& r = *static_cast<Run*>(argument);
                         r.rig->hand(Testing::instrumentPacket(1, {{7, 1}}), instrumentFeed(),
                                     r.rig->channel.receivers.instrument);
                         r.resumed = !r.rig->channel.realtime().suspended();
                         return nullptr;
                     },
                     &run));
    ASSERT_EQ(0, pthread_join(thread, nullptr));
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(run.resumed);
    EXPECT_FALSE(rig.channel.realtime().suspended());
    EXPECT_EQ(0u, rig.channel.realtime().queuedCount());
    std::size_t processed = 0;
    std::size_t gaps = 0;
    for (const std::string& line : rig.recorder.take())
    {
        processed += line.rfind("onEndOfPacket", 0) == 0;
        gaps += line.rfind("onWarning 6 310 Gap [", 0) == 0;
    }
    EXPECT_EQ(10001u, processed) << "the instrument packet and the queued ones";
    EXPECT_EQ(4999u, gaps);
}

// Book refreshes of a packet below the market recovery's cut-off of their
// book kind are not applied: template 46 price entries against the
// market-by-price cut-off, template 47 order entries against the
// market-by-order one.
TEST(RealtimeProcessor, BookMessagesAgainstTheCutOffs)
{
    struct Books : SecurityListener
    {
        int direct = 0;
        int mbo = 0;
        void onBookUpdate(Handler&, const Security&, const MbpBook<DirectPriceLevel, unsigned char>&) override
        {
            ++direct;
        }
        void onBookUpdate(Handler&, const Security&, const MboBook&) override { ++mbo; }
    };
    struct Case
    {
        const char* name;
        std::uint32_t mboCutOff;
        std::uint32_t mbpCutOff;
        int direct;
        int mbo;
    };
    const Case cases[] = {
        {"no cut-off", 0, 0, 1, 1},
        {"at both cut-offs", 2, 2, 1, 1},
        {"below the market-by-price cut-off", 0, 3, 0, 1},
        {"below the market-by-order cut-off", 3, 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig([](HandlerSettings& s) { s.bookManagement.mboBooks.maintain = true; });
        Books books;
        rig.channel.securityListener(books);
        ASSERT_TRUE(rig.start());
        rig.channel.recovery().lowestLastIncrementalProcessed(c.mboCutOff, c.mbpCutOff);
        rig.send(Testing::futureDefinitionPacket(7, 1));
        Testing::SbeEncoder encoder(2);
        Testing::appendBookRefresh(encoder, {{'0', 0, 1, 4500000000000, 10, 3, 7, 1}}, 0x84);
        Testing::appendMessage<IncrementalRefreshOrderBook47>(
            encoder, {{5799, 0x84}},
            {Testing::GroupSpec {{{{37, 11}, {37707, 1}, {270, 4500000000000}, {37706, 5}, {48, 7}, {279, 0}, {269, '0'}}}}});
        rig.send(encoder.packet());
        EXPECT_EQ(c.direct, books.direct);
        EXPECT_EQ(c.mbo, books.mbo);
    }
}

}
}

namespace Quarn::CME::Telq
{
namespace
{

// The take-back, on the processor alone (the channel's recovery road is not
// run: the steps are its calls). The receiver hands numbers on rising but
// for a take-back, so a number handed on at or below the last one voids
// what was handed on from it: queued packets leave the queue, the cut-off
// goes back before it, and the client is told (BadPacket); then it is
// queued or processed. When what it voids was processed with more than
// heartbeats (or more than the packet that revealed the last gap), the
// take-back is a gap at its number ("gap 8,8"), so the books are reset by
// the channel's policy.
TEST(RealtimeProcessor, TakeBackTable)
{
    struct Op
    {
        // 'p' process, 's' skipTo, 'r' resume, 't' a TCP-recovered packet.
        char op;
        std::uint32_t seqNumber;
    };
    struct Case
    {
        const char* name;
        std::vector<Op> ops;
        Lines expected;
        // From the join: nothing processed before the ops (else 1 to 6
        // accounted for by the join's gap, 7 processed).
        bool fromJoin = false;
    };
    const auto taken = [](std::uint32_t from, std::uint32_t last, const std::string& done) {
        return "onError 9 310IA Packet #" + std::to_string(last) + " of channel 310 is taken back: the stream went "
            "on below it in sequence from packet #" + std::to_string(from) + ", and no other packet or copy came to "
            "confirm its number, so it is no packet of the stream; " + done;
    };
    // The join's gap, untold, is not named.
    const auto takenBackAtJoin = [&](std::uint32_t from, std::uint32_t witness) {
        return taken(from, witness, "the stream is joined from packet #" + std::to_string(from) + ". ");
    };
    const std::string takenBack = taken(8, 57, "the gap [8,57] told before it is void. ");
    const auto voids = [&](std::uint32_t from, std::uint32_t last) {
        return taken(from, last, "what was handed on from it is void. ");
    };
    const Case cases[] = {
        {"queued witness: unlinked, 8 and 9 queued, the recovery's end drains them",
         {{'p', 57}, {'p', 8}, {'p', 9}, {'s', 7}, {'r', 0}},
         {"gap 8,57", takenBack, "onPacket 8", "onPacket 9", "drained", "last 9 queued []"}},
        {"written-off heartbeat witness: 8 and 9 processed after it, no gap",
         {{'p', 57}, {'s', 56}, {'r', 0}, {'p', 8}, {'p', 9}},
         {"gap 8,57", "onPacket 57", "drained", takenBack, "onPacket 8", "onPacket 9",
          "last 9 queued []"}},
        {"two packets queued: both leave the queue",
         {{'p', 57}, {'p', 58}, {'p', 8}},
         {"gap 8,57", voids(8, 58), "last 7 queued [8]"}},
        {"the cut-off moved past the gap's start: back before 8",
         {{'p', 57}, {'s', 56}, {'p', 8}},
         {"gap 8,57", takenBack, "last 7 queued [8]"}},
        {"a packet after the witness processed: a gap at 8",
         {{'p', 57}, {'s', 56}, {'r', 0}, {'p', 58}, {'p', 8}},
         {"gap 8,57", "onPacket 57", "drained", "onPacket 58", voids(8, 58), "gap 8,8", "last 7 queued [8]"}},
        {"below the witness, not the gap's first: taken back to it",
         {{'p', 57}, {'s', 56}, {'r', 0}, {'p', 9}},
         {"gap 8,57", "onPacket 57", "drained", voids(9, 57), "onPacket 9", "last 9 queued []"}},
        {"a packet of the gap recovered over TCP: back before 8",
         {{'p', 57}, {'t', 8}, {'p', 8}},
         {"gap 8,57", "onPacket 8", takenBack, "last 7 queued [8]"}},
        {"join, written off: 5000 takes it back and is processed",
         {{'p', 1000007}, {'s', 1000006}, {'r', 0}, {'p', 5000}, {'p', 5001}},
         {"gap 1,1000007", "onPacket 1000007", "drained", takenBackAtJoin(5000, 1000007), "onPacket 5000",
          "onPacket 5001", "last 5001 queued []"},
         true},
        {"join, queued (a recovery runs): 5000 and 5001 queued in its place, the cut-off decides",
         {{'p', 1000007}, {'p', 5000}, {'p', 5001}, {'s', 4999}, {'r', 0}},
         {"gap 1,1000007", takenBackAtJoin(5000, 1000007), "onPacket 5000", "onPacket 5001", "drained",
          "last 5001 queued []"},
         true},
        {"join, queued, the recovery's cut-off moved: 5000 in its place",
         {{'p', 1000007}, {'s', 4999}, {'p', 5000}},
         {"gap 1,1000007", takenBackAtJoin(5000, 1000007), "last 4999 queued [5000]"}, true},
        {"join at 2^32-1: 5000 takes it back past the wrap",
         {{'p', 4294967295u}, {'s', 4294967294u}, {'r', 0}, {'p', 5000}, {'p', 5001}},
         {"gap 1,4294967295", "onPacket 4294967295", "drained", takenBackAtJoin(5000, 4294967295u), "onPacket 5000",
          "onPacket 5001", "last 5001 queued []"},
         true},
        {"a packet after the join's witness processed: a gap at 5000",
         {{'p', 1000007}, {'s', 1000006}, {'r', 0}, {'p', 1000008}, {'p', 5000}},
         {"gap 1,1000007", "onPacket 1000007", "drained", "onPacket 1000008", takenBackAtJoin(5000, 1000008),
          "gap 5000,5000", "last 4999 queued [5000]"},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig;
        ASSERT_TRUE(rig.start());
        rig.recorder.take();
        RealtimeProcessor& realtime = rig.channel.realtime();
        Lines lines;
        const auto keep = [&] {
            for (const std::string& line : rig.recorder.take())
            {
                if (line.rfind("onPacket", 0) == 0 || line.rfind("onError", 0) == 0)
                    lines.push_back(line);
            }
        };
        ASSERT_TRUE(rig.channel.receivers.incremental.tryAcquire());
        // 1 to 6 accounted for (the join's gap), 7 processed.
        std::vector<Op> ops;
        if (!c.fromJoin)
            ops = {{'p', 7}, {'s', 6}, {'r', 0}};
        const std::size_t joined = ops.size();
        ops.insert(ops.end(), c.ops.begin(), c.ops.end());
        for (const Op& op : ops)
        {
            if (op.op == 's')
            {
                realtime.skipTo(op.seqNumber);
                continue;
            }
            SharedPacket* packet = nullptr;
            if (op.op != 'r')
            {
                const std::vector<char> bytes = Testing::heartbeatPacket(op.seqNumber);
                packet = rig.channel.resources().packetFactory.construct();
                std::memcpy(packet->payload(), bytes.data(), bytes.size());
                packet->setData(packet->payload(), bytes.size());
                packet->setSource(&rig.feedA);
            }
            RealtimeOutcome outcome;
            if (op.op == 'p')
                outcome = realtime.process(*packet);
            else if (op.op == 't')
                EXPECT_TRUE(realtime.replay(*packet));
            else
                outcome = realtime.resume();
            if (packet != nullptr)
                packet->release();
            keep();
            if (outcome.kind == RealtimeOutcome::Gap)
                lines.push_back("gap " + std::to_string(outcome.gap.first) + "," + std::to_string(outcome.gap.last));
            else if (outcome.kind == RealtimeOutcome::Drained)
                lines.push_back("drained");
            if (joined != 0 && &op == &ops[joined - 1])
            {
                ASSERT_EQ((Lines {"gap 1,7", "onPacket 7", "drained"}), lines);
                lines.clear();
            }
        }
        std::string queued;
        for (const SharedPacket* packet = realtime.queueHead(); packet != nullptr; packet = packet->next())
            queued += (queued.empty() ? "" : ",") + std::to_string(packet->seqNumber());
        lines.push_back("last " + std::to_string(realtime.lastSeqNumber()) + " queued [" + queued + "]");
        rig.channel.receivers.incremental.release();
        EXPECT_EQ(c.expected, lines);
    }
}

}
}

namespace Quarn::CME::Telq
{
namespace
{

// A client that stops the channel from the take-back's error, while
// processing runs or while the witness is queued: the take-back ends
// there, the gap's first packet is neither processed nor queued, and
// nothing of the run is left.
TEST(RealtimeProcessor, AStopFromTheTakeBackErrorEndsTheRun)
{
    struct Stopper : HandlerListener
    {
        ChannelModel* channel = nullptr;
        int errors = 0;
        void onError(Handler&, const IssueArgs& args) override
        {
            EXPECT_EQ(Issue::BadPacket, args.id());
            ++errors;
            channel->stop();
        }
    };
    struct Case
    {
        const char* name;
        bool writtenOff;
    };
    const Case cases[] = {{"written off", true}, {"queued", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig;
        Stopper stopper;
        stopper.channel = &rig.channel;
        rig.channel.listener(stopper);
        ASSERT_TRUE(rig.start());
        RealtimeProcessor& realtime = rig.channel.realtime();
        const auto process = [&](std::uint32_t seqNumber) {
            const std::vector<char> bytes = Testing::heartbeatPacket(seqNumber);
            SharedPacket* packet = rig.channel.resources().packetFactory.construct();
            std::memcpy(packet->payload(), bytes.data(), bytes.size());
            packet->setData(packet->payload(), bytes.size());
            packet->setSource(&rig.feedA);
            const RealtimeOutcome outcome = realtime.process(*packet);
            packet->release();
            return outcome.kind;
        };
        ASSERT_TRUE(rig.channel.receivers.incremental.tryAcquire());
        EXPECT_EQ(RealtimeOutcome::Gap, process(7));
        realtime.skipTo(6);
        EXPECT_EQ(RealtimeOutcome::Drained, realtime.resume().kind);
        EXPECT_EQ(RealtimeOutcome::Gap, process(57));
        if (c.writtenOff)
        {
            realtime.skipTo(56);
            EXPECT_EQ(RealtimeOutcome::Drained, realtime.resume().kind);
        }
        EXPECT_EQ(RealtimeOutcome::Halted, process(8));
        EXPECT_EQ(1, stopper.errors);
        // Taken back to 7, and 8 not processed.
        EXPECT_EQ(7u, realtime.lastSeqNumber());
        EXPECT_EQ(nullptr, realtime.queueHead());
        rig.channel.receivers.incremental.release();
        EXPECT_EQ(ChannelModel::State::Stopped, rig.channel.state());
    }
}

}
}
