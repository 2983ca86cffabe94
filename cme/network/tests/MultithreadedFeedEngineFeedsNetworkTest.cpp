// The engine's feeds: a receiver disconnecting its own feed, joins refused,
// heartbeat timeouts, datagrams too long or too short, a smaller socket
// buffer than requested, the 1025th feed, feeds disposed of or disconnected
// while workers deliver from them, and socket numbers above 1023.
#include "cme/network/MultithreadedFeedEngine.h"

#include "cme/network/FeedEngine.h"
#include "cme/network/MulticastFeedCluster.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/tests/support/EngineRig.h"
#include "cme/network/tests/support/FeedDoubles.h"
#include "cme/protocol/FramingErrors.h"
#include "system/MulticastClient.h"
#include "tests/support/Gate.h"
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

using Quarn::Testing::Gate;
using Quarn::Testing::MulticastSender;
using namespace Testing;
using Lines = std::vector<std::string>;

const char* const s_reducedBufferAdvice
    = " bytes. Using reduced socket buffer may lead to data losses, especially when data bursts take place. Update "
      "operating system configuration to get issue resolved. Otherwise, software may not function efficiently. ";

std::string badPacketText(std::size_t size)
{
    try
    {
        throwBadPacket(size, 12);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

class AnyWorkersTest : public ::testing::TestWithParam<std::uint32_t>
{
};

INSTANTIATE_TEST_SUITE_P(Workers, AnyWorkersTest, ::testing::Values(0u, 1u, 4u));

TEST_P(WorkersTest, AReceiverMayDisconnectTheFeedThatDeliversToIt)
{
    Rig rig;
    FeedEngine engine(rig.settings(GetParam()));
    Feed& feed = rig.addFeed(engine, "F", "239.255.36.14", 36014);
    // As a listener that stops its handler from a callback would: the worker
    // has given the socket back before the packet is handed over.
    rig.receiver.onPacketHook = [&](SharedPacket&) { feed.disconnect(); };
    ASSERT_TRUE(feed.connect());
    // Queued together, so that one read takes them all: what follows the
    // disconnecting packet in its batch is not delivered.
    rig.receiver.hold();
    MulticastSender sender;
    sender.send("239.255.36.14", 36014, "the last one wanted");
    sender.send("239.255.36.14", 36014, "read in the same batch");
    sender.send("239.255.36.14", 36014, "and this one too");
    ASSERT_TRUE(waitFor([&] { return feed.signalled(); }));
    rig.receiver.unhold();
    ASSERT_TRUE(rig.feedEvents.waitForLine("onDisconnected A"));
    EXPECT_EQ((Lines {"onConnected A", "onDisconnected A"}), rig.feedEvents.lines());
    EXPECT_EQ(Lines {"packet F the last one wanted"}, rig.events.lines());
    EXPECT_EQ(Feed::IoState::OutOfService, feed.ioState());
}

TEST(FeedEngineNetworkTest, AJoinTheSystemRefusesIsAConnectFailure)
{
    Rig rig;
    FeedEngine engine(rig.settings(1));
    Feed& feed = rig.addFeed(engine, "F", "239.255.36.15", 36015);
    feed.connection.interfaces = {"no-such-interface"};
    EXPECT_FALSE(feed.connect());
    const Lines lines = rig.feedEvents.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u,
        lines[0].find("onConnectFailure A Multicast client cannot join 239.255.36.15 on port 36015 using "
                      "no-such-interface network interface"))
        << lines[0];
    EXPECT_EQ(MulticastFeedConnectionState::Disconnected, feed.connectionState());
    EXPECT_EQ(Feed::IoState::OutOfService, feed.ioState());
}

TEST_P(WorkersTest, ReportsOneTimeoutPerHeartbeat)
{
    constexpr std::int64_t second = 1000000000;
    const std::uint64_t start = 100 * second;
    Rig rig(s_maxPacketSize, start);
    FeedEngine engine(rig.settings(GetParam()));
    Feed& watched = rig.addFeed(engine, "W", "239.255.36.5", 36005, second);
    Feed& unwatched = rig.addFeed(engine, "U", "239.255.36.6", 36005, 0);
    ASSERT_TRUE(watched.connect());
    ASSERT_TRUE(unwatched.connect());

    struct Step
    {
        const char* name;
        std::uint64_t now;
        std::size_t timeouts;
    } const steps[] = {
        {"within the heartbeat", start + second / 2, 0},
        {"exactly one heartbeat", start + second, 0},
        {"past the heartbeat", start + second + second / 2, 1},
        {"one heartbeat after the report", start + 2 * second + second / 2, 1},
        {"just past it", start + 2 * second + second / 2 + 1, 2},
        {"many passes later, same time", start + 2 * second + second / 2 + 1, 2},
        {"the watch steps back", start, 2},
        {"far ahead again", start + 60 * second, 3},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        rig.watch.set(step.now);
        if (step.timeouts > 0)
        {
            ASSERT_TRUE(rig.events.waitForLine("timeout W", step.timeouts));
        }
        ASSERT_TRUE(waitForPasses(engine, 40));
        EXPECT_EQ(Lines(step.timeouts, "timeout W"), rig.events.lines());
    }
    watched.disconnect();
    unwatched.disconnect();
}

TEST_P(WorkersTest, ReportsDatagramsTooLongOrTooShortAndGoesOn)
{
    Rig rig(64);
    FeedEngine engine(rig.settings(GetParam()));
    Feed& feed = rig.addFeed(engine, "F", "239.255.36.7", 36007);
    ASSERT_TRUE(feed.connect());

    MulticastSender sender;
    const std::string fits(64, 'F');
    sender.send("239.255.36.7", 36007, std::string(100, 'L'));
    sender.send("239.255.36.7", 36007, "");
    sender.send("239.255.36.7", 36007, "short");
    sender.send("239.255.36.7", 36007, fits);
    ASSERT_TRUE(rig.events.waitForLine("packet F " + fits));
    EXPECT_EQ((Lines {"bad datagram F Received packet [size=100] exceeds established limits [maxSize=64] and thus "
                      "can't be processed. Please, update settings to let Handler operate packets of greater sizes. ",
                  "bad datagram F " + badPacketText(0), "bad datagram F " + badPacketText(5), "packet F " + fits}),
        rig.events.lines());
    feed.disconnect();
}

TEST(FeedEngineNetworkTest, ASmallerBufferThanRequestedIsReportedBeforeTheConnection)
{
    Rig rig;
    for (std::uint32_t requested : {64u * 1024, 1024u * 1024 * 1024})
    {
        SCOPED_TRACE(requested);
        FeedEngineSettings settings = rig.settings(1);
        settings.socketBufferSize = requested;
        FeedEngine engine(settings);
        Feed& feed = rig.addFeed(engine, "F", "239.255.36.8", 36008);
        ASSERT_TRUE(feed.connect());
        feed.disconnect();
    }
    const Lines lines = rig.feedEvents.lines();
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("onConnected A", lines[0]);
    EXPECT_EQ("onDisconnected A", lines[1]);
    const std::string issue = lines[2];
    EXPECT_EQ(0u, issue.find("onConnectIssue A Actual socket buffer size is only ")) << issue;
    const std::string tail = std::string(" bytes, whereas requested size was 1073741824") + s_reducedBufferAdvice;
    ASSERT_GT(issue.size(), tail.size());
    EXPECT_EQ(tail, issue.substr(issue.size() - tail.size()));
    EXPECT_EQ("onConnected A", lines[3]);
    EXPECT_EQ("onDisconnected A", lines[4]);
}

TEST_P(AnyWorkersTest, RefusesThe1025thFeed)
{
    ManualWatch watch;
    FeedEngine engine(settingsFor(GetParam(), watch));
    MultithreadedFeedEngine& feeds = MultithreadedFeedEngine::get(engine);
    std::vector<MulticastFeed*> made;
    for (int i = 0; i < 1024; ++i)
        made.push_back(&feeds.construct());
    try
    {
        feeds.construct();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(
            "Cannot construct a new feed because feed engine reached its capacity limits [maxFeedCount=1024]. ",
            e.what());
    }
    EXPECT_EQ(1024u, feeds.feedCount());

    // A feed of another engine is not this one's to dispose of.
    FeedEngine other(settingsFor(0, watch));
    MulticastFeed& stranger = MultithreadedFeedEngine::get(other).construct();
    feeds.dispose(stranger);
    EXPECT_EQ(1024u, feeds.feedCount());
    for (MulticastFeed* feed : made)
        feeds.dispose(*feed);
    EXPECT_EQ(0u, feeds.feedCount());
}

TEST_P(WorkersTest, DisposingOfAFeedWhileAWorkerDeliversFromItIsSafe)
{
    Rig rig;
    Gate inside;
    Gate goOn;
    rig.receiver.onPacketHook = [&](SharedPacket&) {
        inside.open();
        goOn.wait();
    };
    FeedEngine engine(rig.settings(GetParam()));
    auto cluster
        = std::make_unique<MulticastFeedCluster>(MultithreadedFeedEngine::get(engine), MulticastFeedLayout::FeedAOnly);
    MulticastFeed& feed = cluster->feed(0);
    feed.id = "F";
    feed.connection.ip = "239.255.36.9";
    feed.connection.port = 36009;
    feed.connection.interfaces = {"127.0.0.1"};
    feed.receiver = &rig.receiver;
    feed.packetFactory = &rig.factory;
    feed.listener = &rig.listener;
    ASSERT_TRUE(cluster->connect());

    MulticastSender().send("239.255.36.9", 36009, "in the receiver's hands");
    inside.wait();
    // The receiver holds the packet on a worker; the cluster goes meanwhile.
    cluster.reset();
    EXPECT_EQ(0u, MultithreadedFeedEngine::get(engine).feedCount());
    goOn.open();
    EXPECT_EQ((Lines {"onConnected A", "onDisconnected A"}), rig.feedEvents.lines());
    EXPECT_EQ(Lines {"packet F in the receiver's hands"}, rig.events.lines());
}

// A feed disposed of while the workers' copies of the engine's feeds hold
// it goes at once, though no datagram, heartbeat or wait's end wakes them.
TEST_P(WorkersTest, AFeedDisposedOfGoesOnAQuietEngine)
{
    Rig rig;
    FeedEngineSettings settings = rig.settings(GetParam());
    settings.dataWaitTime = 600000;
    FeedEngine engine(settings);
    MultithreadedFeedEngine& feeds = MultithreadedFeedEngine::get(engine);
    Feed& feed = rig.addFeed(engine, "F", "239.255.36.27", 36027);
    ASSERT_TRUE(feed.connect());
    // Delivered: the worker that read it holds the feed in its copy.
    MulticastSender().send("239.255.36.27", 36027, "read");
    ASSERT_TRUE(waitFor([&] { return rig.events.lines().size() == 1; }));
    feed.disconnect();
    feeds.dispose(feed);
    EXPECT_EQ(0u, feeds.feedCount());
    EXPECT_TRUE(waitFor([&] { return feeds.feedsReleasedNotGone() == 0; }))
        << feeds.feedsReleasedNotGone() << " feed(s) still held by a worker";
}

// Locks as a channel does: the channel's stop disconnects its feeds while
// it holds the lock, and its destructor waits for a worker that holds it.
class ChannelLikeReceiver final : public SharedReceiver
{
public:
    ~ChannelLikeReceiver()
    {
        lock.lock();
        lock.unlock();
    }

    bool tryAcquire() override
    {
        visits.fetch_add(1, std::memory_order_relaxed);
        return lock.try_lock();
    }
    void release() override { lock.unlock(); }
    void onPacket(SharedPacket&) override {}
    void onTimeout(const NetFeed&) override {}
    void onFailure(const NetFeed&, const char*) override {}
    void onBadDatagram(const NetFeed&, std::size_t, std::size_t) override {}

    std::mutex lock;
    std::atomic<std::uint64_t> visits {0};
};

// Workers that never sleep visit the feeds of one channel after another,
// each fed without pause; each channel goes as soon as its feeds are
// disconnected. A worker that saw a feed connected and only then turned to
// its receiver would reach a destroyed channel: ThreadSanitizer reports the
// race even when the window is not hit.
TEST(FeedEngineNetworkTest, AChannelMayGoAsSoonAsItsFeedsAreDisconnected)
{
    constexpr int rounds = 60;
    constexpr std::uint32_t feedsPerChannel = 8;
    Rig rig;
    FeedEngineSettings settings = rig.settings(4);
    settings.spinBeforeIdleTime = 60000;
    FeedEngine engine(settings);
    MultithreadedFeedEngine& feeds = MultithreadedFeedEngine::get(engine);
    // Stops and joins the sender however the test ends.
    struct Traffic
    {
        ~Traffic()
        {
            sending.store(false, std::memory_order_relaxed);
            thread.join();
        }
        std::atomic<bool> sending {true};
        std::thread thread;
    } traffic;
    traffic.thread = std::thread([&] {
        MulticastSender sender;
        while (traffic.sending.load(std::memory_order_relaxed))
            for (std::uint32_t i = 0; i < feedsPerChannel; ++i)
                sender.send("239.255.36.16", 36016 + i, "keeps the workers visiting");
    });
    for (int round = 0; round < rounds; ++round)
    {
        auto channel = std::make_unique<ChannelLikeReceiver>();
        std::vector<MulticastFeed*> joined;
        for (std::uint32_t i = 0; i < feedsPerChannel; ++i)
        {
            Feed& feed = rig.addFeed(engine, "F", "239.255.36.16", 36016 + i, 0, channel.get());
            ASSERT_TRUE(feed.connect());
            joined.push_back(&feed);
        }
        ASSERT_TRUE(waitFor([&] { return channel->visits.load(std::memory_order_relaxed) >= 4 * feedsPerChannel; }));
        {
            std::lock_guard<std::mutex> stopping(channel->lock);
            for (MulticastFeed* feed : joined)
            {
                ASSERT_TRUE(feed->disconnect());
                feeds.dispose(*feed);
            }
        }
        channel.reset();
    }
    EXPECT_EQ(0u, feeds.feedCount());
}

TEST(FeedEngineNetworkTest, ServesASocketNumberedAbove1023)
{
    Rig rig;
    FeedEngine engine(rig.settings(1));
    // Take every descriptor below 1100, so the feed's socket gets a higher one.
    std::vector<int> fillers;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = ::open("/dev/null", O_RDONLY))
        fillers.push_back(fd);
    Feed& feed = rig.addFeed(engine, "F", "239.255.36.13", 36013);
    const bool connected = feed.connect();
    for (int fd : fillers)
        ::close(fd);
    ASSERT_TRUE(connected);
    EXPECT_GE(feed.handle(), 1024);

    MulticastSender().send("239.255.36.13", 36013, "from a high descriptor");
    ASSERT_TRUE(rig.events.waitForLine("packet F from a high descriptor"));
    EXPECT_EQ(Lines {"packet F from a high descriptor"}, rig.events.lines());
    feed.disconnect();
}

}
}
