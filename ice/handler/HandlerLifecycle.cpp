#include "ice/handler/HandlerImpl.h"
#include "ice/handler/HandlerAsyncThread.h"

#include "foundation/Exception.h"
#include "system/Thread.h"

#include <functional>
#include <thread>

// The lifecycle of Handler::Implementation: the states and their changes,
// start and its session starts, the reconnects, stop, and the asynchronous
// stop and restart (see HandlerImpl.h).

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

}

void Handler::Implementation::marker(const char* operation, TraceMarkers::Enum number)
{
    logChain(msg(Levels::Trace) << operation << '(' << static_cast<std::int32_t>(number) << ')');
}

bool Handler::Implementation::trySetState(HandlerStates::Enum newState, HandlerStates::Enum expected)
{
    if (newState == expected)
        return true;
    std::int32_t value = expected;
    if (!state_.compare_exchange_strong(value, newState, std::memory_order_acq_rel))
        return false;
    logChain(msg(Levels::Debug) << "Handler state has been changed to " << HandlerStates::toString(newState));
    listenerHolder_.invokeHandlerStateChange(HandlerStateChange(newState, expected));
    return true;
}

void Handler::Implementation::setState(HandlerStates::Enum newState)
{
    while (!trySetState(newState, state()))
    {
    }
}

bool Handler::Implementation::advanceState(
    HandlerStates::Enum newState, std::initializer_list<HandlerStates::Enum> from)
{
    for (;;)
    {
        if (stopRequested_.load(std::memory_order_seq_cst))
            return false;
        const HandlerStates::Enum current = state();
        if (current == newState)
            return true;
        bool allowed = false;
        for (HandlerStates::Enum state : from)
            allowed = allowed || state == current;
        if (!allowed)
            return false;
        if (trySetState(newState, current))
            return true;
    }
}

void Handler::Implementation::start(const std::vector<MarketSubscription>& subscriptions)
{
    try
    {
        marker("start", TraceMarkers::StartBegun);
        checkSubscriptions(subscriptions);
        marker("start", TraceMarkers::SubscriptionsChecked);
        if (!trySetState(HandlerStates::Started, HandlerStates::Stopped))
            throw DomainException("Handler is already started a subscription.");
        marker("start", TraceMarkers::StateStarted);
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
            stopRequested_.store(false, std::memory_order_seq_cst);
            reconnector_.reset();
            attemptsLeft_.store(reconnectBudget_, std::memory_order_seq_cst);
            startAttempts_.store(0, std::memory_order_seq_cst);
            const std::thread::id client = std::this_thread::get_id();
            {
                std::lock_guard<std::mutex> lock(reconnectMutex_);
                startLoopRunning_ = true;
                reconnectDeferred_ = false;
            }
            try
            {
                reconnector_.reconnect(
                    [this, client](HandlerCore::Common::Reconnector&) {
                        attemptStart(std::this_thread::get_id() == client);
                    },
                    true);
            }
            catch (...)
            {
                std::lock_guard<std::mutex> lock(reconnectMutex_);
                startLoopRunning_ = false;
                throw;
            }
            // A session that failed while the first attempt's loop still ran
            // gets its reconnect now, from the reconnector's own thread.
            std::lock_guard<std::mutex> lock(reconnectMutex_);
            startLoopRunning_ = false;
            if (reconnectDeferred_)
                reconnector_.reconnectRequest();
            marker("start", TraceMarkers::StartDone);
        }
        catch (...)
        {
            marker("start", TraceMarkers::StartFailed);
            setState(HandlerStates::Stopped);
            throw;
        }
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "start");
        throw;
    }
}

void Handler::Implementation::reconnectImpl()
{
    try
    {
        startImpl();
    }
    catch (const std::exception& e)
    {
        const bool last = attemptsLeft_.load(std::memory_order_seq_cst) == 0;
        if (last && !stopRequested_.load(std::memory_order_seq_cst))
            reportError(std::string("The session could not be started again: ") + e.what());
        throw;
    }
}

