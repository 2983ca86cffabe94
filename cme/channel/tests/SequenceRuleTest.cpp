// The sequence rule on its own, as a table of (state, event) -> (state,
// answer): each case starts from a rule expecting 8 (interval 100) and runs
// its events; after each, a line tells the answer and the state ("none",
// or the probation: "probation <first> <witness> <feed>", "join" for the
// join's). The receiver's timed side (waits, the engine's visits) is in
// IncrementalReceiverTest.cpp, with a manual watch.
#include "cme/channel/SequenceRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;

// 'f' followed(first, number, feed, lone), 'j' joined(number, feed), 'w'
// witnessedBy(feed), 'o' weighOld(number, feed) with the numbers the test
// keeps (each Keep answer keeps its number), 'd' the same for a packet that
// differs from the witness, 'l' for one that came later than the wait after
// the run's first packet, 'D' both, 'c' for the other feed's copy (the same
// bytes) of the packet of its number handed on, 'k' for the other feed's
// copy of the packet of its number kept, 'r' for a packet its feed sent
// twice (a number handed on since the join, other bytes) later than the
// wait after the join, 'R' the same within the wait, '3' for one that
// makes three in sequence with those kept, 'K' a 'd' that is also a 'k',
// 'L' a 'k' that is also an 'l', 'C' a 'c' while a packet of the witness's
// number that differs from it is kept, 'e' expect(number).
struct Event
{
    char op;
    std::uint32_t number;
    int feed = 0;
    std::uint32_t first = 0;
    bool lone = true;
};

struct Case
{
    const char* name;
    std::vector<Event> events;
    Lines expected;
};

const char* oldText(SequenceRule::Old old)
{
    switch (old)
    {
    case SequenceRule::Old::Drop:
        return "drop";
    case SequenceRule::Old::Keep:
        return "keep";
    case SequenceRule::Old::TakeBack:
        return "take back";
    case SequenceRule::Old::Contested:
        return "contested";
    }
    return "?";
}

