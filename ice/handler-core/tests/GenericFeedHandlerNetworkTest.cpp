/*
 * Runs live handlers on loopback multicast and checks which thread delivers, how a run ends and
 * what becomes of the feeds. prepareFeeds hangs feed creation on the handler's prepare callback;
 * once started, the handler's thread creates the feeds and opens a gate. A test that sends passes
 * this gate first, then waits for the processor to record the datagram. Each test has its own port
 * and groups, so a datagram meant for one does not turn up in another.
 */
#include "ice/handler-core/GenericFeedHandler.h"

#include "ice/handler-core/tests/support/LoggerRig.h"
#include "ice/handler-core/tests/support/RecordingFeedHandler.h"
#include "ice/handler-core/tests/support/RecordingPacketProcessor.h"
#include "tests/support/Gate.h"
#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Quarn::HandlerCore::MarketData;
using Quarn::Testing::Gate;
using Quarn::Testing::LoggerRig;
using Quarn::Testing::MulticastSender;
using Quarn::Testing::RecordingFeedHandler;
using Quarn::Testing::RecordingPacketProcessor;
using State = GenericFeedHandler::State;
using Strings = std::vector<std::string>;

MulticastFeedConfig feedConfig(const std::string& group, int port, LoggerRig& rig, PacketProcessorIface& processor)
{
    MulticastFeedConfig config;
    config.name = "Feed " + group;
    config.address = group;
    config.port = port;
    config.logger = &rig.logger;
    config.packetProcessor = &processor;
    config.interfaces = {"127.0.0.1"};
    return config;
}

// Creates and starts one feed per group from the handler's thread, then
// opens `ready`: from then on the groups are joined.
void prepareFeeds(RecordingFeedHandler& handler, LoggerRig& rig, RecordingPacketProcessor& processor,
    const Strings& groups, int port, Gate& ready)
{
    // The groups and the port are copied because this runs later on the handler's thread, when the
    // caller's temporary list is gone.
    handler.onPrepare = [&rig, &processor, &ready, groups, port](RecordingFeedHandler& self) {
        for (const std::string& group : groups)
            self.createFeed(feedConfig(group, port, rig, processor), UdpFeedIds::Market).start();
        // Reached only if no group threw: a list with a bad group leaves the gate shut, so its
        // test must not wait there.
        ready.open();
    };
}

// Once the groups are joined, one datagram reaches the processor.
bool sendOnceReady(Gate& ready, RecordingPacketProcessor& processor, const std::string& group, int port)
{
    // UDP does not resend: a datagram sent before the join would be lost, and the wait below would
    // find nothing.
    ready.wait();
    MulticastSender().send(group, port, "ping");
    return processor.waitForLine("packet ping");
}

TEST(GenericFeedHandlerNetworkTest, DatagramsReachTheProcessorsOnTheHandlerThread)
{
    LoggerRig rig(Quarn::Logging::LogLevels::Info);
    RecordingPacketProcessor processor;
    std::thread::id deliveredOn;
    processor.setOnPacket([&] { deliveredOn = std::this_thread::get_id(); });
    {
        // The inner scope destroys the handler before the log is read, so the count below covers
        // both the stop and the destruction.
        RecordingFeedHandler handler(rig);
        Gate ready;
        prepareFeeds(handler, rig, processor, {"239.255.23.20"}, 23020, ready);
        std::thread::id handlerThread;
        handler.onState = [&](State::Enum state) {
            if (state == State::Started)
                handlerThread = std::this_thread::get_id();
        };
        handler.start();
        ASSERT_TRUE(sendOnceReady(ready, processor, "239.255.23.20", 23020));
        // Waits for the thread to end, so both thread ids are written before they are compared.
        handler.stop(true);
        EXPECT_EQ(handler.state(), State::Stopped);
        EXPECT_EQ(deliveredOn, handlerThread);
    }
    // The feed was told of its end once, before it went.
    const Strings messages = rig.output.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "[Feed 239.255.23.20] Dropped"), 1);
}

TEST(GenericFeedHandlerNetworkTest, AStopFromAProcessorCallbackEndsTheHandler)
{
    LoggerRig rig(Quarn::Logging::LogLevels::Info);
    RecordingPacketProcessor processor;
    RecordingFeedHandler handler(rig);
    Gate ready;
    prepareFeeds(handler, rig, processor, {"239.255.23.21"}, 23021, ready);
    // On the handler's thread stop(true) must not wait for itself.
    processor.setOnPacket([&handler] { handler.stop(true); });
    handler.start();
    ASSERT_TRUE(sendOnceReady(ready, processor, "239.255.23.21", 23021));
    ASSERT_TRUE(handler.waitForLine("state Stopped"));
    handler.join();
    EXPECT_EQ(handler.state(), State::Stopped);
    EXPECT_EQ(handler.lines(), (Strings {"state Started", "prepare feeds", "state Stopping", "state Stopped"}));
}

TEST(GenericFeedHandlerNetworkTest, AFailingJoinEndsLiveOperation)
{
    LoggerRig rig(Quarn::Logging::LogLevels::Info);
    RecordingPacketProcessor processor;
    RecordingFeedHandler handler(rig);
    Gate ready;
    // The good group comes first, so one feed is already started when the bad one throws.
    prepareFeeds(handler, rig, processor, {"239.255.23.22", "not a group"}, 23022, ready);
    handler.start();
    handler.join();
    EXPECT_EQ(handler.state(), State::Stopped);
    EXPECT_EQ(handler.lines(), (Strings {"state Started", "prepare feeds", "state Stopping", "state Stopped"}));
    EXPECT_FALSE(handler.failureText().empty());
    bool logged = false;
    for (const std::string& message : rig.output.messages())
        logged = logged || message == "[FeedHandler] Exception in handlerLoop: " + handler.failureText();
    EXPECT_TRUE(logged);
}

TEST(GenericFeedHandlerNetworkTest, DestroyingARunningHandlerReleasesTheReceiverBeforeItsFeeds)
{
    LoggerRig rig(Quarn::Logging::LogLevels::Info);
    RecordingPacketProcessor processor;
    auto handler = std::make_unique<RecordingFeedHandler>(rig);
    Gate ready;
    prepareFeeds(*handler, rig, processor, {"239.255.23.23", "239.255.23.24"}, 23023, ready);
    handler->start();
    ASSERT_TRUE(sendOnceReady(ready, processor, "239.255.23.24", 23023));
    // No stop comes first: the destructor itself has to end the running thread and drop both
    // feeds.
    handler.reset();
    std::size_t dropped = 0;
    for (const std::string& message : rig.output.messages())
        dropped += message.find("] Dropped") != std::string::npos ? 1 : 0;
    EXPECT_EQ(dropped, 2u);
}

}
