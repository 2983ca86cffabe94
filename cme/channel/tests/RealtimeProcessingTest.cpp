// The realtime processor of a channel fed directly (no feeds): tables of
// queueing, dispatch and failure handling, and a long queue drained on a
// small stack.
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
    // Built once on first use and handed out by reference, so a packet that keeps a pointer to its
    // source feed still points at a living object after the call that delivered it.
    static const NetFeed s_feed = [] {
        NetFeed feed;
        feed.id = "310NA";
        feed.type = NetFeedType::Instrument;
        return feed;
    }();
    return s_feed;
}

struct Step
{
    // A heartbeat packet of this number, or the bytes when given.
    std::uint32_t seqNumber;
    std::vector<char> bytes = {};
};

// Packets that arrive while the join waits for its instruments are held in a bounded queue. The
// test checks which ones survive an overflow, and that the end of the instrument recovery both
// drains the queue and lifts the suspension.
TEST(RealtimeProcessor, OverflowKeepsTheNewestAndTheJoinsEndProcessesThem)
{
    RealtimeRig rig([](HandlerSettings& s) {
        s.recoveryQueueMaxSize = 3;
        s.debugLogging.traceFeeds = false;
    });
    rig.logger.level = LogSeverity::Debug;
    ASSERT_TRUE(rig.start(JoinRecoveryOptions::Instruments));
    // With room for three, 5, 6 and 7 fill the queue, 8 pushes out 5 and 9 pushes out 6. That
    // leaves 7, 8 and 9, so the count stays at 3 although five packets came in.
    for (std::uint32_t seqNumber = 5; seqNumber <= 9; ++seqNumber)
        rig.sendHeartbeat(seqNumber);
    EXPECT_TRUE(rig.channel.realtime().suspended());
    EXPECT_EQ(3u, rig.channel.realtime().queuedCount());
    // Drops the lines recorded up to here, so that the next take() shows only what the end of the
    // join causes.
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
        // A prefix match at position 0: onFeedPacket and onEndOfPacket lines do not begin with
        // onPacket and fall out, which leaves one line per packet processed.
        if (line.rfind("onPacket", 0) == 0)
            packets.push_back(line);
    }
    // The leading 1 is the instrument packet that ends the recovery, not an incremental one.
    // Packets 5 and 6 were pushed out and never reach the client.
    EXPECT_EQ((Lines {"onPacket 1", "onPacket 7", "onPacket 8", "onPacket 9"}), packets);
    EXPECT_FALSE(rig.channel.realtime().suspended());
}

// The walk has to step over a message it cannot decode and still find the start of the next one.
// The logout behind template 77 proves that it keeps its place, and the missing callbacks for 77
// prove that the client hears nothing of it.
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
    // The first line is the feed's own onFeedPacket 1, which is not part of the dispatch compared
    // here.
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

// No security listener is registered, so the reset has no book listener to tell. The message must
// still go through the market data callbacks, finish its packet normally and leave its Info line
// in the log.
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

