// The engine's reading: each datagram to the receiver of its feed, nothing
// without workers, a busy receiver's datagram kept for a later pass, a due
// decision only after the feeds were read until empty, queued bursts drained
// in order and twin bursts read in turns.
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

INSTANTIATE_TEST_SUITE_P(Workers, WorkersTest, ::testing::Values(1u, 4u));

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
// fell due or quiet, and on a worker. Its visit time is its due instant.
class DecidingReceiver final : public RecordingReceiver
{
public:
    explicit DecidingReceiver(EventLog& log)
        : RecordingReceiver(log)
        , log_(log)
    {
    }

    std::uint64_t dueTime() const noexcept override { return due.load(std::memory_order_acquire); }
    std::uint64_t visitTime() const noexcept override { return due.load(std::memory_order_acquire); }
    void onDrained(std::uint64_t lookedUntil, std::uint64_t) override
    {
        log_.add("drained " + std::to_string(lookedUntil));
        due.store(0, std::memory_order_release);
    }

    std::atomic<std::uint64_t> due {0};

private:
    EventLog& log_;
};

TEST_P(WorkersTest, ADueDecisionComesAfterTheFeedsWereReadUntilEmpty)
{
    struct Case
    {
        const char* name;
        unsigned port;
        // Datagrams queued on A and B while the receiver is held, due then;
        // otherwise one datagram on A makes the decision due 1 ns later, and
        // nothing arrives after it.
        bool busy;
        Lines expected;
    };
    const Case cases[] = {
        {"quiet: nothing arrives after the packet that made it due, decided on time", 36020, false,
         {"packet A the packet behind the hole", "drained 1000000001"}},
        {"held while both sockets fill: read first, then decided", 36030, true,
         {"packet A the copy on feed A", "packet B the copy on feed B", "drained 1000000000"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        EventLog events;
        DecidingReceiver receiver(events);
        // Set before the workers start, which read it.
        const std::uint64_t due = rig.watch.now().ticks() + 1;
        if (!c.busy)
            receiver.onPacketHook
                = [&receiver, due](SharedPacket&) { receiver.due.store(due, std::memory_order_release); };
        FeedEngine engine(rig.settings(GetParam()));
        Feed& a = rig.addFeed(engine, "A", "239.255.36.20", c.port, 0, &receiver);
        Feed& b = rig.addFeed(engine, "B", "239.255.36.21", c.port, 0, &receiver);
        ASSERT_TRUE(a.connect());
        ASSERT_TRUE(b.connect());
        MulticastSender sender;
        if (c.busy)
        {
            receiver.hold();
            sender.send("239.255.36.20", static_cast<int>(c.port), "the copy on feed A");
            sender.send("239.255.36.21", static_cast<int>(c.port), "the copy on feed B");
            // Both reported (so both queued) and left to the holder.
            ASSERT_TRUE(waitFor([&] { return a.signalled() && b.signalled(); }));
            // Due now by the engine's watch, set as a thread holding the
            // receiver would.
            receiver.due.store(rig.watch.now().ticks(), std::memory_order_release);
            receiver.unhold();
        }
        else
        {
            sender.send("239.255.36.20", static_cast<int>(c.port), "the packet behind the hole");
            // The visit that read it found the decision not due yet, and
            // left its visit time with the engine; then the time comes.
            ASSERT_TRUE(waitFor([&] { return a.visitTime() == due && b.visitTime() == due; }));
            rig.watch.advance(1);
        }
        ASSERT_TRUE(events.waitUntil(
            [](const Lines& lines) { return !lines.empty() && lines.back().rfind("drained", 0) == 0; }));
        EXPECT_EQ(c.expected, events.lines());
        // The engine's schedule keeps nothing for it now.
        ASSERT_TRUE(waitFor([&] { return a.visitTime() == 0 && b.visitTime() == 0; }));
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

}
}
