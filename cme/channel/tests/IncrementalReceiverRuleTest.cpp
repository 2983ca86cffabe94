// The incremental receiver's numbering on its own (ReceiverSteps.h): one
// table of datagram scripts and what the channel is told, deciding at once
// (IncrementalReceiverTest.cpp has the tables that decide after looking).
// Without strays the receiver does what the plain rule does (hold what is
// ahead until its wait or the interval; give up to the lowest held; later
// copies are old), but a jump beyond the interval, which waits for a second
// datagram; with one stray nothing real is lost and the number expected
// does not move; with several, every change of numbering is told; nothing
// is handed on twice.
#include "cme/channel/tests/support/ReceiverSteps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::s_ms;
using Testing::Shape;
using Testing::StepCase;

std::string waitOut(std::uint32_t expected, const std::string& pending)
{
    return "warning 6 Cannot wait for packet #" + std::to_string(expected)
        + " any more. Packet wait time is out. Pending packets are [" + pending + "]. ";
}

std::string spanOut(std::uint32_t expected, const std::string& pending)
{
    return "warning 6 Cannot wait for packet #" + std::to_string(expected)
        + " any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed "
          "packets. Pending packets are ["
        + pending + "]. ";
}

std::string followed(std::uint32_t expected, const std::string& pending)
{
    return "warning 6 Cannot wait for packet #" + std::to_string(expected)
        + " any more. Packets far ahead are confirmed by a second datagram: the stream goes on from them. "
          "Pending packets are ["
        + pending + "]. ";
}

// Feed B (1) and another packet of the number (Shape::Other: a stray's
// bytes).
constexpr int B = 1;

// Strays on B after a quiet spell, then B out while A's stream goes on, a
// packet a millisecond: followed back once the strays were silent for three
// waits (the wait, and twice more for a twin that may lag behind), from the
// first of A's packets kept aside.
std::vector<Testing::Step> bOut()
{
    std::vector<Testing::Step> steps {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B}};
    for (std::uint32_t n = 8; n <= 42; ++n)
        steps.push_back({n, s_ms});
    return steps;
}

std::vector<std::string> bOutExpected()
{
    std::vector<std::string> lines {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001",
                                    "switch to 8"};
    for (std::uint32_t n = 9; n <= 42; ++n)
        lines.push_back("deliver " + std::to_string(n));
    return lines;
}

// B out after strays on it while A's stream goes on, a packet a
// millisecond; A lost 9 to 12, more than the interval (2): the run A's next
// packets take the channel back with is not the whole stream kept aside.
std::vector<Testing::Step> bOutAShortInterval()
{
    std::vector<Testing::Step> steps {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B},
                                      {8, s_ms}};
    for (std::uint32_t n = 13; n <= 60; ++n)
        steps.push_back({n, s_ms});
    return steps;
}

std::vector<std::string> bOutAShortIntervalExpected()
{
    std::string held;
    for (std::uint32_t n = 13; n <= 42; ++n)
        held += (n == 13 ? "" : ",") + std::to_string(n);
    std::vector<std::string> lines {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001",
                                    "switch to 8", spanOut(9, held)};
    for (std::uint32_t n = 13; n <= 60; ++n)
        lines.push_back("deliver " + std::to_string(n));
    return lines;
}

// Strays below (2^31 + 92 past 7) followed on one feed, a real jump's 3000
// kept before them and its 3001 within their wait, `more` steps, then the
// timed check 11 ms after the strays' last packet. `onB`: a stray far ahead
// on B before the strays.
std::vector<Testing::Step> oneFeedRunSteps(std::vector<Testing::Step> more, bool onB = false)
{
    std::vector<Testing::Step> steps {{7}, {3000, 11 * s_ms}};
    if (onB)
        steps.push_back({900000, 0, false, 0, B});
    steps.insert(steps.end(), {{2147483748u, 11 * s_ms}, {2147483749u}, {3001, 5 * s_ms}});
    steps.insert(steps.end(), more.begin(), more.end());
    steps.push_back({0, 6 * s_ms});
    return steps;
}

