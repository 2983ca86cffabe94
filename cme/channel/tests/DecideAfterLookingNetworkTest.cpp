// A live channel gives a packet up only when no socket of the channel holds
// it: under adversarial timing, on loopback, with 1, 2 and 4 engine workers.
//
// - Callbacks that sleep (every 10th packet 4 ms, every 50th 15 ms: longer
//   than the 10 ms wait) while one feed misses every 7th packet that its
//   twin carries, sent in the same microsecond: nothing is given up.
// - A worker held inside a callback for twice the wait, after the packet
//   behind a hole was read, while the next packets and the twin's copy of
//   the missing one are queued: once released, nothing is given up.
// - A hole that no feed fills is still given up ("... Packet wait time is
//   out. ..."), on a quiet channel and on a busy one; the time from the
//   packet behind it to the give-up is printed (a figure, never asserted).
// - A timed give-up comes on an engine worker, and a client may stop the
//   handler from inside it; the handler is destroyed right after.
//
// Every wait is for the event the test checks; the bound only turns a fault
// into a failure. The sleeps inside callbacks are the load under test.
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelPackets.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "system/MulticastClient.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr auto s_failureBound = std::chrono::seconds(60);
// The default lostPacketWaitTime.
constexpr auto s_wait = std::chrono::milliseconds(10);

// Records the packets the channel ends, the give-ups and the other issues;
// runs a hook at the end of every packet.
class Recorder final : public HandlerListener, public MarketDataListener, public FeedEngineListener
{
public:
    void onEndOfPacket(Handler& handler, const NetPacket& packet) override
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ended_.push_back(seqNumber);
        }
        changed_.notify_all();
        if (endHook)
            endHook(handler, seqNumber);
    }
    void onWarning(Handler& handler, const IssueArgs& args) override
    {
        const bool giveUp = args.text().rfind("Cannot wait for packet", 0) == 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (giveUp)
            {
                giveUps_.push_back(args.text());
                giveUpAt_ = Clock::now();
                onWorker_ = workers_.count(std::this_thread::get_id()) != 0;
            }
            else if (args.text().rfind("Gap [", 0) != 0)
                issues_.push_back(args.text());
        }
        changed_.notify_all();
        if (giveUp && giveUpHook)
            giveUpHook(handler);
    }
    void onError(Handler&, const IssueArgs& args) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            issues_.push_back("error: " + args.text());
        }
        changed_.notify_all();
    }
    void onStopped(Handler&) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    void onFeedEngineThreadBegin(const FeedEngine&) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        workers_.insert(std::this_thread::get_id());
    }

    bool waitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, s_failureBound, done);
    }
    // Waits until packet seqNumber has ended.
    bool waitEnded(std::uint32_t seqNumber)
    {
        return waitFor([&] { return std::find(ended_.begin(), ended_.end(), seqNumber) != ended_.end(); });
    }
    bool waitGiveUp()
    {
        return waitFor([&] { return !giveUps_.empty(); });
    }
    bool waitStopped()
    {
        return waitFor([&] { return stopped_; });
    }
    std::vector<std::uint32_t> ended()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return ended_;
    }
    std::vector<std::string> giveUps()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return giveUps_;
    }
    std::vector<std::string> issues()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return issues_;
    }
    Clock::time_point giveUpAt()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return giveUpAt_;
    }
    bool onWorker()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return onWorker_;
    }

    // Set before the handler starts.
    std::function<void(Handler&, std::uint32_t)> endHook;
    std::function<void(Handler&)> giveUpHook;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint32_t> ended_;
    std::vector<std::string> giveUps_;
    std::vector<std::string> issues_;
    std::set<std::thread::id> workers_;
    Clock::time_point giveUpAt_ {};
    bool onWorker_ = false;
    bool stopped_ = false;
};

std::string packetBytes(std::uint32_t seqNumber)
{
    // The first defines an instrument, as a channel's stream starts; the
    // others carry one heartbeat each (a packet carries a message).
    const std::vector<char> bytes = seqNumber == 1
        ? Testing::futureDefinitionPacket(7, 1)
        : Testing::SbeEncoder(seqNumber, 1700000000000000000ull + seqNumber).message(12, 0).packet();
    return std::string(bytes.begin(), bytes.end());
}

// One channel of fullChannel(portBase) on an engine of `workers`, the
// default wait, gaps passed on (ContinueProcessing), no join recovery.
struct Channel
{
    Channel(unsigned portBase, std::uint32_t workers)
        : connections(Testing::fullChannel(portBase))
        , settings(Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, connections)))
        , engine(Testing::engineSettings(workers), &recorder)
        , handler(settings)
    {
        handler.registerListener(recorder);
        handler.registerMarketDataListener(recorder);
        handler.bindFeedEngine(engine);
    }

    bool start()
    {
        SessionSettings session;
        session.joinRecovery = JoinRecoveryOptions::Disabled;
        session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
        return handler.start(session);
    }
    // Sends packet seqNumber on the feeds named ("A", "B", "AB", "BA": in
    // that order).
    void send(std::uint32_t seqNumber, const char* feeds)
    {
        const std::string bytes = packetBytes(seqNumber);
        for (const char* side = feeds; *side != '\0'; ++side)
        {
            const Testing::TestConnection& to = *side == 'A' ? connections[0] : connections[1];
            sender.send(to.ip, static_cast<int>(to.port), bytes);
        }
    }

    Quarn::Testing::TempDirectory directory;
    std::vector<Testing::TestConnection> connections;
    HandlerSettings settings;
    Recorder recorder;
    FeedEngine engine;
    Handler handler;
    Quarn::Testing::MulticastSender sender;
};

