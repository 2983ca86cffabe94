// The whole chain on the loopback fake exchange: definitions over TCP, two
// groups of full-order-depth feeds, books checked against a naive model after
// every scripted event (snapshot recoveries, packets in order, reordered,
// duplicated, lost, messages in fragments, a silence, a session change that
// restarts the handler), then the same run replayed from its log files and
// from a client stream.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"
#include "ice/handler/tests/support/LiveRun.h"

#include "ice/handler/tests/support/StringInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{
namespace
{

// Runs the live script and returns the recorded lines; books are checked
// against the model after every event.
Lines runLive(FakeExchange& exchange, const HandlerSettings& settings, const Script& script = Script())
{
    HandlerRecorder recorder;
    LiveRun run(exchange, recorder);
    {
        Handler handler(settings);
        recorder.attach(handler);
        handler.start(s_subscriptions);
        if (script.recoveries)
            run.recoverAll(1);
        else
        {
            EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
            // Each live feed starts its run on two blocks in sequence.
            for (Group& group : run.groups)
                run.startRun(group);
        }

        for (int step = 0; step < script.steps && !::testing::Test::HasFailure(); ++step)
        {
            if (script.recoveries && step == script.steps / 2)
                run.silence();
            run.randomEvent(script.recoveries);
        }

        if (::testing::Test::HasFailure())
        {
            for (const std::string& line : recorder.lines())
                std::cout << line << std::endl;
            return {};
        }
        if (script.stepsAfterRestart < 0)
        {
            handler.stop();
            return recorder.lines();
        }
        // The exchange's session changes: the first group's packet restarts
        // the handler (new feed clients, empty books, no run on); each group's
        // first two packets of the new session start its new client's run
        // (the first group's from its second packet: the first went to the
        // client it restarted).
        const std::size_t finished = recorder.count("state BooksResynchronizationFinished");
        run.session = 8;
        Group& alpha = run.groups[0];
        Group& beta = run.groups[1];
        alpha.nextSequence = 1;
        beta.nextSequence = 1;
        alpha.runOn = false;
        beta.runOn = false;
        exchange.publish(alpha.feeds, false, run.randomPacket(alpha));
        if (script.recoveries)
            run.recoverAll(2);
        else
        {
            alpha.model.clear();
            beta.model.clear();
            EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationFinished", finished + 1));
            for (Group& group : run.groups)
                run.startRun(group);
        }
        for (int step = 0; step < script.stepsAfterRestart && !::testing::Test::HasFailure(); ++step)
        {
            Group& group = run.groups[step % 2];
            run.sendAndCheck(group, {run.randomPacket(group)});
        }
        handler.stop();
    }
    if (::testing::Test::HasFailure())
        for (const std::string& line : recorder.lines())
            std::cout << line << std::endl;
    return recorder.lines();
}

TEST(HandlerEndToEnd, LiveBooksFollowTheModelThroughARestart)
{
    FakeExchange exchange({definitions(), definitions()});
    HandlerSettings live = exchange.settings();
    live.gapTimeoutInMilliseconds = 5000;
    const Lines lines = runLive(exchange, live);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("state Stopped", lines.back());
}

// The run with recoveries went through gaps, fragments and a silence.
void expectEveryKindOfEvent(const Lines& lines, const FakeExchange& exchange)
{
    std::size_t gaps = 0;
    for (const std::string& line : lines)
        gaps += line.find("warning PacketGap Packet cache GAP.") == 0 ? 1 : 0;
    EXPECT_LE(2u, gaps);
    const std::string log = Quarn::Testing::readWholeFile(exchange.directory() / "logs/MorvaneCpp.log");
    EXPECT_NE(std::string::npos, log.find("All message fragments successfully received."));
    EXPECT_NE(std::string::npos, log.find("Received no data within"));
}

// Settings for a script with recoveries (see Script).
HandlerSettings recoverySettings(const FakeExchange& exchange)
{
    HandlerSettings settings = exchange.settings(50);
    settings.gapTimeoutInMilliseconds = 5000;
    settings.sequenceGapMargin = s_gapMargin;
    settings.heartbeatInterval = 1;
    return settings;
}

TEST(HandlerEndToEnd, LiveBooksFollowTheModelThroughRecoveriesGapsFragmentsAndSilence)
{
    FakeExchange exchange({definitions(), definitions()});
    Script script;
    script.recoveries = true;
    const Lines lines = runLive(exchange, recoverySettings(exchange), script);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("state Stopped", lines.back());
    expectEveryKindOfEvent(lines, exchange);
}

TEST(HandlerEndToEnd, ReplayFromFilesAndStreamGivesTheSameCalls)
{
    FakeExchange exchange({definitions(), definitions()});
    const HandlerSettings live = recoverySettings(exchange);
    Script script;
    script.recoveries = true;
    const Lines liveLines = runLive(exchange, live, script);
    ASSERT_FALSE(liveLines.empty());
    EXPECT_EQ("state Stopped", liveLines.back());
    // The replays go through recoveries, gaps, fragments, a silence and the
    // session change with its restart.
    expectEveryKindOfEvent(liveLines, exchange);
    ASSERT_EQ(1, std::count(liveLines.begin(), liveLines.end(), "session 0 7 8"));

    const std::string logFile = live.logDirectory + "/MorvaneCpp.log";
    HandlerSettings fromFiles = live;
    fromFiles.logDirectory = exchange.directory() / "replay-files";
    fromFiles.logs = {logFile};
    fromFiles.logPlayerSpeedMultiplier = 0.0f;
    EXPECT_EQ(comparable(liveLines), comparable(runReplay(fromFiles)));

    StringInputStream stream(Quarn::Testing::readWholeFile(logFile));
    HandlerSettings fromStream = fromFiles;
    fromStream.logDirectory = exchange.directory() / "replay-stream";
    fromStream.logs.clear();
    fromStream.inputStream = &stream;
    EXPECT_EQ(comparable(liveLines), comparable(runReplay(fromStream)));
}

}
}
}
}
}
}
