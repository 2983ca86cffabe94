#include "ice/feeds/Feed.h"
#include "ice/feeds/FeedLogRecords.h"
#include "ice/feeds/tests/support/FeedRig.h"

#include "ice/protocol/TimeConversion.h"

#include "ice/handler-core/LogParser.h"

#include "foundation/Base64Encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
namespace
{

using Lines = std::vector<std::string>;

const char* const s_source = "Feed '239.255.0.1:5000'";

// A packet of `count` DeleteOrder messages.
Packet orders(std::int32_t sequence, int count, std::int16_t session = 7)
{
    Packet packet;
    packet.session = session;
    packet.sequence = sequence;
    for (int i = 0; i < count; ++i)
        packet.messages.push_back(message('F', DeleteOrder::minimumSize_));
    return packet;
}

// The owner lines of a processed block of DeleteOrder messages.
Lines block(std::int32_t sequence, int count, bool snapshot = false, const char* feed = "Live")
{
    Lines lines {std::string("begin ") + feed + " " + std::to_string(sequence) + " n=" + std::to_string(count)
        + " snapshot=" + (snapshot ? "true" : "false")};
    for (int i = 0; i < count; ++i)
        lines.push_back("DeleteOrder " + std::to_string(sequence + i));
    lines.push_back(std::string("end ") + feed);
    return lines;
}

Lines concat(std::initializer_list<Lines> parts)
{
    Lines result;
    for (const Lines& part : parts)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

// The texts a feed tells about blocks numbered ahead, and its gaps.
std::string gapText(std::int64_t expected, std::int64_t reference)
{
    return "Packet cache GAP. Received message block is out of sequence: expected sequence number is "
        + std::to_string(expected) + ", whereas block references to " + std::to_string(reference) + ".";
}

Lines gapLines(std::int64_t expected, std::int64_t reference)
{
    return {"warning Live PacketGap " + gapText(expected, reference),
        std::string("listener warning PacketGap ") + s_source + ": " + gapText(expected, reference)};
}

std::string listenerError(const std::string& text, const char* code = "Generic")
{
    return std::string("listener error ") + code + " " + s_source + ": " + text;
}

std::string refuted(std::int64_t stray, std::int64_t expected, std::int64_t went)
{
    return listenerError("Message block with sequence number " + std::to_string(stray)
        + " on feed 239.255.0.1:5000 is dropped: numbered beyond sequenceGapMargin (10) past the expected sequence "
          "number "
        + std::to_string(expected) + ", and the numbering went on without it (block " + std::to_string(went) + ").");
}

std::string takenBack(std::int64_t stray, std::int64_t at)
{
    return listenerError("Message block with sequence number " + std::to_string(stray)
        + " on feed 239.255.0.1:5000 is dropped: its give-up is taken back, since the numbering it jumped from went "
          "on at "
        + std::to_string(at) + ".");
}

std::string replaced(std::int64_t stray, std::int64_t expected, std::int64_t other)
{
    return listenerError("Message block with sequence number " + std::to_string(stray)
        + " on feed 239.255.0.1:5000 is dropped: numbered beyond sequenceGapMargin (10) past the expected sequence "
          "number "
        + std::to_string(expected) + ", and block " + std::to_string(other) + ", also beyond it, does not follow it.");
}

std::string startTakenBack(std::int64_t stray, std::int64_t witness, std::int64_t next)
{
    return listenerError("Message block with sequence number " + std::to_string(stray)
        + " on feed 239.255.0.1:5000 is dropped: it was the first block of the run, and the numbering went on in "
          "sequence below it (blocks "
        + std::to_string(witness) + " and " + std::to_string(next) + ") while the run stood still.");
}

std::string runTakenBack(std::int64_t start, std::int64_t at)
{
    return listenerError("Message block with sequence number " + std::to_string(start)
        + " on feed 239.255.0.1:5000 is dropped: it was the first block of the run after a give-up, and the "
          "numbering given up went on at "
        + std::to_string(at) + ".");
}

TEST(Feed, SequencingTable)
{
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
        std::int64_t expectedNext;
    };
    const std::string gap503 = "Packet cache GAP. Received message block is out of sequence: expected sequence number "
                               "is 503, whereas block references to ";
    const Case cases[] = {
        {"first block after a reset is accepted whatever its number",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})}}, 503},
        {"blocks out of order are cached and drained in one call",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})},
                {orders(503, 2), 0, block(503, 2)},
                {orders(506, 1), 0, {}},
                {orders(505, 1), 0, concat({block(505, 1), block(506, 1)})}},
            507},
        {"a repeated block is dropped without a line",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})},
                {orders(503, 2), 0, block(503, 2)},
                {orders(503, 2), 0, {}},
                {orders(501, 1), 0, {}}},
            505},
        {"a block beyond the margin is held; its successor on the same feed is no second witness",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})},
                {orders(520, 1), 0, {}},
                {orders(521, 1), 0, {}},
                {orders(503, 1), 1, concat({block(503, 1),
                    {std::string("listener error Generic ") + s_source + ": Message block with sequence number 520 on "
                        "feed 239.255.0.1:5000 is dropped: numbered beyond sequenceGapMargin (10) past the expected "
                        "sequence number 503, and the numbering went on without it (block 503)."}})}},
            504},
        {"a block beyond the margin is dropped and told when the numbering goes on",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})},
                {orders(520, 1), 0, {}},
                {orders(503, 2), 1, concat({block(503, 2),
                    {std::string("listener error Generic ") + s_source + ": Message block with sequence number 520 on "
                        "feed 239.255.0.1:5000 is dropped: numbered beyond sequenceGapMargin (10) past the expected "
                        "sequence number 503, and the numbering went on without it (block 503)."}})},
                {orders(521, 1), 2, {}}},
            505},
        {"a gap within the margin is not given up on arrival, however late (the timed check decides)",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})},
                {orders(505, 1), 400, {}},
                {orders(506, 1), 1000, {}},
                {orders(507, 1), 1001, {}},
                {orders(508, 1), 60000, {}}},
            503},
        {"the gap closes within the timeout",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})},
                {orders(505, 1), 900, {}},
                {orders(503, 2), 1000, concat({block(503, 2), block(505, 1)})}},
            506},
        {"an empty block with the expected number counts once",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})},
                {orders(503, 0), 0, {}},
                {orders(503, 0), 5000, {}},
                {orders(503, 1), 5000, block(503, 1)}},
            504},
        {"an empty block ahead is dropped",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})},
                {orders(505, 0), 0, {}},
                {orders(503, 2), 0, block(503, 2)}},
            505},
        {"a cached block that overlaps a delivered one is dropped, not a false gap",
            {{orders(500, 3), 0, concat({{"first Live 500"}, block(500, 3)})},
                {orders(504, 2), 0, {}},
                {orders(506, 1), 0, {}},
                {orders(503, 3), 0, concat({block(503, 3), block(506, 1)})}},
            507},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        int index = 0;
        for (const Step& step : c.steps)
        {
            SCOPED_TRACE(index++);
            rig.send(step.packet, step.receivedMs);
            EXPECT_EQ(rig.take(), step.expected);
        }
        EXPECT_EQ(rig.feed.expectedSequenceNumber(), c.expectedNext);
    }
}

