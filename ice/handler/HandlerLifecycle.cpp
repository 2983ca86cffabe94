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

// Which rows a requested stop leaves in force.
enum class Stop
{
    // Only while no stop is requested: the library's own reports.
    NotRequested,
    // Only once a stop is requested.
    Requested,
    // Either way: the client's calls and the stop's own steps.
    Either
};

// The state found, kept: no change.
constexpr std::int32_t s_keep = -1;

constexpr std::uint32_t in(S::Enum state) noexcept
{
    return 1u << state;
}

constexpr std::uint32_t s_any = in(S::Stopped) | in(S::Stopping) | in(S::Started)
    | in(S::SecurityDefinitionsRecoveryStarted) | in(S::SecurityDefinitionsRecoveryFinished)
    | in(S::BooksResynchronizationStarted) | in(S::BooksResynchronizationFinished);

constexpr std::uint32_t anyBut(S::Enum state) noexcept
{
    return s_any & ~in(state);
}

struct Row
{
    E::Enum event;
    // The states (bits of in()) the row applies to.
    std::uint32_t from;
    Stop stop;
    std::int32_t next;
    std::int32_t then;
    std::uint32_t actions;
};

constexpr S::Enum DefinitionsStarted = S::SecurityDefinitionsRecoveryStarted;
constexpr S::Enum DefinitionsFinished = S::SecurityDefinitionsRecoveryFinished;
constexpr S::Enum BooksStarted = S::BooksResynchronizationStarted;
constexpr S::Enum BooksFinished = S::BooksResynchronizationFinished;

// The first row of the event whose states and stop rule match decides.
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
constexpr Row s_table[] = {
    // event                      from                                        stop                next                 then          actions
    {E::Start,                    in(S::Stopped),                             Stop::Either,       S::Started,          s_keep,       A::None},
    {E::Start,                    anyBut(S::Stopped),                         Stop::Either,       s_keep,              s_keep,       A::RefuseStart},
    {E::StartFailed,              s_any,                                      Stop::Either,       S::Stopped,          s_keep,       A::None},
    {E::SessionStart,             anyBut(S::Stopping),                        Stop::NotRequested, DefinitionsStarted,  s_keep,       A::StartSession},
    {E::SessionStartFailed,       s_any,                                      Stop::NotRequested, S::Stopped,          s_keep,       A::None},
    {E::DefinitionsReceived,      in(DefinitionsStarted) | in(DefinitionsFinished), Stop::NotRequested, DefinitionsFinished, s_keep, A::StartFeedHandler},
    {E::DefinitionsOnlyReceived,  in(DefinitionsStarted) | in(DefinitionsFinished), Stop::NotRequested, DefinitionsFinished, s_keep, A::StopAsync},
    {E::DefinitionsFailed,        anyBut(S::Stopping),                        Stop::NotRequested, s_keep,              s_keep,       A::Reconnect},
    {E::ReplayRefused,            anyBut(S::Stopping),                        Stop::NotRequested, s_keep,              s_keep,       A::FinishReplay},
    {E::ReplayUsedUp,             anyBut(S::Stopping),                        Stop::NotRequested, s_keep,              s_keep,       A::ReportReplayUsedUp | A::FinishReplay},
    {E::AttemptsUsedUp,           s_any,                                      Stop::Either,       s_keep,              s_keep,       A::ReportNoAttemptsLeft | A::FinishReplay},
    {E::FeedsStartFailed,         s_any,                                      Stop::NotRequested, s_keep,              s_keep,       A::Reconnect},
    {E::FeedHandlerFailed,        s_any,                                      Stop::NotRequested, s_keep,              s_keep,       A::ReportFeedHandlerFailure | A::Reconnect},
    {E::FeedRecovering,           in(DefinitionsFinished) | in(BooksStarted) | in(BooksFinished), Stop::NotRequested, BooksStarted, s_keep, A::None},
    {E::FeedsReady,               in(DefinitionsFinished) | in(BooksFinished), Stop::NotRequested, BooksStarted,       BooksFinished, A::None},
    {E::FeedsReady,               in(BooksStarted),                           Stop::NotRequested, BooksFinished,       s_keep,       A::None},
    {E::ReplayEnded,              s_any,                                      Stop::NotRequested, s_keep,              s_keep,       A::WarnReplayLeftovers | A::TellReplayFinished},
    {E::ReplayEnded,              s_any,                                      Stop::Requested,    s_keep,              s_keep,       A::TellReplayFinished},
    {E::ReplayCut,                s_any,                                      Stop::Either,       s_keep,              s_keep,       A::TellReplayFinished},
    {E::Stop,                     in(S::Stopped),                             Stop::Either,       s_keep,              s_keep,       A::CancelReconnect},
    {E::Stop,                     anyBut(S::Stopped),                         Stop::Either,       S::Stopping,         s_keep,       A::CancelReconnect | A::Teardown},
    {E::TornDown,                 s_any,                                      Stop::Either,       S::Stopped,          s_keep,       A::None},
};

bool matches(const Row& row, S::Enum state, bool stopRequested, E::Enum event) noexcept
{
    if (row.event != event || (row.from & in(state)) == 0)
        return false;
    switch (row.stop)
    {
    case Stop::NotRequested:
        return !stopRequested;
    case Stop::Requested:
        return stopRequested;
    case Stop::Either:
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
            return Step {true, next, then, row.actions};
        }
    return Step {false, state, state, A::None};
}

HandlerLifecycle::HandlerLifecycle(
    ListenerHolderBase& listeners, const Logging::LogFacility& facility, Logging::Logger* logger)
    : listeners_(listeners)
    , facility_(facility)
    , logger_(logger)
    , state_(HandlerStates::Stopped)
    , stopRequested_(false)
{
}

std::uint32_t HandlerLifecycle::apply(Event::Enum event)
{
    for (;;)
    {
        const HandlerStates::Enum found = state();
        const Step first = step(found, stopRequested(), event);
        if (!first.listed)
            return A::None;
        if (first.next != found && !change(found, first.next))
            continue;
        // The second step is decided again as a step of its own would be: a
        // stop requested, or another thread's change, since the first one
        // ends it.
        while (first.then != first.next)
        {
            const HandlerStates::Enum now = state();
            if (now == first.then || now != first.next || !step(now, stopRequested(), event).listed)
                break;
            if (change(now, first.then))
                break;
        }
        return first.actions;
    }
}

bool HandlerLifecycle::change(HandlerStates::Enum from, HandlerStates::Enum to)
{
    std::int32_t value = from;
    if (!state_.compare_exchange_strong(value, to, std::memory_order_acq_rel))
        return false;
    if (logger_ != nullptr)
        logger_->log(facility_.msg(Logging::LogLevels::Debug)
            << "Handler state has been changed to " << HandlerStates::toString(to));
    listeners_.invokeHandlerStateChange(HandlerStateChange(to, from));
    return true;
}

}
}
}
}
