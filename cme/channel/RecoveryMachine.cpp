// RecoveryMachine (RecoveryMachine.h): the transitions, by state and then
// event.
#include "cme/channel/RecoveryMachine.h"

namespace Quarn::CME::Telq
{

// The action list of one transition; a list never holds more than
// maxActions_ (the longest: a failure's report, recovery and a drain's end).
class RecoveryMachine::Builder
{
public:
    explicit Builder(Transition& transition) noexcept : transition_(transition) {}

    void add(Action::Enum action) noexcept
    {
        if (transition_.count < maxActions_)
            transition_.actions[transition_.count++] = action;
    }
    bool endsWith(Action::Enum action) const noexcept
    {
        return transition_.count != 0 && transition_.actions[transition_.count - 1] == action;
    }

private:
    Transition& transition_;
};

RecoveryMachine::Transition RecoveryMachine::on(Event::Enum event, const Facts& facts) noexcept
{
    Transition transition;
    Builder out(transition);
    if (!decide(event, facts, out))
        transition.refused = true;
    // A drain goes on only while what it met is settled at once: a list that
    // hands over to the instrument or snapshot feeds, or waits for the log's
    // TCP answer, ends it.
    else if (drain_ != Drain::None && !out.endsWith(Action::Drain) && !out.endsWith(Action::RecoverOverTcp))
        endDrain(out);
    transition.state = state_;
    return transition;
}

// The transition of `event` in the state, by state and then event; false
// when the event cannot happen in the state.
bool RecoveryMachine::decide(Event::Enum event, const Facts& facts, Builder& out) noexcept
{
    // A run begins, or is stopped, whatever runs.
    if (event == Event::Start || event == Event::Stop)
    {
        state_ = event == Event::Start ? State::Realtime : State::Stopped;
        drain_ = Drain::None;
        return true;
    }
    switch (state_)
    {
    case State::Stopped:
        // Between two runs nothing runs that could report.
        return false;
    case State::Realtime:
        // No recovery runs whose end could come.
        return onRealtimeProcessing(event, facts, out);
    case State::TcpRecovering:
        switch (event)
        {
        case Event::TcpSucceeded:
            state_ = State::Realtime;
            out.add(Action::LogTcpFinished);
            resume(out, Action::SkipGap, Drain::TcpEnd);
            return true;
        case Event::TcpFailed:
            out.add(Action::ReportTcpFailure);
            resumeRealtimeOrRecoverFromFailure(out, facts);
            return true;
        case Event::TcpWaiting:
            return true;
        default:
            // The gap's TCP recovery runs alone: it began from Realtime.
            return onRealtimeProcessing(event, facts, out);
        }
    case State::InstrumentRecovering:
        switch (event)
        {
        case Event::InstrumentsRecovered:
        case Event::CacheRecovered:
            out.add(Action::ReportInstrumentEnd);
            beginMarketRecovery(out, facts);
            return true;
        case Event::InstrumentsFailed:
        case Event::CacheUnusable:
            out.add(Action::ReportInstrumentEnd);
            out.add(Action::BeginInstrumentRecovery);
            return true;
        case Event::InstrumentLoopRestarted:
            out.add(Action::ReportInstrumentEnd);
            return true;
        default:
            // A market recovery that ran gave way to this one; a TCP
            // recovery never runs beside it.
            return onRealtimeProcessing(event, facts, out);
        }
    case State::MarketRecovering:
        switch (event)
        {
        case Event::MarketRecovered:
            state_ = State::Realtime;
            out.add(Action::LogMarketFinished);
            resume(out, Action::SkipToMarketCutOff, Drain::MarketEnd);
            return true;
        case Event::MarketIncomplete:
            out.add(Action::ReportMarketEnd);
            out.add(Action::RestartMarketRecovery);
            return true;
        case Event::MarketFailed:
            out.add(Action::ReportMarketEnd);
            if (gaps_ == GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState)
            {
                state_ = State::InstrumentRecovering;
                out.add(Action::BeginInstrumentRecovery);
            }
            else
                beginMarketRecovery(out, facts);
            return true;
        default:
            // The instruments' recovery ended before this one began; a TCP
            // recovery never runs beside it.
            return onRealtimeProcessing(event, facts, out);
        }
    }
    return false;
}

// What realtime processing reports, taken in every state of a run; false
// for the end of a recovery, which does not run in the state.
bool RecoveryMachine::onRealtimeProcessing(Event::Enum event, const Facts& facts, Builder& out) noexcept
{
    switch (event)
    {
    case Event::JoinGap:
        if (join_ == JoinRecoveryOptions::Disabled)
        {
            state_ = State::Realtime;
            resume(out, Action::SkipGap, Drain::Resumed);
        }
        else
        {
            state_ = State::InstrumentRecovering;
            out.add(facts.cache ? Action::RecoverInstrumentsFromCache : Action::BeginInstrumentRecovery);
        }
        return true;
    case Event::Gap:
        out.add(Action::RaiseGap);
        if (facts.tcp)
        {
            state_ = State::TcpRecovering;
            out.add(Action::RecoverOverTcp);
        }
        else
            resumeRealtimeOrRecoverFromFailure(out, facts);
        return true;
    case Event::Failure:
        out.add(Action::RaiseFailure);
        if (gaps_ == GapAndErrorHandlingOptions::ContinueProcessing)
        {
            // Processing goes on after the failed packet, whatever runs.
            out.add(Action::DropPendingTrades);
            resume(out, Action::Drain, Drain::Quiet);
        }
        else
        {
            out.add(Action::ReportSuspended);
            beginRecoveryFromFailure(out, facts);
        }
        return true;
    case Event::Drained:
    {
        // Only a drain that runs ends.
        if (drain_ == Drain::None)
            return false;
        const Drain reports = drain_;
        drain_ = Drain::None;
        if (reports == Drain::MarketEnd)
            out.add(Action::CloseMarketRecovery);
        if (reports == Drain::TcpEnd)
            out.add(Action::ReportTcpEnd);
        if (reports == Drain::MarketEnd)
            out.add(Action::ReportMarketEnd);
        if (reports != Drain::Quiet)
            out.add(Action::RaiseResumed);
        return true;
    }
    case Event::Resume:
        resume(out, Action::Drain, Drain::Quiet);
        return true;
    default:
        return false;
    }
}

// After a gap no TCP recovery repaired, or a failure: instruments and then
// market state, or market state alone. An instrument recovery from the feed
// that runs (processing was resumed from outside during it, and a packet
// failed) goes on under RecoverMarketState: its end recovers the market once
// the instruments are in; a market recovery begun now would resume realtime
// processing before that.
void RecoveryMachine::beginRecoveryFromFailure(Builder& out, const Facts& facts) noexcept
{
    if (gaps_ == GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState)
    {
        state_ = State::InstrumentRecovering;
        out.add(Action::BeginInstrumentRecovery);
    }
    else if (state_ != State::InstrumentRecovering)
        beginMarketRecovery(out, facts);
}

// The missing packets of a gap: written off (ContinueProcessing), or the
// recovery after a failure.
void RecoveryMachine::resumeRealtimeOrRecoverFromFailure(Builder& out, const Facts& facts) noexcept
{
    if (gaps_ != GapAndErrorHandlingOptions::ContinueProcessing)
    {
        beginRecoveryFromFailure(out, facts);
        return;
    }
    state_ = State::Realtime;
    out.add(Action::DropPendingTrades);
    resume(out, Action::SkipGap, Drain::Resumed);
}

// After a join that asks for no market state, realtime processing resumes
// from the first queued packet, without the resumption notice.
void RecoveryMachine::beginMarketRecovery(Builder& out, const Facts& facts) noexcept
{
    if (facts.joining && join_ != JoinRecoveryOptions::InstrumentsAndMarketState)
    {
        state_ = State::Realtime;
        resume(out, Action::SkipToQueueHead, Drain::Quiet);
        return;
    }
    state_ = State::MarketRecovering;
    out.add(Action::BeginMarketRecovery);
}

// `skip` (Drain for none), then the drain. Inside a drain that runs, the
// reports come at once and the drain goes on; otherwise they wait for its
// end.
void RecoveryMachine::resume(Builder& out, Action::Enum skip, Drain reports) noexcept
{
    if (skip != Action::Drain)
        out.add(skip);
    if (drain_ == Drain::None)
    {
        drain_ = reports;
        out.add(Action::Drain);
        return;
    }
    if (reports == Drain::TcpEnd)
        out.add(Action::ReportTcpEnd);
    if (reports != Drain::Quiet)
        out.add(Action::RaiseResumed);
    out.add(Action::Drain);
}

// A drain stopped short of the queue's end: only "resumed" of a write-off or
// a join without recovery is said.
void RecoveryMachine::endDrain(Builder& out) noexcept
{
    if (drain_ == Drain::Resumed)
        out.add(Action::RaiseResumed);
    drain_ = Drain::None;
}

const char* toStr(RecoveryMachine::State::Enum state) noexcept
{
    using State = RecoveryMachine::State;
    switch (state)
    {
    case State::Realtime:
        return "Realtime";
    case State::TcpRecovering:
        return "TcpRecovering";
    case State::InstrumentRecovering:
        return "InstrumentRecovering";
    case State::MarketRecovering:
        return "MarketRecovering";
    case State::Stopped:
        return "Stopped";
    }
    return "?";
}

const char* toStr(RecoveryMachine::Action::Enum action) noexcept
{
    using Action = RecoveryMachine::Action;
    switch (action)
    {
    case Action::RaiseGap:
        return "RaiseGap";
    case Action::RaiseFailure:
        return "RaiseFailure";
    case Action::ReportSuspended:
        return "ReportSuspended";
    case Action::RecoverOverTcp:
        return "RecoverOverTcp";
    case Action::LogTcpFinished:
        return "LogTcpFinished";
    case Action::ReportTcpEnd:
        return "ReportTcpEnd";
    case Action::ReportTcpFailure:
        return "ReportTcpFailure";
    case Action::DropPendingTrades:
        return "DropPendingTrades";
    case Action::SkipGap:
        return "SkipGap";
    case Action::SkipToQueueHead:
        return "SkipToQueueHead";
    case Action::SkipToMarketCutOff:
        return "SkipToMarketCutOff";
    case Action::Drain:
        return "Drain";
    case Action::RaiseResumed:
        return "RaiseResumed";
    case Action::BeginInstrumentRecovery:
        return "BeginInstrumentRecovery";
    case Action::RecoverInstrumentsFromCache:
        return "RecoverInstrumentsFromCache";
    case Action::ReportInstrumentEnd:
        return "ReportInstrumentEnd";
    case Action::BeginMarketRecovery:
        return "BeginMarketRecovery";
    case Action::RestartMarketRecovery:
        return "RestartMarketRecovery";
    case Action::LogMarketFinished:
        return "LogMarketFinished";
    case Action::CloseMarketRecovery:
        return "CloseMarketRecovery";
    case Action::ReportMarketEnd:
        return "ReportMarketEnd";
    }
    return "?";
}

}
