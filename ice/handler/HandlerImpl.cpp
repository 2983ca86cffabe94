#include "ice/handler/HandlerImpl.h"

#include "ice/handler/SessionTransport.h"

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
using HandlerCore::Common::LogEntry;
using HandlerCore::Common::LogPlayer;

void addFrame(Quarn::Exception& e, const char* function)
{
    e.frames.push_back(ExceptionInfo(function, "", -1));
}

// The line number of the frame that a null log player's failure carries.
constexpr int s_nullPlayerFrameNumber = 139;

// The six book slots of a group: the depth each serves and its feed pair.
constexpr BookDepth::Enum s_slotDepths[6] = {
    BookDepth::TOP5PL, BookDepth::TOP10PL, BookDepth::TOB, BookDepth::FOD, BookDepth::TOP5PL, BookDepth::FOD};
// Slots in the order their clients are created.
constexpr int s_creationOrder[6] = {0, 4, 1, 2, 3, 5};

const FeedAddressPair& pairOf(const MulticastGroup& group, int slot)
{
    switch (slot)
    {
    case 0:
        return group.top5pl;
    case 1:
        return group.top10pl;
    case 2:
        return group.topOfBook;
    case 3:
        return group.fullOrderDepth;
    case 4:
        return group.impliedTop5pl;
    default:
        return group.impliedFullOrderDepth;
    }
}

// The slot of a depth and sub-type; -1 for a depth of no slot.
int slotOf(BookDepth::Enum depth, MarketSubType::Enum subType) noexcept
{
    const bool implied = subType == MarketSubType::FullImplied;
    switch (depth)
    {
    case BookDepth::TOP5PL:
        return implied ? 4 : 0;
    case BookDepth::TOP10PL:
        return 1;
    case BookDepth::TOB:
        return 2;
    case BookDepth::FOD:
        return implied ? 5 : 3;
    }
    return -1;
}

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

// The failure of the reader on the first file of `logs`, at `path`, in the
// form of the other failures of a replay input.
std::string firstLogFailureText(const std::string& path, const HandlerCore::Common::LogReader::IOFailure& failure)
{
    const std::string reason = failure.openErrorNumber() != 0
        ? "it cannot be opened: " + std::string(std::strerror(failure.openErrorNumber()))
        : failure.message();
    return "Cannot replay log file '" + path + "': " + reason + ".";
}

// "log file 'a'" or "log files 'a', 'b'".
std::string replayFilesText(const std::vector<std::string>& files)
{
    std::string text = files.size() == 1 ? "log file " : "log files ";
    for (std::size_t i = 0; i < files.size(); ++i)
        text += (i == 0 ? "'" : ", '") + files[i] + "'";
    return text;
}

}

// A library thread of one run (an asynchronous stop or restart); failures are
// logged, never thrown out of the thread.
class Handler::Implementation::AsyncThread : public System::Thread
{
public:
    AsyncThread(const char* name, std::function<void()> body, Logging::Logger* logger)
        : System::Thread(name)
        , name_(name)
        , body_(std::move(body))
        , logger_(logger)
    {
    }

    bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }

protected:
    void run() override
    {
        try
        {
            body_();
        }
        catch (const std::exception& e)
        {
            report(e.what());
        }
        catch (...)
        {
            report("Unknown error");
        }
        finished_.store(true, std::memory_order_release);
    }

private:
    void report(const char* text) noexcept
    {
        try
        {
            if (logger_ != nullptr)
                logger_->log(Logging::LogMsg(Levels::Error, nullptr)
                    << "Error in " << name_ << "::run(): '" << text << "'.");
        }
        catch (...)
        {
        }
    }

    std::string name_;
    std::function<void()> body_;
    Logging::Logger* logger_;
    // Written by the thread at its end; read by the owner that reaps it.
    std::atomic<bool> finished_ {false};
};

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

