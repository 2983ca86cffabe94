#include "system/ThreadedMulticastReceiver.h"

#include "foundation/UtilException.h"
#include "system/MulticastClient.h"
#include "system/MulticastClientTexts.h"
#include "system/SystemException.h"
#include "tests/support/LoopbackSockets.h"
#include "system/tests/support/RecordingListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Quarn::Networking::ThreadedMulticastReceiver;
using Quarn::System::SystemException;
using Quarn::Testing::eventually;
using Quarn::Testing::MulticastSender;
using Quarn::Testing::RecordingListener;
using Quarn::Testing::stepUntil;

using Clock = std::chrono::steady_clock;

const std::vector<std::string> s_receiverLoopbacks {"127.0.0.1"};
constexpr std::size_t s_receiverMaxMessageSize = 2048;
// Bounds every direct-mode pass of a test that waits for datagrams.
constexpr std::size_t s_passBoundMs = 50;
const std::string s_unknownException = "unknown exception\n    at Quarn::Networking::FeedHandle::onDataReceived";

long millisecondsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(ThreadedMulticastReceiverNetworkTest, DeliversEachDatagramToTheListenerOfItsFeed)
{
    // Listeners outlive the receiver, which tells them of the end.
    RecordingListener listeners[3];
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    const int port = 42001;
    const char* groups[] = {"239.255.42.1", "239.255.42.2", "239.255.42.3"};
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(receiver.join(groups[i], port, s_receiverLoopbacks, listeners[i]), nullptr);

    MulticastSender sender;
    sender.send(groups[1], port, "for the second");
    sender.send(groups[2], port, "for the third");
    sender.send(groups[1], port, "second again");
    ASSERT_TRUE(
        stepUntil(receiver, [&] { return listeners[1].datagrams().size() == 2 && !listeners[2].datagrams().empty(); }));

    EXPECT_TRUE(listeners[0].datagrams().empty());
    EXPECT_EQ(listeners[1].datagrams(), (std::vector<std::string> {"for the second", "second again"}));
    EXPECT_EQ(listeners[2].datagrams(), std::vector<std::string> {"for the third"});
    EXPECT_EQ(std::string(listeners[2].senders().at(0).get_host_addr()), "127.0.0.1");
    for (const RecordingListener& listener : listeners)
    {
        EXPECT_TRUE(listener.errors().empty());
        EXPECT_EQ(listener.drops(), 0);
    }
}

TEST(ThreadedMulticastReceiverNetworkTest, IgnoresEmptyDatagramsAndReportsOnesLongerThanTheBuffer)
{
    RecordingListener listener;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    receiver.join("239.255.42.4", 42004, s_receiverLoopbacks, listener);

    MulticastSender sender;
    sender.send("239.255.42.4", 42004, "");
    sender.send("239.255.42.4", 42004, std::string(s_receiverMaxMessageSize + 1, 'L'));
    sender.send("239.255.42.4", 42004, std::string(s_receiverMaxMessageSize, 'F'));
    sender.send("239.255.42.4", 42004, "last");
    ASSERT_TRUE(stepUntil(receiver, [&] { return listener.datagrams().size() == 2; }));

    EXPECT_EQ(listener.datagrams(), (std::vector<std::string> {std::string(s_receiverMaxMessageSize, 'F'), "last"}));
    EXPECT_EQ(listener.errors(), std::vector<std::string> {"Commit failed, data corrupted"});
}

TEST(ThreadedMulticastReceiverNetworkTest, AListenerExceptionBecomesOnErrorAndTheOtherFeedsAreServed)
{
    RecordingListener throwsStandard;
    RecordingListener throwsOther;
    RecordingListener quiet;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    throwsStandard.onData = [](RecordingListener::Message&) { throw std::runtime_error("listener failed"); };
    throwsOther.onData = [](RecordingListener::Message&) { throw 42; };
    receiver.join("239.255.42.5", 42005, s_receiverLoopbacks, throwsStandard);
    receiver.join("239.255.42.6", 42005, s_receiverLoopbacks, throwsOther);
    receiver.join("239.255.42.7", 42005, s_receiverLoopbacks, quiet);

    MulticastSender sender;
    for (const char* group : {"239.255.42.5", "239.255.42.6", "239.255.42.7"})
        sender.send(group, 42005, "payload");
    ASSERT_TRUE(stepUntil(receiver,
        [&] {
            return quiet.datagrams().size() == 1 && throwsStandard.errors().size() == 1
                && throwsOther.errors().size() == 1;
        }));

    EXPECT_EQ(throwsStandard.errors(), std::vector<std::string> {"listener failed"});
    EXPECT_EQ(throwsOther.errors(), std::vector<std::string> {s_unknownException});
    EXPECT_TRUE(quiet.errors().empty());
}

