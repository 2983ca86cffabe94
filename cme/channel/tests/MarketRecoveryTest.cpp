#include "cme/channel/tests/support/RecoveryRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

// An incremental packet: a book update of `securityId`, a heartbeat for 0,
// a definition of -securityId for a negative one, a book update whose
// entries are too short for 1000.
struct Incremental
{
    std::uint32_t seqNumber;
    std::int32_t securityId;
};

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
        encoder.message(IncrementalRefreshBook46::templateId_, std::uint16_t(IncrementalRefreshBook46::minimumRootSize_));
        encoder.group(20, 1).entry();
        encoder.group(IncrementalRefreshBook46::OrderIDEntry::minimumSize_, 0);
        return encoder.packet();
    }
    appendBookRefresh<IncrementalRefreshBook46>(encoder, {{'0', 0, 1, 100, 1, 1, incremental.securityId, 1}});
    return encoder.packet();
}

const char* const succeeded = "onEndOfMarketRecovery 0 ";
const char* const resumed = "onRealtimeProcessing";
const char* const restarted = "onEndOfMarketRecovery 2 Recovery data misses snapshots for instruments whose book "
                              "updates are queued on incremental feed. Market recovery will be restarted. ";

// A join with instrument and market recovery by price: the incremental
// packets, the instrument loop of one definition, then the snapshot packets.
TEST(MarketRecoveryTest, MarketByPriceAtTheJoin)
{
    struct Case
    {
        const char* name;
        std::vector<Incremental> incrementals;
        std::vector<std::vector<Snapshot>> snapshots;
        std::vector<std::string> lines;
        std::uint32_t mbpLowest;
    };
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
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::InstrumentsAndMarketState, GapAndErrorHandlingOptions::RecoverMarketState,
                              MarketRecoveryOptions::MbpOnly));
        for (const Incremental& incremental : c.incrementals)
            rig.send(incrementalPacket(incremental));
        rig.sendInstrument(instrumentPacket(1, {{7, 1}}));
        const std::vector<std::string> joined = rig.take();
        ASSERT_FALSE(joined.empty());
        EXPECT_EQ(joined.back(), "onMarketRecovery");
        std::uint32_t seqNumber = 0;
        for (const std::vector<Snapshot>& snapshots : c.snapshots)
            rig.sendSnapshot(snapshotPacket(++seqNumber, snapshots));
        EXPECT_EQ(rig.take(), c.lines);
        EXPECT_EQ(rig.channel.mbpLowestLastIncrementalProcessed(), c.mbpLowest);
        EXPECT_EQ(rig.channel.mboLowestLastIncrementalProcessed(), 0u);
    }
}

TEST(MarketRecoveryTest, CutOff)
{
    struct Case
    {
        std::uint32_t mbo;
        std::uint32_t mbp;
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
        rig.channel.lowestLastIncrementalProcessed(c.mbo, c.mbp);
        EXPECT_EQ(rig.channel.calcIncrementalCuttingThreshold(), c.cutOff);
    }
}

}
}