std::size_t Handler::Implementation::LogStreamAdapter::read(char* buffer, std::size_t length)
{
    if (stream_ == nullptr)
        throw DomainException("Internal error: Unexpected usage of uninitialized LogStreamAdapter");
    return stream_->read(buffer, length);
}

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
    , logStreamAdapter_(settings.inputStream)
    , replayInputExhausted_(false)
    , poolManager_(std::make_shared<PoolManager>())
    , snapshotRecoveryOptions_(settings.snapshotRecoveryOptions)
    , heartbeatInterval_(settings.heartbeatInterval)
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
    , feedsCreated_(false)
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
        if (settings.inputStream != nullptr)
            logPlayer_.reset(new LogPlayer(logStreamAdapter_, settings.logPlayerSpeedMultiplier,
                settings.logPlayerSpeedAuxDelay));
        else if (!settings.logs.empty())
        {
            try
            {
                logPlayer_.reset(
                    new LogPlayer(settings.logs, settings.logPlayerSpeedMultiplier, settings.logPlayerSpeedAuxDelay));
            }
            catch (const HandlerCore::Common::LogReader::IOFailure& e)
            {
                throw DomainException(firstLogFailureText(settings.logs.front(), e));
            }
        }
        if (logPlayer_)
        {
            replayQueue_ = std::make_shared<ReplayQueue>();
            logPlayer_->addParser("(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.", 101, 0, 1, 2,
                HandlerCore::Common::LogDataType::Base64);
            // Where the recorded run gave up a hole by time: its feeds take
            // the same decision at the same place among the packets.
            logPlayer_->addParser("(\\S+) <WARNING> \\[Feed '(\\S+)'\\] (Packet cache GAP\\. .*)",
                Feed::GAP_REPLAY_TAG, 0, 1, 2, HandlerCore::Common::LogDataType::Text);
            // The recorded run's subscriptions, logged by its start, tell the
            // order in which its product definitions were recorded.
            recordedSubscriptions_ = std::make_shared<RecordedSubscriptions>();
            logPlayer_->addParser("(\\S+) \\[(Subscription)\\] (MarketSubscription \\[.*\\])", 102, 0, 1, 2,
                HandlerCore::Common::LogDataType::Text);
            // Read for the order check, not replayed: they take no time.
            logPlayer_->setPaced(102, false);
            logPlayer_->subscribeOnReplayData("Subscription", 102,
                [this](const std::string&, int, const std::string& data, const timeval&) {
                    if (!recordedSubscriptions_->add(data, replayQueue_->pushed()))
                        logChain(msg(Levels::Warning)
                            << "Replay: a [Subscription] line without a market type code and a security type is "
                               "passed over, so the order of the recorded subscriptions is checked without it: "
                            << data);
                });
            replayErrorConnection_ = logPlayer_->subscribeOnReplayError([this](const std::string& text) {
                onReplayError(text);
            });
            replayFinishedConnection_ = logPlayer_->subscribeOnReplayFinished([this] { onReplayEnded(); });
            replayExhaustedConnection_ = logPlayer_->subscribeOnInputExhausted([this] { onReplayInputExhausted(); });
            replayInputName_ = settings.inputStream != nullptr ? "the input stream" : replayFilesText(settings.logs);
            logChain(msg(Levels::Trace) << "Temporarily disable OnReplayFinished on log player");
            logPlayer_->enableOnLogReplayFinished(false);
        }
    }
    catch (...)
    {
        replayErrorConnection_.disconnect();
        replayFinishedConnection_.disconnect();
        replayExhaustedConnection_.disconnect();
        logPlayer_.reset();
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
        replayErrorConnection_.disconnect();
        replayFinishedConnection_.disconnect();
        replayExhaustedConnection_.disconnect();
        logPlayer_.reset();
    }
    catch (...)
    {
        std::cerr << "Handler destruction: the replay did not end cleanly" << std::endl;
    }
    System::Ace::shutdown();
}

