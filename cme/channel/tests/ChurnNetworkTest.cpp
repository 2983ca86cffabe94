// Memory over start and stop: channels on one feed engine, stopped and
// started again and again while heartbeats flow, hold no more heap after
// many cycles than after the first ones; what a run held (the packets it
// queued) is not kept by the runs after it.
#include "cme/channel/tests/support/ChurnRig.h"

#include "cme/channel/tests/support/ChannelRecorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace Quarn::CME::Telq
{
namespace
{

// The ports and groups of this program's channels: 47001 to 47040 on
// 239.255.77.x.
Testing::ChurnSettings churnSettings(const SessionSettings& session)
{
    Testing::ChurnSettings settings;
    settings.channels = 4;
    settings.workers = 2;
    settings.portBase = 47000;
    settings.groupBase = 77;
    // A run holds the packets it received since its start (while it queues
    // them, or until the cache has them back): few, when they come slowly.
    settings.heartbeatIntervalUs = 5000;
    settings.session = session;
    return settings;
}

// A packet block is about 1.5 KB: 64 KB is some 40 packets over the 4
// channels, or 550 bytes for every start of the cycles measured.
constexpr std::int64_t s_heapBoundBytes = 64 * 1024;

// Runs `cycles` cycles; the least heap in use after one of them. The runs
// hold the packets they received since their start, as many as the cycle
// took time: the least of a few is what every run holds for good.
std::int64_t leastHeapOver(Testing::ChurnRig& rig, int cycles)
{
    std::int64_t least = INT64_MAX;
    for (int i = 0; i < cycles; ++i)
    {
        if (!rig.cycle())
        {
            ADD_FAILURE() << rig.failure();
            return 0;
        }
        least = std::min(least, Testing::heapBytesInUse());
    }
    return least;
}

TEST(Churn, HeapIsFlatOverStartAndStop)
{
    struct Case
    {
        const char* name;
        SessionSettings session;
        bool together;
    };
    const Case cases[] = {
        {"packets processed: no join recovery, the opening gap written off, each channel in turn",
         Testing::ChurnSettings::defaultSession(), false},
        {"packets processed, every channel stopped, then every channel started",
         Testing::ChurnSettings::defaultSession(), true},
        {"packets queued behind a join recovery whose feeds stay silent", SessionSettings(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::ChurnSettings settings = churnSettings(c.session);
        settings.together = c.together;
        Testing::ChurnRig rig(settings);
        ASSERT_TRUE(rig.startAll()) << rig.failure();
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(rig.cycle()) << rig.failure();
        const std::int64_t first = leastHeapOver(rig, 5);
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(rig.cycle()) << rig.failure();
        const std::int64_t last = leastHeapOver(rig, 5);
        EXPECT_LE(last - first, s_heapBoundBytes)
            << "least heap over cycles 6 to 10 " << first << " bytes, over cycles 36 to 40 " << last;
    }
}

// A run that queued many packets (a join recovery that waited long) gives
// them back: the runs after it hold what they queue themselves.
TEST(Churn, PacketsOfALongRunAreNotKeptByTheRunsAfterIt)
{
    Testing::ChurnRig rig(churnSettings(SessionSettings()));
    ASSERT_TRUE(rig.startAll()) << rig.failure();
    const std::int64_t before = leastHeapOver(rig, 5);
    // 200 packets a channel: some 1.1 MB over the 4 channels.
    ASSERT_TRUE(rig.cycle(200)) << rig.failure();
    const std::int64_t held = Testing::heapBytesInUse();
    const std::int64_t after = leastHeapOver(rig, 5);
    // The long run did hold them (less what the short runs held before
    // it), so the check below means something.
    EXPECT_GE(held - before, 4 * 150 * 1420);
    EXPECT_LE(after - before, s_heapBoundBytes)
        << "heap before the long run " << before << " bytes, during it " << held << ", after it " << after;
}

}
}
