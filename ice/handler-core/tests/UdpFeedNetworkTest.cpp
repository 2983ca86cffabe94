/*
 * Drives multicast and unicast UDP feeds over loopback sockets and checks what reaches the packet
 * processor, the log and the inactivity callback. A test builds a logger rig, a recording
 * processor and a receiver, hands them to a feed by pointer and starts it. Datagrams then travel
 * from a sender through the receiver, which the test steps by hand, to the feed and on to the
 * processor, which turns each call into a text line. Where timing or state matters, the test skips
 * the network and calls the feed's callbacks directly, often with a clock it moves itself.
 */
#include "ice/handler-core/UdpFeed.h"

#include "foundation/Exception.h"
#include "ice/handler-core/tests/support/LoggerRig.h"
#include "ice/handler-core/tests/support/RecordingPacketProcessor.h"
#include "system/tests/support/RecordingListener.h"
#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Quarn::HandlerCore::MarketData;
using Quarn::Networking::ThreadedMulticastReceiver;
using Quarn::Testing::LoggerRig;
using Quarn::Testing::ManualFeedClock;
using Quarn::Testing::MulticastSender;
using Quarn::Testing::RecordingListener;
using Quarn::Testing::RecordingPacketProcessor;
using Quarn::Testing::stepUntil;
using Quarn::Time::MillisecondSpan;
using Quarn::Time::SecondSpan;
using Quarn::Time::TimeSpan;

using Strings = std::vector<std::string>;

constexpr std::size_t s_maxMessageSize = 1500;
// Bounds every pass of a test that waits for datagrams.
constexpr std::size_t s_passBoundMs = 20;

// The config stores plain pointers to the rig's logger and to the processor, so tests declare both
// before the feed and they outlive it. The fixed name is the source of the "[Feed]" prefix in the
// expected log lines. The timeout is in microseconds, and its default of 0 turns the inactivity
// callback off.
MulticastFeedConfig multicastConfig(const std::string& group, int port, LoggerRig& rig,
    PacketProcessorIface& processor, std::uint64_t inactivityTimeoutUs = 0)
{
    MulticastFeedConfig config;
    config.name = "Feed";
    config.address = group;
    config.port = port;
    config.logger = &rig.logger;
    config.packetProcessor = &processor;
    config.inactivityTimeout = inactivityTimeoutUs;
    config.interfaces = {"127.0.0.1"};
    return config;
}

// The receiver's and the feed's callbacks run on the test's thread here:
// the receiver is stepped by the test.
struct DirectReceiver
{
    DirectReceiver()
        : receiver(s_maxMessageSize, false)
    {
        receiver.setDefaultTimeout(s_passBoundMs);
    }
    ThreadedMulticastReceiver receiver;
};

TEST(UdpFeedNetworkTest, HandsEachDatagramToTheProcessorOfItsFeedWithItsPacketInfo)
{
    LoggerRig rig;
    RecordingPacketProcessor first;
    RecordingPacketProcessor second;
    DirectReceiver direct;
    ManualFeedClock clock;
    // Both feeds use port 23001 and differ in their group, so correct delivery here shows that
    // datagrams are sorted by group and not just by port.
    MulticastFeed feedA(multicastConfig("239.255.23.1", 23001, rig, first), &direct.receiver, UdpFeedIds::Market);
    MulticastFeed feedB(multicastConfig("239.255.23.2", 23001, rig, second), &direct.receiver, UdpFeedIds::Market);
    feedA.setClock(&clock);
    feedA.start();
    feedB.start();
    EXPECT_TRUE(feedA.isStarted());

    MulticastSender sender;
    // Sent in the opposite order to the starts, so handing datagrams to feeds in turn would not
    // pass.
    sender.send("239.255.23.2", 23001, "for B");
    sender.send("239.255.23.1", 23001, "for A");
    ASSERT_TRUE(stepUntil(direct.receiver, [&] { return first.lines().size() == 1 && second.lines().size() == 1; }));

    EXPECT_EQ(first.lines(), Strings {"packet for A"});
    EXPECT_EQ(second.lines(), Strings {"packet for B"});
    // The recorded copies have their message pointer set to null, so just the metadata may be read
    // from them; the bytes are in lines().
    const PacketInfo info = first.infos().at(0);
    EXPECT_EQ(info.source, &feedA);
    EXPECT_EQ(std::string(info.sender.get_host_addr()), "127.0.0.1");
    // The manual clock stands still unless a test advances it, so the times can be compared for
    // equality. For a datagram straight from the network both reception times are the same.
    EXPECT_EQ(info.receptionTime, clock.utcNow());
    EXPECT_EQ(info.originalReceptionTime, clock.utcNow());
    EXPECT_EQ(second.infos().at(0).source, &feedB);
    EXPECT_EQ(rig.output.messages(),
        (Strings {"[Feed] Starting 239.255.23.1:23001, interfaces: 127.0.0.1, ", "[Feed] Started",
            "[Feed] Starting 239.255.23.2:23001, interfaces: 127.0.0.1, ", "[Feed] Started"}));
}