void Handler::Implementation::log(Logging::LogLevel level, const std::string& text)
{
    if (logger_ != nullptr && isEnabled(level))
        logger_->log(msg(level) << text);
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
            const int slot = slotOf(subscription.bookDepth, subscription.marketSubType);
            const FeedAddressPair& pair = pairOf(group, slot);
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
                logger_->log(Logging::LogMsg(Levels::Info, "Subscription") << text);
        }
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "checkSubscriptions");
        throw;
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
            {
                std::lock_guard<std::mutex> lock(mutex_);
                replayedRecordsOfRemovedFeeds_.clear();
            }
            marker("start", TraceMarkers::SubscriptionsCopied);
            // A server that the TCP settings lack is a mistake of the settings
            // that no repeated session start can mend: reported at once,
            // whatever the reconnect budget, instead of after every attempt
            // and wait it allows (or never, with an unlimited one).
            {
                std::lock_guard<std::mutex> lock(tcpMutex_);
                SecurityDbProcessor::Settings::checkServers(configuration_, subscriptions_, !logPlayer_);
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
        SecurityDbProcessor::Settings::checkServers(configuration_, subscriptions_, !logPlayer_);
        settings.reset(new SecurityDbProcessor::Settings(
            configuration_, subscriptions_, logPlayer_.get(), productDefinitionCacheDirectory_));
        settings->replayQueue = replayQueue_;
        settings->recordedSubscriptions = recordedSubscriptions_;
        settings->replayInputName = replayInputName_;
    }
    marker("startImpl", TraceMarkers::SessionSettingsBuilt);
    try
    {
        if (!advanceState(HandlerStates::SecurityDefinitionsRecoveryStarted,
                {HandlerStates::Started, HandlerStates::SecurityDefinitionsRecoveryStarted,
                    HandlerStates::SecurityDefinitionsRecoveryFinished, HandlerStates::BooksResynchronizationStarted,
                    HandlerStates::BooksResynchronizationFinished, HandlerStates::Stopped}))
            return;
        if (logPlayer_)
            logPlayer_->enableOnLogReplayFinished(false);
        std::unique_ptr<SecurityDbProcessor> processor(
            new SecurityDbProcessor(*settings, listenerHolder_, logger_, *this, *this));
        securityDbProcessor_.swap(processor);
        processor.reset();
        if (logPlayer_)
        {
            SecurityDbProcessor::setupLogPlayer(*logPlayer_);
            std::lock_guard<std::mutex> starts(playerStartMutex_);
            if (!stopRequested_.load(std::memory_order_seq_cst))
                logPlayer_->start();
        }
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
    if (logPlayer_)
        logPlayer_->stop();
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
    groupSubscriptions_.clear();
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
    std::vector<std::shared_ptr<FeedClient>> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& client : feedClients_)
        {
            replayedRecordsOfRemovedFeeds_[client->liveFeed().addressText()] += client->liveFeed().replayedRecords();
            replayedRecordsOfRemovedFeeds_[client->snapshotFeed().addressText()]
                += client->snapshotFeed().replayedRecords();
        }
        clients.swap(feedClients_);
        feedAddressTexts_.clear();
        feedStates_.clear();
        feedsCreated_ = false;
    }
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
        if (logPlayer_)
        {
            suppressReplayFinished_.store(true, std::memory_order_seq_cst);
            logPlayer_->stopRequest();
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
        if (logPlayer_)
            finishReplay();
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

void Handler::Implementation::onReplayInputExhausted()
{
    replayInputExhausted_.store(true, std::memory_order_seq_cst);
    // Recorded TCP messages still held for the next session (none is
    // subscribed now) are not used up yet.
    if (replayQueue_
        && logPlayer_->getPipe(SecurityDbProcessor::LOG_PLAYER_SOURCE_NAME, SecurityDbProcessor::LOG_PLAYER_TAG)
               ->empty())
        replayQueue_->end();
}

void Handler::Implementation::onReplayEnded()
{
    if (suppressReplayFinished_.load(std::memory_order_acquire))
        return;
    // A refused replay built nothing: the error told why.
    if (replayInputExhausted_.load(std::memory_order_seq_cst) && !stopRequested_.load(std::memory_order_seq_cst)
        && !(replayQueue_ && replayQueue_->refused()))
    {
        warnUnfedSubscriptions();
        warnWaitingRecoveries();
    }
    listenerHolder_.invokeReplayFinished();
}

void Handler::Implementation::finishReplay()
{
    logChain(msg(Levels::Trace) << "Enable OnReplayFinished on log player");
    logPlayer_->enableOnLogReplayFinished(true);
}

std::string Handler::Implementation::replayUsedUpText()
{
    const std::uint64_t records = logPlayer_->recordsRead();
    const std::uint64_t skipped = logPlayer_->linesPassedOver();
    const std::size_t messages = replayQueue_->pushed();
    const std::uint64_t logLines = logPlayer_->logLinesPassedOver();
    // What a session without its recorded messages lacks: the definitions
    // of every subscribed market type.
    std::vector<std::int16_t> marketTypes;
    for (const MarketSubscription& subscription : subscriptions_)
        if (std::find(marketTypes.begin(), marketTypes.end(), subscription.marketType) == marketTypes.end())
            marketTypes.push_back(subscription.marketType);
    std::string missing = marketTypes.size() == 1 ? "market type " : "market types ";
    for (std::size_t i = 0; i < marketTypes.size(); ++i)
        missing += (i == 0 ? "" : i + 1 == marketTypes.size() ? " and " : ", ") + std::to_string(marketTypes[i]);
    const std::string noSession = "no recorded product-definition session (no line \"TCP message header "
                                  "received\"), so no product definitions for "
        + missing + ", which a replay needs before any feed";
    std::string reason;
    if (records == 0 && skipped == 0)
        reason = "no line could be read from it";
    else if (records == 0 && logLines != 0)
        reason = "it is a log of this library (" + std::to_string(logLines) + " of its " + std::to_string(skipped)
            + (skipped == 1 ? " non-empty line is a log line" : " non-empty lines are log lines")
            + ") but it holds " + noSession;
    else if (records == 0)
        reason = (skipped == 1 ? std::string("its one line is not") : "none of its " + std::to_string(skipped)
                         + " lines is")
            + " a line of a log of this library (no recorded packet, no recorded product-definition session)";
    else if (messages == 0)
        reason = "it holds " + noSession;
    else
        reason = "its recorded product-definition session ends before the product definitions are complete ("
            + std::to_string(messages) + " recorded TCP message lines, all used)";
    return "Cannot replay " + replayInputName_ + ": " + reason + ".";
}

std::map<std::string, std::uint64_t> Handler::Implementation::replayedRecordsLocked() const
{
    std::map<std::string, std::uint64_t> records = replayedRecordsOfRemovedFeeds_;
    for (const auto& client : feedClients_)
    {
        records[client->liveFeed().addressText()] += client->liveFeed().replayedRecords();
        records[client->snapshotFeed().addressText()] += client->snapshotFeed().replayedRecords();
    }
    return records;
}

void Handler::Implementation::warnUnfedSubscriptions()
{
    // A subscription the recorded run did not have (another depth, another
    // market type) is served by feeds of which the log holds nothing: its
    // clients listen, and nothing ever comes.
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::map<std::string, std::uint64_t> records = replayedRecordsLocked();
        for (const MarketSubscription& subscription : subscriptions_)
        {
            const int slot = slotOf(subscription.bookDepth, subscription.marketSubType);
            if (slot < 0)
                continue;
            const FeedAddressPair* pair = nullptr;
            try
            {
                pair = &pairOf(configuration_.getMulticastGroup(subscription.marketType, subscription.securityType),
                    slot);
            }
            catch (const std::exception&)
            {
                continue;
            }
            const std::string live = pair->live.ip + ":" + std::to_string(pair->live.port);
            const std::string snapshot = pair->snapshot.ip + ":" + std::to_string(pair->snapshot.port);
            const auto liveRecords = records.find(live);
            const auto snapshotRecords = records.find(snapshot);
            // No client listened to these feeds (the recorded definitions
            // gave no market of the type): nothing could be told of them.
            if (liveRecords == records.end() && snapshotRecords == records.end())
                continue;
            if ((liveRecords != records.end() && liveRecords->second != 0)
                || (snapshotRecords != records.end() && snapshotRecords->second != 0))
                continue;
            texts.push_back("The replayed log holds no packet for the subscription to market type "
                + std::to_string(subscription.marketType) + " with book depth "
                + BookDepth::toString(subscription.bookDepth) + " ("
                + MarketSubType::toString(subscription.marketSubType) + ", "
                + SecurityType::toString(subscription.securityType) + "): nothing of its live feed '" + live
                + "' or its snapshot feed '" + snapshot
                + "', so the replay gives no books or trades for it. A replay gets only the feeds that the recorded "
                  "run subscribed: subscribe as that run did.");
        }
    }
    for (const std::string& text : texts)
        listenerHolder_.invokeWarning(Warning("LogReplay", KnownWarnings::Generic, text));
}

