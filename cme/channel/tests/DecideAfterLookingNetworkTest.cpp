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
// - Under a backlog (the worker held while a burst fills the sockets, then
//   a steady rate) a hole nothing fills is given up with B silent, A
//   silent, a FeedAOnly layout and both feeds losing, holding no more than
//   the interval and one visit's reads; with the copy queued on the twin
//   nothing is given up.
//
// Every wait is for the event the test checks; the bound only turns a fault
// into a failure. The sleeps inside callbacks are the load under test.
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelPackets.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/channel/tests/support/ReceiveTimesRefusal.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "system/MulticastClient.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace DecideAfterLookingNetworkTestLocal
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

HandlerSettings withLayout(HandlerSettings settings, RealtimeFeedLayout::Enum layout)
{
    settings.feedSettings.incrementalFeeds.layout = layout;
    return settings;
}

// One channel of fullChannel(portBase) on an engine of `workers`, the
// default wait and interval, gaps passed on (ContinueProcessing), no join
// recovery.
struct Channel
{
    Channel(unsigned portBase, std::uint32_t workers,
            RealtimeFeedLayout::Enum layout = RealtimeFeedLayout::BothFeedsWithArbitrage)
        : connections(Testing::fullChannel(portBase))
        , settings(withLayout(Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, connections)), layout))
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

// Holds the worker inside the end of one packet until released, so that a
// test can queue packets behind it.
class WorkerGate
{
public:
    explicit WorkerGate(std::uint32_t held) : held_(held) {}

    // From the end of every packet: holds at the packet the gate is for.
    void pass(std::uint32_t seqNumber)
    {
        if (seqNumber != held_)
            return;
        std::unique_lock<std::mutex> hold(mutex_);
        holding_ = true;
        changed_.notify_all();
        changed_.wait_for(hold, s_failureBound, [&] { return released_; });
    }

    bool waitHolding()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, s_failureBound, [&] { return holding_; });
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    const std::uint32_t held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
};