TEST(ThreadedMulticastReceiverNetworkTest, AListenerMayKeepTheMessage)
{
    RecordingListener listener;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    std::vector<RecordingListener::Message> kept;
    listener.onData = [&](RecordingListener::Message& message) { kept.push_back(std::move(message)); };
    receiver.join("239.255.42.8", 42008, s_receiverLoopbacks, listener);

    MulticastSender sender;
    sender.send("239.255.42.8", 42008, "kept one");
    sender.send("239.255.42.8", 42008, "kept two");
    ASSERT_TRUE(stepUntil(receiver, [&] { return kept.size() == 2; }));

    ASSERT_NE(kept[0].get(), kept[1].get());
    EXPECT_EQ(kept[0]->buffer.toString(), "kept one");
    EXPECT_EQ(kept[1]->buffer.toString(), "kept two");
    EXPECT_GE(kept[1]->buffer.capacity(), s_receiverMaxMessageSize);
}

// A burst queued before the pass is read in one pass, in batches of 32, in
// order; the messages a listener keeps are never read into again.
TEST(ThreadedMulticastReceiverNetworkTest, OnePassDrainsAQueuedBurstInBatches)
{
    RecordingListener listener;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    std::vector<RecordingListener::Message> kept;
    listener.onData = [&](RecordingListener::Message& message) {
        if (listener.datagrams().size() % 3 == 1)
            kept.push_back(std::move(message));
    };
    const char* group = "239.255.42.9";
    const int port = 42009;
    receiver.join(group, port, s_receiverLoopbacks, listener);
    // Joined last: once it has the last datagram, so has the feed's socket.
    Quarn::Networking::MulticastClient probe(
        Quarn::Networking::MulticastJoinOptions::BindToGroupAddress, Quarn::Networking::MulticastClientWording::Ice);
    probe.join(group, port, s_receiverLoopbacks);

    constexpr std::size_t s_count = 3 * 32 + 5;
    std::vector<std::string> sent;
    MulticastSender sender;
    for (std::size_t i = 0; i < s_count; ++i)
    {
        sent.push_back("datagram " + std::to_string(i) + std::string(i % 7, '.'));
        sender.send(group, port, sent.back());
    }
    unsigned char probed[s_receiverMaxMessageSize];
    for (std::size_t i = 0; i < s_count; ++i)
        ASSERT_GT(probe.receive(probed, sizeof probed, 5000, nullptr), 0);
    receiver.step();

    EXPECT_EQ(listener.datagrams(), sent);
    EXPECT_EQ(listener.batches(), (std::vector<std::size_t> {32, 32, 32, 5}));
    ASSERT_EQ(kept.size(), s_count / 3 + 1);
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i]->buffer.toString(), sent[3 * i]);
}

TEST(ThreadedMulticastReceiverNetworkTest, ReportsInactivityOnceTheTimeOutHasPassed)
{
    RecordingListener listener;
    RecordingListener bound;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(100);
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.join("239.255.42.9", 42009, s_receiverLoopbacks, listener);
    EXPECT_EQ(receiver.getTimeout(feed), 100u);

    // The first pass finds the feed fresh and waits for its deadline.
    const auto start = Clock::now();
    receiver.step();
    EXPECT_GE(millisecondsSince(start), 50);
    EXPECT_LT(millisecondsSince(start), 2000);

    // A pass after the deadline reports the silence (and waits for the next
    // deadline, so it is bounded too).
    for (int pass = 0; pass < 20 && listener.inactivity().empty(); ++pass)
        receiver.step();
    ASSERT_FALSE(listener.inactivity().empty());
    EXPECT_GE(listener.inactivity().front(), 100u);
    EXPECT_LT(millisecondsSince(start), 2000);

    // Without a time-out the feed is not watched for silence.
    receiver.setTimeout(feed, ThreadedMulticastReceiver::noValue_);
    EXPECT_EQ(receiver.getTimeout(feed), ThreadedMulticastReceiver::noValue_);
    receiver.setDefaultTimeout(s_passBoundMs);
    receiver.join("239.255.42.10", 42009, s_receiverLoopbacks, bound);
    const std::size_t reports = listener.inactivity().size();
    for (int pass = 0; pass < 3; ++pass)
        receiver.step();
    EXPECT_EQ(listener.inactivity().size(), reports);
}

