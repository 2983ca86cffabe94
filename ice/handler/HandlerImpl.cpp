#include "ice/handler/HandlerImpl.h"

#include "ice/feeds/FeedLogRecords.h"

#include "ice/protocol/Error.h"

#include "foundation/Exception.h"
#include "system/Ace.h"

#include <algorithm>
#include <iostream>
#include <thread>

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

// Adds the frame of `function` to an exception on its way out.
void addFrame(Quarn::Exception& e, const char* function)
{
    e.frames.push_back(ExceptionInfo(function, "", -1));
}

// The stop() a callback of this thread asked last: of which handler, in
// which callback (ListenerHolderBase::currentCallback).
struct StopAsked
{
    const void* handler;
    std::uint64_t callback;
};
thread_local StopAsked s_stopAsked {nullptr, 0};

// The frame that a null log player's failure carries: a number of its own,
// as clients have always seen it, not a source line.
constexpr int s_nullPlayerFrameNumber = 139;

HandlerCore::Common::HandlerLoggerSettings loggerSettingsOf(const HandlerSettings& settings)
{
    HandlerCore::Common::HandlerLoggerSettings result;
    result.directory = settings.logDirectory;
    result.fileName = settings.logFileNamePrefix;
    result.fileSuffix = "log";
    result.level = settings.logLevel;
    const int options = settings.advancedLogOptions;
    using Flags = HandlerCore::Common::HandlerLoggerSettings;
    if ((options & AdvancedLogOptions::TraceToFile) != 0)
        result.flags |= Flags::LogToFile;
    if ((options & AdvancedLogOptions::TraceToConsole) != 0)
        result.flags |= Flags::LogToConsole | Flags::ConsoleInColour | Flags::ConsoleWholeLines;
    if ((options & AdvancedLogOptions::Async) != 0)
        result.flags |= Flags::Asynchronous;
    if ((options & AdvancedLogOptions::LocalTime) != 0)
        result.flags |= Flags::LocalTime;
    return result;
}

}

const std::string Handler::Implementation::version_ = "3.16.0.0";

Handler::Implementation::MulticastFeedHandler::MulticastFeedHandler(std::uint64_t maxMessageSize,
    const Logging::LogFacility* parent, const Config& config, Implementation& owner)
    : GenericFeedHandler(maxMessageSize, "Tarnwell", parent, config)
    , owner_(owner)
{
}

Handler::Implementation::MulticastFeedHandler::~MulticastFeedHandler()
{
    stop(true);
}

void Handler::Implementation::MulticastFeedHandler::onPrepareFeeds()
{
    owner_.startFeeds();
}

void Handler::Implementation::MulticastFeedHandler::onPrepareLogPlayer(HandlerCore::Common::LogPlayer* player)
{
    if (player == nullptr)
    {
        DomainException e("LogPlayer should not be null");
        // A fixed frame, as clients have always seen it: a file tag and a
        // number of its own, not this source's name and line.
        e.frames.push_back(ExceptionInfo("onPrepareLogPlayer", "HandlerImpl", s_nullPlayerFrameNumber));
        throw e;
    }
}

void Handler::Implementation::MulticastFeedHandler::onStateChanged(State::Enum state)
{
    if (state == State::Stopped)
        owner_.onFeedHandlerStopped();
}