void Handler::Implementation::attemptStart(bool onClientThread)
{
    const std::uint32_t attempt = startAttempts_.fetch_add(1, std::memory_order_seq_cst) + 1;
    try
    {
        if (onClientThread)
            startImpl();
        else
            reconnectImpl();
    }
    catch (const std::exception& e)
    {
        // With no budget the failure leaves start as it is; a later start's
        // last failure is reported by reconnectImpl.
        const bool last = attemptsLeft_.load(std::memory_order_seq_cst) == 0;
        if (reconnectBudget_ != 0 && (onClientThread || !last))
        {
            const std::string text = e.what();
            warnFailedStart(attempt, text.substr(0, text.find('\n')));
        }
        throw;
    }
}

void Handler::Implementation::warnFailedStart(std::uint32_t attempt, const std::string& why)
{
    if (stopRequested_.load(std::memory_order_seq_cst))
        return;
    const std::int32_t budget = reconnectBudget_;
    const std::uint32_t wait = reconnectWaitSeconds_;
    std::string text = "Session start " + std::to_string(attempt) + " failed"
        + (why.empty() ? std::string(" (reported as an error)") : ": " + why);
    if (!text.empty() && text.back() != '.')
        text += '.';
    if (budget < 0 || attemptsLeft_.load(std::memory_order_seq_cst) > 0)
        text += " Session start " + std::to_string(attempt + 1) + " follows in " + std::to_string(wait)
            + " s (reconnectTimeoutInSeconds " + std::to_string(wait) + ", maximumNumberOfReconnectAttempts "
            + std::to_string(budget) + ").";
    else
        text += " It was the last that maximumNumberOfReconnectAttempts " + std::to_string(budget) + " allows.";
    listenerHolder_.invokeWarning(Warning("Handler", KnownWarnings::Generic, text));
}

void Handler::Implementation::startImpl()
{
    try
    {
        std::lock_guard<std::mutex> session(sessionMutex_);
        startImplLocked();
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "startImpl");
        throw;
    }
}

void Handler::Implementation::startImplLocked()
{
    if (stopRequested_.load(std::memory_order_seq_cst))
        return;
    if (attemptsLeft_.load(std::memory_order_seq_cst) > 0)
        attemptsLeft_.fetch_sub(1, std::memory_order_seq_cst);
    // What an earlier attempt of this session left goes first.
    teardown();
    marker("startImpl", TraceMarkers::SessionStartBegun);
    std::unique_ptr<SecurityDbProcessor::Settings> settings;
    {
        std::lock_guard<std::mutex> lock(tcpMutex_);
        logChain(msg(Levels::Debug) << configuration_.getTcpSettings().toString());
        // start checked the servers; setTcpSettings may have changed them
        // since, for this reconnect or restart. A server without its address
        // or login fails here, in start's words, instead of in a connect to
        // an empty address.
        SecurityDbProcessor::Settings::checkServers(configuration_, subscriptions_, !replay_);
        settings.reset(new SecurityDbProcessor::Settings(configuration_, subscriptions_,
            replay_ ? replay_->player() : nullptr, productDefinitionCacheDirectory_));
        if (replay_)
            replay_->prepare(*settings);
    }
    marker("startImpl", TraceMarkers::SessionSettingsBuilt);
    try
    {
        if (!advanceState(HandlerStates::SecurityDefinitionsRecoveryStarted,
                {HandlerStates::Started, HandlerStates::SecurityDefinitionsRecoveryStarted,
                    HandlerStates::SecurityDefinitionsRecoveryFinished, HandlerStates::BooksResynchronizationStarted,
                    HandlerStates::BooksResynchronizationFinished, HandlerStates::Stopped}))
            return;
        if (replay_)
            replay_->holdEnd();
        std::unique_ptr<SecurityDbProcessor> processor(
            new SecurityDbProcessor(*settings, listenerHolder_, logger_, *this, *this));
        securityDbProcessor_.swap(processor);
        processor.reset();
        if (replay_)
            startReplay(nullptr);
    }
    catch (...)
    {
        if (!stopRequested_.load(std::memory_order_seq_cst))
            setState(HandlerStates::Stopped);
        throw;
    }
}

