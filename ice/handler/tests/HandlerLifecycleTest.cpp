/*
 * Drives the handler's state machine through scripted inputs, through its step function alone and
 * from two threads at once, and checks the states, actions and reports that come out. In the
 * scripted tests the changes told to the listener and the actions returned by apply go into one
 * list of lines, so their order is compared as well as their content. No action is carried out
 * here: the test plays the handler and feeds the follow-up event itself, such as TornDown after a
 * Teardown. A stop takes two calls, requestStop and then the Stop event, and several tests place
 * other events between them. The racing tests use recorders with their own mutex, because changes
 * are told on whichever thread applied the event.
 */
#include "ice/handler/HandlerLifecycle.h"

#include "ice/feeds/ListenerHolder.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/tests/support/LoggerRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

using Event = HandlerLifecycle::Event;
using Action = HandlerLifecycle::Action;
using S = HandlerStates;

// "state <new> <- <old> (logged)" for each change the client is told of;
// "(logged)" when its Debug line was already written.
class StateRecorder : public HandlerStateChangeListener
{
public:
    // Both arguments are kept by reference, so the lines and the log must outlive the recorder.
    explicit StateRecorder(std::vector<std::string>& lines, const Testing::LoggerRig& log)
        : lines_(lines)
        , log_(log)
    {
    }

    void onHandlerStateChange(const HandlerStateChange& change) override
    {
        // The log is read inside the callback, which is what proves the order: the Debug line has
        // to be there before the client hears of the change.
        const std::vector<std::string> logged = log_.levelledMessages();
        const std::string expected
            = std::string("DEBUG [Handler] Handler state has been changed to ") + S::toString(change.newState);
        // Only the newest message counts, so a matching line from an earlier change to the same
        // state cannot pass for this one. The empty check comes first because back() needs at
        // least one element.
        const bool told = !logged.empty() && logged.back() == expected;
        lines_.push_back(std::string("state ") + S::toString(change.newState) + " <- " + S::toString(change.oldState)
            + (told ? " (logged)" : " (not logged)"));
    }

private:
    // Shared with the rig, which adds its "do" lines to the same vector; the callback runs inside
    // apply, so a change stands before the actions of the same event.
    std::vector<std::string>& lines_;
    const Testing::LoggerRig& log_;
};

// Names the set bits from the lowest up, joined by "|". With bits 11 and 12 set the result is
// "CancelReconnect|Teardown"; with no bit set it is empty, a case the rig skips.
std::string actionsText(std::uint32_t actions)
{
    // The position in this table is the bit number, so the names must stay in the order of the
    // Action bits. A name put in the middle would shift all those after it.
    static const char* const s_names[] = {"RefuseStart", "StartSession", "StartFeedHandler", "StopAsync",
        "ReportFeedHandlerFailure", "ReportReplayUsedUp", "Reconnect", "ReportNoAttemptsLeft", "FinishReplay",
        "WarnReplayLeftovers", "TellReplayFinished", "CancelReconnect", "Teardown"};
    std::string text;
    for (std::size_t bit = 0; bit < sizeof(s_names) / sizeof(s_names[0]); ++bit)
        if ((actions & (1u << bit)) != 0)
            text += (text.empty() ? "" : "|") + std::string(s_names[bit]);
    // Thirteen names cover bits 0 to 12. A higher bit is marked rather than dropped, so an action
    // missing from the table makes the comparison fail instead of going unseen.
    if ((actions >> (sizeof(s_names) / sizeof(s_names[0]))) != 0)
        text += "|unknown bits";
    return text;
}

// One input to the lifecycle: an event, or the stop request raised or
// cleared.
struct Input
{
    enum Kind
    {
        Apply,
        RequestStop,
        ClearStop
    };

    // This constructor and the next are not explicit, so that one braced list can mix events with
    // RequestStop and ClearStop.
    Input(Event::Enum e)
        : kind(Apply)
        , event(e)
    {
    }
    // Count is only a filler for the event here: run reads the event for Apply alone.
    Input(Kind k)
        : kind(k)
        , event(Event::Count)
    {
    }

    Kind kind;
    Event::Enum event;
};

// The order of the members matters. The recorder takes references to the log and the lines, and
// the lifecycle is built from the holder, the facility and the logger, so each comes after what it
// uses and is destroyed before it.
struct Rig
{
    Rig()
        : recorder(lines, log)
        , lifecycle(holder, facility, &log.logger)
    {
        // The listener is set after the lifecycle is built but before any event is applied, so no
        // change is missed.
        holder.set(&recorder);
    }

