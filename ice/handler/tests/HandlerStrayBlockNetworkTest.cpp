// What a block numbered far ahead, a block that does not frame and a number
// past 2^31-1 do to a live group, end to end on loopback, as datagram
// scripts: a stray far ahead never stops the group (dropped when the
// numbering goes on, its give-up taken back when the wait ran out; a stray
// of its number but another end is no copy of it); a real
// jump is still one PacketGap and the books rebuilt; a stray taken as the
// first block of a run is taken back when the real numbering goes on below
// it; a block that does not
// frame and a number past the largest are told and change nothing. A replay
// of each run's log gives the client the same calls.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/AlphaGroupRun.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"
#include "ice/handler/tests/support/LiveRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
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

const std::string s_alphaAddress = std::string(s_alphaFeeds.liveGroup) + ":" + std::to_string(s_alphaFeeds.livePort);

std::string strayError(std::int64_t stray)
{
    return "error " + s_alphaSource + " Generic Message block with sequence number " + std::to_string(stray)
        + " on feed " + s_alphaAddress + " is dropped: ";
}

// A handler started with both groups' books ready, blocks 2 to 5 of Alpha in
// its book.
struct GroupRun : BothGroupsRun
{
    // Call under ASSERT_NO_FATAL_FAILURE.
    void start()
    {
        ASSERT_NO_FATAL_FAILURE(BothGroupsRun::start());
        const std::size_t mark = recorder.size();
        for (std::uint32_t sequence = 2; sequence <= 5; ++sequence)
            exchange.publish(s_alphaFeeds, false, packets.packet(sequence));
        EXPECT_TRUE(recorder.waitBook(0, 100, packets.model.text(), mark));
        recoveries = recorder.count("state BooksResynchronizationStarted");
    }

