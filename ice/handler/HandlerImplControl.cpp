// The client's start and stop, and the commands that the control thread runs
// for them and for a restart (see HandlerImpl.h).
#include "ice/handler/HandlerImpl.h"

#include "foundation/Exception.h"

#include <exception>
#include <string>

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

using Levels = Logging::LogLevels;
using Event = HandlerLifecycle::Event;
using Action = HandlerLifecycle::Action;

}

// --- Start ----------------------------------------------------------------------

void HandlerImpl::start(const std::vector<MarketSubscription>& subscriptions)
{
    // The stops asked before this start: one asked from here on ends it.
    const std::uint32_t ticket = lifecycle_.stopCount();
    try
    {
        marker("start", TraceMarkers::StartBegun);
        checkSubscriptions(subscriptions);
        marker("start", TraceMarkers::SubscriptionsChecked);
        // Inside a callback (of this handler or another) the caller may be
        // a thread that this start would wait for: it is queued only.
        Completion done;
        if (!ListenerHolderBase::insideCallback())
            done = std::make_shared<ControlThread::Completion>();
        {
            std::lock_guard<std::mutex> lock(control_.mutex());
            if (closing_)
                throw DomainException("Handler is being destroyed: it starts no more.");
            // A run is wanted, and it still runs or is still being made or
            // told (a run that fell back to Stopped by itself is over).
            if (wanted_ == Wanted::Run && (!control_.idleLocked() || lifecycle_.state() != HandlerStates::Stopped))
                throw DomainException("Handler is already started a subscription.");
            wanted_ = Wanted::Run;
            const std::uint64_t intent = ++intents_;
            control_.pushLocked([this, subscriptions, ticket, intent, handedOver = !done]
                { runStart(subscriptions, ticket, intent, handedOver); },
                done);
            if (done)
                control_.enterLocked();
        }
        control_.wake();
        if (done)
            control_.await(done);
        else
            logChain(facility_.msg(Levels::Debug) << "The start asked from a callback is queued.");
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "start");
        throw;
    }
}

void HandlerImpl::runStart(
    const std::vector<MarketSubscription>& subscriptions, std::uint32_t ticket, std::uint64_t intent, bool handedOver)
{
    try
    {
        startRun(subscriptions, ticket);
    }
    catch (...)
    {
        {
            std::lock_guard<std::mutex> lock(control_.mutex());
            if (intents_ == intent)
                wanted_ = Wanted::None;
        }
        // The caller waits for what start() throws; a start asked from a
        // callback is told its failure instead, before its Stopped.
        if (!handedOver)
            throw;
        try
        {
            throw;
        }
        catch (const std::exception& e)
        {
            reportError(std::string("The start asked from a callback failed: ") + e.what());
        }
        catch (...)
        {
            reportError("The start asked from a callback failed: unidentified error.");
        }
    }
}

void HandlerImpl::startRun(const std::vector<MarketSubscription>& subscriptions, std::uint32_t ticket)
{
    // Clears any stop request as it leaves Stopped, unless a stop was
    // asked since the start was: then nothing of it happens.
    const std::uint32_t actions = lifecycle_.start(ticket);
    if ((actions & Action::Abandon) != 0)
    {
        logChain(facility_.msg(Levels::Debug) << "A stop asked after the start ended it before it began.");
        return;
    }
    if ((actions & Action::RefuseStart) != 0)
        throw DomainException("Handler is already started a subscription.");
    marker("start", TraceMarkers::StateStarted);
    control_.deliver();
    // A stop asked since Started (from the Started callback, or by another
    // thread) ends this start here: its teardown reports Stopping and
    // Stopped, and nothing of this start follows, not even its checks.
    if (lifecycle_.stopRequested())
    {
        logChain(facility_.msg(Levels::Debug) << "A stop was asked while the handler started: no session starts.");
        return;
    }
    try
    {
        subscriptions_ = subscriptions;
        feeds_.clearReplayedRecords();
        marker("start", TraceMarkers::SubscriptionsCopied);
        // A server that the TCP settings lack is a mistake of the settings
        // that no repeated session start can mend: reported at once,
        // whatever the reconnect budget, instead of after every attempt
        // and wait it allows (or never, with an unlimited one).
        {
            std::lock_guard<std::mutex> lock(tcpMutex_);
            SecurityDbProcessor::Settings::checkServers(configuration_, subscriptions_, !replay_);
        }
        // Likewise for a stop asked during the checks.
        if (lifecycle_.stopRequested())
            logChain(facility_.msg(Levels::Debug) << "A stop was asked while the handler started: no session starts.");
        else
            sessionStarts_.run([this] { startImpl(); });
        marker("start", TraceMarkers::StartDone);
    }
    catch (...)
    {
        marker("start", TraceMarkers::StartFailed);
        lifecycle_.apply(Event::StartFailed);
        throw;
    }
}