    // Feeds the inputs; each set of actions asked for becomes a line "do
    // <actions>".
    void run(const std::vector<Input>& inputs)
    {
        for (const Input& input : inputs)
            switch (input.kind)
            {
            case Input::Apply:
            {
                // The listener has already been called when apply returns. A Stop from Started
                // therefore gives "state Stopping <- Started (logged)" first and "do
                // CancelReconnect|Teardown" second.
                const std::uint32_t actions = lifecycle.apply(input.event);
                // An event that asks for nothing adds no "do" line. If it changes no state either,
                // it leaves no trace, and the expected lines show it as ignored by having nothing
                // for it.
                if (actions != Action::None)
                    lines.push_back("do " + actionsText(actions));
                break;
            }
            case Input::RequestStop:
                // Raising the request gives no line of its own; its effect shows in how the later
                // events are answered.
                lifecycle.requestStop();
                break;
            case Input::ClearStop:
                lifecycle.clearStopRequest();
                break;
            }
    }

    Testing::LoggerRig log;
    Logging::LogFacility facility {"Handler"};
    std::vector<std::string> lines;
    StateRecorder recorder;
    ListenerHolder holder;
    HandlerLifecycle lifecycle;
};

// The common beginning of many roads, ending in SecurityDefinitionsRecoveryFinished. It must be
// kept in step with the lines in afterDefinitions.
const std::vector<Input> s_toDefinitions = {Event::Start, Event::SessionStart, Event::DefinitionsReceived};

