/*
 * Drives the numbering rule through scripted steps and compares the text of each verdict, and the
 * rule's state, with what is expected. A table step goes through apply(), which calls the rule,
 * acts on the verdict at once as the feed would, and turns the answer into a short string. Steps
 * of one case share one rule, so their order is part of the test: what an earlier step kept, gave
 * up or left decides the later verdicts. The tests after the table reuse the same helpers, and
 * call the rule directly where they need a value or an order of calls that apply() does not give.
 */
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

// Margin 10, ten far blocks kept at most, session 7 and print 0 unless a
// step says otherwise; what the rule keeps of a block is its number.
using Rule = BlockNumberingRule<std::int64_t>;
using KeptRun = BlockNumberingVerdicts::Run;
using State = BlockNumberingVerdicts::State;

enum class Event
{
    // A run started at `first`, as the feed starts one: two blocks in
    // sequence, then the first of them sequenced again.
    Begin,
    // Block [first, end) while the expected number is unknown; a Start or
    // Hold verdict starts the run.
    First,
    // Far block [first, end) with `print`. Follow is acted on at once: the
    // verdict then reads "Follow first..end again" and the blocks to
    // sequence again, then "dropped" and the runs dropped.
    Far,
    // The numbering followed handed a block on and expects `expected`: the
    // kept runs dropped, then "again" and the blocks it reached.
    Refute,
    // A hole given up up to `first`.
    GiveUp,
    // The owner's reset while expecting `first`.
    Reset,
    // The feed stops. The table expects the state to be Unknown afterwards, and a new run then
    // needs only two blocks in sequence, as at the very beginning.
    Stop
};

// One call on the rule, or four for Begin. The helpers below fill the fields by position, so a
// field added or moved here changes the meaning of every braced Step.
struct Step
{
    Event event;
    // The block's first number for First and Far, the start of the run for Begin, and the number
    // given up to or expected for GiveUp and Reset. Refute and Stop do not read it.
    std::int64_t first = -1;
    // One past the block's last number: {1000, 1002} covers 1000 and 1001, and {5, 5} is a block
    // without messages. Only First and Far read it.
    std::int64_t end = -1;
    // Read by Far alone. A second block with the same numbers and the same print is a copy; with
    // another print it puts both in doubt.
    std::uint64_t print = 0;
    // Passed on by First and Far only; the blocks begin() makes are in session 7 whatever stands
    // here.
    std::int32_t session = 7;
    // Read by Refute alone: the next number the numbering followed waits for after handing a block
    // on.
    std::int64_t expected = -1;
};

// Shows a run by its first and last number, or by one number when they are the same. Kept blocks
// 1000 and 1001 read "1000..1001" here, while the Follow and Doubt texts show the end, one past
// the last number.
std::string runText(const KeptRun& r)
{
    return r.first == r.last ? std::to_string(r.first) : std::to_string(r.first) + ".." + std::to_string(r.last);
}

// What one step must give: the text from apply() and the state of the rule once the verdict has
// been acted on.
struct Outcome
{
    std::string verdict;
    State state;
};

// Declared ahead because begin() and apply() call each other. The recursion ends after one level,
// since begin() passes only First and Far steps.
std::string apply(Rule& rule, const Step& step);

// Joins the four verdicts with "; ". For 100: First 100 is Far, Far 100 is Kept, Far 101 completes
// two in sequence and gives "Follow 100..102 again 100 101", and First 100 then gives "Start".
std::string begin(Rule& rule, std::int64_t at)
{
    std::string text = apply(rule, {Event::First, at, at + 1});
    text += "; " + apply(rule, {Event::Far, at, at + 1});
    text += "; " + apply(rule, {Event::Far, at + 1, at + 2});
    text += "; " + apply(rule, {Event::First, at, at + 1});
    return text;
}

