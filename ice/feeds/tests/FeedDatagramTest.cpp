// A live feed's datagrams that are no block, or a block it cannot take:
// told to the client and changing nothing else, and what the log keeps of
// them.
#include "ice/feeds/Feed.h"
#include "ice/feeds/FeedLogRecords.h"
#include "ice/feeds/tests/support/FeedLines.h"
#include "ice/feeds/tests/support/FeedRig.h"

#include "ice/handler-core/LogParser.h"

#include "foundation/Base64Encoding.h"

#include <gtest/gtest.h>

#include <chrono>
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
    // The run's first block is kept until the second comes in sequence:
    // each datagram's line as it comes, the blocks' lines when they are
    // handed on.
    rig.send(orders(500, 1));
    rig.send(orders(501, 1));
    const Lines messages = rig.log.output.messages();
    const std::string prefix = std::string("[") + s_source + "] ";
    const auto received = [&prefix](const Packet& packet) {
        const std::string bytes = packet.bytes();
        return prefix + "Received " + Util::Base64Encoding::encode(bytes.data(), bytes.size()) + ".";
    };
    const Lines expected = {
        prefix + "Started.",
        prefix + "Prepare for log player mode.",
        prefix + "Received AAAAAAAAAAAAAAAA.",
        prefix + "Not enough data to parse MulticastMessageBlock (required 16, but available 12)\\x0A    at "
                 "processNewPacket",
        received(orders(500, 1)),
        received(orders(501, 1)),
        prefix + "MulticastMessageBlock [sessionNumber=7; sequenceNumber=500; messageCount=1]",
        prefix + "MulticastMessageBlock [sessionNumber=7; sequenceNumber=501; messageCount=1]",
    };
    ASSERT_GE(messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(messages[i], expected[i]) << i;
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

// Sequence numbers run up to 2^31-1: a block numbered past it, or whose
// last message would be, is told (an error naming the feed and the number)
// and dropped, and changes nothing (before, the messages past it reached
// the books with negative numbers and were dropped there without a word).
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
    // A run is on (2147483644 and 2147483645), expecting 2147483646.
    FeedRig straddled;
    straddled.send(orders(2147483644, 1), 0);
    straddled.send(orders(2147483645, 1), 0);
    EXPECT_EQ(straddled.take(), concat({{"first Live 2147483644"}, block(2147483644, 1), block(2147483645, 1)}));
    straddled.send(orders(2147483646, 3), 0);
    EXPECT_EQ(straddled.take(),
        Lines {listenerError("Message block with sequence number 2147483646 on feed 239.255.0.1:5000 holds 3 messages, "
                             "the last numbered past the largest sequence number (2147483647): it is dropped.",
            "BadPacket")});
    EXPECT_EQ(straddled.feed.expectedSequenceNumber(), 2147483646LL);
}

}
}
}
}
}
}