// The first list is taken by value, so the shared s_toDefinitions is copied and stays as it is for
// the next case.
std::vector<Input> concat(std::vector<Input> first, const std::vector<Input>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One road from Stopped: its inputs, the lines they give and the state
// they end in.
struct RoadCase
{
    const char* name;
    std::vector<Input> inputs;
    std::vector<std::string> lines;
    // Checked apart from the lines, since a road whose last inputs are ignored says nothing about
    // where it stands.
    S::Enum end;
};

// The lines the inputs of s_toDefinitions give, then `more`.
std::vector<std::string> afterDefinitions(const std::vector<std::string>& more)
{
    // Three inputs give five lines: Start gives one change, SessionStart a change and
    // StartSession, DefinitionsReceived a change and StartFeedHandler.
    std::vector<std::string> lines = {"state Started <- Stopped (logged)",
        "state SecurityDefinitionsRecoveryStarted <- Started (logged)", "do StartSession",
        "state SecurityDefinitionsRecoveryFinished <- SecurityDefinitionsRecoveryStarted (logged)",
        "do StartFeedHandler"};
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// From a start on: the session's starts and failures, the feeds, and the
// replay's passes and end.
std::vector<RoadCase> startRoadCases()
{
    // FeedsReady with no FeedRecovering before it gives two changes, into
    // BooksResynchronizationStarted and on to BooksResynchronizationFinished, so the client sees a
    // beginning before the end. A second FeedRecovering in a row gives no line, as the state is
    // already reached. The failures differ: SessionStartFailed goes back to Stopped, while
    // DefinitionsFailed keeps the state and asks for Reconnect, so the next SessionStart gives
    // StartSession without a change. StartFailed in Stopped gives nothing.
    return {
        {"live start until every book is ready",
            concat(s_toDefinitions, {Event::FeedRecovering, Event::FeedRecovering, Event::FeedsReady}),
            afterDefinitions({"state BooksResynchronizationStarted <- SecurityDefinitionsRecoveryFinished (logged)",
                "state BooksResynchronizationFinished <- BooksResynchronizationStarted (logged)"}),
            S::BooksResynchronizationFinished},
        {"a session without feeds passes through the resynchronisation",
            concat(s_toDefinitions, {Event::FeedsReady, Event::FeedsReady}),
            afterDefinitions({"state BooksResynchronizationStarted <- SecurityDefinitionsRecoveryFinished (logged)",
                "state BooksResynchronizationFinished <- BooksResynchronizationStarted (logged)",
                "state BooksResynchronizationStarted <- BooksResynchronizationFinished (logged)",
                "state BooksResynchronizationFinished <- BooksResynchronizationStarted (logged)"}),
            S::BooksResynchronizationFinished},
        {"a client recovering again after all were ready",
            concat(s_toDefinitions, {Event::FeedsReady, Event::FeedRecovering, Event::FeedsReady}),
            afterDefinitions({"state BooksResynchronizationStarted <- SecurityDefinitionsRecoveryFinished (logged)",
                "state BooksResynchronizationFinished <- BooksResynchronizationStarted (logged)",
                "state BooksResynchronizationStarted <- BooksResynchronizationFinished (logged)",
                "state BooksResynchronizationFinished <- BooksResynchronizationStarted (logged)"}),
            S::BooksResynchronizationFinished},
        {"feed reports before the definitions change nothing",
            {Event::Start, Event::SessionStart, Event::FeedRecovering, Event::FeedsReady},
            {"state Started <- Stopped (logged)", "state SecurityDefinitionsRecoveryStarted <- Started (logged)",
                "do StartSession"},
            S::SecurityDefinitionsRecoveryStarted},
        {"a second start is refused, the state kept", {Event::Start, Event::Start, Event::SessionStart, Event::Start},
            {"state Started <- Stopped (logged)", "do RefuseStart",
                "state SecurityDefinitionsRecoveryStarted <- Started (logged)", "do StartSession", "do RefuseStart"},
            S::SecurityDefinitionsRecoveryStarted},
        {"start's own session starts fail for good",
            {Event::Start, Event::SessionStart, Event::SessionStartFailed, Event::StartFailed},
            {"state Started <- Stopped (logged)", "state SecurityDefinitionsRecoveryStarted <- Started (logged)",
                "do StartSession", "state Stopped <- SecurityDefinitionsRecoveryStarted (logged)"},
            S::Stopped},
        {"a session start from Stopped between start's attempts",
            {Event::Start, Event::SessionStart, Event::SessionStartFailed, Event::SessionStart},
            {"state Started <- Stopped (logged)", "state SecurityDefinitionsRecoveryStarted <- Started (logged)",
                "do StartSession", "state Stopped <- SecurityDefinitionsRecoveryStarted (logged)",
                "state SecurityDefinitionsRecoveryStarted <- Stopped (logged)", "do StartSession"},
            S::SecurityDefinitionsRecoveryStarted},
        {"a reconnect's session start after a failed pass",
            {Event::Start, Event::SessionStart, Event::DefinitionsFailed, Event::SessionStart},
            {"state Started <- Stopped (logged)", "state SecurityDefinitionsRecoveryStarted <- Started (logged)",
                "do StartSession", "do Reconnect", "do StartSession"},
            S::SecurityDefinitionsRecoveryStarted},
        {"only the definitions: the handler stops itself",
            {Event::Start, Event::SessionStart, Event::DefinitionsOnlyReceived},
            {"state Started <- Stopped (logged)", "state SecurityDefinitionsRecoveryStarted <- Started (logged)",
                "do StartSession",
                "state SecurityDefinitionsRecoveryFinished <- SecurityDefinitionsRecoveryStarted (logged)",
                "do StopAsync"},
            S::SecurityDefinitionsRecoveryFinished},
        {"the feeds could not be started", concat(s_toDefinitions, {Event::FeedsStartFailed}),
            afterDefinitions({"do Reconnect"}), S::SecurityDefinitionsRecoveryFinished},
        {"the live feed handler stopped on its own",
            concat(s_toDefinitions, {Event::FeedsReady, Event::FeedHandlerFailed}),
            afterDefinitions({"state BooksResynchronizationStarted <- SecurityDefinitionsRecoveryFinished (logged)",
                "state BooksResynchronizationFinished <- BooksResynchronizationStarted (logged)",
                "do ReportFeedHandlerFailure|Reconnect"}),
            S::BooksResynchronizationFinished},
        {"the replay's passes: refused, used up, no attempt left",
            {Event::Start, Event::SessionStart, Event::ReplayRefused, Event::ReplayUsedUp, Event::AttemptsUsedUp},
            {"state Started <- Stopped (logged)", "state SecurityDefinitionsRecoveryStarted <- Started (logged)",
                "do StartSession", "do FinishReplay", "do ReportReplayUsedUp|FinishReplay",
                "do ReportNoAttemptsLeft|FinishReplay"},
            S::SecurityDefinitionsRecoveryStarted},
        {"the replay's end: read to the end, or cut short",
            concat(s_toDefinitions, {Event::ReplayEnded, Event::ReplayCut}),
            afterDefinitions({"do WarnReplayLeftovers|TellReplayFinished", "do TellReplayFinished"}),
            S::SecurityDefinitionsRecoveryFinished},
    };
}

// Stops: their teardown, a stop requested early, overlapping or found
// Stopped, and the starts and failures that meet them.
std::vector<RoadCase> stopRoadCases()
{
    // A SessionStart is accepted from Stopped, which a restart relies on after it has cleared the
    // request. After a client's stop it is therefore the raised request that holds a late
    // SessionStart back, and this is why Stop raises it again when a start had cleared it. In the
    // case with ClearStop during Stopping the request is down, so the state alone has to refuse
    // the failed pass and the session start. With overlapping stops the first TornDown reaches
    // Stopped and the second gives no line.
    return {
        {"a stop tears down, a second one finds Stopped",
            concat(s_toDefinitions, {Input::RequestStop, Event::Stop, Event::TornDown, Event::Stop}),
            afterDefinitions({"state Stopping <- SecurityDefinitionsRecoveryFinished (logged)",
                "do CancelReconnect|Teardown", "state Stopped <- Stopping (logged)", "do CancelReconnect"}),
            S::Stopped},
        {"overlapping stops both tear down, Stopping reported once",
            concat(s_toDefinitions, {Input::RequestStop, Event::Stop, Event::Stop, Event::TornDown, Event::TornDown}),
            afterDefinitions({"state Stopping <- SecurityDefinitionsRecoveryFinished (logged)",
                "do CancelReconnect|Teardown", "do CancelReconnect|Teardown", "state Stopped <- Stopping (logged)"}),
            S::Stopped},
        {"a requested stop silences the library's reports",
            concat(s_toDefinitions,
                {Input::RequestStop, Event::FeedRecovering, Event::FeedsReady, Event::DefinitionsReceived,
                    Event::DefinitionsFailed, Event::ReplayRefused, Event::ReplayUsedUp, Event::FeedsStartFailed,
                    Event::FeedHandlerFailed, Event::SessionStart, Event::SessionStartFailed, Event::ReplayEnded,
                    Event::AttemptsUsedUp}),
            afterDefinitions({"do TellReplayFinished", "do ReportNoAttemptsLeft|FinishReplay"}),
            S::SecurityDefinitionsRecoveryFinished},
        {"a failed pass while Stopping asks for no reconnect",
            concat(s_toDefinitions,
                {Input::RequestStop, Event::Stop, Input::ClearStop, Event::DefinitionsFailed, Event::ReplayRefused,
                    Event::SessionStart}),
            afterDefinitions(
                {"state Stopping <- SecurityDefinitionsRecoveryFinished (logged)", "do CancelReconnect|Teardown"}),
            S::Stopping},
        {"a restart: its stop, then a session start without Started",
            concat(s_toDefinitions,
                {Event::FeedsReady, Input::RequestStop, Event::Stop, Event::TornDown, Input::ClearStop,
                    Event::SessionStart}),
            afterDefinitions({"state BooksResynchronizationStarted <- SecurityDefinitionsRecoveryFinished (logged)",
                "state BooksResynchronizationFinished <- BooksResynchronizationStarted (logged)",
                "state Stopping <- BooksResynchronizationFinished (logged)", "do CancelReconnect|Teardown",
                "state Stopped <- Stopping (logged)", "state SecurityDefinitionsRecoveryStarted <- Stopped (logged)",
                "do StartSession"}),
            S::SecurityDefinitionsRecoveryStarted},
        {"a stop asked in the Started callback: no session start, the stop's teardown ends it",
            {Event::Start, Input::RequestStop, Event::SessionStart, Event::Stop, Event::TornDown, Event::SessionStart,
                Event::StartFailed},
            {"state Started <- Stopped (logged)", "state Stopping <- Started (logged)", "do CancelReconnect|Teardown",
                "state Stopped <- Stopping (logged)"},
            S::Stopped},
        {"a stop whose early request a start cleared raises it again as it enters Stopping",
            {Input::RequestStop, Event::Start, Event::Stop, Event::SessionStart, Event::TornDown, Event::SessionStart},
            {"state Started <- Stopped (logged)", "state Stopping <- Started (logged)", "do CancelReconnect|Teardown",
                "state Stopped <- Stopping (logged)"},
            S::Stopped},
        {"a stop that found Stopped is cleared by the start that follows",
            {Input::RequestStop, Event::Stop, Event::Start, Event::SessionStart},
            {"do CancelReconnect", "state Started <- Stopped (logged)",
                "state SecurityDefinitionsRecoveryStarted <- Started (logged)", "do StartSession"},
            S::SecurityDefinitionsRecoveryStarted},
        {"start's failure while the stop tears down leaves Stopped to the teardown",
            {Event::Start, Input::RequestStop, Event::Stop, Event::StartFailed, Event::TornDown},
            {"state Started <- Stopped (logged)", "state Stopping <- Started (logged)", "do CancelReconnect|Teardown",
                "state Stopped <- Stopping (logged)"},
            S::Stopped},
        {"start's failure before the stop's event: Stopped, and the stop finds it",
            {Event::Start, Input::RequestStop, Event::StartFailed, Event::Stop},
            {"state Started <- Stopped (logged)", "state Stopped <- Started (logged)", "do CancelReconnect"},
            S::Stopped},
        {"start after a stop, the old request still raised",
            concat(s_toDefinitions, {Input::RequestStop, Event::Stop, Event::TornDown, Event::Start}),
            afterDefinitions({"state Stopping <- SecurityDefinitionsRecoveryFinished (logged)",
                "do CancelReconnect|Teardown", "state Stopped <- Stopping (logged)",
                "state Started <- Stopped (logged)"}),
            S::Started},
    };
}

TEST(HandlerLifecycleTest, EveryRoadFromStoppedReportsItsChangesAndAsksForItsActions)
{
    // Both groups run through the same loop; they are built by two functions only to keep starts
    // and stops apart.
    std::vector<RoadCase> cases = startRoadCases();
    const std::vector<RoadCase> stops = stopRoadCases();
    cases.insert(cases.end(), stops.begin(), stops.end());
    for (const RoadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so every road begins in Stopped with an empty log and no
        // request raised.
        Rig rig;
        rig.run(c.inputs);
        // The whole list is compared, so an extra line, a missing one or two in the wrong order
        // fail alike.
        EXPECT_EQ(rig.lines, c.lines);
        EXPECT_EQ(rig.lifecycle.state(), c.end);
    }
}

// Every (state, event) pair once a stop is requested: only the client's
// calls, the stop's own steps and what tells the client of an end remain.
TEST(HandlerLifecycleTest, ARequestedStopLeavesOnlyTheClientsCallsAndTheEnds)
{
    // The states are listed by hand, so a state added to the handler has to be added here to be
    // covered. The events are counted up to Event::Count and need no such care.
    const S::Enum states[] = {S::Stopped, S::Stopping, S::Started, S::SecurityDefinitionsRecoveryStarted,
        S::SecurityDefinitionsRecoveryFinished, S::BooksResynchronizationStarted, S::BooksResynchronizationFinished};
    for (S::Enum state : states)
        for (std::int32_t e = 0; e < Event::Count; ++e)
        {
            const Event::Enum event = static_cast<Event::Enum>(e);
            SCOPED_TRACE(std::string(S::toString(state)) + " event " + std::to_string(e));
            // step takes the state and the request as arguments and needs no lifecycle object.
            // That lets the test ask about pairs that no road above reaches, such as TornDown in
            // BooksResynchronizationStarted.
            const HandlerLifecycle::Step step = HandlerLifecycle::step(state, true, event);
            switch (event)
            {
            case Event::Start:
            case Event::Stop:
            case Event::TornDown:
                // Only the presence of an answer is checked for these three. What Stop does
                // outside Stopped is checked after the switch, and the roads cover the rest.
                EXPECT_TRUE(step.listed);
                break;
            case Event::StartFailed:
                // A stop that entered Stopping ends the run itself.
                EXPECT_EQ(step.listed, state != S::Stopping);
                break;
            case Event::AttemptsUsedUp:
                // The client still has to learn that no attempt is left, and the replay still has
                // to finish, even though no further attempt will be made.
                EXPECT_EQ(step.actions, Action::ReportNoAttemptsLeft | Action::FinishReplay);
                EXPECT_EQ(step.next, state);
                break;
            case Event::ReplayEnded:
            case Event::ReplayCut:
                // Without a stop, ReplayEnded also asks for WarnReplayLeftovers. Once a stop is
                // requested both ends give the same answer, without that warning.
                EXPECT_EQ(step.actions, Action::TellReplayFinished);
                EXPECT_EQ(step.next, state);
                break;
            default:
                // A pair that is not listed must also be harmless: no action, and the same state.
                // An event added later falls in here and has to be ignored after a stop until it
                // gets a case of its own.
                EXPECT_FALSE(step.listed);
                EXPECT_EQ(step.actions, Action::None);
                EXPECT_EQ(step.next, state);
                break;
            }
            // Stopping counts too: a second stop that overlaps the first asks for the teardown
            // again. Stopped is left out because there is no run to tear down.
            const bool stopLeadsToStopping = event == Event::Stop && state != S::Stopped;
            if (stopLeadsToStopping)
            {
                EXPECT_EQ(step.next, S::Stopping);
                EXPECT_EQ(step.actions, Action::CancelReconnect | Action::Teardown);
            }
        }
}

// Counts the changes into each state, from any thread.
class CountingRecorder : public HandlerStateChangeListener
{
public:
    void onHandlerStateChange(const HandlerStateChange& change) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++into_[change.newState];
    }

    // Takes the lock and is not const because reading a state that was not entered yet inserts a
    // zero for it into the map.
    int into(S::Enum state)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return into_[state];
    }

private:
    std::mutex mutex_;
    std::map<int, int> into_;
};