TEST(Feed, MalformedPacketsEndInGenericErrors)
{
    Packet longBody = orders(500, 1);
    longBody.messages[0] = message('F', 40);
    longBody.messages[0][1] = static_cast<char>(0x80); // body length 32771 and more
    Packet beyond = orders(500, 2);
    beyond.messages[1].resize(10); // its length says 15 bytes follow
    Packet stub = orders(500, 2);
    stub.messages[1].resize(2);
    Packet shortTrade = orders(500, 1);
    shortTrade.messages[0] = message('G', 10);
    struct Case
    {
        const char* name;
        std::string bytes;
        Lines expected;
    };
    const std::string at = "|    at processNewPacket";
    // A block that does not frame is told to the listeners alone (see
    // ABlockThatDoesNotFrameChangesNothing); one that frames but does not
    // decode is an error of the feed.
    const Case cases[] = {
        {"body length above 32767", longBody.bytes(),
            {"listener error Generic Not enough data to parse DeleteOrder with sequence number 500" + at}},
        {"message beyond the datagram", beyond.bytes(),
            {"listener error Generic Not enough data to parse DeleteOrder with sequence number 501" + at}},
        {"two bytes left for a message", stub.bytes(),
            {"listener error Generic Not enough data to parse message with sequence number 501 (has 2 bytes but "
             "required 3 bytes)"
                + at}},
        {"a message too short for its class", shortTrade.bytes(),
            {"first Live 500", "begin Live 500 n=1 snapshot=false",
                "error Live Generic Not enough data to parse Trade message body. Got 10 bytes, but expected "
                    + std::to_string(Trade::minimumSize_) + "." + at}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        EXPECT_FALSE(rig.send(c.bytes));
        Lines expected = c.expected;
        const std::string& error = c.expected.back();
        if (error.compare(0, 15, "listener error ") == 0)
        {
            expected.back() = std::string("listener error Generic ") + s_source + ": "
                + error.substr(std::string("listener error Generic ").size());
            EXPECT_EQ(rig.feed.expectedSequenceNumber(), -1);
        }
        else
        {
            expected.push_back(std::string("listener error Generic ") + s_source + ": "
                + error.substr(std::string("error Live Generic ").size()));
        }
        EXPECT_EQ(rig.take(), expected);
    }
}

// What a datagram that is no message block may be; each is told to the
// listeners with its text, and to nobody else.
struct Stray
{
    const char* name;
    // Sent as a datagram, or (empty) reported by the receiver as longer than
    // its buffer of 1400 bytes.
    std::string bytes;
    std::size_t tooLong;
    std::string listenerLine;
};

std::vector<Stray> strays()
{
    Packet negative = orders(503, 1);
    negative.count = -2;
    const std::string at = "|    at processNewPacket";
    const std::string shortText = "Not enough data to parse MulticastMessageBlock (required 16, but available ";
    const std::string prefix = std::string("listener error Generic ") + s_source + ": ";
    const std::string tooLong = std::string("listener error BadPacket ") + s_source
        + ": Received a datagram of 2000 bytes on feed 239.255.0.1:5000, longer than the receive buffer of 1400 "
          "bytes (maxMulticastMessageBlockSize): it is dropped.";
    return {
        {"1 byte", std::string(1, 'x'), 0, prefix + shortText + "1)" + at},
        {"15 bytes", std::string(15, 'x'), 0, prefix + shortText + "15)" + at},
        {"a negative message count", negative.bytes(), 0,
            prefix + "Message block with sequence number 503 has a negative message count (-2)" + at},
        {"2,000 bytes, longer than the buffer", std::string(), 2000, tooLong},
    };
}

void sendStray(FeedRig& rig, const Stray& stray)
{
    if (stray.tooLong != 0)
        rig.feed.onDatagramTooLong(stray.tooLong, 1400);
    else
        rig.send(stray.bytes);
}

// A datagram that is no message block carries no sequence number to trust:
// it is dropped and told to the listeners, and changes nothing else. Blocks
// after it continue the sequence; a hole pending when it came is decided as
// if it had not come (filled by the block that was missing, or given up by
// time), with its cached block.
TEST(Feed, ADatagramThatIsNoBlockChangesNothing)
{
    struct Where
    {
        const char* name;
        // Before the stray datagram (500 to 502 precede them).
        std::vector<Packet> before;
        // After it, and the owner lines they give.
        std::vector<Packet> after;
        Lines afterLines;
        // The idle call after them, at this time (-1: none), and its lines.
        std::int64_t checkAtMs;
        Lines checkLines;
        std::int64_t expectedNext;
        std::size_t cached;
    };
    const std::string gap = "Packet cache GAP. Received message block is out of sequence: expected sequence number "
                            "is 503, whereas block references to 504.";
    const Where wheres[] = {
        {"between two blocks in sequence", {}, {orders(503, 1)}, block(503, 1), -1, {}, 504, 0},
        {"during a hole, then the missing block", {orders(504, 1)}, {orders(503, 1)},
            concat({block(503, 1), block(504, 1)}), -1, {}, 505, 0},
        {"during a hole given up by time", {orders(504, 1)}, {}, {}, 1001,
            {"warning Live PacketGap " + gap, "idle Live", std::string("listener warning PacketGap ") + s_source + ": "
                    + gap},
            503, 1},
        {"during a hole not yet due", {orders(504, 1)}, {}, {}, 1000, {"idle Live"}, 503, 1},
    };
    const Time::DateTime origin(2024, Time::Months::March, 5, 6, 0, 0);
    for (const Stray& stray : strays())
    {
        SCOPED_TRACE(stray.name);
        for (const Where& where : wheres)
        {
            SCOPED_TRACE(where.name);
            FeedRig rig;
            for (std::int32_t sequence = 500; sequence < 503; ++sequence)
                rig.send(orders(sequence, 1), 0);
            for (const Packet& packet : where.before)
                rig.send(packet, 0);
            rig.take();
            sendStray(rig, stray);
            EXPECT_EQ(rig.take(), Lines {stray.listenerLine});
            for (const Packet& packet : where.after)
                rig.send(packet, 10);
            EXPECT_EQ(rig.take(), where.afterLines);
            if (where.checkAtMs >= 0)
            {
                Time::DateTime now = origin;
                now += Time::TimeSpan(0, static_cast<int>(where.checkAtMs) * 1000000);
                rig.feed.processHoldOnPackets(now, true);
            }
            EXPECT_EQ(rig.take(), where.checkLines);
            EXPECT_EQ(rig.feed.expectedSequenceNumber(), where.expectedNext);
            EXPECT_EQ(rig.feed.cachedBlocks(), where.cached);
            EXPECT_EQ(rig.feed.strayDatagrams(), 1u);
        }
    }
}

// A flood of bad datagrams (no block, blocks that do not frame, numbers past
// 2^31-1, in turn): every one told to the listeners, a few lines a second in
// the log, and the count of the others written, so that the lines written
// and the counts add up to the datagrams.
TEST(Feed, AFloodOfBadDatagramsWritesAFewLinesAndCountsTheRest)
{
    Packet headerOnly = orders(6, 0);
    headerOnly.count = 1;
    const std::string bad[] = {std::string(1, 'x'), headerOnly.bytes(), orders(-2, 1).bytes()};
    const char* const texts[] = {"Not enough data to parse MulticastMessageBlock",
        "Not enough data to parse message with sequence number 6", "is past the largest sequence number"};
    const auto isBadText = [&texts](const std::string& line) {
        return std::any_of(std::begin(texts), std::end(texts),
            [&line](const char* text) { return line.find(text) != std::string::npos; });
    };
    const std::size_t datagrams = 5001;
    const auto begin = std::chrono::steady_clock::now();
    std::size_t written = 0;
    std::uint64_t counted = 0;
    std::size_t told = 0;
    {
        FeedRig rig;
        for (std::size_t i = 0; i < datagrams; ++i)
            rig.send(bad[i % 3]);
        for (const std::string& line : rig.listeners.take())
            told += isBadText(line) ? 1 : 0;
        EXPECT_TRUE(rig.owner.take().empty());
        // Stopping writes the count held back.
        rig.feed.stop();
        const std::string more = " more datagrams were dropped and told to the listeners";
        for (const std::string& line : rig.log.output.messages())
        {
            if (isBadText(line))
                ++written;
            const std::size_t at = line.find(more);
            if (at != std::string::npos)
            {
                const std::size_t start = line.rfind(' ', at - 1) + 1;
                counted += std::stoull(line.substr(start, at - start));
            }
        }
    }
    const auto elapsedMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(told, datagrams);
    EXPECT_EQ(written + counted, datagrams);
    // At most five lines in each second begun while the datagrams came.
    EXPECT_LE(written, static_cast<std::size_t>(5 * (elapsedMs / 1000 + 1)));
}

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

TEST(Feed, SessionNumberChangeDropsTheBlock)
{
    FeedRig rig;
    rig.send(orders(500, 1, 7));
    rig.take();
    rig.send(orders(501, 1, 8));
    const std::string text = "Session number mismatch: message block has session number 8, whereas registered session "
                             "number is 7.";
    EXPECT_EQ(rig.take(),
        (Lines {"session 7 8", std::string("listener warning SessionNumberMismatch ") + s_source + ": " + text}));
    rig.send(orders(501, 1, 7));
    EXPECT_EQ(rig.take(), block(501, 1));
}

TEST(Feed, QueueModeHoldsBlocksAndOverflowsOldestFirst)
{
    FeedRig::Options options;
    options.queueSize = 2;
    FeedRig rig(options);
    rig.feed.setQueueMode(true);
    EXPECT_FALSE(rig.send(orders(500, 1)) == false);
    rig.send(orders(501, 1));
    EXPECT_EQ(rig.take(), (Lines {"first Live 500"}));
    rig.send(orders(502, 1));
    const std::string text
        = "Number of enqueued packets exceeded configured limit [2]. Queue will be restructured by throwing oldest "
          "packets.";
    EXPECT_EQ(rig.take(),
        (Lines {"warning Live PacketQueueOverflow " + text,
            std::string("listener warning PacketQueueOverflow ") + s_source + ": " + text}));
    EXPECT_EQ(rig.feed.queuedBlocks(), 2u);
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
        FeedRig rig(options);
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Max size shoule be greater than 0.");
    }
}