// A backlog: packets 1..held, the worker held inside the last of them while
// the burst queues behind it, then the rest at 10,000 packets/s; returns once
// the last packet has ended. `send` chooses the feeds of each packet.
template <typename Send>
void runBacklog(Channel& channel, const Send& send, std::uint32_t held, std::uint32_t burst, std::uint32_t last)
{
    WorkerGate gate(held);
    channel.recorder.endHook = [&](Handler&, std::uint32_t seqNumber) { gate.pass(seqNumber); };
    ASSERT_TRUE(channel.start());
    for (std::uint32_t seqNumber = 1; seqNumber <= held; ++seqNumber)
        send(seqNumber);
    ASSERT_TRUE(gate.waitHolding());
    for (std::uint32_t seqNumber = held + 1; seqNumber <= held + burst; ++seqNumber)
        send(seqNumber);
    gate.release();
    Clock::time_point next = Clock::now();
    for (std::uint32_t seqNumber = held + burst + 1; seqNumber <= last; ++seqNumber)
    {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(100);
        send(seqNumber);
    }
    ASSERT_TRUE(channel.recorder.waitEnded(last));
    EXPECT_TRUE(channel.handler.stop());
    channel.recorder.endHook = nullptr;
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
        WorkerGate gate(held);
        channel.recorder.endHook = [&](Handler&, std::uint32_t seqNumber) { gate.pass(seqNumber); };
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
        ASSERT_TRUE(gate.waitHolding());
        const Clock::time_point heldAt = Clock::now();
        // Queued meanwhile: the twin's copies (the missing packet among
        // them) and the next packets on both feeds.
        for (std::uint32_t seqNumber = held; seqNumber <= held + 4; ++seqNumber)
            channel.send(seqNumber, twin);
        for (std::uint32_t seqNumber = held + 5; seqNumber <= last; ++seqNumber)
            channel.send(seqNumber, "AB");
        // The load under test: the worker stays held twice the wait.
        std::this_thread::sleep_until(heldAt + 2 * s_wait);
        gate.release();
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

// Packets 8 and 10 lost, 9 and 11 received on A: with B joined and silent,
// and with a layout that does not join B, each hole is given up on its own
// and 9 is processed.
TEST_P(DecideAfterLooking, OneFeedGivesUpEachHoleOnItsOwnWithBSilentOrNotJoined)
{
    struct Case
    {
        const char* name;
        unsigned portBase;
        RealtimeFeedLayout::Enum layout;
    };
    const Case cases[] = {
        {"B silent", 37550, RealtimeFeedLayout::BothFeedsWithArbitrage},
        {"FeedAOnly", 37560, RealtimeFeedLayout::FeedAOnly},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Channel channel(c.portBase + portOffset(GetParam()), GetParam(), c.layout);
        ASSERT_TRUE(channel.start());
        for (std::uint32_t seqNumber = 1; seqNumber <= 7; ++seqNumber)
            channel.send(seqNumber, "A");
        ASSERT_TRUE(channel.recorder.waitEnded(7));
        channel.send(9, "A");
        channel.send(11, "A");
        ASSERT_TRUE(channel.recorder.waitEnded(11));
        EXPECT_TRUE(channel.handler.stop());
        const std::vector<std::string> expected = {
            "Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [9,11]. ",
            "Cannot wait for packet #10 any more. Packet wait time is out. Pending packets are [11]. "};
        EXPECT_EQ(expected, channel.recorder.giveUps());
        EXPECT_EQ((std::vector<std::uint32_t> {1, 2, 3, 4, 5, 6, 7, 9, 11}), channel.recorder.ended());
    }
}

// The kernel stamps datagrams with their receive time only once a socket of
// the system has asked for it, and turns that on (and off, after the last
// such socket closed) a little later: until then a datagram is stamped as
// it is read, which tells the engine nothing of how far behind it reads (it
// then waits for a socket found empty, as a quiet channel does). A process
// that runs a handler keeps it on; this keeps it on for the test, as the
// channels of its cases come and go, and returns once a datagram it sent to
// its own group (loopback multicast, TTL 0) comes with the time it was
// received, before the read began.
bool keepKernelReceiveTimesOn()
{
    static sockaddr_in s_group {};
    static const int s_socket = [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        s_group.sin_family = AF_INET;
        s_group.sin_addr.s_addr = htonl(0xEFFF2A07); // 239.255.42.7
        ::bind(fd, reinterpret_cast<const sockaddr*>(&s_group), sizeof s_group);
        socklen_t length = sizeof s_group;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&s_group), &length);
        ip_mreq membership {};
        membership.imr_multiaddr = s_group.sin_addr;
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
        const in_addr interface {htonl(INADDR_LOOPBACK)};
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
        const unsigned char ttl = 0;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        const unsigned char loop = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        return fd;
    }();
    const sockaddr_in& self = s_group;
    const Clock::time_point bound = Clock::now() + s_failureBound;
    while (Clock::now() < bound)
    {
        ::sendto(s_socket, "t", 1, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
        timespec before {};
        ::clock_gettime(CLOCK_REALTIME, &before);
        char byte = 0;
        iovec vector {&byte, 1};
        alignas(cmsghdr) char control[64];
        msghdr header {};
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        if (::recvmsg(s_socket, &header, 0) != 1)
            continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
        {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                continue;
            timespec stamp {};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            if (stamp.tv_sec < before.tv_sec || (stamp.tv_sec == before.tv_sec && stamp.tv_nsec < before.tv_nsec))
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// The packets listed in a give-up's warning ("Pending packets are [a,b,...]").
std::size_t pendingListed(const std::string& warning)
{
    const std::size_t open = warning.find("Pending packets are [");
    const std::size_t close = warning.find(']', open);
    if (open == std::string::npos || close == std::string::npos)
        return 0;
    const std::string list = warning.substr(open, close - open);
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
}

TEST_P(DecideAfterLooking, AHoleUnderABacklogIsDecidedWithHeldPacketsBounded)
{
    struct Case
    {
        const char* name;
        unsigned portBase;
        RealtimeFeedLayout::Enum layout;
        // The feeds that carry packet n; `hole` is the packet the first of
        // them misses.
        const char* (*feeds)(std::uint32_t n);
        const char* hole;
    };
    constexpr RealtimeFeedLayout::Enum both = RealtimeFeedLayout::BothFeedsWithArbitrage;
    const Case cases[] = {
        {"B silent", 37500, both, [](std::uint32_t) { return "A"; }, ""},
        {"A silent", 37510, both, [](std::uint32_t) { return "B"; }, ""},
        {"FeedAOnly", 37520, RealtimeFeedLayout::FeedAOnly, [](std::uint32_t) { return "A"; }, ""},
        {"both losing (A every 7th, B every 11th, both the hole)", 37530, both,
         [](std::uint32_t n) { return n % 7 == 0 ? "B" : n % 11 == 0 ? "A" : "AB"; }, ""},
        {"the copy queued on the twin", 37540, both, [](std::uint32_t) { return "AB"; }, "B"},
    };
    // The worker is held inside the callback of packet `held` while a burst
    // of `burst` packets (the hole among them) fills the sockets; then the
    // rest come at 10,000 a second, which the worker keeps up with.
    constexpr std::uint32_t held = 10;
    constexpr std::uint32_t hole = held + 5;
    constexpr std::uint32_t burst = 1200;
    constexpr std::uint32_t last = held + burst + 500;
    // outOfOrderPacketMaxInterval plus one visit's reads (8 rounds of a
    // 32-datagram batch from each of 2 sockets).
    constexpr std::size_t bound = 100 + 8 * 2 * 32;
    ASSERT_TRUE(keepKernelReceiveTimesOn());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Channel channel(c.portBase + portOffset(GetParam()), GetParam(), c.layout);
        const auto send = [&](std::uint32_t seqNumber) {
            channel.send(seqNumber, seqNumber == hole ? c.hole : c.feeds(seqNumber));
        };
        ASSERT_NO_FATAL_FAILURE(runBacklog(channel, send, held, burst, last));
        const std::vector<std::string> giveUps = channel.recorder.giveUps();
        std::vector<std::uint32_t> expected = oneTo(last);
        if (*c.hole == '\0')
        {
            ASSERT_EQ(1u, giveUps.size());
            EXPECT_EQ(0u, giveUps[0].rfind("Cannot wait for packet #15 any more. ", 0)) << giveUps[0];
            const std::size_t listed = pendingListed(giveUps[0]);
            std::printf("[ figures  ] %u worker(s), %s: given up with %zu packets held\n", GetParam(), c.name,
                        listed);
            EXPECT_LE(listed, bound) << "held packets beyond the interval and one visit's reads";
            expected.erase(expected.begin() + (hole - 1));
        }
        else
            EXPECT_EQ(std::vector<std::string> {}, giveUps) << "a packet queued on the twin was given up";
        EXPECT_EQ(expected, channel.recorder.ended()) << "every packet but the hole, once, in order";
        EXPECT_EQ(std::vector<std::string> {}, channel.recorder.issues());
    }
}

// Without the kernel's receive times (a socket layer that refuses them) a
// read counts as a look up to its start: under the same backlog the hole
// is given up as soon as the reads after the packet that went beyond the
// interval, holding no more than the interval and one visit's reads, and
// the join says what that costs.
TEST_P(DecideAfterLooking, WithoutReceiveTimesAHoleUnderABacklogIsDecidedWithHeldPacketsBounded)
{
    struct Case
    {
        const char* name;
        unsigned portBase;
        RealtimeFeedLayout::Enum layout;
    };
    const Case cases[] = {
        {"B silent", 37570, RealtimeFeedLayout::BothFeedsWithArbitrage},
        {"FeedAOnly", 37580, RealtimeFeedLayout::FeedAOnly},
    };
    constexpr std::uint32_t held = 10;
    constexpr std::uint32_t hole = held + 5;
    constexpr std::uint32_t burst = 1200;
    constexpr std::uint32_t last = held + burst + 500;
    constexpr std::size_t bound = 100 + 8 * 2 * 32;
    const Testing::ReceiveTimesRefusal refusal;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Channel channel(c.portBase + portOffset(GetParam()), GetParam(), c.layout);
        const auto send = [&](std::uint32_t seqNumber) { channel.send(seqNumber, seqNumber == hole ? "" : "A"); };
        ASSERT_NO_FATAL_FAILURE(runBacklog(channel, send, held, burst, last));
        const std::vector<std::string> giveUps = channel.recorder.giveUps();
        ASSERT_EQ(1u, giveUps.size());
        EXPECT_EQ(0u, giveUps[0].rfind("Cannot wait for packet #15 any more. ", 0)) << giveUps[0];
        const std::size_t listed = pendingListed(giveUps[0]);
        std::printf("[ figures  ] %u worker(s), %s, no receive times: given up with %zu packets held\n",
                    GetParam(), c.name, listed);
        EXPECT_LE(listed, bound) << "held packets beyond the interval and one visit's reads";
        std::vector<std::uint32_t> expected = oneTo(last);
        expected.erase(expected.begin() + (hole - 1));
        EXPECT_EQ(expected, channel.recorder.ended());
        const std::vector<std::string> issues = channel.recorder.issues();
        ASSERT_FALSE(issues.empty());
        for (const std::string& issue : issues)
            EXPECT_NE(std::string::npos,
                      issue.find("Kernel receive times are not available on this socket (Protocol not available. "
                                 "[errorCode=92]. ): packets are stamped when read, and a missing packet is decided "
                                 "at the first read of each incremental socket after its wait ran out or the "
                                 "interval was exceeded, so that what is held stays bounded under a backlog; a copy "
                                 "still queued behind a backlog on the other feed's socket may then be given up (a "
                                 "gap, and a recovery). "))
                << issue;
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
}  // namespace DecideAfterLookingNetworkTestLocal
}
