/*
 * Drives market recovery by order alone with price snapshots and chunks of orders that come out of
 * order, repeated, stale or inconsistent, and checks the exact order in which they are applied.
 * Parts are collected for each instrument until the price snapshot and the chunks of one
 * generation are complete. They are then delivered with the price snapshot first and the chunks by
 * index, between the lines of the packets that brought them. Each test first queues incremental
 * packets and completes an instrument loop, which is what starts market recovery. The second test
 * destroys a channel that still holds such parts.
 */
#include "cme/channel/tests/support/RecoveryRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace MboRecoveryTestLocal
{
namespace
{

const char* const succeeded = "onEndOfMarketRecovery 0 ";
const char* const resumed = "onRealtimeProcessing";
// The queued incremental packet, walked for definitions before the first
// snapshot newer than it is applied.
const char* const queued = "onPacket 51\nonEndOfPacket 51";

// The lines, those holding several split at their line feeds.
std::vector<std::string> split(const std::vector<std::string>& lines)
{
    // An entry such as queued stands for two logged lines and is cut into both. The text after the
    // last line feed is kept as well, so an entry without one passes through whole.
    std::vector<std::string> split;
    for (const std::string& line : lines)
    {
        std::string::size_type from = 0;
        // The search resumes just past the line feed found, so the feed itself lands in neither
        // piece.
        for (std::string::size_type at; (at = line.find('\n', from)) != std::string::npos; from = at + 1)
            split.push_back(line.substr(from, at - from));
        split.push_back(line.substr(from));
    }
    return split;
}

// Builds the line of a failed recovery from result code 1, the fixed words for the engine by order
// and the detail in text, which has to bring its own trailing space.
std::string failed(const std::string& text)
{
    return "onEndOfMarketRecovery 1 Cannot recover market state. Market by order recovery failed. " + text;
}

// Joined with market recovery by order alone, the start point 50 (the
// queued heartbeat 51), instruments 7 and 8 defined: the lines of the
// packets of the MBO snapshot feed, numbered from 1.
TEST(MboRecoveryTest, ChunkOrders)
{
    struct Case
    {
        const char* name;
        // One inner vector to a packet. A part gives the last incremental packet it reflects, the
        // number of instruments in the loop and the instrument, and for a chunk also its index and
        // the number of chunks.
        std::vector<std::vector<Part>> packets;
        std::vector<std::string> lines;
        // Idle after a success; Running while the loop is incomplete or when a failure has begun
        // the recovery again.
        RecoveryState::Enum state;
        std::uint32_t lowest;
        // Records are counted by instrument and not by part: the price snapshot and two chunks
        // kept for 7 in the case of four billion chunks make one record.
        std::size_t records;
    };
    // In the first case packet 3 is announced before packet 2 because it holds chunk 1. Where 200
    // follows 150, the price snapshot of 150 is void and nothing is applied until that of 200 is
    // in. Where 7 completes at 60 and 8 at 65, the 70 of 7 is ignored and the lowest is 60. Chunk
    // 1 of 0 fails like chunk 4 of 3, its index being above the count. A heartbeat sets the number
    // to 51 even when 7 was already applied at 60, so packet 51 is replayed.
    const Case cases[] = {
        {"price snapshot, then chunks 2 and 1 of 2: applied in chunk order once chunk 1 is in",
         {{{60, 1, 7}}, {{60, 1, 7, 2, 2}}, {{60, 1, 7, 1, 2}}},
         {queued, "onPacket 1", "onMessage 52", "onEndOfPacket 1", "onPacket 3", "onMessage 53", "onEndOfPacket 3",
          "onPacket 2", "onMessage 53", "onEndOfPacket 2", succeeded, resumed},
         RecoveryState::Idle, 60, 0},
        {"chunks 1 and 2 of 2 before the price snapshot",
         {{{60, 1, 7, 1, 2}}, {{60, 1, 7, 2, 2}}, {{60, 1, 7}}},
         {queued, "onPacket 3", "onMessage 52", "onEndOfPacket 3", "onPacket 1", "onMessage 53", "onEndOfPacket 1",
          "onPacket 2", "onMessage 53", "onEndOfPacket 2", succeeded, resumed},
         RecoveryState::Idle, 60, 0},
        {"a chunk of a new generation discards the parts of the earlier one",
         {{{150, 1, 7}, {150, 1, 7, 1, 2}}, {{200, 1, 7, 1, 2}}, {{200, 1, 7}, {200, 1, 7, 2, 2}}},
         {queued, "onPacket 3", "onMessage 52", "onEndOfPacket 3", "onPacket 2", "onMessage 53", "onEndOfPacket 2",
          "onPacket 3", "onMessage 53", "onEndOfPacket 3", succeeded, resumed},
         RecoveryState::Idle, 200, 0},
        {"a repeated chunk and a repeated price snapshot are skipped",
         {{{60, 1, 7}, {60, 1, 7}}, {{60, 1, 7, 1, 2}}, {{60, 1, 7, 1, 2}}, {{60, 1, 7, 2, 2}}},
         {queued, "onPacket 1", "onMessage 52", "onEndOfPacket 1", "onPacket 2", "onMessage 53", "onEndOfPacket 2",
          "onPacket 4", "onMessage 53", "onEndOfPacket 4", succeeded, resumed},
         RecoveryState::Idle, 60, 0},
        {"a complete instrument takes no further part until the engine begins again",
         {{{60, 2, 7}, {60, 2, 7, 1, 1}}, {{70, 2, 7}, {70, 2, 7, 1, 1}}, {{65, 2, 8}, {65, 2, 8, 1, 1}}},
         {queued, "onPacket 1", "onMessage 52", "onMessage 53", "onEndOfPacket 1", "onPacket 3", "onMessage 52",
          "onMessage 53", "onEndOfPacket 3", succeeded, resumed},
         RecoveryState::Idle, 60, 0},
        {"parts of two instruments across two packets: each packet announced around its applied parts",
         {{{60, 2, 7}, {60, 2, 8}}, {{60, 2, 8, 1, 1}, {60, 2, 7, 1, 1}}},
         {queued, "onPacket 1", "onMessage 52", "onEndOfPacket 1", "onPacket 2", "onMessage 53", "onEndOfPacket 2",
          "onPacket 1", "onMessage 52", "onEndOfPacket 1", "onPacket 2", "onMessage 53", "onEndOfPacket 2", succeeded,
          resumed},
         RecoveryState::Idle, 60, 0},
        {"stale parts are skipped",
         {{{50, 1, 7}, {50, 1, 7, 1, 1}}},
         {},
         RecoveryState::Running, 0xFFFFFFFFu, 0},
        {"chunk 4 of 3 fails",
         {{{60, 1, 7}}, {{60, 1, 7, 4, 3}}},
         {failed("Chunk index [4] of MBO snapshot exceeds total number of chunks [3]. "), "onMarketRecovery"},
         RecoveryState::Running, 0xFFFFFFFFu, 0},
        {"chunk 0 fails",
         {{{60, 1, 7, 0, 3}}},
         {failed("Chunk index [0] of MBO snapshot exceeds total number of chunks [3]. "), "onMarketRecovery"},
         RecoveryState::Running, 0xFFFFFFFFu, 0},
        {"NoChunks 0 fails like chunk 0",
         {{{60, 1, 7, 1, 0}}},
         {failed("Chunk index [1] of MBO snapshot exceeds total number of chunks [0]. "), "onMarketRecovery"},
         RecoveryState::Running, 0xFFFFFFFFu, 0},
        {"NoChunks changing within a generation fails",
         {{{60, 1, 7, 1, 2}}, {{60, 1, 7, 2, 3}}},
         {failed("Chunk count [3] of MBO snapshot differs from [2] of its generation. "), "onMarketRecovery"},
         RecoveryState::Running, 0xFFFFFFFFu, 0},
        {"NoChunks of a new generation may differ",
         {{{60, 1, 7, 1, 2}}, {{70, 1, 7, 1, 1}, {70, 1, 7}}},
         {queued, "onPacket 2", "onMessage 52", "onMessage 53", "onEndOfPacket 2", succeeded, resumed},
         RecoveryState::Idle, 70, 0},
        {"NoChunks of four billion sizes nothing: the chunks that came are kept",
         {{{60, 1, 7}, {60, 1, 7, 1, 4294967295u}, {60, 1, 7, 4294967295u, 4294967295u}}},
         {},
         RecoveryState::Running, 0xFFFFFFFFu, 1},
        {"a heartbeat completes the engine at the blank state, as of the start point",
         {{snapshotHeartbeat}},
         {"onPacket 1", "onMessage 12", "onEndOfPacket 1", "onPacket 51", "onMessage 12", "onEndOfPacket 51", succeeded,
          resumed},
         RecoveryState::Idle, 51, 0},
        {"a heartbeat after applied parts: their packet is ended before the heartbeat's is announced",
         {{{60, 2, 7}, {60, 2, 7, 1, 1}, snapshotHeartbeat}},
         {queued, "onPacket 1", "onMessage 52", "onMessage 53", "onEndOfPacket 1", "onPacket 1", "onMessage 12",
          "onEndOfPacket 1", "onPacket 51", "onMessage 12", "onEndOfPacket 51", succeeded, resumed},
         RecoveryState::Idle, 51, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecoveryRig rig(mboBooksOnly);
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::InstrumentsAndMarketState, GapAndErrorHandlingOptions::RecoverMarketState,
                              MarketRecoveryOptions::MboOnly));
        // A heartbeat updates no book, so none of these cases can restart over a queued update
        // whose instrument lacks a snapshot.
        rig.send(heartbeatPacket(51));
        // Both instruments are defined, but whether a snapshot loop needs one or both of them is
        // set by the total in its parts.
        rig.sendInstrument(instrumentPacket(1, {{7, 2}, {8, 2}}));
        const std::vector<std::string> joined = rig.take();
        ASSERT_FALSE(joined.empty());
        EXPECT_EQ(joined.back(), "onMarketRecovery");
        std::uint32_t seqNumber = 0;
        for (const std::vector<Part>& parts : c.packets)
            rig.sendMboSnapshot(partsPacket(++seqNumber, parts));
        EXPECT_EQ(rig.take(), split(c.lines));
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbo().state(), c.state);
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbo().lowestLastIncrementalProcessed(), c.lowest);
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbo().recordCount(), c.records);
        EXPECT_EQ(rig.channel.recovery().marketRecovery().mbp().lowestLastIncrementalProcessed(), 0u);
    }
}

