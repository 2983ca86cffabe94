// The incremental receiver's wait on its own (ReceiverSteps.h): tables of
// arrivals and timed checks, and of arrivals and drained rounds for a host
// that decides after looking; copies that do not frame; a restart inside
// the give-up's warning.
#include "cme/channel/tests/support/ReceiverSteps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;
using Testing::ReceiverHost;
using Testing::runSteps;
using Testing::s_ms;
using Testing::s_start;
using Testing::Shape;
using Testing::StepCase;

TEST(IncrementalReceiverWait, StepTable)
{
    const std::string wait2 =
        "warning 6 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are ";
    const std::vector<StepCase> cases = {
        {"hole, one packet, silence: given up at exactly the deadline", 100,
         {{1}, {3, s_ms}, {0, 10 * s_ms}, {0, 1}},
         {"deliver 1", "visit +11000001", wait2 + "[3]. ", "deliver 3", "no visit"}},
        {"the packet filling the hole before the deadline: no visit, nothing is given up", 100,
         {{1}, {3, s_ms}, {2, 9 * s_ms, false, 0, 1}, {0, 5 * s_ms}},
         {"deliver 1", "visit +11000001", "deliver 2", "deliver 3", "no visit"}},
        {"a check with nothing pending does nothing", 100, {{1}, {2}, {0, 20 * s_ms}}, {"deliver 1", "deliver 2"}},
        {"in order with a copy from the other feed: no visit", 100, {{1}, {1}, {2}, {2}},
         {"deliver 1", "deliver 2"}},
        {"busy: an arrival past the deadline gives up as before", 100,
         {{1}, {3, s_ms}, {4, 10 * s_ms + 1}},
         {"deliver 1", "visit +11000001", wait2 + "[3,4]. ", "deliver 3", "deliver 4", "no visit"}},
        {"span exceeded on arrival: given up to the lowest held, the next hole waits", 2,
         {{1}, {3}, {5}, {5, 0, false, 0, 1}},
         {"deliver 1", "visit +10000001", "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. Pending packets are [3,5]. ", "deliver 3"}},
        {"later arrivals behind the same hole keep the deadline", 100,
         {{1}, {3, s_ms}, {4, s_ms}, {5, s_ms}, {0, 8 * s_ms + 1}},
         {"deliver 1", "visit +11000001", wait2 + "[3,4,5]. ", "deliver 3", "deliver 4", "deliver 5", "no visit"}},
        // What docs/settings.md and docs/logs.md tell: each hole is given
        // up to the lowest packet held, so 9 is handed on ("Gap [8,9]",
        // then "Gap [10,11]").
        {"8 and 10 missing, 9 and 11 held: each hole given up in turn, nothing held discarded", 100,
         {{7}, {9}, {11}, {0, 10 * s_ms + 1}},
         {"deliver 7", "visit +10000001", "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [9,11]. ", "deliver 9", "warning 6 Cannot wait for packet #10 any more. Packet wait time is out. Pending packets are [11]. ", "deliver 11", "no visit"}},
        {"several runs pending: the timed give-up goes to the lowest held, the next hole in turn", 100,
         {{1}, {3}, {5}, {6}, {0, 10 * s_ms + 1}},
         {"deliver 1", "visit +10000001", "warning 6 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are [3,5,6]. ", "deliver 3", "warning 6 Cannot wait for packet #4 any more. Packet wait time is out. Pending packets are [5,6]. ", "deliver 5", "deliver 6", "no visit"}},
        // 2 goes missing when 3 comes (at 1 ms), 4 and 5 when 6 comes (at
        // 6 ms); once 2 came (at 7 ms), the wait for 4 runs from 6 ms.
        {"the hole filled but the next one missing: the wait moves and so does the visit", 100,
         {{1}, {3, s_ms}, {6, 5 * s_ms}, {2, s_ms, false, 0, 1}, {0, 9 * s_ms}, {0, 1}},
         {"deliver 1", "visit +11000001", "deliver 2", "deliver 3", "visit +16000001",
          "warning 6 Cannot wait for packet #4 any more. Packet wait time is out. Pending packets are [6]. ",
          "deliver 6", "no visit"}},
        {"a stopped run: the check gives nothing up and leaves no visit", 100,
         {{1}, {3}, {0, 0, true}, {0, 20 * s_ms}},
         {"deliver 1", "visit +10000001", "no visit"}},
        {"a watch that stepped back gives nothing up", 100,
         {{1}, {3}, {0, -5 * s_ms}},
         {"deliver 1", "visit +10000001"}},
    };
    runSteps(cases, false);
}

