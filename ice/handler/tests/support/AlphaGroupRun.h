// What the loopback runs that script group Alpha block by block share: the
// feed's name as the client's errors give it, packets that each add one
// order with the model of the book they build, a handler started with both
// groups' books ready, the counting of the client's lines, and a script of
// datagrams run against what the client is told.
#pragma once

// LiveRun.h brings the handler, the fake exchange, the recorder and gtest.
#include "ice/handler/tests/support/LiveRun.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Packets on group Beta (market 200), so that the log holds packets of
// each subscription and a replay has nothing to add about Beta: two, since
// a live feed starts its run on two blocks in sequence (the first reaches
// the client when the second comes).
inline void touchBeta(FakeExchange& exchange, HandlerRecorder& recorder)
{
    ReferenceBook model;
    model.apply(1, '2', 120, 3);
    model.apply(2, '2', 121, 4);
    const std::size_t mark = recorder.size();
    exchange.publish(s_betaOrderFeeds, false, packetOf(1, {addModifyOrder(200, 1, '2', 120, 3)}));
    exchange.publish(s_betaOrderFeeds, false, packetOf(2, {addModifyOrder(200, 2, '2', 121, 4)}));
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
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
        [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; }));
}

inline std::string gapLine(std::int64_t expected, std::int64_t reference)
{
    return "warning PacketGap Packet cache GAP. Received message block is out of sequence: expected sequence number "
           "is "
        + std::to_string(expected) + ", whereas block references to " + std::to_string(reference) + ".";
}

inline const std::string s_alphaAddress
    = std::string(s_alphaFeeds.liveGroup) + ":" + std::to_string(s_alphaFeeds.livePort);

// The error told when blocks far from the numbering followed, in sequence
// from `far` to `last`, are dropped because that numbering went on (block
// `by`); `where` says where they lay.
inline std::string droppedLine(std::int64_t far, std::int64_t last, const std::string& where, std::int64_t by)
{
    const std::string blocks = far == last
        ? "Message block with sequence number " + std::to_string(far) + " on feed " + s_alphaAddress + " is"
        : "Message blocks with sequence numbers " + std::to_string(far) + " to " + std::to_string(last) + " on feed "
            + s_alphaAddress + " are";
    return "error " + s_alphaSource + " Generic " + blocks + " dropped: " + where
        + ", and the numbering went on without it (block " + std::to_string(by) + ").";
}

inline std::string beyondMargin(std::uint64_t margin, std::int64_t expected)
{
    return "numbered beyond sequenceGapMargin (" + std::to_string(margin) + ") past the expected sequence number "
        + std::to_string(expected);
}

// The error told when the kept blocks `start` to `last` (three in sequence,
// with no block of the numbering followed among them) go on below the
// numbering followed (from its first number `from`, `expecting` next): the
// feed leaves it, and follows them from `start`.
inline std::string leavesLine(std::int64_t start, std::int64_t last, std::int64_t from, std::int64_t expecting)
{
    return "error " + s_alphaSource + " Generic Message blocks with sequence numbers " + std::to_string(start)
        + " to " + std::to_string(last) + " on feed " + s_alphaAddress
        + " go on in sequence below the numbering followed, with no block of it among them: the feed leaves that "
          "numbering (from "
        + std::to_string(from) + ", expecting " + std::to_string(expecting) + ") and follows this one from block "
        + std::to_string(start) + ".";
}

// The error told when the kept block `far` is dropped because two blocks in
// sequence started the run, the feed following no numbering before. The
// text goes on "at block <first of the two> instead.", but the recorder cuts
// an error at its first " at " (where the frame lines of an error begin).
inline std::string notStartedLine(std::int64_t far)
{
    return "error " + s_alphaSource + " Generic Message block with sequence number " + std::to_string(far)
        + " on feed " + s_alphaAddress
        + " is dropped: kept while the feed follows no numbering yet, and the feed starts its run";
}

// The error told when block `first` differs from the block of its number
// that the feed handed on (a PacketGap naming it follows).
inline std::string differsLine(std::int64_t first)
{
    return "error " + s_alphaSource + " Generic Message block with sequence number " + std::to_string(first)
        + " on feed " + s_alphaAddress
        + " differs from the block of that number the feed handed on (in its send time, message count or first "
          "number): nothing tells which of the two is the group's, and what the books took from it is voided (a "
          "PacketGap).";
}

// The error told when block `first` differs from the block holding its
// number that the feed handed on before its last reset.
inline std::string differsBeforeResetLine(std::int64_t first)
{
    return "error " + s_alphaSource + " Generic Message block with sequence number " + std::to_string(first)
        + " on feed " + s_alphaAddress
        + " differs from the block of that number the feed handed on before its last reset (in its send time, "
          "message count or first number): nothing tells which of the two is the group's, and it is dropped.";
}

// The send time in the header of a stray block (the real blocks': 1234).
constexpr std::int64_t s_straySentTime = 4321;

