/*
 * Plays scripted packets into a channel and compares the callback lines it logs, to pin down how
 * market state is recovered at a join, after a realtime gap or failure, and in a second run with
 * other settings. In the join tests incremental packets go in first and are queued, an instrument
 * loop then starts market recovery, and snapshot packets drive it to success, restart or failure.
 * RecoveryRig carries the packets in and hands back the logged lines through take(), which empties
 * the log. The lowest last-processed number of each engine is checked beside the lines, because it
 * decides where the replay of the queue begins; the last test checks that arithmetic alone.
 */
#include "cme/channel/tests/support/RecoveryRig.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace MarketRecoveryTestLocal
{
namespace
{

// An incremental packet: a book update of `securityId`, a heartbeat for 0,
// a definition of -securityId for a negative one, a book update whose
// entries are too short for 1000.
struct Incremental
{
    // The first queued packet puts the start point one below itself: with 51 first, the start
    // point is 50 and a snapshot as of 50 is stale.
    std::uint32_t seqNumber;
    // One number selects the kind of packet, so 1000 cannot serve as an ordinary instrument id in
    // these cases.
    std::int32_t securityId;
};

// Tests for 0, then for a negative id, then for 1000, and takes what remains as a real instrument
// id. {52, -8} becomes a definition of instrument 8 in packet 52, {51, 7} a book update of 7 in
// packet 51.
std::vector<char> incrementalPacket(const Incremental& incremental)
{
    if (incremental.securityId == 0)
        return heartbeatPacket(incremental.seqNumber);
    if (incremental.securityId < 0)
    {
        SbeEncoder encoder(incremental.seqNumber);
        DefinitionSpec spec;
        spec.securityId = -incremental.securityId;
        spec.symbol = "D";
        appendDefinition<InstrumentDefinitionFuture54>(encoder, spec);
        return encoder.packet();
    }
    SbeEncoder encoder(incremental.seqNumber);
    if (incremental.securityId == 1000)
    {
        // The root block has its full minimum size, so the message itself can be constructed and
        // the damage is confined to its entries.
        encoder.message(IncrementalRefreshBook46::templateId_, std::uint16_t(IncrementalRefreshBook46::minimumRootSize_));
        // The group declares entries of 20 bytes and holds one, so the message still frames and a
        // reader meets the damage only on reaching the entry.
        encoder.group(20, 1).entry();
        encoder.group(IncrementalRefreshBook46::OrderIDEntry::minimumSize_, 0);
        return encoder.packet();
    }
    // The instrument id sits in the entry and not in the root, so a queued packet must be decoded
    // down to its entries to learn which books it updates.
    appendBookRefresh<IncrementalRefreshBook46>(encoder, {{'0', 0, 1, 100, 1, 1, incremental.securityId, 1}});
    return encoder.packet();
}

// The number is the result code and what follows the space is its description, empty on success,
// so the trailing space belongs to the expected line. A failure has code 1.
const char* const succeeded = "onEndOfMarketRecovery 0 ";
const char* const resumed = "onRealtimeProcessing";
// Logged when the snapshot loop is complete but a queued book update names an instrument it did
// not recover. The cases below expect onMarketRecovery right after it.
const char* const restarted = "onEndOfMarketRecovery 2 Recovery data misses snapshots for instruments whose book "
                              "updates are queued on incremental feed. Market recovery will be restarted. ";

// A join with instrument and market recovery by price: the incremental
// packets, the instrument loop of one definition, then the snapshot packets.
TEST(MarketRecoveryTest, MarketByPriceAtTheJoin)
{
    // The incrementals are sent before the instrument loop and the snapshots after it, one inner
    // vector to a packet.
    struct Case
    {
        const char* name;
        std::vector<Incremental> incrementals;
        std::vector<std::vector<Snapshot>> snapshots;
        // Holds what is logged from the first snapshot packet on. A queued packet can show up
        // twice: when it is walked for definitions, with a message line only if it has one, and
        // again when it is replayed.
        std::vector<std::string> lines;
        // The lowest last-processed number among the snapshots taken. 0xFFFFFFFF is what an engine
        // holds once it has begun and not yet completed, so it marks the cases that end in a new
        // recovery.
        std::uint32_t mbpLowest;
    };
    // A snapshot gives the last incremental packet it reflects, the number of instruments in the
    // loop, and the instrument. In the first case 50 is stale, 51 is applied for 7 and 52 is
    // skipped as a repeat; 8 at 60 completes the loop of 2. The lowest number is 51, so the replay
    // begins with packet 51 and its book update arrives as onMessage 46. In the malformed case the
    // lowest is 53, past the whole queue, and nothing is replayed.
    const Case cases[] = {
        {"stale and repeated snapshots",
         {{51, 7}},
         {{{50, 2, 7}, {51, 2, 7}, {52, 2, 7}}, {{60, 2, 8}}},
         {"onPacket 51", "onEndOfPacket 51", "onPacket 1", "onMessage 52", "onEndOfPacket 1", "onPacket 2", "onMessage 52", "onEndOfPacket 2",
          "onPacket 51", "onMessage 46", "onEndOfPacket 51", succeeded, resumed},
         51},
        {"a heartbeat on the snapshot feed with the start point 50 and a book update at 51",
         {{51, 7}},
         {{{0, 0, 0}}},
         {"onPacket 1", "onMessage 12", "onEndOfPacket 1", restarted, "onMarketRecovery"},
         0xFFFFFFFFu},
        {"a book update of an instrument without a snapshot",
         {{51, 7}, {52, 9}},
         {{{52, 2, 7}, {60, 2, 8}}},
         {"onPacket 51", "onEndOfPacket 51", "onPacket 52", "onEndOfPacket 52", "onPacket 1", "onMessage 52",
          "onMessage 52", "onEndOfPacket 1", restarted, "onMarketRecovery"},
         0xFFFFFFFFu},
        {"a malformed queued packet does not fail the verification",
         {{51, 7}, {52, 1000}},
         {{{53, 1, 7}}},
         {"onPacket 51", "onEndOfPacket 51", "onPacket 52", "onEndOfPacket 52", "onPacket 1", "onMessage 52",
          "onEndOfPacket 1", succeeded, resumed},
         53},
        {"a definition queued on the incremental feed is released before a later snapshot",
         {{51, 7}, {52, -8}},
         {{{53, 2, 8}, {53, 2, 7}}},
         {"onPacket 51", "onEndOfPacket 51", "onPacket 52", "onMessage 54", "onEndOfPacket 52", "onPacket 1",
          "onMessage 52", "onMessage 52", "onEndOfPacket 1", succeeded, resumed},
         53},
        {"a queued heartbeat and a snapshot feed of heartbeats: the queue is replayed from its first packet",
         {{51, 0}},
         {{{0, 0, 0}}},
         {"onPacket 1", "onMessage 12", "onEndOfPacket 1", "onPacket 51", "onMessage 12", "onEndOfPacket 51", succeeded,
          resumed},
         51},
        {"a snapshot not newer than a queued heartbeat is stale",
         {{51, 0}},
         {{{50, 1, 7}}, {{51, 1, 7}}},
         {"onPacket 1", "onEndOfPacket 1", "onPacket 2", "onMessage 52", "onEndOfPacket 2", "onPacket 51", "onMessage 12",
          "onEndOfPacket 51", succeeded, resumed},
         51},
        {"a failure begins market recovery again",
         {{51, 7}},
         {{{0, 0, -1}}},
         {"onEndOfMarketRecovery 1 Cannot recover market state. Market by price recovery failed. Cannot construct "
          "SnapshotFullRefresh52 because not enough data to decode its content. ",
          "onMarketRecovery"},
         0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        // MbpOnly leaves the engine by order out, which is why its lowest number is expected to be
        // 0 at the end.
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::InstrumentsAndMarketState, GapAndErrorHandlingOptions::RecoverMarketState,
                              MarketRecoveryOptions::MbpOnly));
        // Sent while the instruments are still being recovered, so these packets are queued and
        // not processed.
        for (const Incremental& incremental : c.incrementals)
            rig.send(incrementalPacket(incremental));
        // The 1 beside id 7 is the size of the instrument loop, so this packet alone completes
        // instrument recovery and lets market recovery begin.
        rig.sendInstrument(instrumentPacket(1, {{7, 1}}));
        // The lines of the join are taken here to keep them out of the comparison below. The
        // emptiness check must come first, because back() on an empty vector is undefined.
        const std::vector<std::string> joined = rig.take();
        ASSERT_FALSE(joined.empty());
        EXPECT_EQ(joined.back(), "onMarketRecovery");
        std::uint32_t seqNumber = 0;
        for (const std::vector<Snapshot>& snapshots : c.snapshots)
            rig.sendSnapshot(snapshotPacket(++seqNumber, snapshots));
        EXPECT_EQ(rig.take(), c.lines);
        // Read after the last packet: a recovery that succeeded keeps its number, while one that
        // began again is back at 0xFFFFFFFF.
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbp().lowestLastIncrementalProcessed(), c.mbpLowest);
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbo().lowestLastIncrementalProcessed(), 0u);
    }
}