Handler::Implementation::Implementation(const HandlerSettings& settings)
try : facility_("Handler")
    , handlerLogger_(loggerSettingsOf(settings))
    , logger_(handlerLogger_.getLogger())
    , settings_(settings)
    , configuration_(settings, logger_, &facility_)
    , lifecycle_(listenerHolder_, facility_, logger_)
    , sessionStarts_(configuration_.getTcpSettings().maximumNumberOfReconnectAttempts,
          static_cast<std::uint32_t>(
              std::max<std::int32_t>(0, configuration_.getTcpSettings().reconnectTimeoutInSeconds)),
          logger_, listenerHolder_, lifecycle_)
    , poolManager_(std::make_shared<PoolManager>())
    , restartInProgress_(false)
    , restartGeneration_(0)
    , stopGeneration_(0)
    , suppressReplayFinished_(false)
{
    logChain(facility_.msg(Levels::Info) << "Version is " << version_ << '.');
    logChain(facility_.msg(Levels::Info) << settings.toString());
    logChain(facility_.msg(Levels::Info) << configuration_.getTcpSettings().toString());

    const int code = System::Ace::initialize();
    if (code < 0)
    {
        logChain(facility_.msg(Levels::Error) << "ACE initialization failed with code " << code);
        throw DomainException("ACE initialization failed with code " + std::to_string(code));
    }
    try
    {
        listenerHolder_.set(logger_);
        replay_ = ReplayDriver::create(settings, *this, logger_);
    }
    catch (...)
    {
        replay_.reset();
        System::Ace::shutdown();
        throw;
    }
}
catch (Quarn::Exception& e)
{
    addFrame(e, "Implementation");
    throw;
}

Handler::Implementation::~Implementation()
{
    try
    {
        if (active())
        {
            logChain(facility_.msg(Levels::Warning) << "Destruction is performed in active state.");
        }
        countStop();
        stopImpl();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Handler destruction: " << e.what() << std::endl;
    }
    catch (...)
    {
        std::cerr << "Handler destruction: unknown error" << std::endl;
    }
    asyncThreads_.joinAll();
    try
    {
        // A stop started from a callback may have ended after the one above.
        stopImpl();
        replay_.reset();
    }
    catch (...)
    {
        std::cerr << "Handler destruction: the replay did not end cleanly" << std::endl;
    }
    System::Ace::shutdown();
}

void Handler::Implementation::log(Logging::LogLevel level, const std::string& text)
{
    if (logger_ != nullptr && facility_.isEnabled(level))
        logger_->log(facility_.msg(level) << text);
}

void Handler::Implementation::marker(const char* operation, TraceMarkers::Enum number)
{
    logChain(facility_.msg(Levels::Trace) << operation << '(' << static_cast<std::int32_t>(number) << ')');
}

void Handler::Implementation::setTcpSettings(const TcpSettings& settings)
{
    std::lock_guard<std::mutex> lock(tcpMutex_);
    configuration_.setTcpSettings(settings);
}

TcpSettings Handler::Implementation::getTcpSettings() const
{
    std::lock_guard<std::mutex> lock(tcpMutex_);
    return configuration_.getTcpSettings();
}

// --- The lifecycle's actions -------------------------------------------------

void Handler::Implementation::perform(std::uint32_t actions)
{
    if ((actions & Action::StopAsync) != 0)
    {
        countStop();
        stopAsync();
    }
    if ((actions & Action::ReportReplayUsedUp) != 0)
        listenerHolder_.invokeError(
            Error("LogReplay", KnownErrors::LogReplayFailure, replay_->usedUpText(subscriptions_)));
    if ((actions & Action::Reconnect) != 0 && sessionStarts_.request())
        perform(lifecycle_.apply(Event::AttemptsUsedUp));
    if ((actions & Action::ReportNoAttemptsLeft) != 0)
        reportError("There are no connection attempts left. Reconnect is failed");
    // Nothing will drive this replay any further.
    if ((actions & Action::FinishReplay) != 0 && replay_)
        replay_->finish();
    if ((actions & Action::WarnReplayLeftovers) != 0)
    {
        // Where a second recorded run ended the input, that first; then one
        // warning per subscription whose feeds got no record of the log,
        // then one per feed client still recovering from snapshots that got
        // records of it.
        const std::string laterRun = replay_->laterRunText();
        if (!laterRun.empty())
            listenerHolder_.invokeWarning(Warning("LogReplay", KnownWarnings::Generic, laterRun));
        std::vector<std::string> texts = feeds_.unfedSubscriptionTexts(subscriptions_, configuration_);
        for (const std::string& text : texts)
            listenerHolder_.invokeWarning(Warning("LogReplay", KnownWarnings::Generic, text));
        texts = feeds_.waitingRecoveryTexts(settings_.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts);
        for (const std::string& text : texts)
            listenerHolder_.invokeWarning(Warning("LogReplay", KnownWarnings::Generic, text));
    }
    if ((actions & Action::TellReplayFinished) != 0)
        listenerHolder_.invokeReplayFinished();
    // No reconnect after this; a loop in progress ends first (between two
    // failed session starts of start's own loop the state is Stopped: the
    // wait before the next one ends here, and start returns).
    if ((actions & Action::CancelReconnect) != 0)
        sessionStarts_.cancel();
    if ((actions & Action::Teardown) != 0)
    {
        {
            std::lock_guard<std::mutex> session(sessionMutex_);
            teardown();
        }
        perform(lifecycle_.apply(Event::TornDown));
    }
}