// Returns an empty string for the events that have no verdict (GiveUp, Reset, Stop), so their
// table rows check only the state.
std::string apply(Rule& rule, const Step& step)
{
    switch (step.event)
    {
    case Event::Begin:
        return begin(rule, step.first);
    case Event::First:
        switch (rule.onFirst(step.session, step.first, step.end))
        {
        case BlockNumberingVerdicts::First::Start:
            // A Start or Hold verdict is acted on here, so the steps that follow meet a rule whose
            // run has started.
            rule.onStart();
            return "Start";
        case BlockNumberingVerdicts::First::Old:
            return "Old";
        case BlockNumberingVerdicts::First::Far:
            return "Far";
        case BlockNumberingVerdicts::First::Hold:
        {
            // Copied before onStart() so that the text shows the number that went with this
            // verdict. After a give-up up to 120, block 125 reads "Hold at 120": the run waits for
            // 120 although 125 came.
            const std::int64_t resumeAt = rule.resumeAt();
            rule.onStart();
            return "Hold at " + std::to_string(resumeAt);
        }
        }
        // Reached only by a verdict with no case above; "?" matches no expected text, so such a
        // step fails instead of passing unnoticed.
        return "?";
    case Event::Far:
    {
        // The callback supplies what the rule keeps for the block, here its number. That is why
        // the list follow() fills can be printed as block numbers.
        const BlockNumberingVerdicts::Far verdict
            = rule.onFar(step.session, step.first, step.end, step.print, [&] { return step.first; });
        // A first number of -1 means that no block had to give way. The text is made before
        // follow() runs, so it belongs to this onFar() call.
        const std::string evicted
            = rule.evicted().first == -1 ? std::string() : " evict " + std::to_string(rule.evicted().first);
        switch (verdict)
        {
        case BlockNumberingVerdicts::Far::Old:
            return "Old";
        case BlockNumberingVerdicts::Far::Kept:
            return "Kept" + evicted;
        case BlockNumberingVerdicts::Far::Doubt:
            return "Doubt " + std::to_string(rule.doubted().first) + ".." + std::to_string(rule.doubted().end);
        case BlockNumberingVerdicts::Far::Follow:
        {
            std::vector<std::int64_t> again;
            std::string dropped;
            // follow() reports the runs it drops through the callback and fills `again` with the
            // blocks to sequence again. With 1000, 1002, 1003 and 1004 kept, the run is
            // 1002..1005, 1002 to 1004 go again and 1000 is dropped.
            const KeptRun c = rule.follow([&](const KeptRun& r) { dropped += " " + runText(r); }, again);
            std::string text = "Follow " + std::to_string(c.first) + ".." + std::to_string(c.end) + " again";
            for (const std::int64_t n : again)
                text += " " + std::to_string(n);
            return (dropped.empty() ? text : text + " dropped" + dropped) + evicted;
        }
        }
        return "?";
    }
    case Event::Refute:
    {
        std::string dropped = "Refute";
        std::vector<std::int64_t> again;
        // The blocks reached are taken out before refute() drops the rest, so they are not told as
        // dropped. With 1100 expected and a margin of 10, block 1110 goes again while 1111 and
        // 2000 are dropped.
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
        rule.onReset(step.first);
        return "";
    case Event::Stop:
        rule.onStop();
        return "";
    }
    return "?";
}

// A block of one number, offered as the first one of a run: first(100) is [100, 101).
Step first(std::int64_t number, std::int32_t session = 7)
{
    return {Event::First, number, number + 1, 0, session};
}
// A far block of one number. Longer blocks, such as [104, 124), are written out as a Step in the
// table.
Step far(std::int64_t number, std::uint64_t print = 0, std::int32_t session = 7)
{
    return {Event::Far, number, number + 1, print, session};
}
// The -1 values, the print and the session only fill the places before `expected`, which is the
// one field this event uses.
Step refute(std::int64_t expected)
{
    return {Event::Refute, -1, -1, 0, 7, expected};
}
Step run(std::int64_t at)
{
    return {Event::Begin, at};
}
// The text of run(100) and of no other start, as it contains the numbers.
const char* const s_begun = "Far; Kept; Follow 100..102 again 100 101; Start";

TEST(BlockNumberingRule, StepTable)
{
    // Steps and expected outcomes pair up by index; a run(...) step makes four calls on the rule
    // but has one outcome.
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<Outcome> expected;
    };
    const State following = State::Following;
    const State unknown = State::Unknown;
    // The margin of 10 sets the edges in these rows. For a run begun at 100 and given up up to
    // 120, block 90 is still Old and 89 is Far; above, 131 is Far because it lies beyond 130. The
    // number of blocks needed in sequence depends on the state: two while it is Unknown, three
    // once a run is followed.
    const Case cases[] = {
        {"nothing followed: a first block is kept; the next one in sequence starts the run at the first",
            {first(100), far(100), far(101), first(100)},
            {{"Far", unknown}, {"Kept", unknown}, {"Follow 100..102 again 100 101", following},
                {"Start", following}}},
        {"nothing followed: a block that came after the one after it is no start (a late block, or a stray)",
            {far(101), far(100), far(102)},
            {{"Kept", unknown}, {"Kept", unknown}, {"Follow 101..103 again 101 102 dropped 100", following}}},
        {"nothing followed: a lone block never starts the run, nor one without messages",
            {far(100), far(102), far(104), {Event::First, 5, 5}},
            {{"Kept", unknown}, {"Kept", unknown}, {"Kept", unknown}, {"Old", unknown}}},
        {"nothing followed: a stray near above the two goes again with them (held, and doubted by the real one "
         "of its number); one below them is dropped, told",
            {far(110), far(5), far(100), far(101)},
            {{"Kept", unknown}, {"Kept", unknown}, {"Kept", unknown},
                {"Follow 100..102 again 100 101 110 dropped 5", following}}},
        {"a run on: far blocks are kept until three come in sequence, then followed from the first of them",
            {run(100), far(1000), far(1001), far(1002)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following},
                {"Follow 1000..1003 again 1000 1001 1002", following}}},
        {"a return out of order: the run in sequence from its first block, kept blocks above it go again",
            {run(100), far(1000), far(1002), far(1004), far(1001)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following}, {"Kept", following},
                {"Follow 1000..1003 again 1000 1001 1002 1004", following}}},
        {"a return whose first block came after the one after it: followed from the next, that one dropped",
            {run(100), far(1001), far(1000), far(1002), far(1003)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following}, {"Kept", following},
                {"Follow 1001..1004 again 1001 1002 1003 dropped 1000", following}}},
        {"a loss among the returning blocks: followed from above it, the kept ones below dropped",
            {run(100), far(1000), far(1002), far(1003), far(1004)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following}, {"Kept", following},
                {"Follow 1002..1005 again 1002 1003 1004 dropped 1000", following}}},
        {"a stray among a return does not void it: below the run or far above it, it is dropped",
            {run(100), far(1000), far(7000), far(900), far(1001), far(1002)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following}, {"Kept", following},
                {"Kept", following}, {"Follow 1000..1003 again 1000 1001 1002 dropped 900 7000", following}}},
        {"a far block below the run's start goes the same way", {run(100), far(5), far(6), far(7)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following},
                {"Follow 5..8 again 5 6 7", following}}},
        {"another session's blocks in sequence are a numbering too", {run(100), far(1, 0, 8), far(2, 0, 8), far(3, 0, 8)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following}, {"Follow 1..4 again 1 2 3", following}}},
        {"two strays in sequence amid traffic are no run: the numbering followed going on drops them, told",
            {run(100), far(1000), far(1001), refute(103), far(1002)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following}, {"Refute 1000..1001", following},
                {"Kept", following}}},
        {"a copy of a kept block changes nothing; another print at its number drops both, told",
            {run(100), far(1000, 1), far(1000, 1), far(1000, 9), far(1001), far(1002), far(1003)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following}, {"Doubt 1000..1001", following},
                {"Kept", following}, {"Kept", following}, {"Follow 1001..1004 again 1001 1002 1003", following}}},
        {"a block that shares numbers with a kept one from another first number drops both, told",
            {run(100), {Event::Far, 1000, 1002}, far(1001), far(1002), far(1003), far(1004)},
            {{s_begun, following}, {"Kept", following}, {"Doubt 1000..1002", following}, {"Kept", following},
                {"Kept", following}, {"Follow 1002..1005 again 1002 1003 1004", following}}},
        {"after a give-up up to 120: 120 starts, below down to the margin below the run's start is old, beyond "
         "the margin above it or of another session far",
            {run(100), {Event::GiveUp, 120}, {Event::Reset, 102}, first(119), first(100), first(90), first(89),
                first(131), first(120, 8), first(120)},
            {{s_begun, following}, {"", following}, {"", following}, {"Old", following}, {"Old", following},
                {"Old", following}, {"Far", following}, {"Far", following}, {"Far", following},
                {"Start", following}}},
        {"after a give-up up to 120, a block above it within the margin is held: the run expects 120; given up "
         "in turn, that hole leaves the numbers below the block held old",
            {run(100), {Event::GiveUp, 120}, {Event::Reset, 102}, first(125), {Event::GiveUp, 126},
                {Event::Reset, 120}, first(120), first(125), first(126)},
            {{s_begun, following}, {"", following}, {"", following}, {"Hold at 120", following}, {"", following},
                {"", following}, {"Old", following}, {"Old", following}, {"Start", following}}},
        {"the owner's own reset keeps the numbering: the run goes on where it expected",
            {run(100), far(1000), {Event::Reset, 102}, first(101), first(103), {Event::Reset, 102}, first(5000),
                first(102)},
            {{s_begun, following}, {"Kept", following}, {"", following}, {"Old", following},
                {"Hold at 102", following}, {"", following}, {"Far", following}, {"Start", following}}},
        {"the numbering followed handing a block on takes in the kept blocks of its session it reached, from the "
         "number it expects to the margin above, in number order; the others are dropped, told by runs",
            {run(100), {Event::Far, 104, 124}, far(105, 0, 8), far(5), far(1000), refute(104), far(2000),
                far(1110), far(1111), refute(1100)},
            {{s_begun, following}, {"Kept", following}, {"Kept", following}, {"Kept", following},
                {"Kept", following}, {"Refute 5 1000 105 again 104", following}, {"Kept", following},
                {"Kept", following}, {"Kept", following}, {"Refute 1111 2000 again 1110", following}}},
        {"a numbering left is never followed again: its numbers, given up or handed on, are old, far or first; "
         "below it a far block is kept as any",
            {run(100), {Event::GiveUp, 150}, {Event::Reset, 150}, far(1000), far(1001), far(1002), first(1000),
                far(120), far(121), first(130), far(89)},
            {{s_begun, following}, {"", following}, {"", following}, {"Kept", following}, {"Kept", following},
                {"Follow 1000..1003 again 1000 1001 1002", following}, {"Start", following}, {"Old", following},
                {"Old", following}, {"Old", following}, {"Kept", following}}},
        {"a numbering left stays old when the run followed back comes near it",
            {first(1000), far(1000), far(1001), first(1000), {Event::GiveUp, 1002}, {Event::Reset, 1002},
                far(100), far(101), far(102), first(100), far(995), far(996)},
            {{"Far", unknown}, {"Kept", unknown}, {"Follow 1000..1002 again 1000 1001", following},
                {"Start", following}, {"", following}, {"", following}, {"Kept", following}, {"Kept", following},
                {"Follow 100..103 again 100 101 102", following}, {"Start", following}, {"Old", following},
                {"Old", following}}},
        {"a stop forgets everything", {run(100), far(1000), {Event::Stop}, first(5), far(5), far(6)},
            {{s_begun, following}, {"Kept", following}, {"", unknown}, {"Far", unknown}, {"Kept", unknown},
                {"Follow 5..7 again 5 6", following}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Must be an ASSERT: the loop below indexes both lists with one counter and would read
        // past the end of a shorter `expected`. A mismatch ends the whole test, so later cases do
        // not run.
        ASSERT_EQ(c.steps.size(), c.expected.size());
        // A new rule for each case, so that no kept block or numbering left carries over from the
        // case before.
        Rule rule(10, 10);
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(apply(rule, c.steps[i]), c.expected[i].verdict);
            // Read after apply() has acted on the verdict, so a Follow row shows the state after
            // follow(), not the one at the verdict.
            EXPECT_EQ(rule.state(), c.expected[i].state);
        }
    }
}

