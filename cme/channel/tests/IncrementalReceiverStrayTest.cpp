// The incremental receiver's strays, on its own (ReceiverSteps.h): lone
// witnesses numbered ahead, dropped, held or taken, the probation after a
// give-up or a join that went on from one, and its take-back.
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
using Testing::runSteps;
using Testing::s_ms;
using Testing::Shape;
using Testing::Step;
using Testing::StepCase;

// One datagram numbered ahead on one feed: a lone witness of its number.
// Beyond the interval it does not count for the interval until its twin's
// copy or a packet next to it confirms it, but is waited for as any early
// packet; its own feed going on below it within its wait drops it ("drop
// <n>", error BadPacket), whatever its number. Taken after its wait, it is
// taken back when the old numbering goes on in sequence ("take back": the
// host answers as realtime processing would).
std::vector<StepCase> strayCases()
{
    const int b = 1;
    return {
        {"1000007 on A amid traffic, B ahead: A's next copy drops it, nothing given up", 100,
         {{7}, {7, 0, false, 0, b}, {1000007}, {8, 100000, false, 0, b}, {8}, {9, 100000}, {9, 0, false, 0, b}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +10100001", "drop 1000007", "no visit", "deliver 9"}},
        {"A swaps two neighbours: the lower one confirms the higher", 100,
         {{7}, {9}, {8}, {10}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "no visit", "deliver 10"}},
        {"1000007 on A amid traffic, A ahead: A's next packet drops it", 100,
         {{7}, {1000007}, {8, 100000}, {8, 0, false, 0, b}, {9, 100000}, {9, 0, false, 0, b}},
         {"deliver 7", "visit +10000001", "drop 1000007", "deliver 8", "no visit", "deliver 9"}},
        {"57 on A amid traffic, within the interval: held as any early packet", 100,
         {{7}, {57}, {8, 100000}, {8, 0, false, 0, b}, {9, 100000}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +10100001", "deliver 9", "visit +10200001"}},
        {"2^32-1 on A, B's 8 within its wait: A's 8 drops it", 100,
         {{7}, {4294967295u}, {8, 5 * s_ms, false, 0, b}, {8}, {9}, {9, 0, false, 0, b}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +15000001", "drop 4294967295", "no visit", "deliver 9"}},
        // Past 2^32-1 the number expected wraps to 0: while the witness is
        // on probation every packet is old, and weighed as any.
        {"2^32-1 on A, quiet for its wait: taken, then taken back by A's 8 and 9", 100,
         {{7}, {4294967295u}, {0, 20 * s_ms}, {8, 0, false, 0, b}, {8}, {9}, {9, 0, false, 0, b}, {10}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [4294967295]. ",
          "deliver 4294967295", "no visit", "take back 8,4294967295", "deliver 8", "deliver 9", "deliver 10"}},
        {"1000007 on A, B's copy does not frame: no witness, A's 8 drops it", 100,
         {{7}, {1000007}, {1000007, 0, false, 0, b, 0, Shape::Garbage}, {8}, {9}},
         {"deliver 7", "visit +10000001", "drop 1000007", "drop 1000007", "deliver 8", "no visit", "deliver 9"}},
        {"1000007 on the one feed joined, the real 8 within its wait drops it, no gap", 100,
         {{7}, {1000007}, {0, 5 * s_ms}, {8}, {9}},
         {"deliver 7", "visit +10000001", "drop 1000007", "deliver 8", "no visit", "deliver 9"}},
        {"1000007 on the one feed joined, quiet for its wait: taken, then taken back by 8 and 9", 100,
         {{7}, {1000007}, {0, 20 * s_ms}, {8}, {9}, {10}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [1000007]. ",
          "deliver 1000007", "no visit", "take back 8,1000007", "deliver 8", "deliver 9", "deliver 10"}},
        {"a loss, then a stray beyond: the give-up goes on from the last confirmed run", 100,
         {{7}, {9}, {9, 0, false, 0, b}, {1000007}, {0, 10 * s_ms + 1}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [9,1000007]. ",
          "deliver 9", "visit +20000002"}},
        // Within the interval too: on a channel that stays quiet it is
        // taken when the wait runs out, and taken back when 8 and 9 come.
        {"57 on the one feed joined, quiet for the wait: taken, then taken back by 8 and 9", 100,
         {{7}, {57}, {0, 10 * s_ms + 1}, {8}, {9}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [57]. ",
          "deliver 57", "no visit", "take back 8,57", "deliver 8", "deliver 9"}},
        {"the stray's own feed repeats its number: still one witness", 100,
         {{7}, {1000007}, {1000007}, {0, 5 * s_ms}, {8}},
         {"deliver 7", "visit +10000001", "drop 1000007", "deliver 8", "no visit"}},
        // Strays of one number on both feeds are no copies: the run stays
        // lone, and 8 sent on both feeds takes it back on its own.
        {"57 on A, a differing 57 and 58 on B, quiet for the wait: taken, then taken back by 8 on both feeds",
         100,
         {{7}, {58, 0, false, 0, b}, {57}, {57, 0, false, 0, b, 0, Shape::Bare}, {0, 10 * s_ms + 1}, {8},
          {8, 0, false, 0, b}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [57,58]. ",
          "deliver 57", "deliver 58", "no visit", "take back 8,58", "deliver 8"}},
    };
}

// Under an engine (after looking), where packets come from sockets; a
// caller that hands packets itself has each taken as it is handed.
TEST(IncrementalReceiverStray, StepTable)
{
    runSteps(strayCases(), true);
}

TEST(IncrementalReceiverStray, WithoutAnEngineEachPacketIsTakenAsHanded)
{
    const std::vector<StepCase> cases = {
        {"1000007 on A: the interval is exceeded at once, as before", 100,
         {{7}, {1000007}, {8}},
         {"deliver 7",
          "warning 6 Cannot wait for packet #8 any more. Incoming packets exceed bounds of interval used to collect "
          "out-of-order and missed packets. Pending packets are [1000007]. ",
          "deliver 1000007"}},
        {"a lower number from the same feed fills the hole", 100,
         {{1}, {5}, {2}, {3}, {4}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "deliver 4", "deliver 5", "no visit"}},
    };
    runSteps(cases, false);
}

// Several lone witnesses held at once, under an engine: each one whose own
// feed then goes on below it (not with the number just before it) is
// dropped and told, lowest first, wherever it lies in the list; what a
// second witness confirmed (its twin's copy, a neighbour held) stays, and
// the packets a feed delivers in order are taken.
TEST(IncrementalReceiverStray, SeveralLoneWitnessesAreEachChecked)
{
    const int b = 1;
    const Shape garbage = Shape::Garbage;
    const std::vector<StepCase> cases = {
        {"30 then 57 on A, within the interval, then the real 8: held as early packets", 100,
         {{7}, {30}, {57}, {8, 100000}, {8, 0, false, 0, b}, {9, 100000}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +10100001", "deliver 9", "visit +10200001"}},
        {"57 then 30 on A, within the interval: a reordering, nothing dropped", 100,
         {{7}, {57}, {30}, {8, 100000}, {9, 100000}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +10100001", "deliver 9", "visit +10200001"}},
        {"three in a row, the last beyond the interval: the real 8 drops the far one", 100,
         {{7}, {30}, {57}, {1000007}, {0}, {8, 100000}, {8, 0, false, 0, b}, {9, 100000}},
         {"deliver 7", "visit +10000001", "drop 1000007", "deliver 8", "visit +10100001", "deliver 9", "visit +10200001"}},
        {"three in a row on A behind B: A's 7, a copy of a packet handed on, drops the far one", 100,
         {{7, 0, false, 0, b}, {8, 0, false, 0, b}, {30}, {57}, {1000007}, {7, 100000}, {9, 0, false, 0, b}},
         {"deliver 7", "deliver 8", "visit +10000001", "drop 1000007", "deliver 9", "visit +10100001"}},
        // B lost 8 to 11: 12 and 13 are real, held next to each other.
        {"A reordered within the interval below real pending packets: nothing dropped", 100,
         {{7}, {12, 0, false, 0, b}, {13, 0, false, 0, b}, {10}, {8}, {9}, {10}, {11}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10", "deliver 11", "deliver 12", "deliver 13", "no visit"}},
        {"packets within the interval between real pending packets: held, nothing dropped", 100,
         {{7}, {30}, {12, 0, false, 0, b}, {13, 0, false, 0, b}, {57}, {8}, {9}, {10}, {11}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10", "deliver 11", "deliver 12", "deliver 13"}},
        {"within the interval nothing is dropped, confirmed or not", 100,
         {{7}, {10}, {10, 0, false, 0, b}, {57}, {8}, {9}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10"}},
        {"neighbours held on one feed confirm each other: nothing dropped", 100,
         {{7}, {10}, {11}, {8}, {9}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10", "deliver 11", "no visit"}},
        {"the twin's copy of a lower one does not frame: told, the packets within the interval held", 100,
         {{7}, {30}, {57}, {30, 0, false, 0, b, 0, garbage}, {8, 100000}},
         {"deliver 7", "visit +10000001", "drop 30", "deliver 8", "visit +10100001"}},
        {"A swaps two neighbours after an early packet: nothing dropped", 100,
         {{7}, {30}, {9, s_ms}, {8, s_ms}, {10}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "visit +12000001", "deliver 10"}},
        {"1000007 then 2000007 on A, quiet for the wait: the lower taken, the higher dropped, 8 and 9 take it back",
         100, {{7}, {1000007}, {2000007}, {0}, {0, 20 * s_ms}, {8}, {9}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
          "[1000007,2000007]. ",
          "deliver 1000007", "drop 2000007", "no visit", "take back 8,1000007", "deliver 8", "deliver 9"}},
        {"1000007 then 1000050 on A, quiet for the wait: the lower taken, the higher dropped, 8 and 9 take it back",
         100, {{7}, {1000007}, {1000050}, {0}, {0, 20 * s_ms}, {8}, {9}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
          "[1000007,1000050]. ",
          "deliver 1000007", "drop 1000050", "no visit", "take back 8,1000007", "deliver 8", "deliver 9"}},
        {"57 then 80 on A, quiet for the wait: given up to 57, 8 and 9 take it back", 100,
         {{7}, {57}, {80}, {0}, {0, 20 * s_ms}, {8}, {9}},
         {"deliver 7", "visit +10000001", "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [57,80]. ", "deliver 57", "visit +30000001", "take back 8,57", "deliver 8", "deliver 9", "no visit"}},
        {"1000007 then 2000007 on A, the real 8 within the wait: both dropped, no gap", 100,
         {{7}, {1000007}, {2000007}, {0, 5 * s_ms}, {8}},
         {"deliver 7", "visit +10000001", "drop 1000007", "drop 2000007", "deliver 8", "no visit"}},
        {"a loss, then two strays beyond: the give-up goes on from the last confirmed run, the strays wait on",
         100,
         {{7}, {9}, {9, 0, false, 0, b}, {1000007}, {2000007}, {0, 10 * s_ms + 1}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
          "[9,1000007,2000007]. ",
          "deliver 9", "visit +20000002"}},
        {"a real jump its twin confirms above a stray: given up, the stray discarded with the hole", 100,
         {{7}, {1000007}, {2000000, s_ms}, {2000000, 0, false, 0, b}, {0}, {2000001}},
         {"deliver 7", "visit +10000001", "visit +1000000",
          "warning 6 Cannot wait for packet #8 any more. Incoming packets exceed bounds of interval used to collect "
          "out-of-order and missed packets. Pending packets are [1000007,2000000]. ",
          "deliver 2000000", "no visit", "deliver 2000001"}},
        // What the witness costs: B's 9 held next to A's 10 is a second
        // witness of its number.
        {"B reaching the number below a stray before A goes on: the stray is taken as that packet", 100,
         {{7}, {10}, {8, 0, false, 0, b}, {9, 0, false, 0, b}, {8}, {10, 0, false, 0, b}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10", "no visit"}},
        {"B's packets in order amid A's early packets are never taken for strays", 100,
         {{7}, {30}, {57}, {8, 0, false, 0, b}, {9, 0, false, 0, b}, {10, 0, false, 0, b}, {8}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10"}},
    };
    runSteps(cases, true);
}

// Without an engine several lone packets are early packets as any.
TEST(IncrementalReceiverStray, WithoutAnEngineSeveralLonePacketsAreHeld)
{
    const std::vector<StepCase> cases = {
        {"30 then 57 on A, then 8 and 9: nothing dropped, the hole waits", 100,
         {{7}, {30}, {57}, {8}, {9}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9"}},
    };
    runSteps(cases, false);
}

// Under an engine a confirmed jump is due at the arrival that confirmed it
// and given up once the sockets were read up to it.
TEST(IncrementalReceiverStray, AfterLookingARealJumpIsGivenUpOnceConfirmed)
{
    const int b = 1;
    const std::string span = "warning 6 Cannot wait for packet #8 any more. Incoming packets exceed bounds of "
                             "interval used to collect out-of-order and missed packets. Pending packets are ";
    const std::vector<StepCase> cases = {
        {"the twin's copy confirms it", 100,
         {{7}, {1000000, s_ms}, {0}, {1000000, 0, false, 0, b}, {0}, {1000001}},
         {"deliver 7", "visit +11000001", "visit +1000000", span + "[1000000]. ", "deliver 1000000", "no visit",
          "deliver 1000001"}},
        // A successor on the same feed is no second witness: the old
        // numbering silent for the wait confirms the jump.
        {"its successor on the same feed: given up once the old numbering was silent for the wait", 100,
         {{7}, {1000000, s_ms}, {0}, {1000001, s_ms}, {0}, {0, 10 * s_ms}},
         {"deliver 7", "visit +11000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
          "[1000000,1000001]. ",
          "deliver 1000000", "deliver 1000001", "no visit"}},
        {"quiet after it: given up when its wait runs out, its successor then goes on", 100,
         {{7}, {1000000}, {0, 20 * s_ms}, {1000001, 30 * s_ms}, {0}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [1000000]. ",
          "deliver 1000000", "no visit", "deliver 1000001"}},
    };
    runSteps(cases, true);
}

// Probation after a give-up that went on from a lone witness: 57 on A
// alone, taken when its wait ran out (8 expected before it). Until
// something confirms it, the old numbering's packets (8 to 56) are kept,
// and two neighbours of them, in either order and from either feed, take
// it back ("take back 8,57"): the kept packets are handed on and the
// stream goes on from them.
TEST(IncrementalReceiverStray, ATakeBackNeedsTheOldNumberingInSequenceOnOneFeed)
{
    const int b = 1;
    const std::vector<Step> taken = {{7}, {7, 0, false, 0, b}, {57}, {0, 10 * s_ms + 1}};
    const Lines given = {"deliver 7", "visit +10000001",
                         "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
                         "[57]. ",
                         "deliver 57", "no visit"};
    const auto after = [](const std::vector<Step>& first, std::vector<Step> then) {
        then.insert(then.begin(), first.begin(), first.end());
        return then;
    };
    const auto plus = [](const Lines& first, Lines then) {
        then.insert(then.begin(), first.begin(), first.end());
        return then;
    };
    const std::vector<StepCase> cases = {
        {"8 then 9 on its own feed: taken back", 100, after(taken, {{8}, {9}, {8, 0, false, 0, b}, {10}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9", "deliver 10"})},
        {"8 then 9 on the twin, the witness still queued: taken back", 100,
         after(taken, {{8, 0, false, 0, b}, {9, 0, false, 0, b}, {9}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9"})},
        {"8 on A, its copy on B, then B's 9: taken back", 100,
         after(taken, {{8}, {8, 0, false, 0, b}, {9, 0, false, 0, b}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9"})},
        // No rule tells a twin lagging behind a real witness by more than
        // the wait from a stray: taken back (told), then the witness's
        // number is handed on again in its turn.
        {"the twin lagging behind a real witness: taken back, handed on again in turn", 100,
         after(taken, {{8, 0, false, 0, b}, {9, 0, false, 0, b}, {58}, {10, 0, false, 0, b}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9", "visit +20000002", "deliver 10"})},
        {"8 alone, then silence: stays old", 100, after(taken, {{8}, {0, 20 * s_ms}, {10}}), given},
        {"8 on A then B's 9: not in sequence on one feed; A's 9 then takes it back", 100,
         after(taken, {{8}, {9, 0, false, 0, b}, {9}}), plus(given, {"take back 8,57", "deliver 8", "deliver 9"})},
        {"9 before 8: the old numbering in sequence all the same, taken back", 100, after(taken, {{9}, {8}, {10}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9", "deliver 10"})},
        // A successor on the witness's own feed is no second witness.
        {"its successor on its own feed: 8 and 9 still take it back", 100, after(taken, {{58}, {8}, {9}}),
         plus(given, {"deliver 58", "take back 8,58", "deliver 8", "deliver 9"})},
        // Nor on the twin: a stray there may make it.
        {"its successor on the twin: 8 and 9 still take it back", 100,
         after(taken, {{58, 0, false, 0, b}, {8}, {9}}),
         plus(given, {"deliver 58", "take back 8,58", "deliver 8", "deliver 9"})},
        // Within the interval what is held above it is the old numbering's
        // too: a copy there confirms the numbering, not the witness.
        {"a packet held above it with its copy: 8 and 9 take it back, and 60 stays held", 100,
         after(taken, {{60}, {60, 0, false, 0, b}, {8}, {9}}),
         plus(given, {"visit +20000002", "take back 8,57", "deliver 8", "deliver 9"})},
        // One datagram is one witness: a packet held above it from its own
        // feed confirms nothing.
        {"a packet held above it on its own feed: 8 and 9 take it back", 100,
         after(taken, {{60}, {8}, {9}}),
         plus(given, {"visit +20000002", "take back 8,57", "deliver 8", "deliver 9", "no visit"})},
        {"confirmed by the twin's copy: 8 and 9 then old", 100,
         after(taken, {{57, 0, false, 0, b}, {8}, {9}}), given},
        {"its own feed repeats its number: still on probation", 100, after(taken, {{57}, {8}, {9}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9"})},
        {"a 9 that does not frame takes nothing back", 100,
         after(taken, {{8}, {9, 0, false, 0, 0, 0, Shape::Garbage}, {9}}),
         plus(given, {"drop 9", "take back 8,57", "deliver 8", "deliver 9"})},
        // 8 lost on both feeds, 9 on both: a real loss, no lone witness.
        {"a real loss given up, then a late 8 and 9: they stay old", 100,
         {{7}, {9}, {9, 0, false, 0, b}, {0, 10 * s_ms + 1}, {8}, {8, 0, false, 0, b}, {10}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [9]. ",
          "deliver 9", "no visit", "deliver 10"}},
    };
    runSteps(cases, true);
}

// Strays within the interval, in a row on one feed: held as early packets
// and taken when the wait runs out (the plain rule), but neighbours from
// one feed are one witness, so the give-up is on probation and the old
// numbering going on takes it back. The take-back returns to the number
// expected before the give-up: what is missing below the lowest kept
// waits anew, and is handed on when it comes.
TEST(IncrementalReceiverStray, NearStraysOnOneFeedAreTakenBack)
{
    const int b = 1;
    const std::string wait8 = "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. ";
    const std::vector<StepCase> cases = {
        {"65 then 64 on B, quiet for the wait: taken, then taken back by 8 and 9", 100,
         {{7}, {7, 0, false, 0, b}, {65, 0, false, 0, b}, {64, 0, false, 0, b}, {0, 10 * s_ms + 1}, {8},
          {8, 0, false, 0, b}, {9}, {9, 0, false, 0, b}},
         {"deliver 7", "visit +10000001", wait8 + "Pending packets are [64,65]. ", "deliver 64", "deliver 65",
          "no visit", "take back 8,65", "deliver 8", "deliver 9"}},
        {"64 and 65 on B, 65 on A too: the twin witnessed them, 8 and 9 stay old", 100,
         {{7}, {7, 0, false, 0, b}, {64, 0, false, 0, b}, {65, 0, false, 0, b}, {65}, {0, 10 * s_ms + 1}, {8},
          {9}},
         {"deliver 7", "visit +10000001", wait8 + "Pending packets are [64,65]. ", "deliver 64", "deliver 65",
          "no visit"}},
        {"67 then 50 on B, 8 late: 9 and 10 take back to 8, which then comes", 100,
         {{7}, {7, 0, false, 0, b}, {67, 0, false, 0, b}, {50, s_ms, false, 0, b}, {0, 10 * s_ms + 1}, {9},
          {9, 0, false, 0, b}, {10}, {8, 100000}, {11}},
         {"deliver 7", "visit +10000001", wait8 + "Pending packets are [50,67]. ", "deliver 50",
          "visit +21000002", "take back 8,50", "deliver 8", "deliver 9", "deliver 10", "no visit", "deliver 11"}},
        {"67 then 50 on B, 8 lost on both: 9 and 10 take back to 8, whose wait runs out", 100,
         {{7}, {7, 0, false, 0, b}, {67, 0, false, 0, b}, {50, s_ms, false, 0, b}, {0, 10 * s_ms + 1}, {9},
          {9, 0, false, 0, b}, {10}, {0, 10 * s_ms + 1}},
         {"deliver 7", "visit +10000001", wait8 + "Pending packets are [50,67]. ", "deliver 50",
          "visit +21000002", wait8 + "Pending packets are [9,10]. ", "take back 9,50", "deliver 9", "deliver 10",
          "no visit"}},
        // 8 lost on both feeds and 9 on B: a lone give-up on a real loss,
        // then a stray followed on silence on the same probation. The
        // take-back returns to 10, where the stray's hole began: 8 was
        // told once and stays given up.
        {"a real loss, then a stray on the same probation: the take-back leaves the first hole given up", 100,
         {{7}, {7, 0, false, 0, b}, {9}, {0, 10 * s_ms + 1}, {1000010, 0, false, 0, b}, {0, 10 * s_ms + 1},
          {10}, {11}},
         {"deliver 7", "visit +10000001", wait8 + "Pending packets are [9]. ", "deliver 9", "no visit",
          "visit +20000002",
          "warning 6 Cannot wait for packet #10 any more. Packet wait time is out. Pending packets are [1000010]. ",
          "deliver 1000010", "no visit", "take back 10,1000010", "deliver 10", "deliver 11"}},
        // What is held at the take-back: kept when both feeds sent it (the
        // old numbering's too after a near witness), the rest dropped.
        {"57 on A taken on the wait; 60 held from both feeds, 61 from A; 8 and 9 take back, 60 stays", 100,
         {{7}, {7, 0, false, 0, b}, {57}, {0, 10 * s_ms + 1}, {58}, {60}, {60, 0, false, 0, b}, {61}, {8},
          {9}, {0, 10 * s_ms + 1}},
         {"deliver 7", "visit +10000001", wait8 + "Pending packets are [57]. ", "deliver 57", "no visit",
          "deliver 58", "visit +20000002", "take back 8,58", "deliver 8", "deliver 9",
          "warning 6 Cannot wait for packet #10 any more. Packet wait time is out. Pending packets are [60]. ",
          "deliver 60", "no visit"}},
    };
    runSteps(cases, true);
}

// The join: the first packet of a run is handed on at once and, under an
// engine, is a lone witness on probation: X then X + 1 on its own feed,
// with X + 1 < W - 1, take it back ("take back X,W": the host answers as
// realtime processing would). The twin, which commonly lags a few packets
// behind at the join, is no evidence; its packets within the interval below
// the witness are kept, for the take-back to hand on; a packet above the
// witness or its copy on the twin ends the probation.
TEST(IncrementalReceiverJoin, AStrayFirstPacketIsTakenBackByItsOwnFeed)
{
    const int b = 1;
    const std::vector<StepCase> cases = {
        {"1000007 first on A, then A's 1 and 2: taken back", 100,
         {{1000007}, {1}, {2}, {1, 0, false, 0, b}, {3}},
         {"deliver 1000007", "take back 1,1000007", "deliver 1", "deliver 2", "deliver 3"}},
        {"joined further on: A's 5000 to 5002 far below 1000007, three in sequence, take back at once", 100,
         {{1000007}, {5000}, {5001}, {5002}, {5003}},
         {"deliver 1000007", "take back 5000,1000007", "deliver 5000", "deliver 5001", "deliver 5002",
          "deliver 5003"}},
        {"the twin's 1 and 2 are no evidence; A's then are", 100,
         {{1000007}, {1, 0, false, 0, b}, {2, 0, false, 0, b}, {1}, {2}},
         {"deliver 1000007", "take back 1,1000007", "deliver 1", "deliver 2"}},
        {"2^32-1 first: the twin's 5000 stays old, A's 5000 and 5001 take it back", 100,
         {{4294967295u}, {5000, 0, false, 0, b}, {5000}, {5001}, {5002}},
         {"deliver 4294967295", "take back 5000,4294967295", "deliver 5000", "deliver 5001", "deliver 5002"}},
        {"A's 1 then 3 kept, then 4, late: taken back to 1, the hole at 2 waits as any", 100,
         {{1000007}, {1}, {3}, {4, 10 * s_ms + 1}},
         {"deliver 1000007", "take back 1,1000007", "deliver 1", "visit +20000002"}},
        {"a pair far below it on its own feed within the wait is no more evidence than it: kept, its numbering goes on", 100,
         {{1000007}, {5}, {6}, {1000008}},
         {"deliver 1000007", "deliver 1000008"}},
        {"a real first packet, the twin lagging behind it: nothing told, nothing changed", 100,
         {{5000}, {4990, 0, false, 0, b}, {4991, 0, false, 0, b}, {5001}, {4992, 0, false, 0, b},
          {5000, 0, false, 0, b}, {5002}, {5001, 0, false, 0, b}},
         {"deliver 5000", "deliver 5001", "deliver 5002"}},
        {"its copy on the twin confirms it: A's 1 and 2 then stay old", 100,
         {{5000}, {5000, 0, false, 0, b}, {1}, {2}},
         {"deliver 5000"}},
        {"its successor on its own feed is no witness: A's 1 and 2, 2 late, take it back", 100,
         {{5000}, {5001}, {1}, {2, 10 * s_ms + 1}},
         {"deliver 5000", "deliver 5001", "take back 1,5001", "deliver 1", "deliver 2"}},
        {"a packet pending above it, with its copy, confirms it", 100,
         {{5000}, {5003}, {5003, 0, false, 0, b}, {1}, {2}},
         {"deliver 5000", "visit +10000001"}},
        {"neighbours are followed: 4998 and 4999 below 5000 take nothing back", 100,
         {{5000}, {4998}, {4999}},
         {"deliver 5000"}},
        {"4997 and 4998 below 5000 within the wait: kept (a feed reorders); 4996 later takes it back", 100,
         {{5000}, {4997}, {4998}, {4996, 10 * s_ms + 1}},
         {"deliver 5000", "take back 4996,5000", "deliver 4996", "deliver 4997", "deliver 4998"}},
        {"61 first on B: A's 1 and 3 are kept, B's 2 between them, late, takes back from A's 1", 100,
         {{61, 0, false, 0, b}, {1}, {3}, {2, 10 * s_ms + 1, false, 0, b}, {4, 0, false, 0, b}, {4}},
         {"deliver 61", "take back 1,61", "deliver 1", "deliver 2", "deliver 3", "deliver 4"}},
        {"61 first on B: A's 1 and 2 alone take nothing back", 100,
         {{61, 0, false, 0, b}, {1}, {2}},
         {"deliver 61"}},
        {"the twin's packets far below it are kept: A's 5 goes on with B's 6 and 7, 7 late", 100,
         {{1000007, 0, false, 0, b}, {5}, {1000006}, {6, 0, false, 0, b}, {7, 10 * s_ms + 1, false, 0, b}},
         {"deliver 1000007", "take back 5,1000007", "deliver 5", "deliver 6", "deliver 7"}},
        {"a stray 5 first on B, then the real 5 on A, then on B: taken back at once", 100,
         {{5, 0, false, 0, b, 0, Shape::Other}, {5}, {5, 0, false, 0, b}, {6}},
         {"deliver 5", "take back 5,5", "deliver 5", "deliver 6"}},
        {"a real 11 first on B; B's 11 again, differing, after both feeds' 10 within the wait: the first stays", 100,
         {{11, 0, false, 0, b}, {10, 0, false, 0, b}, {10}, {11, 0, false, 0, b, 0, Shape::Other}, {12, 20 * s_ms}},
         {"deliver 11", "deliver 12"}},
        {"a stray 11 first on B; A's 11 kept, A's 12 and 13 handed on; A's 10, late, takes back and hands them "
         "again",
         100,
         {{11, 0, false, 0, b, 0, Shape::Other}, {11}, {13}, {12}, {10, 10 * s_ms + 1}},
         {"deliver 11", "visit +10000001", "deliver 12", "deliver 13", "no visit", "take back 10,13", "deliver 10",
          "deliver 11", "deliver 12", "deliver 13"}},
        // B's real 11 lost: both feeds go on past 11 alike, and nothing
        // tells B's first 11 from A's, one of which is a stray. Neither
        // stays: told, taken back to A's 10, and 11 given up.
        {"a differing 11 on A after B's first 11, then 12 on both feeds: 11 is given up, told", 100,
         {{11, 0, false, 0, b, 0, Shape::Other}, {10}, {11}, {12}, {12, 0, false, 0, b}, {13},
          {13, 0, false, 0, b}, {0, 20 * s_ms}, {14}},
         {"deliver 11", "deliver 12", "drop 11", "take back 10,12", "deliver 10", "visit +10000001",
          "warning 6 Cannot wait for packet #11 any more. Packet wait time is out. Pending packets are [12,13]. ",
          "deliver 12", "deliver 13", "no visit", "deliver 14"}},
        {"the same with B's 12 first and nothing below 11 kept: taken back to 12, told", 100,
         {{11, 0, false, 0, b}, {12, 0, false, 0, b}, {11, 0, false, 0, 0, 0, Shape::Other}, {12}, {13},
          {13, 0, false, 0, b}},
         {"deliver 11", "deliver 12", "drop 11", "take back 12,12", "deliver 12", "deliver 13"}},
        {"a stray 11 first on A, B's 11, A's 12 and 13, B's 12: A's kept since, taken back to 12, told", 100,
         {{11, 0, false, 0, 0, 0, Shape::Other}, {11, 0, false, 0, b}, {12}, {13}, {12, 0, false, 0, b}},
         {"deliver 11", "deliver 12", "deliver 13", "drop 11", "take back 12,13", "deliver 12", "deliver 13"}},
        {"the same with A's 12 before B's 11: B's copy of 12 stands for it", 100,
         {{11, 0, false, 0, 0, 0, Shape::Other}, {12}, {11, 0, false, 0, b}, {13}, {12, 0, false, 0, b}, {14}},
         {"deliver 11", "deliver 12", "deliver 13", "drop 11", "take back 12,13", "deliver 12", "deliver 13",
          "deliver 14"}},
        {"A's 12 and 13 before B's 11, then B's 13: 12 was not kept, so 11 stays handed on, told", 100,
         {{11, 0, false, 0, 0, 0, Shape::Other}, {12}, {13}, {11, 0, false, 0, b}, {13, 0, false, 0, b}, {14}},
         {"deliver 11", "deliver 12", "deliver 13", "drop 11", "deliver 14"}},
        {"a 2 that does not frame takes nothing back", 100,
         {{1000007}, {1}, {2, 0, false, 0, 0, 0, Shape::Garbage}, {2, 10 * s_ms + 1}},
         {"deliver 1000007", "drop 2", "take back 1,1000007", "deliver 1", "deliver 2"}},
    };
    runSteps(cases, true);
    const std::vector<StepCase> without = {
        {"without an engine the first packet is taken as handed", 100,
         {{1000007}, {1}, {2}},
         {"deliver 1000007"}},
    };
    runSteps(without, false);
}

// Without an engine a give-up is never taken back by the receiver.
TEST(IncrementalReceiverStray, WithoutAnEngineNothingIsTakenBack)
{
    const std::vector<StepCase> cases = {
        {"57 given up by the timed check, then 8 and 9: old", 100,
         {{7}, {57}, {0, 10 * s_ms + 1}, {8}, {9}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [57]. ",
          "deliver 57", "no visit"}},
    };
    runSteps(cases, false);
}

// A stray beyond the interval alone is due when its wait, from its own
// receive time, runs out, not before, and only once looked at.
TEST(IncrementalReceiverStray, UnderAnEngineAStrayAloneIsDueWhenItsWaitRunsOut)
{
    const std::vector<StepCase> cases = {
        {"1000007 then rounds: a round before its wait ends, or begun before, decides nothing", 100,
         {{7}, {1000007}, {0}, {0, 10 * s_ms + 1, false, 2}, {0, 20 * s_ms}, {8}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [1000007]. ",
          "deliver 1000007", "no visit"}},
    };
    runSteps(cases, true);
}

}
}