TEST(Feed, SnapshotFeedMarksEveryMessage)
{
    FeedRig::Options options;
    options.feedType = FeedType::Snapshot;
    FeedRig rig(options);
    rig.send(orders(10, 2));
    EXPECT_EQ(rig.take(), concat({{"first Snapshot 10"}, block(10, 2, true, "Snapshot")}));
    EXPECT_TRUE(rig.owner.lastInfo.isMessageReceivedDuringSnapshot);
}

TEST(Feed, MessageInfoOfABlock)
{
    FeedRig rig;
    Packet packet = orders(500, 2);
    packet.sentTime = -77;
    rig.send(packet, 1500);
    const MessageInfo& info = rig.owner.lastInfo;
    EXPECT_EQ(info.feedId, 3);
    EXPECT_EQ(info.sessionNumber, 7);
    EXPECT_EQ(info.blockSequenceNumber, 500);
    EXPECT_EQ(info.sequenceNumber, 501);
    EXPECT_EQ(info.numberOfMessages, 2);
    EXPECT_EQ(info.rawSentTime, -77);
    EXPECT_EQ(TimeConversion::toDateTime(info.receiveTime), Time::DateTime(2024, Time::Months::March, 5, 6, 0, 1, 500000000));
    EXPECT_EQ(TimeConversion::toDateTime(info.originalReceiveTime), TimeConversion::toDateTime(info.receiveTime));
}

