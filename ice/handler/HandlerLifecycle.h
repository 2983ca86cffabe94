// HandlerLifecycle: the handler's state and what moves it, as one table
// (internal).
//
// Everything that may move the handler along is an Event: the client's
// start and stop, a session start and its failure, the end of the
// definitions (received, failed, or refused or used up by a replay), a feed
// client's recovery and the readiness of all of them, a failure of the
// multicast feed handler (to start, or on its own), the end of a reconnect
// budget, the end of a replay. The table (HandlerLifecycle.cpp) maps the state found, whether a
// stop has been requested, and the event to the state it leads to (through
// one more state for a few rows) and the actions the handler then takes; a
// pair the table does not list changes nothing and asks for nothing.
//
// apply() makes the change by compare-and-swap and reports each step as it
// is made: the Debug line "Handler state has been changed to <state>"
// (source "Handler"), then the client's onHandlerStateChange. Without a sink
// both come on the calling thread, right after the change; with one
// (setSink), each change is handed to it with its serial number, and the
// sink tells it (tell()) in the order of the serials, which is the order of
// the word: so the listener never hears a change before the one the word
// made before it, and no lock of the thread that made the change is held
// while it is told. A race lost to another thread reads the state again and
// decides again. apply() returns the actions and does nothing else: the
// handler does them, so nothing here calls back into it.
//
// A requested stop is final for the library's own threads: from the moment
// requestStop() is called, the rows meant for a running handler no longer
// match, so no reconnect, feed report or end of a pass moves the state or
// asks for anything while a stop tears the handler down.
//
// The stop request, the number of final stops asked and the state are one
// word, changed together. The client's start takes the number of stops when
// it is asked (stopCount()), and its Start step (start()) leaves Stopped
// only while that number is unchanged, clearing the request in the same
// compare-and-swap: a stop asked after the start, at any point of it, is
// never cleared by that start: either the start has not left Stopped yet,
// and it is abandoned, or it has, and the request stays raised until that
// run is torn down.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include "ice/feeds/ListenerHolder.h"

#include "ice/settings/HandlerStates.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"