std::vector<std::uint32_t> oneTo(std::uint32_t count)
{
    std::vector<std::uint32_t> all;
    for (std::uint32_t seqNumber = 1; seqNumber <= count; ++seqNumber)
        all.push_back(seqNumber);
    return all;
}

// Each worker count on groups of its own (the suites may run at once).
unsigned portOffset(std::uint32_t workers)
{
    return workers == 1 ? 0 : workers == 2 ? 100 : 200;
}

class DecideAfterLooking : public ::testing::TestWithParam<std::uint32_t>
{
};

INSTANTIATE_TEST_SUITE_P(Workers, DecideAfterLooking, ::testing::Values(1u, 2u, 4u));

TEST_P(DecideAfterLooking, SlowCallbacksGiveUpNothingASocketHeld)
{
    struct Case
    {
        const char* name;
        unsigned portBase;
        // The feed that misses every 7th packet.
        char lossy;
        // Every sleepEvery-th packet's callback sleeps sleepMs.
        std::uint32_t sleepEvery;
        int sleepMs;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"A misses every 7th, 4 ms every 10th", 37100, 'A', 10, 4, 1000},
        {"B misses every 7th, 4 ms every 10th", 37110, 'B', 10, 4, 1000},
        {"A misses every 7th, 15 ms every 50th", 37120, 'A', 50, 15, 600},
        {"B misses every 7th, 15 ms every 50th", 37130, 'B', 50, 15, 600},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Channel channel(c.portBase + portOffset(GetParam()), GetParam());
        channel.recorder.endHook = [&](Handler&, std::uint32_t seqNumber) {
            if (seqNumber % c.sleepEvery == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(c.sleepMs));
        };
        ASSERT_TRUE(channel.start());
        // 10,000 packets a second, faster than the callbacks let the
        // channel go: a backlog builds up in both sockets. Each packet on
        // both feeds in the same microsecond, the lossy feed's copy first.
        const char* both = c.lossy == 'A' ? "AB" : "BA";
        const char* twin = c.lossy == 'A' ? "B" : "A";
        Clock::time_point next = Clock::now();
        for (std::uint32_t seqNumber = 1; seqNumber <= c.count; ++seqNumber)
        {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(100);
            channel.send(seqNumber, seqNumber % 7 == 0 ? twin : both);
        }
        ASSERT_TRUE(channel.recorder.waitEnded(c.count));
        EXPECT_TRUE(channel.handler.stop());
        const std::vector<std::string> giveUps = channel.recorder.giveUps();
        std::printf("[ figures  ] %u worker(s), %s: %zu of %u packets given up\n", GetParam(), c.name,
                    giveUps.size(), c.count);
        EXPECT_EQ(std::vector<std::string> {}, giveUps) << "a packet that a socket held was given up";
        EXPECT_EQ(oneTo(c.count), channel.recorder.ended()) << "every packet once, in order";
        EXPECT_EQ(std::vector<std::string> {}, channel.recorder.issues());
    }
}

TEST_P(DecideAfterLooking, AWorkerHeldPastTheWaitGivesUpNothingQueued)
{
    struct Case
    {
        const char* name;
        unsigned portBase;
        // The feed read first, which misses the packet after the held one.
        char first;
    };
    const Case cases[] = {
        {"hole on A", 37140, 'A'},
        {"hole on B", 37150, 'B'},
    };
    constexpr std::uint32_t held = 20;
    constexpr std::uint32_t last = 30;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Channel channel(c.portBase + portOffset(GetParam()), GetParam());
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        channel.recorder.endHook = [&](Handler&, std::uint32_t seqNumber) {
            if (seqNumber != held)
                return;
            std::unique_lock<std::mutex> hold(mutex);
            holding = true;
            changed.notify_all();
            changed.wait_for(hold, s_failureBound, [&] { return released; });
        };
        ASSERT_TRUE(channel.start());
        const char* first = c.first == 'A' ? "A" : "B";
        const char* twin = c.first == 'A' ? "B" : "A";
        for (std::uint32_t seqNumber = 1; seqNumber < held; ++seqNumber)
            channel.send(seqNumber, "AB");
        ASSERT_TRUE(channel.recorder.waitEnded(held - 1));
        // One feed brings the held packet and those behind the hole in one
        // batch: the worker holds inside the callback of the first, the
        // packet behind the hole read with it.
        channel.send(held, first);
        for (std::uint32_t seqNumber = held + 2; seqNumber <= held + 4; ++seqNumber)
            channel.send(seqNumber, first);
        {
            std::unique_lock<std::mutex> hold(mutex);
            ASSERT_TRUE(changed.wait_for(hold, s_failureBound, [&] { return holding; }));
        }
        const Clock::time_point heldAt = Clock::now();
        // Queued meanwhile: the twin's copies (the missing packet among
        // them) and the next packets on both feeds.
        for (std::uint32_t seqNumber = held; seqNumber <= held + 4; ++seqNumber)
            channel.send(seqNumber, twin);
        for (std::uint32_t seqNumber = held + 5; seqNumber <= last; ++seqNumber)
            channel.send(seqNumber, "AB");
        // The load under test: the worker stays held twice the wait.
        std::this_thread::sleep_until(heldAt + 2 * s_wait);
        {
            std::lock_guard<std::mutex> hold(mutex);
            released = true;
        }
        changed.notify_all();
        ASSERT_TRUE(channel.recorder.waitEnded(last));
        EXPECT_TRUE(channel.handler.stop());
        EXPECT_EQ(std::vector<std::string> {}, channel.recorder.giveUps()) << "a queued packet was given up";
        EXPECT_EQ(oneTo(last), channel.recorder.ended()) << "every packet once, in order";
        EXPECT_EQ(std::vector<std::string> {}, channel.recorder.issues());
    }
}