void Handler::Implementation::warnWaitingRecoveries()
{
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::map<std::string, std::uint64_t> records = replayedRecordsLocked();
        for (std::size_t id = 0; id < feedStates_.size() && id < feedAddressTexts_.size(); ++id)
        {
            if (feedStates_[id] != FeedState::SnapshotInProgress)
                continue;
            // A client whose feeds got nothing of the log was not waiting for
            // snapshot data alone: warnUnfedSubscriptions tells of it.
            if (id < feedClients_.size() && records.at(feedClients_[id]->liveFeed().addressText()) == 0
                && records.at(feedClients_[id]->snapshotFeed().addressText()) == 0)
                continue;
            texts.push_back("The replay ended while feed " + std::to_string(id) + " ("
                + feedAddressTexts_[id]
                + ") was still waiting for snapshot data that the log does not hold, so its books were not built. "
                  "maximumNumberOfSnaphotRecoveryAttempts ("
                + std::to_string(snapshotRecoveryOptions_.maximumNumberOfSnaphotRecoveryAttempts)
                + ") decides whether a feed client recovers its books from the snapshot feed first; with 0 it "
                  "builds them from the live feed alone.");
        }
    }
    for (const std::string& text : texts)
        listenerHolder_.invokeWarning(Warning("LogReplay", KnownWarnings::Generic, text));
}

