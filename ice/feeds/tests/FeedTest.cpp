/*
 * Drives a feed through a test rig, one datagram at a time, and compares the lines told to the
 * owner and the listeners with the exact lines expected. A test builds packets with `orders`,
 * passes them to `rig.send` and then calls `rig.take`, which yields what was reported since the
 * last call. A live feed hands on nothing before two blocks come in sequence, so many tests send
 * such a pair first. State carries over from send to send within a rig, so the order of the sends
 * is part of what is tested.
 */
#include "ice/feeds/Feed.h"
#include "ice/feeds/tests/support/FeedLines.h"
#include "ice/feeds/tests/support/FeedRig.h"

#include "ice/protocol/TimeConversion.h"

#include <gtest/gtest.h>

#include <stdexcept>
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
namespace FeedTestLocal
{
namespace
{

TEST(Feed, SequencingTable)
{
    // One datagram with the milliseconds at which it arrives, and the lines that this datagram
    // alone must cause. An empty `expected` is a real check: the block must be held or dropped in
    // silence.
    struct Step
    {
        Packet packet;
        std::int64_t receivedMs;
        Lines expected;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        // Checked once, after the last step. It tells a block that was handed on, which moves the
        // number, from one that was held or dropped, which leaves it.
        std::int64_t expectedNext;
    };
    // Every case starts its run with 499, kept until 500 comes in sequence
    // with it: both are handed on then (TheStartOfARun).
    const Lines run = concat({{"first Live 499"}, block(499, 1), block(500, 3)});
    // Block `first` differs from the one handed on that holds its number:
    // told, and the books voided by a gap while `expected` is expected.
    const auto differs = [](std::int64_t expected, std::int64_t first)
    {
        return Lines {"warning Live PacketGap " + gapText(expected, first),
            std::string("listener error Generic ") + s_source + ": Message block with sequence number "
                + std::to_string(first)
                + " on feed 239.255.0.1:5000 differs from the block of that number the feed handed on (in its send "
                  "time, message count or first number): nothing tells which of the two is the group's, and what "
                  "the books took from it is voided (a PacketGap).",
            std::string("listener warning PacketGap ") + s_source + ": " + gapText(expected, first)};
    };
    // A block's number plus its message count gives the next number expected. In the second case
    // 500 with 3 messages leads to 503, and 503 with 2 leads to 505; 506 then waits until 505
    // comes, both are handed on in that call, and 507 is next. With 503 expected and a margin of
    // 10, block 505 is held as an ordinary gap while 520 counts as too far ahead. In the last case
    // 503 with 3 messages covers 503 to 505, so the held 504 clashes with it, and 506 stays the
    // expected number although 506 was held.
    const Case cases[] = {
        {"a run starts at the first of two blocks in sequence, whatever their number", {{orders(500, 3), 0, run}},
            503},
        {"blocks out of order are cached and drained in one call",
            {{orders(500, 3), 0, run},
                {orders(503, 2), 0, block(503, 2)},
                {orders(506, 1), 0, {}},
                {orders(505, 1), 0, concat({block(505, 1), block(506, 1)})}},
            507},
        {"a repeated block is dropped without a line",
            {{orders(500, 3), 0, run}, {orders(503, 2), 0, block(503, 2)}, {orders(503, 2), 0, {}}}, 505},
        // The group cuts its blocks once: a block that shares numbers with
        // one handed on from another first number is no copy.
        {"a block within a block handed on is another cut: told, and the books voided",
            {{orders(500, 3), 0, run}, {orders(503, 2), 0, block(503, 2)},
                {orders(501, 1), 0, differs(505, 501)}},
            505},
        {"a block beyond the margin is held; its successor on the same feed is no second witness",
            {{orders(500, 3), 0, run},
                {orders(520, 1), 0, {}},
                {orders(521, 1), 0, {}},
                {orders(503, 1), 1, concat({block(503, 1),
                    {std::string("listener error Generic ") + s_source + ": Message blocks with sequence numbers 520 "
                        "to 521 on feed 239.255.0.1:5000 are dropped: numbered beyond sequenceGapMargin (10) past the "
                        "expected sequence number 503, and the numbering went on without it (block 503)."}})}},
            504},
        {"a block beyond the margin is dropped and told when the numbering goes on",
            {{orders(500, 3), 0, run},
                {orders(520, 1), 0, {}},
                {orders(503, 2), 1, concat({block(503, 2),
                    {std::string("listener error Generic ") + s_source + ": Message block with sequence number 520 on "
                        "feed 239.255.0.1:5000 is dropped: numbered beyond sequenceGapMargin (10) past the expected "
                        "sequence number 503, and the numbering went on without it (block 503)."}})},
                {orders(521, 1), 2, {}}},
            505},
        {"a gap within the margin is not given up on arrival, however late (the timed check decides)",
            {{orders(500, 3), 0, run},
                {orders(505, 1), 400, {}},
                {orders(506, 1), 1000, {}},
                {orders(507, 1), 1001, {}},
                {orders(508, 1), 60000, {}}},
            503},
        {"the gap closes within the timeout",
            {{orders(500, 3), 0, run},
                {orders(505, 1), 900, {}},
                {orders(503, 2), 1000, concat({block(503, 2), block(505, 1)})}},
            506},
        {"an empty block with the expected number counts once",
            {{orders(500, 3), 0, run},
                {orders(503, 0), 0, {}},
                {orders(503, 0), 5000, {}},
                {orders(503, 1), 5000, block(503, 1)}},
            504},
        {"an empty block ahead is dropped",
            {{orders(500, 3), 0, run},
                {orders(505, 0), 0, {}},
                {orders(503, 2), 0, block(503, 2)}},
            505},
        {"a held block that shares numbers with one handed on is another cut: told, and the books voided",
            {{orders(500, 3), 0, run},
                {orders(504, 2), 0, {}},
                {orders(506, 1), 0, {}},
                {orders(503, 3), 0,
                    concat({block(503, 3), differs(506, 504)})}},
            506},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that no held block or expected number leaks from one row
        // into the next.
        FeedRig rig;
        // Block 499 alone must report nothing. The 500 in each case's first step completes the
        // pair, which is why that step expects the lines of both blocks.
        rig.send(orders(499, 1), 0);
        EXPECT_EQ(rig.take(), Lines {});
        int index = 0;
        for (const Step& step : c.steps)
        {
            // Puts the step's index, counted from 0, into a failure message, since several steps
            // of a case can expect the same lines.
            SCOPED_TRACE(index++);
            rig.send(step.packet, step.receivedMs);
            EXPECT_EQ(rig.take(), step.expected);
        }
        EXPECT_EQ(rig.feed.expectedSequenceNumber(), c.expectedNext);
    }
}

// The start of a run (after the feed starts, or is stopped and started
// again): no numbering is followed yet, so a block alone may be a stray and
// is only kept; two blocks in sequence (the same session, the second
// numbered where the first ends) start the run at the first of them, both
// handed on then, with no PacketGap (nothing was handed on before). A block
// without messages starts nothing; the other blocks kept meanwhile are
// dropped, told.
TEST(Feed, TheStartOfARun)
{
    // No arrival time here: these cases depend on the order and the numbers of the blocks, not on
    // when they come.
    struct Step
    {
        Packet packet;
        Lines expected;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        // Stays -1 while no run has started, as in the first case, where a single block is kept
        // and no number is followed.
        std::int64_t expectedNext;
        // The far block kept last, after the steps (-1: none).
        std::int64_t heldAhead;
        // The expected count of stale blocks. It is 1 in the two cases that send a block without
        // messages and 0 in the others; the strays told through `startsAt` are not counted here.
        std::uint64_t stale;
    };
    // The line told for a kept block that the run leaves behind: `stray` is its number and `first`
    // the number at which the run starts. Both can be the same, as when a stray 500 of session 8
    // gives way to block 500 of session 7.
    const auto startsAt = [](std::int64_t stray, std::int64_t first) {
        return listenerError("Message block with sequence number " + std::to_string(stray)
            + " on feed 239.255.0.1:5000 is dropped: kept while the feed follows no numbering yet, and the feed starts "
              "its run at block "
            + std::to_string(first) + " instead.");
    };
    // Block 500 holds messages 500 and 501, so 502 is the number that follows it and completes the
    // pair.
    const Lines run500 = concat({{"first Live 500"}, block(500, 2), block(502, 1)});
    // Order of arrival matters as well as the numbers. When 502 comes before 500, the two fit
    // together but start nothing; 503 then follows 502, the run starts at 502, and 500 is told as
    // dropped. When 500, 503 and 502 come in that order, 502 completes the pair with 500, and the
    // kept 503 is handed on in the same call, so 504 is next.
    const Case cases[] = {
        {"a lone first block hands nothing on", {{orders(500, 2), {}}}, -1, 500, 0},
        {"the second in sequence hands both on, the run starting at the first",
            {{orders(500, 2), {}}, {orders(502, 1), run500}}, 503, -1, 0},
        {"a block that comes after the one after it is no start (a late block, or a stray): the run starts at the "
         "next pair, and it is dropped, told",
            {{orders(502, 1), {}}, {orders(500, 2), {}},
                {orders(503, 1),
                    concat({{"first Live 502"}, block(502, 1), block(503, 1), {startsAt(500, 502)}})}},
            504, -1, 0},
        {"a block not in sequence with the kept one starts nothing",
            {{orders(500, 2), {}}, {orders(503, 1), {}}, {orders(502, 1), concat({run500, block(503, 1)})}}, 504, -1,
            0},
        {"a first block without messages starts nothing (dropped)",
            {{orders(500, 0), {}}, {orders(500, 2), {}}, {orders(502, 1), run500}}, 503, -1, 1},
        {"nor does one in sequence with a kept block",
            {{orders(500, 2), {}}, {orders(502, 0), {}}, {orders(502, 1), run500}}, 503, -1, 1},
        {"a stray below, then two real blocks in sequence: the run starts at them, the stray is told",
            {{orders(100, 1), {}}, {orders(500, 2), {}}, {orders(502, 1), concat({run500, {startsAt(100, 500)}})}},
            503, -1, 0},
        {"a stray of another session, the same",
            {{orders(500, 1, 8), {}}, {orders(500, 2), {}}, {orders(502, 1), concat({run500, {startsAt(500, 500)}})}},
            503, -1, 0},
        {"a stray far above is dropped as the run starts, told",
            {{orders(1000000, 1), {}}, {orders(500, 2), {}},
                {orders(502, 1), concat({run500, {startsAt(1000000, 500)}})}},
            503, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        int index = 0;
        for (const Step& step : c.steps)
        {
            SCOPED_TRACE(index++);
            rig.send(step.packet);
            EXPECT_EQ(rig.take(), step.expected);
        }
        EXPECT_EQ(rig.feed.expectedSequenceNumber(), c.expectedNext);
        // Once a run has started this must be -1, which shows that no block kept before the start
        // is still held.
        EXPECT_EQ(rig.feed.heldAheadSequenceNumber(), c.heldAhead);
        EXPECT_EQ(rig.feed.staleBlocks(), c.stale);
    }
}

TEST(Feed, MalformedPacketsEndInGenericErrors)
{
    Packet longBody = orders(500, 1);
    longBody.messages[0] = message('F', 40);
    // Byte 1 is the high byte of the message's two-byte length. Setting its top bit takes the
    // length above 32767, and the case expects this to be told as too little data, not read as a
    // negative length.
    longBody.messages[0][1] = static_cast<char>(0x80); // body length 32771 and more
    Packet beyond = orders(500, 2);
    beyond.messages[1].resize(10); // its length says 15 bytes follow
    Packet stub = orders(500, 2);
    // Two bytes cannot hold the type byte and the two length bytes, so the error has to come
    // before any length is read. It names 501 because the damaged message is the second one of
    // block 500.
    stub.messages[1].resize(2);
    Packet shortTrade = orders(500, 1);
    // This message's length fits its datagram, so the block frames and is begun. It fails later,
    // when the body turns out to be shorter than a Trade needs.
    shortTrade.messages[0] = message('G', 10);
    struct Case
    {
        const char* name;
        std::string bytes;
        // The last line is the error, written without the source name. The loop below adds that
        // name, and works out from the start of the line which further line to expect.
        Lines expected;
        // Sent after a run of 498 and 499 (else as the first datagram).
        bool afterARun;
    };
    // The trace at the end of each expected error; all four cases fail below the same function.
    const std::string at = "|    at processNewPacket";
    // A block that does not frame is told to the listeners alone (see
    // ABlockThatDoesNotFrameChangesNothing), and starts nothing as the first
    // datagram; one that frames but does not decode is an error of the feed
    // (handed on in sequence, after a run: a run's first block alone is kept).
    const Case cases[] = {
        {"body length above 32767", longBody.bytes(),
            {"listener error Generic Not enough data to parse DeleteOrder with sequence number 500" + at}, false},
        {"message beyond the datagram", beyond.bytes(),
            {"listener error Generic Not enough data to parse DeleteOrder with sequence number 501" + at}, false},
        {"two bytes left for a message", stub.bytes(),
            {"listener error Generic Not enough data to parse message with sequence number 501 (has 2 bytes but "
             "required 3 bytes)"
                + at},
            false},
        {"a message too short for its class", shortTrade.bytes(),
            {"begin Live 500 n=1 snapshot=false",
                "error Live Generic Not enough data to parse Trade message body. Got 10 bytes, but expected "
                    + std::to_string(Trade::minimumSize_) + "." + at},
            true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        if (c.afterARun)
        {
            // These two blocks bring the expected number to 500, the number of the malformed
            // block, so that it is decoded on arrival and not kept as a possible start.
            rig.send(orders(498, 1));
            rig.send(orders(499, 1));
            EXPECT_EQ(rig.take(), concat({{"first Live 498"}, block(498, 1), block(499, 1)}));
        }
        EXPECT_FALSE(rig.send(c.bytes));
        Lines expected = c.expected;
        // Refers into the case's own table entry and not into the local copy. That matters because
        // the code below overwrites the last element of `expected` or appends to it, which could
        // change or move the text being read.
        const std::string& error = c.expected.back();
        // The prefix is 15 characters long, its final space included. It marks the errors that
        // only the listeners are told.
        if (error.compare(0, 15, "listener error ") == 0)
        {
            expected.back() = std::string("listener error Generic ") + s_source + ": "
                + error.substr(std::string("listener error Generic ").size());
            // A datagram that does not frame leaves the feed as it was before its first block: no
            // number is followed.
            EXPECT_EQ(rig.feed.expectedSequenceNumber(), -1);
        }
        else
        {
            // An error of the feed is told twice: to the owner, as the table has it, and then to
            // the listeners, with the same text after the source name.
            expected.push_back(std::string("listener error Generic ") + s_source + ": "
                + error.substr(std::string("error Live Generic ").size()));
        }
        EXPECT_EQ(rig.take(), expected);
    }
}

TEST(Feed, SessionNumberChangeDropsTheBlock)
{
    FeedRig rig;
    // A run of session 7 is on (its first block waits for the second).
    rig.send(orders(499, 1, 7));
    rig.send(orders(500, 1, 7));
    EXPECT_EQ(rig.take(), concat({{"first Live 499"}, block(499, 1), block(500, 1)}));
    // Block 501 is exactly the number expected, so nothing but the session can make the feed
    // refuse it.
    rig.send(orders(501, 1, 8));
    const std::string text = "Session number mismatch: message block has session number 8, whereas registered session "
                             "number is 7.";
    // The owner gets the old and the new session number, the listeners a warning in words. No
    // begin or message line may appear for the block.
    EXPECT_EQ(rig.take(),
        (Lines {"session 7 8", std::string("listener warning SessionNumberMismatch ") + s_source + ": " + text}));
    // The same number in the registered session is still accepted. This proves that the refused
    // block neither moved the expected number nor replaced session 7.
    rig.send(orders(501, 1, 7));
    EXPECT_EQ(rig.take(), block(501, 1));
}

TEST(Feed, QueueModeHoldsBlocksAndOverflowsOldestFirst)
{
    FeedRig::Options options;
    // Room for two blocks, so that the third one sent forces the overflow.
    options.queueSize = 2;
    FeedRig rig(options);
    rig.feed.setQueueMode(true);
    // The send must return true: a first block that is merely kept still counts as accepted,
    // unlike the malformed datagrams above.
    EXPECT_FALSE(rig.send(orders(500, 1)) == false);
    rig.send(orders(501, 1));
    // The start of the run is told at once even in queue mode, while the blocks themselves give no
    // begin, message or end lines until they are drained.
    EXPECT_EQ(rig.take(), (Lines {"first Live 500"}));
    // The queue holds 500 and 501. Adding 502 throws out 500, the oldest, so the drain below
    // yields 501 and 502.
    rig.send(orders(502, 1));
    const std::string text
        = "Number of enqueued packets exceeded configured limit [2]. Queue will be restructured by throwing oldest "
          "packets.";
    EXPECT_EQ(rig.take(),
        (Lines {"warning Live PacketQueueOverflow " + text,
            std::string("listener warning PacketQueueOverflow ") + s_source + ": " + text}));
    EXPECT_EQ(rig.feed.queuedBlocks(), 2u);
    // Leaving queue mode hands on the queued blocks within this call. They are marked as snapshot
    // although the feed is a live one; block 503, sent afterwards, is not.
    rig.feed.setQueueMode(false);
    EXPECT_EQ(rig.take(), concat({block(501, 1, true), block(502, 1, true)}));
    rig.send(orders(503, 1));
    EXPECT_EQ(rig.take(), block(503, 1));
}

TEST(Feed, QueueSizeZeroIsRefused)
{
    FeedRig::Options options;
    options.queueSize = 0;
    try
    {
        // The exception has to come while the rig is being built, before any packet is sent. An
        // exception of another type is not caught here and fails the test.
        FeedRig rig(options);
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        // Compares the whole text, so a change to the wording where it is thrown has to be made
        // here as well.
        EXPECT_STREQ(e.what(), "Max size shoule be greater than 0.");
    }
}

TEST(Feed, SnapshotFeedMarksEveryMessage)
{
    FeedRig::Options options;
    options.feedType = FeedType::Snapshot;
    FeedRig rig(options);
    // One block is enough here: a snapshot feed hands on its first block alone, without the second
    // in sequence that a live feed waits for.
    rig.send(orders(10, 2));
    EXPECT_EQ(rig.take(), concat({{"first Snapshot 10"}, block(10, 2, true, "Snapshot")}));
    EXPECT_TRUE(rig.owner.lastInfo.isMessageReceivedDuringSnapshot);
}

TEST(Feed, MessageInfoOfABlock)
{
    FeedRig rig;
    // The run starts at 499, handed on with 500 (the last block handed on).
    rig.send(orders(499, 1), 0);
    Packet packet = orders(500, 2);
    // A negative value shows that the raw send time reaches the owner unchanged, sign included.
    packet.sentTime = -77;
    rig.send(packet, 1500);
    EXPECT_EQ(rig.take(), concat({{"first Live 499"}, block(499, 1), block(500, 2)}));
    const MessageInfo& info = rig.owner.lastInfo;
    EXPECT_EQ(info.feedId, 3);
    EXPECT_EQ(info.sessionNumber, 7);
    EXPECT_EQ(info.blockSequenceNumber, 500);
    // The block's number stays 500 while the message number counts on within it. The owner's last
    // info belongs to the second message, hence 501.
    EXPECT_EQ(info.sequenceNumber, 501);
    EXPECT_EQ(info.numberOfMessages, 2);
    EXPECT_EQ(info.rawSentTime, -77);
    // The rig's clock starts at 06:00:00 on this day. The 1500 ms given to the send make it 1
    // second and 500000000 nanoseconds later.
    EXPECT_EQ(TimeConversion::toDateTime(info.receiveTime), Time::DateTime(2024, Time::Months::March, 5, 6, 0, 1, 500000000));
    // Without a recorded time the two receive times are the same; ReplayAdaptorStampsTheRecordTime
    // covers the case where they differ.
    EXPECT_EQ(TimeConversion::toDateTime(info.originalReceiveTime), TimeConversion::toDateTime(info.receiveTime));
}

// The callbacks run while the feed is still handing on blocks, so a stop, a reset or a switch of
// mode must take effect before the next message or block, not after the call.
TEST(Feed, CallbacksMayStopResetOrSwitchTheFeed)
{
    struct Case
    {
        const char* name;
        // Installs the action on the rig.
        std::function<void(FeedRig&)> arrange;
        Lines expected;
        std::int64_t expectedNext;
        // Left out by the cases that end with an empty queue. Only the switch to queue mode
        // expects 2, because blocks 500 and 503 are both held there.
        std::size_t queued = 0;
    };
    // The run starts at 500 when 503 comes: both are handed on in that call,
    // 503 after 500 (stopped or reset meanwhile or not).
    const Case cases[] = {
        {"stop at the first message ends the call",
            [](FeedRig& rig) { rig.owner.onFirst = [&rig] { rig.feed.stop(); }; }, {"first Live 500"}, -1},
        {"queue mode switched on at the first message holds the blocks",
            [](FeedRig& rig) { rig.owner.onFirst = [&rig] { rig.feed.setQueueMode(true); }; }, {"first Live 500"},
            504, 2},
        {"reset inside a block ends its messages; the run goes on at the next block after the reset",
            [](FeedRig& rig) {
                rig.owner.onMessage = [&rig] {
                    // Resets at message 501 alone. Message 502 is then skipped, yet the block
                    // still gets its end line, and 503 starts a new run that lasts, so 504 is
                    // next. The following case resets at each block's begin instead, block 503
                    // included, and so ends with -1.
                    if (rig.owner.lastInfo.sequenceNumber == 501)
                        rig.feed.resetState();
                };
            },
            concat({{"first Live 500", "begin Live 500 n=3 snapshot=false", "DeleteOrder 500", "DeleteOrder 501",
                        "end Live", "first Live 503"},
                block(503, 1)}),
            504},
        {"reset at the block begin drops the block's messages",
            [](FeedRig& rig) { rig.owner.onBegin = [&rig] { rig.feed.resetState(); }; },
            {"first Live 500", "begin Live 500 n=3 snapshot=false", "end Live", "first Live 503",
                "begin Live 503 n=1 snapshot=false", "end Live"},
            -1},
        {"stop at a block end stops the drain",
            [](FeedRig& rig) {
                rig.owner.onEnd = [&rig] {
                    // Block 500 is complete when the stop comes, so all its lines are expected.
                    // Block 503, accepted in the same call, must not be handed on any more.
                    if (rig.owner.lastInfo.blockSequenceNumber == 500)
                        rig.feed.stop();
                };
            },
            concat({{"first Live 500"}, block(500, 3)}), -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        // Must come before the sends: the action has to be in place when the second block starts
        // the run.
        c.arrange(rig);
        rig.send(orders(500, 3));
        EXPECT_EQ(rig.take(), Lines {});
        rig.send(orders(503, 1));
        EXPECT_EQ(rig.take(), c.expected);
        EXPECT_EQ(rig.feed.expectedSequenceNumber(), c.expectedNext);
        EXPECT_EQ(rig.feed.queuedBlocks(), c.queued);
    }
}

TEST(Feed, QueueDrainStopsWhenACallbackResetsTheFeed)
{
    FeedRig rig;
    rig.feed.setQueueMode(true);
    rig.send(orders(500, 1));
    rig.send(orders(501, 1));
    rig.send(orders(502, 1));
    // Discards the line about the start of the run, so that the check below sees the drain alone.
    rig.take();
    // The reset comes at the end of the first drained block. Blocks 501 and 502 are still queued
    // then, and they must be dropped rather than handed on from a queue that was reset.
    rig.owner.onEnd = [&rig] { rig.feed.resetState(); };
    rig.feed.setQueueMode(false);
    EXPECT_EQ(rig.take(), block(500, 1, true));
    EXPECT_EQ(rig.feed.queuedBlocks(), 0u);
}

TEST(Feed, OverflowIsToldToTheOwnerAfterThePush)
{
    FeedRig::Options options;
    options.queueSize = 1;
    FeedRig rig(options);
    rig.feed.setQueueMode(true);
    std::size_t queuedAtWarning = 0;
    // Looks at the queue from inside the warning. It must already hold the new block, in the place
    // of the one thrown out.
    rig.owner.onWarning = [&] { queuedAtWarning = rig.feed.queuedBlocks(); };
    rig.send(orders(500, 1));
    // Completes the pair, so 500 and 501 are both queued in this call. With room for one, 500 goes
    // and 501 stays, as the last check confirms.
    rig.send(orders(501, 1));
    EXPECT_EQ(queuedAtWarning, 1u);
    rig.feed.setQueueMode(false);
    EXPECT_EQ(rig.owner.take().back(), "end Live");
    EXPECT_EQ(rig.owner.lastInfo.blockSequenceNumber, 501);
}

TEST(Feed, FragmentedMessageIsDispatchedWhole)
{
    const std::vector<char> whole = message('G', Trade::minimumSize_);
    const std::string bytes(whole.begin(), whole.end());
    Packet packet;
    packet.sequence = 500;
    // The Trade is split at byte 20 into two wrappers numbered 500 and 501, and the DeleteOrder is
    // 502. The first wrapper gives no message line; the rebuilt Trade is handed on under 501, the
    // number of the wrapper that completes it.
    packet.messages = {fragment(static_cast<std::int16_t>(bytes.size()), 0, bytes.substr(0, 20)),
        fragment(static_cast<std::int16_t>(bytes.size()), 20, bytes.substr(20)), message('F', DeleteOrder::minimumSize_)};
    FeedRig rig;
    // The run starts at 499, handed on with the packet.
    rig.send(orders(499, 1));
    rig.send(packet);
    EXPECT_EQ(rig.take(), concat({{"first Live 499"}, block(499, 1),
                              {"begin Live 500 n=3 snapshot=false", "Trade 501", "DeleteOrder 502", "end Live"}}));

    Packet empty;
    empty.sequence = 503;
    // A wrapper with a total of 0 is complete at once but leaves no message type to read. The feed
    // must report this as an error and not read past the empty payload.
    empty.messages = {fragment(0, 0, "")};
    rig.send(empty);
    EXPECT_EQ(rig.owner.take().back(),
        "error Live Generic Fragment wrappers rebuilt an empty message|    at parsing messageType Multicast Message "
        "of type 'Z' with sequenceNumber 503|    at processNewPacket");
}

TEST(Feed, ReplayAdaptorStampsTheRecordTime)
{
    FeedRig rig;
    // The run starts at 499, recorded a second before; 500 is the last
    // block handed on.
    const std::string lead = orders(499, 1).bytes();
    // Calls the feed with the raw bytes and a time, as a replay does, instead of going through the
    // rig's send.
    rig.feed.onDatagram(lead.data(), lead.size(), timeval {1699999999, 0});
    const std::string bytes = orders(500, 1).bytes();
    timeval time {};
    time.tv_sec = 1700000000; // 2023-11-14 22:13:20 UTC
    // Microseconds, while the DateTime below takes nanoseconds: 123456 becomes 123456000.
    time.tv_usec = 123456;
    rig.feed.onDatagram(bytes.data(), bytes.size(), time);
    EXPECT_EQ(rig.take(), concat({{"first Live 499"}, block(499, 1), block(500, 1)}));
    EXPECT_EQ(TimeConversion::toDateTime(rig.owner.lastInfo.originalReceiveTime),
        Time::DateTime(2023, Time::Months::November, 14, 22, 13, 20, 123456000));
    // The recorded time goes to the original receive time alone. The receive time must not be
    // overwritten by it.
    EXPECT_FALSE(TimeConversion::toDateTime(rig.owner.lastInfo.receiveTime)
        == TimeConversion::toDateTime(rig.owner.lastInfo.originalReceiveTime));
}

TEST(Feed, IdleCallsAndInactivity)
{
    FeedRig rig;
    rig.feed.processHoldOnPackets(Time::DateTime(), false);
    // 3 seconds and 250000000 nanoseconds, which the warning gives as 3250 msec.
    rig.feed.onInactivity(Time::TimeSpan(3, 250000000));
    EXPECT_EQ(rig.take(), (Lines {"idle Live", "warning Live NoNetworkActivity Received no data within 3250 msec.",
                              std::string("listener warning NoNetworkActivity ") + s_source
                                  + ": Received no data within 3250 msec."}));
    // An exception thrown by the owner's idle callback must not escape from the feed's call; it
    // comes back to the owner as an error line.
    rig.owner.onIdle = [] { throw std::runtime_error("boom"); };
    rig.feed.processHoldOnPackets(Time::DateTime(), false);
    EXPECT_EQ(rig.owner.take().back(), "error Live Generic boom|    at processHoldOnPackets");
    // The cast discards the result, as nothing but the throw is of interest.
    EXPECT_THROW(static_cast<void>(rig.feed.size()), DomainException);
}

TEST(Feed, StopAndStartAgainAcceptsAnyNumber)
{
    FeedRig rig;
    rig.send(orders(500, 1));
    rig.send(orders(501, 1));
    EXPECT_EQ(rig.feed.expectedSequenceNumber(), 502);
    rig.feed.stop();
    EXPECT_FALSE(rig.feed.isStarted());
    rig.feed.start();
    // Throws away the lines of the first run, so that the checks below see the restart alone.
    rig.take();
    // Nothing of the run before is followed: two blocks in sequence start
    // a run anywhere, far below it too.
    rig.send(orders(90, 1));
    // A lone block is merely kept, just as after the first start: the restart waits for a pair
    // again.
    EXPECT_EQ(rig.take(), Lines {});
    rig.send(orders(91, 1));
    EXPECT_EQ(rig.take(), concat({{"first Live 90"}, block(90, 1), block(91, 1)}));
}

}
}  // namespace FeedTestLocal
}
}
}
}
}