// The probation of a give-up: the old numbering going on (E and after it,
// a packet of the hole, the witness's number from its twin), the twin's
// copies that end it, a second give-up, the wrap.
std::vector<Case> giveUpProbationCases()
{
    // Feed B, the twin.
    const int b = 1;
    return {
        {"a lone witness followed: on probation; E kept, then E + 1: take back",
         {{'f', 57, 0, 8}, {'e', 58}, {'o', 8, 0}, {'o', 9, 0}},
         {"probation 8 57 A", "probation 8 57 A", "keep; probation 8 57 A", "take back; probation 8 57 A"}},
        {"E on one feed, E + 1 on the twin: the old numbering goes on all the same",
         {{'f', 57, 0, 8}, {'e', 58}, {'o', 8, 0}, {'o', 9, b}},
         {"probation 8 57 A", "probation 8 57 A", "keep; probation 8 57 A", "take back; probation 8 57 A"}},
        {"E + 1 before E: kept, then E takes back",
         {{'f', 57, 0, 8}, {'e', 58}, {'o', 9, 0}, {'o', 8, b}},
         {"probation 8 57 A", "probation 8 57 A", "keep; probation 8 57 A", "take back; probation 8 57 A"}},
        {"E lost: X then X + 1 take back",
         {{'f', 57, 0, 8}, {'e', 58}, {'o', 23, b}, {'o', 24, b}},
         {"probation 8 57 A", "probation 8 57 A", "keep; probation 8 57 A", "take back; probation 8 57 A"}},
        {"two old packets apart: kept, no sequence yet",
         {{'f', 57, 0, 8}, {'e', 58}, {'o', 8, 0}, {'o', 10, b}},
         {"probation 8 57 A", "probation 8 57 A", "keep; probation 8 57 A", "keep; probation 8 57 A"}},
        {"below the first E: a copy", {{'f', 57, 0, 8}, {'e', 58}, {'o', 7, b}},
         {"probation 8 57 A", "probation 8 57 A", "drop; probation 8 57 A"}},
        {"the twin's copy of the witness ends the probation", {{'f', 57, 0, 8}, {'e', 58}, {'c', 57, b}},
         {"probation 8 57 A", "probation 8 57 A", "drop; none"}},
        {"the twin's copy of a packet handed on since ends it; its number alone does not",
         {{'f', 1000007, 0, 8}, {'e', 1000010}, {'o', 1000008, b}, {'c', 1000009, b}},
         {"probation 8 1000007 A", "probation 8 1000007 A", "drop; probation 8 1000007 A", "drop; none"}},
        {"within the interval the twin's copy of a packet handed on since is kept, and so is one above; the "
         "witness's own copy ends it",
         {{'f', 57, 0, 8}, {'e', 60}, {'c', 58, b}, {'w', 0, b}, {'c', 57, b}},
         {"probation 8 57 A", "probation 8 57 A", "keep; probation 8 57 A", "probation 8 57 A", "drop; none"}},
        {"a lone packet just above E taken: E alone, late, takes back",
         {{'f', 1000007, 0, 8}, {'e', 1000008}, {'f', 1000009, 0, 1000008}, {'e', 1000010}, {'o', 1000008, b}},
         {"probation 8 1000007 A", "probation 8 1000007 A", "probation 8 1000009 A", "probation 8 1000009 A",
          "take back; probation 8 1000009 A"}},
        {"a hole of two: one packet of it is kept", {{'f', 10, 0, 8}, {'e', 11}, {'o', 8, b}},
         {"probation 8 10 A", "probation 8 10 A", "keep; probation 8 10 A"}},
        {"a packet of the hole both feeds sent takes back on its own",
         {{'f', 57, 0, 8}, {'e', 58}, {'o', 20, 0}, {'k', 20, b}},
         {"probation 8 57 A", "probation 8 57 A", "keep; probation 8 57 A", "take back; probation 8 57 A"}},
        {"its own feed repeating the witness is no second witness", {{'f', 57, 0, 8}, {'e', 58}, {'o', 57, 0}},
         {"probation 8 57 A", "probation 8 57 A", "drop; probation 8 57 A"}},
        {"a packet of the witness's number that differs is the old numbering's: kept, then taken back with 56",
         {{'f', 57, 0, 8}, {'e', 58}, {'d', 57, b}, {'o', 56, b}},
         {"probation 8 57 A", "probation 8 57 A", "keep; probation 8 57 A", "take back; probation 8 57 A"}},
        {"the twin's packet above the witness ends it; its own feed's does not",
         {{'f', 1000007, 0, 8}, {'w', 0, 0}, {'w', 0, b}},
         {"probation 8 1000007 A", "probation 8 1000007 A", "none"}},
        {"a confirmed give-up: no probation", {{'f', 57, 0, 8, false}}, {"none"}},
        {"a second lone packet followed on probation: the old numbering from the first E still takes back",
         {{'f', 1000007, 0, 8}, {'e', 1000008}, {'f', 2000007, 0, 1000008}, {'e', 2000008}, {'o', 8, 0},
          {'o', 9, 0}},
         {"probation 8 1000007 A", "probation 8 1000007 A", "probation 8 2000007 A", "probation 8 2000007 A",
          "keep; probation 8 2000007 A", "take back; probation 8 2000007 A"}},
        {"2^32-1 followed, E wrapped to 0: 8 then 9 take it back",
         {{'f', 4294967295u, 0, 8}, {'e', 0}, {'o', 8, 0}, {'o', 9, 0}},
         {"probation 8 4294967295 A", "probation 8 4294967295 A", "keep; probation 8 4294967295 A",
          "take back; probation 8 4294967295 A"}},
    };
}