// A feed thread reporting recoveries and readiness while the client stops:
// the stop's change happens once, and nothing moves the state after it.
TEST(HandlerLifecycleTest, AStopRacingFeedReportsEndsStoppingOnce)
{
    Logging::LogFacility facility("Handler");
    CountingRecorder recorder;
    ListenerHolder holder;
    holder.set(&recorder);
    HandlerLifecycle lifecycle(holder, facility, nullptr);
    // The feed reports change nothing before the definitions have arrived, so the lifecycle is
    // brought to SecurityDefinitionsRecoveryFinished before the feed thread starts.
    for (Event::Enum event : {Event::Start, Event::SessionStart, Event::DefinitionsReceived})
        lifecycle.apply(event);

    // Set once the Stop event has been applied; the feed thread counts its last hundred rounds
    // from the first one that sees it.
    std::atomic<bool> stopped {false};
    std::thread feeds(
        [&]
        {
            // Until the stop has happened, and a few rounds after it.
            for (int afterStop = 0; afterStop < 100;)
            {
                // Each round after the first goes from BooksResynchronizationFinished to
                // BooksResynchronizationStarted and back, so there is nearly always a change under
                // way for the stop to collide with.
                lifecycle.apply(Event::FeedRecovering);
                lifecycle.apply(Event::FeedsReady);
                if (stopped.load(std::memory_order_acquire))
                    ++afterStop;
            }
        });
    // Let the feed thread run first for a while: wait for its changes.
    while (recorder.into(S::BooksResynchronizationFinished) < 50)
        std::this_thread::yield();
    // From here on the feed reports are to be ignored, even before the Stop event itself has moved
    // the state.
    lifecycle.requestStop();
    const std::uint32_t actions = lifecycle.apply(Event::Stop);
    // Raised only after apply has returned, so that the rounds counted afterwards meet a lifecycle
    // that is already in Stopping.
    stopped.store(true, std::memory_order_release);
    // Joined before the checks, so the final state and the counts can no longer move while they
    // are read.
    feeds.join();

    EXPECT_EQ(actions, Action::CancelReconnect | Action::Teardown);
    // The state stays at Stopping because this test applies no TornDown.
    EXPECT_EQ(lifecycle.state(), S::Stopping);
    EXPECT_EQ(recorder.into(S::Stopping), 1);
}