// The numbers of the last eight numberings left are old; a ninth left
// forgets the oldest. The run starts at 100 and is left for numberings
// followed one after another (1000, 2000, ...: three blocks in sequence
// each; the owner resets as the feed's gap makes it), then a late block 100
// comes. With eight followed, the run's own is the eighth left and 100 is
// old; with nine it is forgotten, and 100 is a far block again.
TEST(BlockNumberingRule, RemembersTheLastEightNumberingsLeft)
{
    for (const int followed : {8, 9})
    {
        SCOPED_TRACE(followed);
        Rule rule(10, 10);
        ASSERT_EQ(apply(rule, run(100)), s_begun);
        // The run begun at 100 holds 100 and 101, so it waits for 102.
        std::int64_t expected = 102;
        for (int k = 1; k <= followed; ++k)
        {
            ASSERT_EQ(apply(rule, far(1000 * k)), "Kept");
            ASSERT_EQ(apply(rule, far(1000 * k + 1)), "Kept");
            // Called directly because apply() would call follow() at once, and here the owner's
            // reset has to come between the verdict and follow(). What the rule keeps for this
            // block is not checked, so the callback returns 0.
            ASSERT_EQ(rule.onFar(7, 1000 * k + 2, 1000 * k + 3, 0, [&] { return 0; }),
                BlockNumberingVerdicts::Far::Follow);
            rule.onReset(expected);
            std::vector<std::int64_t> again;
            EXPECT_EQ(rule.follow([](const KeptRun&) {}, again).first, 1000 * k);
            ASSERT_EQ(apply(rule, first(1000 * k)), "Start");
            // Blocks 1000k to 1000k + 2 were followed, so the next reset, when this numbering is
            // left in turn, names 1000k + 3.
            expected = 1000 * k + 3;
        }
        // With eight followed, those left begin at 100, 1000, ... 7000, which is eight. With nine,
        // 8000 is left as well and 100 drops out.
        EXPECT_EQ(apply(rule, far(100)), followed == 8 ? "Old" : "Kept");
    }
}

