#include "ice/feeds/BlockNumberingRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace
{

// Margin 10, wait 1000 ms, ten far blocks kept at most, session 7 unless a
// step says otherwise; what the rule keeps of a block is its number.
using Rule = BlockNumberingRule<std::int64_t>;
using KeptRun = BlockNumberingVerdicts::Run;
using State = BlockNumberingVerdicts::State;

enum class Event
{
    // Block [first, end) while the expected number is unknown; a Start
    // verdict starts the run with it.
    First,
    // Far block [first, end) at nowMs, the run expecting `expected`; the run
    // last handed a block on at progressMs (-1: before the reset). Follow is
    // acted on at once: the verdict then reads "Follow first..end again" and
    // the blocks to sequence again, then "dropped" and the runs dropped.
    Far,
    // The numbering followed handed a block on and expects `expected`: the
    // kept runs dropped, then "again" and the blocks it reached.
    Refute,
    // A hole given up up to `first`.
    GiveUp,
    // The owner's reset while expecting `first`, the last block handed on at
    // progressMs.
    Reset,
    Stop
};

struct Step
{
    Event event;
    std::int64_t first = -1;
    std::int64_t end = -1;
    std::int64_t nowMs = 0;
    std::int64_t progressMs = 0;
    std::int32_t session = 7;
    std::int64_t expected = -1;
};

std::string runText(const KeptRun& r)
{
    return r.first == r.last ? std::to_string(r.first) : std::to_string(r.first) + ".." + std::to_string(r.last);
}

struct Outcome
{
    std::string verdict;
    State state;
};

std::string apply(Rule& rule, const Step& step)
{
    switch (step.event)
    {
    case Event::First:
        switch (rule.onFirst(step.session, step.first, step.end))
        {
        case BlockNumberingVerdicts::First::Start:
            rule.onStart(step.session, step.first);
            return "Start";
        case BlockNumberingVerdicts::First::Old:
            return "Old";
        case BlockNumberingVerdicts::First::Far:
            return "Far";
        case BlockNumberingVerdicts::First::Hold:
        {
            const std::int64_t resumeAt = rule.resumeAt();
            rule.onStart(step.session, resumeAt);
            return "Hold at " + std::to_string(resumeAt);
        }
        }
        return "?";
    case Event::Far:
        switch (rule.onFar(step.session, step.first, step.end, step.nowMs, step.progressMs, [&] { return step.first; }))
        {
        case BlockNumberingVerdicts::Far::Old:
            return "Old";
        case BlockNumberingVerdicts::Far::Candidate:
            return "Candidate";
        case BlockNumberingVerdicts::Far::Evict:
            return "Evict " + std::to_string(rule.evicted().first);
        case BlockNumberingVerdicts::Far::Follow:
        {
            std::vector<std::int64_t> again;
            std::string dropped;
            const KeptRun c = rule.follow([&](const KeptRun& r) { dropped += " " + runText(r); }, again);
            std::string text = "Follow " + std::to_string(c.first) + ".." + std::to_string(c.end) + " again";
            for (const std::int64_t n : again)
                text += " " + std::to_string(n);
            return dropped.empty() ? text : text + " dropped" + dropped;
        }
        }
        return "?";
    case Event::Refute:
    {
        std::string dropped = "Refute";
        std::vector<std::int64_t> again;
        rule.takeReached(step.expected, again);
        rule.refute([&](const KeptRun& r) { dropped += " " + runText(r); }, step.expected);
        if (!again.empty())
            dropped += " again";
        for (const std::int64_t n : again)
            dropped += " " + std::to_string(n);
        return dropped;
    }
    case Event::GiveUp:
        rule.onGiveUp(step.first);
        return "";
    case Event::Reset:
        rule.onReset(step.first, step.progressMs);
        return "";
    case Event::Stop:
        rule.onStop();
        return "";
    }
    return "?";
}

Step first(std::int64_t number, std::int32_t session = 7)
{
    return {Event::First, number, number + 1, 0, 0, session};
}
Step far(std::int64_t number, std::int64_t nowMs, std::int64_t progressMs = 0, std::int64_t expected = -1)
{
    return {Event::Far, number, number + 1, nowMs, progressMs, 7, expected};
}
Step refute(std::int64_t expected)
{
    return {Event::Refute, -1, -1, 0, 0, 7, expected};
}

// A run started at 100, then far blocks 1000, 2000, ... 1000 * count, one a
// millisecond.
std::vector<Step> farApart(int count)
{
    std::vector<Step> steps {first(100)};
    for (int k = 1; k <= count; ++k)
        steps.push_back(far(1000 * k, k));
    return steps;
}

TEST(BlockNumberingRule, StepTable)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<Outcome> expected;
    };
    const State following = State::Following;
    const Case cases[] = {
        {"nothing followed yet: any first block starts the run", {first(100)}, {{"Start", following}}},
        {"a far block is kept, and its successor within the wait too; after the wait a successor confirms the "
         "chain, sequenced again from its first block",
            {first(100), far(1000, 5), far(1001, 1000), far(1002, 1001), first(1000)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following},
                {"Follow 1000..1003 again 1000 1001 1002", following}, {"Start", following}}},
        {"a far block below the run's start goes the same way", {first(100), far(5, 5), far(6, 1001)},
            {{"Start", following}, {"Candidate", following}, {"Follow 5..7 again 5 6", following}}},
        {"a jump's blocks out of order: the chain runs from the lowest, and the kept blocks above it go again",
            {first(100), far(1001, 1), far(1000, 2), far(1004, 3), far(1002, 1001)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following}, {"Candidate", following},
                {"Follow 1000..1003 again 1000 1001 1002 1004", following}}},
        {"a block right before a kept one confirms it too, the chain running on past it",
            {first(100), far(1002, 1), far(1003, 2), far(1001, 1001)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following},
                {"Follow 1001..1004 again 1001 1002 1003", following}}},
        {"a stray among a jump's blocks does not void it: above the chain it goes again (far, kept anew), below it "
         "it is dropped",
            {first(100), far(1000, 1), far(7000, 2), far(900, 3), far(1001, 1001)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following}, {"Candidate", following},
                {"Follow 1000..1002 again 1000 1001 7000 dropped 900", following}}},
        {"the numbering followed going on drops every kept block, told by runs",
            {first(100), far(1000, 1), far(5, 2), far(1001, 3), refute(101), far(1002, 5000)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following}, {"Candidate", following},
                {"Refute 5 1000..1001", following}, {"Candidate", following}}},
        {"after a give-up up to 120: 120 starts, below down to the margin below the run's start is old, beyond the "
         "margin above it or of another session far",
            {first(100), {Event::GiveUp, 120}, {Event::Reset, 102, -1, 0, 50}, first(119), first(100), first(90),
                first(89), first(131), first(120, 8), first(120)},
            {{"Start", following}, {"", following}, {"", following}, {"Old", following}, {"Old", following},
                {"Old", following}, {"Far", following}, {"Far", following}, {"Far", following}, {"Start", following}}},
        {"after a give-up up to 120, a block above it within the margin is held: the run expects 120; given up in "
         "turn, that hole leaves the numbers below the block held old",
            {first(100), {Event::GiveUp, 120}, {Event::Reset, 102, -1, 0, 50}, first(125), {Event::GiveUp, 126},
                {Event::Reset, 120, -1, 0, 60}, first(120), first(125), first(126)},
            {{"Start", following}, {"", following}, {"", following}, {"Hold at 120", following}, {"", following},
                {"", following}, {"Old", following}, {"Old", following}, {"Start", following}}},
        {"the numbering followed handing a block on takes in the kept blocks of its session it reached, from the "
         "number it expects to the margin above, in number order; the others are dropped, told by runs",
            {first(100), {Event::Far, 101, 121, 1}, {Event::Far, 105, 106, 2, 0, 8}, far(5, 3), far(1000, 4),
                refute(101), far(2000, 5), far(1110, 6), far(1111, 7), refute(1100)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following}, {"Candidate", following},
                {"Candidate", following}, {"Refute 5 1000 105 again 101", following}, {"Candidate", following},
                {"Candidate", following}, {"Candidate", following}, {"Refute 1111 2000 again 1110", following}}},
        {"after a give-up the silence counts from the last block handed on before the reset",
            {first(100), {Event::GiveUp, 105}, {Event::Reset, 102, -1, 0, 50}, far(5000, 60, -1), far(5001, 1050, -1),
                far(5002, 1051, -1)},
            {{"Start", following}, {"", following}, {"", following}, {"Candidate", following}, {"Candidate", following},
                {"Follow 5000..5003 again 5000 5001 5002", following}}},
        {"a numbering left is never followed again: its numbers, given up or handed on, are old, far or first; "
         "below it a far block is kept as any",
            {first(100), {Event::GiveUp, 150}, {Event::Reset, 150, -1, 0, 50}, far(1000, 60, -1), far(1001, 1100, -1),
                first(1000), far(120, 1200, 1150), far(121, 3000, 1150), first(130), far(89, 3001, 1150)},
            {{"Start", following}, {"", following}, {"", following}, {"Candidate", following},
                {"Follow 1000..1002 again 1000 1001", following}, {"Start", following}, {"Old", following},
                {"Old", following}, {"Old", following}, {"Candidate", following}}},
        {"a numbering left stays old when the run followed back comes near it",
            {first(1000), {Event::GiveUp, 1001}, {Event::Reset, 1001, -1, 0, 50}, far(100, 60, -1), far(101, 1100, -1),
                first(100), far(995, 1200, 1150, 102), far(996, 1300, 1150, 991)},
            {{"Start", following}, {"", following}, {"", following}, {"Candidate", following},
                {"Follow 100..102 again 100 101", following}, {"Start", following}, {"Old", following},
                {"Old", following}}},
        {"a reset of the owner's own forgets the numbering: any block starts the run",
            {first(100), far(1000, 1), {Event::Reset, 102, -1, 0, 50}, first(5000)},
            {{"Start", following}, {"Candidate", following}, {"", State::Unknown}, {"Start", following}}},
        {"a stop forgets everything", {first(100), far(1000, 1), {Event::Stop}, first(5)},
            {{"Start", following}, {"Candidate", following}, {"", State::Unknown}, {"Start", following}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.steps.size(), c.expected.size());
        Rule rule(10, 1000, 10);
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(apply(rule, c.steps[i]), c.expected[i].verdict);
            EXPECT_EQ(rule.state(), c.expected[i].state);
        }
    }
}

