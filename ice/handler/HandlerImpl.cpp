#include "ice/handler/HandlerImpl.h"
#include "ice/handler/HandlerAsyncThread.h"

#include "ice/handler/SessionTransport.h"

#include "ice/feeds/FeedLogRecords.h"

#include "ice/settings/LogReplayInputStream.h"

#include "ice/protocol/Error.h"

#include "foundation/Exception.h"
#include "foundation/TextBuilder.h"
#include "system/Ace.h"
#include "system/Thread.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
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

// The frame that a null log player's failure carries: a number of its own,
// as clients have always seen it, not a source line.
constexpr int s_nullPlayerFrameNumber = 139;

std::string format(const char* before, const std::string& value, const char* after)
{
    return std::string(before) + value + after;
}

// The failure of a subscription whose feed pair the connectivity file gives
// without a usable address: the element, the group, the feed and what it
// lacks, then the file (when one was read).
std::string unusablePairText(const FeedAddressPair& pair, bool implied, const std::string& group,
    const std::string& path)
{
    const bool liveUnusable = pair.live.ip.empty() || pair.live.port == 0;
    const FeedAddress& feed = liveUnusable ? pair.live : pair.snapshot;
    std::string text = "Cannot use the feed address pair of configuration node '" + pair.element + "'"
        + (implied ? " with attribute implied='true'" : "") + " for multicast group '" + group + "': its '"
        + (liveUnusable ? "live" : "snapshot") + "' element has "
        + (feed.ip.empty() ? std::string("an empty 'ip'") : std::string("port 0 (an empty or zero 'port')")) + ".";
    if (!path.empty())
        text += " In the connectivity configuration file '" + path + "'.";
    return text;
}

}