void Handler::Implementation::onFeedHandlerStopped()
{
    // Live operation ended on its own: a failing join or a refused CPU.
    if (!multicastFeedHandler_ || stopRequested_.load(std::memory_order_seq_cst) || logPlayer_)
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
        const MulticastGroup& group = configuration_.getMulticastGroup(marketType, securityType);
        auto found = groupSubscriptions_.find(group.name);
        const bool created = found == groupSubscriptions_.end();
        if (created)
            found = groupSubscriptions_.emplace(group.name, std::make_shared<GroupSubscription>()).first;
        try
        {
            GroupSubscription& subscription = *found->second;
            subscription.group = group;
            const int slot = slotOf(bookDepth, marketSubType);
            if (slot < 0)
                throw DomainException("Invalid book depth " + std::to_string(static_cast<std::int32_t>(bookDepth)));
            GroupSubscriptionEntry& entry = subscription.entries[slot];
            entry.used = true;
            for (const MarketDesc& market : markets)
            {
                bool known = false;
                for (const FeedClient::MarketDesc& held : entry.markets)
                    known = known || held.marketId == market.marketId;
                if (!known)
                    entry.markets.push_back(FeedClient::MarketDesc {market.marketId, market.orderPriceDenominator});
            }
        }
        catch (...)
        {
            if (created)
                groupSubscriptions_.erase(found);
            throw;
        }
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
        if (replayQueue_ && replayQueue_->refused())
        {
            finishReplay();
            return;
        }
        // A replayed pass that used up the input: another attempt would find
        // nothing either.
        if (replayQueue_ && replayQueue_->exhausted())
        {
            listenerHolder_.invokeError(Error("LogReplay", KnownErrors::LogReplayFailure, replayUsedUpText()));
            finishReplay();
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
        config.defaultTimeout = 100;
        std::unique_ptr<MulticastFeedHandler> feedHandler(
            new MulticastFeedHandler(maxMulticastMessageBlockSize_, this, config, *this));
        feedHandler->setLogger(logger_);
        multicastFeedHandler_.swap(feedHandler);
        feedHandler.reset();
        if (logPlayer_)
        {
            {
                // The feed handler starts the player again if it has ended:
                // after a stop that came since the definitions, it must not.
                std::lock_guard<std::mutex> starts(playerStartMutex_);
                if (stopRequested_.load(std::memory_order_seq_cst))
                    return;
                multicastFeedHandler_->startReplay(*logPlayer_);
            }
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            feedStates_.clear();
            feedsCreated_ = false;
        }
        // In replay no record reaches a client before all of them exist and
        // the state says so: the player's thread would otherwise drive the
        // first clients while this thread still creates the others.
        struct ReplayHold
        {
            explicit ReplayHold(LogPlayer* player)
                : player_(player)
            {
                if (player_ != nullptr)
                    player_->holdDeliveries(true);
            }
            ~ReplayHold()
            {
                if (player_ != nullptr)
                    player_->holdDeliveries(false);
            }
            LogPlayer* player_;
        } hold(logPlayer_.get());
        int counter = 0;
        for (const auto& group : groupSubscriptions_)
            addNewFeedClient(counter, *group.second);
        logChain(msg(Levels::Debug) << "Feeds were started");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            feedsCreated_ = true;
            feedStates_.resize(static_cast<std::size_t>(counter), FeedState::Stopped);
            if (counter == 0 || allFeedsReadyLocked())
                finishResynchronization();
        }
        if (logPlayer_)
        {
            logChain(msg(Levels::Trace) << "Enable OnReplayFinished on log player");
            logPlayer_->enableOnLogReplayFinished(true);
        }
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "startFeeds");
        throw;
    }
}