// A listener that also counts its wake-ups.
class WakingListener : public RecordingListener
{
public:
    void onWakeUp() override { ++wakeUps; }
    int wakeUps = 0;
};

// A wake-up asked for comes at its time although nothing arrives and no
// silence check is due; a later request replaces an earlier one.
TEST(ThreadedMulticastReceiverNetworkTest, AWakeUpComesAtItsTimeWithoutADatagram)
{
    WakingListener listener;
    RecordingListener bound;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.join("239.255.42.13", 42013, s_receiverLoopbacks, listener);
    const std::uint64_t asked = ThreadedMulticastReceiver::monotonicNowMs();
    receiver.wakeAt(feed, asked + 10000);
    receiver.wakeAt(feed, asked + 80);
    // Without the request the pass would wait for ever.
    for (int pass = 0; pass < 20 && listener.wakeUps == 0; ++pass)
        receiver.step();
    EXPECT_EQ(listener.wakeUps, 1);
    EXPECT_GE(ThreadedMulticastReceiver::monotonicNowMs(), asked + 80);
    EXPECT_TRUE(listener.inactivity().empty());
    // The replaced request never comes.
    receiver.setDefaultTimeout(s_passBoundMs);
    receiver.join("239.255.42.14", 42013, s_receiverLoopbacks, bound);
    for (int pass = 0; pass < 3; ++pass)
        receiver.step();
    EXPECT_EQ(listener.wakeUps, 1);

    // Moved later before it came: it comes once, at the later time.
    const std::uint64_t again = ThreadedMulticastReceiver::monotonicNowMs();
    receiver.wakeAt(feed, again + 40);
    receiver.wakeAt(feed, again + 150);
    for (int pass = 0; pass < 40 && listener.wakeUps == 1; ++pass)
        receiver.step();
    EXPECT_EQ(listener.wakeUps, 2);
    EXPECT_GE(ThreadedMulticastReceiver::monotonicNowMs(), again + 150);
    for (int pass = 0; pass < 3; ++pass)
        receiver.step();
    EXPECT_EQ(listener.wakeUps, 2);
}

// A wake-up that falls due while datagrams wait in the feed's socket comes
// only once the socket has been read until empty (the listener decides on
// everything the socket held), in the same pass, in batches.
TEST(ThreadedMulticastReceiverNetworkTest, AWakeUpComesOnceTheSocketHasBeenReadUntilEmpty)
{
    class Listener : public RecordingListener
    {
    public:
        void onWakeUp() override { seenAtWakeUp.push_back(datagrams().size()); }
        std::vector<std::size_t> seenAtWakeUp;
    };
    Listener listener;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    const char* group = "239.255.42.15";
    const int port = 42015;
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.join(group, port, s_receiverLoopbacks, listener);
    // Joined last: once it has the last datagram, so has the feed's socket.
    Quarn::Networking::MulticastClient probe(
        Quarn::Networking::MulticastJoinOptions::BindToGroupAddress, Quarn::Networking::MulticastClientWording::Ice);
    probe.join(group, port, s_receiverLoopbacks);

    constexpr std::size_t s_count = 3 * 32 + 5;
    MulticastSender sender;
    for (std::size_t i = 0; i < s_count; ++i)
        sender.send(group, port, "datagram " + std::to_string(i));
    unsigned char probed[s_receiverMaxMessageSize];
    for (std::size_t i = 0; i < s_count; ++i)
        ASSERT_GT(probe.receive(probed, sizeof probed, 5000, nullptr), 0);
    // Due already: the pass's timers run before its wait for data.
    receiver.wakeAt(feed, ThreadedMulticastReceiver::monotonicNowMs());
    receiver.step();

    EXPECT_EQ(listener.seenAtWakeUp, (std::vector<std::size_t> {s_count}));
    EXPECT_EQ(listener.batches(), (std::vector<std::size_t> {32, 32, 32, 5}));
}

