// What a datagram that is no message block, and a packet that comes after
// its hole was given up, do to a live group, end to end on loopback: the
// first is told and changes nothing else; the second is old and dropped.
// A replay of each run's log gives the client the same calls.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/AlphaGroupRun.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"
#include "ice/handler/tests/support/LiveRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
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

struct Stray
{
    const char* name;
    std::size_t size;
    // The beginning of the client's error line.
    std::string error;
};

std::vector<Stray> strays()
{
    const std::string shortText = "error " + s_alphaSource
        + " Generic Not enough data to parse MulticastMessageBlock (required 16, but available ";
    return {
        {"1 byte", 1, shortText + "1)"},
        {"15 bytes", 15, shortText + "15)"},
        {"2,000 bytes, longer than maxMulticastMessageBlockSize", 2000,
            "error " + s_alphaSource + " BadPacket Received a datagram of 2000 bytes on feed " + s_alphaFeeds.liveGroup
                + ":" + std::to_string(s_alphaFeeds.livePort)
                + ", longer than the receive buffer of 1400 bytes (maxMulticastMessageBlockSize): it is dropped."},
    };
}

// A stray datagram between packets 5 and 6: told once, and the book after 6
// holds the orders of all six packets; no recovery, no gap, no feed error.
// During a pending hole (6 missing, 7 received): the hole is given up when
// gapTimeoutInMilliseconds has passed, with the PacketGap that names 6 and 7,
// as without the datagram.
TEST(HandlerEndToEnd, AStrayDatagramIsToldAndChangesNothingLiveAndInReplay)
{
    struct Where
    {
        const char* name;
        bool duringHole;
    };
    const Where wheres[] = {{"between packets 5 and 6", false}, {"during a pending hole", true}};
    int index = 0;
    for (const Stray& stray : strays())
    {
        SCOPED_TRACE(stray.name);
        for (const Where& where : wheres)
        {
            SCOPED_TRACE(where.name);
            BothGroupsRun run;
            run.live.gapTimeoutInMilliseconds = 50;
            ASSERT_NO_FATAL_FAILURE(run.start());
            OrderPackets packets;
            std::size_t mark = run.recorder.size();
            for (std::int32_t sequence = 1; sequence <= 5; ++sequence)
                run.exchange.publish(s_alphaFeeds, false, packets.packet(sequence));
            ASSERT_TRUE(run.recorder.waitBook(0, 100, packets.model.text(), mark));
            const std::size_t recoveries = run.recorder.count("state BooksResynchronizationStarted");
            if (where.duringHole)
            {
                OrderPackets lost;
                lost.packet(6);
                mark = run.recorder.size();
                run.exchange.publish(s_alphaFeeds, false, packets.packet(7));
            }
            const auto sent = std::chrono::steady_clock::now();
            run.exchange.publishBytes(s_alphaFeeds, false, std::string(stray.size, 'x'));
            EXPECT_TRUE(
                run.recorder.waitUntil([&] { return countPrefixed(run.recorder.linesUnlocked(), stray.error) == 1; }));
            if (where.duringHole)
            {
                EXPECT_TRUE(run.recorder.waitLine(gapLine(6, 7)));
                std::cout << "hole told "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - sent)
                                 .count()
                          << " ms after the stray datagram (gapTimeoutInMilliseconds 50)" << std::endl;
                // The recovery without attempts starts the books anew.
                OrderPackets after;
                mark = run.recorder.size();
                run.exchange.publish(s_alphaFeeds, false, after.packet(8));
                EXPECT_TRUE(run.recorder.waitBook(0, 100, after.model.text(), mark));
            }
            else
            {
                mark = run.recorder.size();
                run.exchange.publish(s_alphaFeeds, false, packets.packet(6));
                EXPECT_TRUE(run.recorder.waitBook(0, 100, packets.model.text(), mark));
                EXPECT_EQ(packets.model.orders().size(), 6u);
                EXPECT_EQ(run.recorder.count("state BooksResynchronizationStarted"), recoveries);
            }
            const Lines liveLines = run.stop();
            EXPECT_EQ(countPrefixed(liveLines, "feedError "), 0u);
            EXPECT_EQ(countPrefixed(liveLines, "warning PacketGap "), where.duringHole ? 1u : 0u);
            ASSERT_NO_FATAL_FAILURE(run.expectReplayed(liveLines, "replay-" + std::to_string(index++)));
        }
    }
}