// A packet of the snapshot feed whose messages do not frame is dropped and
// told, and the recovery takes the good packets that follow as if it had
// not come.
TEST(MarketRecoveryTest, ASnapshotPacketThatDoesNotFramePassesForNothing)
{
    std::vector<char> bare = snapshotPacket(1, {{53, 1, 7}});
    // Only the 12-byte packet header stays, the size that the first error text reports.
    bare.resize(packetHeaderSize);
    std::vector<char> garbage = bare;
    // Read as a little-endian 16-bit size, two of these bytes give 0xabab, which is 43947 and far
    // more than the 40 bytes present. With the header the packet has 12 + 40 = 52 bytes.
    garbage.insert(garbage.end(), 40, static_cast<char>(0xab));
    const std::string dropped = "onError 9 310SA Packet #1 of ";
    struct Case
    {
        const char* name;
        std::vector<char> bad;
        std::string error;
    };
    const Case cases[] = {
        {"header alone", bare,
         dropped + "12 bytes received on feed 310SA of channel 310 is dropped: its messages do not frame within it. "
                   "The packet holds its 12-byte header and no message. "},
        {"header and bytes that are no message", garbage,
         dropped + "52 bytes received on feed 310SA of channel 310 is dropped: its messages do not frame within it. "
                   "The message at offset 12 declares 43947 bytes, but 40 are left in the packet. "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::InstrumentsAndMarketState, GapAndErrorHandlingOptions::RecoverMarketState,
                              MarketRecoveryOptions::MbpOnly));
        // This queued update of 7 has to be covered by a snapshot of 7, so the success line also
        // proves that the good packet was applied.
        rig.send(incrementalPacket({51, 7}));
        rig.sendInstrument(instrumentPacket(1, {{7, 1}}));
        const std::vector<std::string> joined = rig.take();
        ASSERT_FALSE(joined.empty());
        EXPECT_EQ(joined.back(), "onMarketRecovery");
        rig.sendSnapshot(c.bad);
        // The good packet has the same number 1 as the bad one, which shows that a dropped packet
        // does not use up its number.
        rig.sendSnapshot(snapshotPacket(1, {{53, 1, 7}}));
        // The error is the only trace of the bad packet: it has no onPacket line and causes no
        // failed recovery. Packet 51 is walked for definitions but not replayed, since the
        // snapshot at 53 already covers it.
        EXPECT_EQ((std::vector<std::string> {c.error, "onPacket 51", "onEndOfPacket 51", "onPacket 1", "onMessage 52",
                                             "onEndOfPacket 1", succeeded, resumed}),
                  rig.take());
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbp().lowestLastIncrementalProcessed(), 53u);
    }
}