    // Blocks first..last, one every 100 us.
    void publish(OrderPackets& into, std::uint32_t first, std::uint32_t last)
    {
        for (std::uint32_t sequence = first; sequence <= last; ++sequence)
        {
            exchange.publish(s_alphaFeeds, false, into.packet(sequence));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    OrderPackets packets;
    std::size_t recoveries = 0;
};

// A whole block numbered far ahead between blocks 5 and 6. Amid traffic
// (blocks every 100 us) the next block drops it: the book holds blocks 2 to
// 20, no gap. On a quiet group its wait runs out first: one PacketGap, the
// books start anew (no snapshot attempts), and block 6 takes the give-up
// back: blocks 6 to 20 in the book. Either way the stray is told once, and
// the handler is not restarted.
TEST(HandlerEndToEnd, AStrayNumberedFarAheadNeverStopsTheGroupLiveAndInReplay)
{
    struct Case
    {
        const char* name;
        std::uint32_t stray;
        bool quiet;
    };
    const Case cases[] = {
        {"1,000,000 amid traffic", 1000000, false},
        {"2,147,483,647 amid traffic", 2147483647u, false},
        {"1,000,000 on a quiet group", 1000000, true},
        {"2,147,483,647 on a quiet group", 2147483647u, true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GroupRun run;
        // Amid traffic the next block comes 100 us later; a wait this long
        // runs out only on a group that is quiet.
        run.live.gapTimeoutInMilliseconds = c.quiet ? 50 : 2000;
        ASSERT_NO_FATAL_FAILURE(run.start());
        OrderPackets stray;
        run.exchange.publish(s_alphaFeeds, false, stray.packet(c.stray));
        if (c.quiet)
        {
            EXPECT_TRUE(run.recorder.waitLine(gapLine(6, c.stray)));
        }
        OrderPackets after;
        OrderPackets& into = c.quiet ? after : run.packets;
        const std::size_t mark = run.recorder.size();
        run.publish(into, 6, 20);
        EXPECT_TRUE(run.recorder.waitBook(0, 100, into.model.text(), mark));
        EXPECT_EQ(into.model.orders().size(), c.quiet ? 15u : 19u);
        EXPECT_TRUE(run.recorder.waitUntil(
            [&] { return countPrefixed(run.recorder.linesUnlocked(), strayError(c.stray)) == 1; }));
        // No snapshot attempts: a give-up starts the books anew without a
        // recovery of the handler; nothing restarts it.
        EXPECT_EQ(run.recorder.count("state BooksResynchronizationStarted"), run.recoveries);
        EXPECT_EQ(run.recorder.count("state Started"), 1u);
        const Lines liveLines = run.stop();
        EXPECT_EQ(countPrefixed(liveLines, "warning PacketGap "), c.quiet ? 1u : 0u);
        EXPECT_EQ(countPrefixed(liveLines, "feedError "), 0u);
        EXPECT_EQ(countPrefixed(liveLines, "error "), 1u);
        // The recorder keeps an error's text up to its first " at ".
        const std::string told = strayError(c.stray)
            + (c.quiet ? std::string("its give-up is taken back, since the numbering it jumped from went on")
                       : std::string("numbered beyond sequenceGapMargin (10000) past the expected sequence number 6, "
                                     "and the numbering went on without it (block 6)."));
        EXPECT_EQ(std::count(liveLines.begin(), liveLines.end(), told), 1);
        EXPECT_EQ(countPrefixed(liveLines, "state Stopped"), 1u);
        ASSERT_NO_FATAL_FAILURE(run.expectReplayed(liveLines, "replay-stray-" + std::to_string(index++)));
    }
}

// Two blocks numbered 1,000,000 between blocks 5 and 6, the second one
// message longer: it is no copy of the first (a copy is dropped without a
// word), so it takes the first one's place and the first is told; the
// numbering going on drops the second, told as well. The book holds blocks 2
// to 20, no gap.
TEST(HandlerEndToEnd, AStrayOfTheHeldOnesNumberButAnotherEndIsNoCopyLiveAndInReplay)
{
    GroupRun run;
    // Amid traffic: no wait runs out.
    run.live.gapTimeoutInMilliseconds = 2000;
    const std::string beyond = strayError(1000000)
        + "numbered beyond sequenceGapMargin (10000) past the expected sequence number 6, and ";
    const std::string replaced = beyond + "block 1000000, also beyond it, does not follow it.";
    const std::string refuted = beyond + "the numbering went on without it (block 6).";
    ASSERT_NO_FATAL_FAILURE(run.start());
    OrderPackets stray;
    run.exchange.publish(s_alphaFeeds, false, stray.packet(1000000));
    run.exchange.publish(s_alphaFeeds, false,
        packetOf(1000000, {addModifyOrder(100, 7001, '2', 130, 1), addModifyOrder(100, 7002, '2', 131, 1)}));
    EXPECT_TRUE(run.recorder.waitLine(replaced));
    const std::size_t mark = run.recorder.size();
    run.publish(run.packets, 6, 20);
    EXPECT_TRUE(run.recorder.waitBook(0, 100, run.packets.model.text(), mark));
    EXPECT_EQ(run.packets.model.orders().size(), 19u);
    EXPECT_TRUE(run.recorder.waitLine(refuted));
    EXPECT_EQ(run.recorder.count("state BooksResynchronizationStarted"), run.recoveries);
    const Lines liveLines = run.stop();
    EXPECT_EQ(countPrefixed(liveLines, "warning PacketGap "), 0u);
    EXPECT_EQ(countPrefixed(liveLines, "feedError "), 0u);
    EXPECT_EQ(countPrefixed(liveLines, "error "), 2u);
    EXPECT_EQ(std::count(liveLines.begin(), liveLines.end(), replaced), 1);
    EXPECT_EQ(std::count(liveLines.begin(), liveLines.end(), refuted), 1);
    ASSERT_NO_FATAL_FAILURE(run.expectReplayed(liveLines, "replay-same-first"));
}

// The sender's numbering really jumps to 1,000,000 after block 5: a
// successor on the same feed is no second witness, so the run far ahead is
// held until the old numbering was silent for the wait; then one PacketGap
// naming 1,000,000, and the books rebuilt from the blocks after the run held
// (the ones held are given up with it).
TEST(HandlerEndToEnd, ARealJumpIsOneGapAndTheBooksRebuiltLiveAndInReplay)
{
    struct Case
    {
        const char* name;
        bool quiet;
    };
    const Case cases[] = {{"the sender goes on at once", false}, {"the sender goes on after the wait ran out", true}};
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GroupRun run;
        run.live.gapTimeoutInMilliseconds = 50;
        ASSERT_NO_FATAL_FAILURE(run.start());
        OrderPackets given;
        run.exchange.publish(s_alphaFeeds, false, given.packet(1000000));
        if (c.quiet)
        {
            EXPECT_TRUE(run.recorder.waitLine(gapLine(6, 1000000)));
        }
        OrderPackets after;
        std::size_t mark = run.recorder.size();
        run.publish(after, 1000001, 1000014);
        if (!c.quiet)
        {
            // Held with the first: given up with it once the wait ran out.
            EXPECT_TRUE(run.recorder.waitLine(gapLine(6, 1000000)));
            after = OrderPackets();
            mark = run.recorder.size();
            run.publish(after, 1000015, 1000028);
        }
        EXPECT_TRUE(run.recorder.waitBook(0, 100, after.model.text(), mark));
        EXPECT_TRUE(run.recorder.waitLine(gapLine(6, 1000000)));
        EXPECT_EQ(run.recorder.count("state BooksResynchronizationStarted"), run.recoveries);
        EXPECT_EQ(run.recorder.count("state Started"), 1u);
        const Lines liveLines = run.stop();
        EXPECT_EQ(countPrefixed(liveLines, "warning PacketGap "), 1u);
        EXPECT_EQ(countPrefixed(liveLines, "error "), 0u);
        ASSERT_NO_FATAL_FAILURE(run.expectReplayed(liveLines, "replay-jump-" + std::to_string(index++)));
    }
}

// A block whose messages do not fit its datagram, between blocks 5 and 6:
// one error, then block 6 lands on the book of blocks 2 to 5; no gap, no
// recovery, no feed error.
TEST(HandlerEndToEnd, ABlockThatDoesNotFrameIsToldAndChangesNothingLiveAndInReplay)
{
    const auto bytesOf = [](std::uint32_t sequence, int count, std::size_t cutTo) {
        Packet packet;
        packet.sequence = static_cast<std::int32_t>(sequence);
        for (int i = 0; i < count; ++i)
            packet.messages.push_back(addModifyOrder(100, 5000 + i, '2', 130, 1));
        std::string bytes = packet.bytes();
        return cutTo == 0 ? bytes : bytes.substr(0, cutTo);
    };
    std::string lengthPast = bytesOf(6, 1, 0);
    lengthPast[17] = static_cast<char>(0x7f);
    std::string countBeyond = bytesOf(6, 1, 0);
    countBeyond[7] = 2;
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::string lead = "error " + s_alphaSource + " Generic Not enough data to parse ";
    const Case cases[] = {
        {"a 16-byte header whose count is 1, numbered 6", bytesOf(6, 0, 0).replace(7, 1, 1, '\1'),
            lead + "message with sequence number 6 (has 0 bytes but required 3 bytes)"},
        {"a 16-byte header whose count is 1, numbered 1,000,000", bytesOf(1000000, 0, 0).replace(7, 1, 1, '\1'),
            lead + "message with sequence number 1000000 (has 0 bytes but required 3 bytes)"},
        {"a count beyond the data", countBeyond, lead + "message with sequence number 7 (has 0 bytes"},
        {"a message cut in the middle", bytesOf(6, 1, 30), lead + "AddModifyOrder with sequence number 6"},
        {"a length past the end", lengthPast, lead + "AddModifyOrder with sequence number 6"},
        {"its second message cut", bytesOf(6, 2, bytesOf(6, 2, 0).size() - 4), lead + "AddModifyOrder with sequence number 7"},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GroupRun run;
        run.live.gapTimeoutInMilliseconds = 50;
        ASSERT_NO_FATAL_FAILURE(run.start());
        run.exchange.publishBytes(s_alphaFeeds, false, c.bytes);
        EXPECT_TRUE(run.recorder.waitUntil(
            [&] { return countPrefixed(run.recorder.linesUnlocked(), c.error) == 1; }));
        const std::size_t mark = run.recorder.size();
        run.exchange.publish(s_alphaFeeds, false, run.packets.packet(6));
        EXPECT_TRUE(run.recorder.waitBook(0, 100, run.packets.model.text(), mark));
        EXPECT_EQ(run.packets.model.orders().size(), 5u);
        EXPECT_EQ(run.recorder.count("state BooksResynchronizationStarted"), run.recoveries);
        const Lines liveLines = run.stop();
        EXPECT_EQ(countPrefixed(liveLines, "warning PacketGap "), 0u);
        EXPECT_EQ(countPrefixed(liveLines, "feedError "), 0u);
        EXPECT_EQ(countPrefixed(liveLines, "error "), 1u);
        ASSERT_NO_FATAL_FAILURE(run.expectReplayed(liveLines, "replay-frame-" + std::to_string(index++)));
    }
}

// The first block of a run is one witness like any other. A handler started
// with both groups' books ready gets, as the first block of group Alpha, a
// stray (a whole block or a bare 16-byte header), then the real blocks 2 to
// 20, one every 100 us; on a quiet group they come twice the wait after the
// stray. The stray is taken as the start at once, and taken back when 2 and 3
// go on in sequence below it: one error naming it, one PacketGap, the books
// started anew (no snapshot attempts), and blocks 2 to 20 in the book. A
// header whose count the datagram does not hold never takes a number. A real
// start at 1,000,000, and a real start followed by a single stray below it,
// take nothing back. A replay of each run's log gives the client the same
// calls.
TEST(HandlerEndToEnd, AStrayAsTheFirstBlockOfARunNeverMovesTheNumberingLiveAndInReplay)
{
    const auto header = [](std::uint32_t sequence, char count) {
        Packet packet;
        packet.sequence = static_cast<std::int32_t>(sequence);
        return packet.bytes().replace(7, 1, 1, count);
    };
    const std::string takenBack = "it was the first block of the run, and the numbering went on in sequence below "
                                  "it (blocks 2 and 3) while the run stood still.";
    struct Case
    {
        const char* name;
        // The stray's bytes (empty: a whole block of one order), its number.
        std::string bytes;
        std::uint32_t stray;
        bool quiet;
        // The real blocks, and a stray numbered 1 right after the first.
        std::uint32_t first;
        bool strayBelow;
        // The error told (empty: none), and the PacketGaps.
        std::string error;
        std::size_t gaps;
    };
    const Case cases[] = {
        {"a block at 1,000,000 amid traffic", "", 1000000, false, 2, false, strayError(1000000) + takenBack, 1},
        {"a block at 2,147,483,647 amid traffic", "", 2147483647u, false, 2, false,
            strayError(2147483647) + takenBack, 1},
        {"a block at 1,000,000 on a quiet group", "", 1000000, true, 2, false, strayError(1000000) + takenBack, 1},
        {"a block at 2,147,483,647 on a quiet group", "", 2147483647u, true, 2, false,
            strayError(2147483647) + takenBack, 1},
        {"an empty 16-byte header at 1,000,000", header(1000000, 0), 1000000, false, 2, false,
            strayError(1000000) + takenBack, 1},
        {"a 16-byte header whose count is 1, at 1,000,000", header(1000000, 1), 1000000, false, 2, false,
            "error " + s_alphaSource
                + " Generic Not enough data to parse message with sequence number 1000000 (has 0 bytes but required 3 "
                  "bytes)",
            0},
        {"the sender really starts at 1,000,000", "-", 0, false, 1000000, false, "", 0},
        {"a real first block, then a single stray below it", "-", 0, false, 2, true, "", 0},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BothGroupsRun run;
        run.live.gapTimeoutInMilliseconds = 50;
        ASSERT_NO_FATAL_FAILURE(run.start());
        const std::size_t recoveries = run.recorder.count("state BooksResynchronizationStarted");
        if (c.bytes.empty())
        {
            OrderPackets stray;
            const std::size_t mark = run.recorder.size();
            run.exchange.publish(s_alphaFeeds, false, stray.packet(c.stray));
            // The stray is the start: its order reaches the book.
            EXPECT_TRUE(run.recorder.waitBook(0, 100, stray.model.text(), mark));
        }
        else if (c.bytes != "-")
        {
            run.exchange.publishBytes(s_alphaFeeds, false, c.bytes);
        }
        // A quiet group: the real blocks come twice the wait later.
        if (c.quiet)
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * run.live.gapTimeoutInMilliseconds));
        OrderPackets real;
        const std::size_t mark = run.recorder.size();
        for (std::uint32_t sequence = c.first; sequence <= c.first + 18; ++sequence)
        {
            run.exchange.publish(s_alphaFeeds, false, real.packet(sequence));
            if (c.strayBelow && sequence == c.first)
            {
                OrderPackets below;
                run.exchange.publish(s_alphaFeeds, false, below.packet(1));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        EXPECT_TRUE(run.recorder.waitBook(0, 100, real.model.text(), mark));
        EXPECT_EQ(real.model.orders().size(), 19u);
        if (!c.error.empty())
        {
            EXPECT_TRUE(
                run.recorder.waitUntil([&] { return countPrefixed(run.recorder.linesUnlocked(), c.error) == 1; }));
        }
        // No snapshot attempts: a give-up starts the books anew without a
        // recovery of the handler; nothing restarts it.
        EXPECT_EQ(run.recorder.count("state BooksResynchronizationStarted"), recoveries);
        EXPECT_EQ(run.recorder.count("state Started"), 1u);
        const Lines liveLines = run.stop();
        EXPECT_EQ(countPrefixed(liveLines, "warning PacketGap "), c.gaps);
        EXPECT_EQ(countPrefixed(liveLines, "feedError "), 0u);
        EXPECT_EQ(countPrefixed(liveLines, "error "), c.error.empty() ? 0u : 1u);
        if (c.gaps == 1)
        {
            // The gap names the number after the stray (2147483648 after
            // the largest) and the lower start.
            const std::uint32_t after = c.stray + (c.bytes.empty() ? 1u : 0u);
            EXPECT_EQ(countPrefixed(liveLines, gapLine(std::int64_t {after}, 2)), 1u);
        }
        ASSERT_NO_FATAL_FAILURE(run.expectReplayed(liveLines, "replay-start-" + std::to_string(index++)));
    }
}

// From 2,147,483,640 on: the blocks up to 2^31-1 build the book; each block
// past it is told, naming the feed and its number, and changes nothing.
TEST(HandlerEndToEnd, NumbersPastTheLargestAreToldLiveAndInReplay)
{
    BothGroupsRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    OrderPackets packets;
    std::size_t mark = run.recorder.size();
    for (std::uint32_t sequence = 2147483640u; sequence <= 2147483647u; ++sequence)
        run.exchange.publish(s_alphaFeeds, false, packets.packet(sequence));
    ASSERT_TRUE(run.recorder.waitBook(0, 100, packets.model.text(), mark));
    OrderPackets past;
    for (std::uint32_t sequence = 2147483648u; sequence <= 2147483650u; ++sequence)
        run.exchange.publish(s_alphaFeeds, false, past.packet(sequence));
    for (std::uint32_t sequence = 2147483648u; sequence <= 2147483650u; ++sequence)
        EXPECT_TRUE(run.recorder.waitLine("error " + s_alphaSource + " BadPacket Message block with sequence number "
            + std::to_string(sequence) + " on feed " + s_alphaAddress
            + " is past the largest sequence number (2147483647): it is dropped."));
    const Lines liveLines = run.stop();
    EXPECT_EQ(countPrefixed(liveLines, "error "), 3u);
    EXPECT_EQ(countPrefixed(liveLines, "warning PacketGap "), 0u);
    EXPECT_EQ(countPrefixed(liveLines, "feedError "), 0u);
    ASSERT_NO_FATAL_FAILURE(run.expectReplayed(liveLines, "replay-wrap"));
}

}
}
}
}
}
}
