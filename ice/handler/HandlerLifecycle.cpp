#include "ice/handler/HandlerLifecycle.h"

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

using E = HandlerLifecycle::Event;
using A = HandlerLifecycle::Action;
using S = HandlerStates;

// Whether a stop has been requested, as a row asks it.
enum class Stop
{
    // Only while no stop is requested: the library's own reports.
    No,
    // Only once a stop is requested.
    Yes,
    // Either way: the client's calls and the stop's own steps.
    Any
};

// The state found, kept: no change.
constexpr std::int32_t s_keep = -1;

constexpr std::uint32_t in(S::Enum state) noexcept
{
    return 1u << state;
}

constexpr S::Enum Stopped = S::Stopped;
constexpr S::Enum Stopping = S::Stopping;
constexpr S::Enum Started = S::Started;
constexpr S::Enum DefsStarted = S::SecurityDefinitionsRecoveryStarted;
constexpr S::Enum DefsFinished = S::SecurityDefinitionsRecoveryFinished;
constexpr S::Enum BooksStarted = S::BooksResynchronizationStarted;
constexpr S::Enum BooksFinished = S::BooksResynchronizationFinished;

constexpr std::uint32_t s_any = in(Stopped) | in(Stopping) | in(Started) | in(DefsStarted) | in(DefsFinished)
    | in(BooksStarted) | in(BooksFinished);

constexpr std::uint32_t anyBut(S::Enum state) noexcept
{
    return s_any & ~in(state);
}

// The states of the definitions, and of the books' resynchronisation.
constexpr std::uint32_t s_definitions = in(DefsStarted) | in(DefsFinished);
constexpr std::uint32_t s_books = in(DefsFinished) | in(BooksStarted) | in(BooksFinished);
constexpr std::uint32_t s_booksToStart = in(DefsFinished) | in(BooksFinished);

struct Row
{
    E::Enum event;
    // The states (bits of in()) the row applies to.
    std::uint32_t from;
    Stop stop;
    std::int32_t next;
    std::int32_t then;
    std::uint32_t actions;
    HandlerLifecycle::StopRequest::Enum request = HandlerLifecycle::StopRequest::Kept;
};

constexpr HandlerLifecycle::StopRequest::Enum Raise = HandlerLifecycle::StopRequest::Raised;
constexpr HandlerLifecycle::StopRequest::Enum Clear = HandlerLifecycle::StopRequest::Cleared;

// The first row of the event whose states and stop column match decides.
//
// A row whose target state is the state found changes nothing but still
// asks for its actions: a session start from SecurityDefinitionsRecovery-
// Started starts a session, a second stop tears down again (the teardowns
// are serialised by the handler), definitions reported twice start the
// feed handler twice.
//
// FeedsReady passes through BooksResynchronizationStarted when it was not
// there (a session without feeds, a client that went to live data without
// snapshots), so the client always sees a resynchronisation begin before it
// ends.
//
// Start clears the stop request as it leaves Stopped, and Stop raises it as
// it enters Stopping (or finds Stopped): see the header. StartFailed leaves
// a Stopping state to the stop that entered it, whose teardown then ends in
// Stopped: start's failure never skips it.
// clang-format off
constexpr Row s_table[] = {
    // event                       from              stop       next           then           actions
    {E::Start,                   in(Stopped),      Stop::Any, Started,       s_keep,        A::None, Clear},
    {E::Start,                   anyBut(Stopped),  Stop::Any, s_keep,        s_keep,        A::RefuseStart},
    {E::StartFailed,             anyBut(Stopping), Stop::Any, Stopped,       s_keep,        A::None},
    {E::SessionStart,            anyBut(Stopping), Stop::No,  DefsStarted,   s_keep,        A::StartSession},
    {E::SessionStartFailed,      s_any,            Stop::No,  Stopped,       s_keep,        A::None},
    {E::DefinitionsReceived,     s_definitions,    Stop::No,  DefsFinished,  s_keep,        A::StartFeedHandler},
    {E::DefinitionsOnlyReceived, s_definitions,    Stop::No,  DefsFinished,  s_keep,        A::StopAsync},
    {E::DefinitionsFailed,       anyBut(Stopping), Stop::No,  s_keep,        s_keep,        A::Reconnect},
    {E::ReplayRefused,           anyBut(Stopping), Stop::No,  s_keep,        s_keep,        A::FinishReplay},
    {E::ReplayUsedUp,            anyBut(Stopping), Stop::No,  s_keep,        s_keep,
        A::ReportReplayUsedUp | A::FinishReplay},
    {E::AttemptsUsedUp,          s_any,            Stop::Any, s_keep,        s_keep,
        A::ReportNoAttemptsLeft | A::FinishReplay},
    {E::FeedsStartFailed,        s_any,            Stop::No,  s_keep,        s_keep,        A::Reconnect},
    {E::FeedHandlerFailed,       s_any,            Stop::No,  s_keep,        s_keep,
        A::ReportFeedHandlerFailure | A::Reconnect},
    {E::FeedRecovering,          s_books,          Stop::No,  BooksStarted,  s_keep,        A::None},
    {E::FeedsReady,              s_booksToStart,   Stop::No,  BooksStarted,  BooksFinished, A::None},
    {E::FeedsReady,              in(BooksStarted), Stop::No,  BooksFinished, s_keep,        A::None},
    {E::ReplayEnded,             s_any,            Stop::No,  s_keep,        s_keep,
        A::WarnReplayLeftovers | A::TellReplayFinished},
    {E::ReplayEnded,             s_any,            Stop::Yes, s_keep,        s_keep,        A::TellReplayFinished},
    {E::ReplayCut,               s_any,            Stop::Any, s_keep,        s_keep,        A::TellReplayFinished},
    {E::Stop,                    in(Stopped),      Stop::Any, s_keep,        s_keep,        A::CancelReconnect, Raise},
    {E::Stop,                    anyBut(Stopped),  Stop::Any, Stopping,      s_keep,
        A::CancelReconnect | A::Teardown, Raise},
    {E::TornDown,                s_any,            Stop::Any, Stopped,       s_keep,        A::None},
};
// clang-format on

