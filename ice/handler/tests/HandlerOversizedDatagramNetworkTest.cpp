// A datagram longer than the receive buffer: dropped, logged and told to the
// client as an error of its feed, and nothing else.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"
#include "ice/handler/tests/support/LiveRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{
namespace
{

// A datagram longer than the receive buffer (maxMulticastMessageBlockSize,
// 1400) is dropped, logged and told to the client as an error of the feed.
TEST(HandlerEndToEnd, ADatagramLongerThanTheBufferIsToldToTheClient)
{
    struct Case
    {
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {{"one byte over", 1401}, {"jumbo frame", 9000}, {"near the datagram limit", 65000}};
    FakeExchange exchange({definitions(), definitions()});
    HandlerRecorder recorder;
    Handler handler(exchange.settings());
    recorder.attach(handler);
    handler.start(s_subscriptions);
    ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
    Quarn::Testing::MulticastSender sender;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = "Received a datagram of " + std::to_string(c.length) + " bytes on feed "
            + s_alphaFeeds.liveGroup + ":" + std::to_string(s_alphaFeeds.livePort)
            + ", longer than the receive buffer of 1400 bytes (maxMulticastMessageBlockSize): it is dropped.";
        sender.send(s_alphaFeeds.liveGroup, s_alphaFeeds.livePort, std::string(c.length, 'x'));
        EXPECT_TRUE(recorder.waitLine(std::string("error Feed '") + s_alphaFeeds.liveGroup + ":"
            + std::to_string(s_alphaFeeds.livePort) + "' BadPacket " + text));
    }
    handler.stop();
    // Dropped, and nothing else: no feed error, no recovery.
    const Lines lines = recorder.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.compare(0, 10, "feedError ") == 0; }),
        0);
    EXPECT_EQ(recorder.count("state BooksResynchronizationStarted"), 1u);
    const std::string log = Quarn::Testing::readWholeFile(exchange.directory() / "logs/MorvaneCpp.log");
    std::size_t kept = 0;
    for (std::size_t at = log.find("Error:Commit failed, data corrupted"); at != std::string::npos;
         at = log.find("Error:Commit failed, data corrupted", at + 1))
        ++kept;
    EXPECT_EQ(3u, kept);
}

}
}
}
}
}
}
