/*
 * Drives RecoveryMachine with scripted events and compares each answer with the expected one, with
 * no feed, log or TCP connection involved. A script starts a fresh machine with a pair of options,
 * feeds it events with the facts that hold at that moment, and expects a list of actions, a state
 * and a draining flag. The order of the steps matters, because an event is answered by what the
 * earlier ones left behind. One test walks the accepted sequences of two tables; the other brings
 * the machine to a situation and tries events that do not belong there.
 */
#include "cme/channel/RecoveryMachine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace RecoveryMachineTestLocal
{
namespace
{

using Event = RecoveryMachine::Event;
using State = RecoveryMachine::State;
using Facts = RecoveryMachine::Facts;

// Passed for steps after the join where TCP recovery is not to be had: a Gap then leads to a
// snapshot recovery or a write-off, as the gap option says, or just waits for an instrument
// recovery that is already running.
const Facts none;
// With these facts a Gap is answered by RecoverOverTcp under both gap options the tables try, so
// the option matters only once TCP has failed. A Failure with the same facts is not sent to TCP.
const Facts tcp {true, false, false};
// Differs from joining only in the second flag, which turns the answer to a JoinGap under
// J::Instruments from BeginInstrumentRecovery into RecoverInstrumentsFromCache.
const Facts cache {false, true, true};
// With the third flag set the join option decides how far a recovery goes, without it the gap
// option. Under J::Instruments and G::RecoverMarketState, CacheRecovered with joining ends in
// Realtime, while InstrumentsRecovered with none goes on to a market recovery.
const Facts joining {false, false, true};

// One event and the whole answer expected to it. State and draining are those after the event, and
// the next step starts from them.
struct Step
{
    Event::Enum event;
    // Given anew with every event, so they may change within a case: a join's first steps carry
    // joining and its last ones none.
    Facts facts;
    State::Enum state;
    // The actions, each followed by a space.
    std::string actions;
    // Kept apart from the state, as neither follows from the other: Realtime occurs with true and
    // with false, and TcpRecovering and MarketRecovering also occur with true.
    bool draining;
};

// Flattens the actions in the order the transition holds them, so that one string comparison
// covers their names, number and order. SkipGap followed by Drain gives "SkipGap Drain " with the
// space at the end, and a transition without actions gives an empty string.
std::string text(const RecoveryMachine::Transition& transition)
{
    std::string out;
    for (RecoveryMachine::Action::Enum action : transition)
    {
        out += toStr(action);
        out += ' ';
    }
    return out;
}

// One road through the machine: the options it starts with, then its steps.
struct TransitionCase
{
    const char* name;
    // Passed to start once per case, together with the gap option, and fixed for all its steps.
    JoinRecoveryOptions::Enum join;
    GapAndErrorHandlingOptions::Enum gaps;
    // Run on one machine without a restart, so a step added in the middle changes the situation
    // that the later ones start from.
    std::vector<Step> steps;
};

// A join under each of its recovery options (none, the instruments from the
// cache or the feed, the market state too), and what ends or fails it.
std::vector<TransitionCase> joinCases()
{
    using J = JoinRecoveryOptions;
    using G = GapAndErrorHandlingOptions;
    // In the first row the join's own drain is cut short by a Gap. Its RaiseResumed is not given
    // there: draining goes false with BeginMarketRecovery, and the row's only RaiseResumed comes
    // with the Drained that ends the market recovery's drain. CloseMarketRecovery and
    // ReportMarketEnd wait for that Drained too, so the queue is processed before the end is
    // reported. An unusable cache gets a ReportInstrumentEnd of its own before the feed recovery
    // begins. InstrumentLoopRestarted reports an end without beginning again, while
    // InstrumentsFailed does both.
    return {
        {"join without recovery: a drain that hands over to the snapshots leaves resumed to their end", J::Disabled,
         G::RecoverMarketState,
         {{Event::JoinGap, joining, State::Realtime, "SkipGap Drain ", true},
          {Event::Gap, none, State::MarketRecovering, "RaiseGap BeginMarketRecovery ", false},
          {Event::MarketRecovered, none, State::Realtime, "LogMarketFinished SkipToMarketCutOff Drain ", true},
          {Event::Drained, none, State::Realtime, "CloseMarketRecovery ReportMarketEnd RaiseResumed ", false}}},
        {"join without recovery: a failure in the drain hands over to the instruments", J::Disabled,
         G::RecoverInstrumentsAndMarketState,
         {{Event::JoinGap, joining, State::Realtime, "SkipGap Drain ", true},
          {Event::Failure, none, State::InstrumentRecovering, "RaiseFailure ReportSuspended BeginInstrumentRecovery ",
           false}}},
        {"join without recovery: a failure of the first packet recovers nothing", J::Disabled,
         G::RecoverMarketState,
         {{Event::JoinGap, joining, State::Realtime, "SkipGap Drain ", true},
          {Event::Failure, joining, State::Realtime, "RaiseFailure ReportSuspended SkipToQueueHead Drain ", true},
          {Event::Drained, none, State::Realtime, "RaiseResumed ", false}}},
        {"join without recovery, queue drained", J::Disabled, G::ContinueProcessing,
         {{Event::JoinGap, joining, State::Realtime, "SkipGap Drain ", true},
          {Event::Drained, none, State::Realtime, "RaiseResumed ", false}}},
        {"join from the cache, instruments only", J::Instruments, G::RecoverMarketState,
         {{Event::JoinGap, cache, State::InstrumentRecovering, "RecoverInstrumentsFromCache ", false},
          {Event::CacheRecovered, joining, State::Realtime, "ReportInstrumentEnd SkipToQueueHead Drain ", true},
          {Event::Drained, none, State::Realtime, "", false}}},
        {"join from an unusable cache: the feed takes over", J::Instruments, G::RecoverMarketState,
         {{Event::JoinGap, cache, State::InstrumentRecovering, "RecoverInstrumentsFromCache ", false},
          {Event::CacheUnusable, joining, State::InstrumentRecovering,
           "ReportInstrumentEnd BeginInstrumentRecovery ", false},
          {Event::InstrumentLoopRestarted, joining, State::InstrumentRecovering, "ReportInstrumentEnd ", false},
          {Event::InstrumentsFailed, joining, State::InstrumentRecovering,
           "ReportInstrumentEnd BeginInstrumentRecovery ", false}}},
        {"join from the feed with market state", J::InstrumentsAndMarketState, G::RecoverMarketState,
         {{Event::JoinGap, joining, State::InstrumentRecovering, "BeginInstrumentRecovery ", false},
          {Event::InstrumentsRecovered, joining, State::MarketRecovering, "ReportInstrumentEnd BeginMarketRecovery ",
           false},
          {Event::MarketIncomplete, joining, State::MarketRecovering, "ReportMarketEnd RestartMarketRecovery ", false},
          {Event::MarketRecovered, none, State::Realtime, "LogMarketFinished SkipToMarketCutOff Drain ", true},
          {Event::Drained, none, State::Realtime, "CloseMarketRecovery ReportMarketEnd RaiseResumed ", false}}},
        {"a failed market recovery at a join without market state resumes", J::Instruments,
         G::RecoverMarketState,
         {{Event::Gap, none, State::MarketRecovering, "RaiseGap BeginMarketRecovery ", false},
          {Event::MarketFailed, joining, State::Realtime, "ReportMarketEnd SkipToQueueHead Drain ", true}}},
    };
}

// A gap or a failure once joined: recovered over TCP or from the snapshots,
// written off, nested in a drain, met while the instrument feed recovers;
// and a stop.
std::vector<TransitionCase> gapAndFailureCases()
{
    using J = JoinRecoveryOptions;
    using G = GapAndErrorHandlingOptions;
    // A Gap met in a drain keeps draining true while TCP recovers it. If TcpSucceeded comes at
    // once, it closes the inner recovery with ReportTcpEnd and RaiseResumed before Drain, and the
    // later Drained reports the outer one: two gaps, two ends. After a TcpWaiting the drain is
    // over, and the same event gives only LogTcpFinished, SkipGap and Drain. A recovery can also
    // outlast its state: in the row of the write-off during the market recovery a Gap moves
    // MarketRecovering to Realtime, yet MarketRecovered is still accepted there.
    return {
        {"gap over TCP", J::Disabled, G::RecoverMarketState,
         {{Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::TcpSucceeded, tcp, State::Realtime, "LogTcpFinished SkipGap Drain ", true},
          {Event::Drained, tcp, State::Realtime, "ReportTcpEnd RaiseResumed ", false}}},
        {"gap without TCP written off", J::Disabled, G::ContinueProcessing,
         {{Event::Gap, none, State::Realtime, "RaiseGap DropPendingTrades SkipGap Drain ", true},
          {Event::Drained, none, State::Realtime, "RaiseResumed ", false}}},
        {"gap without TCP recovers market state", J::Disabled, G::RecoverMarketState,
         {{Event::Gap, none, State::MarketRecovering, "RaiseGap BeginMarketRecovery ", false},
          {Event::MarketFailed, none, State::MarketRecovering, "ReportMarketEnd BeginMarketRecovery ", false}}},
        {"gap without TCP recovers instruments and market state", J::Disabled, G::RecoverInstrumentsAndMarketState,
         {{Event::Gap, none, State::InstrumentRecovering, "RaiseGap BeginInstrumentRecovery ", false},
          {Event::InstrumentsRecovered, none, State::MarketRecovering, "ReportInstrumentEnd BeginMarketRecovery ",
           false},
          {Event::MarketFailed, none, State::InstrumentRecovering, "ReportMarketEnd BeginInstrumentRecovery ",
           false}}},
        {"TCP fails, gap written off", J::Disabled, G::ContinueProcessing,
         {{Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::TcpFailed, tcp, State::Realtime, "ReportTcpFailure DropPendingTrades SkipGap Drain ", true},
          {Event::Drained, tcp, State::Realtime, "RaiseResumed ", false}}},
        {"TCP fails into a market recovery", J::Disabled, G::RecoverMarketState,
         {{Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::TcpFailed, tcp, State::MarketRecovering, "ReportTcpFailure BeginMarketRecovery ", false}}},
        {"nested gap in the drain recovered over TCP", J::Disabled, G::RecoverMarketState,
         {{Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::TcpSucceeded, tcp, State::Realtime, "LogTcpFinished SkipGap Drain ", true},
          {Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", true},
          {Event::TcpSucceeded, tcp, State::Realtime, "LogTcpFinished SkipGap ReportTcpEnd RaiseResumed Drain ",
           true},
          {Event::Drained, tcp, State::Realtime, "ReportTcpEnd RaiseResumed ", false}}},
        {"nested TCP recovery fails into a market recovery without the outer's end", J::Disabled,
         G::RecoverMarketState,
         {{Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::TcpSucceeded, tcp, State::Realtime, "LogTcpFinished SkipGap Drain ", true},
          {Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", true},
          {Event::TcpFailed, tcp, State::MarketRecovering, "ReportTcpFailure BeginMarketRecovery ", false}}},
        {"nested TCP recovery fails, written off inside the drain", J::Disabled, G::ContinueProcessing,
         {{Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::TcpSucceeded, tcp, State::Realtime, "LogTcpFinished SkipGap Drain ", true},
          {Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", true},
          {Event::TcpFailed, tcp, State::Realtime,
           "ReportTcpFailure DropPendingTrades SkipGap RaiseResumed Drain ", true},
          {Event::Failure, tcp, State::Realtime, "RaiseFailure DropPendingTrades Drain ", true},
          {Event::Drained, tcp, State::Realtime, "ReportTcpEnd RaiseResumed ", false}}},
        {"nested gap whose answer the log gives later ends the drain", J::Disabled, G::RecoverMarketState,
         {{Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::TcpSucceeded, tcp, State::Realtime, "LogTcpFinished SkipGap Drain ", true},
          {Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", true},
          {Event::TcpWaiting, tcp, State::TcpRecovering, "", false},
          {Event::TcpSucceeded, tcp, State::Realtime, "LogTcpFinished SkipGap Drain ", true}}},
        {"failure written off", J::Disabled, G::ContinueProcessing,
         {{Event::Failure, none, State::Realtime, "RaiseFailure DropPendingTrades Drain ", true},
          {Event::Drained, none, State::Realtime, "", false}}},
        {"failure recovers market state", J::Disabled, G::RecoverMarketState,
         {{Event::Failure, none, State::MarketRecovering, "RaiseFailure ReportSuspended BeginMarketRecovery ", false},
          {Event::Failure, none, State::MarketRecovering, "RaiseFailure ReportSuspended BeginMarketRecovery ", false},
          {Event::MarketRecovered, none, State::Realtime, "LogMarketFinished SkipToMarketCutOff Drain ", true},
          {Event::Failure, none, State::MarketRecovering, "RaiseFailure ReportSuspended BeginMarketRecovery ",
           false}}},
        {"failure while the instrument feed recovers waits for it", J::Instruments, G::RecoverMarketState,
         {{Event::JoinGap, joining, State::InstrumentRecovering, "BeginInstrumentRecovery ", false},
          {Event::Failure, none, State::InstrumentRecovering, "RaiseFailure ReportSuspended ", false},
          {Event::Gap, none, State::InstrumentRecovering, "RaiseGap ", false},
          {Event::InstrumentsRecovered, none, State::MarketRecovering, "ReportInstrumentEnd BeginMarketRecovery ",
           false}}},
        {"a TCP recovery that fails while the instrument feed recovers waits for it", J::Instruments,
         G::RecoverMarketState,
         {{Event::JoinGap, joining, State::InstrumentRecovering, "BeginInstrumentRecovery ", false},
          {Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::TcpFailed, tcp, State::InstrumentRecovering, "ReportTcpFailure ", false},
          {Event::InstrumentsRecovered, none, State::MarketRecovering, "ReportInstrumentEnd BeginMarketRecovery ",
           false}}},
        {"failure recovers instruments and market state", J::Disabled, G::RecoverInstrumentsAndMarketState,
         {{Event::Failure, none, State::InstrumentRecovering,
           "RaiseFailure ReportSuspended BeginInstrumentRecovery ", false}}},
        {"a write-off during the market recovery: its end comes after a gap moved the state on",
         J::InstrumentsAndMarketState, G::ContinueProcessing,
         {{Event::JoinGap, joining, State::InstrumentRecovering, "BeginInstrumentRecovery ", false},
          {Event::InstrumentsRecovered, joining, State::MarketRecovering, "ReportInstrumentEnd BeginMarketRecovery ",
           false},
          {Event::Failure, none, State::MarketRecovering, "RaiseFailure DropPendingTrades Drain ", true},
          {Event::Drained, none, State::MarketRecovering, "", false},
          {Event::Gap, none, State::Realtime, "RaiseGap DropPendingTrades SkipGap Drain ", true},
          {Event::Drained, none, State::Realtime, "RaiseResumed ", false},
          {Event::MarketRecovered, none, State::Realtime, "LogMarketFinished SkipToMarketCutOff Drain ", true},
          {Event::Drained, none, State::Realtime, "CloseMarketRecovery ReportMarketEnd RaiseResumed ", false}}},
        {"the log's TCP answer after a queued packet's failure began a market recovery", J::Disabled,
         G::RecoverMarketState,
         {{Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::TcpWaiting, tcp, State::TcpRecovering, "", false},
          {Event::Failure, tcp, State::MarketRecovering, "RaiseFailure ReportSuspended BeginMarketRecovery ", false},
          {Event::TcpSucceeded, tcp, State::Realtime, "LogTcpFinished SkipGap Drain ", true}}},
        {"stop", J::InstrumentsAndMarketState, G::RecoverMarketState,
         {{Event::Gap, tcp, State::TcpRecovering, "RaiseGap RecoverOverTcp ", false},
          {Event::Stop, tcp, State::Stopped, "", false}}},
    };
}

// Plays each case on a machine of its own. The checks are EXPECTs, so a wrong step does not stop
// the case; as later steps build on it, the first failure of a case is the one to look at.
TEST(RecoveryMachine, Transitions)
{
    // Copied into one list so that both tables go through the same loop. The order of the cases
    // carries no meaning, since no two share a machine.
    std::vector<TransitionCase> cases = joinCases();
    const std::vector<TransitionCase> gapsAndFailures = gapAndFailureCases();
    cases.insert(cases.end(), gapsAndFailures.begin(), gapsAndFailures.end());
    for (const TransitionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecoveryMachine machine;
        machine.start(c.join, c.gaps);
        // Starting leaves the machine in Realtime under all the options used here, even when a
        // join recovery is wanted: that one begins only with JoinGap.
        EXPECT_EQ(State::Realtime, machine.state());
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step& step = c.steps[i];
            // Counted from 0, so "step 2" in a failure message is the third entry of the case.
            SCOPED_TRACE("step " + std::to_string(i));
            const RecoveryMachine::Transition transition = machine.on(step.event, step.facts);
            // Checked apart from the actions, because an accepted event may have none either, as
            // TcpWaiting and Stop show.
            EXPECT_FALSE(transition.refused);
            EXPECT_EQ(step.actions, text(transition));
            // Compared by name, so that a failure shows readable states. The next line then checks
            // that the machine holds the same state as the transition it returned.
            EXPECT_STREQ(toStr(step.state), toStr(transition.state));
            EXPECT_EQ(step.state, machine.state());
            // Does not simply mirror the Drain action: a nested Gap over TCP expects true with
            // only RaiseGap and RecoverOverTcp as its actions.
            EXPECT_EQ(step.draining, machine.draining());
        }
    }
}

// An event that cannot happen changes nothing: the end of a recovery that
// does not run, the end of a drain that does not run, and anything between
// two runs.
TEST(RecoveryMachine, RefusedEvents)
{
    using J = JoinRecoveryOptions;
    using G = GapAndErrorHandlingOptions;
    // An event on the way to the situation. Unlike Step it has no expected answer, since the test
    // only asks that the event is accepted and then checks where the whole path ended.
    struct Reach
    {
        Event::Enum event;
        Facts facts;
    };
    // A situation, the path to it and events that must be refused in it. Leaving an event out of
    // the list makes no claim that it is accepted: the row "TCP recovery ended" tries the TCP ends
    // alone.
    struct Case
    {
        const char* name;
        J::Enum join;
        G::Enum gaps;
        // From the start to the situation.
        std::vector<Reach> steps;
        // Checked before the refused event as a precondition, and after it as the value that must
        // not have moved; the same goes for draining.
        State::Enum state;
        bool draining;
        std::vector<Event::Enum> refused;
    };
    // Grouped by the recovery they answer, so that a row can name whole groups. TcpWaiting belongs
    // here although it leaves the recovery running, because it too makes sense only while one
    // runs.
    const std::vector<Event::Enum> tcpEnds {Event::TcpSucceeded, Event::TcpFailed, Event::TcpWaiting};
    // Separate from cacheEnds although both kinds of recovery show State::InstrumentRecovering:
    // the machine has to remember its source, and refuse CacheRecovered while the feed is used and
    // InstrumentsRecovered while the cache is.
    const std::vector<Event::Enum> feedEnds {Event::InstrumentsRecovered, Event::InstrumentsFailed,
                                             Event::InstrumentLoopRestarted};
    const std::vector<Event::Enum> cacheEnds {Event::CacheRecovered, Event::CacheUnusable};
    // Also refused where a Failure replaced a market recovery by an instrument recovery: a late
    // end of the abandoned one must not move the machine.
    const std::vector<Event::Enum> marketEnds {Event::MarketRecovered, Event::MarketIncomplete, Event::MarketFailed};
    // Concatenates groups into one list. A single event is passed as a group of its own, hence the
    // inner braces around Event::Drained.
    const auto join = [](std::initializer_list<std::vector<Event::Enum>> lists) {
        std::vector<Event::Enum> all;
        for (const std::vector<Event::Enum>& list : lists)
            all.insert(all.end(), list.begin(), list.end());
        return all;
    };
    // Drained is listed only in rows where draining is false; during a drain it would be a proper
    // event. The row that gave way to the instruments passes through InstrumentRecovering,
    // MarketRecovering and InstrumentRecovering again, so its market recovery has begun and been
    // dropped. The stopped row leaves a TCP recovery running when Stop comes, and its ends must be
    // refused afterwards like the rest.
    const Case cases[] = {
        {"nothing runs", J::Disabled, G::RecoverMarketState, {}, State::Realtime, false,
         join({tcpEnds, feedEnds, cacheEnds, marketEnds, {Event::Drained}})},
        {"a drain runs", J::Disabled, G::ContinueProcessing, {{Event::Gap, none}}, State::Realtime, true,
         join({tcpEnds, feedEnds, cacheEnds, marketEnds})},
        {"TCP recovery", J::Disabled, G::RecoverMarketState, {{Event::Gap, tcp}}, State::TcpRecovering, false,
         join({feedEnds, cacheEnds, marketEnds, {Event::Drained}})},
        {"TCP recovery inside a drain", J::Disabled, G::RecoverMarketState,
         {{Event::Gap, tcp}, {Event::TcpSucceeded, tcp}, {Event::Gap, tcp}}, State::TcpRecovering, true,
         join({feedEnds, cacheEnds, marketEnds})},
        {"TCP recovery ended", J::Disabled, G::ContinueProcessing, {{Event::Gap, tcp}, {Event::TcpFailed, tcp}},
         State::Realtime, true, tcpEnds},
        {"instrument recovery from the feed", J::Instruments, G::RecoverMarketState, {{Event::JoinGap, joining}},
         State::InstrumentRecovering, false, join({tcpEnds, cacheEnds, marketEnds, {Event::Drained}})},
        {"instrument recovery from the cache", J::Instruments, G::RecoverMarketState, {{Event::JoinGap, cache}},
         State::InstrumentRecovering, false, join({tcpEnds, feedEnds, marketEnds, {Event::Drained}})},
        {"market recovery", J::Disabled, G::RecoverMarketState, {{Event::Gap, none}}, State::MarketRecovering, false,
         join({tcpEnds, feedEnds, cacheEnds, {Event::Drained}})},
        {"market recovery ended", J::Disabled, G::RecoverMarketState,
         {{Event::Gap, none}, {Event::MarketRecovered, none}, {Event::Drained, none}}, State::Realtime, false,
         join({marketEnds, {Event::Drained}})},
        {"a market recovery gave way to the instruments", J::Disabled, G::RecoverInstrumentsAndMarketState,
         {{Event::Gap, none}, {Event::InstrumentsRecovered, none}, {Event::Failure, none}},
         State::InstrumentRecovering, false, join({tcpEnds, cacheEnds, marketEnds})},
        {"stopped", J::Disabled, G::RecoverMarketState, {{Event::Gap, tcp}, {Event::Stop, none}}, State::Stopped,
         false,
         join({{Event::JoinGap, Event::Gap, Event::Failure, Event::Drained}, tcpEnds, feedEnds,
               cacheEnds, marketEnds})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const Event::Enum event : c.refused)
        {
            SCOPED_TRACE("event " + std::to_string(event));
            // A new machine for each refused event: one wrongly accepted would change the state
            // and spoil the checks of those after it. The first row thus needs 12 machines, for 3
            // + 3 + 2 + 3 + 1 events.
            RecoveryMachine machine;
            machine.start(c.join, c.gaps);
            // An ASSERT, because without the situation the checks below would mean nothing. It
            // returns from the test, so the remaining cases are not run either.
            for (const Reach& step : c.steps)
                ASSERT_FALSE(machine.on(step.event, step.facts).refused);
            ASSERT_EQ(c.state, machine.state());
            ASSERT_EQ(c.draining, machine.draining());
            // The refused event comes with TCP available, so a Gap after Stop has a recovery it
            // could begin and must still be refused.
            const RecoveryMachine::Transition transition = machine.on(event, tcp);
            EXPECT_TRUE(transition.refused);
            EXPECT_EQ("", text(transition));
            // A refused transition still carries the current state, not a blank or default one.
            EXPECT_EQ(c.state, transition.state);
            EXPECT_EQ(c.state, machine.state());
            EXPECT_EQ(c.draining, machine.draining());
        }
    }
}

}
}  // namespace RecoveryMachineTestLocal
}
