#include "cme/network/MultithreadedFeedEngine.h"

#include "cme/network/FeedEngine.h"
#include "cme/network/MulticastFeedCluster.h"
#include "cme/network/SharedPacket.h"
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
using Testing::EventLog;
using Testing::ManualWatch;
using Testing::RecordingFeedListener;
using Testing::RecordingReceiver;
using Feed = MultithreadedFeedEngine::Feed;
using Lines = std::vector<std::string>;

constexpr std::size_t s_maxPacketSize = 1420;
const char* const s_reducedBufferAdvice
    = " bytes. Using reduced socket buffer may lead to data losses, especially when data bursts take place. Update "
      "operating system configuration to get issue resolved. Otherwise, software may not function efficiently. ";

// Every listener event as one line; idle events only as counts and the first
// idle time of each reason, since their number depends on timing.
class RecordingEngineListener final : public FeedEngineListener
{
public:
    void onFeedEngineThreadBegin(const FeedEngine&) override { ++begins; }
    void onFeedEngineThreadEnd(const FeedEngine&) override { ++ends; }
    void onFeedEngineThreadIdle(const FeedEngine&, FeedEngineThreadIdle::Reason reason, unsigned int& idleTime) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idles[reason]++ == 0)
        {
            firstIdleTime[reason] = idleTime;
            log.add("idle " + std::to_string(reason) + " " + std::to_string(idleTime));
        }
        if (overrideIdleTime >= 0)
            idleTime = static_cast<unsigned int>(overrideIdleTime);
    }
    void onFeedEngineThreadIssue(const FeedEngine&, const char* text) override { log.add(std::string("issue ") + text); }

    EventLog log;
    std::atomic<int> begins {0};
    std::atomic<int> ends {0};
    int overrideIdleTime = -1;
    std::uint64_t idles[2] {0, 0};
    unsigned int firstIdleTime[2] {0, 0};

private:
    std::mutex mutex_;
};

// Short waits, so that tests counting passes make many of them quickly.
FeedEngineSettings settingsFor(std::uint32_t threadCount, WatchService& watch)
{
    FeedEngineSettings settings;
    settings.threadCount = threadCount;
    settings.watch = &watch;
    settings.dataWaitTime = 1;
    settings.socketBufferSize = 256 * 1024;
    return settings;
}

// What the tests put around an engine: a manual watch, a receiver and a
// feed listener writing to logs of their own, and a packet factory.
struct Rig
{
    explicit Rig(std::size_t maxPacketSize = s_maxPacketSize, std::uint64_t now = 1000000000)
        : watch(now)
        , factory(maxPacketSize)
    {
    }

    // A feed of the engine on group:port of the loopback interface, with this
    // rig's listener and factory, delivering to `to` (by default the rig's
    // receiver).
    Feed& addFeed(FeedEngine& engine, const std::string& id, const std::string& group, std::uint32_t port,
        std::int64_t heartbeat = 0, SharedReceiver* to = nullptr)
    {
        MulticastFeed& feed = MultithreadedFeedEngine::get(engine).construct();
        feed.id = id;
        feed.connection.ip = group;
        feed.connection.port = port;
        feed.connection.interfaces = {"127.0.0.1"};
        feed.heartbeat = heartbeat;
        feed.receiver = to != nullptr ? to : &receiver;
        feed.packetFactory = &factory;
        feed.listener = &listener;
        return static_cast<Feed&>(feed);
    }

    FeedEngineSettings settings(std::uint32_t threadCount) { return settingsFor(threadCount, watch); }

    ManualWatch watch;
    EventLog feedEvents;
    EventLog events;
    RecordingFeedListener listener {feedEvents};
    RecordingReceiver receiver {events};
    SharedPacketFactory factory;
};

