// RecoveryMachine (RecoveryMachine.h): which events can happen, and the
// transitions, one event a case.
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

// Between two runs only a run's start (or a stop) comes. The end of a
// recovery comes only while it runs, and the end of a drain only while one
// runs. What realtime processing reports (a gap, a failure) comes in every
// state of a run: a packet queued during a recovery fails as its record is
// written, and a failure written off lets processing go on whatever runs.
bool RecoveryMachine::canHappen(Event::Enum event) const noexcept
{
    if (state_ == State::Stopped)
        return event == Event::Start || event == Event::Stop;
    switch (event)
    {
    case Event::Start:
    case Event::Stop:
    case Event::JoinGap:
    case Event::Gap:
    case Event::Failure:
        return true;
    case Event::TcpSucceeded:
    case Event::TcpFailed:
    case Event::TcpWaiting:
        return running_.tcp;
    case Event::InstrumentsRecovered:
    case Event::InstrumentsFailed:
    case Event::InstrumentLoopRestarted:
        return running_.instruments;
    case Event::CacheRecovered:
    case Event::CacheUnusable:
        return running_.cache;
    case Event::MarketRecovered:
    case Event::MarketIncomplete:
    case Event::MarketFailed:
        return running_.market;
    case Event::Drained:
        return drain_ != Drain::None;
    }
    return false;
}

RecoveryMachine::Transition RecoveryMachine::on(Event::Enum event, const Facts& facts) noexcept
{
    Transition transition;
    if (!canHappen(event))
    {
        transition.refused = true;
        transition.state = state_;
        return transition;
    }
    Builder out(transition);
    switch (event)
    {
    case Event::Start:
        state_ = State::Realtime;
        drain_ = Drain::None;
        running_ = Running();
        break;
    case Event::Stop:
        state_ = State::Stopped;
        drain_ = Drain::None;
        running_ = Running();
        break;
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
        break;
    case Event::Gap:
        out.add(Action::RaiseGap);
        if (facts.tcp)
        {
            state_ = State::TcpRecovering;
            out.add(Action::RecoverOverTcp);
        }
        else
            resumeRealtimeOrRecoverFromFailure(out, facts);
        break;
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
        break;
    case Event::TcpSucceeded:
        running_.tcp = false;
        state_ = State::Realtime;
        out.add(Action::LogTcpFinished);
        resume(out, Action::SkipGap, Drain::TcpEnd);
        break;
    case Event::TcpFailed:
        running_.tcp = false;
        out.add(Action::ReportTcpFailure);
        resumeRealtimeOrRecoverFromFailure(out, facts);
        break;
    case Event::TcpWaiting:
        break;
    case Event::InstrumentsRecovered:
    case Event::CacheRecovered:
        if (event == Event::CacheRecovered)
            running_.cache = false;
        else
            running_.instruments = false;
        out.add(Action::ReportInstrumentEnd);
        beginMarketRecovery(out, facts);
        break;
    case Event::InstrumentsFailed:
    case Event::CacheUnusable:
        if (event == Event::CacheUnusable)
            running_.cache = false;
        state_ = State::InstrumentRecovering;
        out.add(Action::ReportInstrumentEnd);
        out.add(Action::BeginInstrumentRecovery);
        break;
    case Event::InstrumentLoopRestarted:
        out.add(Action::ReportInstrumentEnd);
        break;
    case Event::MarketRecovered:
        running_.market = false;
        state_ = State::Realtime;
        out.add(Action::LogMarketFinished);
        resume(out, Action::SkipToMarketCutOff, Drain::MarketEnd);
        break;
    case Event::MarketIncomplete:
        out.add(Action::ReportMarketEnd);
        out.add(Action::RestartMarketRecovery);
        break;
    case Event::MarketFailed:
        running_.market = false;
        out.add(Action::ReportMarketEnd);
        if (gaps_ == GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState)
        {
            state_ = State::InstrumentRecovering;
            out.add(Action::BeginInstrumentRecovery);
        }
        else
            beginMarketRecovery(out, facts);
        break;
    case Event::Drained:
    {
        const Drain reports = drain_;
        drain_ = Drain::None;
        if (reports == Drain::MarketEnd)
            out.add(Action::CloseMarketRecovery);
        if (reports == Drain::TcpEnd)
            out.add(Action::ReportTcpEnd);
        if (reports == Drain::MarketEnd)
            out.add(Action::ReportMarketEnd);
        if (reports == Drain::Resumed || reports == Drain::TcpEnd || reports == Drain::MarketEnd)
            out.add(Action::RaiseResumed);
        break;
    }
    }
    // A drain goes on only while what it met is settled at once: a list that
    // hands over to the instrument or snapshot feeds, or waits for the log's
    // TCP answer, ends it.
    if (drain_ != Drain::None && !out.endsWith(Action::Drain) && !out.endsWith(Action::RecoverOverTcp))
        endDrain(out);
    for (const Action::Enum action : transition)
        begun(action);
    transition.state = state_;
    return transition;
}

// The recoveries the actions begin. An instrument recovery stops a market
// recovery that still runs.
void RecoveryMachine::begun(Action::Enum action) noexcept
{
    switch (action)
    {
    case Action::RecoverOverTcp:
        running_.tcp = true;
        break;
    case Action::BeginInstrumentRecovery:
        running_.instruments = true;
        running_.market = false;
        break;
    case Action::RecoverInstrumentsFromCache:
        running_.cache = true;
        break;
    case Action::BeginMarketRecovery:
    case Action::RestartMarketRecovery:
        running_.market = true;
        break;
    default:
        break;
    }
}

// After a gap no TCP recovery repaired, or a failure: instruments and then
// market state, or market state alone. An instrument recovery from the feed
// that runs (a packet queued behind it failed) goes on under
// RecoverMarketState: its end recovers the market once the instruments are
// in; a market recovery begun now would resume realtime processing before
// that.
void RecoveryMachine::beginRecoveryFromFailure(Builder& out, const Facts& facts) noexcept
{
    if (gaps_ == GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState)
    {
        state_ = State::InstrumentRecovering;
        out.add(Action::BeginInstrumentRecovery);
    }
    else if (!running_.instruments)
        beginMarketRecovery(out, facts);
    else
        state_ = State::InstrumentRecovering;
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
// a join without recovery is said, and not when what stopped it handed over
// to the instrument or snapshot feeds: the books are not whole until that
// recovery ends, and its end says "resumed".
void RecoveryMachine::endDrain(Builder& out) noexcept
{
    if (drain_ == Drain::Resumed && state_ != State::InstrumentRecovering && state_ != State::MarketRecovering)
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