// A step of a script of group Alpha's datagrams (runAlphaScript).
struct AlphaStep
{
    enum Kind
    {
        // Real blocks first..last, one order each, 100 us apart.
        Real,
        // A stray block numbered `first`: one order on the other side of
        // the book, so that one left in the book shows (`last` orders when
        // more than one), sent at another time than the real blocks (a
        // stray has a sender of its own).
        Stray,
        // The same stray, which the client's feed takes for a block of the
        // group (no rule tells it apart): the book holds its order, until a
        // BookAnew.
        StrayTaken,
        // A bare 16-byte header numbered `first` that says it holds `last`
        // messages.
        Header,
        // Nothing is sent for twice gapTimeoutInMilliseconds: the silence
        // is the input here, there is no event to wait for.
        Quiet,
        // Nothing is sent until the PacketGap (first: the number expected,
        // last: the block named) is told.
        WaitGap,
        // The book is built anew from here on (after a gap): the real
        // blocks after this step are the book at the end.
        BookAnew
    };
    Kind kind;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// A script and what the client is told: its error and PacketGap lines, in
// order (an error line may go on after the text given, with a dump of the
// datagram).
struct AlphaScript
{
    const char* name;
    std::uint64_t margin;
    std::vector<AlphaStep> steps;
    std::vector<std::string> told;
};

// Runs `script` live on a handler started on both groups
// (gapTimeoutInMilliseconds 100), then expects exactly its lines told, the
// book of the real blocks after the last BookAnew, no snapshot recovery, no
// restart, no feed error, and a replay of the log into `replayFolder` giving
// the same calls. Call under ASSERT_NO_FATAL_FAILURE.
inline void runAlphaScript(const AlphaScript& script, const std::string& replayFolder)
{
    BothGroupsRun run;
    run.live.gapTimeoutInMilliseconds = 100;
    run.live.sequenceGapMargin = script.margin;
    ASSERT_NO_FATAL_FAILURE(run.start());
    const std::size_t recoveries = run.recorder.count("state BooksResynchronizationStarted");
    OrderPackets real;
    std::size_t mark = run.recorder.size();
    for (const AlphaStep& step : script.steps)
    {
        if (step.kind == AlphaStep::Real)
        {
            for (std::uint32_t sequence = step.first; sequence <= step.last; ++sequence)
            {
                run.exchange.publish(s_alphaFeeds, false, real.packet(sequence));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        else if (step.kind == AlphaStep::Stray || step.kind == AlphaStep::StrayTaken)
        {
            std::vector<std::vector<char>> orders;
            for (std::uint32_t i = 0; i < std::max(step.last, 1u); ++i)
            {
                orders.push_back(addModifyOrder(100, 7000 + i, '2', 130 + i, 1));
                if (step.kind == AlphaStep::StrayTaken)
                    real.model.apply(7000 + i, '2', 130 + static_cast<std::int64_t>(i), 1);
            }
            Packet stray = packetOf(static_cast<std::int32_t>(step.first), orders);
            stray.sentTime = s_straySentTime;
            run.exchange.publish(s_alphaFeeds, false, stray);
        }
        else if (step.kind == AlphaStep::Header)
        {
            Packet packet;
            packet.sequence = static_cast<std::int32_t>(step.first);
            run.exchange.publishBytes(
                s_alphaFeeds, false, packet.bytes().replace(7, 1, 1, static_cast<char>(step.last)));
        }
        else if (step.kind == AlphaStep::Quiet)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * run.live.gapTimeoutInMilliseconds));
        }
        else if (step.kind == AlphaStep::WaitGap)
        {
            ASSERT_TRUE(run.recorder.waitLine(gapLine(step.first, step.last)));
        }
        else
        {
            real = OrderPackets();
            mark = run.recorder.size();
        }
    }
    EXPECT_TRUE(run.recorder.waitBook(0, 100, real.model.text(), mark));
    for (const std::string& line : script.told)
        EXPECT_TRUE(run.recorder.waitUntil([&] { return countPrefixed(run.recorder.linesUnlocked(), line) > 0; }))
            << line;
    EXPECT_EQ(run.recorder.book(100), real.model.text());
    // A give-up or a change of numbering starts the books anew without a
    // recovery of the handler; nothing restarts it.
    EXPECT_EQ(run.recorder.count("state BooksResynchronizationStarted"), recoveries);
    EXPECT_EQ(run.recorder.count("state Started"), 1u);
    const Lines liveLines = run.stop();
    Lines told;
    for (const std::string& line : liveLines)
        if (line.compare(0, 6, "error ") == 0 || line.compare(0, 18, "warning PacketGap ") == 0)
            told.push_back(line);
    // Each line as the script gives it, or the script's line and what the
    // error adds after it (a dump of the datagram).
    bool same = told.size() == script.told.size();
    for (std::size_t i = 0; same && i < told.size(); ++i)
        same = told[i].compare(0, script.told[i].size(), script.told[i]) == 0;
    EXPECT_TRUE(same) << ::testing::PrintToString(told);
    EXPECT_EQ(countPrefixed(liveLines, "feedError "), 0u);
    ASSERT_NO_FATAL_FAILURE(run.expectReplayed(liveLines, replayFolder));
}

}
