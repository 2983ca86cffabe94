// ChannelModel (ChannelModel.h), first of four files: construction and
// destruction, the configuration calls, start, stop and replay. The feeds
// are in ChannelModelFeeds.cpp, realtime processing in ChannelModelRealtime.cpp,
// the recoveries of instruments and market state in ChannelModelRecovery.cpp.
#include "cme/channel/ChannelModel.h"

#include "cme/base/FileLogger.h"
#include "cme/channel/LogPlayer.h"
#include "cme/protocol/Version.h"
#include "foundation/XmlElement.h"

#include <algorithm>
#include <stdexcept>

#include <sys/stat.h>

namespace Quarn::CME::Telq
{

ChannelModel::ChannelModel(Handler& handler, const HandlerSettings& settings)
    : resources_(handler, settings)
    , events_(handler, resources_.settings, resources_.channelId)
    , books_(resources_.settings, sessionSettings_, *resources_.memoryPool, events_)
    , incrementalReceiver_(*this, events_, settings.feedSettings.incrementalFeeds)
    , marketRecovery_(*this, events_)
    , dispatcher_(events_, books_, sessionSettings_, marketRecovery_.mbo().cutOff(), marketRecovery_.mbp().cutOff())
    , realtime_(events_, dispatcher_, settings.recoveryQueueMaxSize)
    , instrumentRecovery_(*this, events_)
    , tcpRecovery_(*this, events_)
    , instrumentReceiver_(*this, events_)
    , mbpSnapshotReceiver_(*this, events_)
    , mboSnapshotReceiver_(*this, events_)
    , feedEvents_(events_, resources_.settings)
{
    if (!resources_.settings.instrumentCache.empty())
        instrumentCache_ = std::make_unique<InstrumentCache>(resources_.settings.instrumentCache);
}

ChannelModel::~ChannelModel()
{
    // A listener that stopped the channel from inside a callback leaves the
    // worker that called it unwinding through the channel: wait until it has
    // given the lock back.
    try
    {
        ChannelLock::Hold hold(lock_);
    }
    catch (...)
    {
    }
    incrementalReceiver_.reset();
    realtime_.reset();
    marketRecovery_.reset();
    dispatcher_.giveUpProcessor();
    resources_.packetFactory.clearCache();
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
    text += resources_.channelId;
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
    configure("register Handler event listener instance", [&] { events_.listener(listener); });
}

void ChannelModel::feedListener(FeedListener& listener)
{
    configure("register feed listener instance", [&] { events_.feedListener(listener); });
}

void ChannelModel::marketDataListener(MarketDataListener& listener)
{
    configure("register market data listener instance", [&] { events_.marketDataListener(listener); });
}

void ChannelModel::securityListener(SecurityListener& listener)
{
    configure("register security listener instance", [&] {
        dispatcher_.replaceSecurityProcessor(books_);
        events_.securityListener(listener);
    });
}

void ChannelModel::feedEngine(MulticastFeedEngine& engine)
{
    configure("bind feed engine", [&] {
        feedEngine_ = &engine;
        events_.watch(engine.settings().watch);
    });
}

void ChannelModel::tcpRecovery(TcpRecoveryService& service)
{
    configure("bind TCP recovery service", [&] { tcpRecoveryService_ = &service; });
}

void ChannelModel::logger(Logger& logger)
{
    configure("bind logger", [&] { events_.logger(logger); });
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
    if (tryConfigure([&] { securityProcessor().selectSecurities(selection); }))
        return;
    ChannelLock::Hold hold(lock_);
    if (instrumentRecoveryState() != RecoveryState::Completing
        && cachedInstrumentRecoveryState() != RecoveryState::Completing)
        throw std::runtime_error("Instrument filtering can be applied only when market data processing is not "
                                 "performed or only upon instrument recovery completion. ");
    securityProcessor().selectSecurities(selection);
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
        ChannelLock::Hold hold(lock_);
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
    ChannelLock::Hold hold(lock_);
    prepareToProcessing(session);
    engineDecides_ = true;
    constructFeeds();
    beginProcessing(State::Processing);
}

void ChannelModel::beginProcessing(State::Enum state)
{
    state_.store(state, std::memory_order_release);
    events_.raise(&HandlerListener::onStarted);
    // A callback may have stopped the channel (on this thread, under this
    // hold); then its feeds are gone and nothing is joined.
    if (state != State::Processing || this->state() != State::Processing || !incrementalCluster_)
        return;
    std::string failures;
    feedEvents_.collectJoinFailures(&failures);
    incrementalCluster_->connect();
    feedEvents_.collectJoinFailures(nullptr);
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
    ChannelLock::Hold hold(lock_);
    events_.raiseError(Issue::StartOrTcpRecoveryFailure, text);
    destructFeeds();
    events_.flushIssueLog();
    state_.store(State::Stopped, std::memory_order_release);
    events_.raise(&HandlerListener::onStopped);
}

bool ChannelModel::stop()
{
    if (!claimState(State::Processing, State::Stopping))
        return false;
    ChannelLock::Hold hold(lock_);
    events_.halt();
    recovery_.on(RecoveryMachine::Event::Stop, RecoveryMachine::Facts());
    engineDecides_ = false;
    events_.logText(LogSeverity::Important, LogCategory::Info, "Stopping market data processing. ");
    destructFeeds();
    events_.flushIssueLog();
    events_.logText(LogSeverity::Important, LogCategory::Info, "Market data processing stopped. ");
    events_.raise(&HandlerListener::onStopped);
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
    ChannelLock::Hold hold(lock_);
    prepareToProcessing(settings.logged.settings);
    chooseTcpRecovery(settings.tcpRecovery);
    if (tcpEnquirer_ != nullptr)
    {
        events_.logText(LogSeverity::Important, LogCategory::Info, "TCP recovery settings [<Use of TCP recovery detected while replaying data from log>]. ");
    }
    events_.log(LogSeverity::Important, LogCategory::Info, events_.source(), [&](std::string& message) {
        message += "Used feeds ";
        for (const LogFeeds::Entry& feed : feeds)
            ChannelEvents::appendFeedText(message, feed.second);
        message += ". ";
    });
    beginProcessing(State::Replaying);
}

void ChannelModel::onEndOfReplay()
{
    ChannelLock::Hold hold(lock_);
    chooseTcpRecovery(nullptr);
    events_.logText(LogSeverity::Important, LogCategory::Info, "Market data replay accomplished. ");
    events_.raise(&HandlerListener::onStopped);
    state_.store(State::Stopped, std::memory_order_release);
}

std::vector<std::string> ChannelModel::replayableLogFiles(const std::vector<std::string>& files)
{
    // Replaying the file being written would read back the records the
    // replay itself appends, without end.
    const auto* fileLogger = dynamic_cast<const FileLogger*>(&events_.logger());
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
            events_.log(LogSeverity::Important, LogCategory::Warning, events_.source(), [&](std::string& message) {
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
    ChannelLock::Hold hold(lock_);
    chooseTcpRecovery(nullptr);
    events_.raiseError(Issue::ReplayFailure, text);
    events_.raise(&HandlerListener::onStopped);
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
    recovery_.start(session.joinRecovery, session.gapAndErrorHandling);
    // Only start() has the engine decide the give-ups of its run.
    engineDecides_ = false;
    logPrimaryInfo();
    const BookManagement& books = resources_.settings.bookManagement;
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
    events_.beginRun();
    if (mbpBooks || books.mboBooks.maintain)
        dispatcher_.replaceSecurityProcessor(books_);
    securityProcessor().configure(session);
}

void ChannelModel::logPrimaryInfo()
{
    const LogSeverity::Enum important = LogSeverity::Important;
    events_.log(important, LogCategory::Info, events_.source(), [](std::string& message) {
        message += "Version ";
        toStr(message, Version::current());
        message += ". ";
    });
    events_.log(important, LogCategory::Info, events_.source(), [this](std::string& message) {
        message += "Settings ";
        toStr(message, resources_.settings);
        message += ". ";
    });
    events_.log(important, LogCategory::Info, events_.source(), [this](std::string& message) {
        message += "Session settings ";
        toStr(message, sessionSettings_);
        message += ". ";
    });
    if (feedEngine_ != nullptr)
    {
        events_.log(important, LogCategory::Info, events_.source(), [this](std::string& message) {
            message += "Feed Engine details ";
            feedEngine_->info(message);
            message += ". ";
        });
    }
    InstrumentSelection selection;
    securityProcessor().selectedSecurities(selection);
    logInstrumentSelection(selection);
}

void ChannelModel::logInstrumentSelection(const InstrumentSelection& selection)
{
    events_.log(LogSeverity::Important, LogCategory::Info, events_.source(), [&](std::string& message) {
        message += "Selected instruments ";
        toStr(message, selection);
        message += ". ";
    });
}

void ChannelModel::logConfigurationBrief(const Configuration& configuration)
{
    events_.log(LogSeverity::Important, LogCategory::Info, events_.source(), [&](std::string& message) {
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

void ChannelModel::chooseTcpRecovery(TcpRecoveryEnquirer* replayed) noexcept
{
    if (replayed != nullptr)
        tcpEnquirer_ = replayed;
    else if (!tcpRecovery_.feeds().empty() && tcpRecoveryService_ != nullptr)
        tcpEnquirer_ = &tcpRecovery_;
    else
        tcpEnquirer_ = nullptr;
}

}
