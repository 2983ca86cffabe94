// RecoveryMachine: what a gap in the incremental stream, a failure of
// realtime processing and the end of each recovery lead to, for one channel.
//
// It is a pure object: it knows the session's recovery options and what the
// channel tells it with each event (Facts), and answers with the channel's
// next state and the list of actions to run, in order. It touches no socket,
// listener or book; the channel's recovery runs the actions
// (ChannelRecovery::handleRecovery) and hands the events that its actions
// produce (the end of a TCP recovery, what a drain of the queue met, the end
// of a live recovery from the cache) back to it, one after the other, in one
// loop.
//
// Design note. The state says which recovery the channel waits for: none (Realtime), the TCP
// replay of a gap, instrument definitions (from the feed or the cache), or
// market state from the snapshot feeds. Beside it the machine keeps the
// drain, when one runs: the queue of packets that arrived during a recovery
// is processed after it (Drain), and a gap or failure met there is handled
// like any other; a TCP recovery or a write-off that settles it at once
// reports its end and "resumed" there and then and lets the drain go on.
// What the drain's starter reports afterwards (the end of the TCP or market
// recovery whose packets are drained, and "resumed") waits for the queue to
// empty (Drained); a gap or failure that hands over to a recovery of the
// instrument or snapshot feeds ends the drain without those reports. A
// write-off (ContinueProcessing) and a join without recovery say "resumed"
// however their drain ends, unless it ends in such a hand-over: then the
// end of that recovery says it.
//
// Beside the state and the drain the machine keeps which recoveries run:
// it begins each (its actions) and hears each end (its events). The state
// names the recovery the channel waits for last, which is not all that
// runs: a failure written off (ContinueProcessing) lets processing go on
// whatever runs, so a gap met then moves the state on while the recovery
// it left runs on and ends later; and a log's TCP answer can come after a
// queued packet, failing as its record was written, began another
// recovery. An event that
// cannot happen is refused (no action, nothing changed, and the transition
// says so): anything between two runs, the end of a recovery that does not
// run, the end of a drain when none runs.
//
// Cost: a transition is a switch and a few stores; the packet path never
// reaches the machine (only gaps, failures and recovery ends do).
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/base/SettingsEnumerations.h"

#include <cstddef>
#include <cstdint>

namespace Quarn::CME::Telq
{

class RecoveryMachine
{
public:
    struct State
    {
        enum Enum : std::int32_t
        {
            Realtime = 0,
            TcpRecovering = 1,
            InstrumentRecovering = 2,
            MarketRecovering = 3,
            Stopped = 4
        };
    };

    struct Event
    {
        enum Enum : std::int32_t
        {
            // A run begins: realtime, no drain.
            Start = 0,
            // The first packet is not number 1: the join.
            JoinGap,
            // Packets are missing after the join.
            Gap,
            // Processing a packet failed.
            Failure,
            // The TCP recovery of the last gap: all packets in, the service
            // gave up, or its answer comes later (a replayed log).
            TcpSucceeded,
            TcpFailed,
            TcpWaiting,
            // Ends of the instrument recovery from the feed: complete,
            // failed, or one loop begun again while the recovery goes on.
            InstrumentsRecovered,
            InstrumentsFailed,
            InstrumentLoopRestarted,
            // Ends of the instrument recovery from the cache: complete, or
            // unusable (empty or failed): the feed takes over.
            CacheRecovered,
            CacheUnusable,
            // Ends of the market recovery: complete, short of snapshots for
            // queued book updates (begun again), or failed.
            MarketRecovered,
            MarketIncomplete,
            MarketFailed,
            // The queue was processed to its end.
            Drained,
            Stop
        };
    };