// A packet that fails halfway keeps the callbacks already made for its first message, then reports
// an error in place of its end. What follows depends on the gap policy, which packet 3 makes
// visible.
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
    // Each tail is what comes after the error. When processing continues, packet 3 is dispatched
    // whole. When the market state is to be recovered, realtime processing ends and packet 3 gives
    // no packet callbacks, because the channel is suspended by then.
    const Case cases[] = {
        {"ContinueProcessing", GapAndErrorHandlingOptions::ContinueProcessing,
         {"onPacket 3", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 3"}},
        {"RecoverMarketState", GapAndErrorHandlingOptions::RecoverMarketState, {"onEndOfRealtimeProcessing"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig;
        // The join recovery is disabled so that packet 1 is processed at once. Any suspension seen
        // at the end therefore comes from the failed packet and not from the join.
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::Disabled, c.gap, MarketRecoveryOptions::BothMboAndMbp));
        rig.sendHeartbeat(1);
        rig.send(failing);
        rig.sendHeartbeat(3);
        Lines lines;
        // Of packet 1 only its message pair stays, at indices 0 and 1. Packet 2 thus starts at
        // index 2, its good message takes 3 and 4, the error is at 5 and the policy's tail begins
        // at 6.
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

    // Writes each order as its ID and last quantity, separated by commas: two orders on security 7
    // read "onTrade $7 rptSeq=1 orders=[11/1,12/2]". The rptSeq tells apart two trades of the same
    // security.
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
        // The quantity is derived from the ID (11 gives 1, 12 gives 2), so an expected line such
        // as 12/2 shows that an ID and its quantity stayed together.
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
    // Order IDs go to the waiting trades in order, and only a completed trade is reported. Trade 7
    // takes 11 and needs one more. In the contiguous run 12 fills it, and both trades of security
    // 5 stay incomplete and unreported. Once a packet is written off the waiting trades are gone,
    // so 12 falls to the trade that came with it, security 5 with rptSeq 2.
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
            // With an interval of 0 a missing packet is given up as soon as a later one arrives.
            // Otherwise packet 3 of the gap case would be held back waiting for 2, and no trade
            // would be reported by the time of the check.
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
    // Each kind of book has its own cut-off, and a packet is applied when its number is not below
    // it. So 10 against 10 is still processed, 10 against 11 is not, and an order cut-off of 11
    // leaves the price levels of packet 10 alone.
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
    // Keeps the default type of NetFeed. The expectations below rely on that default not being
    // Snapshot.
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
    // Price levels are taken only when the source is the Snapshot feed. Statistics are taken from
    // that feed as well, and from another one when just one kind of book is recovered, since the
    // Snapshot feed and the other are then not both in use. A null source has to be accepted and
    // under BothMboAndMbp yields neither.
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
        // Sets both cut-offs directly, market-by-order first and market-by-price second, so no
        // recovery has to run to produce them.
        rig.channel.recovery().lowestLastIncrementalProcessed(cutOff, cutOff);
        Testing::SbeEncoder encoder(1);
        Testing::appendMessage<IncrementalRefreshOrderBook47>(encoder, {});
        // Template 43 goes through the same check in the same packet, so its pair of callbacks
        // must also be there on both sides of the cut-off.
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
    // The hook runs inside the onMessage callback, so the channel is stopped while the walk still
    // stands in the middle of the packet, with one message behind it and one ahead.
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
    // Nothing follows the stop but onStopped: no end for message 15, no message 16 and no end of
    // packet 1. Packet 2 does not even produce its onFeedPacket line.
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
        // Not owned. It is set after the rig exists and before the listener is registered, because
        // the callback uses it without a check.
        ChannelModel* channel = nullptr;
        bool stop = false;
        int updates = 0;
        void onBookUpdate(Handler&, const Security&, const MbpBook<DirectPriceLevel, unsigned char>&) override
        {
            // Counted before the stop, so the update that stops the channel is included and the
            // stopping cases expect 1 rather than 0.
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
    // Without a stop there are three updates, two from packet 2 and one from packet 3, and
    // template 999 is met once. With a stop, the second refresh, template 999 and packet 3 are all
    // cut off. The book callback comes between onMessage 46 and onEndOfMessage 46, which is why
    // the listened run breaks off after onMessage 46.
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
        // The second argument decides whether the recorder listens to market data. When it does
        // not, it still records the feed packets and the stop, which are the only lines the silent
        // cases expect.
        RealtimeRig rig(nullptr, c.marketData);
        Stopper stopper;
        stopper.channel = &rig.channel;
        stopper.stop = c.stop;
        rig.channel.securityListener(stopper);
        ASSERT_TRUE(rig.start());
        // Defines security 7 first, so that the refreshes in packets 2 and 3 refer to an
        // instrument the channel knows.
        rig.send(Testing::futureDefinitionPacket(7, 1));
        Testing::SbeEncoder two(2);
        Testing::appendBookRefresh(two, {{'0', 0, 1, 4500000000000, 10, 3, 7, 1}}, 0x84);
        Testing::appendBookRefresh(two, {{'0', 1, 1, 4500000000000, 20, 3, 7, 2}}, 0x84);
        // Placed behind both refreshes as a marker: its Debug line appears only if the walk gets
        // to the end of packet 2.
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
    // One byte is too little for another message, so the walk fails after the heartbeat instead of
    // taking the byte for padding.
    stray.trailing({0x05});
    Testing::SbeEncoder overrun(1);
    overrun.message(12, 0);
    // The header claims 200 bytes, far more than the packet holds. The walk must compare the claim
    // with the bytes left before it dispatches the message.
    overrun.message(12, 0).sizePrefix(200);
    // The messages in front of a fault are delivered before the fault is found, and the error then
    // takes the place of onEndOfPacket. No onFeedPacket line appears, because the packet does not
    // come through the receiver.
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
        // The test holds this packet itself and gives it back with release() once the processor is
        // done with it. The bytes are copied into the packet's own payload, and setData then tells
        // it how many of them count.
        SharedPacket* packet = rig.channel.resources().packetFactory.construct();
        std::memcpy(packet->payload(), c.bytes.data(), c.bytes.size());
        packet->setData(packet->payload(), c.bytes.size());
        EXPECT_FALSE(packet->framed());
        // The direct call is made while the receiver is held. The assertion ends the test if it
        // cannot be taken, so that the release() below never goes unpaired.
        ASSERT_TRUE(rig.channel.receivers.incremental.tryAcquire());
        // Goes straight to the channel and past the receiver, so the framing mark is still missing
        // and the walk has to check the sizes itself.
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
    // This time the packet goes in through the receiver, which checks the framing and sets the
    // mark before the walk.
    rig.channel.receivers.incremental.onPacket(*packet);
    rig.channel.receivers.incremental.release();
    EXPECT_TRUE(packet->framed());
    // The same buffer and the same length are set again, and the mark is still cleared. It depends
    // on the call and not on a comparison of contents, so a reused packet cannot carry over the
    // result of its earlier bytes.
    packet->setData(packet->payload(), bytes.size());
    EXPECT_FALSE(packet->framed());
    packet->release();
}

// A queue of 10,000 packets with a gap after every other one, drained under
// ContinueProcessing on a thread with a 256 KiB stack.
TEST(RealtimeProcessor, LongQueueWithManyGapsDrainsOnASmallStack)
{
    // The queue limit lies above the 10,000 packets sent, so none is pushed out. The interval of 0
    // makes the drain give up each missing packet at once, and the price books, which heartbeats
    // do not need, are left out.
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
    // An even i steps by one and an odd i by two, which leaves out 4, 7, 10 and so on. The last
    // packet sent is 15000.
    for (int i = 0; i < 10000; ++i)
    {
        rig.sendHeartbeat(seqNumber);
        seqNumber += (i % 2 == 0) ? 1 : 2;
    }
    ASSERT_EQ(10000u, rig.channel.realtime().queuedCount());
    rig.recorder.take();
    // Carries the rig to the thread and the result back through the single pointer argument. It
    // lives on this function's stack, so the thread must be joined before the function goes on.
    struct Run
    {
        RealtimeRig* rig;
        bool resumed = false;
    } run {&rig};
    // The join's instrument recovery ends on the small stack; the gaps the
    // drain meets are written off (ContinueProcessing).
    pthread_attr_t attributes;
    ASSERT_EQ(0, pthread_attr_init(&attributes));
    // Plain pthreads are used because std::thread offers no way to choose the stack size. A drain
    // that went one call deeper for each of the 4,999 gaps would have about 52 bytes per level
    // (262,144 / 4,999) and would overflow the stack, so it has to loop.
    ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, 256 * 1024));
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(
                     &thread, &attributes,
                     [](void* argument) -> void* {
                         Run& r = *static_cast<Run*>(argument);
                         // The whole drain happens inside this call, on this thread's stack. The
                         // suspension can therefore be read directly after it.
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
        // The comparison adds 1 or 0. The end lines are counted rather than the onPacket lines, so
        // that a packet broken off halfway would be missing from the sum.
        processed += line.rfind("onEndOfPacket", 0) == 0;
        gaps += line.rfind("onWarning 6 310 Gap [", 0) == 0;
    }
    EXPECT_EQ(10001u, processed) << "the instrument packet and the queued ones";
    // A number is skipped after each of the 5,000 odd steps, but the last skip has no packet
    // behind it to reveal it, which leaves 4,999.
    EXPECT_EQ(4999u, gaps);
}

// Book refreshes of a packet below the market recovery's cut-off of their
// book kind are not applied: template 46 price entries against the
// market-by-price cut-off, template 47 order entries against the
// market-by-order one.
TEST(RealtimeProcessor, BookMessagesAgainstTheCutOffs)
{
    // Counts the updates of price books and order books separately, so that a cut-off applied to
    // the wrong kind shows up in the wrong counter.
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
    // The refreshes travel in packet 2: a cut-off of 2 still lets them in, 3 does not. The
    // definition in packet 1 is below these cut-offs too and must take effect all the same, or the
    // other kind of book could not be updated.
    const Case cases[] = {
        {"no cut-off", 0, 0, 1, 1},
        {"at both cut-offs", 2, 2, 1, 1},
        {"below the market-by-price cut-off", 0, 3, 0, 1},
        {"below the market-by-order cut-off", 3, 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Order books are switched on here, since the template 47 entry needs one to update.
        RealtimeRig rig([](HandlerSettings& s) { s.bookManagement.mboBooks.maintain = true; });
        Books books;
        rig.channel.securityListener(books);
        ASSERT_TRUE(rig.start());
        rig.channel.recovery().lowestLastIncrementalProcessed(c.mboCutOff, c.mbpCutOff);
        rig.send(Testing::futureDefinitionPacket(7, 1));
        Testing::SbeEncoder encoder(2);
        // One price entry and one order entry for security 7 share a packet, so both are judged by
        // the same number and only their cut-offs differ.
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
