// A live feed's numbering: holes given up by time or at the margin and the
// ranges they leave stale, blocks far ahead held, a run's first block taken
// back, and the same decisions in replay.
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
        {"2 to 5, 7, given up by time; 6 takes the give-up back (7 taken for a stray), 8 waits behind 7", 10,
            {2, 3, 4, 5, 7}, 1001, {orders(6, 1), orders(8, 1), orders(9, 1), orders(10, 1)}, false, 6, 7,
            concat({{"first Live 6"}, block(6, 1), {takenBack(7, 6)}}), 0},
        {"2 to 10, 12, given up by time (margin 5); then 12 and 13 are the new start", 5,
            {2, 3, 4, 5, 6, 7, 8, 9, 10, 12}, 1001, {orders(12, 1), orders(13, 1), orders(14, 1), orders(15, 1)},
            false, 11, 12, concat({{"first Live 13"}, block(13, 1), block(14, 1), block(15, 1)}), 1},
        {"30 and 31 beyond the margin given up by time: a late 3, 14 within the margin of 4, late copies of 30 and "
         "31 stale, 32 the new start",
            10, {2, 3, 30, 31}, 1001, {orders(3, 1), orders(14, 1), orders(30, 1), orders(31, 1), orders(32, 1)},
            false, 4, 30, concat({{"first Live 32"}, block(32, 1)}), 4},
        {"30 and 31 beyond the margin given up by time: 29, past the margin above 4 and below the run held (which "
         "may have been a stray's), starts a run that 30 to 32 go on",
            10, {2, 3, 30, 31}, 1001, {orders(3, 1), orders(29, 1), orders(30, 1), orders(31, 1), orders(32, 1)},
            false, 4, 30, concat({{"first Live 29"}, block(29, 1), block(30, 1), block(31, 1), block(32, 1)}), 1},
        {"a block of another session is a new start", 10, {2, 3, 5}, 1001, {orders(4, 1, 8)}, false, 4, 5,
            concat({{"first Live 4"}, block(4, 1)}), 0},
        {"a stopped and restarted feed takes any number", 10, {2, 3, 5}, 1001, {orders(4, 1)}, true, 4, 5,
            concat({{"first Live 4"}, block(4, 1)}), 0},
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
    EXPECT_EQ(rig.owner.take(), (Lines {"warning Snapshot PacketGap Packet cache GAP. Received message block is out "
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
        {"a hole waited on, the last block read named", {orders(500, 3), orders(505, 1), orders(504, 1)}, false,
            {"warning Live PacketGap " + gap + "504.",
                std::string("listener warning PacketGap ") + s_source + ": " + gap + "504."}},
        {"no hole", {orders(500, 3), orders(503, 1)}, false, {}},
        {"the hole was filled", {orders(500, 3), orders(504, 1), orders(503, 1)}, false, {}},
        {"the hole was given up already (the blocks behind it past the margin)",
            {orders(500, 3), orders(504, 1), orders(505, 1), orders(506, 1), orders(507, 1), orders(508, 1),
                orders(509, 1), orders(510, 1), orders(511, 1), orders(512, 1), orders(513, 1)},
            false, {}},
        {"a run beyond the margin held alone, its first block named", {orders(500, 3), orders(600, 1), orders(601, 1)},
            false,
            {"warning Live PacketGap " + gap + "600.",
                std::string("listener warning PacketGap ") + s_source + ": " + gap + "600."}},
        {"a block beyond the margin held alone, named", {orders(500, 3), orders(600, 1)}, false,
            {"warning Live PacketGap " + gap + "600.",
                std::string("listener warning PacketGap ") + s_source + ": " + gap + "600."}},
        {"the feed was stopped", {orders(500, 3), orders(505, 1)}, true, {}},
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
    auto at = [&](int ms) {
        Time::DateTime now = origin;
        now += Time::TimeSpan(0, ms * 1000000);
        return now;
    };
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
    EXPECT_EQ(rig.owner.take(), (Lines {"warning Live PacketGap Packet cache GAP. Received message block is out of "
                                        "sequence: expected sequence number is 503, whereas block references to 504.",
                                    "idle Live"}));
}

// Blocks 2 to 5 of session 7 (margin 10, gap timeout 1000 ms), then the
// script; the owner answers a gap by resetting the feed, as the feed client
// does. A block numbered far ahead is held: its successor, or its wait
// running out with nothing of the old numbering, gives it up; the old
// numbering going on drops it (told), before or after a give-up.
TEST(Feed, ABlockFarAheadIsHeldUntilSomethingConfirmsIt)
{
    struct Case
    {
        const char* name;
        std::vector<ScriptStep> steps;
        std::int64_t expectedNext;
        std::uint64_t stale;
    };
    const Case cases[] = {
        {"1,000,000 between 5 and 6, amid traffic",
            {{1000000, 1, {}}, {6, 1, concat({block(6, 1), {refuted(1000000, 6, 6)}})}, {7, 1, block(7, 1)},
                checkAt(5000, {"idle Live"})},
            8, 0},
        {"2,147,483,647 between 5 and 6, amid traffic",
            {{2147483647, 1, {}}, {6, 1, concat({block(6, 1), {refuted(2147483647, 6, 6)}})}, {7, 1, block(7, 1)}},
            8, 0},
        {"1,000,000 on a quiet feed: one gap, then taken back by 6",
            {{1000000, 10, {}}, checkAt(1010, {"idle Live"}),
                checkAt(1011, concat({{gapLines(6, 1000000)[0], "idle Live", gapLines(6, 1000000)[1]}})),
                {6, 3000, concat({{"first Live 6"}, block(6, 1), {takenBack(1000000, 6)}})}, {7, 3000, block(7, 1)},
                {1000001, 3000, {}}, {8, 3000, concat({block(8, 1), {refuted(1000001, 8, 8)}})}},
            9, 0},
        {"2,147,483,647 on a quiet feed, 6 lost: 7 stale, 8 takes it back",
            {{2147483647, 0, {}}, checkAt(1001, {gapLines(6, 2147483647)[0], "idle Live", gapLines(6, 2147483647)[1]}),
                {7, 3000, {}}, {8, 3000, concat({{"first Live 8"}, block(8, 1), {takenBack(2147483647, 8)}})},
                {9, 3000, block(9, 1)}},
            10, 1},
        {"two far blocks in a row, then 6: the successor is no second witness, 6 drops them, no gap",
            {{1000000, 1, {}}, {1000001, 2, {}}, {6, 3, concat({block(6, 1), {refuted(1000000, 6, 6)}})},
                {7, 4, block(7, 1)}},
            8, 0},
        {"a real jump given up by its wait: 1,000,001 starts the run; a late 6 (the old numbering going on) "
         "takes it back, told with a PacketGap",
            {{1000000, 0, {}}, checkAt(1001, {gapLines(6, 1000000)[0], "idle Live", gapLines(6, 1000000)[1]}),
                {1000001, 2000, concat({{"first Live 1000001"}, block(1000001, 1)})},
                {1000002, 3001, block(1000002, 1)}, {5, 3001, {}},
                {6, 3001,
                    concat({{gapLines(1000003, 6)[0], "first Live 6"}, block(6, 1),
                        {runTakenBack(1000001, 6), gapLines(1000003, 6)[1]}})}},
            7, 0},
        {"two single far blocks more than the wait apart on a quiet feed: 6 takes back the run the second started",
            {{1000000, 0, {}}, checkAt(1001, {gapLines(6, 1000000)[0], "idle Live", gapLines(6, 1000000)[1]}),
                {2000000, 1100, concat({{"first Live 2000000"}, block(2000000, 1)})},
                {6, 1200,
                    concat({{gapLines(2000001, 6)[0], "first Live 6"}, block(6, 1),
                        {runTakenBack(2000000, 6), gapLines(2000001, 6)[1]}})},
                {7, 1201, block(7, 1)}},
            8, 0},
        {"a stray within the margin (14) on a quiet feed: its give-up is taken back by 6, and 6 to 14 are all "
         "processed",
            {{14, 10, {}}, checkAt(1011, {gapLines(6, 14)[0], "idle Live", gapLines(6, 14)[1]}),
                {6, 1300, concat({{"first Live 6"}, block(6, 1), {takenBack(14, 6)}})}, {7, 1300, block(7, 1)},
                {8, 1300, block(8, 1)}, {9, 1300, block(9, 1)}, {10, 1300, block(10, 1)}, {11, 1300, block(11, 1)},
                {12, 1300, block(12, 1)}, {13, 1300, block(13, 1)}, {14, 1300, block(14, 1)}},
            15, 0},
        {"during a pending hole: 7 held, the stray, then 6",
            {{7, 1, {}}, {1000000, 2, {}}, {6, 3, concat({block(6, 1), block(7, 1), {refuted(1000000, 6, 6)}})}},
            8, 0},
        {"during a pending hole, nothing comes: the hole is given up, not the stray; 6 takes it back (7 taken "
         "for a stray), 8 waits behind 7",
            {{7, 0, {}}, {1000000, 500, {}},
                checkAt(1001, {gapLines(6, 1000000)[0], "idle Live", gapLines(6, 1000000)[1]}),
                {6, 2000, concat({{"first Live 6"}, block(6, 1), {takenBack(7, 6)}})}, {8, 2000, {}}},
            7, 0},
        {"two strays: the second takes the first one's place, 6 drops it",
            {{1000000, 1, {}}, {3000000, 2, {replaced(1000000, 6, 3000000)}},
                {6, 3, concat({block(6, 1), {refuted(3000000, 6, 6)}})}},
            7, 0},
        {"6 lost amid traffic: the blocks held behind it reach past the margin, given up at once",
            {{7, 1, {}}, {8, 1, {}}, {9, 1, {}}, {10, 1, {}}, {11, 1, {}}, {12, 1, {}}, {13, 1, {}}, {14, 1, {}},
                {15, 1, {}}, {16, 1, gapLines(6, 16)}, {6, 2, {}},
                {17, 2, concat({{"first Live 17"}, block(17, 1)})}},
            18, 1},
        {"6 lost, then a stray: held apart, the run behind the hole still given up at the margin",
            {{7, 1, {}}, {1000000, 1, {}}, {8, 1, {refuted(1000000, 6, 8)}}, {9, 1, {}}, {10, 1, {}}, {11, 1, {}},
                {12, 1, {}}, {13, 1, {}}, {14, 1, {}}, {15, 1, {}}, {16, 1, gapLines(6, 16)}},
            -1, 0},
        {"a copy of the stray changes nothing", {{1000000, 1, {}}, {1000000, 2, {}}, {6, 3, concat({block(6, 1), {refuted(1000000, 6, 6)}})}},
            7, 0},
        {"a stray of the held one's number but two messages is no copy: it takes the place, 6 drops it",
            {{1000000, 1, {}}, {1000000, 2, {replaced(1000000, 6, 1000000)}, 2},
                {6, 3, concat({block(6, 1), {refuted(1000000, 6, 6)}})}},
            7, 0},
        {"two messages, then one of that number: it takes the place, its copy changes nothing, nor does 1,000,001",
            {{1000000, 1, {}, 2}, {1000000, 2, {replaced(1000000, 6, 1000000)}}, {1000000, 3, {}},
                {1000001, 4, {}}, {6, 5, concat({block(6, 1), {refuted(1000000, 6, 6)}})}},
            7, 0},
    };
    const Time::DateTime origin(2024, Time::Months::March, 5, 6, 0, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
        for (std::int32_t sequence = 2; sequence <= 5; ++sequence)
            rig.send(orders(sequence, 1), 0);
        rig.take();
        int index = 0;
        for (const ScriptStep& step : c.steps)
        {
            SCOPED_TRACE(index++);
            if (step.sequence == -1)
            {
                Time::DateTime now = origin;
                now += Time::TimeSpan(static_cast<long>(step.atMs / 1000), static_cast<int>(step.atMs % 1000) * 1000000);
                rig.feed.processHoldOnPackets(now, true);
            }
            else
            {
                rig.send(orders(step.sequence, step.messages), step.atMs);
            }
            EXPECT_EQ(rig.take(), step.expected);
        }
        EXPECT_EQ(rig.feed.expectedSequenceNumber(), c.expectedNext);
        EXPECT_EQ(rig.feed.staleBlocks(), c.stale);
        EXPECT_EQ(rig.feed.heldAheadSequenceNumber(), -1);
    }
}

// The first block of a run (the expected number unknown) is taken at once,
// and is one witness like any other: the numbering going on in sequence
// below it while nothing followed it takes it back (one error, one PacketGap
// that the owner answers with a reset, as the feed client does), and the
// lower block starts the run; its successor, or any block at or beyond its
// end, confirms it; a single block below it takes nothing back.
TEST(Feed, TheFirstBlockOfARunIsTakenBackWhenTheNumberingGoesOnBelowIt)
{
    struct Case
    {
        const char* name;
        bool afterGiveUp;
        std::vector<ScriptStep> steps;
        std::int64_t expectedNext;
    };
    const Case cases[] = {
        {"a stray at 1,000,000, then 2, 3, 4",
            false,
            {{1000000, 0, concat({{"first Live 1000000"}, block(1000000, 1)})}, {2, 1, {}},
                {3, 1,
                    concat({{gapLines(1000001, 2)[0], "first Live 2"}, block(2, 1), block(3, 1), {startTakenBack(1000000, 2, 3), gapLines(1000001, 2)[1]}})},
                {4, 1, block(4, 1)}},
            5},
        {"a stray at 2,147,483,647, then 2 (two messages) and 4",
            false,
            {{2147483647, 0, concat({{"first Live 2147483647"}, block(2147483647, 1)})}, {2, 1, {}, 2},
                {4, 1,
                    concat({{gapLines(2147483648LL, 2)[0], "first Live 2"}, block(2, 2), block(4, 1), {startTakenBack(2147483647, 2, 4), gapLines(2147483648LL, 2)[1]}})}},
            5},
        {"an empty stray at 1,000,000, then 2 and 3",
            false,
            {{1000000, 0, {"first Live 1000000"}, 0}, {2, 1, {}},
                {3, 1,
                    concat({{gapLines(1000000, 2)[0], "first Live 2"}, block(2, 1), block(3, 1), {startTakenBack(1000000, 2, 3), gapLines(1000000, 2)[1]}})}},
            4},
        {"a real start at 1,000,000 going on: blocks just below it (within the margin) stay dropped",
            false,
            {{1000000, 0, concat({{"first Live 1000000"}, block(1000000, 1)})},
                {1000001, 1001, block(1000001, 1)}, {999995, 1001, {}}, {999996, 1001, {}},
                {1000002, 1001, block(1000002, 1)}},
            1000003},
        {"a real start at 1,000,000 and a heartbeat at its end: blocks below in turn with the run take nothing back",
            false,
            {{1000000, 0, concat({{"first Live 1000000"}, block(1000000, 1)})}, {1000001, 1, {}, 0},
                {2, 1, {}}, {1000001, 1, block(1000001, 1)}, {3, 1, {}}},
            1000002},
        {"two strays as the run's first two blocks: the successor confirms nothing, 2 and 3 take the run back",
            false,
            {{1000000, 0, concat({{"first Live 1000000"}, block(1000000, 1)})}, {1000001, 0, block(1000001, 1)},
                {2, 1, {}},
                {3, 1,
                    concat({{gapLines(1000002, 2)[0], "first Live 2"}, block(2, 1), block(3, 1),
                        {startTakenBack(1000000, 2, 3), gapLines(1000002, 2)[1]}})},
                {4, 1, block(4, 1)}},
            5},
        {"the run going on between two blocks below it voids the first: nothing is taken back",
            false,
            {{1000000, 0, concat({{"first Live 1000000"}, block(1000000, 1)})}, {2, 1, {}},
                {1000001, 1, block(1000001, 1)}, {3, 1, {}}, {1000002, 1, block(1000002, 1)}, {4, 1, {}}},
            1000003},
        {"an empty stray at 1,000,000: its empty copy confirms nothing; 2 and 3 take it back",
            false,
            {{1000000, 0, {"first Live 1000000"}, 0}, {1000000, 1, {}, 0}, {2, 1, {}},
                {3, 1, concat({{gapLines(1000000, 2)[0], "first Live 2"}, block(2, 1), block(3, 1),
                    {startTakenBack(1000000, 2, 3), gapLines(1000000, 2)[1]}})}},
            4},
        {"a real start at 2, a single stray below it, then 3",
            false,
            {{2, 0, concat({{"first Live 2"}, block(2, 1)})}, {1, 1, {}}, {3, 1, block(3, 1)}, {4, 1, block(4, 1)}},
            5},
        {"a real start at 2: blocks just below it (within the margin) are late, never witnesses",
            false,
            {{2, 0, concat({{"first Live 2"}, block(2, 1)})}, {4, 1, {}}, {0, 1, {}}, {1, 1, {}},
                {3, 1, concat({block(3, 1), block(4, 1)})}},
            5},
        {"a copy of the stray changes nothing; 2 and 3 take it back",
            false,
            {{1000000, 0, concat({{"first Live 1000000"}, block(1000000, 1)})}, {1000000, 1, {}}, {2, 1, {}},
                {3, 1,
                    concat({{gapLines(1000001, 2)[0], "first Live 2"}, block(2, 1), block(3, 1), {startTakenBack(1000000, 2, 3), gapLines(1000001, 2)[1]}})}},
            4},
        {"after a give-up up to 17: the stray start is taken back by 17 and 18, not by late blocks of the range",
            true,
            {{1000000, 0, concat({{"first Live 1000000"}, block(1000000, 1)})}, {15, 1, {}}, {16, 1, {}},
                {17, 1, {}},
                {18, 1,
                    concat({{gapLines(1000001, 17)[0], "first Live 17"}, block(17, 1), block(18, 1), {startTakenBack(1000000, 17, 18), gapLines(1000001, 17)[1]}})}},
            19},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
        // Every block delivered carries its session, the new start's too.
        std::vector<std::int16_t> sessions;
        rig.owner.onBegin = [&] { sessions.push_back(rig.owner.lastInfo.sessionNumber); };
        if (c.afterGiveUp)
        {
            // 2 to 5, 6 lost, 7 to 16 reach past the margin: given up, the
            // numbers below 17 stale.
            for (std::int32_t sequence = 2; sequence <= 16; ++sequence)
                if (sequence != 6)
                    rig.send(orders(sequence, 1), 0);
        }
        rig.take();
        int index = 0;
        for (const ScriptStep& step : c.steps)
        {
            SCOPED_TRACE(index++);
            rig.send(orders(step.sequence, step.messages), step.atMs);
            EXPECT_EQ(rig.take(), step.expected);
        }
        EXPECT_EQ(rig.feed.expectedSequenceNumber(), c.expectedNext);
        EXPECT_EQ(rig.feed.heldAheadSequenceNumber(), -1);
        EXPECT_EQ(std::count(sessions.begin(), sessions.end(), 7), static_cast<std::ptrdiff_t>(sessions.size()));
    }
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
    rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
    for (std::int32_t sequence = 2; sequence <= 5; ++sequence)
        rig.send(orders(sequence, 1), 0);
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
    const Lines logged = rig.log.levelledMessages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                  std::string("DEBUG [") + s_source
                      + "] Message block with sequence number 6 skipped: its range was given up (up to 16)."),
        1);
}

