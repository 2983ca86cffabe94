// What a block far from the numbering followed, a block that does not frame
// and a number past 2^31-1 do to a live group, end to end on loopback. The
// numbering: a table of datagram scripts (one stray at most, a real jump or
// an outage) and what the client is told of each; a replay of each run's log
// gives the client the same calls.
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

    OrderPackets packets;
    std::size_t recoveries = 0;
};

// One stray, or none: what the client is told. The handler starts with no
// run on: a run starts on two blocks in sequence, the first of them handed
// on when the second comes. A stray far ahead is dropped, told, when the
// numbering goes on, quiet group or not: no gap. A stray as the first block
// is kept; when two real blocks in sequence start the run, one below them is
// dropped, told, and one far above them is kept again and dropped, told, once
// the run goes on; a block without messages never starts one (dropped
// untold). A stray right below the first real block is in sequence with it:
// the two start the run and the stray's order stays in the book, untold
// (nothing tells it from a sender that starts there). A header whose count
// the datagram does not hold never takes a number. A real jump is followed
// on its third block in sequence, quiet group or not: one PacketGap, the
// books built anew from its first block, which the feed kept. A stray at the
// number expected, or within the margin above the first blocks, is taken for
// the group's block until the real one comes: their headers differ (a
// stray's send time is its own; here also its message count), so an error
// and a PacketGap void what the books took from it. A stray within the
// margin while a run is on is a block held ahead, like any: the hole below
// it is given up after the wait, and the real blocks of that hole that come
// later are old.
TEST(HandlerEndToEnd, WhatTheClientIsToldOfOneBlockFarFromTheNumberingLiveAndInReplay)
{
    const std::uint64_t margin = 10000;
    const AlphaScript scripts[] = {
        {"2..5, a stray at 1,000,000, 6..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 1000000}, {AlphaStep::Real, 6, 20}},
            {droppedLine(1000000, 1000000, beyondMargin(margin, 6), 6)}},
        {"2..5, a stray at 1,000,000, quiet, 6..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 1000000}, {AlphaStep::Quiet}, {AlphaStep::Real, 6, 20}},
            {droppedLine(1000000, 1000000, beyondMargin(margin, 6), 6)}},
        {"2..5, a stray at 2,147,483,647, quiet, 6..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 2147483647u}, {AlphaStep::Quiet}, {AlphaStep::Real, 6, 20}},
            {droppedLine(2147483647, 2147483647, beyondMargin(margin, 6), 6)}},
        {"a stray at 1,000,000 first, 2..6, quiet, 7..20", margin,
            {{AlphaStep::Stray, 1000000}, {AlphaStep::Real, 2, 6}, {AlphaStep::Quiet}, {AlphaStep::Real, 7, 20}},
            {notStartedLine(1000000)}},
        {"a stray at 5 first, 100..120", margin,
            {{AlphaStep::Stray, 5}, {AlphaStep::Real, 100, 120}},
            {notStartedLine(5)}},
        {"a stray at 110 first, 100..110, 111..130 (margin 20)", 20,
            {{AlphaStep::Stray, 110}, {AlphaStep::Real, 100, 110}, {AlphaStep::BookAnew}, {AlphaStep::Real, 111, 130}},
            {differsLine(110), gapLine(111, 110)}},
        {"an empty 16-byte header at 1,000,000 first, 2..6, quiet, 7..20", margin,
            {{AlphaStep::Header, 1000000, 0}, {AlphaStep::Real, 2, 6}, {AlphaStep::Quiet}, {AlphaStep::Real, 7, 20}},
            {}},
        {"a 16-byte header whose count is 1 at 1,000,000 first, 2..20", margin,
            {{AlphaStep::Header, 1000000, 1}, {AlphaStep::Real, 2, 20}},
            {"error " + s_alphaSource
                + " Generic Not enough data to parse message with sequence number 1000000 (has 0 bytes but required 3 "
                  "bytes)"}},
        {"the sender starts at 1,000,000", margin, {{AlphaStep::Real, 1000000, 1000018}}, {}},
        {"the sender starts at 1,000,000 and jumps back: 1,000,000..1,000,001, 7..20", margin,
            {{AlphaStep::Real, 1000000, 1000001}, {AlphaStep::BookAnew}, {AlphaStep::Real, 7, 20}},
            {leavesLine(7, 9, 1000000, 1000002), gapLine(1000002, 7)}},
        {"2, a stray at 1 below it, 3..20", margin,
            {{AlphaStep::Real, 2, 2}, {AlphaStep::Stray, 1}, {AlphaStep::Real, 3, 20}}, {notStartedLine(1)}},
        {"2..5, quiet, the numbering jumps to 1,000,000..1,000,014", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Quiet}, {AlphaStep::BookAnew}, {AlphaStep::Real, 1000000, 1000000},
                {AlphaStep::Real, 1000001, 1000014}},
            {gapLine(6, 1000000)}},
        {"2..5, the numbering jumps to 1,000,000..1,000,004, quiet, 1,000,005..1,000,020", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::BookAnew}, {AlphaStep::Real, 1000000, 1000004}, {AlphaStep::Quiet},
                {AlphaStep::Real, 1000005, 1000020}},
            {gapLine(6, 1000000)}},
        {"2..5, a stray at 14 (margin 10), quiet, 6..40", 10,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 14}, {AlphaStep::WaitGap, 6, 14}, {AlphaStep::Real, 6, 14},
                {AlphaStep::BookAnew}, {AlphaStep::Real, 15, 40}},
            {gapLine(6, 14)}},
        {"2..5, a stray of 3 orders at 6, 6..20", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Stray, 6, 3}, {AlphaStep::Real, 6, 8}, {AlphaStep::BookAnew},
                {AlphaStep::Real, 9, 20}},
            {differsLine(6), gapLine(9, 6), differsBeforeResetLine(7), differsBeforeResetLine(8)}},
        {"2..5, the sender's outage: 6..20,005 lost, 20,006..20,020", margin,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::BookAnew}, {AlphaStep::Real, 20006, 20020}},
            {gapLine(6, 20006)}},
    };
    int index = 0;
    for (const AlphaScript& script : scripts)
    {
        SCOPED_TRACE(script.name);
        ASSERT_NO_FATAL_FAILURE(runAlphaScript(script, "replay-one-far-" + std::to_string(index++)));
    }
}

// A block whose messages do not fit its datagram, between blocks 5 and 6:
// one error, then block 6 lands on the book of blocks 2 to 5; no gap, no
// recovery, no feed error.
TEST(HandlerEndToEnd, ABlockThatDoesNotFrameIsToldAndChangesNothingLiveAndInReplay)
{
    const auto bytesOf = [](std::uint32_t sequence, int count, std::size_t cutTo)
    {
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
        {"its second message cut", bytesOf(6, 2, bytesOf(6, 2, 0).size() - 4),
            lead + "AddModifyOrder with sequence number 7"},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GroupRun run;
        run.live.gapTimeoutInMilliseconds = 50;
        ASSERT_NO_FATAL_FAILURE(run.start());
        run.exchange.publishBytes(s_alphaFeeds, false, c.bytes);
        EXPECT_TRUE(run.recorder.waitUntil([&] { return countPrefixed(run.recorder.linesUnlocked(), c.error) == 1; }));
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