TEST(IncrementalReceiverWait, DeadlineIsTheFirstInstantPastTheWait)
{
    RealtimeFeedSettings settings;
    settings.lostPacketWaitTime = 5000000;
    ReceiverHost host(settings);
    EXPECT_EQ(0u, host.waitDeadline());
    host.arrive(1);
    host.watch.advance(7);
    host.arrive(3);
    // Five seconds in 64 bits, one nanosecond past the wait.
    EXPECT_EQ(s_start + 7 + 5000000000ull + 1, host.waitDeadline());
    host.watch.set(host.waitDeadline() - 1);
    host.checkPacketWait();
    EXPECT_NE(0u, host.waitDeadline());
    host.watch.advance(1);
    host.checkPacketWait();
    EXPECT_EQ(0u, host.waitDeadline());
}

TEST(IncrementalReceiverWait, AfterLookingStepTable)
{
    const std::string wait2 =
        "warning 6 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are ";
    const std::string span2 = "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of "
                              "interval used to collect out-of-order and missed packets. Pending packets are ";
    const std::vector<StepCase> cases = {
        {"an arrival past the wait gives nothing up until the sockets were read", 100,
         {{1}, {3, s_ms}, {4, 10 * s_ms + 1}, {0}},
         {"deliver 1", "visit +11000001", wait2 + "[3,4]. ", "deliver 3", "deliver 4", "no visit"}},
        {"the twin's copy read before the round ends fills the hole: nothing given up", 100,
         {{1}, {3, s_ms}, {4, 10 * s_ms + 1}, {2}, {0}},
         {"deliver 1", "visit +11000001", "deliver 2", "deliver 3", "deliver 4", "no visit"}},
        {"a round begun before the wait ran out decides nothing", 100,
         {{1}, {3, s_ms}, {0, 10 * s_ms + 1, false, 2 * s_ms}, {0}},
         {"deliver 1", "visit +11000001", wait2 + "[3]. ", "deliver 3", "no visit"}},
        {"interval exceeded: due at the arrival, given up after looking", 2,
         {{1}, {3}, {5}, {5, 0, false, 0, 1}, {0}},
         {"deliver 1", "visit +10000001", "visit +0", "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. Pending packets are [3,5]. ", "deliver 3", "visit +10000001"}},
        {"interval exceeded, the twin's copy fills the hole: nothing given up", 2,
         {{1}, {3}, {5}, {5, 0, false, 0, 1}, {2, 0, false, 0, 1}, {0}},
         {"deliver 1", "visit +10000001", "visit +0", "deliver 2", "deliver 3", "visit +10000001"}},
        {"interval exceeded after the round began: not yet", 2,
         {{1}, {3}, {5, s_ms}, {5, 0, false, 0, 1}, {0, 0, false, 1}, {0}},
         {"deliver 1", "visit +10000001", "visit +1000000", "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. Pending packets are [3,5]. ", "deliver 3", "visit +11000001"}},
        // Read 50 ms late throughout: 3 was received at 1 ms, so the wait
        // for 2 is over at 11 ms of arrival time, and the sockets looked at
        // up to 5 ms hold nothing that decides; up to 11 ms + 1 ns they do,
        // once the wait has passed since 3 was read too (the engine's visit
        // is asked for then).
        {"a backlog: due in arrival time, decided once read up to it and the wait passed since", 100,
         {{1}, {3, 51 * s_ms, false, 0, 0, 50 * s_ms}, {0, 0, false, 46 * s_ms}, {0, 0, false, 40 * s_ms - 1},
          {0, 10 * s_ms + 1}},
         {"deliver 1", "visit +61000001", wait2 + "[3]. ", "deliver 3", "no visit"}},
        {"a backlog, interval exceeded: due when the packet beyond it was received", 2,
         {{1}, {3, 50 * s_ms, false, 0, 0, 50 * s_ms}, {5, s_ms, false, 0, 0, 49 * s_ms},
          {5, 0, false, 0, 1, 49 * s_ms}, {0, 0, false, 49 * s_ms + 1}, {0, 0, false, 49 * s_ms}},
         {"deliver 1", "visit +60000001", "visit +2000000", "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. Pending packets are [3,5]. ", "deliver 3", "visit +61000001"}},
        // Read 20 ms late: 3 was received at 1 ms, 5 at 15 ms. Looked at up
        // to 11 ms + 1 ns, the hole at 4 may still have its copy queued: 2
        // is given up alone, and 4 waits from 15 ms, and from the read of 5
        // (20 ms; not from 2's give-up): looked at up to 31 ms, it goes.
        {"a give-up stops at a run received after the sockets were looked at", 100,
         {{1}, {3, 20 * s_ms, false, 0, 0, 19 * s_ms}, {5, 0, false, 0, 0, 5 * s_ms},
          {0, 11 * s_ms, false, 20 * s_ms - 1}, {0}, {0, 10 * s_ms + 1}},
         {"deliver 1", "visit +30000001", wait2 + "[3,5]. ", "deliver 3",
          "warning 6 Cannot wait for packet #4 any more. Packet wait time is out. Pending packets are [5]. ",
          "deliver 5", "no visit"}},
        // Each hole waited from the packet behind it: 4's wait is over when
        // 2 is given up, and it goes in the same visit.
        {"two holes whose waits ran out together go in one visit", 100, {{1}, {3}, {5}, {0, 10 * s_ms + 1}},
         {"deliver 1", "visit +10000001", wait2 + "[3,5]. ", "deliver 3",
          "warning 6 Cannot wait for packet #4 any more. Packet wait time is out. Pending packets are [5]. ",
          "deliver 5", "no visit"}},
        // A misses 2 and 7; B, behind, meets its copies of 4 to 6 already
        // pending, puts 7 between 6 and 8, and its 2 lets everything go.
        {"the twin behind fills holes in the middle: the stream comes out in order", 100,
         {{1}, {3}, {4}, {5}, {6}, {8}, {9}, {4, 0, false, 0, 1}, {5, 0, false, 0, 1}, {6, 0, false, 0, 1},
          {7, 0, false, 0, 1}, {2, 0, false, 0, 1}, {0}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "deliver 4", "deliver 5", "deliver 6", "deliver 7",
          "deliver 8", "deliver 9", "no visit"}},
        // 8 is far when it comes (E 4); a stray of it, next after 7 held,
        // is held in its place and handed on when 4 goes.
        {"a real packet kept far, then a stray of its number held: the stray doubted once the stream passes the real "
         "one",
         2, {{3}, {8, s_ms}, {7, s_ms}, {8, 0, false, 0, 0, 0, Shape::Other}, {0}, {9}},
         {"deliver 3", "visit +2000000",
          "warning 6 Cannot wait for packet #4 any more. Incoming packets exceed bounds of interval used to collect "
          "out-of-order and missed packets. Pending packets are [7,8]. ",
          "deliver 7", "deliver 8", "doubt 8 A", "no visit", "deliver 9"}},
        {"a callback stopped the run: nothing decided, no visit", 100,
         {{1}, {3}, {4, 10 * s_ms + 1}, {0, 0, true}, {0}},
         {"deliver 1", "visit +10000001", "no visit"}},
        // One feed: strays below (2^31 + 92 past 7) followed at the visit
        // their second packet asked for; a real jump's 3000, kept before
        // them, and its 3001 within their wait: visited once they were
        // silent for the wait, and followed then.
        {"one feed: a run below that came while the numbering followed was heard of, followed at the visit its "
         "silence asks for",
         100, {{7}, {3000, 11 * s_ms}, {2147483748u, 11 * s_ms}, {2147483749u}, {0}, {3001, 5 * s_ms}, {0, 6 * s_ms}},
         {"deliver 7", "visit +22000000", "switch to 2147483748", "deliver 2147483749", "no visit", "visit +32000001",
          "switch to 3000", "deliver 3001", "no visit"}},
    };
    runSteps(cases, true);
}

