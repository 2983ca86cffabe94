// A live feed's numbering: holes given up by time or at the margin and the
// ranges they leave stale, blocks far from the numbering followed (a real
// jump, strays), and the same decisions in replay.
#include "ice/feeds/Feed.h"
#include "ice/feeds/tests/support/FeedLines.h"
#include "ice/feeds/tests/support/FeedRig.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace FeedNumberingTestLocal
{
namespace
{

// After a hole was given up, every number up to the newest block received
// then is stale: a late block from that range is dropped (counted), not taken
// as a new start that would make the blocks after it a second hole. The
// owner answers a give-up by resetting the feed, as the feed client does.
TEST(Feed, ABlockFromARangeGivenUpIsStale)
{
    struct Case
    {
        const char* name;
        std::uint64_t margin;
        // Blocks up to the give-up (one message each), the time check that
        // gives up (-1: the margin does), and the blocks after it.
        std::vector<std::int32_t> before;
        std::int64_t giveUpAtMs;
        std::vector<Packet> after;
        bool stopAndStart;
        std::int32_t expectedGapAt;
        std::int32_t expectedGapReference;
        Lines expectedAfter;
        std::uint64_t stale;
    };
    const Case cases[] = {
        {"2 to 5, 7, given up by time: a late 6 is stale, 8 starts the feed anew", 10, {2, 3, 4, 5, 7}, 1001,
            {orders(6, 1), orders(8, 1), orders(9, 1)}, false, 6, 7,
            concat({{"first Live 8"}, block(8, 1), block(9, 1)}), 1},
        {"2 to 10, 12, given up by time (margin 5); then 12 and 13 are the new start", 5,
            {2, 3, 4, 5, 6, 7, 8, 9, 10, 12}, 1001, {orders(12, 1), orders(13, 1), orders(14, 1), orders(15, 1)}, false,
            11, 12, concat({{"first Live 13"}, block(13, 1), block(14, 1), block(15, 1)}), 1},
        {"a block of another session is far: three in sequence start the feed from the first", 10, {2, 3, 5}, 1001,
            {orders(4, 1, 8), orders(5, 1, 8), orders(6, 1, 8)}, false, 4, 5,
            concat({{"first Live 4"}, block(4, 1), block(5, 1), block(6, 1)}), 0},
        {"a stopped and restarted feed starts on any two blocks in sequence", 10, {2, 3, 5}, 1001,
            {orders(4, 1), orders(5, 1)}, true, 4, 5, concat({{"first Live 4"}, block(4, 1), block(5, 1)}), 0},
    };
    const Time::DateTime origin(2024, Time::Months::March, 5, 6, 0, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig::Options options;
        options.gapMargin = c.margin;
        FeedRig rig(options);
        rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
        for (const std::int32_t sequence : c.before)
            rig.send(orders(sequence, 1), 0);
        if (c.giveUpAtMs >= 0)
        {
            Time::DateTime now = origin;
            now += Time::TimeSpan(0, static_cast<int>(c.giveUpAtMs) * 1000000);
            rig.feed.processHoldOnPackets(now, true);
        }
        const std::string gap = "Packet cache GAP. Received message block is out of sequence: expected sequence "
                                "number is "
            + std::to_string(c.expectedGapAt) + ", whereas block references to "
            + std::to_string(c.expectedGapReference) + ".";
        Lines lines = rig.take();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "warning Live PacketGap " + gap), 1);
        EXPECT_EQ(lines.back(), std::string("listener warning PacketGap ") + s_source + ": " + gap);
        if (c.stopAndStart)
        {
            rig.feed.stop();
            rig.feed.start();
        }
        for (const Packet& packet : c.after)
            rig.send(packet, 2000);
        EXPECT_EQ(rig.take(), c.expectedAfter);
        EXPECT_EQ(rig.feed.staleBlocks(), c.stale);
    }
}

// A snapshot feed goes round its snapshots again: after it gave a hole up,
// a block from the range it gave up is a new start.
TEST(Feed, ASnapshotFeedTakesARangeItGaveUpAgain)
{
    FeedRig::Options options;
    options.feedType = FeedType::Snapshot;
    FeedRig rig(options);
    rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
    for (const std::int32_t sequence : {2, 3, 5})
        rig.send(orders(sequence, 1), 0);
    rig.take();
    Time::DateTime now(2024, Time::Months::March, 5, 6, 0, 0);
    now += Time::TimeSpan(1, 1000000);
    rig.feed.processHoldOnPackets(now, true);
    EXPECT_EQ(rig.owner.take(),
        (Lines {"warning Snapshot PacketGap Packet cache GAP. Received message block is out "
                "of sequence: expected sequence number is 4, whereas block references to 5.",
            "idle Snapshot"}));
    rig.take();
    rig.send(orders(4, 1), 2000);
    EXPECT_EQ(rig.take(), concat({{"first Snapshot 4"}, block(4, 1, true, "Snapshot")}));
    EXPECT_EQ(rig.feed.staleBlocks(), 0u);
}

