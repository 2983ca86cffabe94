// ChannelModel (ChannelModel.h), first of four files: construction and
// destruction, the configuration calls, start, stop and replay, warnings and
// errors, and the log records of packets. The feeds and their events are in
// ChannelModelFeeds.cpp, realtime processing in ChannelModelRealtime.cpp,
// the recoveries of instruments and market state in ChannelModelRecovery.cpp.
#include "cme/channel/ChannelModel.h"

#include "cme/base/FileLogger.h"
#include "cme/base/PacketRecord.h"
#include "cme/channel/LogPlayer.h"
#include "cme/protocol/MessageText.h"
#include "cme/protocol/Version.h"
#include "foundation/XmlElement.h"

#include <algorithm>
#include <stdexcept>

#include <sys/stat.h>

namespace Quarn::CME::Telq
{

namespace
{

// The listeners of a channel until the client registers its own: shared by
// every channel, doing nothing.
struct DefaultHandlerListener final : HandlerListener
{
};

struct DefaultFeedListener final : FeedListener
{
};

struct DefaultMarketDataListener final : MarketDataListener
{
};

struct DefaultSecurityListener final : SecurityListener
{
};

DefaultHandlerListener s_defaultHandlerListener;
DefaultFeedListener s_defaultFeedListener;
DefaultMarketDataListener s_defaultMarketDataListener;
DefaultSecurityListener s_defaultSecurityListener;
NullLogger s_nullLogger;

// The count of the records raiseRepeatableError left out of the log, as the
// record that follows them begins, or as one of its own at the end.
void appendLeftOut(std::string& out, std::uint64_t leftOut)
{
    out += "Not written to the log since the last record of this error from this source: ";
    out += std::to_string(leftOut);
    out += " more. ";
}

}

NullLogger& sharedNullLogger() noexcept
{
    return s_nullLogger;
}

ChannelModel::ChannelModel(Handler& handler, const HandlerSettings& settings)
    : ChannelModelBase(handler, settings)
    , lock_(Concurrency::Mutex::Recursive)
    , books_(handler_, settings_, sessionSettings_, *memoryPool_, channelId_, s_defaultSecurityListener, s_nullLogger)
    , securityProcessor_(makeNullSecurityProcessor())
    , marketDataListener_(&s_defaultMarketDataListener)
    , feedListener_(&s_defaultFeedListener)
    , handlerListener_(&s_defaultHandlerListener)
    , incrementalReceiver_(IncrementalLink(*this), settings.feedSettings.incrementalFeeds)
    , realtime_(RealtimeLink(*this), settings.recoveryQueueMaxSize)
    , instrumentRecovery_(InstrumentLink(*this))
    , cachedInstrumentRecovery_(InstrumentLink(*this))
    , marketRecovery_(SnapshotLink(*this))
    , tcpRecovery_(TcpLink(*this))
    , instrumentReceiver_(ReceiverLink(*this))
    , mbpSnapshotReceiver_(ReceiverLink(*this))
    , mboSnapshotReceiver_(ReceiverLink(*this))
    , feedEvents_(FeedLink(*this))
{
    try
    {
        if (!settings_.instrumentCache.empty())
            instrumentCache_ = std::make_unique<InstrumentCache>(settings_.instrumentCache);
    }
    catch (...)
    {
        securityProcessor_->loose();
        throw;
    }
}

ChannelModel::~ChannelModel()
{
    // A listener that stopped the channel from inside a callback leaves the
    // worker that called it unwinding through the channel: wait until it has
    // given the lock back.
    try
    {
        lock_.acquire();
        lock_.release();
    }
    catch (...)
    {
    }
    incrementalReceiver_.reset();
    realtime_.reset();
    marketRecovery_.reset();
    notify([&] { securityProcessor_->loose(); });
    packetFactory_.clearCache();
    instrumentCache_.reset();
    mboSnapshotCluster_.reset();
    snapshotCluster_.reset();
    incrementalCluster_.reset();
    instrumentCluster_.reset();
    destructTcpFeeds();
}

bool ChannelModel::claimState(State::Enum from, State::Enum to) noexcept
{
    std::int64_t expected = from;
    return state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

void ChannelModel::throwConfigurationRefused(const char* action) const
{
    std::string text = "Cannot ";
    text += action;
    text += " because market data processing for channel [";
    text += channelId_;
    text += "] is already in active phase or being configured from the other thread.";
    throw std::runtime_error(text);
}

template <typename Work>
bool ChannelModel::tryConfigure(Work&& work)
{
    if (!claimState(State::Stopped, State::Configuring))
        return false;
    struct Restore
    {
        ~Restore() { state.store(State::Stopped, std::memory_order_release); }
        std::atomic<std::int64_t>& state;
    } restore {state_};
    work();
    return true;
}

template <typename Work>
void ChannelModel::configure(const char* action, Work&& work)
{
    if (!tryConfigure(std::forward<Work>(work)))
        throwConfigurationRefused(action);
}

void ChannelModel::listener(HandlerListener& listener)
{
    configure("register Handler event listener instance", [&] { handlerListener_ = &listener; });
}

void ChannelModel::feedListener(FeedListener& listener)
{
    configure("register feed listener instance", [&] {
        feedListener_ = &listener;
        feedListening_ = &listener != &s_defaultFeedListener;
    });
}

void ChannelModel::marketDataListener(MarketDataListener& listener)
{
    configure("register market data listener instance", [&] {
        marketDataListener_ = &listener;
        marketDataListening_ = &listener != &s_defaultMarketDataListener;
    });
}

void ChannelModel::securityListener(SecurityListener& listener)
{
    configure("register security listener instance", [&] {
        replaceSecurityProcessor(books_);
        books_.listener_ = &listener;
    });
}

void ChannelModel::feedEngine(MulticastFeedEngine& engine)
{
    configure("bind feed engine", [&] { feedEngine_ = &engine; });
}

void ChannelModel::tcpRecovery(TcpRecoveryService& service)
{
    configure("bind TCP recovery service", [&] { tcpRecoveryService_ = &service; });
}

void ChannelModel::logger(Logger& logger)
{
    configure("bind logger", [&] {
        books_.logger_ = &logger;
        books_.logging_ = &logger != &s_nullLogger;
    });
}

void ChannelModel::clearInstrumentCache()
{
    configure("clear instrument cache", [&] {
        if (instrumentCache_)
            instrumentCache_->clear();
    });
}

void ChannelModel::selectInstruments(const InstrumentSelection& selection)
{
    if (tryConfigure([&] { securityProcessor_->selectSecurities(selection); }))
        return;
    Concurrency::MutexHold hold(lock_);
    if (instrumentRecoveryState() != RecoveryState::Completing
        && cachedInstrumentRecoveryState() != RecoveryState::Completing)
        throw std::runtime_error("Instrument filtering can be applied only when market data processing is not "
                                 "performed or only upon instrument recovery completion. ");
    securityProcessor_->selectSecurities(selection);
    logInstrumentSelection(selection);
}

bool ChannelModel::start(const SessionSettings& session)
{
    if (!claimState(State::Stopped, State::Starting))
        return false;
    try
    {
        onStarted(session);
    }
    catch (const std::exception& e)
    {
        handleStartFailure(e.what());
        return false;
    }
    catch (...)
    {
        handleStartFailure(nullptr);
        return false;
    }
    return true;
}

bool ChannelModel::startDetached(const SessionSettings& session, const std::vector<ConnectionInfo>& historical)
{
    if (!claimState(State::Stopped, State::Starting))
        return false;
    try
    {
        Concurrency::MutexHold hold(lock_);
        prepareToProcessing(session);
        constructTcpFeeds(historical);
        beginProcessing(State::Processing);
    }
    catch (const std::exception& e)
    {
        handleStartFailure(e.what());
        return false;
    }
    return true;
}

void ChannelModel::onStarted(const SessionSettings& session)
{
    Concurrency::MutexHold hold(lock_);
    prepareToProcessing(session);
    engineDecides_ = true;
    constructFeeds();
    beginProcessing(State::Processing);
}

void ChannelModel::beginProcessing(State::Enum state)
{
    state_.store(state, std::memory_order_release);
    notify([&] { handlerListener_->onStarted(handler()); });
    // A callback may have stopped the channel (the lock is recursive); then
    // its feeds are gone and nothing is joined.
    if (state != State::Processing || this->state() != State::Processing || !incrementalCluster_)
        return;
    std::string failures;
    joinFailures_ = &failures;
    incrementalCluster_->connect();
    joinFailures_ = nullptr;
    // A callback of the join may have stopped the channel as well.
    if (this->state() != State::Processing || !incrementalCluster_)
        return;
    const MulticastFeedCluster& cluster = *incrementalCluster_;
    for (std::size_t i = 0; i < cluster.feedCount(); ++i)
    {
        if (cluster.feed(i).connectionState() == MulticastFeedConnectionState::Connected)
            return;
    }
    // Nothing would ever arrive: the start has failed.
    std::string text = "Not one incremental feed could be joined: ";
    text += failures.empty() ? std::string("no join was made") : failures;
    text += ". ";
    throw std::runtime_error(text);
}

void ChannelModel::handleStartFailure(const char* reason)
{
    std::string text = "Cannot start market data processing. ";
    text += reason != nullptr ? reason : "Unidentified error caught. ";
    Concurrency::MutexHold hold(lock_);
    raiseError(Issue::StartOrTcpRecoveryFailure, text);
    destructFeeds();
    flushIssueLog();
    state_.store(State::Stopped, std::memory_order_release);
    notify([&] { handlerListener_->onStopped(handler()); });
}

bool ChannelModel::stop()
{
    if (!claimState(State::Processing, State::Stopping))
        return false;
    Concurrency::MutexHold hold(lock_);
    books_.halted_ = true;
    engineDecides_ = false;
    logText(LogSeverity::Important, LogCategory::Info, channelId_, "Stopping market data processing. ");
    destructFeeds();
    flushIssueLog();
    logText(LogSeverity::Important, LogCategory::Info, channelId_, "Market data processing stopped. ");
    notify([&] { handlerListener_->onStopped(handler()); });
    state_.store(State::Stopped, std::memory_order_release);
    return true;
}

bool ChannelModel::replay(const ReplaySettings& settings)
{
    if (!claimState(State::Stopped, State::Starting))
        return false;
    try
    {
        LogPlayer player(*this);
        player.run(settings);
        return true;
    }
    catch (const std::exception& e)
    {
        handleReplayFailure(e.what());
    }
    catch (...)
    {
        handleReplayFailure(nullptr);
    }
    return false;
}

void ChannelModel::beginReplay(const ReplaySessionSettings& settings, const LogFeeds& feeds)
{
    Concurrency::MutexHold hold(lock_);
    books_.halted_ = false;
    prepareToProcessing(settings.logged.settings);
    tcpEnquirer_ = settings.tcpRecovery;
    if (tcpEnquirer_ != nullptr)
    {
        logText(LogSeverity::Important, LogCategory::Info, channelId_,
                "TCP recovery settings [<Use of TCP recovery detected while replaying data from log>]. ");
    }
    log(LogSeverity::Important, LogCategory::Info, channelId_, [&](std::string& message) {
        message += "Used feeds ";
        for (const LogFeeds::Entry& feed : feeds)
            appendFeedText(message, feed.second);
        message += ". ";
    });
    beginProcessing(State::Replaying);
}

void ChannelModel::onEndOfReplay()
{
    Concurrency::MutexHold hold(lock_);
    tcpEnquirer_ = nullptr;
    logText(LogSeverity::Important, LogCategory::Info, channelId_, "Market data replay accomplished. ");
    notify([&] { handlerListener_->onStopped(handler()); });
    state_.store(State::Stopped, std::memory_order_release);
}

std::vector<std::string> ChannelModel::replayableLogFiles(const std::vector<std::string>& files)
{
    // Replaying the file being written would read back the records the
    // replay itself appends, without end.
    const auto* fileLogger = dynamic_cast<const FileLogger*>(books_.logger_);
    struct stat written;
    if (fileLogger == nullptr || ::stat(fileLogger->settings().filename.c_str(), &written) != 0)
        return files;
    std::vector<std::string> replayable;
    for (const std::string& file : files)
    {
        struct stat candidate;
        if (::stat(file.c_str(), &candidate) == 0 && candidate.st_dev == written.st_dev
            && candidate.st_ino == written.st_ino)
        {
            log(LogSeverity::Important, LogCategory::Warning, channelId_, [&](std::string& message) {
                message += "Log file [";
                message += file;
                message += "] is skipped because the Handler is writing its own log into it. ";
            });
            continue;
        }
        replayable.push_back(file);
    }
    return replayable;
}

void ChannelModel::handleReplayFailure(const char* reason)
{
    std::string text = "Cannot replay market data. ";
    text += reason != nullptr ? reason : "Unidentified error caught. ";
    Concurrency::MutexHold hold(lock_);
    tcpEnquirer_ = nullptr;
    raiseError(Issue::ReplayFailure, text);
    notify([&] { handlerListener_->onStopped(handler()); });
    state_.store(State::Stopped, std::memory_order_release);
}

bool ChannelModel::tryAcquire()
{
    return lock_.tryAcquire();
}

void ChannelModel::release()
{
    lock_.release();
}

const FeedEngineSettings& ChannelModel::feedEngineSettings() const
{
    return feedEngine_->settings();
}


bool ChannelModel::marketRecoveryCanHappen() const noexcept
{
    return sessionSettings_.joinRecovery == JoinRecoveryOptions::InstrumentsAndMarketState
        || sessionSettings_.gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing;
}

bool ChannelModel::instrumentRecoveryCanHappen() const noexcept
{
    return sessionSettings_.joinRecovery != JoinRecoveryOptions::Disabled
        || sessionSettings_.gapAndErrorHandling == GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState;
}

void ChannelModel::prepareToProcessing(const SessionSettings& session)
{
    sessionSettings_ = session;
    // Only start() has the engine decide the give-ups of its run.
    engineDecides_ = false;
    issueLogs_.clear();
    logPrimaryInfo();
    const BookManagement& books = settings_.bookManagement;
    const bool mbpBooks = books.directBooks.maintain || books.impliedBooks.maintain || books.consolidatedBooks.maintain;
    if (marketRecoveryCanHappen())
    {
        const char* refused = nullptr;
        if (session.marketRecovery == MarketRecoveryOptions::MboOnly && mbpBooks)
            refused = "MBP";
        else if (session.marketRecovery == MarketRecoveryOptions::MbpOnly && books.mboBooks.maintain)
            refused = "MBO";
        if (refused != nullptr)
            throw std::runtime_error(std::string("Handler is configured to maintain ") + refused
                                     + " books, while processing session settings don't assume performing market "
                                       "recovery for given type of books. ");
    }
    incrementalReceiver_.reset();
    realtime_.reset();
    instrumentRecovery_.reset();
    cachedInstrumentRecovery_.reset();
    marketRecovery_.reset();
    books_.halted_ = false;
    if (mbpBooks || books.mboBooks.maintain)
        replaceSecurityProcessor(books_);
    securityProcessor_->configure(session);
}

void ChannelModel::logText(LogSeverity::Enum severity, LogCategory::Enum category, const std::string& source,
                           const char* text)
{
    log(severity, category, source, [text](std::string& message) { message += text; });
}

void ChannelModel::logPrimaryInfo()
{
    const LogSeverity::Enum important = LogSeverity::Important;
    log(important, LogCategory::Info, channelId_, [](std::string& message) {
        message += "Version ";
        toStr(message, Version::current());
        message += ". ";
    });
    log(important, LogCategory::Info, channelId_, [this](std::string& message) {
        message += "Settings ";
        toStr(message, settings_);
        message += ". ";
    });
    log(important, LogCategory::Info, channelId_, [this](std::string& message) {
        message += "Session settings ";
        toStr(message, sessionSettings_);
        message += ". ";
    });
    if (feedEngine_ != nullptr)
    {
        log(important, LogCategory::Info, channelId_, [this](std::string& message) {
            message += "Feed Engine details ";
            feedEngine_->info(message);
            message += ". ";
        });
    }
    InstrumentSelection selection;
    securityProcessor_->selectedSecurities(selection);
    logInstrumentSelection(selection);
}

void ChannelModel::logInstrumentSelection(const InstrumentSelection& selection)
{
    log(LogSeverity::Important, LogCategory::Info, channelId_, [&](std::string& message) {
        message += "Selected instruments ";
        toStr(message, selection);
        message += ". ";
    });
}

void ChannelModel::logConfigurationBrief(const Configuration& configuration)
{
    log(LogSeverity::Important, LogCategory::Info, channelId_, [&](std::string& message) {
        std::string environment;
        std::string updated;
        configuration.root().attribute("environment", &environment);
        configuration.root().attribute("updated", &updated);
        message += "Connectivity configuration brief [environment=";
        message += environment;
        message += ",updated=";
        message += updated;
        message += "]. ";
    });
}

void ChannelModel::replaceSecurityProcessor(SecurityProcessor& next)
{
    if (&next == securityProcessor_)
        return;
    InstrumentSelection selection;
    securityProcessor_->selectedSecurities(selection);
    next.selectSecurities(selection);
    SecurityProcessor* previous = securityProcessor_;
    securityProcessor_ = &next;
    ownBooks_ = &next == &books_ ? &books_ : nullptr;
    notify([&] { previous->loose(); });
}

void ChannelModel::raiseIssue(LogCategory::Enum category,
                              void (HandlerListener::*callback)(Handler&, const IssueArgs&), Issue::Enum id,
                              const std::string& source, const std::string& text)
{
    log(LogSeverity::Important, category, source, [&](std::string& message) { message += text; });
    const IssueArgs args(id, source, text);
    notify([&] { (handlerListener_->*callback)(handler(), args); });
}

void ChannelModel::raiseRepeatableError(Issue::Enum id, const std::string& source, const std::string& text)
{
    if (books_.logging_)
    {
        auto found = std::find_if(issueLogs_.begin(), issueLogs_.end(),
                                  [&](const IssueLog& entry) { return entry.id == id && entry.source == source; });
        if (found == issueLogs_.end())
        {
            issueLogs_.push_back(IssueLog {id, source, Util::LogRateLimiter()});
            found = issueLogs_.end() - 1;
        }
        // Milliseconds of the engine's watch.
        if (found->limiter.admit(static_cast<std::int64_t>(now().ticks() / 1000000)))
        {
            const std::uint64_t leftOut = found->limiter.takeHeldBack();
            log(LogSeverity::Important, LogCategory::Error, source, [&](std::string& message) {
                if (leftOut != 0)
                    appendLeftOut(message, leftOut);
                message += text;
            });
        }
    }
    const IssueArgs args(id, source, text);
    notify([&] { handlerListener_->onError(handler(), args); });
}

void ChannelModel::flushIssueLog()
{
    for (IssueLog& issueLog : issueLogs_)
    {
        const std::uint64_t leftOut = issueLog.limiter.takeHeldBack();
        if (leftOut == 0)
            continue;
        log(LogSeverity::Important, LogCategory::Error, issueLog.source,
            [&](std::string& message) { appendLeftOut(message, leftOut); });
    }
}

void ChannelModel::raiseWarning(Issue::Enum id, const std::string& source, const std::string& text)
{
    raiseIssue(LogCategory::Warning, &HandlerListener::onWarning, id, source, text);
}

void ChannelModel::raiseWarning(Issue::Enum id, const std::string& text)
{
    raiseWarning(id, channelId_, text);
}

void ChannelModel::raiseError(Issue::Enum id, const std::string& source, const std::string& text)
{
    raiseIssue(LogCategory::Error, &HandlerListener::onError, id, source, text);
}

void ChannelModel::raiseError(Issue::Enum id, const std::string& text)
{
    raiseError(id, channelId_, text);
}

namespace
{

// Whether the message text of the library can render a template id.
struct TraceMessage
{
    std::string& out;
    MessageTracing::Enum tracing;

    template <typename Message>
    void operator()(const Message& message) const
    {
        if (tracing == MessageTracing::SbeFormat)
        {
            out += "\n[SBE] ";
            toStr(out, message);
        }
        else
        {
            out += "\n[FIX] ";
            toFix(out, message);
        }
    }
};

}

void ChannelModel::logPacketRecords(const SharedPacket& packet)
{
    logPacketRecord(*books_.logger_, packet, channelId_);
    const MessageTracing::Enum tracing = settings_.debugLogging.traceMessages;
    if (tracing == MessageTracing::Disabled)
        return;
    log(LogSeverity::Debug, LogCategory::Debug, packetRecordSource(packet, channelId_), [&](std::string& text) {
        text += "Packet messages [seqNumber=";
        text += std::to_string(packet.seqNumber());
        text += "]: ";
        for (const BinaryMessage& message : static_cast<const Packet&>(packet))
        {
            if (!processTypified(message, TraceMessage {text, tracing}))
            {
                text += tracing == MessageTracing::SbeFormat ? "\n[SBE] " : "\n[FIX] ";
                text += "Cannot decode message [templateId=";
                text += std::to_string(message.templateId());
                text += "] because it's not known. Please, contact support to get a newer version of the library. ";
            }
        }
    });
}

// "<what> packet [source=<feed id>,seqNumber=<n>]. " (Debug), then the
// market data listener's callback.
void ChannelModel::raisePacketEvent(const char* what, const SharedPacket& packet,
                                    void (MarketDataListener::*callback)(Handler&, const NetPacket&))
{
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [&](std::string& message) {
        message += what;
        message += " packet [source=";
        message += packet.source() != nullptr ? packet.source()->id : std::string();
        message += ",seqNumber=";
        message += std::to_string(packet.seqNumber());
        message += "]. ";
    });
    if (marketDataListening_)
        notify([&] { (marketDataListener_->*callback)(handler(), packet); });
}

}