// A run followed back below a numbering left finds the numbers it had of
// its own old, also in sequence: the feed asks from where (leftAhead) and
// whether a number is one (leftHad). The margin below where it began is
// not its own: a run reaching it in sequence hands those blocks on.
TEST(BlockNumberingRule, ANumberingLeftKeepsItsOwnNumbersFromARunBelow)
{
    Rule rule(10, 10);
    // Run 1000..1002 is left for one followed from 100. The verdicts are not checked here; the
    // table has the same steps with their outcomes.
    for (const Step& step : {first(1000), far(1000), far(1001), first(1000), Step {Event::GiveUp, 1002},
             Step {Event::Reset, 1002}, far(100), far(101), far(102), first(100)})
        apply(rule, step);
    // Asked from 103, where the lower run goes on, the nearest number of a numbering left is 1000.
    EXPECT_EQ(rule.leftAhead(103), 1000);
    // The end is exclusive: 1002 was expected but never had, so nothing lies ahead from there and
    // the answer is the largest value.
    EXPECT_EQ(rule.leftAhead(1002), std::numeric_limits<std::int64_t>::max());
    // 989 and 999 lie below where the numbering left began, on either side of the margin's edge at
    // 990, and neither counts as its own.
    for (const auto& [number, had] : {std::pair {989, false}, {999, false}, {1000, true}, {1001, true}, {1002, false}})
        EXPECT_EQ(rule.leftHad(number), had) << number;
    // Where the run goes on after a give-up, such a number is old too.
    apply(rule, {Event::GiveUp, 1000});
    apply(rule, {Event::Reset, 1000});
    EXPECT_EQ(apply(rule, first(1000)), "Old");
    // Tells this Old apart from others: the run expects exactly 1000, so the number is old because
    // a numbering left had it, not because the run has passed it.
    EXPECT_EQ(rule.oldBecause(), BlockNumberingVerdicts::Old::Left);
}

// At most ten far blocks are kept: an eleventh makes the one seen first give
// way; a copy of one kept changes nothing.
TEST(BlockNumberingRule, KeepsAtMostItsCountOfFarBlocks)
{
    Rule rule(10, 10);
    apply(rule, run(100));
    // The exact text "Kept" also shows that none of the first ten makes another give way.
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(apply(rule, far(1000 * k)), "Kept");
    // A copy while the store is full: it takes no place, so nothing is evicted.
    EXPECT_EQ(apply(rule, far(3000)), "Kept");
    EXPECT_EQ(apply(rule, far(11000)), "Kept evict 1000");
    EXPECT_EQ(apply(rule, far(12000)), "Kept evict 2000");
    EXPECT_EQ(rule.newestFirst(), 12000);
    std::string dropped;
    // None of the kept blocks lies within the margin above 102, so all ten are dropped, in number
    // order. 1000 and 2000 are absent because they had already given way.
    rule.refute([&](const KeptRun& r) { dropped += " " + runText(r); }, 102);
    EXPECT_EQ(dropped, " 3000 4000 5000 6000 7000 8000 9000 10000 11000 12000");
    EXPECT_FALSE(rule.holding());
}

}
}
}
}
}