bool waitFor(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits until the workers have made `more` further passes.
bool waitForPasses(FeedEngine& engine, std::uint64_t more)
{
    const MultithreadedFeedEngine& feeds = MultithreadedFeedEngine::get(engine);
    const std::uint64_t target = feeds.passes() + more;
    return waitFor([&] { return feeds.passes() >= target; });
}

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

class WorkersTest : public ::testing::TestWithParam<std::uint32_t>
{
};

INSTANTIATE_TEST_SUITE_P(Workers, WorkersTest, ::testing::Values(1u, 4u));

class AnyWorkersTest : public ::testing::TestWithParam<std::uint32_t>
{
};

INSTANTIATE_TEST_SUITE_P(Workers, AnyWorkersTest, ::testing::Values(0u, 1u, 4u));

TEST_P(WorkersTest, DeliversEachDatagramToTheReceiverOfItsFeed)
{
    Rig rig(s_maxPacketSize, 5000);
    EventLog second;
    RecordingReceiver secondReceiver(second);
    // An exception from the receiver is the receiver's affair.
    rig.receiver.onPacketHook = [](SharedPacket&) { throw std::runtime_error("receiver fault"); };
    FeedEngine engine(rig.settings(GetParam()));
    Feed& one = rig.addFeed(engine, "F1", "239.255.36.1", 36001);
    Feed& two = rig.addFeed(engine, "F2", "239.255.36.2", 36001, 0, &secondReceiver);
    ASSERT_TRUE(one.connect());
    ASSERT_TRUE(two.connect());

    MulticastSender sender;
    sender.send("239.255.36.1", 36001, "first packet for one");
    sender.send("239.255.36.2", 36001, "only packet for two");
    sender.send("239.255.36.1", 36001, "second packet for one");
    ASSERT_TRUE(rig.events.waitForLine("packet F1 second packet for one"));
    ASSERT_TRUE(second.waitForLine("packet F2 only packet for two"));

    EXPECT_EQ((Lines {"packet F1 first packet for one", "packet F1 second packet for one"}), rig.events.lines());
    EXPECT_EQ(Lines {"packet F2 only packet for two"}, second.lines());
    EXPECT_EQ((std::vector<const NetFeed*> {&one, &one}), rig.receiver.sources());
    EXPECT_EQ(std::vector<std::uint64_t> {5000}, secondReceiver.receiveTimes());
    EXPECT_EQ((Lines {"onConnected A", "onConnected A"}), rig.feedEvents.lines());
    ASSERT_TRUE(one.disconnect());
    ASSERT_TRUE(two.disconnect());
}

TEST(FeedEngineNetworkTest, WithoutWorkersNothingIsRead)
{
    Rig rig;
    RecordingEngineListener engineListener;
    {
        FeedEngine engine(rig.settings(0), &engineListener);
        Feed& feed = rig.addFeed(engine, "F", "239.255.36.3", 36003);
        ASSERT_TRUE(feed.connect());
        MulticastSender().send("239.255.36.3", 36003, "stays in the socket");
        pollfd entry {feed.handle(), POLLIN, 0};
        ASSERT_EQ(1, ::poll(&entry, 1, 5000));
        EXPECT_EQ(0u, rig.receiver.attempts());
        EXPECT_TRUE(feed.disconnect());
    }
    EXPECT_EQ((Lines {"onConnected A", "onDisconnected A"}), rig.feedEvents.lines());
    EXPECT_TRUE(rig.events.lines().empty());
    EXPECT_EQ(0, engineListener.begins.load());
    EXPECT_EQ(0, engineListener.ends.load());
}

TEST_P(WorkersTest, ABusyReceiverKeepsItsDatagramForALaterPass)
{
    Rig rig;
    FeedEngine engine(rig.settings(GetParam()));
    Feed& feed = rig.addFeed(engine, "F", "239.255.36.4", 36004);
    ASSERT_TRUE(feed.connect());

    rig.receiver.hold();
    MulticastSender().send("239.255.36.4", 36004, "waits for the channel");
    ASSERT_TRUE(waitFor([&] { return feed.signalled(); }));
    // Tried again and again while the channel is busy.
    ASSERT_TRUE(rig.receiver.waitForAttempts(20));
    EXPECT_TRUE(feed.signalled());
    EXPECT_TRUE(rig.events.lines().empty());
    rig.receiver.unhold();

    ASSERT_TRUE(rig.events.waitForLine("packet F waits for the channel"));
    ASSERT_TRUE(waitForPasses(engine, 20));
    EXPECT_FALSE(feed.signalled());
    EXPECT_EQ(Lines {"packet F waits for the channel"}, rig.events.lines());
    feed.disconnect();
}

// A receiver with a decision due: it is let decide (onDrained) only after
// its feeds were read until empty, whether it was busy when the decision
// fell due or quiet, and on a worker.
class DecidingReceiver final : public RecordingReceiver
{
public:
    explicit DecidingReceiver(EventLog& log)
        : RecordingReceiver(log)
        , log_(log)
    {
    }

    std::uint64_t dueTime() const noexcept override { return due.load(std::memory_order_acquire); }
    void onDrained(std::uint64_t since, bool empty) override
    {
        log_.add("drained " + std::to_string(since) + (empty ? " empty" : " once"));
        due.store(0, std::memory_order_release);
        for (Feed* feed : feeds)
            feed->setDueTime(0);
    }
    // As the receiver's thread would: due at `ticks`, kept on its feeds.
    void setDue(std::uint64_t ticks)
    {
        due.store(ticks, std::memory_order_release);
        for (Feed* feed : feeds)
            feed->setDueTime(ticks);
    }

    std::atomic<std::uint64_t> due {0};
    std::vector<Feed*> feeds;

private:
    EventLog& log_;
};

TEST_P(WorkersTest, ADueDecisionComesAfterTheFeedsWereReadUntilEmpty)
{
    struct Case
    {
        const char* name;
        unsigned port;
        // Datagrams queued on A and B while the receiver is held.
        bool busy;
    };
    const Case cases[] = {
        {"quiet: nothing queued, decided on time", 36020, false},
        {"held while both sockets fill: read first, then decided", 36030, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        EventLog events;
        DecidingReceiver receiver(events);
        FeedEngine engine(rig.settings(GetParam()));
        Feed& a = rig.addFeed(engine, "A", "239.255.36.20", c.port, 0, &receiver);
        Feed& b = rig.addFeed(engine, "B", "239.255.36.21", c.port, 0, &receiver);
        receiver.feeds = {&a, &b};
        ASSERT_TRUE(a.connect());
        ASSERT_TRUE(b.connect());
        if (c.busy)
        {
            receiver.hold();
            MulticastSender sender;
            sender.send("239.255.36.20", static_cast<int>(c.port), "the copy on feed A");
            sender.send("239.255.36.21", static_cast<int>(c.port), "the copy on feed B");
            // Both reported (so both queued) and left to the holder.
            ASSERT_TRUE(waitFor([&] { return a.signalled() && b.signalled(); }));
        }
        // Due now by the engine's watch.
        receiver.setDue(rig.watch.now().ticks());
        if (c.busy)
            receiver.unhold();
        ASSERT_TRUE(events.waitUntil(
            [](const Lines& lines) { return !lines.empty() && lines.back().rfind("drained", 0) == 0; }));
        const Lines expected = c.busy ? Lines {"packet A the copy on feed A", "packet B the copy on feed B", "drained 1000000000 empty"}
                                      : Lines {"drained 1000000000 empty"};
        EXPECT_EQ(expected, events.lines());
        a.disconnect();
        b.disconnect();
    }
}

// More datagrams than one batch holds, queued before the worker reads: all
// of them arrive, in order. Packets the receiver keeps are never read into
// again; those it does not keep are.
TEST_P(WorkersTest, DrainsAQueuedBurstInOrderAndNeverReusesAKeptPacket)
{
    Rig rig;
    std::vector<SharedPacket*> kept;
    // Written by the worker after each push; the test reads kept once it
    // shows them all.
    std::atomic<std::size_t> seen {0};
    rig.receiver.onPacketHook = [&](SharedPacket& packet) {
        const bool keep = kept.size() % 2 == 0 || packet.size() % 3 == 0;
        if (keep)
            packet.addReference();
        kept.push_back(keep ? &packet : nullptr);
        seen.store(kept.size(), std::memory_order_release);
    };
    FeedEngine engine(rig.settings(GetParam()));
    Feed& feed = rig.addFeed(engine, "F", "239.255.36.15", 36015);
    ASSERT_TRUE(feed.connect());

    constexpr int s_count = 3 * 32 + 5;
    Lines expected;
    rig.receiver.hold();
    MulticastSender sender;
    for (int i = 0; i < s_count; ++i)
    {
        expected.push_back("packet F burst datagram number " + std::to_string(i));
        sender.send("239.255.36.15", 36015, expected.back().substr(9));
    }
    ASSERT_TRUE(waitFor([&] { return feed.signalled(); }));
    rig.receiver.unhold();
    ASSERT_TRUE(waitFor([&] { return seen.load(std::memory_order_acquire) == s_count; }));
    feed.disconnect();

    EXPECT_EQ(expected, rig.events.lines());
    ASSERT_EQ(static_cast<std::size_t>(s_count), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        if (kept[i] == nullptr)
            continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].substr(9), std::string(kept[i]->data(), kept[i]->size()));
        kept[i]->release();
    }
}

