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

// Margin 10, wait 1000 ms, session 7 unless a step says otherwise.
using Rule = BlockNumberingRule;
using State = BlockNumberingVerdicts::State;

enum class Event
{
    // Block [first, end) while the expected number is unknown; a Start
    // verdict starts the run with it.
    First,
    // Far block [first, end) at nowMs; the run last handed a block on at
    // progressMs (-1: before the reset). Follow is acted on at once: the
    // verdict then reads "Follow first..end".
    Far,
    // The numbering followed handed a block on: the candidates dropped.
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
};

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
        }
        return "?";
    case Event::Far:
        switch (rule.onFar(step.session, step.first, step.end, step.nowMs, step.progressMs))
        {
        case BlockNumberingVerdicts::Far::Old:
            return "Old";
        case BlockNumberingVerdicts::Far::Candidate:
            return "Candidate";
        case BlockNumberingVerdicts::Far::Evict:
            return "Evict " + std::to_string(rule.evicted().first);
        case BlockNumberingVerdicts::Far::Follow:
        {
            const Rule::Candidate c = rule.follow();
            return "Follow " + std::to_string(c.first) + ".." + std::to_string(c.end);
        }
        }
        return "?";
    case Event::Refute:
    {
        std::string dropped = "Refute";
        rule.refute([&](const Rule::Candidate& c) { dropped += " " + std::to_string(c.first); });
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
Step far(std::int64_t number, std::int64_t nowMs, std::int64_t progressMs = 0)
{
    return {Event::Far, number, number + 1, nowMs, progressMs};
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
        {"a far block is a candidate; its successor moves it on within the wait, starts the run after it",
            {first(100), far(1000, 5), far(1001, 1000), far(1002, 1001), first(1002)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following}, {"Follow 1000..1002", following},
                {"Start", following}}},
        {"a far block below the run's start goes the same way", {first(100), far(5, 5), far(6, 1001)},
            {{"Start", following}, {"Candidate", following}, {"Follow 5..6", following}}},
        {"a copy of a candidate changes nothing; a fifth far block evicts the one seen first",
            {first(100), far(1000, 1), far(2000, 2), far(3000, 3), far(4000, 4), far(1000, 5), far(5000, 6)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following}, {"Candidate", following},
                {"Candidate", following}, {"Candidate", following}, {"Evict 1000", following}}},
        {"a stray among a jump's blocks does not void it", {first(100), far(1000, 1), far(7000, 2), far(1001, 1001)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following},
                {"Follow 1000..1001", following}}},
        {"the numbering followed going on drops every candidate",
            {first(100), far(1000, 1), far(5, 2), {Event::Refute}, far(1001, 5000)},
            {{"Start", following}, {"Candidate", following}, {"Candidate", following}, {"Refute 1000 5", following},
                {"Candidate", following}}},
        {"after a give-up up to 120: from 120 to the margin above it starts, below down to the margin below the "
         "run's start is old, elsewhere far",
            {first(100), {Event::GiveUp, 120}, {Event::Reset, 102, -1, 0, 50}, first(119), first(100), first(90),
                first(89), first(131), first(120, 8), first(125)},
            {{"Start", following}, {"", following}, {"", following}, {"Old", following}, {"Old", following},
                {"Old", following}, {"Far", following}, {"Far", following}, {"Far", following}, {"Start", following}}},
        {"after a give-up the silence counts from the last block handed on before the reset",
            {first(100), {Event::GiveUp, 105}, {Event::Reset, 102, -1, 0, 50}, far(5000, 60, -1), far(5001, 1050, -1),
                far(5002, 1051, -1)},
            {{"Start", following}, {"", following}, {"", following}, {"Candidate", following}, {"Candidate", following},
                {"Follow 5000..5002", following}}},
        {"a numbering left is never followed again: its numbers, given up or handed on, are old, far or first; "
         "below it a far block is a candidate as any",
            {first(100), {Event::GiveUp, 150}, {Event::Reset, 150, -1, 0, 50}, far(1000, 60, -1), far(1001, 1100, -1),
                first(1001), far(120, 1200, 1150), far(121, 3000, 1150), first(130), far(89, 3001, 1150)},
            {{"Start", following}, {"", following}, {"", following}, {"Candidate", following},
                {"Follow 1000..1001", following}, {"Start", following}, {"Old", following}, {"Old", following},
                {"Old", following}, {"Candidate", following}}},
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
        Rule rule(10, 1000);
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(apply(rule, c.steps[i]), c.expected[i].verdict);
            EXPECT_EQ(rule.state(), c.expected[i].state);
        }
    }
}

}
}
}
}
}
