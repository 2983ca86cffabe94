#include "ice/handler/HandlerImpl.h"

#include "ice/feeds/FeedLogRecords.h"

#include "ice/protocol/Error.h"

#include "foundation/Exception.h"
#include "system/Ace.h"

#include <algorithm>
#include <exception>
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

const std::string HandlerImpl::version_ = "3.16.0.0";

HandlerImpl::MulticastFeedHandler::MulticastFeedHandler(std::uint64_t maxMessageSize,
    const Logging::LogFacility* parent, const Config& config, HandlerImpl& owner)
    : GenericFeedHandler(maxMessageSize, "Tarnwell", parent, config)
    , owner_(owner)
{
}

HandlerImpl::MulticastFeedHandler::~MulticastFeedHandler()
{
    stop(true);
}

void HandlerImpl::MulticastFeedHandler::onPrepareFeeds()
{
    owner_.startFeeds();
}

void HandlerImpl::MulticastFeedHandler::onPrepareLogPlayer(HandlerCore::Common::LogPlayer* player)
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

void HandlerImpl::MulticastFeedHandler::onStateChanged(State::Enum state)
{
    if (state == State::Stopped)
        owner_.onFeedHandlerStopped();
}

HandlerImpl::HandlerImpl(const HandlerSettings& settings)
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
        // Before any callback could destroy this handler.
        TeardownThread::prepare();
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

void HandlerImpl::close() noexcept
{
    if (closed_)
        return;
    closed_ = true;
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
        Completion done = std::make_shared<ControlThread::Completion>();
        askStop(done);
        done->wait();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Handler destruction: " << e.what() << std::endl;
    }
    catch (...)
    {
        std::cerr << "Handler destruction: unknown error" << std::endl;
    }
    control_.awaitCallers();
    control_.finish();
    try
    {
        // The final stop tore down whatever ran. Should a session or a feed
        // handler still be left, its thread is joined here rather than
        // among the members; then the reconnector's loop, which a report of
        // that session could have asked for (the raised stop request ends
        // it at once).
        {
            std::lock_guard<std::mutex> session(sessionMutex_);
            if (securityDbProcessor_ || multicastFeedHandler_)
                teardown();
        }
        sessionStarts_.cancel();
        replay_.reset();
    }
    catch (...)
    {
        std::cerr << "Handler destruction: the threads did not end cleanly" << std::endl;
    }
}

HandlerImpl::~HandlerImpl()
{
    close();
    System::Ace::shutdown();
}

void HandlerImpl::doom() noexcept
{
    listenerHolder_.silence();
    try
    {
        logChain(facility_.msg(Levels::Debug)
            << "Destroyed from a callback: the listeners are silenced, the handler is stopped and freed on the "
               "teardown thread.");
        {
            std::lock_guard<std::mutex> lock(control_.mutex());
            closing_ = true;
        }
        // Begun at once on the control thread, while the teardown thread may
        // still be freeing others: their turn comes to a stopped handler.
        askStop(nullptr);
    }
    catch (...)
    {
        // Nothing queued: the destructor's own stop does it all.
    }
    TeardownThread::handOver(*this);
}

void HandlerImpl::log(Logging::LogLevel level, const std::string& text)
{
    if (logger_ != nullptr && facility_.isEnabled(level))
        logger_->log(facility_.msg(level) << text);
}

void HandlerImpl::marker(const char* operation, TraceMarkers::Enum number)
{
    logChain(facility_.msg(Levels::Trace) << operation << '(' << static_cast<std::int32_t>(number) << ')');
}

void HandlerImpl::setTcpSettings(const TcpSettings& settings)
{
    std::lock_guard<std::mutex> lock(tcpMutex_);
    configuration_.setTcpSettings(settings);
}

TcpSettings HandlerImpl::getTcpSettings() const
{
    std::lock_guard<std::mutex> lock(tcpMutex_);
    return configuration_.getTcpSettings();
}

