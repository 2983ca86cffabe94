#include "ice/handler/HandlerImpl.h"

#include "ice/feeds/FeedLogRecords.h"

#include "ice/protocol/Error.h"

#include "foundation/Exception.h"
#include "system/Ace.h"

#include <algorithm>
#include <exception>
#include <future>
#include <iostream>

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
    , suppressReplayFinished_(false)
    , control_(lifecycle_, logger_)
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
        control_.begin();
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
        {
            std::lock_guard<std::mutex> lock(control_.mutex());
            closing_ = true;
        }
        // The last command: no start is queued after it.
        Completion done = std::make_shared<std::promise<void>>();
        std::future<void> stopped = done->get_future();
        askStop(done);
        stopped.get();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Handler destruction: " << e.what() << std::endl;
    }
    catch (...)
    {
        std::cerr << "Handler destruction: unknown error" << std::endl;
    }
    control_.finish();
    try
    {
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
    // The library's own final stop, as a stop asked from a callback.
    if ((actions & Action::StopAsync) != 0)
        askStop(nullptr);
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
        // Stopping first.
        control_.deliver();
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
            done = std::make_shared<std::promise<void>>();
        std::future<void> started;
        if (done)
            started = done->get_future();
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
            control_.pushLocked(
                [this, subscriptions, ticket, intent, handedOver = !done] {
                    runStart(subscriptions, ticket, intent, handedOver);
                },
                done);
        }
        control_.wake();
        if (done)
            started.get();
        else
            logChain(facility_.msg(Levels::Debug) << "The start asked from a callback is queued.");
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "start");
        throw;
    }
}

void Handler::Implementation::runStart(const std::vector<MarketSubscription>& subscriptions, std::uint32_t ticket,
    std::uint64_t intent, bool handedOver)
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

void Handler::Implementation::startRun(const std::vector<MarketSubscription>& subscriptions, std::uint32_t ticket)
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

void Handler::Implementation::startImpl()
{
    try
    {
        {
            std::lock_guard<std::mutex> session(sessionMutex_);
            startImplLocked();
        }
        // On the control thread (start's own session starts), the session
        // start is told before the next step.
        control_.deliver();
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
    // Inside a callback the caller may be a thread that the stop waits
    // for: it is queued only.
    if (ListenerHolderBase::insideCallback())
    {
        askStop(nullptr);
        return;
    }
    Completion done = std::make_shared<std::promise<void>>();
    std::future<void> stopped = done->get_future();
    askStop(done);
    stopped.get();
}

void Handler::Implementation::askStop(const Completion& done)
{
    {
        std::lock_guard<std::mutex> lock(control_.mutex());
        lifecycle_.requestStop();
        wanted_ = Wanted::None;
        ++intents_;
        control_.pushLocked([this] { runStop(); }, done);
    }
    control_.wake();
    // start()'s own session starts end their wait now.
    sessionStarts_.interrupt();
}

void Handler::Implementation::runStop()
{
    {
        std::lock_guard<std::mutex> starts(playerStartMutex_);
        lifecycle_.raiseStopRequest();
    }
    if (replay_)
        replay_->stop();
    perform(lifecycle_.apply(Event::Stop));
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

void Handler::Implementation::runRestart(std::uint32_t ticket)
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