// "<new> <- <old>" for each change, from any thread.
class LineRecorder : public HandlerStateChangeListener
{
public:
    void onHandlerStateChange(const HandlerStateChange& change) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::string(S::toString(change.newState)) + " <- " + S::toString(change.oldState));
    }

    std::vector<std::string> lines()
    {
        // The lines are copied out under the lock, so the caller can go through them without
        // holding it.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A stop on one thread racing a start on another, as the handler makes
// them: the start applies Start and then its session start; the stop
// raises its request, applies Stop and, when asked, reports its teardown.
// Whichever comes first, the stop is never lost and never undone: when its
// Stop found the run it ends Stopped and stays there (no session start
// from Stopped), and when it found Stopped the start's run goes on.
TEST(HandlerLifecycleTest, AStopRacingAStartIsKeptOrComesBeforeIt)
{
    int stoppedRuns = 0;
    int startedRuns = 0;
    // Which thread comes first is up to the scheduler, so the race is repeated with new objects
    // each round to give both orders a chance.
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE(round);
        Logging::LogFacility facility("Handler");
        LineRecorder recorder;
        ListenerHolder holder;
        holder.set(&recorder);
        HandlerLifecycle lifecycle(holder, facility, nullptr);
        std::atomic<int> ready {0};
        // A meeting point for the two threads: each adds one and spins until the count is 2, so
        // their calls start as close together as possible. The count is not reset, so it serves
        // one meeting and each round makes its own.
        auto together = [&ready] {
            ready.fetch_add(1, std::memory_order_acq_rel);
            while (ready.load(std::memory_order_acquire) < 2)
                std::this_thread::yield();
        };
        // A plain variable is enough: the stopper writes it and this thread reads it only after
        // the join.
        std::uint32_t stopActions = 0;
        std::thread stopper([&] {
            together();
            lifecycle.requestStop();
            stopActions = lifecycle.apply(Event::Stop);
            // Only a stop that found a run reports a teardown. One that found Stopped gets
            // CancelReconnect alone and applies nothing more.
            if ((stopActions & Action::Teardown) != 0)
                lifecycle.apply(Event::TornDown);
        });
        together();
        // Applied as a plain event, without a ticket, so a stop that came wholly before it does
        // not prevent the run; Start clears the request that stop left raised.
        lifecycle.apply(Event::Start);
        lifecycle.apply(Event::SessionStart);
        stopper.join();

        const bool foundTheRun = (stopActions & Action::Teardown) != 0;
        const std::vector<std::string> lines = recorder.lines();
        // This change would mean that the session start had revived a run already stopped. It must
        // not appear in either order, since the start's own session start comes from Started.
        for (const std::string& line : lines)
            EXPECT_NE(line, "SecurityDefinitionsRecoveryStarted <- Stopped");
        if (foundTheRun)
        {
            ++stoppedRuns;
            EXPECT_EQ(lifecycle.state(), S::Stopped);
            // The request outlives the teardown, and it is what makes a SessionStart arriving
            // after Stopped come to nothing.
            EXPECT_TRUE(lifecycle.stopRequested());
            // The state word orders the changes; their calls to the state
            // listener run after it on each thread, so the start's own
            // "Started" may still be told after the stop's "Stopped". Nothing
            // else may come after it.
            const auto stopped = std::find(lines.begin(), lines.end(), "Stopped <- Stopping");
            // An ASSERT, because the loop below starts one past this position and needs it to
            // exist.
            ASSERT_NE(stopped, lines.end());
            for (auto after = stopped + 1; after != lines.end(); ++after)
                EXPECT_EQ(*after, "Started <- Stopped");
        }
        else
        {
            ++startedRuns;
            EXPECT_EQ(lifecycle.state(), S::SecurityDefinitionsRecoveryStarted);
            // The stop came first and raised the request; the Start that followed has cleared it.
            EXPECT_FALSE(lifecycle.stopRequested());
        }
    }
    // Both orders happen in practice; neither is required.
    std::cout << "stop found the run " << stoppedRuns << " times, Stopped " << startedRuns << " times\n";
}