// An incremental packet of one market-by-order update of `securityId`.
std::vector<char> orderBookPacket(std::uint32_t seqNumber, std::int32_t securityId)
{
    // The id under tag 48 is what the check at the end of the snapshot loop compares with the
    // recovered instruments.
    return messagePacket<IncrementalRefreshOrderBook47>(
        {{5799, 0x80}}, {GroupSpec {{{{48, securityId}, {279, 0}, {269, '0'}}}}}, seqNumber);
}

// A packet of one of the snapshot feeds.
struct SnapshotEvent
{
    // True sends the packet on the snapshot feed by order, false on the one by price.
    bool mbo;
    // Three numbers make a price snapshot, logged as message 52. Five make a chunk of orders,
    // logged as message 53, the last two being the chunk index and the number of chunks. The parts
    // of one event share a packet.
    std::vector<Part> parts;
};

// Joined with instrument and market recovery, the instrument loop defining
// 7 and 8, the queued incremental packet 51: the lines of the snapshot
// packets, by the engines that `marketRecovery` asks for.
TEST(MarketRecoveryTest, EnginesBySettings)
{
    // The walk of packet 51 for definitions. It has no message line because the packet holds a
    // heartbeat or an order update in these cases, not a definition.
    const std::string queued51[] = {"onPacket 51", "onEndOfPacket 51"};
    struct Case
    {
        const char* name;
        MarketRecoveryOptions::Enum market;
        GapAndErrorHandlingOptions::Enum gap;
        std::vector<char> incremental;
        std::vector<SnapshotEvent> events;
        std::vector<std::string> lines;
        // For both numbers, 0 marks an engine that took no part and 0xFFFFFFFF one whose recovery
        // failed or began again.
        std::uint32_t mboLowest;
        std::uint32_t mbpLowest;
    };
    const GapAndErrorHandlingOptions::Enum market = GapAndErrorHandlingOptions::RecoverMarketState;
    // The total inside the parts ends the loop, not the number of definitions: 7 and 8 are both
    // defined, yet with a total of 1 a complete 7 is enough. With 60 by order and 61 by price the
    // replay would begin at 60, so packet 51 is not delivered again; with heartbeats on both feeds
    // both numbers are 51 and it is. A queued order update of 8, which has a price snapshot but no
    // chunk, restarts the recovery, while one of 7 lets it succeed.
    const Case cases[] = {
        {"market by order alone: the MBP snapshot feed is not taken",
         MarketRecoveryOptions::MboOnly, market, heartbeatPacket(51),
         {{false, {{60, 1, 7}}}, {true, {{60, 1, 7}, {60, 1, 7, 1, 1}}}},
         {queued51[0], queued51[1], "onPacket 1", "onMessage 52", "onMessage 53", "onEndOfPacket 1", succeeded,
          resumed},
         60, 0},
        {"both: the recovery ends when both engines have",
         MarketRecoveryOptions::BothMboAndMbp, market, heartbeatPacket(51),
         {{true, {{60, 1, 7}, {60, 1, 7, 1, 1}}}, {false, {{61, 1, 7}}}},
         {queued51[0], queued51[1], "onPacket 1", "onMessage 52", "onMessage 53", "onEndOfPacket 1", "onPacket 1",
          "onMessage 52", "onEndOfPacket 1", succeeded, resumed},
         60, 61},
        {"both, heartbeats on either feed: blank books as of the start point",
         MarketRecoveryOptions::BothMboAndMbp, market, heartbeatPacket(51),
         {{false, {snapshotHeartbeat}}, {true, {snapshotHeartbeat}}},
         {"onPacket 1", "onMessage 12", "onEndOfPacket 1", "onPacket 1", "onMessage 12", "onEndOfPacket 1",
          "onPacket 51", "onMessage 12", "onEndOfPacket 51", succeeded, resumed},
         51, 51},
        {"both: an MBP failure ends the recovery at once, the MBO engine with it",
         MarketRecoveryOptions::BothMboAndMbp, market, heartbeatPacket(51),
         {{true, {{60, 1, 7}}}, {false, {truncatedSnapshot}}},
         {"onEndOfMarketRecovery 1 Cannot recover market state. Market by price recovery failed. Cannot construct "
          "SnapshotFullRefresh52 because not enough data to decode its content. ",
          "onMarketRecovery"},
         0xFFFFFFFFu, 0xFFFFFFFFu},
        {"both: an MBO failure",
         MarketRecoveryOptions::BothMboAndMbp, market, heartbeatPacket(51),
         {{true, {{60, 1, 7, 0, 1}}}},
         {"onEndOfMarketRecovery 1 Cannot recover market state. Market by order recovery failed. Chunk index [0] of "
          "MBO snapshot exceeds total number of chunks [1]. ",
          "onMarketRecovery"},
         0xFFFFFFFFu, 0xFFFFFFFFu},
        {"a failure under RecoverInstrumentsAndMarketState recovers instruments again, no engine running on",
         MarketRecoveryOptions::BothMboAndMbp, GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState,
         heartbeatPacket(51),
         {{true, {{60, 1, 7}}}, {false, {truncatedSnapshot}}},
         {"onEndOfMarketRecovery 1 Cannot recover market state. Market by price recovery failed. Cannot construct "
          "SnapshotFullRefresh52 because not enough data to decode its content. ",
          "onInstrumentRecovery"},
         0xFFFFFFFFu, 0xFFFFFFFFu},
        {"a queued order update of an instrument whose parts are still being collected restarts the recovery",
         MarketRecoveryOptions::MboOnly, market, orderBookPacket(51, 8),
         {{true, {{60, 1, 8}}}, {true, {{60, 1, 7}, {60, 1, 7, 1, 1}}}},
         {queued51[0], queued51[1], "onPacket 2", "onMessage 52", "onMessage 53", "onEndOfPacket 2", restarted,
          "onMarketRecovery"},
         0xFFFFFFFFu, 0},
        {"a queued order update of a recovered instrument",
         MarketRecoveryOptions::MboOnly, market, orderBookPacket(51, 7),
         {{true, {{60, 1, 8}}}, {true, {{60, 1, 7}, {60, 1, 7, 1, 1}}}},
         {queued51[0], queued51[1], "onPacket 2", "onMessage 52", "onMessage 53", "onEndOfPacket 2", succeeded,
          resumed},
         60, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecoveryRig rig(c.market == MarketRecoveryOptions::MboOnly ? mboBooksOnly : nullptr);
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::InstrumentsAndMarketState, c.gap, c.market));
        rig.send(c.incremental);
        // Both definitions state a loop of 2 and come in one packet, so instrument recovery ends
        // here.
        rig.sendInstrument(instrumentPacket(1, {{7, 2}, {8, 2}}));
        const std::vector<std::string> joined = rig.take();
        ASSERT_FALSE(joined.empty());
        EXPECT_EQ(joined.back(), "onMarketRecovery");
        // The feeds number their packets independently, hence two counters: when both engines are
        // used, each feed sends a packet 1 of its own.
        std::uint32_t mboSeqNumber = 0;
        std::uint32_t mbpSeqNumber = 0;
        for (const SnapshotEvent& event : c.events)
        {
            if (event.mbo)
                rig.sendMboSnapshot(partsPacket(++mboSeqNumber, event.parts));
            else
                rig.sendSnapshot(partsPacket(++mbpSeqNumber, event.parts));
        }
        EXPECT_EQ(rig.take(), c.lines);
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbo().lowestLastIncrementalProcessed(), c.mboLowest);
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbp().lowestLastIncrementalProcessed(), c.mbpLowest);
        // Records live until the recovery succeeds or begins again.
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbo().recordCount(), 0u);
        // Only where the failure leads to instrument recovery must both engines have stopped.
        // After a failure that ends in onMarketRecovery they run again, so the last line decides
        // whether the states are checked.
        if (c.lines.back() == "onInstrumentRecovery")
        {
            EXPECT_EQ(rig.channel.recovery().marketRecovery().mbo().state(), RecoveryState::Idle);
            EXPECT_EQ(rig.channel.recovery().marketRecovery().mbp().state(), RecoveryState::Idle);
        }
    }
}