TEST(UdpFeedNetworkTest, AProcessorMayKeepTheDatagramsItIsGiven)
{
    LoggerRig rig;
    // With true, the processor moves each message out of the PacketInfo, so the receiving side is
    // left without that buffer and has to go on with another one.
    RecordingPacketProcessor keeper(true);
    DirectReceiver direct;
    MulticastFeed feed(multicastConfig("239.255.23.3", 23003, rig, keeper), &direct.receiver, UdpFeedIds::Market);
    feed.start();

    MulticastSender sender;
    // The 1400 byte datagram stays under the receiver's limit of 1500. The short one after it
    // would show leftover bytes if a buffer were reused without resetting its length.
    const Strings sent {"one", "two", std::string(1400, 'x'), "four"};
    for (const std::string& datagram : sent)
        sender.send("239.255.23.3", 23003, datagram);
    ASSERT_TRUE(stepUntil(direct.receiver, [&] { return keeper.kept().size() == sent.size(); }));
    // Each kept datagram is its own: later ones did not overwrite it.
    EXPECT_EQ(keeper.kept(), sent);
}

// The datagrams of one batch carry the time the batch began, read once; a
// datagram outside a batch reads the clock itself.
TEST(UdpFeedNetworkTest, TheDatagramsOfABatchShareItsReceptionTime)
{
    LoggerRig rig;
    RecordingPacketProcessor processor;
    DirectReceiver direct;
    ManualFeedClock clock;
    MulticastFeed feed(multicastConfig("239.255.23.4", 23004, rig, processor), &direct.receiver, UdpFeedIds::Market);
    feed.setClock(&clock);
    feed.start();

    Quarn::System::SafeInterthreadMessagePool<Quarn::Networking::RawMessage> pool(4);
    RecordingListener::Message message = pool.allocate();
    message->buffer.assign("datagram", 8);
    const ACE_INET_Addr from;
    // Taken before the clock moves. The first two datagrams must carry this time although the
    // second comes 3 ms later; the third comes after the batch and must carry this time plus 3 + 4
    // = 7 ms.
    const auto batchStart = clock.utcNow();
    feed.onBatchBegin();
    // The same message can be passed three times because this processor was built without keep and
    // leaves it in place.
    feed.onDataReceived(message, from);
    clock.advance(MillisecondSpan(3));
    feed.onDataReceived(message, from);
    feed.onBatchEnd();
    clock.advance(MillisecondSpan(4));
    feed.onDataReceived(message, from);

    const auto infos = processor.infos();
    // Fatal on a mismatch, because the lines below index the first three entries.
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].receptionTime, batchStart);
    EXPECT_EQ(infos[1].receptionTime, batchStart);
    EXPECT_EQ(infos[2].receptionTime, clock.utcNow());
}

TEST(UdpFeedNetworkTest, AStoppedFeedSkipsPacketsAndIdleCalls)
{
    LoggerRig rig;
    RecordingPacketProcessor processor;
    DirectReceiver direct;
    MulticastFeed feed(multicastConfig("239.255.23.4", 23004, rig, processor), &direct.receiver, UdpFeedIds::Market);
    feed.start();
    feed.stop();
    EXPECT_FALSE(feed.isStarted());
    // A repeated stop is harmless: the expected log below holds one "Stopping" and one "Dropped"
    // for the two calls.
    feed.stop();

    // A datagram the receiver had already read when the feed stopped.
    PacketInfo::Message message(new Quarn::Networking::RawMessage());
    message->buffer.append("late", 4);
    feed.onDataReceived(message, ACE_INET_Addr());
    PacketInfo info;
    // Points at the local message without owning it, so both skipped calls work on the same
    // datagram, and the check further down that it is not empty shows that neither took it.
    info.message = &message;
    feed.processNewPacket(info, false);
    // Leaves no trace on a stopped feed: no "idle" line in the processor and no log line. The two
    // "packet skipped" lines come from the two packet calls above, while an error is still logged
    // after the stop.
    feed.onInactivity(100);
    feed.onError("socket trouble");

    EXPECT_TRUE(processor.lines().empty());
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(rig.output.messages(),
        (Strings {"[Feed] Starting 239.255.23.4:23004, interfaces: 127.0.0.1, ", "[Feed] Started", "[Feed] Stopping",
            "[Feed] Dropped", "[Feed] Stopped, packet skipped", "[Feed] Stopped, packet skipped",
            "[Feed] Error:socket trouble"}));

    // Started again, it receives again.
    rig.output.clear();
    feed.start();
    MulticastSender().send("239.255.23.4", 23004, "again");
    ASSERT_TRUE(stepUntil(direct.receiver, [&] { return !processor.lines().empty(); }));
    EXPECT_EQ(processor.lines(), Strings {"packet again"});
}