// A copy that does not frame is dropped (the host's "drop" line) before it
// is weighed against anything: the stream, the pending packets, the wait
// and what its feed has passed stay as if it had not come. A copy of a
// packet handed on or pending is dropped on its number alone, unframed.
TEST(IncrementalReceiverFraming, ACopyThatDoesNotFrameChangesNothing)
{
    const Shape bare = Shape::Bare;
    const Shape garbage = Shape::Garbage;
    const std::vector<StepCase> cases = {
        {"garbage copy of the next packet first: the twin's copy is taken", 100,
         {{7}, {8, 0, false, 0, 0, 0, garbage}, {8, 0, false, 0, 1}, {9}},
         {"deliver 7", "drop 8", "deliver 8", "deliver 9"}},
        {"bare header far ahead: nothing pending, the real packets go on", 100,
         {{7}, {1000007, 0, false, 0, 0, 0, bare}, {8}, {9, 0, false, 0, 1}, {10}},
         {"deliver 7", "drop 1000007", "deliver 8", "deliver 9", "deliver 10"}},
        {"bare header numbered within the interval: no wait, no visit", 100,
         {{7}, {57, 0, false, 0, 0, 0, bare}, {0, 20 * s_ms}, {8}},
         {"deliver 7", "drop 57", "deliver 8"}},
        {"bare header as the first packet: nothing expected yet", 100,
         {{5, 0, false, 0, 0, 0, bare}, {8}}, {"drop 5", "deliver 8"}},
        {"bare header of the missing packet: the hole stays, filled by the real one", 100,
         {{1}, {3, s_ms}, {2, s_ms, false, 0, 0, 0, bare}, {2, s_ms, false, 0, 1}},
         {"deliver 1", "visit +11000001", "drop 2", "deliver 2", "deliver 3", "no visit"}},
        {"bare header beyond the interval: nothing given up", 1,
         {{1}, {3}, {9, 0, false, 0, 0, 0, bare}, {2, 0, false, 0, 1}},
         {"deliver 1", "visit +10000001", "drop 9", "deliver 2", "deliver 3", "no visit"}},
        {"an older copy is dropped on its number alone, framed or not", 100,
         {{1}, {2}, {1, 0, false, 0, 1, 0, garbage}, {2, 0, false, 0, 1, 0, bare}, {3}},
         {"deliver 1", "deliver 2", "deliver 3"}},
        {"the twin's copy of a pending packet is dropped on its number alone, framed or not", 100,
         {{1}, {3}, {4}, {3, 0, false, 0, 1, 0, garbage}, {4, 0, false, 0, 1, 0, bare}, {4, 0, false, 0, 1}, {2}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "deliver 4", "no visit"}},
        // A copy would confirm a packet pending alone, so it must frame.
    };
    runSteps(cases, false);
}