// Two losses amid traffic, each given up at the margin: a late copy of a
// block handed on before the first give-up, below the second one's range,
// is stale too (not a new start handing it on twice), and the log says why.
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
    const Lines logged = rig.log.levelledMessages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                  std::string("DEBUG [") + s_source
                      + "] Message block with sequence number 3 skipped: a block of that number was handed on before."),
        1);
    rig.send(orders(30, 1), 0);
    EXPECT_EQ(rig.take(), concat({{"first Live 30"}, block(30, 1)}));
}

// In replay the recorded run's gap line gives up a block far ahead held
// alone, as the live run's wait did; the old numbering then takes it back.
TEST(Feed, ARecordedGapGivesUpABlockFarAheadHeldAlone)
{
    FeedRig rig;
    rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
    for (std::int32_t sequence = 2; sequence <= 5; ++sequence)
        rig.send(orders(sequence, 1), 0);
    rig.send(orders(1000000, 1), 0);
    rig.take();
    EXPECT_EQ(rig.feed.heldAheadSequenceNumber(), 1000000);
    rig.feed.onRecordedGap();
    EXPECT_EQ(rig.take(), gapLines(6, 1000000));
    rig.send(orders(6, 1), 0);
    EXPECT_EQ(rig.take(), concat({{"first Live 6"}, block(6, 1), {takenBack(1000000, 6)}}));
}

}
}  // namespace FeedNumberingTestLocal
}
}
}
}
}
