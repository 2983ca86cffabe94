// A hole in a group's sequence given up by time (gapTimeoutInMilliseconds):
// reported on a quiet group, never while the socket holds what fills it, on
// busy and quiet groups; a replay of the run's log gives the same calls.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"
#include "ice/handler/tests/support/LiveRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// One datagram lost, the packet behind it received, then the group falls
// quiet: the hole is reported when gapTimeoutInMilliseconds has passed,
// without a further datagram, and the client recovers from the snapshot feed
// (or the run ends right after the report: its log ends there). A replay of
// the run's log, recorded at DEBUG (the level that records the packets), at
// full speed and at speed 1, gives the client the same calls in the same
// order.
TEST(HandlerEndToEnd, AHoleOnAQuietGroupIsReportedOnTimeLiveAndInReplay)
{
    struct Case
    {
        const char* name;
        LogLevels::Enum level;
        // The run ends right after the report, before any recovery.
        bool endAfterReport;
    };
    const Case cases[] = {
        {"DEBUG, recovered, packets after", LogLevels::Debug, false},
        {"DEBUG, the log ends after the report", LogLevels::Debug, true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeExchange exchange({definitions(), definitions()});
        HandlerSettings live = exchange.settings(50);
        live.logLevel = c.level;
        // The margin stays at its default (far beyond what is sent): only
        // the time can run out.
        live.gapTimeoutInMilliseconds = 300;
        Lines liveLines;
        {
            HandlerRecorder recorder;
            LiveRun run(exchange, recorder);
            Handler handler(live);
            recorder.attach(handler);
            handler.start(s_subscriptions);
            run.recoverAll(1);
            Group& group = run.groups[0];
            run.sendAndCheck(group, {run.randomPacket(group)});
            const std::size_t started = recorder.count("state BooksResynchronizationStarted");
            const std::size_t finished = recorder.count("state BooksResynchronizationFinished");
            const Packet lost = run.randomPacket(group);
            const Packet behind = run.randomPacket(group);
            exchange.publish(group.feeds, false, behind);
            // Nothing more is published until the recovery has started.
            EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationStarted", started + 1));
            EXPECT_EQ(1u,
                recorder.count("warning PacketGap Packet cache GAP. Received message block is out of sequence: "
                               "expected sequence number is "
                    + std::to_string(lost.sequence) + ", whereas block references to "
                    + std::to_string(behind.sequence) + "."));
            if (!c.endAfterReport)
            {
                const std::size_t mark = recorder.size();
                run.recover(group);
                EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationFinished", finished + 1));
                run.checkBook(group, mark);
                // The live feed goes on where the recovery left it.
                run.sendAndCheck(group, {run.randomPacket(group)});
            }
            handler.stop();
            liveLines = recorder.lines();
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << ::testing::PrintToString(liveLines);

        for (const float speed : {0.0f, 1.0f})
        {
            SCOPED_TRACE(speed);
            HandlerSettings replay = live;
            replay.logDirectory = exchange.directory() / ("replay-quiet-" + std::to_string(index++));
            replay.logs = {live.logDirectory + "/MorvaneCpp.log"};
            replay.logPlayerSpeedMultiplier = speed;
            expectSameCalls(liveLines, runReplay(replay));
        }
    }
}

std::size_t packetGaps(const Lines& lines)
{
    std::size_t gaps = 0;
    for (const std::string& line : lines)
        gaps += line.find("warning PacketGap ") == 0 ? 1 : 0;
    return gaps;
}

// A wait that runs out while the block that fills the hole waits in the
// socket gives up nothing: the receiving thread reads the group's socket
// until empty before the timed check decides. The client's callback sleeps
// past gapTimeoutInMilliseconds every 5th block while every 7th pair of
// packets comes swapped; or, with the group waiting behind a hole, the
// receiving thread is held in a callback of the other group for twice the
// wait while the missing packet is queued. The books follow the model, no
// PacketGap is raised, and a replay of the log gives the same calls.
TEST(HandlerEndToEnd, ATimedGapGivesUpNothingTheSocketHeld)
{
    struct Case
    {
        const char* name;
        // The callback sleeps past the wait at every n-th block end (0: never).
        int sleepEvery;
        // The receiving thread is held in the other group's callback.
        bool hold;
        int packets;
    };
    const Case cases[] = {
        {"a callback sleeping past the wait every 5th block, every 7th pair swapped", 5, false, 60},
        {"the receiving thread held twice the wait while the missing packet is queued", 0, true, 2},
    };
    const std::chrono::milliseconds timeout(50);
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeExchange exchange({definitions(), definitions()});
        HandlerSettings live = exchange.settings(50);
        live.gapTimeoutInMilliseconds = static_cast<std::uint64_t>(timeout.count());
        Lines liveLines;
        {
            HandlerRecorder recorder;
            LiveRun run(exchange, recorder);
            Group& group = run.groups[0];
            Group& other = run.groups[1];
            std::mutex mutex;
            std::condition_variable changed;
            bool holding = false;
            // Holds begun in the other group's callback, and holds let go.
            int holds = 0;
            int released = 0;
            std::atomic<bool> armed {false};
            std::atomic<int> ends {0};
            recorder.onBlockEnd = [&](FeedId feedId) {
                if (!armed.load())
                    return;
                if (feedId == group.feedId && c.sleepEvery != 0 && ++ends % c.sleepEvery == 0)
                    std::this_thread::sleep_for(timeout + std::chrono::milliseconds(10));
                std::unique_lock<std::mutex> lock(mutex);
                if (feedId != other.feedId || !holding)
                    return;
                const int hold = ++holds;
                changed.notify_all();
                changed.wait(lock, [&] { return released >= hold; });
            };
            Handler handler(live);
            recorder.attach(handler);
            handler.start(s_subscriptions);
            run.recoverAll(1);
            std::vector<Packet> packets;
            for (int i = 0; i < c.packets; ++i)
                packets.push_back(run.randomPacket(group));
            const std::size_t mark = recorder.size();
            const std::size_t ended = recorder.blockEnds(group.feedId);
            armed = true;
            if (c.hold)
            {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    holding = true;
                }
                auto heldFor = [&](int hold) {
                    std::unique_lock<std::mutex> lock(mutex);
                    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return holds >= hold; });
                };
                auto letGo = [&](int hold) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        released = hold;
                        holding = hold < 2;
                    }
                    changed.notify_all();
                };
                // While the thread is held in the other group's callback, the
                // packet behind the hole and another packet of the other
                // group are queued: the next wait hands out both, the group
                // (joined first) is read first, and the thread is held again
                // in the other group's callback before any timed check could
                // give the hole up, however late after the last progress the
                // test thread got to send them.
                exchange.publish(other.feeds, false, run.randomPacket(other));
                EXPECT_TRUE(heldFor(1));
                exchange.publish(group.feeds, false, packets[1]);
                exchange.publish(other.feeds, false, run.randomPacket(other));
                letGo(1);
                EXPECT_TRUE(heldFor(2));
                exchange.publish(group.feeds, false, packets[0]);
                // The wait runs out twice over while the missing packet is
                // queued.
                std::this_thread::sleep_for(2 * timeout);
                letGo(2);
            }
            else
            {
                for (std::size_t i = 0; i < packets.size(); ++i)
                {
                    if (i % 7 == 3 && i + 1 < packets.size())
                    {
                        exchange.publish(group.feeds, false, packets[i + 1]);
                        exchange.publish(group.feeds, false, packets[i]);
                        ++i;
                        continue;
                    }
                    exchange.publish(group.feeds, false, packets[i]);
                }
            }
            // Every packet's block, then the book of the last.
            EXPECT_TRUE(recorder.waitBlockEnds(group.feedId, ended + packets.size()));
            run.checkBook(group, mark);
            if (c.hold)
                run.checkBook(other, mark);
            handler.stop();
            liveLines = recorder.lines();
            recorder.onBlockEnd = nullptr;
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << ::testing::PrintToString(liveLines);
        EXPECT_EQ(0u, packetGaps(liveLines));
        expectReplayGivesTheLiveCalls(live, liveLines, exchange.directory() / ("replay-held-" + std::to_string(index++)));
    }
}