std::vector<StepCase> ruleCases()
{
    return {
        // Without strays: the plain rule.
        {"a callback stopped the run: the packet expected next is not handed on", 100,
         {{1}, {0, 0, true}, {2}, {3, 0, false, 0, B}}, {"deliver 1"}},
        {"a copy of a number given up, later than the wait, stays old", 100,
         {{1}, {3}, {0, 10 * s_ms + 1}, {2, 20 * s_ms, false, 0, B}, {4}},
         {"deliver 1", "visit +10000001", waitOut(2, "3"), "deliver 3", "no visit", "deliver 4"}},
        {"the interval exceeded while the twin lags: one gap, the twin's copies old", 4,
         {{20}, {22}, {23}, {24}, {25}, {26}, {21, s_ms, false, 0, B}, {22, 0, false, 0, B}, {27}},
         {"deliver 20", "visit +10000001", spanOut(21, "22,23,24,25,26"), "deliver 22", "deliver 23", "deliver 24",
          "deliver 25", "deliver 26", "no visit", "deliver 27"}},
        {"a burst on A ahead of B beyond the interval: in order from A, B's copies old", 4,
         {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {1, s_ms, false, 0, B}, {2, 0, false, 0, B}, {7, 0, false, 0, B}, {8}},
         {"deliver 1", "deliver 2", "deliver 3", "deliver 4", "deliver 5", "deliver 6", "deliver 7", "deliver 8"}},
        // (Number 0 is a step's timed check: the processor's tests cross
        // the wrap in order.)
        {"a hole across 2^32-1 given up to the lowest held, B's copies old", 100,
         {{4294967294u}, {1}, {2}, {0, 10 * s_ms + 1}, {4294967295u, 0, false, 0, B}, {3}},
         {"deliver 4294967294", "visit +10000001", waitOut(4294967295u, "1,2"), "deliver 1", "deliver 2",
          "no visit", "deliver 3"}},
        // A jump beyond the interval waits for a second datagram.
        {"a jump on both feeds: followed on the twin's copy", 100,
         {{1}, {2}, {1000}, {1000, 0, false, 0, B}, {1001}},
         {"deliver 1", "deliver 2", followed(3, "1000"), "deliver 1000", "deliver 1001"}},
        {"a jump whose first packets B lost: followed from A's first on B's copy", 100,
         {{1}, {1000}, {1001}, {1002}, {1002, 0, false, 0, B}, {1003, 0, false, 0, B}},
         {"deliver 1", followed(2, "1000,1001,1002"), "deliver 1000", "deliver 1001", "deliver 1002",
          "deliver 1003"}},
        {"a jump on one feed: followed on its next packet once the old numbering was silent for the wait", 100,
         {{1}, {1000, 2 * s_ms}, {1001, 2 * s_ms}, {1002, 7 * s_ms}, {1003}},
         {"deliver 1", followed(2, "1000,1001,1002"), "deliver 1000", "deliver 1001", "deliver 1002",
          "deliver 1003"}},
        {"a jump across 2^32-1 on one feed: followed past the wrap", 100,
         {{4294967000u}, {200, 11 * s_ms}, {201}, {202}},
         {"deliver 4294967000", followed(4294967001u, "200,201"), "deliver 200", "deliver 201", "deliver 202"}},
        // Less than 2^30 below E is old however far the interval reaches (or
        // however long the numbering went on); 65 takes 1's place among the
        // numbers handed on last.
        {"an interval beyond 2^31: B's copy that the latest numbers no longer hold is old, not far", 3000000000u,
         {{1}, {65}, {0, 10 * s_ms + 1}, {1, 0, false, 0, B}, {66, 31 * s_ms}, {67}},
         {"deliver 1", "visit +10000001", waitOut(2, "65"), "deliver 65", "no visit", "deliver 66", "deliver 67"}},
        {"interval 0: one past the hole gives it up at once, two past is a jump", 0,
         {{1}, {4}, {5}, {4, 0, false, 0, B}, {7}},
         {"deliver 1", followed(2, "4,5"), "deliver 4", "deliver 5", spanOut(6, "7"), "deliver 7"}},
        {"a jump followed: a far packet the holes given up on the way come near is handed on in its turn", 2,
         {{1}, {3}, {6}, {100, s_ms, false, 0, B}, {100}},
         {"deliver 1", "visit +10000001", followed(2, "3,100"), "deliver 3", followed(4, "6,100"), "deliver 6",
          followed(7, "100"), "deliver 100", "no visit"}},
        {"a jump followed: far packets the holes given up on the way come near, one after another, handed on", 1,
         {{1}, {3, s_ms}, {5, 4 * s_ms}, {6}, {8}, {12, 6500000}, {13, 100000}, {0, 30 * s_ms}},
         {"deliver 1", "visit +11000001", followed(2, "3,12,13"), "deliver 3", followed(4, "5,12,13"), "deliver 5",
          "deliver 6", followed(7, "8,12,13"), "deliver 8", followed(9, "12,13"), "deliver 12", "deliver 13",
          "no visit"}},
        {"a hole waits from the packet behind it, not from the receipt of one read late that filled the hole before",
         100,
         {{1}, {4, 5 * s_ms, false, 0, B}, {2, s_ms, false, 0, 0, 6 * s_ms}, {0, 6 * s_ms}, {3}},
         {"deliver 1", "visit +15000001", "deliver 2", "deliver 3", "deliver 4", "no visit"}},
        {"a far packet the stream comes within the interval of is held as any", 2,
         {{1}, {6}, {2}, {3}, {4}, {5}},
         {"deliver 1", "deliver 2", "deliver 3", "visit +10000001", "deliver 4", "deliver 5", "deliver 6",
          "no visit"}},
        // One stray.
        {"a stray far ahead amid traffic: nothing changes; dropped, told, when the stream goes on three waits later",
         100,
         {{1}, {1000000}, {2}, {3}, {4, 31 * s_ms}, {5}},
         {"deliver 1", "deliver 2", "deliver 3", "unconfirmed 1000000..1000000", "deliver 4", "deliver 5"}},
        {"a stray far ahead on a quiet channel: the real packets 20 ms later go on", 100,
         {{7}, {1000007, s_ms}, {8, 20 * s_ms}, {8, 0, false, 0, B}, {9}},
         {"deliver 7", "deliver 8", "deliver 9"}},
        {"a stray of the number expected, handed on first: doubted when the real one comes", 100,
         {{1}, {2, 0, false, 0, 0, 0, Shape::Other}, {2, 0, false, 0, B}, {3}},
         {"deliver 1", "deliver 2", "doubt 2 B", "deliver 3"}},
        // A packet handed on is weighed by its print (number, length,
        // sending time, first 16 bytes): a stray longer than the print, of
        // another sending time, is no copy either way round.
        {"a stray of the number expected longer than the print, handed on first: doubted", 100,
         {{1}, {2, 0, false, 0, 0, 0, Shape::PairOther}, {2, 0, false, 0, B, 0, Shape::Pair}, {3}},
         {"deliver 1", "deliver 2", "doubt 2 B", "deliver 3"}},
        {"a stray longer than the print after the packet of its number: doubted once", 100,
         {{1}, {2, 0, false, 0, 0, 0, Shape::Pair}, {2, 0, false, 0, B, 0, Shape::PairOther},
          {2, 0, false, 0, 0, 0, Shape::PairOther}, {3}},
         {"deliver 1", "deliver 2", "doubt 2 B", "deliver 3"}},
        // The accepted cost of the print: one that differs only past it (the
        // same nanosecond sending time, length and first bytes, as no
        // sender's two packets have) is taken for a copy either way round,
        // dropped untold.
        {"a stray of the same print, other bytes past it, after the packet of its number: taken for a copy", 100,
         {{1}, {2, 0, false, 0, 0, 0, Shape::Pair}, {2, 0, false, 0, B, 0, Shape::PairLate}, {3}},
         {"deliver 1", "deliver 2", "deliver 3"}},
        {"a stray of the same print, other bytes past it, handed on first: the real packet taken for a copy", 100,
         {{1}, {2, 0, false, 0, 0, 0, Shape::PairLate}, {2, 0, false, 0, B, 0, Shape::Pair}, {3}},
         {"deliver 1", "deliver 2", "deliver 3"}},
        // Held, a packet is compared byte for byte (it is kept anyway).
        {"a stray of the same print as a packet held: doubted once that is handed on", 100,
         {{1}, {3, 0, false, 0, 0, 0, Shape::Pair}, {3, 0, false, 0, B, 0, Shape::PairLate}, {2, 0, false, 0, B}, {4}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "doubt 3 B", "no visit", "deliver 4"}},
        {"a stray of a number handed on, then the twin's copy of the real one: one doubt", 100,
         {{1}, {2}, {2, 0, false, 0, 0, 0, Shape::Other}, {2, 0, false, 0, B}, {3}},
         {"deliver 1", "deliver 2", "doubt 2 A", "deliver 3"}},
        {"a stray held above a hole: doubted once handed on", 100,
         {{1}, {3, 0, false, 0, 0, 0, Shape::Other}, {3, 0, false, 0, B}, {2, 0, false, 0, B}, {4}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "doubt 3 B", "no visit", "deliver 4"}},
        {"five packets held, each met by one with other bytes: the first four doubted once handed on", 100,
         {{1}, {3}, {4}, {5}, {6}, {7}, {3, 0, false, 0, B, 0, Shape::Other}, {4, 0, false, 0, B, 0, Shape::Other},
          {5, 0, false, 0, B, 0, Shape::Other}, {6, 0, false, 0, B, 0, Shape::Other},
          {7, 0, false, 0, B, 0, Shape::Other}, {2, 0, false, 0, B}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "doubt 3 B", "deliver 4", "doubt 4 B", "deliver 5",
          "doubt 5 B", "deliver 6", "doubt 6 B", "deliver 7", "no visit"}},
        {"a stray kept far, then the real packet of its number: refused, and doubts the stray once it is handed on",
         2, {{1}, {6, 0, false, 0, 0, 0, Shape::Other}, {3}, {6}, {2}, {4}, {5}, {7}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "deliver 4", "deliver 5", "deliver 6", "doubt 6 A",
          "no visit", "deliver 7"}},
        {"a stray far below: changes nothing; dropped, told, when the stream goes on three waits later", 100,
         {{500}, {7, s_ms}, {501}, {502}, {503, 31 * s_ms}},
         {"deliver 500", "deliver 501", "deliver 502", "unconfirmed 7..7", "deliver 503"}},
        {"an interval of millions, a stray within it, then silence: given up to it, the stream old until it comes "
         "there",
         3000000000u, {{1}, {2}, {1000000, 0, false, 0, 0, 0, Shape::Other}, {0, 10 * s_ms + 1}, {3}, {1000000}},
         {"deliver 1", "deliver 2", "visit +10000001", waitOut(3, "1000000"), "deliver 1000000", "no visit",
          "doubt 1000000 A"}},
        {"a stray one past the interval while a hole is open: the hole given up at once, the stray doubted later",
         2,
         {{1}, {3}, {5, 0, false, 0, 0, 0, Shape::Other}, {2, 0, false, 0, B}, {4}, {5}},
         {"deliver 1", "visit +10000001", spanOut(2, "3,5"), "deliver 3", "deliver 4", "deliver 5", "no visit",
          "doubt 5 A"}},
        {"a stray one past the interval amid traffic: a gap at once, the real packets up to it old", 2,
         {{1}, {5, 0, false, 0, 0, 0, Shape::Other}, {2}, {3}, {4}, {5}, {6}},
         {"deliver 1", spanOut(2, "5"), "deliver 5", "doubt 5 A", "deliver 6"}},
        {"a stray next to a packet kept aside while the numbering is silent: a jump, and the switch back", 4,
         {{100, 0, false, 0, B}, {111, 0, false, 0, B}, {112, 21 * s_ms, false, 0, 0, 0, Shape::Other},
          {101, 14 * s_ms}, {102}, {103}, {104}, {105}, {106}, {107}, {108}, {109}, {110}, {111}, {112}, {113},
          {0, 11 * s_ms}, {114}},
         {"deliver 100", followed(101, "111,112"), "deliver 111", "deliver 112", "switch to 101", "deliver 102",
          "deliver 103", "deliver 104", "deliver 105", "deliver 106", "deliver 107", "deliver 108", "deliver 109",
          "deliver 110", "visit +45000001", waitOut(111, "113"), "deliver 113", "no visit", "deliver 114"}},
        // Several strays.
        {"two strays in sequence on a quiet channel: followed; the real stream's twin copies switch back at once, "
         "the strays' next one far",
         100,
         {{7}, {1000, 11 * s_ms}, {1001}, {8, s_ms}, {8, 0, false, 0, B}, {1002}, {9, 11 * s_ms}, {10}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "switch to 8", "deliver 9",
          "deliver 10"}},
        {"two strays in sequence on one feed amid traffic: nothing changes", 100,
         {{7}, {1000}, {1001}, {8}, {9}}, {"deliver 7", "deliver 8", "deliver 9"}},
        {"one feed: strays followed after silence, then the real stream after the strays' silence", 100,
         {{7}, {1000, 11 * s_ms}, {1001}, {8, 5 * s_ms}, {9, 7 * s_ms}, {10}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "switch to 8", "deliver 9",
          "deliver 10"}},
        // 2147483748 is 2^31 + 92 past 7: below it, serially; the jump's
        // 3000 and 3001 are then below the strays. 5000.. is the next jump,
        // which would otherwise take the channel and drop 3000 and 3001.
        {"one feed: a real jump's first packet kept, strays below followed, then the jump's next packet after "
         "their silence: the jump's run, below them now, is followed from its first packet (and the next jump "
         "from it)",
         100,
         {{7}, {3000, 11 * s_ms}, {2147483748u, 11 * s_ms}, {2147483749u}, {3001, 11 * s_ms}, {5000, s_ms},
          {5001, 11 * s_ms}, {5002, 31 * s_ms}},
         {"deliver 7", "switch to 2147483748", "deliver 2147483749", "switch to 3000", "deliver 3001",
          followed(3002, "5000,5001"), "deliver 5000", "deliver 5001", "deliver 5002"}},
        // The same jump's next packet within the wait of the strays' last:
        // with one feed, followed once the strays were silent for the wait
        // (a later jump would otherwise take the channel and drop it).
        {"one feed: a real jump's run comes while strays below are heard of: followed once they were silent for "
         "the wait",
         100, oneFeedRunSteps({}), {"deliver 7", "switch to 2147483748", "deliver 2147483749", "visit +32000001",
                                    "switch to 3000", "deliver 3001", "no visit"}},
        {"one feed: the strays heard of again after the run: it waits for its next packet", 100,
         oneFeedRunSteps({{2147483750u, 3 * s_ms}, {0, 3 * s_ms}, {0, 8 * s_ms}}),
         {"deliver 7", "switch to 2147483748", "deliver 2147483749", "visit +32000001", "deliver 2147483750",
          "no visit"}},
        {"one feed, the stream joined: strays below amid traffic, then a pause past the wait: nothing", 100,
         {{7}, {8}, {2147483748u}, {2147483749u}, {9}, {10}, {0, 11 * s_ms}},
         {"deliver 7", "deliver 8", "deliver 9", "deliver 10"}},
        {"one feed, the stream joined: strays below just before a pause past the wait: nothing", 100,
         {{7}, {8}, {2147483748u}, {2147483749u}, {0, 11 * s_ms}, {9}}, {"deliver 7", "deliver 8", "deliver 9"}},
        // What no rule tells apart from a real run coming back under strays:
        // a numbering taken on one feed's run (a jump), then strays below
        // just before its silence. Followed, told; the stream's next two
        // packets, ahead of the strays now, are followed back (a gap).
        {"one feed, a numbering taken on a run: strays below just before its silence are followed", 100,
         {{7}, {1000, 11 * s_ms}, {1001}, {1002}, {2147484751u}, {2147484752u}, {0, 11 * s_ms}, {1003},
          {1004, s_ms}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "deliver 1002", "visit +21000001",
          "switch to 2147484751", "deliver 2147484752", "no visit", followed(2147484753u, "1003,1004"),
          "deliver 1003", "deliver 1004"}},
        // No timed check (a detached run): the next arrival follows the run,
        // whose hole waits from then, and that arrival may fill it.
        {"one feed, no timed check: the run's hole, followed at the next arrival, waits from it", 100,
         {{7}, {3000, 11 * s_ms}, {2147483748u, 11 * s_ms}, {2147483749u}, {3001, 5 * s_ms}, {3003},
          {3002, 30 * s_ms}},
         {"deliver 7", "switch to 2147483748", "deliver 2147483749", "visit +32000001", "switch to 3000",
          "deliver 3001", "deliver 3002", "deliver 3003", "no visit"}},
        {"one feed, no timed check: a later jump's first packet follows the run first (it would drop it)", 100,
         {{7}, {3000, 11 * s_ms}, {2147483748u, 11 * s_ms}, {2147483749u}, {3001, 5 * s_ms}, {5000, 30 * s_ms},
          {5001}},
         {"deliver 7", "switch to 2147483748", "deliver 2147483749", "visit +32000001", "switch to 3000",
          "deliver 3001", "no visit", followed(3002, "5000,5001"), "deliver 5000", "deliver 5001"}},
        {"a reset forgets the other feed: one feed again, the run is followed at the silence", 100,
         [] {
             std::vector<Testing::Step> steps {{5}, {5, 0, false, 0, B}, {0, 0, false, 0, 0, 0, Shape::Framed, true}};
             const std::vector<Testing::Step> run = oneFeedRunSteps({});
             steps.insert(steps.end(), run.begin(), run.end());
             return steps;
         }(),
         {"deliver 5", "deliver 7", "switch to 2147483748", "deliver 2147483749", "visit +32000001", "switch to 3000",
          "deliver 3001", "no visit"}},
        {"both feeds, known by the twin's copy alone: the run waits for its next packet", 100,
         {{7}, {7, 0, false, 0, B}, {1000000, 11 * s_ms}, {1000001}, {3000, 2 * s_ms}, {3001, 2 * s_ms},
          {0, 8 * s_ms}},
         {"deliver 7", followed(8, "1000000,1000001"), "deliver 1000000", "deliver 1000001"}},
        {"both feeds: the run waits for its next packet (a packet on B came before)", 100,
         oneFeedRunSteps({}, true), {"deliver 7", "switch to 2147483748", "deliver 2147483749"}},
        {"one feed until a packet comes on B before the silence: the run waits for its next packet", 100,
         oneFeedRunSteps({{900000, s_ms, false, 0, B}}),
         {"deliver 7", "switch to 2147483748", "deliver 2147483749", "visit +32000001", "no visit"}},
        {"real jumps, then strays followed: the twin's old numbers in sequence never switch back to what the jumps "
         "left",
         4,
         {{1}, {2}, {3}, {65}, {65, 0, false, 0, B}, {66}, {67}, {200}, {200, 0, false, 0, B}, {201},
          {5000, 11 * s_ms, false, 0, B}, {5001, 0, false, 0, B}, {1, 11 * s_ms, false, 0, B}, {2, 0, false, 0, B},
          {3, 0, false, 0, B}, {202, 0, false, 0, B}, {203, 0, false, 0, B}},
         {"deliver 1", "deliver 2", "deliver 3", followed(4, "65"), "deliver 65", "deliver 66", "deliver 67",
          followed(68, "200"), "deliver 200", "deliver 201", followed(202, "5000,5001"), "deliver 5000",
          "deliver 5001", "switch to 202", "deliver 203"}},
        {"strays followed just ahead, then the stream followed back: its numbers below the strays' first are its own, "
         "those the strays took are lost (a second gap)",
         2,
         {{7}, {8}, {14, 11 * s_ms}, {15}, {9, 11 * s_ms}, {10}, {11}, {12}, {13}, {14}, {15}, {16}, {17}},
         {"deliver 7", "deliver 8", followed(9, "14,15"), "deliver 14", "deliver 15", "switch to 9", "deliver 10",
          "deliver 11", "deliver 12", "deliver 13", "visit +32000001", spanOut(14, "16,17"), "deliver 16", "deliver 17",
          "no visit"}},
        // Twin copies outrank one feed's evidence: a numbering both feeds
        // carry is the channel's, and is never left backward.
        {"a leak on B while both feeds carry the stream: the strays' run on one feed gives way at once to the real "
         "stream's twin copies, the leak's later strays dropped, told",
         100,
         {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B}, {8, s_ms},
          {8, 0, false, 0, B}, {1002, 2 * s_ms, false, 0, B}, {9}, {9, 0, false, 0, B}, {1003, 3 * s_ms, false, 0, B},
          {10}, {10, 0, false, 0, B}, {11, 31 * s_ms}, {11, 0, false, 0, B}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "switch to 8", "deliver 9",
          "deliver 10", "unconfirmed 1002..1003", "deliver 11"}},
        {"B out after strays on it: A's stream in sequence takes the channel back once the strays were silent for "
         "three waits, none of it lost",
         100, bOut(), bOutExpected()},
        {"a real packet on B alone while strays on B are followed, then the stream's twin copies: taken back from "
         "where the stream was left, the real packet with it",
         10,
         {{8}, {8, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B}, {9, s_ms, false, 0, B},
          {23, 2 * s_ms}, {23, 0, false, 0, B}, {24}},
         {"deliver 8", followed(9, "1000,1001"), "deliver 1000", "deliver 1001", "switch to 9", spanOut(10, "23"),
          "deliver 23", "deliver 24"}},
        {"a leak on B, then the stream's twin copies with a real packet reordered behind them: expected from where "
         "the stream was left, the real packet handed on first, with the switch",
         100,
         {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B}, {9, s_ms},
          {9, 0, false, 0, B}, {8}, {8, 0, false, 0, B}, {10}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "visit +22000001", "switch to 8",
          "deliver 9", "no visit", "deliver 10"}},
        {"a leak on B, then the stream's twin copies, the packet where it was left lost: its hole waits, then the "
         "switch from the next",
         100,
         {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B}, {9, s_ms},
          {9, 0, false, 0, B}, {10}, {0, 10 * s_ms + 1}, {11}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "visit +22000001", waitOut(8, "9,10"),
          "switch to 9", "deliver 10", "no visit", "deliver 11"}},
        {"strays on B followed, then B's late copy of the last packet A alone had handed on: it confirms the "
         "numbering left, and the stream's twin copies take the channel back from where it was left",
         100,
         {{7}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B}, {7, s_ms, false, 0, B}, {9, s_ms},
          {9, 0, false, 0, B}, {8}, {10}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "visit +23000001", "switch to 8",
          "deliver 9", "no visit", "deliver 10"}},
        {"a stray kept far below while strays are followed, the real packet of its number refused for it, then the "
         "stream's twin copies: the switch takes the stray with the doubt it holds",
         100,
         {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B},
          {9, s_ms, false, 0, 0, 0, Shape::Other}, {9, 0, false, 0, B}, {8}, {8, 0, false, 0, B}, {10}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "switch to 8", "deliver 9",
          "doubt 9 B", "deliver 10"}},
        {"a stray kept far below while strays are followed, the real packet of its number refused for it, then a "
         "switch without it: the doubt stays with the stray kept",
         2,
         {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B},
          {20, s_ms, false, 0, 0, 0, Shape::Other}, {20, 0, false, 0, B}, {9, 11 * s_ms, false, 0, B},
          {10, 0, false, 0, B}, {11, 0, false, 0, B}, {12, 0, false, 0, B}, {13, 0, false, 0, B}, {14, 0, false, 0, B},
          {15, 0, false, 0, B}, {16, 0, false, 0, B}, {17, 0, false, 0, B}, {18, 0, false, 0, B}, {19, 0, false, 0, B},
          {20, 0, false, 0, B}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "switch to 9", "deliver 10",
          "deliver 11", "deliver 12", "deliver 13", "deliver 14", "deliver 15", "deliver 16", "deliver 17",
          "visit +33000001", "deliver 18", "deliver 19", "deliver 20", "doubt 20 B", "no visit"}},
        {"B out after strays on it, A's stream kept aside with a loss longer than the interval: taken back from "
         "where the stream was left, its packets before the loss with it",
         2, bOutAShortInterval(), bOutAShortIntervalExpected()},
        {"B out after strays on it, then two strays on A far above A's stream kept aside: taken back with them, the "
         "gap up to them a jump's, and the stream's twin copies in it follow back",
         2,
         {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B}, {8, s_ms}, {9},
          {510, 20 * s_ms}, {511, 10 * s_ms + 100000}, {10, 20 * s_ms}, {10, 0, false, 0, B}, {11},
          {11, 0, false, 0, B}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "switch to 8", "deliver 9",
          spanOut(10, "510,511"), "deliver 510", "deliver 511", "switch to 10", "deliver 11"}},
        {"B out after strays on it, A quiet, then two strays on A above where the stream was left: taken back from "
         "there with them, the gap up to them a jump's, and the stream's twin copies in it follow back",
         2,
         {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B}, {300, 20 * s_ms},
          {301, 10 * s_ms + 100000}, {8, s_ms}, {9}, {10}, {8, 0, false, 0, B}, {9, 0, false, 0, B},
          {10, 0, false, 0, B}, {11}, {11, 0, false, 0, B}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", spanOut(8, "300,301"),
          "switch to 300", "deliver 301", "switch to 8", "deliver 9", "deliver 10", "deliver 11"}},
        {"a stray held by the numbering a switch below leaves, the packet of its number refused for it: set aside "
         "with it, the stray handed on when the stream comes to it is doubted",
         4,
         {{7}, {7, 0, false, 0, B}, {1000, 11 * s_ms, false, 0, B}, {1001, 0, false, 0, B},
          {1008, s_ms, false, 0, 0, 0, Shape::Other}, {1002, 0, false, 0, B}, {1003, 0, false, 0, B},
          {1008, 0, false, 0, B}, {8, s_ms}, {8, 0, false, 0, B}, {1004, s_ms}, {1004, 0, false, 0, B}, {1005},
          {1006}, {1007}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", "deliver 1002", "deliver 1003",
          "visit +22000001", "switch to 8", "no visit", followed(9, "1004,1008"), "deliver 1004", "visit +24000001",
          "deliver 1005", "deliver 1006", "deliver 1007", "deliver 1008", "doubt 1008 B", "no visit"}},
        {"a jump both feeds confirmed, then A's late packets of numbers below it: old, as under the plain rule", 100,
         {{1}, {1, 0, false, 0, B}, {2}, {2, 0, false, 0, B}, {1000}, {1000, 0, false, 0, B}, {1001},
          {1001, 0, false, 0, B}, {21, 15 * s_ms}, {22}, {23}, {1002}},
         {"deliver 1", "deliver 2", followed(3, "1000"), "deliver 1000", "deliver 1001", "deliver 1002"}},
        {"jumps confirmed by twin copies around 2^32, then the stream across 2^32-1: the numbers handed on 2^32 "
         "earlier are new again",
         100,
         {{1}, {1, 0, false, 0, B}, {2}, {3}, {1500000000u}, {1500000000u, 0, false, 0, B}, {3000000000u},
          {3000000000u, 0, false, 0, B}, {4294967294u}, {4294967294u, 0, false, 0, B}, {4294967295u}, {1}, {2}, {3},
          {0, 10 * s_ms + 1}, {4}},
         {"deliver 1", "deliver 2", "deliver 3", followed(4, "1500000000"), "deliver 1500000000",
          followed(1500000001u, "3000000000"), "deliver 3000000000", followed(3000000001u, "4294967294"),
          "deliver 4294967294", "deliver 4294967295", "visit +10000001", waitOut(0, "1,2,3"), "deliver 1",
          "deliver 2", "deliver 3", "no visit", "deliver 4"}},
        {"strays followed twice, ahead: the real stream going on from where it was left is followed back", 4,
         {{7}, {1000, 11 * s_ms}, {1001}, {2000, 11 * s_ms}, {2001}, {8, 11 * s_ms}, {9}, {10}},
         {"deliver 7", followed(8, "1000,1001"), "deliver 1000", "deliver 1001", followed(1002, "2000,2001"),
          "deliver 2000", "deliver 2001", "switch to 8", "deliver 9", "deliver 10"}},
    };
}