    struct Action
    {
        enum Enum : std::int32_t
        {
            // Warning "Gap [f,l] detected..." and onEndOfRealtimeProcessing.
            RaiseGap = 0,
            // Error of the failure's text.
            RaiseFailure,
            // "Realtime processing suspended due to error. " and
            // onEndOfRealtimeProcessing.
            ReportSuspended,
            // Ask the TCP recovery of the run for the gap; produces
            // TcpSucceeded, TcpFailed or TcpWaiting.
            RecoverOverTcp,
            // "Finished recovering missed packets..." line.
            LogTcpFinished,
            // onEndOfTcpRecovery, succeeded.
            ReportTcpEnd,
            // Error 7 and onEndOfTcpRecovery, failed.
            ReportTcpFailure,
            // Trades waiting for the written-off packets' order ids are given
            // up.
            DropPendingTrades,
            // The queue's cut-off: the gap's packets, everything before the
            // first queued packet, or the market recovery's cut-off, are
            // accounted for.
            SkipGap,
            SkipToQueueHead,
            SkipToMarketCutOff,
            // Process the queue; produces Drained, Gap or Failure.
            Drain,
            // "Realtime processing resumed. " and onRealtimeProcessing.
            RaiseResumed,
            BeginInstrumentRecovery,
            // From the cache: live, produces CacheRecovered or CacheUnusable
            // before it returns; in a replay the log's records follow.
            RecoverInstrumentsFromCache,
            // The end of an instrument recovery (feed or cache): its line and
            // onEndOfInstrumentRecovery.
            ReportInstrumentEnd,
            // Restart of the market recovery and the join of the snapshot
            // feeds; the restart alone.
            BeginMarketRecovery,
            RestartMarketRecovery,
            // The lines of a verified market recovery and its cut-off.
            LogMarketFinished,
            // Snapshot feeds left, records dropped.
            CloseMarketRecovery,
            // The end of a market recovery: its line and
            // onEndOfMarketRecovery.
            ReportMarketEnd
        };
    };

    // What the channel knows beside the events.
    struct Facts
    {
        // A TCP recovery serves this run's gaps (live or replayed).
        bool tcp = false;
        // The channel has an instrument cache.
        bool cache = false;
        // No packet processed yet: the join still runs.
        bool joining = false;
    };

    static constexpr std::size_t maxActions_ = 8;

    struct Transition
    {
        State::Enum state = State::Realtime;
        // The event cannot happen now: nothing to run, nothing changed.
        bool refused = false;
        std::size_t count = 0;
        Action::Enum actions[maxActions_] {};

        const Action::Enum* begin() const noexcept { return actions; }
        const Action::Enum* end() const noexcept { return actions + count; }
    };

    // The options of the run that begins; the machine is then in Realtime.
    void start(JoinRecoveryOptions::Enum join, GapAndErrorHandlingOptions::Enum gaps) noexcept
    {
        join_ = join;
        gaps_ = gaps;
        on(Event::Start, Facts());
    }

    // Moves to the next state and returns it with the actions to run, or
    // refuses an event that cannot happen now.
    Transition on(Event::Enum event, const Facts& facts) noexcept;

    State::Enum state() const noexcept { return state_; }
    // Whether a drain runs (its starter's reports wait for Drained).
    bool draining() const noexcept { return drain_ != Drain::None; }

private:
    // What the drain that runs reports when it ends: nothing more,
    // "resumed" however it ends, or the end of the TCP or market recovery
    // it follows and "resumed" once the queue is empty.
    enum class Drain : std::int32_t
    {
        None = 0,
        Quiet,
        Resumed,
        TcpEnd,
        MarketEnd
    };

    // The recoveries begun and not ended yet.
    struct Running
    {
        bool tcp = false;
        // From the instrument feed, from the cache.
        bool instruments = false;
        bool cache = false;
        bool market = false;
    };

    class Builder;
    bool canHappen(Event::Enum event) const noexcept;
    void begun(Action::Enum action) noexcept;
    void beginRecoveryFromFailure(Builder& out, const Facts& facts) noexcept;
    void resumeRealtimeOrRecoverFromFailure(Builder& out, const Facts& facts) noexcept;
    void beginMarketRecovery(Builder& out, const Facts& facts) noexcept;
    void resume(Builder& out, Action::Enum skip, Drain reports) noexcept;
    void endDrain(Builder& out) noexcept;

    JoinRecoveryOptions::Enum join_ = JoinRecoveryOptions::Disabled;
    GapAndErrorHandlingOptions::Enum gaps_ = GapAndErrorHandlingOptions::ContinueProcessing;
    State::Enum state_ = State::Stopped;
    Drain drain_ = Drain::None;
    Running running_;
};

const char* toStr(RecoveryMachine::State::Enum state) noexcept;
const char* toStr(RecoveryMachine::Action::Enum action) noexcept;

}