// --- Stop -----------------------------------------------------------------------

void HandlerImpl::stop()
{
    logChain(facility_.msg(Levels::Trace) << "Stopping handler...");
    // Inside a callback the caller may be a thread that the stop waits
    // for: it is queued only.
    if (ListenerHolderBase::insideCallback())
    {
        askStop(nullptr);
        return;
    }
    Completion done = std::make_shared<ControlThread::Completion>();
    askStop(done, true);
    control_.await(done);
}

void HandlerImpl::askStop(const Completion& done, bool awaited)
{
    {
        std::lock_guard<std::mutex> lock(control_.mutex());
        lifecycle_.requestStop();
        wanted_ = Wanted::None;
        ++intents_;
        control_.pushLocked([this] { runStop(); }, done);
        if (awaited)
            control_.enterLocked();
    }
    control_.wake();
    // start()'s own session starts end their wait now.
    sessionStarts_.interrupt();
}

void HandlerImpl::runStop()
{
    {
        std::lock_guard<std::mutex> starts(playerStartMutex_);
        lifecycle_.raiseStopRequest();
    }
    // A thread waiting for its change to be told goes on: the teardown
    // waits for it.
    control_.wake();
    if (replay_)
        replay_->stop();
    perform(lifecycle_.apply(Event::Stop));
}

// --- Restart --------------------------------------------------------------------

void HandlerImpl::restartAsync()
{
    try
    {
        marker("restartAsync", TraceMarkers::RestartAsync);
        bool expected = false;
        if (!restartInProgress_.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        {
            logChain(facility_.msg(Levels::Debug) << "Async restart ignored because the Handler already restarted.");
            return;
        }
        const std::uint32_t ticket = lifecycle_.stopCount();
        if (lifecycle_.stopRequested())
        {
            restartInProgress_.store(false, std::memory_order_seq_cst);
            return;
        }
        // In replay the player's thread reports the change: it ends its run
        // after this record, so that no later record reaches the clients the
        // restart removes (the restart's session start resumes the replay).
        if (replay_)
        {
            suppressReplayFinished_.store(true, std::memory_order_seq_cst);
            replay_->stopRequest();
        }
        {
            std::lock_guard<std::mutex> lock(control_.mutex());
            control_.pushLocked([this, ticket] { runRestart(ticket); });
        }
        control_.wake();
    }
    catch (Quarn::Exception& e)
    {
        restartInProgress_.store(false, std::memory_order_seq_cst);
        addFrame(e, "restartAsync");
        throw;
    }
}

void HandlerImpl::runRestart(std::uint32_t ticket)
{
    marker("restart", TraceMarkers::Restart);
    bool restarting = false;
    {
        // No stop since it was asked, and the run still wanted. While it
        // stops, a start asked (from its Stopped callback, say) takes its
        // place.
        std::lock_guard<std::mutex> lock(control_.mutex());
        restarting = lifecycle_.stopCount() == ticket && wanted_ == Wanted::Run;
        if (restarting)
            wanted_ = Wanted::None;
    }
    if (restarting)
    {
        suppressReplayFinished_.store(true, std::memory_order_seq_cst);
        runStop();
        control_.deliver();
    }
    suppressReplayFinished_.store(false, std::memory_order_seq_cst);
    restartInProgress_.store(false, std::memory_order_seq_cst);
    if (!restarting)
        return;
    {
        std::lock_guard<std::mutex> lock(control_.mutex());
        if (lifecycle_.stopCount() != ticket || wanted_ == Wanted::Run)
            return;
        wanted_ = Wanted::Run;
    }
    {
        // A stop asked from here on is counted, and kept.
        std::lock_guard<std::mutex> starts(playerStartMutex_);
        if (!lifecycle_.clearStopRequestIf(ticket))
            return;
    }
    try
    {
        startImpl();
    }
    catch (const std::exception& e)
    {
        logChain(facility_.msg(Levels::Error) << "The restart's session start failed: " << e.what());
    }
}

}
}
}
}