// A callback stops the channel while the queued packets are replayed after
// the recovery: the records (one applied, one still collecting), the trade
// waiting for its order IDs and the last queued packet are still held when
// the channel is destroyed, which must release every packet (the sanitizer
// build checks).
TEST(MboRecoveryTest, DestroyedWithChunksStoredAndTradesPending)
{
    // Held by pointer so that the channel can be destroyed at a chosen point, after the checks on
    // what it still holds.
    auto rig = std::make_unique<RecoveryRig>([](HandlerSettings& settings) {
        mboBooksOnly(settings);
        settings.tradeProcessing = TradeProcessing::OrderDetails;
    });
    ASSERT_TRUE(rig->start(JoinRecoveryOptions::InstrumentsAndMarketState, GapAndErrorHandlingOptions::RecoverMarketState,
                           MarketRecoveryOptions::MboOnly));
    SbeEncoder trade(51);
    // The entry states one order under tag 346, but no group of order IDs is given, so the trade
    // is still waiting when the channel stops.
    appendMessage<IncrementalRefreshTradeSummary48>(
        trade, {{5799, 0}}, {GroupSpec {{{{270, 100}, {271, 3}, {48, 7}, {83, 1}, {346, 1}, {279, 0}}}}});
    rig->send(trade.packet());
    rig->send(heartbeatPacket(52));
    rig->send(heartbeatPacket(53));
    rig->sendInstrument(instrumentPacket(1, {{7, 2}, {8, 2}}));
    rig->take();
    RecoveryRig& held = *rig;
    // The walk for definitions logs no message for the queued heartbeats, so the hook first fires
    // when packet 52 is replayed. Stopping inside that callback leaves packet 52 without its
    // onEndOfPacket and packet 53 unplayed.
    rig->events.messageHook = [&held](Handler&, unsigned templateId) {
        if (templateId == AdminHeartbeat12::templateId_)
            held.channel.stop();
    };
    // The loop counts 1 instrument, so 7 completes it while 8, with a price snapshot and no chunk,
    // is left collecting. The 51 of instrument 7 puts the cut-off at 50, which is what gets the
    // trade in packet 51 replayed.
    rig->sendMboSnapshot(partsPacket(1, {{60, 1, 8}, {51, 1, 7}, {51, 1, 7, 1, 2}}));
    rig->sendMboSnapshot(partsPacket(2, {{51, 1, 7, 2, 2}}));
    const std::vector<std::string> expected = {
        "onPacket 51", "onEndOfPacket 51", "onPacket 52", "onEndOfPacket 52", "onPacket 53", "onEndOfPacket 53",
        "onPacket 1",  "onMessage 52",     "onMessage 53", "onEndOfPacket 1", "onPacket 2",  "onMessage 53",
        "onEndOfPacket 2", "onPacket 51", "onMessage 48", "onEndOfPacket 51", "onPacket 52", "onMessage 12",
        "onStopped"};
    EXPECT_EQ(rig->take(), expected);
    EXPECT_EQ(rig->channel.state(), ChannelModel::State::Stopped);
    // Both records remain because the stop came before the success that would have released them.
    EXPECT_EQ(rig->channel.recovery().marketRecovery().mbo().recordCount(), 2u);
    rig.reset();
}

}
}  // namespace MboRecoveryTestLocal
}
