/*
 * Drives the instrument recovery through a whole channel, built by RecoveryRig, and compares the
 * listener's callbacks as lines of text. Definitions arrive either in packets sent on the
 * instrument feed or from a cache file written before the channel is built. In both ways an
 * incremental heartbeat numbered 3 waits until the recovery has succeeded, so its lines after the
 * end show that normal processing took over. Hooks in the rig's events let a test call back into
 * the channel from within a callback. They have to be set before the packet or start that triggers
 * them.
 */
#include "cme/channel/tests/support/RecoveryRig.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

// The 2 is the completion status for a restart; on the feed it is followed by
// onInstrumentRecovery, which announces the new attempt.
const std::string restarted =
    "onEndOfInstrumentRecovery 2 Recovery is restarted because the beginning of the new recovery loop is detected. ";

// Runs table loops through a joined channel and checks the full callback sequence. The closing
// "onPacket 3" with message 12 is the incremental heartbeat and not a packet of the table: in the
// first case the table's own packet 3 comes after the end and leaves no line.
TEST(InstrumentRecoveryTest, LoopsFromTheFeed)
{
    struct Packet
    {
        std::uint32_t seqNumber;
        std::vector<Item> items;
    };
    struct Case
    {
        const char* name;
        std::vector<Packet> packets;
        std::vector<std::string> lines;
    };
    // An item is {security id, loop size}, and the first size met holds for the loop. In the
    // second case it is 5, so the 7 and the zeros after it change nothing and the loop ends with
    // the fifth definition. Repeated ids do not count: {1, 1} then {1, 2} gives one message per
    // packet and ends at two distinct ids. After the failure, packet 2 is passed over, because a
    // new recovery can only open with packet 1.
    const Case cases[] = {
        {"5, 5, 7: five instruments",
         {{1, {{1, 5}, {2, 5}, {3, 7}}}, {2, {{4, 5}, {5, 5}}}, {3, {{6, 5}}}},
         {"onPacket 1", "onMessage 54", "onMessage 54", "onMessage 54", "onEndOfPacket 1", "onPacket 2",
          "onMessage 54", "onMessage 54", "onEndOfPacket 2", "onEndOfInstrumentRecovery 0 ", "onPacket 3", "onMessage 12", "onEndOfPacket 3"}},
        {"5, 7: the value met first",
         {{1, {{1, 5}, {2, 7}}}, {2, {{3, 0}, {4, 0}, {5, 0}}}},
         {"onPacket 1", "onMessage 54", "onMessage 54", "onEndOfPacket 1", "onPacket 2", "onMessage 54",
          "onMessage 54", "onMessage 54", "onEndOfPacket 2", "onEndOfInstrumentRecovery 0 ", "onPacket 3", "onMessage 12", "onEndOfPacket 3"}},
        {"a first packet of a heartbeat only is passed over",
         {{1, {heartbeat}}, {2, {{1, 1}}}, {1, {{1, 1}}}},
         {"onPacket 1", "onMessage 54", "onEndOfPacket 1", "onEndOfInstrumentRecovery 0 ", "onPacket 3", "onMessage 12", "onEndOfPacket 3"}},
        {"packets before the first of a loop are passed over",
         {{7, {{1, 1}}}, {1, {{2, 1}}}},
         {"onPacket 1", "onMessage 54", "onEndOfPacket 1", "onEndOfInstrumentRecovery 0 ", "onPacket 3", "onMessage 12", "onEndOfPacket 3"}},
        {"1, 2, 4 restarts",
         {{1, {{1, 3}}}, {2, {{2, 3}}}, {4, {{3, 3}}}, {1, {{1, 2}, {2, 2}}}},
         {"onPacket 1", "onMessage 54", "onEndOfPacket 1", "onPacket 2", "onMessage 54", "onEndOfPacket 2",
          restarted, "onInstrumentRecovery", "onPacket 1", "onMessage 54", "onMessage 54", "onEndOfPacket 1",
          "onEndOfInstrumentRecovery 0 ", "onPacket 3", "onMessage 12", "onEndOfPacket 3"}},
        {"a repeated definition is applied once",
         {{1, {{1, 2}, {1, 2}}}, {2, {{1, 2}, {2, 2}}}},
         {"onPacket 1", "onMessage 54", "onEndOfPacket 1", "onPacket 2", "onMessage 54", "onEndOfPacket 2",
          "onEndOfInstrumentRecovery 0 ", "onPacket 3", "onMessage 12", "onEndOfPacket 3"}},
        {"a heartbeat in an accepted packet ends the loop",
         {{1, {{1, 4}}}, {2, {heartbeat, {2, 4}}}},
         {"onPacket 1", "onMessage 54", "onEndOfPacket 1", "onPacket 2", "onMessage 12", "onEndOfPacket 2",
          "onEndOfInstrumentRecovery 0 ", "onPacket 3", "onMessage 12", "onEndOfPacket 3"}},
        {"a failure begins a new recovery",
         {{1, {{1, 2}}}, {2, {truncated}}, {2, {{2, 2}}}, {1, {{1, 1}}}},
         {"onPacket 1", "onMessage 54", "onEndOfPacket 1", "onPacket 2",
          "onEndOfInstrumentRecovery 1 Instrument recovery ended due to issue occurred while processing recovery "
          "data. Cannot construct InstrumentDefinitionFuture54 because not enough data to decode its content. ",
          "onInstrumentRecovery", "onPacket 1", "onMessage 54", "onEndOfPacket 1", "onEndOfInstrumentRecovery 0 ", "onPacket 3", "onMessage 12", "onEndOfPacket 3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig per case, so no loop size, seen ids or lines carry over from the case before.
        RecoveryRig rig;
        rig.join();
        for (const Packet& packet : c.packets)
            rig.sendInstrument(instrumentPacket(packet.seqNumber, packet.items));
        EXPECT_EQ(rig.take(), c.lines);
        // Idle also holds for the cases that restart or fail, since their last packet completes a
        // new loop.
        EXPECT_EQ(rig.channel.recovery().instrumentRecovery().state(), RecoveryState::Idle);
    }
}

// A packet of the instrument feed whose messages do not frame is dropped and
// told: it neither ends the recovery nor passes for the packet of its
// number, so the real one continues the loop.
TEST(InstrumentRecoveryTest, APacketThatDoesNotFramePassesForNothing)
{
    // Both bad packets keep the header of a real packet 2, the number the loop expects next. Only
    // the framing can therefore be the reason for dropping them.
    std::vector<char> bare = instrumentPacket(2, {{2, 2}});
    bare.resize(packetHeaderSize);
    std::vector<char> garbage = bare;
    // The message begins right after the 12-byte header, so its length is read from two 0xab
    // bytes: 0xabab is 43947, more than the 40 bytes left. The whole packet is 12 + 40 = 52 bytes.
    garbage.insert(garbage.end(), 40, static_cast<char>(0xab));
    const std::string dropped = "onError 9 310NA Packet #2 of ";
    struct Case
    {
        const char* name;
        std::vector<char> bad;
        std::string error;
    };
    const Case cases[] = {
        {"header alone", bare,
         dropped + "12 bytes received on feed 310NA of channel 310 is dropped: its messages do not frame within it. "
                   "The packet holds its 12-byte header and no message. "},
        {"header and bytes that are no message", garbage,
         dropped + "52 bytes received on feed 310NA of channel 310 is dropped: its messages do not frame within it. "
                   "The message at offset 12 declares 43947 bytes, but 40 are left in the packet. "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        rig.join();
        // Opens a loop of two, so that packet 2 is awaited when the bad one arrives.
        rig.sendInstrument(instrumentPacket(1, {{1, 2}}));
        rig.sendInstrument(c.bad);
        rig.sendInstrument(instrumentPacket(2, {{2, 2}}));
        // The error line stands between the two packets with no onEndOfInstrumentRecovery or
        // onInstrumentRecovery beside it, which shows that the loop went on and was not restarted.
        EXPECT_EQ((std::vector<std::string> {"onPacket 1", "onMessage 54", "onEndOfPacket 1", c.error, "onPacket 2",
                                             "onMessage 54", "onEndOfPacket 2", "onEndOfInstrumentRecovery 0 ",
                                             "onPacket 3", "onMessage 12", "onEndOfPacket 3"}),
                  rig.take());
        EXPECT_EQ(rig.channel.recovery().instrumentRecovery().state(), RecoveryState::Idle);
    }
}

// Selects instruments from within onEndOfInstrumentRecovery, where it is accepted, and again once
// the end was handled, where it throws. The accepted call is recognised by its line in the log.
TEST(InstrumentRecoveryTest, SelectionOnlyWhileTheEndIsReported)
{
    RecoveryRig rig;
    std::string refusal;
    // Set before any packet is sent, as the single packet below completes the loop of two and so
    // runs the hook.
    rig.events.endHook = [&](Handler&) {
        InstrumentSelection selection;
        selection.securityIds = {2};
        rig.channel.selectInstruments(selection);
    };
    rig.join();
    rig.sendInstrument(instrumentPacket(1, {{1, 2}, {2, 2}}));
    bool selected = false;
    for (const std::string& line : rig.logger.take())
        selected = selected || line.find("Selected instruments") != std::string::npos;
    EXPECT_TRUE(selected);
    InstrumentSelection later;
    later.securityIds = {1};
    EXPECT_THROW(rig.channel.selectInstruments(later), std::runtime_error);
}

// The recovery is Completing from the walk of its last packet until its end
// is handled; of the callbacks in that time only onEndOfInstrumentRecovery
// may select instruments. The call is made in the first callback whose line
// is `at`.
TEST(InstrumentRecoveryTest, SelectionFromTheCallbacksAroundTheEnd)
{
    const std::string refused = "Instrument filtering can be applied only when market data processing is not "
                                "performed or only upon instrument recovery completion. ";
    struct Case
    {
        const char* name;
        // Instrument packets of the feed; none: the loop comes from the cache.
        std::vector<std::vector<Item>> packets;
        // Compared with the whole line, so the end of the recovery needs its status and trailing
        // space: "onEndOfInstrumentRecovery 0 ".
        std::string at;
        // Either "applied" or the full text of the exception.
        std::string outcome;
    };
    // Both feed sequences end with packet 2: the first by reaching its size of two, the second by
    // the heartbeat after one definition of four.
    const std::vector<std::vector<Item>> loop = {{{1, 2}}, {{2, 2}}};
    const std::vector<std::vector<Item>> heartbeatEnd = {{{1, 4}}, {heartbeat, {2, 4}}};
    const Case cases[] = {
        {"onPacket of the last packet", loop, "onPacket 2", refused},
        {"onEndOfPacket of the last packet", loop, "onEndOfPacket 2", refused},
        {"onEndOfInstrumentRecovery", loop, "onEndOfInstrumentRecovery 0 ", "applied"},
        {"onEndOfPacket of the incremental packet handled after the end", loop, "onEndOfPacket 3", refused},
        {"onMessage of the heartbeat that ends the loop", heartbeatEnd, "onMessage 12", refused},
        {"onEndOfPacket of the heartbeat's packet", heartbeatEnd, "onEndOfPacket 2", refused},
        {"onEndOfInstrumentRecovery after the heartbeat", heartbeatEnd, "onEndOfInstrumentRecovery 0 ", "applied"},
        {"cache: onEndOfInstrumentRecovery", {}, "onEndOfInstrumentRecovery 0 ", "applied"},
        {"cache: onEndOfPacket of the incremental packet handled after the end", {}, "onEndOfPacket 3", refused},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        const std::string path = directory / "310.cache";
        const bool cached = c.packets.empty();
        if (cached)
        {
            // The block ends the writer's life before the rig opens the same path.
            InstrumentCache cache(path);
            const std::vector<char> bytes = instrumentPacket(1, {{1, 2}, {2, 2}});
            cache.cache(Packet(bytes.data(), bytes.size()));
        }
        RecoveryRig rig([&](HandlerSettings& settings) {
            if (cached)
                settings.instrumentCache = path;
        });
        // Only the feed cases join here. The cache cases start further down, after the hooks are
        // set, because their recovery needs no instrument packet to reach its end.
        if (!cached)
            rig.join();
        int calls = 0;
        std::string outcome;
        // Shared by the four hooks. The last recorded line tells which callback is running, which
        // relies on the rig recording a line before it runs the hook. The counter keeps the
        // selection to the first match.
        const auto select = [&](Handler&) {
            if (calls != 0 || rig.events.lines.empty() || rig.events.lines.back() != c.at)
                return;
            ++calls;
            InstrumentSelection selection;
            selection.securityIds = {2};
            // The refusal is caught inside the callback, so it does not unwind through the channel
            // and the recovery can carry on to its end.
            try
            {
                rig.channel.selectInstruments(selection);
                outcome = "applied";
            }
            catch (const std::runtime_error& e)
            {
                outcome = e.what();
            }
        };
        rig.events.messageHook = [&](Handler& handler, unsigned) { select(handler); };
        rig.events.endOfPacketHook = select;
        rig.events.endHook = select;
        rig.events.packetHook = select;
        if (cached)
        {
            ASSERT_TRUE(rig.start(JoinRecoveryOptions::Instruments,
                                  GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState));
            // The incremental packet whose callbacks come after the end; in these cases the test
            // sends it itself.
            rig.send(heartbeatPacket(3));
        }
        std::uint32_t seqNumber = 0;
        for (const std::vector<Item>& items : c.packets)
            rig.sendInstrument(instrumentPacket(++seqNumber, items));
        // Proves that the callback named by `at` did occur; otherwise the outcome would just stay
        // empty.
        EXPECT_EQ(1, calls);
        EXPECT_EQ(c.outcome, outcome);
        bool logged = false;
        for (const std::string& line : rig.logger.take())
            logged = logged || line.find("Selected instruments") != std::string::npos;
        // The log has to agree with the outcome: a refused selection must leave no line there.
        EXPECT_EQ(c.outcome == "applied", logged);
    }
}

// A cache file of the given packets; over capacity when a packet is longer
// than the channel's packets.
TEST(InstrumentRecoveryTest, FromTheCache)
{
    // Used for an empty cache and also for one that runs out before its loop is complete, as in
    // "partial".
    const std::string empty =
        "onEndOfInstrumentRecovery 2 Instrument definition cache looks like empty yet. Instrument definitions "
        "will be recovered from live feed. ";
    struct Case
    {
        const char* name;
        std::vector<std::vector<Item>> packets;
        std::uint16_t maxPacketSize;
        std::vector<std::string> lines;
        // The file is removed once the channel was built; "PATH" in the
        // lines stands for its path.
        bool missing = false;
    };
    // In "whole" the second packet repeats id 1 and still gives two messages, unlike a repeat on
    // the feed. In "partial" two of three definitions are told before the shortfall shows. The
    // cases that end with onInstrumentRecovery fall back to the feed, so heartbeat 3 is not told
    // in them.
    const Case cases[] = {
        {"empty", {}, 1420, {"onInstrumentRecovery", empty, "onInstrumentRecovery"}},
        {"whole",
         {{{1, 3}, {2, 3}}, {{3, 3}, {1, 3}}},
         1420,
         {"onInstrumentRecovery", "onPacket 1", "onMessage 54", "onMessage 54", "onEndOfPacket 1", "onPacket 2",
          "onMessage 54", "onMessage 54", "onEndOfPacket 2", "onEndOfInstrumentRecovery 0 ", "onPacket 3", "onMessage 12", "onEndOfPacket 3"}},
        {"partial",
         {{{1, 3}, {2, 3}}},
         1420,
         {"onInstrumentRecovery", "onPacket 1", "onMessage 54", "onMessage 54", "onEndOfPacket 1", empty,
          "onInstrumentRecovery"}},
        {"over capacity",
         {{{1, 3}, {2, 3}, {3, 3}}},
         300,
         {"onInstrumentRecovery",
          "onEndOfInstrumentRecovery 1 Failed to recover instrument definitions from cache. Cannot receive packet "
          "due to lack of capacity [incomingPacketSize=" + std::to_string(instrumentPacket(1, {{1, 3}, {2, 3}, {3, 3}}).size())
              + ",packetMaxSize=300]. ",
          "onInstrumentRecovery"}},
        {"missing",
         {{{1, 3}, {2, 3}, {3, 3}}},
         1420,
         {"onInstrumentRecovery",
          "onEndOfInstrumentRecovery 1 Failed to recover instrument definitions from cache. Cannot open instrument "
          "cache for reading [filepath=PATH]. No such file or directory. [errorCode=2]. ",
          "onInstrumentRecovery"},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        const std::string path = directory / "310.cache";
        {
            InstrumentCache cache(path);
            std::uint32_t seqNumber = 0;
            for (const std::vector<Item>& items : c.packets)
            {
                const std::vector<char> bytes = instrumentPacket(++seqNumber, items);
                cache.cache(Packet(bytes.data(), bytes.size()));
            }
        }
        RecoveryRig rig([&](HandlerSettings& settings) {
            settings.instrumentCache = path;
            settings.feedSettings.maxPacketSize = c.maxPacketSize;
        });
        // Removed only now, so that the failure comes from opening the file when the recovery
        // starts.
        if (c.missing)
            std::remove(path.c_str());
        ASSERT_TRUE(rig.start(JoinRecoveryOptions::Instruments, GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState));
        rig.send(heartbeatPacket(3));
        // A copy, because the table is const and the directory's path is known only inside the
        // loop.
        std::vector<std::string> lines = c.lines;
        for (std::string& line : lines)
        {
            const std::string::size_type at = line.find("PATH");
            if (at != std::string::npos)
                line.replace(at, 4, path);
        }
        EXPECT_EQ(rig.take(), lines);
        // Read from the expected lines: a last line of onInstrumentRecovery means the live
        // recovery has begun and still waits for its packets.
        const bool fellBack = c.lines.back() == "onInstrumentRecovery";
        EXPECT_EQ(rig.channel.recovery().instrumentRecovery().state(), fellBack ? RecoveryState::Running : RecoveryState::Idle);
        // Holds both ways, as the cache's part is over once it succeeded or gave way to the feed.
        EXPECT_EQ(rig.channel.recovery().cachedInstrumentRecovery().state(), RecoveryState::Idle);
        if (fellBack)
        {
            // The feed's loop refills the cache that the fall-back cleared.
            rig.sendInstrument(instrumentPacket(1, {{9, 1}}));
            // The channel is stopped before the reader opens the file that the channel has been
            // writing.
            rig.channel.stop();
            InstrumentCacheReader reader(path);
            ASSERT_TRUE(reader.advance());
            EXPECT_EQ(reader.packet().seqNumber(), 1u);
            // One packet and no more: the old packets, which also began at number 1, must not be
            // left beside the new one.
            EXPECT_FALSE(reader.advance());
        }
    }
}

}
}