// The client's start takes the number of stops when it is asked; its Start
// step leaves Stopped only while that number is unchanged. A stop asked in
// between, whatever the state then, ends the start before it begins; a
// start asked after the stop runs.
TEST(HandlerLifecycleTest, AStartLeavesStoppedOnlyIfNoStopWasAskedSinceItWas)
{
    struct Case
    {
        const char* name;
        // Stops asked between the ticket and the Start step.
        int stopsBetween;
        // What start returns for the old ticket: None when it goes ahead, Abandon when a stop was
        // asked since.
        std::uint32_t actions;
        S::Enum state;
        bool stopRequested;
    };
    const Case cases[] = {
        {"no stop since", 0, Action::None, S::Started, false},
        {"one stop since", 1, Action::Abandon, S::Stopped, true},
        {"two stops since", 2, Action::Abandon, S::Stopped, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Taken before the stops, as the client's start does. With one stop in between, the count
        // no longer matches the ticket, and start answers Abandon and leaves Stopped in place.
        const std::uint32_t ticket = rig.lifecycle.stopCount();
        for (int i = 0; i < c.stopsBetween; ++i)
        {
            rig.lifecycle.requestStop();
            // The lifecycle is still in Stopped, so these stops change no state; only the number
            // of stops tells the start about them.
            rig.lifecycle.apply(Event::Stop);
        }
        EXPECT_EQ(rig.lifecycle.start(ticket), c.actions);
        EXPECT_EQ(rig.lifecycle.state(), c.state);
        // An abandoned start leaves the request raised, unlike a start that goes ahead.
        EXPECT_EQ(rig.lifecycle.stopRequested(), c.stopRequested);
        // A start asked now, after those stops, runs.
        if (c.state == S::Stopped)
        {
            // The ticket is taken afresh, so the earlier stops no longer count against it, and the
            // start clears the request they left.
            EXPECT_EQ(rig.lifecycle.start(rig.lifecycle.stopCount()), Action::None);
            EXPECT_EQ(rig.lifecycle.state(), S::Started);
            EXPECT_FALSE(rig.lifecycle.stopRequested());
        }
    }
}

// Changes handed to a sink carry serial numbers in the order the word made
// them; told in that order, a start and a stop racing on two threads never
// give Started after the Stopped that follows it. The stop is asked after
// the start's ticket, so it always wins: the run ends Stopped.
TEST(HandlerLifecycleTest, ASinkTellsTheChangesInTheOrderOfTheWord)
{
    class Sink : public HandlerLifecycle::Sink
    {
    public:
        void stateChanged(std::uint32_t serial, const HandlerStateChange& change) override
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The map sorts by serial number, so the changes can arrive in any order from the two
            // threads and still be read back in the order they were made.
            changes_.emplace(serial, std::string(S::toString(change.newState)) + " <- " + S::toString(change.oldState));
        }
        // In the order of the serials, checking none is missing.
        std::vector<std::string> ordered()
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::vector<std::string> result;
            // The serials are expected to start at 1 and to rise by one. A gap would mean a change
            // that was made but not handed to the sink.
            std::uint32_t expected = 1;
            for (const auto& change : changes_)
            {
                EXPECT_EQ(change.first, expected++);
                result.push_back(change.second);
            }
            return result;
        }

    private:
        std::mutex mutex_;
        std::map<std::uint32_t, std::string> changes_;
    };
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE(round);
        Logging::LogFacility facility("Handler");
        ListenerHolder holder;
        HandlerLifecycle lifecycle(holder, facility, nullptr);
        Sink sink;
        // Set before either thread starts, so that the first change already goes to the sink. The
        // holder has no listener in this test.
        lifecycle.setSink(&sink);
        // Taken before the threads meet, so the stop is certain to be asked after it, whichever
        // thread runs first.
        const std::uint32_t ticket = lifecycle.stopCount();
        std::atomic<int> ready {0};
        auto together = [&ready] {
            ready.fetch_add(1, std::memory_order_acq_rel);
            while (ready.load(std::memory_order_acquire) < 2)
                std::this_thread::yield();
        };
        std::thread stopper([&] {
            together();
            lifecycle.requestStop();
            if ((lifecycle.apply(Event::Stop) & Action::Teardown) != 0)
                lifecycle.apply(Event::TornDown);
        });
        together();
        const bool began = (lifecycle.start(ticket) & Action::Abandon) == 0;
        // Applied even when the start was abandoned. The state is Stopped then, from which a
        // session could begin, so the raised request has to refuse it.
        lifecycle.apply(Event::SessionStart);
        stopper.join();
        // Either the start left Stopped before the stop was counted, and the
        // stop found its run and tore it down, or it found the stop counted
        // and never began: Stopped either way, and nothing told after it.
        const std::vector<std::string> told = sink.ordered();
        // Holds in both orders: an abandoned start does not clear the request, and a stop that
        // found the run leaves it raised.
        EXPECT_TRUE(lifecycle.stopRequested());
        EXPECT_EQ(lifecycle.state(), S::Stopped);
        const auto stopped = std::find(told.begin(), told.end(), "Stopped <- Stopping");
        // The change is missing when the start was abandoned, since the stop then found Stopped
        // and had nothing to tear down.
        if (stopped != told.end())
        {
            // Stricter than the listener's race above, which lets a late "Started <- Stopped"
            // pass: put in serial order, that change has to come before the stop's.
            EXPECT_EQ(std::vector<std::string>(stopped + 1, told.end()), std::vector<std::string>());
        }
        if (!began)
        {
            // With the start abandoned, neither the stop nor the session start may have made a
            // change, so the sink must have been told nothing at all.
            EXPECT_EQ(told, std::vector<std::string>());
        }
    }
}

}
}
}
}
}