// The probation of the join: packets below it, paired, three in sequence or
// sent by both feeds, early or late; a packet of its number that differs;
// a give-up on it; the twin's copies; the wrap; no engine.
std::vector<Case> joinProbationCases()
{
    // Feed B, the twin.
    const int b = 1;
    return {
        {"the join: a pair within the interval below it is kept (a feed reorders within the wait); late, taken back",
         {{'j', 5000, 0}, {'e', 5001}, {'o', 4997, 0}, {'o', 4998, 0}, {'o', 4999, b}, {'l', 4996, 0}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "keep; join 0 5000 A", "keep; join 0 5000 A",
          "take back; join 0 5000 A"}},
        {"the join: a pair far below it within the wait is kept (strays in a row make one); a third, late, takes "
         "back, from either feed",
         {{'j', 5000, 0}, {'e', 5001}, {'o', 1, b}, {'o', 2, b}, {'l', 3, 0}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "keep; join 0 5000 A",
          "take back; join 0 5000 A"}},
        {"the join: far below it, one packet both feeds sent takes back at once",
         {{'j', 5000, 0}, {'e', 5001}, {'o', 1, 0}, {'k', 1, b}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "take back; join 0 5000 A"}},
        {"the join: far below it, three in sequence take back at once",
         {{'j', 5000, 0}, {'e', 5001}, {'o', 1, 0}, {'o', 3, 0}, {'3', 2, 0}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "keep; join 0 5000 A",
          "take back; join 0 5000 A"}},
        {"the join: what is not below it is dropped; the twin's copy of a packet handed on ends it",
         {{'j', 5000, 0}, {'e', 5003}, {'o', 5001, b}, {'c', 5002, b}, {'o', 5002, 0}},
         {"join 0 5000 A", "join 0 5000 A", "drop; join 0 5000 A", "drop; none", "drop; none"}},
        {"the join: a packet of its number that differs is kept; a pair through it takes back only late",
         {{'j', 5000, 0}, {'e', 5001}, {'o', 4999, b}, {'d', 5000, b}, {'D', 5000, b}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "keep; join 0 5000 A",
          "take back; join 0 5000 A"}},
        {"a give-up on the join's probation: what differs from its witness is of the holes, a pair takes back",
         {{'j', 5000, 0}, {'e', 5001}, {'f', 5003, 0, 5001}, {'e', 5004}, {'o', 5002, b}, {'d', 5003, b}},
         {"join 0 5000 A", "join 0 5000 A", "join 0 5003 A", "join 0 5003 A", "keep; join 0 5003 A",
          "take back; join 0 5003 A"}},
        {"the join: a number handed on since that its feed sends again, late, is kept, and pairs; within the wait "
         "it is dropped",
         {{'j', 5000, 0}, {'e', 5003}, {'l', 4999, 0}, {'R', 5001, b}, {'r', 5000, b}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "drop; join 0 5000 A",
          "take back; join 0 5000 A"}},
        {"the join: a packet of its number that differs, both feeds' (the same bytes), nothing handed on since: "
         "taken back at once",
         {{'j', 5000, 0}, {'e', 5001}, {'d', 5000, b}, {'K', 5000, 0}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "take back; join 0 5000 A"}},
        {"the join: the same after a packet handed on since: kept",
         {{'j', 5000, 0}, {'e', 5002}, {'d', 5000, b}, {'K', 5000, 0}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "keep; join 0 5000 A"}},
        {"the join: within the interval below it, one packet both feeds sent takes back only late",
         {{'j', 5000, 0}, {'e', 5001}, {'o', 4999, 0}, {'k', 4999, b}, {'L', 4999, b}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "keep; join 0 5000 A",
          "take back; join 0 5000 A"}},
        {"the join: a packet of its number that differs kept, the twin's copy of one handed on since: contested; "
         "the witness's own copy ends it",
         {{'j', 5000, 0}, {'e', 5002}, {'d', 5000, b}, {'C', 5001, b}, {'C', 5000, b}},
         {"join 0 5000 A", "join 0 5000 A", "keep; join 0 5000 A", "contested; join 0 5000 A", "drop; none"}},
        {"the join at 2^32-1: X past the wrap kept", {{'j', 4294967295u, 0}, {'e', 0}, {'o', 5000, 0}},
         {"join 0 4294967295 A", "join 0 4294967295 A", "keep; join 0 4294967295 A"}},
        {"without an engine the join is not on probation", {{'j', 5000, 0, 0, false}}, {"none"}},
    };
}

TEST(SequenceRule, ProbationTable)
{
    std::vector<Case> cases = giveUpProbationCases();
    const std::vector<Case> joins = joinProbationCases();
    cases.insert(cases.end(), joins.begin(), joins.end());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NetFeed feeds[2];
        feeds[0].id = "A";
        feeds[1].id = "B";
        SequenceRule rule(100);
        rule.expect(8);
        std::set<std::uint32_t> kept;
        Lines lines;
        for (const Event& event : c.events)
        {
            std::string line;
            const NetFeed* const feed = &feeds[event.feed];
            if (event.op == 'f')
                rule.followed(event.first, event.number, feed, event.lone);
            else if (event.op == 'j')
                rule.joined(event.number, feed, event.lone);
            else if (event.op == 'w')
                rule.witnessedBy(feed);
            else if (event.op == 'e')
                rule.expect(event.number);
            else
            {
                SequenceRule::OldPacket about;
                about.belowKept = kept.count(event.number - 1) != 0;
                about.aboveKept = kept.count(event.number + 1) != 0;
                about.otherThanWitness = event.op == 'd' || event.op == 'D' || event.op == 'K';
                about.late = event.op == 'l' || event.op == 'D' || event.op == 'L';
                about.twinCopy = event.op == 'c' || event.op == 'C';
                about.contested = event.op == 'C';
                about.keptTwin = event.op == 'k' || event.op == 'K' || event.op == 'L';
                about.third = event.op == '3';
                about.redelivered = event.op == 'r' || event.op == 'R';
                about.late = about.late || event.op == 'r';
                const SequenceRule::Old old = rule.weighOld(event.number, feed, about);
                if (old == SequenceRule::Old::Keep)
                    kept.insert(event.number);
                line = std::string(oldText(old)) + "; ";
            }
            if (!rule.onProbation())
                line += "none";
            else
                line += std::string(rule.probationJoin() ? "join " : "probation ")
                    + std::to_string(rule.takeBackFrom() * !rule.probationJoin()) + " "
                    + std::to_string(rule.witness()) + " " + rule.probationFeed()->id;
            lines.push_back(line);
        }
        EXPECT_EQ(c.expected, lines);
    }
}