#include <atomic>
#include <cstdint>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class HandlerLifecycle
{
public:
    struct Event
    {
        enum Enum : std::int32_t
        {
            // The client's start, its subscriptions checked.
            Start,
            // Start's own session starts failed for good.
            StartFailed,
            // A session start: start's own, a reconnect's or a restart's.
            SessionStart,
            // That session start threw.
            SessionStartFailed,
            // The definitions are complete; the feeds follow.
            DefinitionsReceived,
            // The definitions are complete and all the settings ask for.
            DefinitionsOnlyReceived,
            // A definition pass failed; another may succeed.
            DefinitionsFailed,
            // A replayed pass that the recorded session cannot answer.
            ReplayRefused,
            // A replayed pass that used up the recorded session bytes.
            ReplayUsedUp,
            // A reconnect was asked for with no attempt left.
            AttemptsUsedUp,
            // The multicast feed handler or the feeds could not be started
            // (the exception tells why).
            FeedsStartFailed,
            // Live, the multicast feed handler stopped on its own.
            FeedHandlerFailed,
            // A feed client recovers its books from snapshots.
            FeedRecovering,
            // Every feed client of the session is ready, or there is none.
            FeedsReady,
            // The player read its input to the end.
            ReplayEnded,
            // The player's run ended otherwise: stopped, or refused.
            ReplayCut,
            // A stop, its request raised.
            Stop,
            // The stop's teardown is done.
            TornDown,
            Count
        };
    };

    // Bits of what the handler does after an event, in this order when one
    // event asks for several.
    struct Action
    {
        enum Enum : std::uint32_t
        {
            None = 0,
            // Throw "Handler is already started a subscription.".
            RefuseStart = 1u << 0,
            // Start the product-definition session (and run the replay).
            StartSession = 1u << 1,
            // Start the multicast feed handler, which makes the feed clients.
            StartFeedHandler = 1u << 2,
            // Stop on a thread of its own (a final stop).
            StopAsync = 1u << 3,
            // Report that the multicast feed handler stopped, and why.
            ReportFeedHandlerFailure = 1u << 4,
            // Report that the replayed session used up the input.
            ReportReplayUsedUp = 1u << 5,
            // Ask the reconnector for another session start.
            Reconnect = 1u << 6,
            // Report that no reconnect attempt is left.
            ReportNoAttemptsLeft = 1u << 7,
            // End the replay once its input is read to the end.
            FinishReplay = 1u << 8,
            // Warn of what the replay left undone (feeds without records,
            // clients still recovering).
            WarnReplayLeftovers = 1u << 9,
            // Tell the client that the replay has finished.
            TellReplayFinished = 1u << 10,
            // Abandon any reconnect pending or in progress.
            CancelReconnect = 1u << 11,
            // End the session and remove the feeds, then report TornDown.
            Teardown = 1u << 12,
            // A stop asked since the start was asked ends it before it
            // leaves Stopped: no run, nothing told.
            Abandon = 1u << 13
        };
    };

    // What a row does to the stop request, in the change that enters `next`.
    struct StopRequest
    {
        enum Enum : std::int32_t
        {
            Kept,
            Raised,
            Cleared
        };
    };

    // What the table gives for a state and an event. `listed` is false
    // where the table has no row: nothing changes then.
    struct Step
    {
        bool listed;
        HandlerStates::Enum next;
        // A state entered right after `next` (each reported), or `next`.
        HandlerStates::Enum then;
        std::uint32_t actions;
        StopRequest::Enum stopRequest;
    };

    // The table itself: pure, no state.
    static Step step(HandlerStates::Enum state, bool stopRequested, Event::Enum event) noexcept;

    // Takes the changes of state to tell them in the order of their serial
    // numbers (1, 2, ...; wrapping), by calling tell() for each.
    class Sink
    {
    public:
        // Called on the thread that made the change, right after it; must
        // not block.
        virtual void stateChanged(std::uint32_t serial, const HandlerStateChange& change) = 0;

    protected:
        ~Sink() = default;
    };

    // Stopped, no stop requested. The three are not owned; the logger may be
    // null.
    HandlerLifecycle(ListenerHolderBase& listeners, const Logging::LogFacility& facility, Logging::Logger* logger);

    HandlerLifecycle(const HandlerLifecycle&) = delete;
    HandlerLifecycle& operator=(const HandlerLifecycle&) = delete;

    // From now on the changes go to `sink` (not owned) instead of being told
    // on the thread that makes them. Set before any change.
    void setSink(Sink* sink) noexcept { sink_ = sink; }
    // Logs the change and calls the client's state listener with it.
    void tell(const HandlerStateChange& change) const;

    // Moves the state as the table says for the state found (reporting each
    // change) and returns the actions (Action bits) that the handler takes.
    std::uint32_t apply(Event::Enum event);
    // The client's Start event, asked when stopCount() was `ticket`:
    // Abandon when a stop has been asked since, else as apply(Event::Start).
    std::uint32_t start(std::uint32_t ticket);

    HandlerStates::Enum state() const noexcept { return stateOf(word_.load(std::memory_order_seq_cst)); }
    // The serial number of the last change of state (0 before the first).
    std::uint32_t serial() const noexcept { return serialOf(word_.load(std::memory_order_seq_cst)); }
    // The final stops asked so far (wrapping).
    std::uint32_t stopCount() const noexcept { return countOf(word_.load(std::memory_order_seq_cst)); }

    // A final stop: raises the request and counts the stop, in one step.
    void requestStop() noexcept;
    // Raises the request without counting a stop (a restart's own stop, or a
    // stop's own steps, whose count was made when it was asked).
    void raiseStopRequest() noexcept { word_.fetch_or(s_stopBit, std::memory_order_seq_cst); }
    void clearStopRequest() noexcept { word_.fetch_and(~s_stopBit, std::memory_order_seq_cst); }
    // Clears the request unless a final stop was counted since stopCount()
    // was `ticket`; false then.
    bool clearStopRequestIf(std::uint32_t ticket) noexcept;
    bool stopRequested() const noexcept { return (word_.load(std::memory_order_seq_cst) & s_stopBit) != 0; }

private:
    // The word: the state in the low byte, the stop request in s_stopBit,
    // the final stops counted in the 23 bits above it, and the serial number
    // of the last change of state in the high 32 bits.
    static constexpr std::uint64_t s_stopBit = 1u << 8;
    static constexpr int s_countShift = 9;
    static constexpr std::uint64_t s_countMask = (std::uint64_t(1) << 23) - 1;
    static constexpr int s_serialShift = 32;
    static HandlerStates::Enum stateOf(std::uint64_t word) noexcept
    {
        return static_cast<HandlerStates::Enum>(word & 0xff);
    }
    static std::uint32_t countOf(std::uint64_t word) noexcept
    {
        return static_cast<std::uint32_t>((word >> s_countShift) & s_countMask);
    }
    static std::uint32_t serialOf(std::uint64_t word) noexcept
    {
        return static_cast<std::uint32_t>(word >> s_serialShift);
    }
    // The word with the state and the stop request replaced.
    static std::uint64_t with(std::uint64_t word, HandlerStates::Enum state, std::uint64_t request) noexcept
    {
        return (word & ~(s_stopBit | 0xff)) | static_cast<std::uint64_t>(state) | request;
    }

    std::uint32_t applyFrom(std::uint64_t word, Event::Enum event, bool& lost);
    // Compare-and-swap from `expected` to `desired` (a change of state
    // counts its serial); reports the change of state, if any, when made.
    bool trySet(std::uint64_t expected, std::uint64_t desired);

    ListenerHolderBase& listeners_;
    const Logging::LogFacility& facility_;
    Logging::Logger* const logger_;
    // Null: changes are told on the thread that makes them.
    Sink* sink_ = nullptr;
    // Written by compare-and-swap (events, stops) and by the stopping and
    // restarting threads (the request alone) on any thread; read by every
    // thread that applies an event or asks.
    std::atomic<std::uint64_t> word_;
};

}
}
}
}
