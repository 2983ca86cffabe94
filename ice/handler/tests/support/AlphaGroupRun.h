// What the loopback runs that script group Alpha block by block share: the
// feed's name as the client's errors give it, packets that each add one
// order with the model of the book they build, a handler started with both
// groups' books ready, and the counting of the client's lines.
#pragma once

// LiveRun.h brings the handler, the fake exchange, the recorder and gtest.
#include "ice/handler/tests/support/LiveRun.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace Quarn::ICE::iMpact::MarketData::Testing
{

inline const std::string s_alphaSource
    = std::string("Feed '") + s_alphaFeeds.liveGroup + ":" + std::to_string(s_alphaFeeds.livePort) + "'";

// Packets of group Alpha (market 100) that each add one order, numbered up
// to 2^32-1, with the model of the book they build.
struct OrderPackets
{
    Packet packet(std::uint32_t sequence)
    {
        const std::int64_t id = 1000 + static_cast<std::int64_t>(sequence);
        const std::int64_t price = 95 + static_cast<std::int64_t>(sequence % 11);
        const std::int32_t quantity = 1 + static_cast<std::int32_t>(sequence % 20);
        model.apply(id, '1', price, quantity);
        return packetOf(static_cast<std::int32_t>(sequence), {addModifyOrder(100, id, '1', price, quantity)});
    }

    ReferenceBook model;
};

// A packet on group Beta (market 200), so that the log holds a packet of
// each subscription and a replay has nothing to add about Beta.
inline void touchBeta(FakeExchange& exchange, HandlerRecorder& recorder)
{
    ReferenceBook model;
    model.apply(1, '2', 120, 3);
    const std::size_t mark = recorder.size();
    exchange.publish(s_betaOrderFeeds, false, packetOf(1, {addModifyOrder(200, 1, '2', 120, 3)}));
    EXPECT_TRUE(recorder.waitBook(1, 200, model.text(), mark));
}

// Starts the handler on both groups and waits for both books to be ready;
// call under ASSERT_NO_FATAL_FAILURE.
inline void startBothGroups(FakeExchange& exchange, HandlerRecorder& recorder, Handler& handler)
{
    recorder.attach(handler);
    handler.start(s_subscriptions);
    ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
    ASSERT_TRUE(recorder.waitLine("started 1 [200]"));
    touchBeta(exchange, recorder);
}

// A live run on a fake exchange of both groups: the handler's settings,
// which a test may change before start(), the handler started on both
// groups with both books ready, and the client's calls recorded; once it
// is stopped and gone (its log closed), a replay of its log.
struct BothGroupsRun
{
    BothGroupsRun()
        : exchange({definitions(), definitions()})
        , live(exchange.settings())
    {
    }

    // Call under ASSERT_NO_FATAL_FAILURE.
    void start()
    {
        handler.emplace(live);
        startBothGroups(exchange, recorder, *handler);
    }

    // The client's lines, the handler stopped and gone.
    Lines stop()
    {
        handler->stop();
        handler.reset();
        return recorder.lines();
    }

    // Fails at once, showing the live lines, when the test has failed so
    // far; else expects a replay of the log into `folder` of the exchange's
    // directory to give the live calls. Call under ASSERT_NO_FATAL_FAILURE.
    void expectReplayed(const Lines& liveLines, const std::string& folder) const
    {
        ASSERT_FALSE(::testing::Test::HasFailure()) << ::testing::PrintToString(liveLines);
        expectReplayGivesTheLiveCalls(live, liveLines, exchange.directory() / folder);
    }

    FakeExchange exchange;
    HandlerSettings live;
    HandlerRecorder recorder;
    std::optional<Handler> handler;
};

inline std::size_t countPrefixed(const Lines& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; }));
}

inline std::string gapLine(std::int64_t expected, std::int64_t reference)
{
    return "warning PacketGap Packet cache GAP. Received message block is out of sequence: expected sequence number "
           "is "
        + std::to_string(expected) + ", whereas block references to " + std::to_string(reference) + ".";
}

}