// Which take-back a pair makes on the join's probation: the join's (to the
// lowest kept) below the run's first packet, a give-up's within the holes
// given up since and at the witness of that give-up; and the successor of
// a packet that differs from the join's own packet takes back only late.
TEST(SequenceRule, TheJoinsTakeBackAndAGiveUpsOnOneProbation)
{
    NetFeed feed;
    feed.id = "A";
    SequenceRule rule(100);
    rule.joined(5000, &feed, true);
    EXPECT_FALSE(rule.successorTakesBack(false));
    EXPECT_TRUE(rule.successorTakesBack(true));
    EXPECT_TRUE(rule.joinTakeBack(4990));
    rule.followed(5001, 5003, &feed, true);
    ASSERT_TRUE(rule.probationJoin());
    EXPECT_TRUE(rule.joinTakeBack(4990));
    EXPECT_FALSE(rule.joinTakeBack(5002));
    EXPECT_FALSE(rule.joinTakeBack(5003));
    EXPECT_TRUE(rule.successorTakesBack(false));
}

// A give-up whose witness is replaced before it is handed on is undone: E
// back to its hole, the probation back to the earlier give-up's, or none;
// one level only.
TEST(SequenceRule, AGiveUpFromAReplacedWitnessIsUndone)
{
    NetFeed feed;
    feed.id = "A";
    SequenceRule rule(100);
    rule.expect(7);
    rule.followed(7, 53, &feed, true);
    rule.expect(54);
    rule.followed(54, 58, &feed, true);
    ASSERT_TRUE(rule.undoGiveUp());
    EXPECT_EQ(54u, rule.expected());
    EXPECT_TRUE(rule.onProbation());
    EXPECT_EQ(53u, rule.witness());
    EXPECT_EQ(7u, rule.latestHole());
    EXPECT_FALSE(rule.undoGiveUp());

    SequenceRule single(100);
    single.expect(101);
    single.followed(101, 102, &feed, true);
    ASSERT_TRUE(single.undoGiveUp());
    EXPECT_EQ(101u, single.expected());
    EXPECT_FALSE(single.onProbation());
}

// The comparisons of numbers: far beyond the interval modulo 2^32 (the
// expected number wraps after 2^32-1), and a feed going back below a
// packet further than its neighbour, in 64 bits.
TEST(SequenceRule, NumbersAcrossTheWrap)
{
    struct NumberCase
    {
        const char* name;
        std::uint32_t expected;
        std::uint32_t number;
        bool far;
    };
    const NumberCase farCases[] = {
        {"within the interval", 8, 108, false},
        {"one past it", 8, 109, true},
        {"2^32-1 from 8", 8, 4294967295u, true},
        {"below the expected number: not ahead, so far", 8, 7, true},
        {"past the wrap, from 2^32-10", 4294967286u, 50, false},
    };
    for (const NumberCase& c : farCases)
    {
        SCOPED_TRACE(c.name);
        SequenceRule rule(100);
        rule.expect(c.expected);
        EXPECT_EQ(c.far, rule.far(c.number));
    }
    EXPECT_FALSE(SequenceRule::contradicts(10, 9));
    EXPECT_TRUE(SequenceRule::contradicts(10, 8));
    EXPECT_TRUE(SequenceRule::contradicts(4294967295u, 8));
    EXPECT_FALSE(SequenceRule::contradicts(4294967295u, 4294967294u));
    EXPECT_FALSE(SequenceRule::contradicts(0, 4294967295u));
}

}
}