// One stray within the interval amid traffic that reaches it only after
// more than the wait (a packet a millisecond, wait 10 ms): the stream is
// not given up to it while it goes on; the stray is handed on in its turn
// and doubted when the real packet of its number comes. Before, the hole
// at E waited from the stray's receipt, E moving or not, and 13 to 29 were
// given up.
std::vector<StepCase> slowTrafficCases()
{
    StepCase c {"a stray within the interval amid traffic slower than the wait reaches it: nothing given up", 100,
        {{1}, {30, 0, false, 0, 0, 0, Shape::Other}}, {"deliver 1", "visit +10000001"}};
    for (std::uint32_t n = 2; n <= 32; ++n)
    {
        c.steps.push_back({n, s_ms});
        if (n < 29)
            c.expected.insert(c.expected.end(),
                {"deliver " + std::to_string(n), "visit +" + std::to_string((n - 1) * s_ms + 10000001)});
    }
    c.expected.insert(
        c.expected.end(), {"deliver 29", "deliver 30", "no visit", "doubt 30 A", "deliver 31", "deliver 32"});
    return {c};
}

// The numbers of the last eight numberings left are never handed on
// again; a ninth left forgets the oldest. The real stream (7, 8) is left for
// stray numberings followed one after another (two in sequence after the
// wait of silence each), then goes on: its 8 again and 9. With eight
// strays' numberings followed its own is the eighth left (the eighth
// strays' is followed), and 8 stays old; with nine it is forgotten, and 8
// is handed on again.
std::vector<StepCase> leftNumberingCases()
{
    const auto script = [](const char* name, std::uint32_t strays, std::vector<std::string> tail) {
        StepCase c {name, 4, {{7}, {8}}, {"deliver 7", "deliver 8"}};
        std::uint32_t expected = 9;
        for (std::uint32_t k = 1; k <= strays; ++k)
        {
            c.steps.push_back({k * 1000, 11 * s_ms});
            c.steps.push_back({k * 1000 + 1});
            c.expected.push_back(followed(expected, std::to_string(k * 1000) + "," + std::to_string(k * 1000 + 1)));
            c.expected.push_back("deliver " + std::to_string(k * 1000));
            c.expected.push_back("deliver " + std::to_string(k * 1000 + 1));
            expected = k * 1000 + 2;
        }
        c.steps.push_back({8, 11 * s_ms});
        c.steps.push_back({9});
        c.steps.push_back({10});
        c.expected.insert(c.expected.end(), tail.begin(), tail.end());
        return c;
    };
    return {
        script("the eighth numbering left is remembered: its 8 stays old", 8, {"switch to 9", "deliver 10"}),
        script("a ninth left forgets the oldest: its 8 is handed on again", 9,
            {"switch to 8", "deliver 9", "deliver 10"}),
    };
}