using Step = RecoveryRig::Step;

// Packet 1 processed, then a failure of packet 2 or a gap at packet 3, no
// TCP recovery: the recovery that follows by gapAndErrorHandling.
TEST(MarketRecoveryTest, RecoveryFromRealtimeFailures)
{
    // Packet 2 frames correctly, but its root block of 2 bytes is too short for
    // IncrementalRefreshBook46, so it fails when decoded and is not dropped beforehand.
    SbeEncoder malformed(2);
    malformed.message(IncrementalRefreshBook46::templateId_, 2);
    const Step bad {'I', malformed.packet()};
    // A heartbeat for each of the two snapshot feeds, which completes both engines without a
    // snapshot. The recovery must not end before the second one is in, as the expected lines show.
    const Step blank[] = {{'M', partsPacket(1, {snapshotHeartbeat})}, {'S', partsPacket(1, {snapshotHeartbeat})}};
    const std::vector<std::string> blankLines = {"onPacket 1", "onMessage 12", "onEndOfPacket 1",
                                                 "onPacket 1", "onMessage 12", "onEndOfPacket 1"};
    const std::string error =
        "onError 4 310 Cannot construct IncrementalRefreshBook46 because not enough data to decode its content. ";
    // The interval in the warning ends with packet 3, which did arrive and is pending; only packet
    // 2 is missing. That is why the lines of packet 3 can still follow in the cases below.
    const std::vector<std::string> gap = {
        "onWarning 6 310 Cannot wait for packet #2 any more. Incoming packets exceed bounds of interval used to "
        "collect out-of-order and missed packets. Pending packets are [3]. ",
        "onWarning 6 310 Gap [2,3] detected in incremental data. ", "onEndOfRealtimeProcessing"};
    const std::vector<std::string> three = {"onPacket 3", "onMessage 12", "onEndOfPacket 3"};
    // Flattens groups of lines into one list of the form that take() returns, so that the cases
    // can share the blocks above.
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> joined;
        for (const std::vector<std::string>& part : parts)
            joined.insert(joined.end(), part.begin(), part.end());
        return joined;
    };
    struct Case
    {
        const char* name;
        GapAndErrorHandlingOptions::Enum handling;
        std::vector<Step> steps;
        std::vector<std::string> lines;
    };
    // A failed packet logs onPacket 2 and the error but no onEndOfPacket 2. Under
    // ContinueProcessing it still counts, so packet 3 makes no gap. Under RecoverMarketState
    // packet 3 is queued until both heartbeats are in and is replayed before the success line. In
    // the gap cases packet 3 is what reveals the gap: it is processed at once under
    // ContinueProcessing and after the heartbeats under RecoverMarketState.
    const Case cases[] = {
        {"a failure under ContinueProcessing: the packet counts as processed",
         GapAndErrorHandlingOptions::ContinueProcessing,
         {bad, {'I', heartbeatPacket(3)}},
         join({{"onPacket 2", error}, three})},
        {"a failure under RecoverMarketState: market state recovered, the packets after the failed one replayed",
         GapAndErrorHandlingOptions::RecoverMarketState,
         {bad, {'I', heartbeatPacket(3)}, blank[0], blank[1]},
         join({{"onPacket 2", error, "onEndOfRealtimeProcessing", "onMarketRecovery"}, blankLines, three,
               {succeeded, resumed}})},
        {"a failure under RecoverInstrumentsAndMarketState: instruments, then market state",
         GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState,
         {bad, {'N', instrumentPacket(1, {{7, 1}})}, blank[0], blank[1]},
         join({{"onPacket 2", error, "onEndOfRealtimeProcessing", "onInstrumentRecovery", "onPacket 1", "onMessage 54",
                "onEndOfPacket 1", "onEndOfInstrumentRecovery 0 ", "onMarketRecovery"},
               blankLines, {succeeded, resumed}})},
        {"a gap under ContinueProcessing",
         GapAndErrorHandlingOptions::ContinueProcessing,
         {{'I', heartbeatPacket(3)}},
         join({gap, three, {resumed}})},
        {"a gap under RecoverMarketState",
         GapAndErrorHandlingOptions::RecoverMarketState,
         {{'I', heartbeatPacket(3)}, blank[0], blank[1]},
         join({gap, {"onMarketRecovery"}, blankLines, three, {succeeded, resumed}})},
        {"a gap under RecoverInstrumentsAndMarketState",
         GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState,
         {{'I', heartbeatPacket(3)}},
         join({gap, {"onInstrumentRecovery"}})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Gaps are declared at once, without waiting for late packets.
        RecoveryRig rig(
            [](HandlerSettings& settings) { settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0; });
        // Without recovery at the join, packet 1 is processed as it comes and any recovery seen
        // later stems from the steps of the case.
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::Disabled, c.handling));
        // Packet 1 makes 2 the next expected number; only against that does a packet 3 reveal a
        // gap.
        rig.send(heartbeatPacket(1));
        EXPECT_EQ(rig.take(), (std::vector<std::string> {"onPacket 1", "onMessage 12", "onEndOfPacket 1"}));
        for (const Step& step : c.steps)
            rig.hand(step);
        EXPECT_EQ(rig.take(), c.lines);
    }
}