// A hole that no packet fills is still given up by time, on a group that
// goes on sending after it and on one that falls quiet; the client may stop
// the handler from the PacketGap callback itself and destroy it as soon as
// the callback has been made. A replay of the log gives the same calls.
TEST(HandlerEndToEnd, AHoleNothingFillsIsGivenUpOnBusyAndQuietGroups)
{
    struct Case
    {
        const char* name;
        // Packets sent after the one behind the hole, a few milliseconds apart.
        int after;
        // The PacketGap callback stops the handler.
        bool stopInCallback;
    };
    const Case cases[] = {
        {"busy group", 40, false},
        {"quiet group", 0, false},
        {"busy group, stopped from the callback", 40, true},
        {"quiet group, stopped from the callback", 0, true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeExchange exchange({definitions(), definitions()});
        HandlerSettings live = exchange.settings(50);
        live.gapTimeoutInMilliseconds = 50;
        Lines liveLines;
        {
            HandlerRecorder recorder;
            LiveRun run(exchange, recorder);
            Group& group = run.groups[0];
            std::unique_ptr<Handler> handler(new Handler(live));
            std::atomic<bool> stopped {false};
            recorder.onWarningSeen = [&](const Warning& warning) {
                if (c.stopInCallback && warning.code == KnownWarnings::PacketGap && !stopped.exchange(true))
                    handler->stop();
            };
            recorder.attach(*handler);
            handler->start(s_subscriptions);
            run.recoverAll(1);
            run.sendAndCheck(group, {run.randomPacket(group)});
            const std::size_t started = recorder.count("state BooksResynchronizationStarted");
            const Packet lost = run.randomPacket(group);
            exchange.publish(group.feeds, false, run.randomPacket(group));
            for (int i = 0; i < c.after; ++i)
            {
                exchange.publish(group.feeds, false, run.randomPacket(group));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const std::string gap = "warning PacketGap Packet cache GAP. Received message block is out of sequence: "
                                    "expected sequence number is "
                + std::to_string(lost.sequence) + ", whereas block references to ";
            EXPECT_TRUE(recorder.waitUntil([&] {
                return std::any_of(recorder.linesUnlocked().begin(), recorder.linesUnlocked().end(),
                    [&](const std::string& line) { return line.compare(0, gap.size(), gap) == 0; });
            }));
            if (c.stopInCallback)
            {
                EXPECT_TRUE(recorder.waitLine("state Stopped"));
                // Destroyed as soon as the callback has been made.
                handler.reset();
            }
            else
            {
                EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationStarted", started + 1));
                handler->stop();
                handler.reset();
            }
            recorder.onWarningSeen = nullptr;
            liveLines = recorder.lines();
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << ::testing::PrintToString(liveLines);
        EXPECT_EQ(1u, packetGaps(liveLines));
        // What the client did in its callback is not in the log.
        if (!c.stopInCallback)
            expectReplayGivesTheLiveCalls(
                live, liveLines, exchange.directory() / ("replay-unfilled-" + std::to_string(index++)));
    }
}

}
}
}
}
}
}