// In replay the recorded run's PacketGap line gives up the hole the feed
// waits on, wherever it stands among the packets and whatever the records'
// times, naming the last block read; it changes nothing where the feed waits
// on no hole, or already gave it up.
TEST(Feed, ARecordedGapGivesUpTheHoleTheFeedWaitsOn)
{
    struct Case
    {
        const char* name;
        std::vector<Packet> packets;
        bool stopFirst;
        Lines expected;
    };
    const std::string gap = "Packet cache GAP. Received message block is out of sequence: expected sequence number is "
                            "503, whereas block references to ";
    const Case cases[] = {
        {"a hole waited on, the last block read named",
            {orders(497, 3), orders(500, 3), orders(505, 1), orders(504, 1)}, false,
            {"warning Live PacketGap " + gap + "504.",
                std::string("listener warning PacketGap ") + s_source + ": " + gap + "504."}},
        {"no hole", {orders(497, 3), orders(500, 3), orders(503, 1)}, false, {}},
        {"the hole was filled", {orders(497, 3), orders(500, 3), orders(504, 1), orders(503, 1)}, false, {}},
        {"the hole was given up already (the blocks behind it past the margin)",
            {orders(497, 3), orders(500, 3), orders(504, 1), orders(505, 1), orders(506, 1), orders(507, 1), orders(508, 1),
                orders(509, 1), orders(510, 1), orders(511, 1), orders(512, 1), orders(513, 1)},
            false, {}},
        {"a far block alone is no hole: nothing waits on it",
            {orders(497, 3), orders(500, 3), orders(600, 1), orders(601, 1)}, false, {}},
        {"the feed was stopped", {orders(497, 3), orders(500, 3), orders(505, 1)}, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig::Options options;
        options.gapTimeoutMs = 100;
        FeedRig rig(options);
        timeval time {};
        time.tv_sec = 1700000000;
        for (const Packet& packet : c.packets)
            rig.feed.onDatagram(packet.bytes().data(), packet.bytes().size(), time);
        rig.take();
        if (c.stopFirst)
            rig.feed.stop();
        rig.feed.onRecordedGap();
        EXPECT_EQ(rig.take(), c.expected);
        // Once per hole.
        rig.feed.onRecordedGap();
        EXPECT_EQ(rig.take(), Lines {});
    }
}

// A hole followed by one block and then silence: the wait runs out by time
// alone, through whichever way the timed check reaches the feed (the
// receiver's idle call, the recorded run's gap line in replay), once per
// hole, and by time only once more than the gap timeout
// has passed since the last progress.
TEST(Feed, AHoleOnAQuietFeedRunsOutWithoutAnotherBlock)
{
    enum class Way
    {
        IdleCall,
        RecordedGap
    };
    struct Case
    {
        const char* name;
        Way way;
        std::int64_t atMs;
        bool holeOpen;
        bool expectGap;
    };
    const std::string gap = "Packet cache GAP. Received message block is out of sequence: expected sequence number is "
                            "503, whereas block references to 505.";
    const Case cases[] = {
        {"idle call before the wait runs out", Way::IdleCall, 1000, true, false},
        {"idle call after the wait ran out", Way::IdleCall, 1001, true, true},
        {"idle call long after", Way::IdleCall, 60000, true, true},
        {"the recorded run's gap line", Way::RecordedGap, 0, true, true},
        {"the recorded run's gap line, no hole", Way::RecordedGap, 0, false, false},
        {"no hole, nothing waits", Way::IdleCall, 60000, false, false},
        {"a time before the last progress", Way::IdleCall, -5000, true, false},
    };
    const Time::DateTime origin(2024, Time::Months::March, 5, 6, 0, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig::Options options;
        options.gapTimeoutMs = 1000;
        FeedRig rig(options);
        rig.send(orders(497, 3), 0);
        rig.send(orders(500, 3), 0);
        rig.send(c.holeOpen ? orders(505, 1) : orders(503, 1), 0);
        rig.take();
        for (int repeat = 0; repeat < 2; ++repeat)
        {
            SCOPED_TRACE(repeat);
            // A gap case checks again later, the others at the same time.
            const std::int64_t atMs = c.atMs + (c.expectGap ? repeat * 5000 : 0);
            Time::DateTime now = origin;
            now += Time::TimeSpan(static_cast<long>(atMs / 1000), static_cast<int>(atMs % 1000) * 1000000);
            if (c.way == Way::IdleCall)
                rig.feed.processHoldOnPackets(now, true);
            else
                rig.feed.onRecordedGap();
            // The gap is raised once per hole, by the first check past the limit.
            Lines expected;
            if (c.expectGap && repeat == 0)
                expected.push_back("warning Live PacketGap " + gap);
            if (c.way == Way::IdleCall)
                expected.push_back("idle Live");
            if (c.expectGap && repeat == 0)
                expected.push_back(std::string("listener warning PacketGap ") + s_source + ": " + gap);
            EXPECT_EQ(rig.take(), expected);
        }
    }
}

// A progress after a reported hole arms the time check for the next one.
TEST(Feed, TheNextHoleIsReportedByTimeToo)
{
    FeedRig::Options options;
    options.gapTimeoutMs = 100;
    FeedRig rig(options);
    const Time::DateTime origin(2024, Time::Months::March, 5, 6, 0, 0);
    auto at = [&](int ms)
    {
        Time::DateTime now = origin;
        now += Time::TimeSpan(0, ms * 1000000);
        return now;
    };
    rig.send(orders(499, 1), 0);
    rig.send(orders(500, 1), 0);
    rig.send(orders(502, 1), 0);
    rig.owner.take();
    rig.feed.processHoldOnPackets(at(100), true);
    EXPECT_EQ(rig.owner.take(), Lines {"idle Live"});
    rig.feed.processHoldOnPackets(at(101), true);
    EXPECT_EQ(rig.owner.take().size(), 2u);
    rig.send(orders(501, 1), 200);
    rig.send(orders(504, 1), 200);
    rig.owner.take();
    rig.feed.processHoldOnPackets(at(300), true);
    EXPECT_EQ(rig.owner.take(), Lines {"idle Live"});
    rig.feed.processHoldOnPackets(at(301), true);
    EXPECT_EQ(rig.owner.take(),
        (Lines {"warning Live PacketGap Packet cache GAP. Received message block is out of "
                "sequence: expected sequence number is 503, whereas block references to 504.",
            "idle Live"}));
}

inline std::string below(std::int64_t stray, std::int64_t start, std::int64_t went)
{
    return listenerError("Message block with sequence number " + std::to_string(stray)
        + " on feed 239.255.0.1:5000 is dropped: numbered below the first block of the numbering followed ("
        + std::to_string(start) + "), and the numbering went on without it (block " + std::to_string(went) + ").");
}

// Dropped at a follow: `block` made the blocks kept from `start` on three in
// sequence.
inline std::string instead(std::int64_t stray, std::int64_t expected, std::int64_t block, std::int64_t start)
{
    return listenerError("Message block with sequence number " + std::to_string(stray)
        + " on feed 239.255.0.1:5000 is dropped: numbered beyond sequenceGapMargin (10) past the expected sequence "
          "number "
        + std::to_string(expected) + ", and the feed follows block " + std::to_string(block)
        + "'s numbering from block " + std::to_string(start) + " instead.");
}

// Dropped below the run's first block `start`, within the margin.
inline std::string belowFirst(std::int64_t late, std::int64_t start)
{
    return listenerError("Message block with sequence number " + std::to_string(late)
        + " on feed 239.255.0.1:5000 is dropped: numbered below the first block of the numbering followed ("
        + std::to_string(start) + "), within sequenceGapMargin of it: a late block, or one of another sender.");
}

// Dropped as the run starts at `start`, nothing followed before.
inline std::string startsInstead(std::int64_t stray, std::int64_t start)
{
    return listenerError("Message block with sequence number " + std::to_string(stray)
        + " on feed 239.255.0.1:5000 is dropped: kept while the feed follows no numbering yet, and the feed starts "
          "its run at block "
        + std::to_string(start) + " instead.");
}

// Blocks `start` to `last` go on in sequence below the numbering followed.
inline std::string leftBelow(std::int64_t start, std::int64_t last, std::int64_t from, std::int64_t expected)
{
    return listenerError("Message blocks with sequence numbers " + std::to_string(start) + " to "
        + std::to_string(last)
        + " on feed 239.255.0.1:5000 go on in sequence below the numbering followed, with no block of it among "
          "them: the feed leaves that numbering (from "
        + std::to_string(from) + ", expecting " + std::to_string(expected) + ") and follows this one from block "
        + std::to_string(start) + ".");
}

// Block `first` differs from `which`, the one of its number the feed handed
// on ("handed on") or holds ("holds behind a hole").
inline std::string differs(std::int64_t first, const std::string& which, const std::string& outcome)
{
    return listenerError("Message block with sequence number " + std::to_string(first)
        + " on feed 239.255.0.1:5000 differs from the block of that number the feed " + which
        + ": nothing tells which of the two is the group's, and " + outcome + ".");
}
inline std::string differsFromHanded(std::int64_t first)
{
    return differs(first, "handed on (in its send time, message count or first number)",
        "what the books took from it is voided (a PacketGap)");
}
inline std::string differsBeforeReset(std::int64_t first)
{
    return differs(first, "handed on before its last reset (in its send time, message count or first number)",
        "it is dropped");
}
inline std::string differsFromHeld(std::int64_t first)
{
    return differs(first, "holds behind a hole (in its bytes)", "both are dropped with the hole (a PacketGap)");
}

// The owner resets the feed on a gap, as the feed client does; blocks 2 to
// 5 are handed on.
void resetOnGapAfterTwoToFive(FeedRig& rig)
{
    rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
    for (std::int32_t sequence = 2; sequence <= 5; ++sequence)
        rig.send(orders(sequence, 1), 0);
}

// How often the feed said at DEBUG that it skipped `block` for `why`.
std::ptrdiff_t skippedLogged(FeedRig& rig, std::int64_t block, const std::string& why)
{
    const Lines logged = rig.log.levelledMessages();
    return std::count(logged.begin(), logged.end(),
        std::string("DEBUG [") + s_source + "] Message block with sequence number " + std::to_string(block)
            + " skipped: " + why);
}

// The lines of a change of numbering while a run is on: the gap (expected,
// reference), then the new run's first block `start` and the blocks after
// it, with the errors told before the gap.
Lines changed(std::int64_t expected, std::int64_t reference, Lines blocks, Lines errors = {})
{
    Lines lines {gapLines(expected, reference)[0]};
    lines.insert(lines.end(), blocks.begin(), blocks.end());
    lines.insert(lines.end(), errors.begin(), errors.end());
    lines.push_back(gapLines(expected, reference)[1]);
    return lines;
}

// What the client is told as blocks come: blocks 2 to 5 of session 7 first
// (margin 10, gap timeout 1000 ms; none for the cases that start fresh), then
// the script; the owner answers a gap by resetting the feed, as the feed
// client does. A stray's bytes differ from the real block's of its number.
// Without strays the feed hands on what the plain rule does, a far
// numbering followed on its third block in sequence with nothing of the
// numbering followed among them (a gap), from the first of the three, with
// no wait; a run starts on two blocks in sequence; one stray is never
// followed and costs at most one gap, and none of its content stays in the
// books untold; strays that take the feed cost told gaps, and the stream
// takes it back on its third block after them; nothing is handed on twice.
TEST(Feed, WhatTheClientIsToldOfItsNumbering)
{
    struct Case
    {
        const char* name;
        bool fresh;
        std::vector<ScriptStep> steps;
        std::int64_t expectedNext;
        std::uint64_t margin = 10;
    };
    const ScriptStep s6 {6, 2, block(6, 1)};
    // Blocks `from` to `to` in turn at `atMs`, each handed on.
    const auto inTurn = [](std::int32_t from, std::int32_t to, std::int64_t atMs)
    {
        std::vector<ScriptStep> steps;
        for (std::int32_t sequence = from; sequence <= to; ++sequence)
            steps.push_back({sequence, atMs, block(sequence, 1)});
        return steps;
    };
    const auto then = [](std::vector<ScriptStep> steps, const std::vector<ScriptStep>& more)
    {
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    const Case cases[] = {
        // Without strays.
        {"a hole filled within the wait", false, {{7, 1, {}}, {6, 2, concat({block(6, 1), block(7, 1)})}}, 8},
        {"a hole given up by time: its late block is stale, the next one starts the feed anew", false,
            {{7, 1, {}}, checkAt(1001, {gapLines(6, 7)[0], "idle Live", gapLines(6, 7)[1]}), {6, 1002, {}},
                {8, 1003, concat({{"first Live 8"}, block(8, 1)})}},
            9},
        {"an outage longer than the margin: told at the third block of the return, none of them lost, no wait",
            false,
            {{1000000, 1, {}}, {1000001, 2, {}},
                {1000002, 3,
                    changed(6, 1000000,
                        concat({{"first Live 1000000"}, block(1000000, 1), block(1000001, 1), block(1000002, 1)}))},
                {1000003, 4, block(1000003, 1)}},
            1000004},
        // Its first block is where the numbering followed goes on: it starts
        // the run however many messages it holds.
        {"an outage whose first block returning holds more messages than the margin", false,
            {{1000000, 1, {}, 11}, {1000011, 2, {}},
                {1000012, 3,
                    changed(6, 1000000,
                        concat({{"first Live 1000000"}, block(1000000, 11), block(1000011, 1), block(1000012, 1)}))}},
            1000013},
        {"a hole given up, then a block of more messages than the margin where the stream goes on", false,
            {{7, 1, {}}, checkAt(1001, {gapLines(6, 7)[0], "idle Live", gapLines(6, 7)[1]}),
                {8, 1003, concat({{"first Live 8"}, block(8, 11)}), 11}, {19, 1004, block(19, 1)}},
            20},
        {"an outage whose blocks return out of order: followed from the first of the three", false,
            {{1000000, 1, {}}, {1000002, 2, {}},
                {1000001, 3,
                    changed(6, 1000000,
                        concat({{"first Live 1000000"}, block(1000000, 1), block(1000001, 1), block(1000002, 1)}))}},
            1000003},
        {"an outage whose first block returning came after the second: a late block, followed from the second, the "
         "first dropped, told",
            false,
            {{1000001, 1, {}}, {1000000, 2, {}}, {1000002, 3, {}},
                {1000003, 4,
                    concat({changed(6, 1000001,
                                concat({{"first Live 1000001"}, block(1000001, 1), block(1000002, 1),
                                    block(1000003, 1)})),
                        {instead(1000000, 6, 1000003, 1000001)}})}},
            1000004},
        {"a stray right below the first block, coming after it, never starts the run", true,
            {{2, 0, {}}, {1, 1, {}, 1, true},
                {3, 2, concat({{"first Live 2"}, block(2, 1), block(3, 1), {startsInstead(1, 2)}})}},
            4},
        {"an outage with a loss among the returning blocks: followed from above the loss, the block below dropped, "
         "told",
            false,
            {{1000000, 1, {}}, {1000002, 2, {}}, {1000003, 3, {}},
                {1000004, 4,
                    concat({changed(6, 1000002,
                                concat({{"first Live 1000002"}, block(1000002, 1), block(1000003, 1),
                                    block(1000004, 1)})),
                        {instead(1000000, 6, 1000004, 1000002)}})}},
            1000005},
        {"a jump below the run's first block: followed the same way, the numbering left named", true,
            {{1000, 0, {}}, {1001, 0, concat({{"first Live 1000"}, block(1000, 1), block(1001, 1)})}, {50, 1, {}},
                {51, 2, {}},
                {52, 3,
                    changed(1002, 50, concat({{"first Live 50"}, block(50, 1), block(51, 1), block(52, 1)}),
                        {leftBelow(50, 52, 1000, 1002)})}},
            53},
        {"an outage after a hole given up by time: no second gap", false,
            {{7, 1, {}}, checkAt(1001, {gapLines(6, 7)[0], "idle Live", gapLines(6, 7)[1]}), {1000000, 1002, {}},
                {1000001, 1003, {}},
                {1000002, 1004,
                    concat({{"first Live 1000000"}, block(1000000, 1), block(1000001, 1), block(1000002, 1)})}},
            1000003},
        // A far block the stream comes to is taken in as if it came then.
        {"a far block the run then reaches is handed on", false,
            {{7, 1, {}, 20}, {6, 2, concat({block(6, 1), block(7, 20)})}, {27, 3, block(27, 1)},
                checkAt(1300, {"idle Live"})},
            28},
        {"far blocks the run reaches one after another are handed on", false,
            {{7, 1, {}, 20}, {27, 1, {}, 20}, {6, 2, concat({block(6, 1), block(7, 20), block(27, 20)})}}, 47},
        {"a far block whose first number the run reaches waits, still far, until the run comes to it", false,
            {{8, 1, {}, 10}, {6, 2, block(6, 1)}, {7, 3, concat({block(7, 1), block(8, 10)})}}, 18},
        {"margin 1: a far block one past the run is handed on after the block before it", true,
            {{2, 0, {}}, {3, 0, concat({{"first Live 2"}, block(2, 1), block(3, 1)})}, {5, 1, {}},
                {4, 2, concat({block(4, 1), block(5, 1)})}, {6, 3, block(6, 1)}, checkAt(2001, {"idle Live"})},
            7, 1},
        // After a give-up the run goes on where the numbering was left: a
        // block above waits for those before it, as behind any hole.
        {"after a hole given up by time, a block above where the run goes on waits for the blocks before it", false,
            {{7, 1, {}}, checkAt(1002, {gapLines(6, 7)[0], "idle Live", gapLines(6, 7)[1]}), {9, 1003, {}},
                {8, 1004, concat({{"first Live 8"}, block(8, 1), block(9, 1)})}, {10, 1005, block(10, 1)}},
            11},
        {"after a hole given up at the margin, the same", false,
            {{7, 1, {}, 9}, {16, 2, gapLines(6, 16)}, {18, 3, {}},
                {17, 4, concat({{"first Live 17"}, block(17, 1), block(18, 1)})}, {19, 5, block(19, 1)}},
            20},
        {"after a give-up, the hole below a block held is given up in turn after the wait, told", false,
            {{7, 1, {}}, checkAt(1002, {gapLines(6, 7)[0], "idle Live", gapLines(6, 7)[1]}), {9, 1003, {}},
                checkAt(2003, {"idle Live"}), checkAt(2004, {gapLines(8, 9)[0], "idle Live", gapLines(8, 9)[1]}),
                {8, 2005, {}}, {10, 2006, concat({{"first Live 10"}, block(10, 1)})}},
            11},
        // A run followed back below a numbering left reaches the numbers that
        // numbering handed on: they stay old, and the hole nothing can fill
        // is given up at once, up to where that numbering was left.
        {"a run followed back reaches the numbers a numbering left handed on: old, the hole given up at once", false,
            {{40, 1, {}}, {41, 2, {}},
                {42, 3, changed(6, 40, concat({{"first Live 40"}, block(40, 1), block(41, 1), block(42, 1)}))},
                {27, 4, {}}, {28, 5, {}},
                {29, 6,
                    changed(43, 27, concat({{"first Live 27"}, block(27, 1), block(28, 1), block(29, 1)}),
                        {leftBelow(27, 29, 40, 43)})},
                {30, 7, block(30, 1)}, {31, 7, block(31, 1)}, {32, 7, block(32, 1)}, {33, 7, block(33, 1)},
                {34, 7, block(34, 1)}, {35, 7, block(35, 1)}, {36, 7, block(36, 1)}, {37, 7, block(37, 1)},
                {38, 7, block(38, 1)}, {39, 7, block(39, 1)}, {40, 8, gapLines(40, 40)}, {41, 8, {}}, {42, 8, {}},
                {43, 8, concat({{"first Live 43"}, block(43, 1)})}, {44, 9, block(44, 1)}},
            45},
        // Two numberings left that meet only in the margin below the later
        // one: the numbers between them were neither's, and the run followed
        // back hands them on.
        {"two numberings left a margin apart: the numbers between them are the run's", false,
            then(then({{1000, 1, {}}, {1001, 2, {}},
                          {1002, 3,
                              changed(6, 1000,
                                  concat({{"first Live 1000"}, block(1000, 1), block(1001, 1), block(1002, 1)}))},
                          {1013, 4, {}}, {1014, 5, {}},
                          {1015, 6,
                              changed(1003, 1013,
                                  concat({{"first Live 1013"}, block(1013, 1), block(1014, 1), block(1015, 1)}))},
                          {987, 7, {}}, {988, 8, {}},
                          {989, 9,
                              changed(1016, 987,
                                  concat({{"first Live 987"}, block(987, 1), block(988, 1), block(989, 1)}),
                                  {leftBelow(987, 989, 1013, 1016)})}},
                     inTurn(990, 999, 10)),
                {{1000, 11, gapLines(1000, 1000)}, {1001, 11, {}}, {1002, 11, {}},
                    {1003, 12, concat({{"first Live 1003"}, block(1003, 1)})}, {1004, 13, block(1004, 1)}}),
            1005},
        // A block older than the 64 the feed remembers, come again: nothing
        // tells a copy from another block of its number, so it is told.
        {"a block older than the blocks remembered, come again: dropped and told", false,
            then(inTurn(6, 70, 2),
                {{6, 3,
                     {listenerError("Message block with sequence number 6 on feed 239.255.0.1:5000 is dropped: "
                                    "numbered below the expected sequence number 71 and older than every block the "
                                    "feed remembers handing on, so nothing tells a copy of the block of that number "
                                    "from another block.")}},
                    {40, 3, {}}, {71, 4, block(71, 1)}}),
            72},
        // One stray.
        {"one stray far ahead amid traffic: dropped and told", false,
            {{1000000, 1, {}}, {6, 2, concat({block(6, 1), {refuted(1000000, 6, 6)}})}, {7, 3, block(7, 1)}}, 8},
        {"one stray at 2,147,483,647 on a quiet feed: dropped and told when the numbering goes on", false,
            {{2147483647, 1, {}}, checkAt(5000, {"idle Live"}),
                {6, 5001, concat({block(6, 1), {refuted(2147483647, 6, 6)}})}},
            7},
        {"one stray far below the run's first block: dropped and told", true,
            {{1000, 0, {}}, {1001, 0, concat({{"first Live 1000"}, block(1000, 1), block(1001, 1)})}, {5, 1, {}},
                {1002, 2, concat({block(1002, 1), {below(5, 1000, 1002)}})}},
            1003},
        {"a block just below the run's first block is a late block, or a stray: old, dropped and told", true,
            {{1000, 0, {}}, {1001, 0, concat({{"first Live 1000"}, block(1000, 1), block(1001, 1)})},
                {998, 1, {belowFirst(998, 1000)}}, {999, 1500, {belowFirst(999, 1000)}},
                {1002, 1501, block(1002, 1)}},
            1003},
        {"a copy of a block handed on: old, dropped", false, {{3, 1, {}}, s6}, 7},
        {"one stray at a number handed on: told, and what the books took from the real block is voided (one gap)",
            false,
            {{3, 1, concat({{gapLines(6, 3)[0]}, {differsFromHanded(3)}, {gapLines(6, 3)[1]}}), 1, true},
                {6, 2, concat({{"first Live 6"}, block(6, 1)})}},
            7},
        {"one stray behind a hole: the hole still filled", false,
            {{7, 1, {}}, {1000000, 2, {}}, {6, 3, concat({block(6, 1), block(7, 1), {refuted(1000000, 6, 6)}})}}, 8},
        {"one stray among a return does not void it", false,
            {{1000000, 1, {}}, {3000000, 2, {}}, {1000001, 3, {}},
                {1000002, 4,
                    concat({changed(6, 1000000,
                                concat({{"first Live 1000000"}, block(1000000, 1), block(1000001, 1),
                                    block(1000002, 1)})),
                        {instead(3000000, 6, 1000002, 1000000)}})},
                {1000003, 5, block(1000003, 1)}},
            1000004},
        {"one stray as the very first block never starts the run: the real blocks start it, the stray told", true,
            {{1000000, 0, {}}, {2, 1, {}},
                {3, 2, concat({{"first Live 2"}, block(2, 1), block(3, 1), {startsInstead(1000000, 2)}})},
                {4, 3, block(4, 1)}},
            5},
        {"one stray far below the first blocks: dropped as the run starts, told", true,
            {{5, 0, {}}, {100, 1, {}}, {101, 2, concat({{"first Live 100"}, block(100, 1), block(101, 1), {startsInstead(5, 100)}})}},
            102},
        {"a copy of a stray changes nothing", false,
            {{1000000, 1, {}}, {1000000, 2, {}}, {6, 3, concat({block(6, 1), {refuted(1000000, 6, 6)}})}}, 7},
        {"one stray within the margin above the first blocks: held, handed on when the stream reaches it, then found "
         "to differ from the real block of its number: one gap, whose reset voids it",
            true,
            {{110, 0, {}, 1, true}, {100, 1, {}},
                {101, 2, concat({{"first Live 100"}, block(100, 1), block(101, 1)})}, {102, 3, block(102, 1)},
                {103, 3, block(103, 1)}, {104, 3, block(104, 1)}, {105, 3, block(105, 1)}, {106, 3, block(106, 1)},
                {107, 3, block(107, 1)}, {108, 3, block(108, 1)}, {109, 3, concat({block(109, 1), block(110, 1)})},
                {110, 4, concat({{gapLines(111, 110)[0]}, {differsFromHanded(110)}, {gapLines(111, 110)[1]}})},
                {111, 5, concat({{"first Live 111"}, block(111, 1)})}},
            112, 20},
        {"one stray at the number expected with another message count: taken, then found to differ from the real "
         "block (one gap, which voids it); the real blocks it covered are given up, each told",
            false,
            {{6, 1, block(6, 3), 3, true},
                {6, 2, concat({{gapLines(9, 6)[0]}, {differsFromHanded(6)}, {gapLines(9, 6)[1]}})},
                {7, 3, {differsBeforeReset(7)}}, {8, 4, {differsBeforeReset(8)}},
                {9, 5, concat({{"first Live 9"}, block(9, 1)})}},
            10},
        {"one stray at the number expected of fewer messages than the real block: after the doubt the run goes on "
         "past the real block",
            false,
            {{6, 1, block(6, 1), 1, true},
                {6, 2, concat({{gapLines(7, 6)[0]}, {differsFromHanded(6)}, {gapLines(7, 6)[1]}}), 2},
                {8, 3, concat({{"first Live 8"}, block(8, 1)})}},
            9},
        {"a copy of a block held is no block of the numbering going on: the far blocks kept still make three in "
         "sequence",
            false,
            {{8, 1, {}}, {1000000, 2, {}}, {1000001, 3, {}}, {8, 4, {}},
                {1000002, 5,
                    changed(6, 1000000,
                        concat({{"first Live 1000000"}, block(1000000, 1), block(1000001, 1), block(1000002, 1)}))}},
            1000003},
        {"one stray held behind a hole, then the real block of its number: both dropped with the hole (one gap)",
            false,
            {{8, 1, {}, 1, true}, {8, 2, concat({{gapLines(6, 8)[0]}, {differsFromHeld(8)}, {gapLines(6, 8)[1]}})},
                {6, 3, {}}, {7, 4, {}}, {9, 5, concat({{"first Live 9"}, block(9, 1)})}},
            10},
        {"a stray far block at the number of a far block kept, with other bytes: both dropped, told", false,
            {{1000000, 1, {}}, {1000000, 2,
                                   {listenerError("Message block with sequence number 1000000 on feed 239.255.0.1:5000 "
                                                  "is dropped, with the far block of its number the feed kept: they "
                                                  "differ (in their bytes), and nothing tells which is the group's.")},
                                   1, true},
                {1000001, 3, {}}, {1000002, 4, {}},
                {6, 5,
                    concat({block(6, 1),
                        {listenerError("Message blocks with sequence numbers 1000001 to 1000002 on feed "
                                       "239.255.0.1:5000 are dropped: numbered beyond sequenceGapMargin (10) past the "
                                       "expected sequence number 6, and the numbering went on without it (block 6).")}})}},
            7},
        {"a stray far block within the numbers of a far block kept: both dropped, all their numbers told", false,
            {{1000000, 1, {}, 3},
                {1000002, 2,
                    {listenerError("Message blocks with sequence numbers 1000000 to 1000002 on feed 239.255.0.1:5000 "
                                   "are dropped: block 1000002 differs from the far block of its numbers the feed "
                                   "kept (in its bytes, or where it begins), and nothing tells which is the group's.")},
                    1, true},
                {6, 3, block(6, 1)}},
            7},
        // Several strays.
        {"five strays far apart: each dropped, told in number order, when the numbering goes on", false,
            {{3000000, 1, {}}, {1000000, 1, {}}, {2000000, 1, {}}, {5000000, 1, {}}, {4000000, 1, {}},
                {6, 2,
                    concat({block(6, 1),
                        {refuted(1000000, 6, 6), refuted(2000000, 6, 6), refuted(3000000, 6, 6), refuted(4000000, 6, 6),
                            refuted(5000000, 6, 6)}})}},
            7},
        {"two strays in sequence amid traffic are no run: dropped, told when the stream goes on", false,
            {{1000000, 1, {}}, {1000001, 2, {}},
                {6, 3,
                    concat({block(6, 1),
                        {listenerError("Message blocks with sequence numbers 1000000 to 1000001 on feed "
                                       "239.255.0.1:5000 are dropped: numbered beyond sequenceGapMargin (10) past the "
                                       "expected sequence number 6, and the numbering went on without it (block 6).")}})}},
            7},
        {"three strays in sequence with no real block among them take the feed (one gap); the stream takes it back on "
         "its third block (one gap, the numbering left named)",
            false,
            {{1000000, 1, {}}, {1000001, 2, {}},
                {1000002, 3,
                    changed(6, 1000000,
                        concat({{"first Live 1000000"}, block(1000000, 1), block(1000001, 1), block(1000002, 1)}))},
                {6, 4, {}}, {7, 5, {}},
                {8, 6,
                    changed(1000003, 6, concat({{"first Live 6"}, block(6, 1), block(7, 1), block(8, 1)}),
                        {leftBelow(6, 8, 1000000, 1000003)})},
                {9, 7, block(9, 1)}},
            10},
        {"two strays as the first blocks start the run; the stream takes it back on its third block", true,
            {{1000000, 0, {}}, {1000001, 1, concat({{"first Live 1000000"}, block(1000000, 1), block(1000001, 1)})},
                {2, 2, {}}, {3, 3, {}},
                {4, 4,
                    changed(1000002, 2, concat({{"first Live 2"}, block(2, 1), block(3, 1), block(4, 1)}),
                        {leftBelow(2, 4, 1000000, 1000002)})}},
            5},
        {"strays interleaved with an outage's return do not hold it back", false,
            {{1000000, 1, {}}, {5000000, 2, {}}, {1000001, 3, {}}, {5000001, 4, {}},
                {1000002, 5,
                    concat({changed(6, 1000000,
                        concat({{"first Live 1000000"}, block(1000000, 1), block(1000001, 1), block(1000002, 1)})),
                    {listenerError("Message blocks with sequence numbers 5000000 to 5000001 on feed "
                                   "239.255.0.1:5000 are dropped: numbered beyond sequenceGapMargin (10) past the "
                                   "expected sequence number 6, and the feed follows block 1000002's numbering from "
                                   "block 1000000 instead.")}})}},
            1000003},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig::Options options;
        options.gapMargin = c.margin;
        FeedRig rig(options);
        rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
        if (!c.fresh)
            for (std::int32_t sequence = 2; sequence <= 5; ++sequence)
                rig.send(orders(sequence, 1), 0);
        rig.take();
        int index = 0;
        for (const ScriptStep& step : c.steps)
        {
            SCOPED_TRACE(index++);
            if (step.sequence == -1)
            {
                Time::DateTime now(2024, Time::Months::March, 5, 6, 0, 0);
                now += Time::TimeSpan(
                    static_cast<long>(step.atMs / 1000), static_cast<int>(step.atMs % 1000) * 1000000);
                rig.feed.processHoldOnPackets(now, true);
            }
            else
            {
                Packet packet = orders(step.sequence, step.messages);
                if (step.stray)
                    packet.sentTime = 99;
                rig.send(packet, step.atMs);
            }
            EXPECT_EQ(rig.take(), step.expected);
        }
        EXPECT_EQ(rig.feed.expectedSequenceNumber(), c.expectedNext);
    }
}

// A live feed keeps 64 far blocks at most, whatever its margin: the 65th
// makes the one seen first give way, told at once; the others are told when
// the numbering goes on.
TEST(Feed, MoreFarBlocksThanItKeepsAreToldAsTheyGiveWay)
{
    for (const std::uint64_t margin : {10, 2000})
    {
        SCOPED_TRACE(margin);
        FeedRig::Options options;
        options.gapMargin = margin;
        FeedRig rig(options);
        for (std::int32_t sequence = 2; sequence <= 5; ++sequence)
            rig.send(orders(sequence, 1), 0);
        rig.take();
        for (std::int32_t k = 1; k <= 64; ++k)
            rig.send(orders(1000000 * k, 1), 1);
        EXPECT_EQ(rig.take(), Lines {});
        rig.send(orders(65000000, 1), 2);
        const Lines evictedLines = rig.take();
        ASSERT_EQ(evictedLines.size(), 1u);
        EXPECT_EQ(evictedLines[0],
            listenerError("Message block with sequence number 1000000 on feed 239.255.0.1:5000 is dropped: numbered "
                          "beyond sequenceGapMargin ("
                + std::to_string(margin)
                + ") past the expected sequence number 6, and it gives way to a later far block: the feed keeps at "
                  "most 64 while none is followed."));
        rig.send(orders(6, 1), 3);
        const Lines lines = rig.take();
        ASSERT_EQ(lines.size(), block(6, 1).size() + 64);
        EXPECT_NE(lines[block(6, 1).size()].find("sequence number 2000000 on"), std::string::npos);
        EXPECT_NE(lines.back().find("sequence number 65000000 on"), std::string::npos);
        EXPECT_EQ(rig.feed.heldAheadSequenceNumber(), -1);
    }
}

// An outage longer than the margin at the default gap timeout (36 s), the
// stream going on 25 ms apart: told at the third block after it, from the
// first block of the return, every block of the return handed on; nothing
// waits for the timeout, and no block costs an error.
TEST(Feed, AnOutageLongerThanTheMarginIsToldOnTheBlocksThatComeWithIt)
{
    FeedRig::Options options;
    options.gapMargin = 5;
    options.gapTimeoutMs = 36000;
    FeedRig rig(options);
    rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
    std::int64_t atMs = 0;
    for (std::int32_t sequence = 2; sequence <= 20; ++sequence)
        rig.send(orders(sequence, 1), atMs += 25);
    rig.take();
    // 21 to 39 lost.
    rig.send(orders(40, 1), atMs += 25);
    rig.send(orders(41, 1), atMs += 25);
    EXPECT_EQ(rig.take(), Lines {});
    rig.send(orders(42, 1), atMs += 25);
    EXPECT_EQ(rig.take(), changed(21, 40, concat({{"first Live 40"}, block(40, 1), block(41, 1), block(42, 1)})));
    Lines told;
    for (std::int32_t sequence = 43; sequence <= 500; ++sequence)
    {
        rig.send(orders(sequence, 1), atMs += 25);
        const Lines lines = rig.take();
        told.insert(told.end(), lines.begin(), lines.end());
    }
    Lines blocks;
    for (std::int32_t sequence = 43; sequence <= 500; ++sequence)
    {
        const Lines one = block(sequence, 1);
        blocks.insert(blocks.end(), one.begin(), one.end());
    }
    EXPECT_EQ(told, blocks);
    EXPECT_EQ(rig.feed.strayDatagrams(), 0u);
    EXPECT_EQ(rig.feed.expectedSequenceNumber(), 501);
}

// A snapshot feed goes round its snapshots: blocks below its first block
// are its next round, never a reason to take its start back.
TEST(Feed, ASnapshotFeedsFirstBlockIsNeverTakenBack)
{
    FeedRig::Options options;
    options.feedType = FeedType::Snapshot;
    FeedRig rig(options);
    rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
    rig.send(orders(40, 1), 0);
    rig.send(orders(2, 1), 0);
    rig.send(orders(3, 1), 0);
    const Lines lines = rig.take();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("PacketGap") != std::string::npos; }),
        0);
    EXPECT_EQ(rig.feed.expectedSequenceNumber(), 41);
}