void Handler::Implementation::reportError(const std::string& text)
{
    listenerHolder_.invokeError(Error("Handler", KnownErrors::Generic, text));
}

// --- Start and the session starts ---------------------------------------------

void Handler::Implementation::start(const std::vector<MarketSubscription>& subscriptions)
{
    try
    {
        marker("start", TraceMarkers::StartBegun);
        checkSubscriptions(subscriptions);
        marker("start", TraceMarkers::SubscriptionsChecked);
        // The stop this callback asked has not ended the run yet (it ends on
        // a thread of its own): the run is still the started one.
        if (ListenerHolderBase::insideCallback() && s_stopAsked.handler == this
            && s_stopAsked.callback == ListenerHolderBase::currentCallback())
            throw DomainException("Handler is already started a subscription.");
        std::unique_lock<std::mutex> lock(startsMutex_);
        if (startPending_)
            throw DomainException("Handler is already started a subscription.");
        // An earlier start() (or restart) still runs below a Stopped
        // state: its run was stopped, or its session start failed and
        // another may follow. A second run begun now would race it (two
        // sessions, and its failure would end the new run), so this
        // one waits until it has returned: a callback may be a frame
        // of that very start, or the thread it waits for, so from a
        // callback the start is handed to a thread of its own.
        if (startsRunning_ > 0 && lifecycle_.state() == HandlerStates::Stopped)
        {
            if (ListenerHolderBase::insideCallback())
            {
                deferStart(subscriptions);
                return;
            }
            startsUnwound_.wait(lock, [this] { return startsRunning_ == 0 || startPending_; });
            if (startPending_)
                throw DomainException("Handler is already started a subscription.");
        }
        RunningStart running(*this, std::move(lock));
        startNow(subscriptions);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "start");
        throw;
    }
}

