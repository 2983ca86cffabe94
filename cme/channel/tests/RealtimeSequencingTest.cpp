// The incremental receiver of a channel fed directly (no feeds): arrival
// tables with a manual watch, the wait in microseconds, trace lines and
// feed events; and the realtime processor's sequencing of what it is
// handed.
#include "cme/channel/tests/support/RealtimeRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::RealtimeRig;
using Lines = std::vector<std::string>;

// One arrival: a heartbeat packet of seqNumber on feed A or B after the
// watch moved by advanceNs; seqNumber 0: the channel's timed check of the
// packet wait runs instead.
struct Arrival
{
    // Since 0 is taken for the timed check, a table row cannot send a packet numbered 0.
    std::uint32_t seqNumber;
    char feed = 'A';
    // Added to the watch before the arrival, so the steps add up: 50000000, 6000000 and 3000000
    // put the third arrival at 59 ms. It is signed because one case moves the watch back by 5 ms.
    std::int64_t advanceNs = 0;
};

// The lines of the handed-on packets and the issues only (receive events
// and messages dropped).
Lines handedOn(const Lines& lines)
{
    Lines kept;
    for (const std::string& line : lines)
    {
        // rfind with position 0 tests the start of the line only. The blank after "onPacket"
        // belongs to the prefix, so a longer event name that begins the same way is not kept.
        if (line.rfind("onPacket ", 0) == 0 || line.rfind("onWarning", 0) == 0 || line.rfind("onError", 0) == 0)
            kept.push_back(line);
    }
    return kept;
}

// The sentence added to the give-up warning when the span is exceeded. Whole lines are compared,
// so its trailing blank counts; where time ran out too, it follows the sentence about the wait
// time.
const char* const s_span =
    "Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. ";