// The numbers of the last eight numberings left are old; a ninth left
// forgets the oldest. The run starts at 100 and is left for numberings
// followed one after another (1000, 2000, ...: two blocks in sequence after
// the wait of silence each; the owner resets as the feed's gap makes it),
// then a late block 100 comes. With eight followed, the run's own is the
// eighth left and 100 is old; with nine it is forgotten, and 100 is a far
// block again.
TEST(BlockNumberingRule, RemembersTheLastEightNumberingsLeft)
{
    for (const int followed : {8, 9})
    {
        SCOPED_TRACE(followed);
        Rule rule(10, 1000, 10);
        ASSERT_EQ(apply(rule, first(100)), "Start");
        std::int64_t expected = 101;
        for (int k = 1; k <= followed; ++k)
        {
            const std::int64_t at = 10000 * k;
            ASSERT_EQ(apply(rule, far(1000 * k, at, at - 2000, expected)), "Candidate");
            ASSERT_EQ(rule.onFar(7, 1000 * k + 1, 1000 * k + 2, at + 1, at - 2000, [&] { return 0; }),
                BlockNumberingVerdicts::Far::Follow);
            rule.onReset(expected, at - 2000);
            std::vector<std::int64_t> again;
            EXPECT_EQ(rule.follow([](const KeptRun&) {}, again).first, 1000 * k);
            ASSERT_EQ(apply(rule, first(1000 * k)), "Start");
            expected = 1000 * k + 2;
        }
        const std::int64_t at = 10000 * (followed + 1);
        EXPECT_EQ(apply(rule, far(100, at, at - 1, expected)), followed == 8 ? "Old" : "Candidate");
    }
}