TEST(IncrementalReceiverRule, ScriptTable)
{
    Testing::runSteps(ruleCases(), false);
    Testing::runSteps(leftNumberingCases(), false);
    Testing::runSteps(slowTrafficCases(), false);
}

// A jump on one feed faster than the far packets kept fill in a wait (512
// at this interval), ahead or below: the first kept give way, told, so that
// the latest are kept in sequence when the silence confirms them, and the
// stream goes on from them (before, the store refused the later ones and
// nothing was ever handed on again).
TEST(IncrementalReceiverRule, AJumpFasterThanTheFarStoreFillsGoesOnFromItsLatestPackets)
{
    const auto jump = [](const char* name, std::uint32_t start, bool ahead) {
        StepCase c {name, 100, {{start}}, {"deliver " + std::to_string(start)}};
        for (std::uint32_t n = 1000; n < 1600; ++n)
            c.steps.push_back({n, n == 1000 ? s_ms : 10000});
        c.steps.push_back({1600, 5 * s_ms});
        c.steps.push_back({1601});
        for (std::uint32_t n = 1000; n <= 1088; ++n)
            c.expected.push_back("unconfirmed " + std::to_string(n) + ".." + std::to_string(n));
        std::string held;
        for (std::uint32_t n = 1089; n <= 1600; ++n)
            held += (n == 1089 ? "" : ",") + std::to_string(n);
        c.expected.push_back(ahead ? followed(start + 1, held) : "switch to 1089");
        for (std::uint32_t n = ahead ? 1089 : 1090; n <= 1601; ++n)
            c.expected.push_back("deliver " + std::to_string(n));
        return c;
    };
    Testing::runSteps({jump("600 packets of a jump ahead within the wait, then its next after the silence", 1, true),
                       jump("600 packets of a restart far below within the wait, then its next after the silence",
                            200000, false)},
                      false);
    // With one feed, under strays followed: the restart's latest 512, kept
    // within the strays' wait, are followed once they are silent for it.
    StepCase c {"one feed: 600 packets of the stream back within the strays' wait, then the check", 100,
                {{7}, {2147483748u, 11 * s_ms}, {2147483749u}},
                {"deliver 7", "switch to 2147483748", "deliver 2147483749", "visit +21000001"}};
    for (std::uint32_t n = 1000; n < 1600; ++n)
        c.steps.push_back({n, n == 1000 ? s_ms : 10000});
    c.steps.push_back({0, 5 * s_ms});
    for (std::uint32_t n = 1000; n <= 1087; ++n)
        c.expected.push_back("unconfirmed " + std::to_string(n) + ".." + std::to_string(n));
    c.expected.push_back("switch to 1088");
    for (std::uint32_t n = 1089; n < 1600; ++n)
        c.expected.push_back("deliver " + std::to_string(n));
    c.expected.push_back("no visit");
    Testing::runSteps({c}, false);
}