TEST(Feed, CallbacksMayStopResetOrSwitchTheFeed)
{
    struct Case
    {
        const char* name;
        // Installs the action on the rig.
        std::function<void(FeedRig&)> arrange;
        Lines expected;
        std::int64_t expectedNext;
    };
    const Case cases[] = {
        {"stop at the first message ends the call",
            [](FeedRig& rig) { rig.owner.onFirst = [&rig] { rig.feed.stop(); }; }, {"first Live 500"}, -1},
        {"queue mode switched on at the first message holds the block",
            [](FeedRig& rig) { rig.owner.onFirst = [&rig] { rig.feed.setQueueMode(true); }; }, {"first Live 500"},
            503},
        {"reset inside a block ends its messages",
            [](FeedRig& rig) {
                rig.owner.onMessage = [&rig] {
                    if (rig.owner.lastInfo.sequenceNumber == 501)
                        rig.feed.resetState();
                };
            },
            {"first Live 500", "begin Live 500 n=3 snapshot=false", "DeleteOrder 500", "DeleteOrder 501", "end Live"},
            -1},
        {"reset at the block begin drops the block's messages",
            [](FeedRig& rig) { rig.owner.onBegin = [&rig] { rig.feed.resetState(); }; },
            {"first Live 500", "begin Live 500 n=3 snapshot=false", "end Live"}, -1},
        {"stop at a block end stops the drain",
            [](FeedRig& rig) {
                rig.owner.onEnd = [&rig] {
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
        c.arrange(rig);
        rig.send(orders(500, 3));
        EXPECT_EQ(rig.take(), c.expected);
        EXPECT_EQ(rig.feed.expectedSequenceNumber(), c.expectedNext);
    }
}

TEST(Feed, QueueDrainStopsWhenACallbackResetsTheFeed)
{
    FeedRig rig;
    rig.feed.setQueueMode(true);
    rig.send(orders(500, 1));
    rig.send(orders(501, 1));
    rig.send(orders(502, 1));
    rig.take();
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
    rig.owner.onWarning = [&] { queuedAtWarning = rig.feed.queuedBlocks(); };
    rig.send(orders(500, 1));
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
    packet.messages = {fragment(static_cast<std::int16_t>(bytes.size()), 0, bytes.substr(0, 20)),
        fragment(static_cast<std::int16_t>(bytes.size()), 20, bytes.substr(20)), message('F', DeleteOrder::minimumSize_)};
    FeedRig rig;
    rig.send(packet);
    EXPECT_EQ(rig.take(), (Lines {"first Live 500", "begin Live 500 n=3 snapshot=false", "Trade 501", "DeleteOrder 502",
                              "end Live"}));

    Packet empty;
    empty.sequence = 503;
    empty.messages = {fragment(0, 0, "")};
    rig.send(empty);
    EXPECT_EQ(rig.owner.take().back(),
        "error Live Generic Fragment wrappers rebuilt an empty message|    at parsing messageType Multicast Message "
        "of type 'Z' with sequenceNumber 503|    at processNewPacket");
}

TEST(Feed, ReplayAdaptorStampsTheRecordTime)
{
    FeedRig rig;
    const std::string bytes = orders(500, 1).bytes();
    timeval time {};
    time.tv_sec = 1700000000; // 2023-11-14 22:13:20 UTC
    time.tv_usec = 123456;
    rig.feed.onDatagram(bytes.data(), bytes.size(), time);
    EXPECT_EQ(rig.take(), concat({{"first Live 500"}, block(500, 1)}));
    EXPECT_EQ(TimeConversion::toDateTime(rig.owner.lastInfo.originalReceiveTime),
        Time::DateTime(2023, Time::Months::November, 14, 22, 13, 20, 123456000));
    EXPECT_FALSE(TimeConversion::toDateTime(rig.owner.lastInfo.receiveTime)
        == TimeConversion::toDateTime(rig.owner.lastInfo.originalReceiveTime));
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

// The lines of the rig's log that a replay's rules read back as records.
std::vector<HandlerCore::Common::LogEntry> replayRecords(FeedRig& rig)
{
    HandlerCore::Common::LogParser parser;
    FeedLogRecords::addRules(parser);
    std::vector<HandlerCore::Common::LogEntry> records;
    for (std::string line : rig.log.output.lines())
    {
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        HandlerCore::Common::LogEntry entry;
        if (parser.parse(line, entry))
            records.push_back(entry);
    }
    return records;
}

// A datagram the receive buffer could not hold reaches the client (and
// only the client) as an error naming the feed and both sizes; at DEBUG its
// record line parses back, with the replay's rule, into the two sizes.
TEST(Feed, ADatagramLongerThanTheBufferIsAnErrorForTheClient)
{
    struct Case
    {
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {{"one byte over", 1401}, {"jumbo frame", 9000}, {"near the datagram limit", 65000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig::Options options;
        options.logLevel = Logging::LogLevels::Debug;
        FeedRig rig(options);
        rig.feed.onDatagramTooLong(c.length, 1400);
        const std::string text = "Received a datagram of " + std::to_string(c.length)
            + " bytes on feed 239.255.0.1:5000, longer than the receive buffer of 1400 bytes "
              "(maxMulticastMessageBlockSize): it is dropped.";
        EXPECT_EQ(rig.take(), (Lines {std::string("listener error BadPacket ") + s_source + ": " + text}));
        const std::vector<HandlerCore::Common::LogEntry> records = replayRecords(rig);
        for (const HandlerCore::Common::LogEntry& entry : records)
        {
            EXPECT_EQ(entry.tag, FeedLogRecords::Tags::OversizeDatagram);
            EXPECT_EQ(entry.source, rig.feed.addressText());
            std::size_t length = 0;
            std::size_t limit = 0;
            EXPECT_TRUE(FeedLogRecords::readOversize(entry.data, length, limit));
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(limit, 1400u);
        }
        EXPECT_EQ(records.size(), 1u);
    }
}

TEST(Feed, PacketLineParsesBackWithTheReplayRule)
{
    FeedRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    FeedRig rig(options);
    const std::string bytes = orders(500, 2).bytes();
    rig.send(bytes);
    const std::vector<HandlerCore::Common::LogEntry> records = replayRecords(rig);
    for (const HandlerCore::Common::LogEntry& entry : records)
    {
        EXPECT_EQ(entry.source, rig.feed.addressText());
        EXPECT_EQ(entry.data, bytes);
        EXPECT_EQ(entry.tag, 101);
    }
    EXPECT_EQ(records.size(), 1u);
}

TEST(Feed, LogLinesOfABlockAndOfItsFailures)
{
    FeedRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    FeedRig rig(options);
    rig.send(std::string(12, '\0'));
    rig.send(orders(500, 1));
    const Lines messages = rig.log.output.messages();
    const std::string prefix = std::string("[") + s_source + "] ";
    const Lines expected = {
        prefix + "Started.",
        prefix + "Prepare for log player mode.",
        prefix + "Received AAAAAAAAAAAAAAAA.",
        prefix + "Not enough data to parse MulticastMessageBlock (required 16, but available 12)\\x0A    at "
                 "processNewPacket",
        prefix + "Received " + Util::Base64Encoding::encode(orders(500, 1).bytes().data(), orders(500, 1).bytes().size())
            + ".",
        prefix + "MulticastMessageBlock [sessionNumber=7; sequenceNumber=500; messageCount=1]",
    };
    ASSERT_GE(messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(messages[i], expected[i]) << i;
}

TEST(Feed, IdleCallsAndInactivity)
{
    FeedRig rig;
    rig.feed.processHoldOnPackets(Time::DateTime(), false);
    rig.feed.onInactivity(Time::TimeSpan(3, 250000000));
    EXPECT_EQ(rig.take(), (Lines {"idle Live", "warning Live NoNetworkActivity Received no data within 3250 msec.",
                              std::string("listener warning NoNetworkActivity ") + s_source
                                  + ": Received no data within 3250 msec."}));
    rig.owner.onIdle = [] { throw std::runtime_error("boom"); };
    rig.feed.processHoldOnPackets(Time::DateTime(), false);
    EXPECT_EQ(rig.owner.take().back(), "error Live Generic boom|    at processHoldOnPackets");
    EXPECT_THROW(static_cast<void>(rig.feed.size()), DomainException);
}

// A step of a datagram script: a block received at a time, or a timed check
// at a time (packet sequence -1), and the lines it gives.
struct ScriptStep
{
    std::int32_t sequence;
    std::int64_t atMs;
    Lines expected;
    // The messages of the block sent.
    std::int32_t messages = 1;
};

ScriptStep checkAt(std::int64_t atMs, Lines expected)
{
    return {-1, atMs, concat({expected, {}})};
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

// A loss amid traffic: the blocks held behind it reach past the margin and
// the hole is given up at once; the lost block coming late is stale, and the
// log says so at DEBUG.
TEST(Feed, ALossAmidTrafficIsGivenUpAtTheMarginAndItsLateBlockIsStale)
{
    FeedRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    FeedRig rig(options);
    rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
    for (std::int32_t sequence = 2; sequence <= 5; ++sequence)
        rig.send(orders(sequence, 1), 0);
    for (std::int32_t sequence = 7; sequence <= 15; ++sequence)
        rig.send(orders(sequence, 1), 0);
    rig.take();
    rig.send(orders(16, 1), 0);
    EXPECT_EQ(rig.take(), gapLines(6, 16));
    rig.send(orders(6, 1), 0);
    EXPECT_EQ(rig.take(), Lines {});
    EXPECT_EQ(rig.feed.staleBlocks(), 1u);
    const Lines logged = rig.log.levelledMessages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                  std::string("DEBUG [") + s_source
                      + "] Message block with sequence number 6 skipped: its range was given up (up to 16)."),
        1);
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

// A block whose messages do not fit its datagram is dropped and told (one
// error, to the listeners), before it takes its number: the expected number,
// the blocks waiting behind a hole and a block held far ahead stay, and the
// blocks after it go on as if it had not come.
TEST(Feed, ABlockThatDoesNotFrameChangesNothing)
{
    Packet headerOnly = orders(6, 0);
    headerOnly.count = 1;
    Packet countBeyond = orders(6, 2);
    countBeyond.count = 3;
    Packet cut = orders(6, 1);
    cut.messages[0].resize(cut.messages[0].size() - 1);
    Packet lengthPast = orders(6, 1);
    lengthPast.messages[0][1] = static_cast<char>(0x7f);
    Packet secondCut = orders(6, 2);
    secondCut.messages[1].resize(5);
    Packet longBody = orders(6, 2);
    longBody.messages[0] = message('F', Feed::MAX_BODY_LENGTH + 1 + 3);
    Packet secondLong = orders(6, 2);
    secondLong.messages[1] = message('F', Feed::MAX_BODY_LENGTH + 1 + 3);
    Packet farHeaderOnly = orders(1000000, 0);
    farHeaderOnly.count = 1;
    const std::string at = "\n    at processNewPacket";
    const std::string cutText = "Not enough data to parse DeleteOrder with sequence number ";
    struct Bad
    {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const Bad bads[] = {
        {"a header whose count is 1", headerOnly.bytes(),
            "Not enough data to parse message with sequence number 6 (has 0 bytes but required 3 bytes)" + at},
        {"a count beyond the messages", countBeyond.bytes(),
            "Not enough data to parse message with sequence number 8 (has 0 bytes but required 3 bytes)" + at},
        {"a message cut", cut.bytes(), cutText + "6" + at},
        {"a length past the end", lengthPast.bytes(), cutText + "6" + at},
        {"its second message cut", secondCut.bytes(), cutText + "7" + at},
        {"a body longer than the largest, whole within the datagram", longBody.bytes(), cutText + "6" + at},
        {"its second body longer than the largest", secondLong.bytes(), cutText + "7" + at},
        {"a header numbered 1,000,000 whose count is 1", farHeaderOnly.bytes(),
            "Not enough data to parse message with sequence number 1000000 (has 0 bytes but required 3 bytes)" + at},
    };
    struct State
    {
        const char* name;
        std::vector<std::int32_t> before;
        std::size_t cached;
        std::int64_t heldAhead;
        // The lines of block 6 and what it releases.
        Lines after;
    };
    const State states[] = {
        {"in sequence", {}, 0, -1, block(6, 1)},
        {"behind a hole (7 cached)", {7}, 1, -1, concat({block(6, 1), block(7, 1)})},
        {"a block far ahead held", {3000000}, 0, 3000000, concat({block(6, 1), {refuted(3000000, 6, 6)}})},
    };
    for (const Bad& bad : bads)
    {
        SCOPED_TRACE(bad.name);
        for (const State& state : states)
        {
            SCOPED_TRACE(state.name);
            FeedRig rig;
            rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
            for (std::int32_t sequence = 2; sequence <= 5; ++sequence)
                rig.send(orders(sequence, 1), 0);
            for (const std::int32_t sequence : state.before)
                rig.send(orders(sequence, 1), 0);
            rig.take();
            EXPECT_FALSE(rig.send(bad.bytes, 1));
            EXPECT_EQ(rig.take(), Lines {listenerError(oneLine(bad.error))});
            EXPECT_EQ(rig.feed.expectedSequenceNumber(), 6);
            EXPECT_EQ(rig.feed.cachedBlocks(), state.cached);
            EXPECT_EQ(rig.feed.heldAheadSequenceNumber(), state.heldAhead);
            EXPECT_EQ(rig.feed.strayDatagrams(), 1u);
            rig.send(orders(6, 1), 2);
            EXPECT_EQ(rig.take(), state.after);
        }
    }
}

// Sequence numbers run up to 2^31-1: a block numbered past it is told (an
// error naming the feed and the number) and dropped, and changes nothing.
TEST(Feed, ANumberPastTheLargestIsTold)
{
    FeedRig rig;
    rig.send(orders(2147483646, 1), 0);
    rig.send(orders(2147483647, 1), 0);
    EXPECT_EQ(rig.take(), concat({{"first Live 2147483646"}, block(2147483646, 1), block(2147483647, 1)}));
    for (const std::uint32_t number : {2147483648u, 2147483649u, 4294967295u})
    {
        SCOPED_TRACE(number);
        rig.send(orders(static_cast<std::int32_t>(number), 1), 0);
        EXPECT_EQ(rig.take(), Lines {listenerError("Message block with sequence number " + std::to_string(number)
                                          + " on feed 239.255.0.1:5000 is past the largest sequence number "
                                            "(2147483647): it is dropped.",
                                  "BadPacket")});
        EXPECT_EQ(rig.feed.expectedSequenceNumber(), 2147483648LL);
    }
}

TEST(Feed, StopAndStartAgainAcceptsAnyNumber)
{
    FeedRig rig;
    rig.send(orders(500, 1));
    rig.feed.stop();
    EXPECT_FALSE(rig.feed.isStarted());
    rig.feed.start();
    rig.take();
    rig.send(orders(90, 1));
    EXPECT_EQ(rig.take(), concat({{"first Live 90"}, block(90, 1)}));
}

}
}
}
}
}
}