// With messages traced, a malformed packet fails while it is queued. Under
// RecoverInstrumentsAndMarketState the market recovery it meets gives way to
// the instrument recovery: a later snapshot loop of heartbeats ends nothing
// and resumes nothing.
TEST(MarketRecoveryTest, AFailureDuringMarketRecoveryRecoversInstruments)
{
    RecoveryRig rig([](HandlerSettings& settings) { settings.debugLogging.traceMessages = MessageTracing::SbeFormat; });
    ASSERT_TRUE(rig.start(JoinRecoveryOptions::InstrumentsAndMarketState,
                          GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState, MarketRecoveryOptions::MbpOnly));
    rig.send(heartbeatPacket(51));
    rig.sendInstrument(instrumentPacket(1, {{7, 1}}));
    ASSERT_EQ(rig.take().back(), "onMarketRecovery");
    SbeEncoder malformed(52);
    malformed.message(IncrementalRefreshBook46::templateId_, 2);
    rig.send(malformed.packet());
    // No onEndOfMarketRecovery line is expected: the market recovery under way is given up without
    // a result, and the instrument recovery is announced directly.
    const std::vector<std::string> expected = {
        "onError 4 310 Cannot construct IncrementalRefreshBook46 because not enough data to decode its content. ",
        "onEndOfRealtimeProcessing", "onInstrumentRecovery"};
    EXPECT_EQ(rig.take(), expected);
    EXPECT_EQ(rig.channel.recovery().marketRecovery().state(), RecoveryState::Idle);
    // This heartbeat would complete the engine by price if it were still running; an idle engine
    // must not take it.
    rig.sendSnapshot(partsPacket(1, {snapshotHeartbeat}));
    EXPECT_EQ(rig.take(), std::vector<std::string>());
    // Still running, because no instrument packet has been sent since the failure.
    EXPECT_EQ(rig.channel.recovery().instrumentRecovery().state(), RecoveryState::Running);
}