void Handler::Implementation::stop()
{
    logChain(msg(Levels::Trace) << "Stopping handler...");
    stopGeneration_.fetch_add(1, std::memory_order_seq_cst);
    if (ListenerHolderBase::insideCallback())
    {
        // A stop here would wait for the thread that runs this call.
        stopRequested_.store(true, std::memory_order_seq_cst);
        stopAsync();
        return;
    }
    stopImpl();
}

void Handler::Implementation::stopImpl()
{
    std::lock_guard<std::mutex> stopping(stopMutex_);
    {
        std::lock_guard<std::mutex> starts(playerStartMutex_);
        stopRequested_.store(true, std::memory_order_seq_cst);
    }
    if (replay_)
        replay_->stop();
    for (;;)
    {
        const HandlerStates::Enum current = state();
        if (current == HandlerStates::Stopped)
        {
            // Between two failed session starts of start's own loop the
            // state is Stopped: the wait before the next one ends here, and
            // start returns.
            reconnector_.reset();
            return;
        }
        if (trySetState(HandlerStates::Stopping, current))
            break;
    }
    // No reconnect after this; a loop in progress ends first.
    reconnector_.reset();
    {
        std::lock_guard<std::mutex> session(sessionMutex_);
        teardown();
    }
    setState(HandlerStates::Stopped);
}

void Handler::Implementation::teardown()
{
    logChain(msg(Levels::Trace) << "Stopping security db processor...");
    std::unique_ptr<SecurityDbProcessor> processor;
    processor.swap(securityDbProcessor_);
    processor.reset();
    stopFeeds();
    std::unique_ptr<MulticastFeedHandler> feedHandler;
    feedHandler.swap(multicastFeedHandler_);
    feedHandler.reset();
    feeds_.clearGroups();
}

void Handler::Implementation::stopFeeds()
{
    if (securityDefinitionsOnly_)
        return;
    logChain(msg(Levels::Debug) << "Stopping feeds...");
    logChain(msg(Levels::Debug) << "Stopping multicast feed handler...");
    if (multicastFeedHandler_
        && multicastFeedHandler_->state() != HandlerCore::MarketData::GenericFeedHandler::State::Stopped)
        multicastFeedHandler_->stop(true);
    logChain(msg(Levels::Debug) << "Remove feeds...");
    std::vector<std::shared_ptr<FeedClient>> clients = feeds_.removeAll();
    // Destroyed without the lock: each reports Stopped to onFeedStateChanged.
    while (!clients.empty())
        clients.erase(clients.begin());
    logChain(msg(Levels::Debug) << "Feeds and multicast feed handler were stopped");
}

void Handler::Implementation::runAsync(const char* name, void (Implementation::*body)())
{
    std::unique_ptr<AsyncThread> thread(new AsyncThread(name, [this, body] { (this->*body)(); }, logger_));
    AsyncThread& started = *thread;
    {
        std::lock_guard<std::mutex> lock(asyncMutex_);
        // Threads that have finished are joined here, so the list stays short.
        for (auto it = asyncThreads_.begin(); it != asyncThreads_.end();)
            if ((*it)->finished())
            {
                (*it)->join();
                it = asyncThreads_.erase(it);
            }
            else
                ++it;
        asyncThreads_.push_back(std::move(thread));
        started.start(System::Thread::Callback());
    }
}

void Handler::Implementation::joinAsyncThreads()
{
    for (;;)
    {
        std::vector<std::unique_ptr<AsyncThread>> threads;
        {
            std::lock_guard<std::mutex> lock(asyncMutex_);
            threads.swap(asyncThreads_);
        }
        if (threads.empty())
            return;
        for (auto& thread : threads)
            thread->join();
    }
}