// Every case runs on a rig of its own and compares the complete list of packets and issues. A
// missing gap line, a second warning or a packet handed on twice therefore fails as surely as a
// wrong order does.
TEST(IncrementalReceiver, ArrivalTable)
{
    struct Case
    {
        const char* name;
        // How far a packet may lie beyond the one expected before the hole is given up. With 2
        // expected and a limit of 2, packet 4 still waits (4 - 2 = 2) and packet 5 ends the wait
        // (5 - 2 = 3). With 104 expected and a limit of 3, 107 waits and 108 does not.
        std::uint32_t maxInterval;
        // In microseconds, while the watch moves in nanoseconds: 1000 here is 1000000 ns. The wait
        // must be exceeded, not just reached, hence the steps of 1000001 in the table.
        std::uint32_t waitUs;
        std::vector<Arrival> arrivals;
        Lines expected;
    };
    // The second number of a gap is the first packet in hand, not a missing one: [2,3] misses only
    // packet 2, and [4,6] misses 4 and 5.
    const std::string gap = "onWarning 6 310 Gap [";
    // A give-up shows as three steps in fixed order: the receiver's warning with the packets it
    // holds, the gap, then the packets that can go on. Only those in unbroken sequence follow. In
    // "give-up by both", 3 goes on but 5 stays held, because 4 is now the expected number and 5 -
    // 4 = 1 is within the limit of 2; that is why no line for 5 is expected.
    const Case cases[] = {
        {"A and B duplicates are handed on once", 100, 10000,
         {{1, 'A'}, {1, 'B'}, {2, 'B'}, {2, 'A'}, {3, 'A'}, {3, 'B'}},
         {"onPacket 1", "onPacket 2", "onPacket 3"}},
        {"a late packet waits and both go on in order", 100, 10000,
         {{1, 'A'}, {3, 'A'}, {2, 'B'}, {3, 'B'}, {4, 'A'}},
         {"onPacket 1", "onPacket 2", "onPacket 3", "onPacket 4"}},
        {"give-up by time", 100, 1000,
         {{1}, {3, 'A', 500000}, {4, 'A', 1000001}},
         {"onPacket 1",
          "onWarning 6 310 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are [3,4]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3", "onPacket 4"}},
        {"give-up by span", 2, 10000000,
         {{1}, {3}, {4}, {5}},
         {"onPacket 1", std::string("onWarning 6 310 Cannot wait for packet #2 any more. ") + s_span
              + "Pending packets are [3,4,5]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3", "onPacket 4", "onPacket 5"}},
        // A give-up goes to the lowest packet held; the next hole waits in
        // its turn, measured from the packet behind it.
        {"give-up by both", 2, 1000,
         {{1}, {3}, {5, 'A', 2000000}},
         {"onPacket 1",
          std::string("onWarning 6 310 Cannot wait for packet #2 any more. Packet wait time is out. ") + s_span
              + "Pending packets are [3,5]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3"}},
        {"105, 107, 108 pending with 104 expected", 3, 10000000,
         {{103}, {105}, {107}, {108}},
         {"onPacket 103", std::string("onWarning 6 310 Cannot wait for packet #104 any more. ") + s_span
              + "Pending packets are [105,107,108]. ",
          gap + "104,105] detected in incremental data. ", "onPacket 105"}},
        {"interval 0 gives up at the first packet beyond a gap", 0, 10000000,
         {{1}, {3}},
         {"onPacket 1", std::string("onWarning 6 310 Cannot wait for packet #2 any more. ") + s_span
              + "Pending packets are [3]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3"}},
        {"the first packet after preparation goes on whatever its number", 0, 0,
         {{500}, {501}},
         {"onPacket 500", "onPacket 501"}},
        // The wait for a missing packet runs from the receipt of the first
        // packet beyond it: quiet spells before it do not count.
        {"a quiet spell, the early packet on A, the copy on B within the wait", 100, 10000,
         {{1}, {3, 'A', 50000000}, {2, 'B', 20000}, {3, 'B'}, {4, 'A', 1000000}},
         {"onPacket 1", "onPacket 2", "onPacket 3", "onPacket 4"}},
        {"a quiet spell, the early packet on A, the copy on B after the wait", 100, 10000,
         {{1}, {3, 'A', 50000000}, {4, 'A', 9000000}, {5, 'A', 1000001}, {2, 'B'}, {3, 'B'}},
         {"onPacket 1",
          "onWarning 6 310 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are [3,4,5]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3", "onPacket 4", "onPacket 5"}},
        // 2 goes missing when 3 comes (at 50 ms), 4 and 5 when 6 comes (at
        // 56 ms): once 2 came (at 59 ms), the wait for 4 runs from 56 ms, not
        // from 50 ms nor from 59 ms.
        {"waits begun at different times, all filled", 100, 10000,
         {{1}, {3, 'A', 50000000}, {6, 'A', 6000000}, {2, 'B', 3000000}, {4, 'B', 5000000}, {5, 'B', 1000000}},
         {"onPacket 1", "onPacket 2", "onPacket 3", "onPacket 4", "onPacket 5", "onPacket 6"}},
        {"waits begun at different times, the later one runs out", 100, 10000,
         {{1}, {3, 'A', 50000000}, {6, 'A', 6000000}, {2, 'B', 3000000}, {7, 'A', 8000000}, {4, 'B'}, {5, 'B'}},
         {"onPacket 1", "onPacket 2", "onPacket 3",
          "onWarning 6 310 Cannot wait for packet #4 any more. Packet wait time is out. Pending packets are [6,7]. ",
          gap + "4,6] detected in incremental data. ", "onPacket 6", "onPacket 7"}},
        {"a watch that steps back gives nothing up", 100, 1000,
         {{1}, {3, 'A', -5000000}, {4, 'A', 0}, {2}},
         {"onPacket 1", "onPacket 2", "onPacket 3", "onPacket 4"}},
        // A channel that falls quiet after the packet behind the hole: the
        // timed check gives it up one nanosecond past the wait, with the
        // warning and the gap of an arrival.
        {"hole, one packet, silence: the timed check gives up at the deadline", 100, 10000,
         {{1}, {3, 'A', 1000000}, {0, 'A', 10000000}, {0, 'A', 1}},
         {"onPacket 1",
          "onWarning 6 310 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are [3]. ",
          gap + "2,3] detected in incremental data. ", "onPacket 3"}},
        {"the hole filled before the deadline: the timed check finds nothing", 100, 10000,
         {{1}, {3, 'A', 1000000}, {2, 'B', 9000000}, {0, 'A', 5000000}},
         {"onPacket 1", "onPacket 2", "onPacket 3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The limits are handed over at construction, ahead of start. A new rig for each case
        // keeps the watch, the expected number and the held packets of one case out of the next.
        RealtimeRig rig([&](HandlerSettings& s) {
            s.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = c.maxInterval;
            s.feedSettings.incrementalFeeds.lostPacketWaitTime = c.waitUs;
        });
        // A failed ASSERT leaves the whole test, so the remaining cases would not run; the EXPECTs
        // further down let the loop go on.
        ASSERT_TRUE(rig.start());
        std::size_t receives = 0;
        for (const Arrival& a : c.arrivals)
        {
            // The watch moves first, so the packet or the timed check sees the new time. Moved
            // afterwards, the step would count towards the next arrival and shift every deadline
            // in the table.
            rig.watch.advance(a.advanceNs);
            if (a.seqNumber == 0)
            {
                // No packet arrives here, so the receive count stays as it is. In the silence case
                // the first check falls exactly on 10000000 ns and gives up nothing; the second, 1
                // ns later, does.
                rig.channel.checkPacketWait();
                continue;
            }
            rig.sendHeartbeat(a.seqNumber, a.feed == 'A' ? &rig.feedA : &rig.feedB);
            ++receives;
        }
        const Lines lines = rig.recorder.take();
        std::size_t feedPackets = 0;
        // The comparison adds 1 or 0. This count needs the unfiltered lines, as handedOn drops the
        // receive events.
        for (const std::string& line : lines)
            feedPackets += line.rfind("onFeedPacket", 0) == 0;
        // Duplicates and held packets count too: the first case sends six copies and hands on
        // three packets, yet six receive events are due.
        EXPECT_EQ(receives, feedPackets) << "every copy raises the receive event";
        EXPECT_EQ(c.expected, handedOn(lines));
    }
}

// Packet 2 is missing and 3 starts the wait; 4 then arrives exactly at the limit or 1 ns past it.
// The span limit keeps the rig's default, which must be at least 2 here (4 - 2): a smaller one
// would give the hole up by span and break the cases that expect waiting.
TEST(IncrementalReceiver, WaitTimeIsMicroseconds)
{
    struct Case
    {
        std::uint32_t waitUs;
        std::int64_t advanceNs;
        bool givesUp;
    };
    // 5000000 us is 5000000000 ns, more than 32 bits hold. A conversion done in 32 bits would wrap
    // to 705032704 ns and give up far too early, which the third row would show.
    const Case cases[] = {{1000, 1000000, false}, {1000, 1000001, true}, {5000000, 5000000000ll, false},
                          {5000000, 5000000001ll, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.waitUs) + " us after " + std::to_string(c.advanceNs) + " ns");
        RealtimeRig rig([&](HandlerSettings& s) { s.feedSettings.incrementalFeeds.lostPacketWaitTime = c.waitUs; });
        ASSERT_TRUE(rig.start());
        rig.sendHeartbeat(1);
        rig.sendHeartbeat(3);
        rig.watch.advance(c.advanceNs);
        rig.sendHeartbeat(4);
        // While the hole is waited for, the processor stays at 1, since 3 and 4 are held. After a
        // give-up both go on and it stands at 4.
        EXPECT_EQ(c.givesUp, rig.channel.realtime().lastSeqNumber() == 4);
    }
}

TEST(IncrementalReceiver, TraceLinesAndPacketRecord)
{
    RealtimeRig rig([](HandlerSettings& s) {
        s.debugLogging.traceFeeds = true;
        s.debugLogging.traceMessages = MessageTracing::FixFormat;
    });
    ASSERT_TRUE(rig.start());
    // The receive time differs from the sending time in its fraction only, so a mix-up of the two
    // fields shows in the expected lines.
    rig.watch.set(1700000000123456789ull);
    Testing::SbeEncoder encoder(1, 1700000000000000000ull);
    encoder.message(12, 0);
    // An unknown template beside the known 12: the trace has to say that it cannot decode this
    // message and still go on to the processing line.
    encoder.message(99, 0);
    rig.send(encoder.packet());
    const Lines lines = rig.logger.take();
    // The lines are indexed up to 3 below, which would be undefined on a shorter list. More than
    // four lines are accepted.
    ASSERT_LE(4u, lines.size());
    EXPECT_EQ("Debug 310IA Packet received [seqNumber=1,sendingTime=20231114-22:13:20.000000000,"
              "receiveTime=20231114-22:13:20.123456789]. ",
              lines[0]);
    EXPECT_EQ("Info 310IA Packet [20231114-22:13:20.123456789,AQAAAAAAKjb+nJcXCgAAAAwAAQAJAAoAAABjAAEACQA=]. ",
              lines[1]);
    // Only the start is fixed; the decoded text of message 12 may change without failing the test.
    EXPECT_EQ(0u, lines[2].find("Debug 310IA Packet messages [seqNumber=1]: \n[FIX] "));
    EXPECT_NE(std::string::npos,
              lines[2].find("\n[FIX] Cannot decode message [templateId=99] because it's not known. Please, contact "
                            "support to get a newer version of the library. "));
    // Written under the channel's name 310, where the receiver's lines carry the feed's 310IA. It
    // comes last because the packet is traced before it is processed.
    EXPECT_EQ("Debug 310 Processing packet [source=310IA,seqNumber=1]. ", lines[3]);
}

TEST(IncrementalReceiver, FeedEvents)
{
    // One rig serves all cases and is never started: the callbacks are called directly. Each case
    // takes its lines from the recorder, so the next one begins with an empty list.
    RealtimeRig rig;
    NetFeed silent;
    silent.id = "310IA";
    // In nanoseconds: 7000000000 is the "7 seconds" of the expected warning.
    silent.heartbeat = 7000000000ll;
    silent.type = NetFeedType::Incremental;
    struct Case
    {
        const char* name;
        std::function<void()> event;
        Lines expected;
    };
    SharedReceiver& receiver = rig.channel.receivers.incremental;
    // Silence is told as a warning, a failure as an error. A null reason is allowed and gives the
    // text "Unidentified error occurred."
    const Case cases[] = {
        {"silence (no cluster to fail over)", [&] { receiver.onTimeout(silent); },
         {"onWarning 3 310IA No data received within 7 seconds. "}},
        {"receive failure", [&] { receiver.onFailure(silent, "Broken. "); },
         {"onError 2 310IA Error occurred while trying to receive data. Broken. "}},
        {"receive failure without reason", [&] { receiver.onFailure(silent, nullptr); },
         {"onError 2 310IA Error occurred while trying to receive data. Unidentified error occurred. "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.event();
        EXPECT_EQ(c.expected, rig.recorder.take());
    }
}

// Shows when realtime processing is announced. A run that begins at 1 has no such line, while one
// that joins at 500 tells it after that packet. A gap that is skipped ends it before packet 13 and
// tells it again after 13; under the recovery policy it ends and 3 and 4 leave no packet lines.
TEST(RealtimeProcessor, SequencingTable)
{
    struct Case
    {
        const char* name;
        JoinRecoveryOptions::Enum join;
        GapAndErrorHandlingOptions::Enum gap;
        // With a limit of 3, packets 5, 6 and 7 fit. Packet 8 is the fourth and throws out the
        // oldest, and 9 does so again, hence two equal warnings.
        std::uint32_t queueMaxSize;
        std::vector<std::uint32_t> packets;
        Lines expected;
    };
    const auto continueProcessing = GapAndErrorHandlingOptions::ContinueProcessing;
    const auto recover = GapAndErrorHandlingOptions::RecoverMarketState;
    const Case cases[] = {
        {"the first packet numbered 1 is processed at once", JoinRecoveryOptions::Disabled, continueProcessing, 10,
         {1}, {"onPacket 1", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 1"}},
        {"join with join recovery disabled", JoinRecoveryOptions::Disabled, continueProcessing, 10, {500},
         {"onPacket 500", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 500", "onRealtimeProcessing"}},
        {"10, 11, 13 under ContinueProcessing", JoinRecoveryOptions::Disabled, continueProcessing, 10,
         {10, 11, 13},
         {"onPacket 10", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 10", "onRealtimeProcessing",
          "onPacket 11", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 11",
          std::string("onWarning 6 310 Cannot wait for packet #12 any more. ") + s_span + "Pending packets are [13]. ",
          "onWarning 6 310 Gap [12,13] detected in incremental data. ", "onEndOfRealtimeProcessing",
          "onPacket 13", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 13", "onRealtimeProcessing"}},
        {"an older packet is ignored", JoinRecoveryOptions::Disabled, continueProcessing, 10, {1, 2, 1},
         {"onPacket 1", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 1", "onPacket 2", "onMessage 12",
          "onEndOfMessage 12", "onEndOfPacket 2"}},
        {"a gap under a recovery policy suspends and queues", JoinRecoveryOptions::Disabled, recover, 10,
         {1, 3, 4},
         {"onPacket 1", "onMessage 12", "onEndOfMessage 12", "onEndOfPacket 1",
          std::string("onWarning 6 310 Cannot wait for packet #2 any more. ") + s_span + "Pending packets are [3]. ",
          "onWarning 6 310 Gap [2,3] detected in incremental data. ", "onEndOfRealtimeProcessing"}},
        {"overflow with recoveryQueueMaxSize 3", JoinRecoveryOptions::Instruments, continueProcessing, 3,
         {5, 6, 7, 8, 9},
         {"onWarning 5 310 Number of enqueued incremental packets exceeded configured limit "
          "[recoveryQueueMaxSize=3]. Queue will be restructured by throwing oldest packets. ",
          "onWarning 5 310 Number of enqueued incremental packets exceeded configured limit "
          "[recoveryQueueMaxSize=3]. Queue will be restructured by throwing oldest packets. "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig([&](HandlerSettings& s) {
            s.recoveryQueueMaxSize = c.queueMaxSize;
            // With 0 the receiver holds nothing back for a hole, so the gap reaches the processor
            // at once (13 - 12 = 1 is over the limit). With a larger value 13 would wait in the
            // receiver and the gap cases would see no gap.
            s.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
            s.bookManagement.directBooks.maintain = false;
            s.bookManagement.impliedBooks.maintain = false;
        });
        // Join and gap policy come from the case. No snapshot is sent in this test, so a processor
        // that suspends stays suspended to the end of its case.
        ASSERT_TRUE(rig.start(c.join, c.gap, MarketRecoveryOptions::BothMboAndMbp));
        for (std::uint32_t seqNumber : c.packets)
            rig.sendHeartbeat(seqNumber);
        Lines lines;
        for (const std::string& line : rig.recorder.take())
        {
            // Only the receive events are dropped. Message and end-of-packet lines stay, unlike in
            // handedOn, because their order around the announcements is what the table checks.
            if (line.rfind("onFeedPacket", 0) != 0)
                lines.push_back(line);
        }
        EXPECT_EQ(c.expected, lines);
    }
}

}
}