// After a hole was given up by time, the packet the feed expected then comes
// late: its number was given up, so it is dropped without a word (a late
// packet never takes a give-up back), and the packets after the hole build
// the books anew: one PacketGap, no error.
TEST(HandlerEndToEnd, ALatePacketAfterAGiveUpByTimeIsDroppedLiveAndInReplay)
{
    const AlphaScript scripts[] = {
        {"2..5, 7; 6 late; 8..13", 10000,
            {{AlphaStep::Real, 2, 5}, {AlphaStep::Real, 7, 7}, {AlphaStep::WaitGap, 6, 7}, {AlphaStep::Real, 6, 6},
                {AlphaStep::BookAnew}, {AlphaStep::Real, 8, 13}},
            {gapLine(6, 7)}},
        {"2..10, 12; 11 late; 13..18 (margin 5)", 5,
            {{AlphaStep::Real, 2, 10}, {AlphaStep::Real, 12, 12}, {AlphaStep::WaitGap, 11, 12},
                {AlphaStep::Real, 11, 11}, {AlphaStep::BookAnew}, {AlphaStep::Real, 13, 18}},
            {gapLine(11, 12)}},
    };
    int index = 0;
    for (const AlphaScript& script : scripts)
    {
        SCOPED_TRACE(script.name);
        ASSERT_NO_FATAL_FAILURE(runAlphaScript(script, "replay-late-" + std::to_string(index++)));
    }
}

// A flood of 1-byte datagrams for 3 s at the default log level: every one
// received is told to the client, while the log gets a few lines a second
// and the count of the others; the lines and the counts add up to the
// errors told. (The socket may drop some of the flood: only what the feed
// received is told.)
TEST(HandlerEndToEnd, AFloodOfBadDatagramsKeepsTheLogSmall)
{
    FakeExchange exchange({definitions(), definitions()});
    HandlerSettings settings = exchange.settings();
    settings.logLevel = LogLevels::Info;
    const std::string logFile = settings.logDirectory + "/MorvaneCpp.log";
    const std::string errorLine = "error " + s_alphaSource + " Generic Not enough data";
    std::size_t told = 0;
    std::size_t sent = 0;
    std::uintmax_t before = 0;
    double seconds = 0;
    {
        HandlerRecorder recorder;
        Handler handler(settings);
        recorder.attach(handler);
        handler.start(s_subscriptions);
        ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
        ASSERT_TRUE(recorder.waitLine("started 0 [100]"));
        before = Quarn::Testing::readWholeFile(logFile).size();
        const auto begin = std::chrono::steady_clock::now();
        const std::string datagram(1, 'x');
        while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(3))
        {
            for (int i = 0; i < 100; ++i)
                exchange.publishBytes(s_alphaFeeds, false, datagram);
            sent += 100;
        }
        EXPECT_TRUE(recorder.waitUntil([&] { return countPrefixed(recorder.linesUnlocked(), errorLine) > 0; }));
        // Stopping writes the count held back.
        handler.stop();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        told = countPrefixed(recorder.lines(), errorLine);
    }
    const std::string log = Quarn::Testing::readWholeFile(logFile);
    std::size_t written = 0;
    std::uint64_t counted = 0;
    const std::string more = " more datagrams were dropped and told to the listeners";
    std::size_t lineStart = 0;
    while (lineStart < log.size())
    {
        std::size_t lineEnd = log.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = log.size();
        const std::string line = log.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.find("Not enough data to parse MulticastMessageBlock") != std::string::npos)
            ++written;
        const std::size_t at = line.find(more);
        if (at != std::string::npos)
        {
            const std::size_t start = line.rfind(' ', at - 1) + 1;
            counted += std::stoull(line.substr(start, at - start));
        }
    }
    std::cout << "flood of " << sent << " 1-byte datagrams over " << seconds << " s (until the stop): " << told
              << " received and told, log +" << (log.size() - before) << " bytes (" << written << " error lines, "
              << counted << " counted)" << std::endl;
    EXPECT_EQ(written + counted, told);
    // At most five lines in each second begun.
    EXPECT_LE(written, static_cast<std::size_t>(5 * (seconds + 1)));
}

}
}
}
}
}
}
