#include "ice/feeds/BlockNumberingRule.h"

#include <gtest/gtest.h>

#include <cstdint>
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
namespace
{

// The block a test keeps is its first number: the rule must keep the witness
// whose numbers it holds. Margin 10, wait 1000 ms, session 7.
using Rule = BlockNumberingRule<std::int64_t>;
using Phase = BlockNumberingVerdicts::Phase;

enum class Event
{
    // Block [first, end) while the expected number is unknown.
    First,
    // A block of the run in sequence.
    InSequence,
    // Block [first, end) below the expected number (on probation).
    Below,
    // Block [first, end) beyond the margin.
    Ahead,
    // The numbering followed went on while a run was held.
    Refute,
    // The feed gives up while expecting `first`; strayFirst `end`, stale end
    // `extra`; by time unless extra is negative (then -extra).
    GiveUp,
    // The owner reset the feed.
    Reset,
    // The owner answered a take-back's gap.
    Resume,
    Stop
};

struct Step
{
    Event event;
    std::int64_t first;
    std::int64_t end;
    std::int64_t nowMs;
    // The verdict's name ("" for the events without one).
    std::string verdict;
    Phase phase;
    // The held run's first number after the step (-1: none).
    std::int64_t held;
    // Below: the expected number (-1: the run's start's end).
    std::int64_t expected = -1;
};

std::string name(BlockNumberingVerdicts::First verdict)
{
    switch (verdict)
    {
    case BlockNumberingVerdicts::First::Stale:
        return "Stale";
    case BlockNumberingVerdicts::First::HandedBefore:
        return "HandedBefore";
    case BlockNumberingVerdicts::First::TakeBack:
        return "TakeBack";
    case BlockNumberingVerdicts::First::Start:
        return "Start";
    }
    return "?";
}

std::string name(BlockNumberingVerdicts::Below verdict)
{
    switch (verdict)
    {
    case BlockNumberingVerdicts::Below::Nothing:
        return "Nothing";
    case BlockNumberingVerdicts::Below::Witness:
        return "Witness";
    case BlockNumberingVerdicts::Below::TakeBack:
        return "TakeBack";
    }
    return "?";
}

std::string name(BlockNumberingVerdicts::Ahead verdict)
{
    switch (verdict)
    {
    case BlockNumberingVerdicts::Ahead::Hold:
        return "Hold";
    case BlockNumberingVerdicts::Ahead::Extend:
        return "Extend";
    case BlockNumberingVerdicts::Ahead::Copy:
        return "Copy";
    case BlockNumberingVerdicts::Ahead::Replace:
        return "Replace";
    }
    return "?";
}

std::string apply(Rule& rule, const Step& step)
{
    switch (step.event)
    {
    case Event::First:
        return name(rule.onFirst(7, step.first, step.end));
    case Event::InSequence:
        rule.onInSequence();
        return "";
    case Event::Below:
    {
        const std::string verdict
            = name(rule.onBelow(7, step.first, step.end, step.expected, [&] { return step.first; }));
        if (verdict == "TakeBack")
            return verdict + " witness " + std::to_string(rule.takeWitness()) + " dropping "
                + std::to_string(rule.takenBackFirst());
        return verdict;
    }
    case Event::Ahead:
    {
        const std::string verdict = name(rule.onAhead(step.first, step.end, step.nowMs));
        if (verdict == "Replace")
            return verdict + " dropping " + std::to_string(rule.takenBackFirst());
        return verdict;
    }
    case Event::Refute:
        return "dropping " + std::to_string(rule.refute());
    case Event::GiveUp:
    {
        const bool byTime = step.nowMs >= 0;
        rule.onGiveUp(7, step.first, step.end, byTime ? step.nowMs : -step.nowMs, byTime);
        return "";
    }
    case Event::Reset:
        rule.onReset();
        return "";
    case Event::Resume:
        rule.resumeAfterTakeBack();
        return "";
    case Event::Stop:
        rule.onStop();
        return "";
    }
    return "?";
}

const Phase R = Phase::Restarting;
const Phase P = Phase::OnProbation;
const Phase F = Phase::Following;

// (state, event) -> (state, verdict): each case a script from a new rule,
// every step checked. For GiveUp, nowMs is the stale end (negative: not by
// time).
TEST(BlockNumberingRule, StepTable)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a start stays on probation however long its numbering goes on",
            {{Event::First, 2, 3, 0, "Start", P, -1}, {Event::InSequence, 0, 0, 1000, "", P, -1},
                {Event::InSequence, 0, 0, 5000, "", P, -1}, {Event::Below, 1000000, 1000001, 5001, "Nothing", P, -1}}},
        {"a stray start: two blocks far below in sequence take it back, the first is the witness",
            {{Event::First, 1000000, 1000001, 0, "Start", P, -1}, {Event::InSequence, 0, 0, 0, "", P, -1},
                {Event::Below, 2, 3, 1, "Witness", P, -1},
                {Event::Below, 3, 4, 1, "TakeBack witness 2 dropping 1000000", P, -1},
                {Event::Reset, 0, 0, 1, "", R, -1}, {Event::Resume, 0, 0, 1, "", R, -1},
                {Event::First, 2, 3, 1, "Start", P, -1}}},
        {"the start's successor is no second witness: 2 and 3 still take it back",
            {{Event::First, 1000000, 1000001, 0, "Start", P, -1}, {Event::InSequence, 0, 0, 0, "", P, -1},
                {Event::InSequence, 0, 0, 1, "", P, -1}, {Event::Below, 2, 3, 2, "Witness", P, -1},
                {Event::Below, 3, 4, 2, "TakeBack witness 2 dropping 1000000", P, -1}}},
        {"the run going on voids the witness",
            {{Event::First, 1000000, 1000001, 0, "Start", P, -1}, {Event::Below, 2, 3, 1, "Witness", P, -1},
                {Event::InSequence, 0, 0, 2, "", P, -1}, {Event::Below, 3, 4, 3, "Witness", P, -1}}},
        {"blocks within the margin below the start are late, not witnesses",
            {{Event::First, 20, 21, 0, "Start", P, -1}, {Event::Below, 12, 13, 1, "Nothing", P, -1},
                {Event::Below, 13, 14, 1, "Nothing", P, -1}}},
        {"an empty witness moves no numbering",
            {{Event::First, 1000000, 1000001, 0, "Start", P, -1}, {Event::Below, 2, 2, 1, "Witness", P, -1},
                {Event::Below, 2, 3, 1, "Witness", P, -1}}},
        {"2^31-1 as a start: compared widened, 2 (two messages) and 4 take it back",
            {{Event::First, 2147483647, 2147483648LL, 0, "Start", P, -1}, {Event::Below, 2, 4, 1, "Witness", P, -1},
                {Event::Below, 4, 5, 1, "TakeBack witness 2 dropping 2147483647", P, -1}}},
        {"a run far ahead: held, extended by its successor, copies change nothing, another replaces it",
            {{Event::First, 2, 6, 0, "Start", P, -1}, {Event::Ahead, 1000000, 1000001, 1, "Hold", P, 1000000},
                {Event::Ahead, 1000001, 1000002, 2, "Extend", P, 1000000},
                {Event::Ahead, 1000001, 1000002, 3, "Copy", P, 1000000},
                {Event::Ahead, 1000000, 1000003, 4, "Replace dropping 1000000", P, 1000000},
                {Event::Ahead, 3000000, 3000001, 5, "Replace dropping 1000000", P, 3000000},
                {Event::Refute, 0, 0, 6, "dropping 3000000", P, -1}}},
        {"the held run's wait is its first block's, whatever replaced it",
            {{Event::First, 2, 6, 0, "Start", P, -1}, {Event::Ahead, 1000000, 1000001, 5, "Hold", P, 1000000},
                {Event::Ahead, 3000000, 3000001, 900, "Replace dropping 1000000", P, 3000000}}},
        {"a give-up by time of a run far ahead: 6 takes it back and starts the run, unconfirmed as the run given up",
            {{Event::First, 2, 6, 0, "Start", P, -1}, {Event::InSequence, 0, 0, 2000, "", P, -1},
                {Event::Ahead, 1000000, 1000001, 2001, "Hold", P, 1000000},
                {Event::GiveUp, 6, 1000000, 1000001, "", P, -1}, {Event::Reset, 0, 0, 0, "", R, -1},
                {Event::First, 6, 7, 3100, "TakeBack", P, -1}}},
        {"after a give-up by time, a stale block of the old numbering, then its successor, takes it back",
            {{Event::GiveUp, 6, 1000000, 1000001, "", R, -1}, {Event::First, 7, 8, 0, "Stale", R, -1},
                {Event::First, 8, 9, 0, "TakeBack", F, -1}}},
        {"a stale block that ends at the first number held is no witness; the stale end goes on: the give-up stands",
            {{Event::GiveUp, 4, 30, 32, "", R, -1}, {Event::First, 29, 30, 0, "Stale", R, -1},
                {Event::First, 30, 31, 0, "Stale", R, -1}, {Event::First, 32, 33, 0, "Start", F, -1}}},
        {"a give-up at once (past the margin) is never taken back",
            {{Event::GiveUp, 6, 7, -17, "", R, -1}, {Event::First, 6, 7, 0, "Stale", R, -1},
                {Event::First, 17, 18, 0, "Start", P, -1}, {Event::Below, 6, 7, 0, "Nothing", P, -1}}},
        {"a run started after a give-up by time is taken back when the old numbering goes on below it",
            {{Event::GiveUp, 6, 1000000, 1000001, "", R, -1}, {Event::First, 2000000, 2000001, 100, "Start", P, -1},
                {Event::Below, 6, 7, 200, "TakeBack witness 0 dropping 2000000", P, -1},
                {Event::Reset, 0, 0, 0, "", R, -1}, {Event::Resume, 0, 0, 0, "", R, -1},
                {Event::First, 6, 7, 200, "Start", F, -1}}},
        {"a run started far from a hole given up by time is taken back at the hole's stale end too",
            {{Event::GiveUp, 6, 7, 9, "", R, -1}, {Event::First, 1000001, 1000002, 100, "Start", P, -1},
                {Event::InSequence, 0, 0, 1101, "", P, -1},
                {Event::Below, 9, 10, 1200, "TakeBack witness 0 dropping 1000001", P, -1}}},
        {"a run started right after a hole given up by time is the old numbering going on: the give-up stands",
            {{Event::GiveUp, 6, 7, 9, "", R, -1}, {Event::First, 10, 11, 100, "Start", F, -1},
                {Event::Reset, 0, 0, 0, "", R, -1}, {Event::First, 6, 7, 200, "Start", P, -1}}},
        {"a stop forgets the give-up",
            {{Event::GiveUp, 6, 1000000, 1000001, "", R, -1}, {Event::Stop, 0, 0, 0, "", R, -1},
                {Event::First, 7, 8, 0, "Start", P, -1}}},
        {"a run taken back by two blocks far below: a late copy of it is stale when the feed starts again",
            {{Event::First, 1000000, 1000001, 0, "Start", P, -1}, {Event::InSequence, 0, 0, 0, "", P, -1},
                {Event::Below, 2, 3, 1, "Witness", P, -1, 1000005},
                {Event::Below, 3, 4, 1, "TakeBack witness 2 dropping 1000000", P, -1, 1000005},
                {Event::Reset, 0, 0, 1, "", R, -1}, {Event::Resume, 0, 0, 1, "", R, -1},
                {Event::First, 2, 3, 1, "Start", P, -1}, {Event::Reset, 0, 0, 2, "", R, -1},
                {Event::First, 1000003, 1000004, 2, "HandedBefore", R, -1},
                {Event::First, 1000005, 1000006, 2, "Start", P, -1}}},
        {"a run taken back by the old numbering: a late copy of it is stale when the feed starts again",
            {{Event::GiveUp, 6, 1000000, 1000001, "", R, -1}, {Event::First, 2000000, 2000001, 100, "Start", P, -1},
                {Event::Below, 6, 7, 200, "TakeBack witness 0 dropping 2000000", P, -1, 2000003},
                {Event::Reset, 0, 0, 0, "", R, -1}, {Event::Resume, 0, 0, 0, "", R, -1},
                {Event::First, 6, 7, 200, "Start", F, -1}, {Event::Reset, 0, 0, 0, "", R, -1},
                {Event::First, 2000001, 2000002, 300, "HandedBefore", R, -1}}},
        {"only numbers handed on stay stale: a number between two runs left starts a run",
            {{Event::First, 2, 6, 0, "Start", P, -1}, {Event::GiveUp, 6, 7, -9, "", P, -1},
                {Event::Reset, 0, 0, 0, "", R, -1}, {Event::First, 20, 22, 1, "Start", P, -1},
                {Event::GiveUp, 22, 23, -25, "", P, -1}, {Event::Reset, 0, 0, 1, "", R, -1},
                {Event::First, 21, 22, 2, "Stale", R, -1}, {Event::First, 5, 6, 2, "HandedBefore", R, -1},
                {Event::First, 11, 12, 2, "Start", P, -1}}},
        {"the old numbering within the margin below a run's start is late, not gone on: the run stands; further "
         "below it takes the run back",
            {{Event::First, 2, 6, 0, "Start", P, -1}, {Event::Ahead, 1000000, 1000001, 1, "Hold", P, 1000000},
                {Event::GiveUp, 6, 1000000, 1000001, "", P, -1}, {Event::Reset, 0, 0, 0, "", R, -1},
                {Event::First, 15, 16, 2, "Stale", R, -1}, {Event::First, 17, 18, 2, "Start", P, -1},
                {Event::Below, 16, 17, 3, "Nothing", P, -1, 18},
                {Event::Below, 6, 7, 3, "TakeBack witness 0 dropping 17", P, -1, 18}}},
        {"a late copy of a run given up before the last give-up is stale, though far from the last one's range",
            {{Event::First, 2, 6, 0, "Start", P, -1}, {Event::GiveUp, 6, 1000000, 1000001, "", P, -1},
                {Event::Reset, 0, 0, 0, "", R, -1}, {Event::First, 3000000, 3000001, 1, "Start", P, -1},
                {Event::GiveUp, 3000001, 5000000, 5000001, "", P, -1}, {Event::Reset, 0, 0, 1, "", R, -1},
                {Event::First, 3, 4, 2, "HandedBefore", R, -1}, {Event::First, 1, 2, 2, "Start", P, -1}}},
        {"a one-block run stays stale when a longer run of another numbering is given up after it",
            {{Event::First, 2, 3, 0, "Start", P, -1}, {Event::GiveUp, 3, 1000000, 1000001, "", P, -1},
                {Event::Reset, 0, 0, 0, "", R, -1}, {Event::First, 3000000, 3000002, 1, "Start", P, -1},
                {Event::GiveUp, 3000002, 5000000, 5000001, "", P, -1}, {Event::Reset, 0, 0, 1, "", R, -1},
                {Event::First, 3000001, 3000002, 2, "Stale", R, -1}, {Event::First, 2, 3, 2, "HandedBefore", R, -1}}},
        {"a run far ahead given up alone leaves stale its own numbers and the margin above the number expected, "
         "not what lies between",
            {{Event::First, 2, 6, 0, "Start", P, -1}, {Event::Ahead, 1000000, 1000001, 1, "Hold", P, 1000000},
                {Event::GiveUp, 6, 1000000, 1000001, "", P, -1}, {Event::Reset, 0, 0, 0, "", R, -1},
                {Event::First, 1000000, 1000001, 2, "Stale", R, -1}, {Event::First, 5, 6, 2, "Stale", R, -1},
                {Event::First, 500000, 500001, 2, "Start", P, -1}}},
        {"a reset drops the held run and the probation, not the give-up",
            {{Event::First, 2, 6, 0, "Start", P, -1}, {Event::Ahead, 1000000, 1000001, 1, "Hold", P, 1000000},
                {Event::GiveUp, 6, 1000000, 1000001, "", P, -1},
                {Event::Ahead, 2000000, 2000001, 2, "Hold", P, 2000000}, {Event::Reset, 0, 0, 0, "", R, -1},
                {Event::First, 6, 7, 3, "TakeBack", P, -1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rule rule(10, 1000);
        int index = 0;
        for (const Step& step : c.steps)
        {
            SCOPED_TRACE(index++);
            EXPECT_EQ(apply(rule, step), step.verdict);
            EXPECT_EQ(rule.phase(), step.phase);
            EXPECT_EQ(rule.heldFirst(), step.held);
        }
    }
}

// The witness is made only when one is kept, and is dropped with the run.
TEST(BlockNumberingRule, MakesTheWitnessOnlyWhenItKeepsOne)
{
    Rule rule(10, 1000);
    int made = 0;
    const auto make = [&] {
        ++made;
        return std::int64_t {42};
    };
    rule.onFirst(7, 1000000, 1000001);
    EXPECT_EQ(rule.onBelow(7, 999995, 999996, 1000001, make), BlockNumberingVerdicts::Below::Nothing);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(rule.onBelow(7, 2, 3, 1000001, make), BlockNumberingVerdicts::Below::Witness);
    EXPECT_EQ(made, 1);
    rule.onReset();
    rule.onFirst(7, 1000000, 1000001);
    EXPECT_EQ(rule.onBelow(7, 3, 4, 1000001, make), BlockNumberingVerdicts::Below::Witness);
    EXPECT_EQ(rule.takeWitness(), 42);
}

}
}
}
}
}