TEST(UdpFeedNetworkTest, StartingTwiceJoinsOnce)
{
    LoggerRig rig;
    RecordingPacketProcessor processor;
    DirectReceiver direct;
    MulticastFeed feed(multicastConfig("239.255.23.5", 23005, rig, processor), &direct.receiver, UdpFeedIds::Market);
    feed.start();
    // Kept to show that the second start leaves the existing subscription in place instead of
    // replacing it.
    ThreadedMulticastReceiver::FeedHandle* handle = feed.handle();
    feed.start();
    EXPECT_EQ(feed.handle(), handle);
    EXPECT_EQ(rig.output.messages(),
        (Strings {"[Feed] Starting 239.255.23.5:23005, interfaces: 127.0.0.1, ", "[Feed] Started",
            "[Feed] Starting 239.255.23.5:23005, interfaces: 127.0.0.1, ", "[Feed] Already started"}));

    // One socket: one delivery per datagram.
    MulticastSender().send("239.255.23.5", 23005, "once");
    ASSERT_TRUE(stepUntil(direct.receiver, [&] { return !processor.lines().empty(); }));
    // Further passes give a second copy time to arrive. They may also add "idle" lines, so the
    // check counts the exact packet line and does not compare the whole list.
    for (int pass = 0; pass < 3; ++pass)
        direct.receiver.step();
    EXPECT_EQ(processor.count("packet once"), 1u);
}

TEST(UdpFeedNetworkTest, WarnsWhenTheSystemGrantsASmallerBufferAndWorksOn)
{
    LoggerRig rig;
    RecordingPacketProcessor processor;
    DirectReceiver direct;
    // Far above any system's limit for unprivileged sockets.
    const std::size_t configured = std::size_t(1) << 30;
    // Must come before start(), because the granted size is compared with the configured one while
    // the feed starts.
    direct.receiver.setDefaultBufferSize(configured);
    MulticastFeed feed(multicastConfig("239.255.23.6", 23006, rig, processor), &direct.receiver, UdpFeedIds::Market);
    feed.start();
    const std::size_t actual = direct.receiver.getBufferSize(feed.handle());
    // If the system granted the full size there would be no warning, and the checks below would
    // have nothing to match.
    ASSERT_LT(actual, configured);

    const auto entries = rig.output.entries();
    // The warning sits between "Starting" and "Started", so the smaller buffer does not abort the
    // start.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].level, Quarn::Logging::LogLevels::Warning);
    EXPECT_EQ(rig.output.messages().at(1),
        "[Feed] The actual receiving socket buffer size (" + std::to_string(actual) + ") is less than configured one ("
            + std::to_string(configured) + ").");
    EXPECT_EQ(rig.output.messages().at(2), "[Feed] Started");

    MulticastSender().send("239.255.23.6", 23006, "still works");
    ASSERT_TRUE(stepUntil(direct.receiver, [&] { return !processor.lines().empty(); }));
}

TEST(UdpFeedNetworkTest, UnicastFeedExchangesDatagramsWithItsPeer)
{
    LoggerRig rig;
    RecordingPacketProcessor processor;
    DirectReceiver direct;
    Quarn::Testing::UdpPeer peer;
    UnicastFeedConfig config;
    config.name = "Unicast";
    config.address = "127.0.0.1";
    config.port = peer.port();
    config.logger = &rig.logger;
    config.packetProcessor = &processor;
    UnicastFeed feed(config, &direct.receiver, UdpFeedIds::Market);
    feed.start();
    EXPECT_EQ(rig.output.messages(),
        (Strings {"[Unicast] Starting 127.0.0.1:" + std::to_string(peer.port()), "[Unicast] Started"}));

    const std::string request = "request";
    // The address passed here is default-constructed and names no peer; the request still arrives
    // because the destination comes from the config.
    feed.send(reinterpret_cast<const unsigned char*>(request.data()), request.size(), ACE_INET_Addr());
    // The test never sets the feed's own port. The peer learns it from the request it receives, so
    // the request has to come before the response.
    int feedPort = -1;
    ASSERT_EQ(peer.receive(&feedPort), request);
    peer.sendTo(feedPort, "response");
    ASSERT_TRUE(stepUntil(direct.receiver, [&] { return processor.count("packet response") != 0; }));
    // On a loaded machine the pass bound may run out since the join: the idle
    // calls of such passes are not datagrams.
    Strings packets;
    for (const std::string& line : processor.lines())
        if (line != "idle")
            packets.push_back(line);
    EXPECT_EQ(packets, Strings {"packet response"});
}

