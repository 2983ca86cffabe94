// Runs of strays against a live group, end to end on loopback, one table of
// datagram scripts: two far blocks in a row, amid traffic or as a run's
// first blocks; two single far blocks more than the wait apart on a quiet
// group; a stray within the margin on a quiet group. In each, once the old
// numbering goes on every real block reaches the book (a PacketGap told for
// a stray is allowed), the book is the one the real blocks since the last
// PacketGap build, and a replay of the run's log gives the same calls.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/AlphaGroupRun.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"
#include "ice/handler/tests/support/LiveRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

struct Step
{
    enum Kind
    {
        // Real blocks first..last, one order each.
        Real,
        // A stray block numbered `first`, one order.
        Stray,
        // Nothing is sent until the PacketGap (first: the number expected,
        // last: the block named) is told: a quiet group.
        WaitGap
    };
    Kind kind;
    std::uint32_t first;
    std::uint32_t last;
};

TEST(HandlerEndToEnd, RunsOfStraysNeverFreezeTheGroupLiveAndInReplay)
{
    struct Case
    {
        const char* name;
        std::uint64_t margin;
        std::vector<Step> steps;
        std::size_t gaps;
        std::size_t errors;
    };
    const Case cases[] = {
        {"2..5, 1000000, 1000001, 6..20", 10000,
            {{Step::Real, 2, 5}, {Step::Stray, 1000000, 0}, {Step::Stray, 1000001, 0}, {Step::Real, 6, 20}}, 0, 1},
        {"1000000, 1000001 as the run's first blocks, then 2..20", 10000,
            {{Step::Stray, 1000000, 0}, {Step::Stray, 1000001, 0}, {Step::Real, 2, 20}}, 1, 1},
        {"2..5, 1000000, quiet past the wait, 2000000, 6, 7..20", 10000,
            {{Step::Real, 2, 5}, {Step::Stray, 1000000, 0}, {Step::WaitGap, 6, 1000000}, {Step::Stray, 2000000, 0},
                {Step::Real, 6, 20}},
            2, 1},
        {"2..5, 14 (margin 10), quiet past the wait, 6..40", 10,
            {{Step::Real, 2, 5}, {Step::Stray, 14, 0}, {Step::WaitGap, 6, 14}, {Step::Real, 6, 40}}, 1, 1},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BothGroupsRun run;
        run.live.gapTimeoutInMilliseconds = 50;
        run.live.sequenceGapMargin = c.margin;
        ASSERT_NO_FATAL_FAILURE(run.start());
        // The real blocks since the last PacketGap waited for (a stray's
        // order is on the other side of the book, so a stray left in it
        // shows).
        OrderPackets real;
        std::size_t mark = run.recorder.size();
        for (const Step& step : c.steps)
        {
            if (step.kind == Step::Real)
            {
                for (std::uint32_t sequence = step.first; sequence <= step.last; ++sequence)
                    run.exchange.publish(s_alphaFeeds, false, real.packet(sequence));
            }
            else if (step.kind == Step::Stray)
            {
                run.exchange.publish(s_alphaFeeds, false,
                    packetOf(static_cast<std::int32_t>(step.first), {addModifyOrder(100, 7000, '2', 130, 1)}));
            }
            else
            {
                ASSERT_TRUE(run.recorder.waitLine(gapLine(step.first, step.last)));
                // The books start anew at the gap.
                real = OrderPackets();
                mark = run.recorder.size();
            }
        }
        EXPECT_TRUE(run.recorder.waitBook(0, 100, real.model.text(), mark));
        const Lines liveLines = run.stop();
        EXPECT_EQ(countPrefixed(liveLines, "warning PacketGap "), c.gaps);
        EXPECT_EQ(countPrefixed(liveLines, "error "), c.errors);
        EXPECT_EQ(countPrefixed(liveLines, "feedError "), 0u);
        ASSERT_NO_FATAL_FAILURE(run.expectReplayed(liveLines, "replay-stray-run-" + std::to_string(index++)));
    }
}

}
}
}
}
}
}