// Silent feeds are checked once per time-out, not once per pass: a busy feed
// that makes many passes does not make them report more often.
TEST(ThreadedMulticastReceiverNetworkTest, SilentFeedsAreCheckedPerTimeOutNotPerPass)
{
    constexpr std::size_t s_silentFeeds = 8;
    constexpr std::size_t s_timeoutMs = 50;
    constexpr int s_datagrams = 300;
    RecordingListener silent[s_silentFeeds];
    RecordingListener busy;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_timeoutMs);
    for (std::size_t i = 0; i < s_silentFeeds; ++i)
        receiver.join(("239.255.42." + std::to_string(30 + i)).c_str(), 42030, s_receiverLoopbacks, silent[i]);
    receiver.join("239.255.42.29", 42030, s_receiverLoopbacks, busy);
    auto allReported = [&] {
        for (const RecordingListener& listener : silent)
            if (listener.inactivity().empty())
                return false;
        return true;
    };
    for (int pass = 0; pass < 100 && !allReported(); ++pass)
        receiver.step();
    ASSERT_TRUE(allReported());

    std::size_t before[s_silentFeeds];
    for (std::size_t i = 0; i < s_silentFeeds; ++i)
        before[i] = silent[i].inactivity().size();
    const auto start = Clock::now();
    MulticastSender sender;
    int passes = 0;
    for (int i = 0; i < s_datagrams; ++i)
    {
        sender.send("239.255.42.29", 42030, "busy " + std::to_string(i));
        const std::size_t want = static_cast<std::size_t>(i) + 1;
        ASSERT_TRUE(stepUntil(receiver, [&] { return busy.datagrams().size() >= want; }));
        ++passes;
    }
    const std::size_t bound = static_cast<std::size_t>(millisecondsSince(start)) / s_timeoutMs + 2;
    for (std::size_t i = 0; i < s_silentFeeds; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_LE(silent[i].inactivity().size() - before[i], bound) << passes << " passes";
    }
}

TEST(ThreadedMulticastReceiverNetworkTest, DirectDropReportsOnceAndTheFeedIsNeverReceived)
{
    RecordingListener dropped;
    RecordingListener kept;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.join("239.255.42.11", 42011, s_receiverLoopbacks, dropped);
    receiver.join("239.255.42.12", 42011, s_receiverLoopbacks, kept);

    receiver.drop(feed);
    EXPECT_EQ(dropped.drops(), 1);
    receiver.drop(feed);
    EXPECT_EQ(dropped.drops(), 1);

    MulticastSender sender;
    sender.send("239.255.42.11", 42011, "to the dropped feed");
    sender.send("239.255.42.12", 42011, "to the kept feed");
    ASSERT_TRUE(stepUntil(receiver, [&] { return !kept.datagrams().empty(); }));
    receiver.step();
    EXPECT_TRUE(dropped.datagrams().empty());
    EXPECT_EQ(dropped.drops(), 1);
    EXPECT_EQ(kept.drops(), 0);
}

TEST(ThreadedMulticastReceiverNetworkTest, AFeedDroppedByACallbackHearsNoMoreInThatPass)
{
    RecordingListener dropping;
    RecordingListener dropped;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    receiver.join("239.255.42.20", 42020, s_receiverLoopbacks, dropping);
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.join("239.255.42.21", 42020, s_receiverLoopbacks, dropped);
    dropping.onData = [&](RecordingListener::Message&) { receiver.drop(feed); };

    // Both datagrams are queued before the pass, which serves the feeds in
    // join order.
    MulticastSender sender;
    sender.send("239.255.42.21", 42020, "too late");
    sender.send("239.255.42.20", 42020, "drop the other");
    receiver.step();
    receiver.step();

    EXPECT_EQ(dropping.datagrams(), std::vector<std::string> {"drop the other"});
    EXPECT_EQ(dropped.drops(), 1);
    EXPECT_TRUE(dropped.datagrams().empty());
}

// A listener that drops its own feed in the middle of a batch hears nothing
// more of it: neither the rest of the batch nor its end.
TEST(ThreadedMulticastReceiverNetworkTest, AFeedDroppedInItsBatchHearsNoMoreOfIt)
{
    RecordingListener listener;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    const char* group = "239.255.42.22";
    const int port = 42022;
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.join(group, port, s_receiverLoopbacks, listener);
    listener.onData = [&](RecordingListener::Message&) { receiver.drop(feed); };
    // Joined last: once it has the last datagram, so has the feed's socket.
    Quarn::Networking::MulticastClient probe(
        Quarn::Networking::MulticastJoinOptions::BindToGroupAddress, Quarn::Networking::MulticastClientWording::Ice);
    probe.join(group, port, s_receiverLoopbacks);

    MulticastSender sender;
    for (const char* datagram : {"drops its feed", "same batch", "same batch too"})
        sender.send(group, port, datagram);
    unsigned char probed[s_receiverMaxMessageSize];
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(probe.receive(probed, sizeof probed, 5000, nullptr), 0);
    // One pass: the next would wait without end, the receiver holding no feed
    // with a time-out.
    receiver.step();

    EXPECT_EQ(listener.events(), (std::vector<std::string> {"batch begin", "data", "drop"}));
}