// 2..5, then 6 lost and 7..15 held behind it, then 16 past the margin: the
// hole is given up at once (a warning's owner resets the feed, as a
// handler does).
void loseSixAmidTraffic(FeedRig& rig)
{
    resetOnGapAfterTwoToFive(rig);
    for (std::int32_t sequence = 7; sequence <= 15; ++sequence)
        rig.send(orders(sequence, 1), 0);
    rig.take();
    rig.send(orders(16, 1), 0);
    EXPECT_EQ(rig.take(), gapLines(6, 16));
}

// A loss amid traffic: the blocks held behind it reach past the margin and
// the hole is given up at once; the lost block coming late is stale, and the
// log says so at DEBUG.
TEST(Feed, ALossAmidTrafficIsGivenUpAtTheMarginAndItsLateBlockIsStale)
{
    FeedRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    FeedRig rig(options);
    loseSixAmidTraffic(rig);
    rig.send(orders(6, 1), 0);
    EXPECT_EQ(rig.take(), Lines {});
    EXPECT_EQ(rig.feed.staleBlocks(), 1u);
    EXPECT_EQ(skippedLogged(rig, 6, "its range was given up (up to 16)."), 1);
}

// Two losses amid traffic, each given up at the margin: a late copy of a
// block handed on before the first give-up, below the second one's range,
// is stale too (not a new start handing it on twice): the range given up
// reaches down to the run's first block.
TEST(Feed, ALateCopyOfABlockHandedOnBeforeTwoGiveUpsIsStale)
{
    FeedRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    FeedRig rig(options);
    loseSixAmidTraffic(rig);
    rig.send(orders(17, 1), 0);
    rig.send(orders(18, 1), 0);
    EXPECT_EQ(rig.take(), concat({{"first Live 17"}, block(17, 1), block(18, 1)}));
    for (std::int32_t sequence = 20; sequence <= 28; ++sequence)
        rig.send(orders(sequence, 1), 0);
    rig.take();
    rig.send(orders(29, 1), 0);
    EXPECT_EQ(rig.take(), gapLines(19, 29));
    rig.send(orders(3, 1), 0);
    EXPECT_EQ(rig.take(), Lines {});
    EXPECT_EQ(rig.feed.staleBlocks(), 1u);
    EXPECT_EQ(skippedLogged(rig, 3, "its range was given up (up to 29)."), 1);
    rig.send(orders(30, 1), 0);
    EXPECT_EQ(rig.take(), concat({{"first Live 30"}, block(30, 1)}));
}