// With messages traced, a malformed packet fails while it is queued behind
// the join's instrument recovery. Under RecoverMarketState the recovery that
// runs goes on: the market is recovered (or, joined for instruments alone,
// realtime processing resumes) once the instruments are in, never before, so
// a snapshot loop meanwhile ends nothing and resumes nothing.
TEST(MarketRecoveryTest, AFailureDuringInstrumentRecoveryWaitsForTheInstruments)
{
    // Number 52 directly follows the queued heartbeat 51, so the decoding error is the only
    // trouble and no gap mixes into the lines.
    SbeEncoder malformed(52);
    malformed.message(IncrementalRefreshBook46::templateId_, 2);
    // The failure is told at once, but no recovery is announced after it, since the instrument
    // recovery under way is kept.
    const std::vector<std::string> failure = {
        "onError 4 310 Cannot construct IncrementalRefreshBook46 because not enough data to decode its content. ",
        "onEndOfRealtimeProcessing"};
    const std::vector<std::string> instruments = {"onPacket 1", "onMessage 54", "onEndOfPacket 1",
                                                  "onEndOfInstrumentRecovery 0 "};
    struct Case
    {
        const char* name;
        JoinRecoveryOptions::Enum join;
        // Lines that follow the shared instrument lines once the definition is in; the next field
        // holds those of the heartbeat sent after that on the snapshot feed.
        std::vector<std::string> afterInstruments;
        std::vector<std::string> afterSnapshots;
    };
    // Packet 51 is replayed in both cases, the failed packet 52 in neither. With market state the
    // replay waits for the snapshot heartbeat; for instruments alone it directly follows the
    // instrument loop, and the later heartbeat finds no market recovery to complete.
    const Case cases[] = {
        {"joined with market state: market recovery after the instruments",
         JoinRecoveryOptions::InstrumentsAndMarketState,
         {"onMarketRecovery"},
         {"onPacket 2", "onMessage 12", "onEndOfPacket 2", "onPacket 51", "onMessage 12", "onEndOfPacket 51",
          succeeded, resumed}},
        {"joined for instruments alone: realtime processing resumes after them",
         JoinRecoveryOptions::Instruments,
         {"onPacket 51", "onMessage 12", "onEndOfPacket 51"},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecoveryRig rig(
            [](HandlerSettings& settings) { settings.debugLogging.traceMessages = MessageTracing::SbeFormat; });
        ASSERT_TRUE(rig.start(c.join, GapAndErrorHandlingOptions::RecoverMarketState, MarketRecoveryOptions::MbpOnly));
        rig.send(heartbeatPacket(51));
        // Packet 51 is queued without a line of its own; all that is logged is the start of the
        // instrument recovery.
        ASSERT_EQ(rig.take(), std::vector<std::string> {"onInstrumentRecovery"});
        rig.send(malformed.packet());
        EXPECT_EQ(rig.take(), failure);
        rig.sendSnapshot(partsPacket(1, {snapshotHeartbeat}));
        EXPECT_EQ(rig.take(), std::vector<std::string>());
        EXPECT_EQ(rig.channel.recovery().instrumentRecovery().state(), RecoveryState::Running);
        rig.sendInstrument(instrumentPacket(1, {{7, 1}}));
        std::vector<std::string> expected = instruments;
        expected.insert(expected.end(), c.afterInstruments.begin(), c.afterInstruments.end());
        EXPECT_EQ(rig.take(), expected);
        // Sent once the instruments are in, this heartbeat has the effect that snapshot packet 1
        // was denied, provided market recovery was asked for.
        rig.sendSnapshot(partsPacket(2, {snapshotHeartbeat}));
        EXPECT_EQ(rig.take(), c.afterSnapshots);
    }
}

// A second run keeps nothing of the first: with the MBP cut-off of the first
// run (30) still in place, the second run's recovery by order (45) would
// replay from 29 and meet a gap before its queued packet 41.
TEST(MarketRecoveryTest, SecondRunWithOtherSettings)
{
    // The hook is given once to the rig that serves both runs, so the runs differ in the market
    // option passed to start() and not in the book settings.
    RecoveryRig rig([](HandlerSettings& settings) {
        settings.bookManagement.directBooks.maintain = false;
        settings.bookManagement.impliedBooks.maintain = false;
    });
    ASSERT_TRUE(rig.start(JoinRecoveryOptions::InstrumentsAndMarketState, GapAndErrorHandlingOptions::RecoverMarketState,
                          MarketRecoveryOptions::MbpOnly));
    rig.send(heartbeatPacket(21));
    rig.sendInstrument(instrumentPacket(1, {{7, 1}}));
    // A loop of 1 lets this snapshot complete the engine by price. Its 30 gives the cut-off 29,
    // which covers the queued packet 21.
    rig.sendSnapshot(partsPacket(1, {{30, 1, 7}}));
    EXPECT_EQ(rig.channel.recovery().marketRecovery().mbp().lowestLastIncrementalProcessed(), 30u);
    ASSERT_EQ(rig.take().back(), resumed);
    ASSERT_TRUE(rig.channel.stop());

    ASSERT_TRUE(rig.start(JoinRecoveryOptions::InstrumentsAndMarketState, GapAndErrorHandlingOptions::RecoverMarketState,
                          MarketRecoveryOptions::MboOnly));
    // The number is 0 before a packet of the second run arrives, so starting the run is what
    // clears it.
    EXPECT_EQ(rig.channel.recovery().marketRecovery().mbp().lowestLastIncrementalProcessed(), 0u);
    // Discards what stop() and the second start() logged. The onInstrumentRecovery expected below
    // is not lost with it, because it comes with the first incremental packet.
    rig.take();
    rig.send(heartbeatPacket(41));
    rig.sendInstrument(instrumentPacket(1, {{7, 1}}));
    // The engine by price sits out this run, so this packet must leave neither a line nor a number
    // behind.
    rig.sendSnapshot(partsPacket(2, {{45, 1, 7}}));
    // The price snapshot and chunk 1 of 1 complete instrument 7 in one packet. The cut-off is then
    // 45 - 1 = 44, which covers the queued 41, so that packet is walked but not replayed.
    rig.sendMboSnapshot(partsPacket(1, {{45, 1, 7}, {45, 1, 7, 1, 1}}));
    const std::vector<std::string> expected = {"onInstrumentRecovery", "onPacket 1", "onMessage 54",
                                               "onEndOfPacket 1", "onEndOfInstrumentRecovery 0 ", "onMarketRecovery",
                                               "onPacket 41", "onEndOfPacket 41", "onPacket 1", "onMessage 52",
                                               "onMessage 53", "onEndOfPacket 1", succeeded, resumed};
    EXPECT_EQ(rig.take(), expected);
    EXPECT_EQ(rig.channel.recovery().marketRecovery().mbp().lowestLastIncrementalProcessed(), 0u);
    EXPECT_EQ(rig.channel.recovery().marketRecovery().mbo().lowestLastIncrementalProcessed(), 45u);
}

// Checks the threshold drawn from the two engines: the smaller nonzero number minus one. 120 and
// 100 give 99, and so do 0 and 100, because the 0 of an engine that took no part must not win the
// minimum.
TEST(MarketRecoveryTest, CutOff)
{
    struct Case
    {
        std::uint32_t mbo;
        std::uint32_t mbp;
        // The last packet number that is not replayed. The packet after it is replayed although
        // the lowest snapshot already reflects it: 51 gives 50, and packet 51 is delivered.
        std::uint32_t cutOff;
    };
    // An engine that sat out keeps 0; a heartbeat at the start point 50
    // leaves 51.
    const Case cases[] = {{120, 100, 99}, {100, 120, 99}, {0, 100, 99}, {100, 0, 99}, {0, 51, 50}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mbo) + "/" + std::to_string(c.mbp));
        RecoveryRig rig;
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::Disabled, GapAndErrorHandlingOptions::RecoverMarketState));
        // Sets both numbers directly, so the arithmetic is tested without playing a recovery.
        rig.channel.recovery().lowestLastIncrementalProcessed(c.mbo, c.mbp);
        EXPECT_EQ(rig.channel.recovery().calcIncrementalCuttingThreshold(), c.cutOff);
    }
}

}
}  // namespace MarketRecoveryTestLocal
}