// Regression: a direct-mode drop read the handle before finding it listed,
// and so read freed memory when the handle had been released by a pass.
TEST(ThreadedMulticastReceiverNetworkTest, DropOfAHandleAlreadyReleasedTouchesNothing)
{
    RecordingListener dropped;
    RecordingListener bound;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.join("239.255.42.11", 42011, s_receiverLoopbacks, dropped);
    receiver.join("239.255.42.12", 42011, s_receiverLoopbacks, bound);
    receiver.drop(feed);
    receiver.step();

    receiver.drop(feed);
    EXPECT_EQ(dropped.drops(), 1);
    EXPECT_EQ(bound.drops(), 0);
}

TEST(ThreadedMulticastReceiverNetworkTest, DropAllFromAnotherThreadEndsAWaitingStep)
{
    RecordingListener listener;
    RecordingListener later;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.join("239.255.42.13", 42013, s_receiverLoopbacks, listener);

    // No feed has a time-out: only the drop-all ends the wait. The clock
    // starts before the thread does, so that a late start of this thread
    // cannot shorten the wait it measures.
    const auto start = Clock::now();
    std::thread other(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            receiver.dropAll();
        });
    receiver.step();
    other.join();
    EXPECT_GE(millisecondsSince(start), 40);
    EXPECT_EQ(listener.drops(), 1);

    // The mark stays: a feed joined later goes at the next pass, which does
    // not wait.
    ASSERT_NE(receiver.join("239.255.42.13", 42013, s_receiverLoopbacks, later), nullptr);
    EXPECT_EQ(later.drops(), 0);
    receiver.step();
    EXPECT_EQ(later.drops(), 1);
}

TEST(ThreadedMulticastReceiverNetworkTest, AFailedJoinTellsTheListenerAndLeavesNoFeed)
{
    RecordingListener failedJoin;
    RecordingListener failedSize;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    {
        RecordingListener& listener = failedJoin;
        EXPECT_THROW(receiver.join("239.255.42.14", 42014, {"255.255.255.255"}, listener), SystemException);
        EXPECT_EQ(listener.drops(), 1);
    }
    {
        RecordingListener& listener = failedSize;
        receiver.setDefaultBufferSize(2147483648u);
        try
        {
            receiver.join("239.255.42.14", 42014, s_receiverLoopbacks, listener);
            FAIL() << "joined";
        }
        catch (const Quarn::Util::Exception& e)
        {
            EXPECT_EQ(e.toString(),
                Quarn::Networking::detail::bufferSizeTooLargeText(
                    Quarn::Networking::MulticastClientWording::Ice, 2147483648u));
        }
        EXPECT_EQ(listener.drops(), 1);
    }
    // No feed remains to tell of the end.
    receiver.dropAll();
    receiver.step();
    EXPECT_EQ(failedJoin.drops(), 1);
    EXPECT_EQ(failedSize.drops(), 1);
}

TEST(ThreadedMulticastReceiverNetworkTest, UnicastFeedSendsAndReceivesThroughItsPeer)
{
    RecordingListener listener;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    receiver.setDefaultBufferSize(65536);
    Quarn::Testing::UdpPeer peer;
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.joinUnicast("127.0.0.1", peer.port(), listener);
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(receiver.getBufferSize(feed), 2u * 65536u);

    const std::string request = "request";
    EXPECT_EQ(Quarn::Networking::sendTo(
                  feed, reinterpret_cast<const unsigned char*>(request.data()), request.size(), ACE_INET_Addr()),
        7);
    int feedPort = -1;
    EXPECT_EQ(peer.receive(&feedPort), request);
    peer.sendTo(feedPort, "response");
    ASSERT_TRUE(stepUntil(receiver, [&] { return !listener.datagrams().empty(); }));
    EXPECT_EQ(listener.datagrams(), std::vector<std::string> {"response"});
    EXPECT_EQ(listener.senders().at(0).get_port_number(), 0);
}