void Handler::Implementation::stopAsync()
{
    try
    {
        marker("stopAsync", TraceMarkers::StopAsync);
        runAsync("AsyncStopThread", &Implementation::stopImpl);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "stopAsync");
        throw;
    }
}

void Handler::Implementation::restartAsync()
{
    try
    {
        marker("restartAsync", TraceMarkers::RestartAsync);
        bool expected = false;
        if (!restartInProgress_.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        {
            logChain(msg(Levels::Debug) << "Async restart ignored because the Handler already restarted.");
            return;
        }
        restartGeneration_.store(stopGeneration_.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
        if (stopRequested_.load(std::memory_order_seq_cst))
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
        runAsync("AsyncRestartThread", &Implementation::restart);
    }
    catch (Quarn::Exception& e)
    {
        restartInProgress_.store(false, std::memory_order_seq_cst);
        addFrame(e, "restartAsync");
        throw;
    }
}

void Handler::Implementation::restart()
{
    try
    {
        marker("restart", TraceMarkers::Restart);
        const std::uint64_t generation = restartGeneration_.load(std::memory_order_seq_cst);
        suppressReplayFinished_.store(true, std::memory_order_seq_cst);
        if (stopGeneration_.load(std::memory_order_seq_cst) == generation)
            stopImpl();
        suppressReplayFinished_.store(false, std::memory_order_seq_cst);
        restartInProgress_.store(false, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::lock_guard<std::mutex> session(sessionMutex_);
        {
            // A stop of the client's since the restart was asked for is
            // final: either it is seen here, or it raises stopRequested_
            // again after this.
            std::lock_guard<std::mutex> starts(playerStartMutex_);
            if (stopGeneration_.load(std::memory_order_seq_cst) != generation)
                return;
            stopRequested_.store(false, std::memory_order_seq_cst);
        }
        startImplLocked();
    }
    catch (Quarn::Exception& e)
    {
        suppressReplayFinished_.store(false, std::memory_order_seq_cst);
        restartInProgress_.store(false, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        addFrame(e, "restart");
        throw;
    }
    catch (...)
    {
        suppressReplayFinished_.store(false, std::memory_order_seq_cst);
        restartInProgress_.store(false, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        throw;
    }
}

void Handler::Implementation::requestReconnect()
{
    if (stopRequested_.load(std::memory_order_seq_cst))
        return;
    const bool last = reconnectBudget_ >= 0 && attemptsLeft_.load(std::memory_order_seq_cst) == 0;
    // The failure itself was reported as an error; that another session
    // start follows (without end, with a negative budget) is told here.
    if (!last)
        warnFailedStart(startAttempts_.load(std::memory_order_seq_cst), std::string());
    {
        // The loop of start's first attempt would serve the request itself,
        // on the client's thread, and throw out of start when no attempt is
        // left; the request waits for the loop's end instead.
        std::lock_guard<std::mutex> lock(reconnectMutex_);
        if (startLoopRunning_)
            reconnectDeferred_ = true;
        else
            reconnector_.reconnectRequest();
    }
    if (last)
    {
        reportError("There are no connection attempts left. Reconnect is failed");
        // Nothing will drive this replay any further.
        if (replay_)
            replay_->finish();
    }
}

bool Handler::Implementation::startReplay(MulticastFeedHandler* feedHandler)
{
    std::lock_guard<std::mutex> starts(playerStartMutex_);
    if (stopRequested_.load(std::memory_order_seq_cst))
        return false;
    replay_->start(feedHandler);
    return true;
}

void Handler::Implementation::finishResynchronization()
{
    advanceState(HandlerStates::BooksResynchronizationStarted,
        {HandlerStates::SecurityDefinitionsRecoveryFinished, HandlerStates::BooksResynchronizationFinished});
    advanceState(HandlerStates::BooksResynchronizationFinished, {HandlerStates::BooksResynchronizationStarted});
}
}
}
}
}