void Handler::Implementation::addNewFeedClient(int& feedId, const GroupSubscription& group)
{
    try
    {
        for (int slot : s_creationOrder)
            tryAddNewFeedClient(feedId, s_slotDepths[slot], pairOf(group.group, slot), group.entries[slot]);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "addNewFeedClient");
        throw;
    }
}

void Handler::Implementation::tryAddNewFeedClient(int& feedId, BookDepth::Enum bookDepth,
    const FeedAddressPair& addresses, const GroupSubscriptionEntry& entry)
{
    try
    {
        if (!entry.used)
            return;
        const FeedId id = feedId++;
        std::shared_ptr<FeedClient> client = std::make_shared<FeedClient>(id, *multicastFeedHandler_, dispatcher_,
            poolManager_, snapshotRecoveryOptions_, addresses, entry.markets, bookDepth, heartbeatInterval_ * 1000,
            sequenceGapMargin_, gapTimeoutInMilliseconds_, listenerHolder_, logger_, this, this, logPlayer_.get(),
            trackTopOfTheBookOnly_, [this] { restartAsync(); });
        std::lock_guard<std::mutex> lock(mutex_);
        feedClients_.push_back(std::move(client));
        feedAddressTexts_.push_back("live feed '" + addresses.live.ip + ":" + std::to_string(addresses.live.port)
            + "', snapshot feed '" + addresses.snapshot.ip + ":" + std::to_string(addresses.snapshot.port) + "'");
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "tryAddNewFeedClient");
        throw;
    }
}

bool Handler::Implementation::allFeedsReadyLocked() const noexcept
{
    for (FeedState::Enum state : feedStates_)
        if (state != FeedState::Ready)
            return false;
    return true;
}

void Handler::Implementation::finishResynchronization()
{
    advanceState(HandlerStates::BooksResynchronizationStarted,
        {HandlerStates::SecurityDefinitionsRecoveryFinished, HandlerStates::BooksResynchronizationFinished});
    advanceState(HandlerStates::BooksResynchronizationFinished, {HandlerStates::BooksResynchronizationStarted});
}

void Handler::Implementation::onFeedStateChanged(FeedId feedId, FeedState::Enum feedState)
{
    try
    {
        logChain(msg(Levels::Debug) << "Update handler state");
        if (feedId < 0)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t index = static_cast<std::size_t>(feedId);
        if (index >= feedStates_.size())
            feedStates_.resize(index + 1, FeedState::Stopped);
        feedStates_[index] = feedState;
        if (feedState == FeedState::SnapshotInProgress)
            advanceState(HandlerStates::BooksResynchronizationStarted,
                {HandlerStates::SecurityDefinitionsRecoveryFinished, HandlerStates::BooksResynchronizationFinished});
        else if (feedState == FeedState::Ready && feedsCreated_ && allFeedsReadyLocked())
            finishResynchronization();
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onFeedStateChanged");
        throw;
    }
}

std::vector<std::string> Handler::Implementation::feedClientsText()
{
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& client : feedClients_)
    {
        std::ostringstream out;
        out << "[";
        const MarketIds& ids = client->marketIds();
        for (std::size_t i = 0; i < ids.size(); ++i)
            out << (i == 0 ? "" : " ") << ids[i];
        out << ']';
        lines.push_back(out.str());
    }
    return lines;
}

}
}
}
}