void Handler::Implementation::startNow(const std::vector<MarketSubscription>& subscriptions)
{
    // Clears any stop request as it leaves Stopped; a stop asked from here
    // on (the Started callback included) is kept until this run is torn down.
    if ((lifecycle_.apply(Event::Start) & Action::RefuseStart) != 0)
        throw DomainException("Handler is already started a subscription.");
    marker("start", TraceMarkers::StateStarted);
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

void Handler::Implementation::deferStart(const std::vector<MarketSubscription>& subscriptions)
{
    startPending_ = true;
    const std::uint64_t generation = stopGeneration_.load(std::memory_order_seq_cst);
    try
    {
        asyncThreads_.run(
            "DeferredStart", [this, subscriptions, generation] { startDeferred(subscriptions, generation); },
            logger_);
    }
    catch (...)
    {
        startPending_ = false;
        throw;
    }
    logChain(facility_.msg(Levels::Debug) << "The start waits until the earlier start has returned.");
}

void Handler::Implementation::startDeferred(
    const std::vector<MarketSubscription>& subscriptions, std::uint64_t generation)
{
    std::unique_lock<std::mutex> lock(startsMutex_);
    startsUnwound_.wait(lock, [&] {
        return startsRunning_ == 0 || stopGeneration_.load(std::memory_order_seq_cst) != generation;
    });
    startPending_ = false;
    if (stopGeneration_.load(std::memory_order_seq_cst) != generation)
    {
        logChain(facility_.msg(Levels::Debug) << "The waiting start is abandoned: stop() was called since.");
        return;
    }
    RunningStart running(*this, std::move(lock));
    try
    {
        startNow(subscriptions);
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

void Handler::Implementation::countStop()
{
    stopGeneration_.fetch_add(1, std::memory_order_seq_cst);
    // A start waiting for an earlier one gives up.
    {
        std::lock_guard<std::mutex> lock(startsMutex_);
    }
    startsUnwound_.notify_all();
}

Handler::Implementation::RunningStart::RunningStart(Implementation& owner, std::unique_lock<std::mutex> starts)
    : owner_(owner)
{
    ++owner_.startsRunning_;
    starts.unlock();
}

Handler::Implementation::RunningStart::~RunningStart()
{
    {
        std::lock_guard<std::mutex> lock(owner_.startsMutex_);
        --owner_.startsRunning_;
    }
    owner_.startsUnwound_.notify_all();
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
    if (lifecycle_.stopRequested())
        return;
    sessionStarts_.count();
    // What an earlier attempt of this session left goes first.
    teardown();
    marker("startImpl", TraceMarkers::SessionStartBegun);
    std::unique_ptr<SecurityDbProcessor::Settings> settings;
    {
        std::lock_guard<std::mutex> lock(tcpMutex_);
        logChain(facility_.msg(Levels::Debug) << configuration_.getTcpSettings().toString());
        // start checked the servers; setTcpSettings may have changed them
        // since, for this reconnect or restart. A server without its address
        // or login fails here, in start's words, instead of in a connect to
        // an empty address.
        SecurityDbProcessor::Settings::checkServers(configuration_, subscriptions_, !replay_);
        settings.reset(new SecurityDbProcessor::Settings(configuration_, subscriptions_,
            replay_ ? replay_->player() : nullptr, settings_.productDefinitionCacheDirectory));
        if (replay_)
            replay_->prepare(*settings);
    }
    marker("startImpl", TraceMarkers::SessionSettingsBuilt);
    try
    {
        if ((lifecycle_.apply(Event::SessionStart) & Action::StartSession) == 0)
            return;
        if (replay_)
            replay_->holdEnd();
        std::unique_ptr<SecurityDbProcessor> processor(
            new SecurityDbProcessor(*settings, listenerHolder_, logger_, facility_, *this));
        securityDbProcessor_.swap(processor);
        processor.reset();
        if (replay_)
            startReplay(nullptr);
    }
    catch (...)
    {
        lifecycle_.apply(Event::SessionStartFailed);
        throw;
    }
}

bool Handler::Implementation::startReplay(MulticastFeedHandler* feedHandler)
{
    std::lock_guard<std::mutex> starts(playerStartMutex_);
    if (lifecycle_.stopRequested())
        return false;
    replay_->start(feedHandler);
    return true;
}

// --- The definitions and the feeds ---------------------------------------------

void Handler::Implementation::checkSubscriptions(const std::vector<MarketSubscription>& subscriptions)
{
    try
    {
        if (subscriptions.empty())
            throw DomainException("Market subscriptions should not be empty.");
        for (const MarketSubscription& subscription : subscriptions)
        {
            FeedRegistry::checkSubscription(subscription, configuration_);
            if (logger_ != nullptr && logger_->isEnabled(Levels::Info))
                logger_->log(
                    Logging::LogMsg(Levels::Info, FeedLogRecords::subscriptionSource_) << subscription.toString());
        }
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "checkSubscriptions");
        throw;
    }
}

void Handler::Implementation::onNewMarketIds(std::int16_t marketType, MarketSubType::Enum marketSubType,
    SecurityType::Enum securityType, BookDepth::Enum bookDepth, const MarketDescs& markets)
{
    try
    {
        feeds_.addMarkets(
            configuration_.getMulticastGroup(marketType, securityType), bookDepth, marketSubType, markets);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onNewMarketIds");
        throw;
    }
}

void Handler::Implementation::onSecuritiesProcessingDone(bool isSuccessfull)
{
    logChain(facility_.msg(Levels::Debug)
        << "onSecuritiesProcessingDone(" << static_cast<std::int32_t>(TraceMarkers::SecuritiesProcessingDone)
        << ") isSuccessfull=" << (isSuccessfull ? "true" : "false"));
    if (!isSuccessfull)
    {
        // A replay whose recorded session cannot answer this run's (the
        // error told why), or whose pass used up the input, has nothing
        // another attempt could find.
        Event::Enum event = Event::DefinitionsFailed;
        if (replay_ && replay_->refused())
            event = Event::ReplayRefused;
        else if (replay_ && replay_->sessionBytesUsedUp())
            event = Event::ReplayUsedUp;
        perform(lifecycle_.apply(event));
        return;
    }
    try
    {
        const std::uint32_t actions = lifecycle_.apply(
            settings_.securityDefinitionsOnly ? Event::DefinitionsOnlyReceived : Event::DefinitionsReceived);
        if ((actions & Action::StartFeedHandler) != 0)
            startFeedHandler();
        perform(actions);
    }
    catch (Quarn::Exception& e)
    {
        perform(lifecycle_.apply(Event::FeedsStartFailed));
        addFrame(e, "onSecuritiesProcessingDone");
        throw;
    }
    catch (...)
    {
        perform(lifecycle_.apply(Event::FeedsStartFailed));
        throw;
    }
}

void Handler::Implementation::startFeedHandler()
{
    logChain(facility_.msg(Levels::Debug) << "Starting multicast feed handler...");
    HandlerCore::MarketData::GenericFeedHandler::Config config;
    settings_.processingThreadAffinity.copyTo(config.affinity);
    config.udpBufferSize = settings_.udpBufferSize;
    // The receiver's inactivity timeout.
    config.defaultTimeoutMs = 100;
    std::unique_ptr<MulticastFeedHandler> feedHandler(
        new MulticastFeedHandler(settings_.maxMulticastMessageBlockSize, &facility_, config, *this));
    feedHandler->setLogger(logger_);
    multicastFeedHandler_.swap(feedHandler);
    feedHandler.reset();
    if (replay_)
    {
        // The feed handler starts the player again if it has ended:
        // after a stop that came since the definitions, it must not.
        if (!startReplay(multicastFeedHandler_.get()))
            return;
        startFeeds();
    }
    else
        multicastFeedHandler_->start();
    logChain(facility_.msg(Levels::Debug) << "Multicast feed handler was started");
}

void Handler::Implementation::startFeeds()
{
    try
    {
        logChain(facility_.msg(Levels::Debug) << "Starting feeds...");
        feeds_.beginCreation();
        // In replay no record reaches a client before all of them exist and
        // the state says so: the player's thread would otherwise drive the
        // first clients while this thread still creates the others.
        ReplayDriver::DeliveryHold hold(replay_.get());
        const int count = feeds_.createClients([this](FeedId id, BookDepth::Enum bookDepth,
                                                   const FeedAddressPair& addresses,
                                                   const FeedClient::MarketDescs& markets) {
            return std::make_shared<FeedClient>(id, *multicastFeedHandler_, dispatcher_, poolManager_,
                settings_.snapshotRecoveryOptions, addresses, markets, bookDepth, settings_.heartbeatInterval * 1000,
                settings_.sequenceGapMargin, settings_.gapTimeoutInMilliseconds, listenerHolder_, logger_, &facility_,
                this, replay_.get(), settings_.trackTopOfTheBookOnly, [this] { restartAsync(); });
        });
        logChain(facility_.msg(Levels::Debug) << "Feeds were started");
        feeds_.finishCreation(count, [this] { lifecycle_.apply(Event::FeedsReady); });
        if (replay_)
            replay_->finish();
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "startFeeds");
        throw;
    }
}

void Handler::Implementation::onFeedStateChanged(FeedId feedId, FeedState::Enum feedState)
{
    try
    {
        logChain(facility_.msg(Levels::Debug) << "Update handler state");
        if (feedId < 0)
            return;
        feeds_.updateState(
            feedId, feedState, [this] { lifecycle_.apply(Event::FeedRecovering); },
            [this] { lifecycle_.apply(Event::FeedsReady); });
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onFeedStateChanged");
        throw;
    }
}

void Handler::Implementation::onFeedHandlerStopped()
{
    // Live operation ended on its own: a failing join or a refused CPU.
    if (!multicastFeedHandler_ || replay_)
        return;
    const std::string failure = multicastFeedHandler_->failureText();
    if (failure.empty())
        return;
    const std::uint32_t actions = lifecycle_.apply(Event::FeedHandlerFailed);
    if ((actions & Action::ReportFeedHandlerFailure) != 0)
        reportError("The multicast feed handler stopped: " + failure);
    perform(actions);
}

// --- Stop and restart -------------------------------------------------------------

void Handler::Implementation::stop()
{
    logChain(facility_.msg(Levels::Trace) << "Stopping handler...");
    countStop();
    if (ListenerHolderBase::insideCallback())
    {
        // Already stopped (the Stopped callback, or after it): nothing to
        // end, and nothing left behind that a start() asked next in this
        // callback would race.
        if (lifecycle_.stoppedByStop())
            return;
        // A stop here would wait for the thread that runs this call. A
        // start() later in this same callback is refused: the run it would
        // replace has not ended.
        s_stopAsked = StopAsked {this, ListenerHolderBase::currentCallback()};
        lifecycle_.requestStop();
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
        lifecycle_.requestStop();
    }
    if (replay_)
        replay_->stop();
    perform(lifecycle_.apply(Event::Stop));
}

void Handler::Implementation::stopAsync()
{
    try
    {
        marker("stopAsync", TraceMarkers::StopAsync);
        asyncThreads_.run("AsyncStopThread", [this] { stopImpl(); }, logger_);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "stopAsync");
        throw;
    }
}