// The first block after a reset that is old says why at DEBUG: a numbering
// the feed left had its number, or, far, it carries no message.
TEST(Feed, AnOldFirstBlockIsLoggedWithWhyItIsOld)
{
    FeedRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    FeedRig rig(options);
    resetOnGapAfterTwoToFive(rig);
    rig.send(orders(1000000, 1), 500);
    rig.send(orders(1000001, 1), 501);
    rig.send(orders(1000002, 1), 502);
    rig.send(orders(1000004, 1), 503);
    Time::DateTime now(2024, Time::Months::March, 5, 6, 0, 0);
    now += Time::TimeSpan(2, 3000000);
    rig.feed.processHoldOnPackets(now, true);
    rig.take();
    rig.send(orders(3, 1), 2004);
    rig.send(orders(5000000, 0), 2005);
    EXPECT_EQ(rig.take(), Lines {});
    EXPECT_EQ(skippedLogged(rig, 3, "a numbering the feed left had its number."), 1);
    EXPECT_EQ(skippedLogged(rig, 5000000, "far from the numbering followed, it carries no message."), 1);
    EXPECT_EQ(rig.feed.staleBlocks(), 2u);

    // Before any run, an empty block says so too.
    FeedRig fresh(options);
    fresh.send(orders(500, 0), 0);
    EXPECT_EQ(fresh.take(), Lines {});
    EXPECT_EQ(skippedLogged(fresh, 500, "the feed follows no numbering yet, and it carries no message."), 1);
}