// A and B bursts queued together reach their receiver in turns, a batch of
// each at a time: however many workers, neither copy runs more than one
// batch ahead of its twin.
TEST_P(WorkersTest, TwoQueuedBurstsOfOneReceiverAreReadInTurns)
{
    Rig rig;
    FeedEngine engine(rig.settings(GetParam()));
    Feed& a = rig.addFeed(engine, "A", "239.255.36.16", 36016);
    Feed& b = rig.addFeed(engine, "B", "239.255.36.17", 36016);
    ASSERT_TRUE(a.connect());
    ASSERT_TRUE(b.connect());
    // Joined last: once they have the last datagrams, so have the feeds.
    Networking::MulticastClient probes[2] {
        {Networking::MulticastJoinOptions::BindToGroupAddress, Networking::MulticastClientWording::Cme},
        {Networking::MulticastJoinOptions::BindToGroupAddress, Networking::MulticastClientWording::Cme}};
    probes[0].join("239.255.36.16", 36016, std::string("127.0.0.1"));
    probes[1].join("239.255.36.17", 36016, std::string("127.0.0.1"));

    constexpr int s_count = 3 * 32 + 5;
    rig.receiver.hold();
    MulticastSender sender;
    for (int i = 0; i < s_count; ++i)
    {
        sender.send("239.255.36.16", 36016, "burst copy " + std::to_string(i));
        sender.send("239.255.36.17", 36016, "burst copy " + std::to_string(i));
    }
    unsigned char probed[s_maxPacketSize];
    for (Networking::MulticastClient& probe : probes)
        for (int i = 0; i < s_count; ++i)
            ASSERT_GT(probe.receive(probed, sizeof probed, 5000, nullptr), 0);
    rig.receiver.unhold();
    // Each feed's copies arrive in order: its last one comes last.
    ASSERT_TRUE(rig.events.waitForLine("packet A burst copy " + std::to_string(s_count - 1)));
    ASSERT_TRUE(rig.events.waitForLine("packet B burst copy " + std::to_string(s_count - 1)));
    a.disconnect();
    b.disconnect();

    int read[2] {0, 0};
    for (const std::string& line : rig.events.lines())
    {
        const int feed = line.compare(0, 9, "packet A ") == 0 ? 0 : 1;
        ASSERT_EQ(line, std::string("packet ") + "AB"[feed] + " burst copy " + std::to_string(read[feed])) << "in order";
        ++read[feed];
        ASSERT_LE(std::abs(read[0] - read[1]), 32) << line;
    }
}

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
    EXPECT_EQ((Lines {"failure F Received packet [size=100] exceeds established limits [maxSize=64] and thus can't "
                      "be processed. Please, update settings to let Handler operate packets of greater sizes. ",
                  "failure F " + badPacketText(0), "failure F " + badPacketText(5), "packet F " + fits}),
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
