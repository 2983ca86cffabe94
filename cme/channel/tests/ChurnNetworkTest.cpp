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
    settings.session = session;
    return settings;
}

// Between two quiet cycles the heap in use moves by a few blocks of some
// 20 KB (a channel's or a worker's, made again by a later run): 128 KB
// is less than one packet block (about 1.5 KB) for every start of the 30
// cycles of 4 channels between the two.
constexpr std::int64_t s_heapBoundBytes = 128 * 1024;

// The heap in use after a quiet cycle (ChurnRig::quietCycle, which reads it
// once the feeds of the runs stopped went), the least of three.
std::int64_t quietHeap(Testing::ChurnRig& rig)
{
    std::int64_t least = INT64_MAX;
    for (int i = 0; i < 3; ++i)
    {
        std::int64_t bytes = 0;
        if (!rig.quietCycle(bytes))
        {
            ADD_FAILURE() << rig.failure();
            return 0;
        }
        least = std::min(least, bytes);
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
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(rig.cycle()) << rig.failure();
        const std::int64_t first = quietHeap(rig);
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(rig.cycle()) << rig.failure();
        const std::int64_t last = quietHeap(rig);
        EXPECT_LE(last - first, s_heapBoundBytes) << "heap after 10 cycles " << first << " bytes, after 40 " << last;
    }
}

// A run that queued many packets (a join recovery that waited long) gives
// them back: the runs after it hold what they queue themselves.
TEST(Churn, PacketsOfALongRunAreNotKeptByTheRunsAfterIt)
{
    Testing::ChurnRig rig(churnSettings(SessionSettings()));
    ASSERT_TRUE(rig.startAll()) << rig.failure();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(rig.cycle()) << rig.failure();
    const std::int64_t before = quietHeap(rig);
    // 300 packets a channel: some 1.7 MB over the 4 channels.
    ASSERT_TRUE(rig.cycle(300)) << rig.failure();
    const std::int64_t held = Testing::heapBytesInUse();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(rig.cycle()) << rig.failure();
    const std::int64_t after = quietHeap(rig);
    // The long run did hold them, so the check below means something.
    EXPECT_GE(held - before, 4 * 300 * 1420);
    EXPECT_LE(after - before, s_heapBoundBytes)
        << "heap before the long run " << before << " bytes, during it " << held << ", after it " << after;
}

}
}