// --- The lifecycle's actions -------------------------------------------------

void HandlerImpl::perform(std::uint32_t actions)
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

void HandlerImpl::reportError(const std::string& text)
{
    listenerHolder_.invokeError(Error("Handler", KnownErrors::Generic, text));
}

// --- The session starts ---------------------------------------------------------

void HandlerImpl::startImpl()
{
    try
    {
        std::unique_ptr<SecurityDbProcessor::Settings> settings;
        {
            std::lock_guard<std::mutex> session(sessionMutex_);
            settings = prepareSession();
        }
        // SecurityDefinitionsRecoveryStarted is told before the session
        // runs, and with no lock held.
        control_.settle();
        if (!settings)
            return;
        std::lock_guard<std::mutex> session(sessionMutex_);
        runSession(*settings);
    }
    // A failed session start of the reconnector's is told before its error;
    // on the control thread the failure of a start asked from a callback is
    // told first, before the Stopped that ends its command.
    catch (Quarn::Exception& e)
    {
        if (!control_.onThisThread())
            control_.settle();
        addFrame(e, "startImpl");
        throw;
    }
    catch (...)
    {
        if (!control_.onThisThread())
            control_.settle();
        throw;
    }
}

std::unique_ptr<SecurityDbProcessor::Settings> HandlerImpl::prepareSession()
{
    if (lifecycle_.stopRequested())
        return nullptr;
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
    if ((lifecycle_.apply(Event::SessionStart) & Action::StartSession) == 0)
        return nullptr;
    return settings;
}

void HandlerImpl::runSession(const SecurityDbProcessor::Settings& settings)
{
    // A stop asked while the session start was told tears down without it.
    if (lifecycle_.stopRequested())
        return;
    try
    {
        if (replay_)
            replay_->holdEnd();
        std::unique_ptr<SecurityDbProcessor> processor(
            new SecurityDbProcessor(settings, listenerHolder_, logger_, facility_, *this));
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

bool HandlerImpl::startReplay(MulticastFeedHandler* feedHandler)
{
    std::lock_guard<std::mutex> starts(playerStartMutex_);
    if (lifecycle_.stopRequested())
        return false;
    replay_->start(feedHandler);
    return true;
}

// --- The definitions and the feeds ---------------------------------------------

void HandlerImpl::checkSubscriptions(const std::vector<MarketSubscription>& subscriptions)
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

void HandlerImpl::onNewMarketIds(std::int16_t marketType, MarketSubType::Enum marketSubType,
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

void HandlerImpl::onSecuritiesProcessingDone(bool isSuccessfull)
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
        // The client hears the definitions finished before the feeds start.
        control_.settle();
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

void HandlerImpl::startFeedHandler()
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

void HandlerImpl::startFeeds()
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
        control_.settle();
        if (replay_)
            replay_->finish();
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "startFeeds");
        throw;
    }
}

void HandlerImpl::onFeedStateChanged(FeedId feedId, FeedState::Enum feedState)
{
    try
    {
        logChain(facility_.msg(Levels::Debug) << "Update handler state");
        if (feedId < 0)
            return;
        feeds_.updateState(
            feedId, feedState, [this] { lifecycle_.apply(Event::FeedRecovering); },
            [this] { lifecycle_.apply(Event::FeedsReady); });
        // Told before the feed's next callbacks.
        control_.settle();
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onFeedStateChanged");
        throw;
    }
}

void HandlerImpl::onFeedHandlerStopped()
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

// --- The teardown -----------------------------------------------------------------

void HandlerImpl::teardown()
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

void HandlerImpl::stopFeeds()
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

// --- The replay's reports ---------------------------------------------------------

void HandlerImpl::onReplayError(const std::string& text)
{
    listenerHolder_.invokeError(Error("LogReplay", KnownErrors::LogReplayFailure, text));
}

void HandlerImpl::onReplayEnded()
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