// A run followed back below a numbering left drops a block of what that
// numbering handed on when it reaches it in sequence: counted, and said at
// DEBUG.
TEST(Feed, ABlockANumberingLeftHandedOnIsOldInSequenceAndLogged)
{
    FeedRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    FeedRig rig(options);
    resetOnGapAfterTwoToFive(rig);
    for (std::int32_t sequence = 40; sequence <= 42; ++sequence)
        rig.send(orders(sequence, 1), 1);
    for (std::int32_t sequence = 27; sequence <= 39; ++sequence)
        rig.send(orders(sequence, 1), 2);
    rig.take();
    EXPECT_EQ(rig.feed.expectedSequenceNumber(), 40);
    const std::uint64_t stale = rig.feed.staleBlocks();
    rig.send(orders(40, 1), 3);
    rig.send(orders(41, 1), 3);
    // A copy of the block the numbering left handed on: no error; the hole
    // at 40 is given up at once, and 41 is old too.
    EXPECT_EQ(rig.take(), gapLines(40, 40));
    EXPECT_EQ(rig.feed.staleBlocks(), stale + 2);
    EXPECT_EQ(skippedLogged(rig, 40, "a numbering the feed left had its number."), 1);
}

// A feed stopped and started again follows a stream anew: a block it
// handed on before the stop is no copy of a block of the new run (before,
// the blocks remembered outlived the stop, and a real block below the new
// run's first block went untold as a copy).
TEST(Feed, AfterAStopNothingHandedOnBeforeIsRemembered)
{
    FeedRig rig;
    rig.send(orders(100, 1), 0);
    rig.send(orders(101, 1), 0);
    rig.feed.stop();
    rig.feed.start();
    rig.take();
    rig.send(orders(105, 1), 1);
    rig.send(orders(106, 1), 1);
    EXPECT_EQ(rig.take(), concat({{"first Live 105"}, block(105, 1), block(106, 1)}));
    rig.send(orders(100, 1), 2);
    EXPECT_EQ(rig.take(), Lines {belowFirst(100, 105)});
}

