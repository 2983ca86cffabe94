// Live, then logged, then replayed: a session with a gap recovered over TCP
// is written by a FileLogger, its files are gathered and replayed into a
// fresh handler, and the client sees the same market data, definitions,
// books and recovery as it did live.
#include "cme/base/Logger.h"
#include "cme/channel/ReplaySettings.h"
#include "cme/channel/tests/support/RecoverySession.h"
#include "cme/channel/tests/support/ReplaySession.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;

std::size_t replayCountStarting(const Lines& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// Replays the logs of channel 310 in the directory into a fresh handler and
// expects the lines.
void expectReplayGives(const std::string& directory, const Lines& expected)
{
    ReplaySettings replay;
    gatherLogFiles(replay.logFiles, 310, directory);
    HandlerSettings settings;
    settings.channel = 310;
    Handler handler(settings);
    Testing::LineRecorder replayed;
    handler.registerListener(replayed);
    handler.registerMarketDataListener(replayed);
    handler.registerSecurityListener(replayed);
    NullLogger quiet;
    handler.bindLogger(quiet);
    ASSERT_TRUE(handler.replay(replay));
    EXPECT_EQ(expected, replayed.take());
}

TEST(Replay, LiveSessionWithATcpRecoveryReplaysIdentically)
{
    Quarn::Testing::TempDirectory directory;
    const std::vector<std::vector<char>> packets = Testing::bookSession(60, 3);
    Testing::LineRecorder live;
    ASSERT_TRUE(Testing::recordLiveSession(directory.path(), 38800, packets, {20, 21, 22}, live));
    const Lines liveLines = live.take();
    EXPECT_EQ(60u, replayCountStarting(liveLines, "onPacket "));
    EXPECT_EQ(2u, replayCountStarting(liveLines, "onDefinition "));
    // Each book packet changes both securities.
    EXPECT_EQ(2 * 59u, replayCountStarting(liveLines, "onBookUpdate "));
    EXPECT_EQ(1u, replayCountStarting(liveLines, "onTcpRecovery"));
    EXPECT_EQ(1u, replayCountStarting(liveLines, "onEndOfTcpRecovery 0 "));
    EXPECT_EQ(1u, replayCountStarting(liveLines, "onWarning 6 Gap [20,23] detected"));

    expectReplayGives(directory.path(), liveLines);
}

// The packet before the last one lost: the last arrives, then the channel
// falls quiet, so the packet wait runs out on time alone, and the gap is
// recovered over TCP. A replay of the log gives the client the same calls.
TEST(Replay, AHoleOnAQuietChannelReplaysIdentically)
{
    Quarn::Testing::TempDirectory directory;
    const std::vector<std::vector<char>> packets = Testing::bookSession(60, 3);
    Testing::LineRecorder live;
    ASSERT_TRUE(Testing::recordLiveSession(directory.path(), 38960, packets, {59}, live));
    const Lines liveLines = live.take();
    EXPECT_EQ(60u, replayCountStarting(liveLines, "onPacket "));
    EXPECT_EQ(1u, replayCountStarting(liveLines, "onTcpRecovery"));
    EXPECT_EQ(1u, replayCountStarting(liveLines, "onWarning 6 Gap [59,60] detected"));

    expectReplayGives(directory.path(), liveLines);
}

}
}

namespace Quarn::CME::Telq
{
namespace
{

// Makes the log bundled with the replay sample again, with the variable set
// in the environment of the run:
//   QUARN_REPLAY_SAMPLE_LOG=samples/data/Halvorn-Channel_310.log
//   quarn_cme_channel_network_tests --gtest_filter=ReplaySample.*
// (in a private network namespace, as every network test). Skipped when the
// variable is not set. The session joins late with the default settings:
// instruments from the instrument feed, market state from the MBP and MBO
// snapshot feeds, then a gap recovered over TCP; a few trades on the way.
// A new log needs a new samples/data/cme-replay.expected (see
// samples/data/README.md).
TEST(ReplaySample, WritesTheSampleLog)
{
    const char* target = std::getenv("QUARN_REPLAY_SAMPLE_LOG");
    if (target == nullptr)
        GTEST_SKIP() << "QUARN_REPLAY_SAMPLE_LOG names no file to write";
    Quarn::Testing::TempDirectory directory;
    const Testing::MarketScript script = Testing::marketScript(30, 0, false, 3);
    Testing::RecoveryRun run;
    run.portBase = 38850;
    run.joinAt = 8;
    run.snapshotAt = 10;
    run.lost = {20, 21};
    run.tcp = true;
    Testing::CheckingLineRecorder live(script);
    ASSERT_TRUE(Testing::runLive(directory.path(), script, run, live));
    EXPECT_EQ(std::vector<std::string> {}, live.mismatches());
    std::vector<std::string> files;
    gatherLogFiles(files, 310, directory.path());
    ASSERT_EQ(1u, files.size());
    std::ofstream(target, std::ios::binary) << Quarn::Testing::readWholeFile(files.front());
}

}
}
