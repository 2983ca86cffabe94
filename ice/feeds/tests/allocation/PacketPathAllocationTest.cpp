// The whole packet path (feed, dispatcher, feed client, order book processor,
// books, listeners) allocates nothing per packet in steady state, live and
// from the log player's hand-off in replay. A program
// of its own, so that nothing else runs in it: every heap allocation of the
// process is counted (AllocationCounter replaces operator new).
#include "ice/feeds/tests/support/AllocationCounter.h"
#include "ice/feeds/tests/support/SteadyPackets.h"

#include <gtest/gtest.h>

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

TEST(PacketPath, SteadyStatePacketsAllocateNothing)
{
    struct Case
    {
        const char* name;
        BookDepth::Enum depth;
        SteadyStream stream;
    };
    const Case cases[] = {
        {"full order depth", BookDepth::FOD, fullOrderDepthStream(7)},
        {"top 5 price levels", BookDepth::TOP5PL, priceLevelStream(7)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClientRig::Options options;
        options.depth = c.depth;
        // No recovery: the client follows the live feed at once.
        options.recovery.maximumNumberOfSnaphotRecoveryAttempts = 0;
        ClientRig rig(options);
        rig.recorder.recordMessages = false;
        ASSERT_EQ(rig.client->getState(), FeedState::Ready);
        Feed& feed = rig.client->liveFeed();

        PacketSender sender;
        for (const auto& packet : c.stream.warmUp)
        {
            sender.load(packet);
            sender.send(feed);
        }
        sender.load(c.stream.cycle);
        for (int i = 0; i < 100; ++i)
            sender.send(feed);
        rig.take();
        const std::uint64_t changesBefore = rig.recorder.bookChanges;

        const Quarn::Testing::AllocationCounter counter;
        for (int i = 0; i < 10000; ++i)
            sender.send(feed);
        EXPECT_EQ(counter.allocations(), 0u);

        EXPECT_TRUE(rig.take().empty());
        EXPECT_TRUE(sender.holdsDatagram());
        EXPECT_GE(rig.recorder.bookChanges - changesBefore, 10000u * 6u);

        // The same packets as the log player hands them in replay: the
        // record's bytes are copied into a message the feed keeps.
        for (int i = 0; i < 100; ++i)
            sender.replay(feed);
        rig.take();
        const std::uint64_t replayedBefore = rig.recorder.bookChanges;
        const Quarn::Testing::AllocationCounter replayCounter;
        for (int i = 0; i < 10000; ++i)
            sender.replay(feed);
        EXPECT_EQ(replayCounter.allocations(), 0u);
        EXPECT_TRUE(rig.take().empty());
        EXPECT_GE(rig.recorder.bookChanges - replayedBefore, 10000u * 6u);
    }
}

}
}
}
}
}
}