// A run followed back below a numbering left finds the numbers it had of
// its own old, also in sequence: the feed asks from where (leftAhead) and
// whether a number is one (leftHad). The margin below where it began is
// not its own: a run reaching it in sequence hands those blocks on.
TEST(BlockNumberingRule, ANumberingLeftKeepsItsOwnNumbersFromARunBelow)
{
    Rule rule(10, 1000, 10);
    for (const Step& step : {first(1000), Step {Event::GiveUp, 1001}, Step {Event::Reset, 1001, -1, 0, 50},
             far(100, 60, -1), far(101, 1100, -1), first(100)})
        apply(rule, step);
    EXPECT_EQ(rule.leftAhead(102), 1000);
    EXPECT_EQ(rule.leftAhead(1001), std::numeric_limits<std::int64_t>::max());
    for (const auto& [number, had] : {std::pair {989, false}, {999, false}, {1000, true}, {1001, false}})
        EXPECT_EQ(rule.leftHad(number), had) << number;
    // Where the run goes on after a give-up, such a number is old too.
    apply(rule, {Event::GiveUp, 1000});
    apply(rule, {Event::Reset, 1000, -1, 0, 70});
    EXPECT_EQ(apply(rule, first(1000)), "Old");
    EXPECT_EQ(rule.oldBecause(), BlockNumberingVerdicts::Old::Left);
}

// At most ten far blocks are kept: an eleventh makes the one seen first give
// way; a copy of one kept changes nothing.
TEST(BlockNumberingRule, KeepsAtMostItsCountOfFarBlocks)
{
    Rule rule(10, 1000, 10);
    std::vector<Step> steps = farApart(10);
    steps.push_back(far(3000, 20));
    for (const Step& step : steps)
        EXPECT_NE(apply(rule, step).rfind("Evict", 0), 0u);
    EXPECT_EQ(apply(rule, far(11000, 21)), "Evict 1000");
    EXPECT_EQ(apply(rule, far(12000, 22)), "Evict 2000");
    EXPECT_EQ(rule.newestFirst(), 12000);
    std::string dropped;
    rule.refute([&](const KeptRun& r) { dropped += " " + runText(r); }, 101);
    EXPECT_EQ(dropped, " 3000 4000 5000 6000 7000 8000 9000 10000 11000 12000");
    EXPECT_FALSE(rule.holding());
}

}
}
}
}
}