namespace
{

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
try : Logging::LogFacility("Handler")
    , handlerLogger_(loggerSettingsOf(settings))
    , logger_(handlerLogger_.getLogger())
    , configuration_(settings, logger_, this)
    , reconnector_(configuration_.getTcpSettings().maximumNumberOfReconnectAttempts,
          static_cast<std::uint32_t>(std::max<std::int32_t>(0, configuration_.getTcpSettings().reconnectTimeoutInSeconds)),
          logger_, nullptr)
    , reconnectBudget_(configuration_.getTcpSettings().maximumNumberOfReconnectAttempts)
    , reconnectWaitSeconds_(static_cast<std::uint32_t>(
          std::max<std::int32_t>(0, configuration_.getTcpSettings().reconnectTimeoutInSeconds)))
    , startAttempts_(0)
    , attemptsLeft_(reconnectBudget_)
    , poolManager_(std::make_shared<PoolManager>())
    , snapshotRecoveryOptions_(settings.snapshotRecoveryOptions)
    , heartbeatIntervalSeconds_(settings.heartbeatInterval)
    , sequenceGapMargin_(settings.sequenceGapMargin)
    , gapTimeoutInMilliseconds_(settings.gapTimeoutInMilliseconds)
    , processingThreadAffinity_(settings.processingThreadAffinity)
    , udpBufferSize_(settings.udpBufferSize)
    , trackTopOfTheBookOnly_(settings.trackTopOfTheBookOnly)
    , securityDefinitionsOnly_(settings.securityDefinitionsOnly)
    , maxMulticastMessageBlockSize_(settings.maxMulticastMessageBlockSize)
    , productDefinitionCacheDirectory_(settings.productDefinitionCacheDirectory)
    , state_(HandlerStates::Stopped)
    , restartInProgress_(false)
    , restartGeneration_(0)
    , stopGeneration_(0)
    , stopRequested_(false)
    , suppressReplayFinished_(false)
{
    logChain(msg(Levels::Info) << "Version is " << version_ << '.');
    logChain(msg(Levels::Info) << settings.toString());
    logChain(msg(Levels::Info) << configuration_.getTcpSettings().toString());

    const int code = System::Ace::initialize();
    if (code < 0)
    {
        logChain(msg(Levels::Error) << "ACE initialization failed with code " << code);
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
            logChain(msg(Levels::Warning) << "Destruction is performed in active state.");
        }
        stopGeneration_.fetch_add(1, std::memory_order_seq_cst);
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
    joinAsyncThreads();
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

void Handler::Implementation::addFrame(Quarn::Exception& e, const char* function)
{
    e.frames.push_back(ExceptionInfo(function, "", -1));
}

void Handler::Implementation::log(Logging::LogLevel level, const std::string& text)
{
    if (logger_ != nullptr && isEnabled(level))
        logger_->log(msg(level) << text);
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

void Handler::Implementation::checkSubscriptions(const std::vector<MarketSubscription>& subscriptions)
{
    try
    {
        if (subscriptions.empty())
            throw DomainException("Market subscriptions should not be empty.");
        for (const MarketSubscription& subscription : subscriptions)
        {
            const std::string text = subscription.toString();
            if (subscription.marketSubType != MarketSubType::NonImplied
                && subscription.marketSubType != MarketSubType::FullImplied)
                throw DomainException(format("", text, " is not valid: market sub-type type is undefined."));
            switch (subscription.securityType)
            {
            case SecurityType::Futures:
            case SecurityType::Options:
            case SecurityType::UdsOptionsMarkets:
            case SecurityType::UdsFuturesMarkets:
                break;
            default:
                throw DomainException(format("", text, " is not valid: security type is undefined."));
            }
            if (static_cast<std::int32_t>(subscription.bookDepth) > BookDepth::TOB
                || static_cast<std::int32_t>(subscription.bookDepth) < 0)
                throw DomainException(format("", text, " is not valid: order book type is undefined."));
            const MulticastGroup& group
                = configuration_.getMulticastGroup(subscription.marketType, subscription.securityType);
            const bool implied = subscription.marketSubType == MarketSubType::FullImplied;
            const char* failure = nullptr;
            const int slot = FeedRegistry::slotOf(subscription.bookDepth, subscription.marketSubType);
            const FeedAddressPair& pair = FeedRegistry::pairOf(group, slot);
            const bool valid = pair.isValid();
            switch (subscription.bookDepth)
            {
            case BookDepth::TOP5PL:
                if (!valid)
                    failure = implied ? "Cannot find the feed address pair for configuration node 'priceLevel' or "
                                        "'top5pl' with attribute implied='true' for multicast group '"
                                      : "Cannot find the feed address pair for configuration node 'priceLevel' or "
                                        "'top5pl' for multicast group '";
                break;
            case BookDepth::FOD:
                if (!valid)
                    failure = implied ? "Cannot find the feed address pair for configuration node 'fullOrderDepth' "
                                        "with attribute implied='true' for multicast group '"
                                      : "Cannot find the feed address pair for configuration node 'fullOrderDepth' "
                                        "for multicast group '";
                break;
            case BookDepth::TOP10PL:
                if (implied)
                    failure = "Implied prices is not available for 'TOP10PL' feed in multicast group '";
                else if (!valid)
                    failure = "Cannot find the feed address pair for configuration node 'top10pl' for multicast "
                              "group '";
                break;
            case BookDepth::TOB:
                if (implied)
                    failure = "Implied prices is not available for 'TOB' feed in multicast group '";
                else if (!valid)
                    failure = "Cannot find the feed address pair for configuration node 'topOfBook' for multicast "
                              "group '";
                break;
            }
            // The file gives the element, but without an address or a port
            // (an empty port reads as 0): say which feed lacks what.
            const bool impliedUnavailable = implied
                && (subscription.bookDepth == BookDepth::TOP10PL || subscription.bookDepth == BookDepth::TOB);
            const bool pairMissing = failure != nullptr && !valid && !impliedUnavailable;
            if (pairMissing && !pair.element.empty())
                throw DomainException(unusablePairText(pair, implied, group.name, configuration_.path()));
            if (pairMissing)
                throw DomainException(configuration_.inFile(format(failure, group.name, "'.")));
            if (failure != nullptr)
                throw DomainException(format(failure, group.name, "'."));
            if (logger_ != nullptr && logger_->isEnabled(Levels::Info))
                logger_->log(Logging::LogMsg(Levels::Info, FeedLogRecords::subscriptionSource_) << text);
        }
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "checkSubscriptions");
        throw;
    }
}

void Handler::Implementation::reportError(const std::string& text)
{
    listenerHolder_.invokeError(Error("Handler", KnownErrors::Generic, text));
}

void Handler::Implementation::onReplayError(const std::string& text)
{
    listenerHolder_.invokeError(Error("LogReplay", KnownErrors::LogReplayFailure, text));
}

void Handler::Implementation::onReplayEnded()
{
    if (suppressReplayFinished_.load(std::memory_order_acquire))
        return;
    // A refused replay built nothing: the error told why.
    if (replay_->inputExhausted() && !stopRequested_.load(std::memory_order_seq_cst) && !replay_->refused())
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
        texts = feeds_.waitingRecoveryTexts(snapshotRecoveryOptions_.maximumNumberOfSnaphotRecoveryAttempts);
        for (const std::string& text : texts)
            listenerHolder_.invokeWarning(Warning("LogReplay", KnownWarnings::Generic, text));
    }
    listenerHolder_.invokeReplayFinished();
}

void Handler::Implementation::onFeedHandlerStopped()
{
    // Live operation ended on its own: a failing join or a refused CPU.
    if (!multicastFeedHandler_ || stopRequested_.load(std::memory_order_seq_cst) || replay_)
        return;
    const std::string failure = multicastFeedHandler_->failureText();
    if (failure.empty())
        return;
    reportError("The multicast feed handler stopped: " + failure);
    requestReconnect();
}

void Handler::Implementation::onNewMarketIds(std::int16_t marketType, MarketSubType::Enum marketSubType,
    SecurityType::Enum securityType, BookDepth::Enum bookDepth, const MarketDescs& markets)
{
    try
    {
        feeds_.addMarkets(configuration_.getMulticastGroup(marketType, securityType), bookDepth, marketSubType, markets);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onNewMarketIds");
        throw;
    }
}

void Handler::Implementation::onSecuritiesProcessingDone(bool isSuccessfull)
{
    logChain(msg(Levels::Debug) << "onSecuritiesProcessingDone("
                                << static_cast<std::int32_t>(TraceMarkers::SecuritiesProcessingDone) << ") isSuccessfull="
                                << (isSuccessfull ? "true" : "false"));
    if (!isSuccessfull)
    {
        if (state() == HandlerStates::Stopping || stopRequested_.load(std::memory_order_seq_cst))
            return;
        // A replay whose recorded session cannot answer this run's (the
        // error told why) ends: no definition reaches a request it did not
        // answer, and another attempt would fare no better.
        if (replay_ && replay_->refused())
        {
            replay_->finish();
            return;
        }
        // A replayed pass that used up the input: another attempt would find
        // nothing either.
        if (replay_ && replay_->sessionBytesUsedUp())
        {
            listenerHolder_.invokeError(
                Error("LogReplay", KnownErrors::LogReplayFailure, replay_->usedUpText(subscriptions_)));
            replay_->finish();
            return;
        }
        requestReconnect();
        return;
    }
    try
    {
        if (!advanceState(
                HandlerStates::SecurityDefinitionsRecoveryFinished, {HandlerStates::SecurityDefinitionsRecoveryStarted}))
            return;
        if (securityDefinitionsOnly_)
        {
            stopGeneration_.fetch_add(1, std::memory_order_seq_cst);
            stopAsync();
            return;
        }
        logChain(msg(Levels::Debug) << "Starting multicast feed handler...");
        HandlerCore::MarketData::GenericFeedHandler::Config config;
        processingThreadAffinity_.copyTo(config.affinity);
        config.udpBufferSize = udpBufferSize_;
        // The receiver's inactivity timeout.
        config.defaultTimeoutMs = 100;
        std::unique_ptr<MulticastFeedHandler> feedHandler(
            new MulticastFeedHandler(maxMulticastMessageBlockSize_, this, config, *this));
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
        logChain(msg(Levels::Debug) << "Multicast feed handler was started");
    }
    catch (Quarn::Exception& e)
    {
        requestReconnect();
        addFrame(e, "onSecuritiesProcessingDone");
        throw;
    }
    catch (...)
    {
        requestReconnect();
        throw;
    }
}

void Handler::Implementation::startFeeds()
{
    try
    {
        logChain(msg(Levels::Debug) << "Starting feeds...");
        feeds_.beginCreation();
        // In replay no record reaches a client before all of them exist and
        // the state says so: the player's thread would otherwise drive the
        // first clients while this thread still creates the others.
        ReplayDriver::DeliveryHold hold(replay_.get());
        const int count = feeds_.createClients([this](FeedId id, BookDepth::Enum bookDepth,
                                                   const FeedAddressPair& addresses,
                                                   const FeedClient::MarketDescs& markets) {
            return std::make_shared<FeedClient>(id, *multicastFeedHandler_, dispatcher_, poolManager_,
                snapshotRecoveryOptions_, addresses, markets, bookDepth, heartbeatIntervalSeconds_ * 1000,
                sequenceGapMargin_, gapTimeoutInMilliseconds_, listenerHolder_, logger_, this, this, replay_.get(),
                trackTopOfTheBookOnly_, [this] { restartAsync(); });
        });
        logChain(msg(Levels::Debug) << "Feeds were started");
        feeds_.finishCreation(count, [this] { finishResynchronization(); });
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
        logChain(msg(Levels::Debug) << "Update handler state");
        if (feedId < 0)
            return;
        feeds_.updateState(
            feedId, feedState,
            [this] {
                advanceState(HandlerStates::BooksResynchronizationStarted,
                    {HandlerStates::SecurityDefinitionsRecoveryFinished, HandlerStates::BooksResynchronizationFinished});
            },
            [this] { finishResynchronization(); });
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onFeedStateChanged");
        throw;
    }
}

std::vector<std::string> Handler::Implementation::feedClientsText()
{
    return feeds_.clientsText();
}

}
}
}
}