TEST_P(DecideAfterLooking, AHoleNoFeedFillsIsGivenUpQuietOrBusy)
{
    struct Case
    {
        const char* name;
        unsigned portBase;
        // Packets a second after the hole (0: quiet after the packet behind
        // it), for 100 ms.
        std::uint32_t rate;
    };
    const Case cases[] = {
        {"quiet", 37160, 0},
        {"busy, 2k packets/s", 37170, 2000},
    };
    constexpr std::uint32_t lost = 6;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Channel channel(c.portBase + portOffset(GetParam()), GetParam());
        ASSERT_TRUE(channel.start());
        for (std::uint32_t seqNumber = 1; seqNumber < lost; ++seqNumber)
            channel.send(seqNumber, "AB");
        ASSERT_TRUE(channel.recorder.waitEnded(lost - 1));
        const std::uint32_t last = c.rate == 0 ? lost + 1 : lost + c.rate / 10;
        const Clock::time_point behind = Clock::now();
        Clock::time_point next = behind;
        for (std::uint32_t seqNumber = lost + 1; seqNumber <= last; ++seqNumber)
        {
            std::this_thread::sleep_until(next);
            if (c.rate != 0)
                next += std::chrono::nanoseconds(1000000000 / c.rate);
            channel.send(seqNumber, "AB");
        }
        ASSERT_TRUE(channel.recorder.waitGiveUp());
        ASSERT_TRUE(channel.recorder.waitEnded(last));
        EXPECT_TRUE(channel.handler.stop());
        const std::vector<std::string> giveUps = channel.recorder.giveUps();
        ASSERT_EQ(1u, giveUps.size());
        EXPECT_EQ(0u, giveUps[0].rfind("Cannot wait for packet #6 any more. Packet wait time is out. Pending packets "
                                       "are [7",
                                       0))
            << giveUps[0];
        EXPECT_TRUE(channel.recorder.onWorker()) << "the give-up did not come on an engine worker";
        std::vector<std::uint32_t> expected = oneTo(last);
        expected.erase(expected.begin() + (lost - 1));
        EXPECT_EQ(expected, channel.recorder.ended());
        std::printf("[ figures  ] %u worker(s), %s: given up %.1f ms after the packet behind the hole was sent\n",
                    GetParam(), c.name,
                    std::chrono::duration<double, std::milli>(channel.recorder.giveUpAt() - behind).count());
    }
}

TEST_P(DecideAfterLooking, StopFromATimedGiveUpThenDestroy)
{
    const unsigned portBase = 37180 + portOffset(GetParam());
    auto channel = std::make_unique<Channel>(portBase, GetParam());
    std::mutex mutex;
    std::condition_variable changed;
    int stopped = -1;
    channel->recorder.giveUpHook = [&](Handler& handler) {
        const bool done = handler.stop();
        std::lock_guard<std::mutex> hold(mutex);
        stopped = done ? 1 : 0;
        changed.notify_all();
    };
    ASSERT_TRUE(channel->start());
    channel->send(1, "AB");
    ASSERT_TRUE(channel->recorder.waitEnded(1));
    channel->send(3, "AB");
    {
        std::unique_lock<std::mutex> hold(mutex);
        ASSERT_TRUE(changed.wait_for(hold, s_failureBound, [&] { return stopped >= 0; })) << "no give-up";
        EXPECT_EQ(1, stopped);
    }
    ASSERT_TRUE(channel->recorder.waitStopped());
    EXPECT_TRUE(channel->recorder.onWorker()) << "the give-up did not come on an engine worker";
    // Stopped inside the warning: the packet behind the hole is not
    // processed.
    EXPECT_EQ(std::vector<std::uint32_t> {1}, channel->recorder.ended());
    // At once, while the worker may still be on its way out of the channel.
    channel.reset();
}

}
}