// A reset of the owner's own (a recovery given up for live data, say) keeps
// the numbering: a late block of what the run handed on is old, the block
// expected starts the run again, and a stream that went on far ahead is
// followed on its third block in sequence, as any far numbering.
TEST(Feed, AfterTheOwnersResetTheNumberingGoesOn)
{
    struct Case
    {
        const char* name;
        std::vector<std::int32_t> next;
        Lines expected;
    };
    const Case cases[] = {
        {"the stream goes on", {6, 7}, concat({{"first Live 6"}, block(6, 1), block(7, 1)})},
        {"the stream goes on far ahead", {500, 501, 502},
            concat({{"first Live 500"}, block(500, 1), block(501, 1), block(502, 1)})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        for (std::int32_t sequence = 2; sequence <= 5; ++sequence)
            rig.send(orders(sequence, 1), 0);
        rig.take();
        rig.feed.resetState();
        rig.send(orders(4, 1), 1005);
        rig.send(orders(2, 1), 1006);
        EXPECT_EQ(rig.take(), Lines {});
        for (const std::int32_t sequence : c.next)
            rig.send(orders(sequence, 1), 1007);
        EXPECT_EQ(rig.take(), c.expected);
        EXPECT_EQ(rig.feed.staleBlocks(), 2u);
    }
}

}
} // namespace FeedNumberingTestLocal
}
}
}
}
}