// The far packet that gives way when the store is full is no neighbour of
// the one that takes its place: a packet next to it, after the silence,
// confirms nothing (it would follow a run of one).
TEST(IncrementalReceiverRule, TheFarPacketThatGivesWayIsNoNeighbour)
{
    StepCase c {"5000 kept first, 511 far packets none in sequence, then 5001 after the silence", 100, {{1}},
                {"deliver 1", "unconfirmed 5000..5000"}};
    c.steps.push_back({5000, s_ms});
    for (std::uint32_t n = 10000; n < 10000 + 2 * 511; n += 2)
        c.steps.push_back({n, 10000});
    c.steps.push_back({5001, 11 * s_ms});
    Testing::runSteps({c}, false);
    Testing::runSteps({c}, true);
}

// What no rule tells apart, both ways: a twin lagging at the join, whose
// old numbers are never followed on silence (only a feed that began the
// numbering followed may go back below it).
TEST(IncrementalReceiverRule, AtTheJoinATwinLaggingPastTheWaitIsOld)
{
    Testing::runSteps({{"B lags 200 behind A's first packet, A silent", 100,
                        {{1000}, {800, 11 * s_ms, false, 0, B}, {801, 0, false, 0, B}, {802, 0, false, 0, B},
                         {1001, 0, false, 0, B}},
                        {"deliver 1000", "deliver 1001"}}},
                      false);
}

}
}