// Under an engine as well: a bad copy numbered past the hole asks for no visit
// and is no packet read up to, so the hole waits for its twin's copy.
TEST(IncrementalReceiverFraming, UnderAnEngineABadCopyChangesNothing)
{
    const std::vector<StepCase> cases = {
        {"bad copy from A far ahead while 2 is missing: the twin's 2 fills the hole", 100,
         {{1}, {3, s_ms, false, 0, 1}, {1000007, s_ms, false, 0, 0, 0, Shape::Bare}, {2, s_ms}},
         {"deliver 1", "visit +11000001", "drop 1000007", "deliver 2", "deliver 3", "no visit"}},
    };
    runSteps(cases, true);
}

// A client that stops and starts the channel inside the give-up's warning
// empties the pending list under the give-up (the restart resets the
// receiver): the give-up ends there, with nothing of the old run handed on.
TEST(IncrementalReceiverGiveUp, ARestartInsideTheWarningEndsTheGiveUp)
{
    struct Case
    {
        const char* name;
        bool afterLooking;
        Lines expected;
    };
    const std::string warning = "warning 6 Cannot wait for packet #2 any more. Packet wait time is out. "
                                "Pending packets are [3,4]. ";
    const Case cases[] = {
        {"timed check", false, {"deliver 1", warning, "deliver 9"}},
        {"after looking", true, {"deliver 1", warning, "deliver 9"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeFeedSettings settings;
        settings.lostPacketWaitTime = 10000;
        ReceiverHost host(settings);
        host.afterLooking = c.afterLooking;
        host.onWarningDo = [&] { host.receiver.reset(); };
        host.arrive(1);
        host.arrive(3);
        host.arrive(4, 1);
        host.watch.advance(10 * s_ms + 1);
        if (c.afterLooking)
            host.onDrained(host.watch.now().ticks());
        else
            host.checkPacketWait();
        EXPECT_EQ(0u, host.receiver.waitDeadline());
        // The new run takes whatever comes first.
        host.arrive(9);
        EXPECT_EQ(c.expected, host.lines);
    }
}

}
}
