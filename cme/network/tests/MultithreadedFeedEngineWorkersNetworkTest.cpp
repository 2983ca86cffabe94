// The engine's worker threads: the idle times they propose, a stop under a
// flood that ends every worker, and a worker that cannot bind to its CPUs.
#include "cme/network/MultithreadedFeedEngine.h"

#include "cme/network/FeedEngine.h"
#include "cme/network/MulticastFeedCluster.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/tests/support/EngineRig.h"
#include "cme/network/tests/support/FeedDoubles.h"
#include "cme/protocol/FramingErrors.h"
#include "system/MulticastClient.h"
#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Quarn::Testing::MulticastSender;
using namespace Testing;
using Lines = std::vector<std::string>;

TEST_P(WorkersTest, ProposesTheDefaultIdleTimes)
{
    struct Case
    {
        std::uint32_t dataWaitTime;
        std::uint32_t spinBeforeIdleTime;
        unsigned int afterSpin;
    } const cases[] = {
        {10, 4, 4},
        {4, 4, 5},
        {0, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.dataWaitTime) + " " + std::to_string(c.spinBeforeIdleTime));
        Rig rig;
        RecordingEngineListener engineListener;
        FeedEngineSettings settings = rig.settings(GetParam());
        settings.dataWaitTime = c.dataWaitTime;
        settings.spinBeforeIdleTime = c.spinBeforeIdleTime;
        {
            FeedEngine engine(settings, &engineListener);
            // A feed that is not connected: no wait, so the workers spin and idle.
            rig.addFeed(engine, "F", "239.255.36.10", 36010);
            EXPECT_EQ("idle 1 " + std::to_string(c.afterSpin), engineListener.log.waitForPrefix("idle 1 "));
            EXPECT_EQ(Lines {"idle 1 " + std::to_string(c.afterSpin)}, engineListener.log.lines());

            // A connected feed without data: the worker that waited idles with 0.
            Feed& second = rig.addFeed(engine, "G", "239.255.36.11", 36011);
            ASSERT_TRUE(second.connect());
            EXPECT_EQ("idle 0 0", engineListener.log.waitForPrefix("idle 0 "));
            second.disconnect();
        }
        EXPECT_EQ(static_cast<int>(GetParam()), engineListener.begins.load());
        EXPECT_EQ(static_cast<int>(GetParam()), engineListener.ends.load());
    }
}

// Four workers reading a flood on eight sockets: the engine stops without
// waiting for a worker to finish what it had ready (it ends its visit at
// the next round). The time of the stop is printed (a figure, never
// asserted).
TEST(FeedEngineNetworkTest, AStopUnderAFloodEndsEveryWorker)
{
    Rig rig;
    RecordingEngineListener engineListener;
    // Slow deliveries, as under a sanitizer.
    rig.receiver.onPacketHook = [](SharedPacket&) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until)
        {
        }
    };
    auto engine = std::make_unique<FeedEngine>(rig.settings(4), &engineListener);
    std::vector<EventLog> logs(8);
    // In place: a receiver holds a mutex and is never moved.
    struct FloodReceiver final : RecordingReceiver
    {
        using RecordingReceiver::RecordingReceiver;
    };
    std::deque<FloodReceiver> receivers;
    std::vector<std::string> groups;
    for (std::size_t i = 0; i < logs.size(); ++i)
    {
        receivers.emplace_back(logs[i]);
        receivers.back().onPacketHook = rig.receiver.onPacketHook;
        groups.push_back("239.255.36." + std::to_string(40 + i));
        Feed& feed = rig.addFeed(*engine, "F", groups.back(), 36040, 0, &receivers.back());
        ASSERT_TRUE(feed.connect());
    }
    std::atomic<bool> flooding {true};
    std::thread flood([&] {
        MulticastSender sender;
        const std::string bytes(100, 'f');
        while (flooding.load(std::memory_order_relaxed))
            for (const std::string& group : groups)
                sender.send(group, 36040, bytes);
    });
    ASSERT_TRUE(logs[0].waitUntil([](const Lines& lines) { return lines.size() >= 1000; }));
    const auto begun = std::chrono::steady_clock::now();
    engine.reset();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
    flooding.store(false, std::memory_order_relaxed);
    flood.join();
    EXPECT_EQ(4, engineListener.begins.load());
    EXPECT_EQ(4, engineListener.ends.load());
    std::printf("[ figures  ] engine of 4 workers destroyed under a flood in %.1f ms\n", ms);
}

TEST(FeedEngineNetworkTest, AWorkerThatCannotBindToItsCpusRunsUnbound)
{
    Rig rig;
    RecordingEngineListener engineListener;
    FeedEngineSettings settings = rig.settings(1);
    settings.threadAffinity = {1023};
    FeedEngine engine(settings, &engineListener);
    const std::string issue = engineListener.log.waitForPrefix("issue ");
    EXPECT_EQ(0u, issue.find("issue Thread::setAffinity(1023 ) failed")) << issue;

    Feed& feed = rig.addFeed(engine, "F", "239.255.36.12", 36012);
    ASSERT_TRUE(feed.connect());
    MulticastSender().send("239.255.36.12", 36012, "read all the same");
    ASSERT_TRUE(rig.events.waitForLine("packet F read all the same"));
    EXPECT_EQ(Lines {"packet F read all the same"}, rig.events.lines());
    feed.disconnect();
}

}
}