TEST(UdpFeedNetworkTest, JoinFailuresReachTheCallerAndTheFeedStaysStopped)
{
    struct Case
    {
        const char* name;
        const char* group;
        Strings interfaces;
    };
    // Each case breaks one thing: the first has a valid interface but an octet above 255 in the
    // group, the second a valid group but an interface that does not exist.
    const Case cases[] = {
        {"not an address", "239.255.23.300", {"127.0.0.1"}},
        {"unknown interface", "239.255.23.7", {"no-such-interface"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerRig rig;
        RecordingPacketProcessor processor;
        DirectReceiver direct;
        MulticastFeedConfig config = multicastConfig(c.group, 23007, rig, processor);
        config.interfaces = c.interfaces;
        MulticastFeed feed(config, &direct.receiver, UdpFeedIds::Market);
        EXPECT_ANY_THROW(feed.start());
        // A failed start must leave the feed stopped, not half started.
        EXPECT_FALSE(feed.isStarted());
    }

    // A feed made for a replay has no receiver.
    LoggerRig rig;
    RecordingPacketProcessor processor;
    // Building a feed without a receiver is allowed; the exception comes from start().
    MulticastFeed replayFeed(multicastConfig("239.255.23.7", 23007, rig, processor), nullptr, UdpFeedIds::Market);
    EXPECT_THROW(replayFeed.start(), Quarn::DomainException);
}

// Silence measured with a manual clock: the idle calls come from the test
// (as the receiver makes them on every silent pass, here every 100 ms).
TEST(UdpFeedNetworkTest, InactivityFiresOncePerSilenceAndADatagramArmsItAgain)
{
    struct Case
    {
        const char* name;
        UdpFeedIds::Enum id;
        std::uint64_t timeoutUs;
        bool withCallback;
        // Calls of the callback after 40 s of silence, then after one
        // datagram and 40 s more.
        int firstSilence;
        int secondSilence;
    };
    // Every row after the first changes one condition of the armed case: the feed id, the timeout
    // or the callback. Any one of them is enough to keep the callback from firing.
    const Case cases[] = {
        {"armed", UdpFeedIds::Market, 36000000, true, 1, 1},
        {"feed id 0", UdpFeedIds::None, 36000000, true, 0, 0},
        {"timeout 0", UdpFeedIds::Market, 0, true, 0, 0},
        {"no callback", UdpFeedIds::Market, 36000000, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerRig rig;
        RecordingPacketProcessor processor;
        DirectReceiver direct;
        ManualFeedClock clock;
        MulticastFeed feed(
            multicastConfig("239.255.23.8", 23008, rig, processor, c.timeoutUs), &direct.receiver, c.id);
        // Set before start(), so that silence is measured on the manual clock from the beginning.
        feed.setClock(&clock);
        std::vector<std::string> calls;
        if (c.withCallback)
            feed.setInactivityCallback([&](UdpFeedIds::Enum id, const TimeSpan& elapsed) {
                // Whole seconds and the millisecond remainder are joined without zero padding:
                // 36100 ms gives "36.100", but 36005 ms would give "36.5".
                calls.push_back(std::to_string(id) + " after " + std::to_string(elapsed.totalSeconds()) + "."
                    + std::to_string(elapsed.milliseconds()) + " s");
            });
        feed.start();

        // Time moves before each idle call, so call n sees n * 100 ms of silence, and 400 passes
        // make 40 s, past the 36 s timeout.
        const auto silence = [&](int passes) {
            for (int pass = 0; pass < passes; ++pass)
            {
                clock.advance(MillisecondSpan(100));
                feed.onInactivity(100);
            }
        };
        silence(400);
        // Idle processing does not depend on the inactivity settings: all four cases get one call
        // per pass. The receiver is not stepped here, so no other idle calls mix in.
        EXPECT_EQ(processor.count("idle"), 400u);
        EXPECT_EQ(calls.size(), static_cast<std::size_t>(c.firstSilence));
        if (c.firstSilence == 1)
        {
            // Pass 360 reaches exactly 36.000 s and does not fire; pass 361, at 36.100 s, does.
            // The timeout must therefore be exceeded, not just reached. The leading 1 is the
            // numeric value of the Market id.
            EXPECT_EQ(calls.at(0), "1 after 36.100 s");
        }

        // The idle call carries the UTC time.
        EXPECT_EQ(processor.idleTimes().back(), clock.utcNow());

        PacketInfo::Message message(new Quarn::Networking::RawMessage());
        message->buffer.append("data", 4);
        // Ends the first silence and arms the callback again. Without it the next 40 s would add
        // no call, since one silence fires once.
        feed.onDataReceived(message, ACE_INET_Addr());
        silence(400);
        // The calls add up over both silences: 1 + 1 = 2 for the armed case and 0 for the others.
        EXPECT_EQ(calls.size(), static_cast<std::size_t>(c.firstSilence + c.secondSilence));
    }
}

TEST(UdpFeedNetworkTest, SilenceIsMeasuredOnTheMonotonicClock)
{
    LoggerRig rig;
    RecordingPacketProcessor processor;
    DirectReceiver direct;
    ManualFeedClock clock;
    MulticastFeed feed(
        multicastConfig("239.255.23.9", 23009, rig, processor, 2000000), &direct.receiver, UdpFeedIds::Market);
    feed.setClock(&clock);
    int calls = 0;
    feed.setInactivityCallback([&](UdpFeedIds::Enum, const TimeSpan&) { ++calls; });
    feed.start();

    // A wall clock stepped an hour forward fakes no silence.
    clock.stepWallClock(SecondSpan(3600));
    // The monotonic clock has not moved, so the measured silence is zero even though the wall
    // clock jumped.
    feed.onInactivity(100);
    EXPECT_EQ(calls, 0);
    // Neither does one stepped back hide one. Silences longer than a minute
    // count whole seconds, not the seconds of the minute.
    clock.stepWallClock(SecondSpan(-7200));
    // Monotonic silence is now 61 s against a timeout of 2 s. Reading just the seconds within the
    // minute would give 1 and miss it, and the wall clock would show a negative span.
    clock.advance(SecondSpan(61));
    feed.onInactivity(100);
    EXPECT_EQ(calls, 1);
}

// The real receiver drives the feed: idle processing on every silent pass,
// the callback once per silence, a datagram arms it again.
TEST(UdpFeedNetworkTest, TheReceiverDrivesIdleProcessingAndInactivityDuringSilence)
{
    struct Case
    {
        const char* name;
        UdpFeedIds::Enum id;
        int expectedCalls;
    };
    const Case cases[] = {
        {"armed", UdpFeedIds::Market, 2},
        {"feed id 0", UdpFeedIds::None, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerRig rig;
        RecordingPacketProcessor processor;
        DirectReceiver direct;
        // 100 ms of silence with a pass every 20 ms.
        MulticastFeed feed(multicastConfig("239.255.23.10", 23010, rig, processor, 100000), &direct.receiver, c.id);
        // Needs no lock, since the callback runs inside the receiver's step on this thread.
        std::vector<UdpFeedIds::Enum> calls;
        feed.setInactivityCallback([&](UdpFeedIds::Enum id, const TimeSpan&) { calls.push_back(id); });
        feed.start();

        // Silent passes go on well past the timeout: the idle calls keep
        // coming, the callback comes once.
        ASSERT_TRUE(stepUntil(direct.receiver, [&] { return processor.count("idle") >= 15; }));
        if (c.expectedCalls > 0)
        {
            EXPECT_EQ(calls, std::vector<UdpFeedIds::Enum> {UdpFeedIds::Market});
        }

        MulticastSender().send("239.255.23.10", 23010, "wake up");
        // Counts the exact line, because idle lines may come before the datagram does.
        ASSERT_TRUE(stepUntil(direct.receiver, [&] { return processor.count("packet wake up") == 1; }));
        // Resets the idle count, so the next wait needs fifteen new silent passes after the
        // datagram. The callback's list is separate and keeps its first entry, which is why the
        // armed case expects 2 in total.
        processor.clear();
        ASSERT_TRUE(stepUntil(direct.receiver, [&] { return processor.count("idle") >= 15; }));
        EXPECT_EQ(calls.size(), static_cast<std::size_t>(c.expectedCalls));
        for (UdpFeedIds::Enum id : calls)
            EXPECT_NE(id, UdpFeedIds::None);
    }
}

}
