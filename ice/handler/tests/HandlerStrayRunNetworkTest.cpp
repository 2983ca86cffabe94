// Runs of strays against a live group, end to end on loopback: a table of
// datagram scripts and what the client is told of each; a replay of each
// run's log gives the client the same calls.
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

// Several strays: what the client is told. Strays that do not go on in
// sequence after the wait of silence are dropped, each told, when the
// numbering goes on: no gap. Strays that do (in sequence, the numbering
// followed silent for gapTimeoutInMilliseconds) are followed: a PacketGap,
// then, once the stray numbering is silent for the wait, the real one is
// followed back, from the first of its blocks the feed kept, with an error
// naming the numbering left and a PacketGap; the books are built anew from
// there, and no stray's order is left in them.
TEST(HandlerEndToEnd, WhatTheClientIsToldOfRunsOfStraysLiveAndInReplay)
{
    const std::uint64_t margin = 10000;
    const AlphaScript scripts[] = {
        {"2..5, 1,000,000, 1,000,001, 6..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 1000000}, {AlphaStep::Stray, 1000001},
                {AlphaStep::Real, 6, 20}},
            {droppedLine(1000000, 1000001, beyondMargin(margin, 6), 6)}},
        {"1,000,000, 1,000,001 first, 2..6, quiet, 7..20", margin,
            {{AlphaStep::Stray, 1000000}, {AlphaStep::Stray, 1000001}, {AlphaStep::BookAnew}, {AlphaStep::Real, 2, 6},
                {AlphaStep::Quiet}, {AlphaStep::Real, 7, 20}},
            {leavesLine(7, 1000000, 1000002, 2), gapLine(1000002, 2)}},
        {"2..5, 1,000,000, quiet, 2,000,000, 6..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 1000000}, {AlphaStep::Quiet}, {AlphaStep::Stray, 2000000},
                {AlphaStep::Real, 6, 20}},
            {droppedLine(1000000, 1000000, beyondMargin(margin, 6), 6),
                droppedLine(2000000, 2000000, beyondMargin(margin, 6), 6)}},
        {"2..5, 1,000,000, quiet, 1,000,001, 6..10, quiet, 11..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 1000000}, {AlphaStep::Quiet}, {AlphaStep::Stray, 1000001},
                {AlphaStep::BookAnew}, {AlphaStep::Real, 6, 10}, {AlphaStep::Quiet}, {AlphaStep::Real, 11, 20}},
            {gapLine(6, 1000000), leavesLine(11, 1000000, 1000002, 6), gapLine(1000002, 6)}},
    };
    int index = 0;
    for (const AlphaScript& script : scripts)
    {
        SCOPED_TRACE(script.name);
        ASSERT_NO_FATAL_FAILURE(runAlphaScript(script, "replay-stray-run-" + std::to_string(index++)));
    }
}

}
}
}
}
}
}