// A read the system refuses is reported, not passed over: here the peer's
// port is closed, and the refusal comes back on the feed's next read.
TEST(ThreadedMulticastReceiverNetworkTest, AFailedReadIsReportedToTheListener)
{
    RecordingListener listener;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    receiver.setDefaultTimeout(s_passBoundMs);
    int closedPort = 0;
    {
        Quarn::Testing::UdpPeer gone;
        closedPort = gone.port();
    }
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.joinUnicast("127.0.0.1", closedPort, listener);
    const std::string request = "anybody there";
    Quarn::Networking::sendTo(
        feed, reinterpret_cast<const unsigned char*>(request.data()), request.size(), ACE_INET_Addr());
    ASSERT_TRUE(stepUntil(receiver, [&] { return !listener.errors().empty(); }));

    EXPECT_EQ(listener.errors().at(0).rfind("Cannot receive data : Connection refused", 0), 0u)
        << listener.errors().at(0);
    EXPECT_TRUE(listener.datagrams().empty());
}

TEST(ThreadedMulticastReceiverNetworkTest, MulticastFeedSendsToAnAddress)
{
    RecordingListener listener;
    ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, false);
    ThreadedMulticastReceiver::FeedHandle* feed = receiver.join("239.255.42.15", 42015, s_receiverLoopbacks, listener);
    Quarn::Testing::UdpPeer peer;
    const std::string bytes = "through the feed";
    Quarn::Networking::sendTo(feed, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        ACE_INET_Addr(static_cast<u_short>(peer.port()), "127.0.0.1"));
    EXPECT_EQ(peer.receive(), bytes);
}

// The receiving thread's first pass used to read the "thread running" mark
// its creator was still writing (a data race ThreadSanitizer reported): a
// feed joined right after construction must be served all the same.
TEST(ThreadedMulticastReceiverNetworkTest, AThreadedReceiverServesAFeedJoinedRightAfterItStarts)
{
    MulticastSender sender;
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        RecordingListener listener;
        {
            ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, true);
            receiver.join("239.255.42.31", 42031, s_receiverLoopbacks, listener);
            sender.send("239.255.42.31", 42031, "first");
            ASSERT_TRUE(eventually([&] { return !listener.datagrams().empty(); }));
            EXPECT_EQ(listener.datagrams(), std::vector<std::string> {"first"});
        }
        EXPECT_EQ(listener.drops(), 1);
    }
}

TEST(ThreadedMulticastReceiverNetworkTest, ThreadedModeDeliversDropsAndReleases)
{
    RecordingListener first;
    RecordingListener second;
    RecordingListener third;
    RecordingListener fourth;
    MulticastSender sender;
    {
        ThreadedMulticastReceiver receiver(s_receiverMaxMessageSize, true);
        EXPECT_THROW(receiver.step(), SystemException);

        ThreadedMulticastReceiver::FeedHandle* feed = receiver.join("239.255.42.16", 42016, s_receiverLoopbacks, first);
        receiver.setTimeout(feed, 60000);
        EXPECT_EQ(receiver.getTimeout(feed), 60000u);
        receiver.setBufferSize(feed, 50000, true);
        // The system doubles what it is asked for, for its own bookkeeping.
        EXPECT_EQ(receiver.getBufferSize(feed), 100000u);
        sender.send("239.255.42.16", 42016, "threaded");
        ASSERT_TRUE(eventually([&] { return !first.datagrams().empty(); }));
        EXPECT_EQ(first.datagrams(), std::vector<std::string> {"threaded"});

        // Dropped at once, on this thread, once.
        receiver.drop(feed);
        EXPECT_EQ(first.drops(), 1);
        receiver.drop(feed);
        EXPECT_EQ(first.drops(), 1);

        receiver.join("239.255.42.17", 42016, s_receiverLoopbacks, second);
        receiver.join("239.255.42.18", 42016, s_receiverLoopbacks, third);
        receiver.dropAll();
        EXPECT_EQ(second.drops(), 1);
        EXPECT_EQ(third.drops(), 1);

        // The thread goes on serving feeds joined after a drop-all.
        receiver.join("239.255.42.19", 42016, s_receiverLoopbacks, fourth);
        sender.send("239.255.42.16", 42016, "after the drop");
        sender.send("239.255.42.19", 42016, "after drop-all");
        ASSERT_TRUE(eventually([&] { return !fourth.datagrams().empty(); }));
        EXPECT_EQ(first.datagrams().size(), 1u);
        EXPECT_EQ(fourth.drops(), 0);
    }
    EXPECT_EQ(fourth.drops(), 1);
    EXPECT_EQ(first.drops(), 1);
}

}