void Handler::Implementation::teardown()
{
    logChain(facility_.msg(Levels::Trace) << "Stopping security db processor...");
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
    if (settings_.securityDefinitionsOnly)
        return;
    logChain(facility_.msg(Levels::Debug) << "Stopping feeds...");
    logChain(facility_.msg(Levels::Debug) << "Stopping multicast feed handler...");
    if (multicastFeedHandler_
        && multicastFeedHandler_->state() != HandlerCore::MarketData::GenericFeedHandler::State::Stopped)
        multicastFeedHandler_->stop(true);
    logChain(facility_.msg(Levels::Debug) << "Remove feeds...");
    std::vector<std::shared_ptr<FeedClient>> clients = feeds_.removeAll();
    // Destroyed without the lock: each reports Stopped to onFeedStateChanged.
    while (!clients.empty())
        clients.erase(clients.begin());
    logChain(facility_.msg(Levels::Debug) << "Feeds and multicast feed handler were stopped");
}

void Handler::Implementation::restartAsync()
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
        restartGeneration_.store(stopGeneration_.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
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
        asyncThreads_.run("AsyncRestartThread", [this] { restart(); }, logger_);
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
        RunningStart running(*this, std::unique_lock<std::mutex>(startsMutex_));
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
            // final: either it is seen here, or it raises the stop request
            // again after this.
            std::lock_guard<std::mutex> starts(playerStartMutex_);
            if (stopGeneration_.load(std::memory_order_seq_cst) != generation)
                return;
            // The client's start, asked from the Stopped callback of this
            // restart's stop, waits for this restart: it makes the session.
            {
                std::lock_guard<std::mutex> lock(startsMutex_);
                if (startPending_)
                    return;
            }
            lifecycle_.clearStopRequest();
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

// --- The replay's reports ---------------------------------------------------------

void Handler::Implementation::onReplayError(const std::string& text)
{
    listenerHolder_.invokeError(Error("LogReplay", KnownErrors::LogReplayFailure, text));
}

void Handler::Implementation::onReplayEnded()
{
    // A restart's own stop does not end the client's replay.
    if (suppressReplayFinished_.load(std::memory_order_acquire))
        return;
    // A refused replay built nothing: the error told why.
    const bool ended = replay_->inputExhausted() && !replay_->refused();
    perform(lifecycle_.apply(ended ? Event::ReplayEnded : Event::ReplayCut));
}

}
}
}
}