bool matches(const Row& row, S::Enum state, bool stopRequested, E::Enum event) noexcept
{
    if (row.event != event || (row.from & in(state)) == 0)
        return false;
    switch (row.stop)
    {
    case Stop::No:
        return !stopRequested;
    case Stop::Yes:
        return stopRequested;
    case Stop::Any:
        return true;
    }
    return false;
}

}

HandlerLifecycle::Step HandlerLifecycle::step(HandlerStates::Enum state, bool stopRequested, Event::Enum event) noexcept
{
    for (const Row& row : s_table)
        if (matches(row, state, stopRequested, event))
        {
            const S::Enum next = row.next == s_keep ? state : static_cast<S::Enum>(row.next);
            const S::Enum then = row.then == s_keep ? next : static_cast<S::Enum>(row.then);
            return Step {true, next, then, row.actions, row.request};
        }
    return Step {false, state, state, A::None, HandlerLifecycle::StopRequest::Kept};
}

HandlerLifecycle::HandlerLifecycle(
    ListenerHolderBase& listeners, const Logging::LogFacility& facility, Logging::Logger* logger)
    : listeners_(listeners)
    , facility_(facility)
    , logger_(logger)
    , word_(HandlerStates::Stopped)
{
}

std::uint32_t HandlerLifecycle::apply(Event::Enum event)
{
    for (;;)
    {
        bool lost = false;
        const std::uint32_t actions = applyFrom(word_.load(std::memory_order_seq_cst), event, lost);
        if (!lost)
            return actions;
    }
}

std::uint32_t HandlerLifecycle::start(std::uint32_t ticket)
{
    for (;;)
    {
        const std::uint64_t word = word_.load(std::memory_order_seq_cst);
        if (countOf(word) != (ticket & s_countMask))
            return A::Abandon;
        bool lost = false;
        const std::uint32_t actions = applyFrom(word, Event::Start, lost);
        if (!lost)
            return actions;
    }
}

std::uint32_t HandlerLifecycle::applyFrom(std::uint64_t word, Event::Enum event, bool& lost)
{
    const HandlerStates::Enum found = stateOf(word);
    const Step first = step(found, (word & s_stopBit) != 0, event);
    if (!first.listed)
        return A::None;
    std::uint64_t request = word & s_stopBit;
    if (first.stopRequest == StopRequest::Raised)
        request = s_stopBit;
    else if (first.stopRequest == StopRequest::Cleared)
        request = 0;
    if (!trySet(word, with(word, first.next, request)))
    {
        lost = true;
        return A::None;
    }
    // The second step is decided again as a step of its own would be: a
    // stop requested, or another thread's change, since the first one ends
    // it.
    while (first.then != first.next)
    {
        const std::uint64_t now = word_.load(std::memory_order_seq_cst);
        const HandlerStates::Enum state = stateOf(now);
        if (state == first.then || state != first.next || !step(state, (now & s_stopBit) != 0, event).listed)
            break;
        if (trySet(now, with(now, first.then, now & s_stopBit)))
            break;
    }
    return first.actions;
}

void HandlerLifecycle::requestStop() noexcept
{
    std::uint64_t word = word_.load(std::memory_order_seq_cst);
    for (;;)
    {
        const std::uint64_t count = (countOf(word) + 1) & s_countMask;
        const std::uint64_t desired = (word & ~(s_countMask << s_countShift)) | (count << s_countShift) | s_stopBit;
        if (word_.compare_exchange_weak(word, desired, std::memory_order_seq_cst))
            return;
    }
}

bool HandlerLifecycle::clearStopRequestIf(std::uint32_t ticket) noexcept
{
    std::uint64_t word = word_.load(std::memory_order_seq_cst);
    for (;;)
    {
        if (countOf(word) != (ticket & s_countMask))
            return false;
        if (word_.compare_exchange_weak(word, word & ~s_stopBit, std::memory_order_seq_cst))
            return true;
    }
}

bool HandlerLifecycle::trySet(std::uint64_t expected, std::uint64_t desired)
{
    if (expected == desired)
        return true;
    const HandlerStates::Enum from = stateOf(expected);
    const HandlerStates::Enum to = stateOf(desired);
    if (from != to)
        desired += std::uint64_t(1) << s_serialShift;
    std::uint64_t value = expected;
    if (!word_.compare_exchange_strong(value, desired, std::memory_order_seq_cst))
        return false;
    if (from == to)
        return true;
    const HandlerStateChange change(to, from);
    if (sink_ != nullptr)
        sink_->stateChanged(serialOf(desired), change);
    else
        tell(change);
    return true;
}

void HandlerLifecycle::tell(const HandlerStateChange& change) const
{
    if (logger_ != nullptr)
        logger_->log(facility_.msg(Logging::LogLevels::Debug)
            << "Handler state has been changed to " << HandlerStates::toString(change.newState));
    listeners_.invokeHandlerStateChange(change);
}

}
}
}
}
