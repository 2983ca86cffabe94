// Whole recoveries on loopback with the default session settings: the
// exchange loops its instrument definitions and its MBP and MBO snapshots
// while the handler joins late, recovers instruments and market state, and
// then meets a gap. Every direct book reported is checked against the
// script's reference books, and each run, written by a FileLogger, is
// replayed into a fresh handler, which must report the same.
#include "cme/channel/tests/support/RecoverySession.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;
using Testing::CheckingLineRecorder;
using Testing::RecoveryRun;

std::size_t countStarting(const Lines& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The lines of the recoveries and the issues, in order.
Lines recoveryMilestones(const Lines& lines)
{
    Lines kept;
    for (const std::string& line : lines)
    {
        for (const char* prefix : {"onInstrumentRecovery", "onEndOfInstrumentRecovery", "onMarketRecovery",
                                   "onEndOfMarketRecovery", "onTcpRecovery", "onEndOfTcpRecovery",
                                   "onRealtimeProcessing", "onEndOfRealtimeProcessing", "onWarning", "onError"})
        {
            if (line.rfind(prefix, 0) == 0 && (line.size() == std::strlen(prefix) || line[std::strlen(prefix)] == ' '))
                kept.push_back(line);
        }
    }
    return kept;
}

const std::string s_recoveryInstrumentsDone = "onEndOfInstrumentRecovery 0 ";
const std::string s_recoveryMarketDone = "onEndOfMarketRecovery 0 ";

// Runs live, checks the books, replays the log and compares; returns the
// live lines.
Lines runAndReplay(const Quarn::Testing::TempDirectory& directory, const Testing::MarketScript& script,
                   const RecoveryRun& run, const std::string& replayCache = {})
{
    CheckingLineRecorder live(script);
    EXPECT_TRUE(Testing::runLive(directory.path(), script, run, live));
    const Lines liveLines = live.take();
    EXPECT_EQ(Lines {}, live.mismatches());
    EXPECT_EQ(liveLines, Testing::replayLogs(directory.path(), replayCache, run.byOrder))
        << "replay differs from the live run";
    return liveLines;
}

TEST(RecoveryRuns, JoinRecoversInstrumentsAndMarketState)
{
    Quarn::Testing::TempDirectory directory;
    const Testing::MarketScript script = Testing::marketScript(60);
    RecoveryRun run;
    run.portBase = 39000;
    const Lines lines = runAndReplay(directory, script, run);
    EXPECT_EQ((Lines {"onInstrumentRecovery", s_recoveryInstrumentsDone, "onMarketRecovery", s_recoveryMarketDone,
                      "onRealtimeProcessing"}),
              recoveryMilestones(lines));
    EXPECT_EQ(2u, countStarting(lines, "onDefinition "));
    // The snapshots give both books at packet 14; packets 15 to 60 change
    // both.
    EXPECT_EQ(2u + 2 * 46u, countStarting(lines, "onBookUpdate "));
}

TEST(RecoveryRuns, GapAfterTheJoinIsRecoveredOverTcp)
{
    Quarn::Testing::TempDirectory directory;
    const Testing::MarketScript script = Testing::marketScript(60);
    RecoveryRun run;
    run.portBase = 39020;
    run.lost = {30, 31, 32};
    run.tcp = true;
    const Lines lines = runAndReplay(directory, script, run);
    EXPECT_EQ((Lines {"onInstrumentRecovery", s_recoveryInstrumentsDone, "onMarketRecovery", s_recoveryMarketDone,
                      "onRealtimeProcessing", "onWarning 6 Gap [30,33] detected in incremental data. ",
                      "onEndOfRealtimeProcessing", "onTcpRecovery", "onEndOfTcpRecovery 0 ", "onRealtimeProcessing"}),
              recoveryMilestones(lines));
    EXPECT_EQ(2u + 2 * 46u, countStarting(lines, "onBookUpdate "));
}

TEST(RecoveryRuns, GapUnderRecoverMarketStateIsRecoveredFromSnapshots)
{
    // No TCP recovery: the gap at 30 suspends processing until the
    // snapshots of packet 40, which the exchange loops from then on, are in.
    Quarn::Testing::TempDirectory directory;
    const Testing::MarketScript script = Testing::marketScript(60);
    RecoveryRun run;
    run.portBase = 39120;
    run.lost = {30, 31, 32};
    run.snapshotAfterGap = 40;
    const Lines lines = runAndReplay(directory, script, run);
    EXPECT_EQ((Lines {"onInstrumentRecovery", s_recoveryInstrumentsDone, "onMarketRecovery", s_recoveryMarketDone,
                      "onRealtimeProcessing", "onWarning 6 Gap [30,33] detected in incremental data. ",
                      "onEndOfRealtimeProcessing", "onMarketRecovery", s_recoveryMarketDone, "onRealtimeProcessing"}),
              recoveryMilestones(lines));
    // Snapshots at 14, packets 15 to 29, snapshots at 40, packets 41 to 60.
    EXPECT_EQ(2u + 2 * 15u + 2u + 2 * 20u, countStarting(lines, "onBookUpdate "));
}

TEST(RecoveryRuns, StraysFollowedUnderRecoverMarketStateAreLeftByASwitch)
{
    // After packet 14 and a quiet spell, heartbeats numbered 1000000 and
    // 1000001 on A alone: followed (the gap [15,1000000] and a market
    // recovery that wants snapshots newer than them). Once they were quiet
    // for the wait, 15 and 16 on A switch back to the stream (the error):
    // the recovery goes on from 15 with the snapshots of 40, which the
    // stream reaches, and processes the queue after them. Every book as
    // the script's.
    Quarn::Testing::TempDirectory directory;
    const Testing::MarketScript script = Testing::marketScript(60);
    RecoveryRun run;
    run.portBase = 39160;
    run.strays = 1000000;
    run.snapshotAfterGap = 40;
    const Lines lines = runAndReplay(directory, script, run);
    EXPECT_EQ((Lines {"onInstrumentRecovery", s_recoveryInstrumentsDone, "onMarketRecovery", s_recoveryMarketDone,
                      "onRealtimeProcessing", "onWarning 6 Gap [15,1000000] detected in incremental data. ",
                      "onEndOfRealtimeProcessing", "onMarketRecovery",
                      "onError 9 Channel 310 leaves the numbering handed on up to packet #1000001 for the one from "
                      "packet #15, which a second datagram confirmed (its copy on the other feed, "
                      "or the next packet in sequence once the numbering left was silent for the wait): what the numbering "
                      "left gave the books is void. ",
                      s_recoveryMarketDone, "onRealtimeProcessing"}),
              recoveryMilestones(lines));
    // Snapshots at 14, snapshots at 40, packets 41 to 60.
    EXPECT_EQ(2u + 2u + 2 * 20u, countStarting(lines, "onBookUpdate "));
}

TEST(RecoveryRuns, MarketByOrderOnly)
{
    // Order books in chunks of two orders, each chunk in a packet of its
    // own; the loop begins anywhere for the handler, so chunks come before
    // price snapshots as often as after them.
    Quarn::Testing::TempDirectory directory;
    const Testing::MarketScript script = Testing::marketScript(60, 0, true);
    RecoveryRun run;
    run.portBase = 39140;
    run.session.marketRecovery = MarketRecoveryOptions::MboOnly;
    run.byOrder = true;
    run.lost = {30, 31};
    run.snapshotAfterGap = 40;
    const Lines lines = runAndReplay(directory, script, run);
    EXPECT_EQ((Lines {"onInstrumentRecovery", s_recoveryInstrumentsDone, "onMarketRecovery", s_recoveryMarketDone,
                      "onRealtimeProcessing", "onWarning 6 Gap [30,32] detected in incremental data. ",
                      "onEndOfRealtimeProcessing", "onMarketRecovery", s_recoveryMarketDone, "onRealtimeProcessing"}),
              recoveryMilestones(lines));
    EXPECT_EQ(2u + 2 * 15u + 2u + 2 * 20u, countStarting(lines, "onBookUpdate "));
    EXPECT_EQ(0u, countStarting(lines, "onPacket 1 310SA")) << "no MBP snapshot feed";
}

TEST(RecoveryRuns, HeartbeatSnapshotLoopsRecoverAtTheBlankState)
{
    // Nothing has happened on the books yet: the incremental feed repeats
    // the definitions up to packet 10, where the handler joins.
    Quarn::Testing::TempDirectory directory;
    const Testing::MarketScript script = Testing::marketScript(40, 10);
    RecoveryRun run;
    run.portBase = 39040;
    run.heartbeatLoops = true;
    const Lines lines = runAndReplay(directory, script, run);
    EXPECT_EQ((Lines {"onInstrumentRecovery", s_recoveryInstrumentsDone, "onMarketRecovery", s_recoveryMarketDone,
                      "onRealtimeProcessing"}),
              recoveryMilestones(lines));
    EXPECT_EQ(2u, countStarting(lines, "onMessage 12 ")) << "one heartbeat on each snapshot feed";
    // The books are built from the blank state by packets 11 to 40.
    EXPECT_EQ(2 * 30u, countStarting(lines, "onBookUpdate "));
}

TEST(RecoveryRuns, StartFromTheInstrumentCache)
{
    Quarn::Testing::TempDirectory first;
    Quarn::Testing::TempDirectory second;
    const Testing::MarketScript script = Testing::marketScript(40);
    RecoveryRun run;
    run.portBase = 39060;
    run.instrumentCache = first / "instruments.cache";

    // The first run finds the cache empty and fills it from the feed; its
    // replay, with a cache file of its own, finds no cache records in the
    // log and falls back to the logged instrument packets in the same way.
    const Lines firstLines = runAndReplay(first, script, run, first / "replay.cache");
    EXPECT_EQ((Lines {"onInstrumentRecovery",
                      "onEndOfInstrumentRecovery 2 Instrument definition cache looks like empty yet. Instrument "
                      "definitions will be recovered from live feed. ",
                      "onInstrumentRecovery", s_recoveryInstrumentsDone, "onMarketRecovery", s_recoveryMarketDone,
                      "onRealtimeProcessing"}),
              recoveryMilestones(firstLines));
    EXPECT_EQ("", Quarn::Testing::readWholeFile(first / "replay.cache")) << "replay writes no cache";
    const std::string cached = Quarn::Testing::readWholeFile(run.instrumentCache);
    ASSERT_EQ(2, std::count(cached.begin(), cached.end(), '\n'));

    // The second run starts from the cache, which it leaves as it was.
    run.portBase = 39080;
    CheckingLineRecorder live(script);
    ASSERT_TRUE(Testing::runLive(second.path(), script, run, live));
    const Lines liveLines = live.take();
    EXPECT_EQ(Lines {}, live.mismatches());
    EXPECT_EQ((Lines {"onInstrumentRecovery", s_recoveryInstrumentsDone, "onMarketRecovery", s_recoveryMarketDone,
                      "onRealtimeProcessing"}),
              recoveryMilestones(liveLines));
    EXPECT_EQ(1u, countStarting(liveLines, "onPacket 1 310InstrumentCache"));
    EXPECT_EQ(1u, countStarting(liveLines, "onPacket 2 310InstrumentCache"));
    EXPECT_EQ(cached, Quarn::Testing::readWholeFile(run.instrumentCache));

    // Replayed with a cache file holding something else, the join takes the
    // logged cache records and leaves that file alone.
    const std::string other = second / "other.cache";
    std::ofstream(other, std::ios::binary) << cached << cached;
    EXPECT_EQ(liveLines, Testing::replayLogs(second.path(), other));
    EXPECT_EQ(cached + cached, Quarn::Testing::readWholeFile(other));
}

}
}
