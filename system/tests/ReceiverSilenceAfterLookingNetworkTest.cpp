// A silence check decides after looking: a feed whose socket holds a
// datagram when its silence falls due (the receiving thread was held
// elsewhere past the time-out) is not reported silent, so that a listener
// whose silence report runs its timed decisions (the ICE feed's gap wait)
// never decides without what waits; a wake-up due in the same pass comes
// once the datagram has been delivered.
#include "system/ThreadedMulticastReceiver.h"

#include "system/MulticastClient.h"
#include "system/MulticastClientTexts.h"
#include "system/tests/support/RecordingListener.h"
#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Quarn::Networking::MulticastClient;
using Quarn::Networking::ThreadedMulticastReceiver;
using Quarn::Testing::MulticastSender;
using Quarn::Testing::RecordingListener;
using Quarn::Testing::stepUntil;

const std::vector<std::string> s_silenceLoopbacks {"127.0.0.1"};
constexpr std::size_t s_maxMessageSize = 2048;
constexpr std::uint64_t s_timeoutMs = 40;

// Records datagrams, silences and wake-ups in the order they come.
class OrderListener : public RecordingListener
{
public:
    void onDataReceived(Message& message, const ACE_INET_Addr& from) override
    {
        RecordingListener::onDataReceived(message, from);
        seen.push_back(std::string(reinterpret_cast<const char*>(message->buffer.data()), message->buffer.length()));
    }
    void onInactivity(unsigned long elapsedMs) override
    {
        RecordingListener::onInactivity(elapsedMs);
        seen.push_back("silence");
    }
    void onWakeUp() override { seen.push_back("wake"); }

    // Touched by the stepping thread only: the test's.
    std::vector<std::string> seen;
};

// Waits for the monotonic clock to pass dueMs: the checks due by then fall
// due while no pass runs, as when the receiving thread is held.
void holdPast(std::uint64_t dueMs)
{
    while (ThreadedMulticastReceiver::monotonicNowMs() <= dueMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ReceiverSilenceAfterLookingNetworkTest, ASilenceFallingDueWhileADatagramWaitsIsNoSilence)
{
    struct Case
    {
        const char* name;
        // A datagram waits in the socket when the checks fall due.
        bool queued;
        // A wake-up asked for, in ms after the first datagram was read
        // (0: none); after the silence falls due unless said otherwise.
        std::uint64_t wakeAfterMs;
        // What the listener hears in the pass that finds the checks due.
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"held past the silence, a datagram queued", true, 0, {"second"}},
        {"held past the silence and a wake-up, a datagram queued", true, s_timeoutMs + 20, {"second", "wake"}},
        {"held past a wake-up due before the silence, a datagram queued", true, 5, {"second", "wake"}},
        {"held past the silence, nothing queued", false, 0, {"silence"}},
        {"held past the silence and a wake-up, nothing queued", false, s_timeoutMs + 20, {"silence", "wake"}},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string group = "239.255.44." + std::to_string(1 + index++);
        const int port = 44001;
        OrderListener listener;
        ThreadedMulticastReceiver receiver(s_maxMessageSize, false);
        receiver.setDefaultTimeout(s_timeoutMs);
        ThreadedMulticastReceiver::FeedHandle* feed = receiver.join(group.c_str(), port, s_silenceLoopbacks, listener);
        // Joined last: once it has a datagram, so has the feed's socket.
        MulticastClient probe(
            Quarn::Networking::MulticastJoinOptions::BindToGroupAddress, Quarn::Networking::MulticastClientWording::Ice);
        probe.join(group.c_str(), port, s_silenceLoopbacks);
        unsigned char probed[s_maxMessageSize];
        MulticastSender sender;

        sender.send(group, port, "first");
        ASSERT_GT(probe.receive(probed, sizeof probed, 5000, nullptr), 0);
        ASSERT_TRUE(stepUntil(receiver, [&] { return listener.datagrams().size() == 1; }));
        const std::uint64_t read = ThreadedMulticastReceiver::monotonicNowMs();
        if (c.wakeAfterMs != 0)
            receiver.wakeAt(feed, read + c.wakeAfterMs);
        if (c.queued)
        {
            sender.send(group, port, "second");
            ASSERT_GT(probe.receive(probed, sizeof probed, 5000, nullptr), 0);
        }
        // Every check asked for so far is due, and the feed's last delivery
        // lies more than its time-out back.
        holdPast(read + 2 * s_timeoutMs);
        listener.seen.clear();
        receiver.step();
        EXPECT_EQ(listener.seen, c.heard);
    }
}

}
