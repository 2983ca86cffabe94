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

// Several strays: what the client is told. Strays amid traffic, in sequence
// or not, quiet group or not, are dropped, each run told, when the numbering
// goes on: no gap (a numbering is followed on three blocks in sequence with
// no block of the one followed among them, never on a clock). Two strays in
// sequence as the first blocks start the run (nothing tells them from the
// group's start); three in sequence with no real block among them are
// followed: a PacketGap. Either way the real numbering is followed back on
// its third block in sequence, from the first of them, with an error naming
// the numbering left and a PacketGap; the books are built anew from there,
// and no stray's order is left in them. Late blocks that an outage followed
// skipped are followed back the same way, and what the outage's numbering
// handed on is never handed on twice: a hole there, given up at once.
TEST(HandlerEndToEnd, WhatTheClientIsToldOfRunsOfStraysLiveAndInReplay)
{
    const std::uint64_t margin = 10000;
    const AlphaScript scripts[] = {
        {"2..5, 1,000,000, 1,000,001, 6..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 1000000}, {AlphaStep::Stray, 1000001},
                {AlphaStep::Real, 6, 20}},
            {droppedLine(1000000, 1000001, beyondMargin(margin, 6), 6)}},
        {"1,000,000, 1,000,001 first, 2..6, quiet, 7..20", margin,
            {{AlphaStep::StrayTaken, 1000000}, {AlphaStep::StrayTaken, 1000001}, {AlphaStep::BookAnew},
                {AlphaStep::Real, 2, 6}, {AlphaStep::Quiet}, {AlphaStep::Real, 7, 20}},
            {leavesLine(2, 4, 1000000, 1000002), gapLine(1000002, 2)}},
        {"2..5, 1,000,000, quiet, 2,000,000, 6..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 1000000}, {AlphaStep::Quiet}, {AlphaStep::Stray, 2000000},
                {AlphaStep::Real, 6, 20}},
            {droppedLine(1000000, 1000000, beyondMargin(margin, 6), 6),
                droppedLine(2000000, 2000000, beyondMargin(margin, 6), 6)}},
        {"2..5, 1,000,000, quiet, 1,000,001, 6..10, quiet, 11..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 1000000}, {AlphaStep::Quiet}, {AlphaStep::Stray, 1000001},
                {AlphaStep::Real, 6, 10}, {AlphaStep::Quiet}, {AlphaStep::Real, 11, 20}},
            {droppedLine(1000000, 1000001, beyondMargin(margin, 6), 6)}},
        {"2..5, 1,000,000, 1,000,001, 1,000,002, 6..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::StrayTaken, 1000000}, {AlphaStep::StrayTaken, 1000001},
                {AlphaStep::StrayTaken, 1000002}, {AlphaStep::BookAnew}, {AlphaStep::Real, 6, 20}},
            {gapLine(6, 1000000), leavesLine(6, 8, 1000000, 1000003), gapLine(1000003, 6)}},
        {"2..5, an outage: 40..42, then late 27..42 (margin 10), 43..60", 10,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Real, 40, 42}, {AlphaStep::Real, 27, 42}, {AlphaStep::BookAnew},
                {AlphaStep::Real, 43, 60}},
            {gapLine(6, 40), leavesLine(27, 29, 40, 43), gapLine(43, 27), gapLine(40, 40)}},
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
