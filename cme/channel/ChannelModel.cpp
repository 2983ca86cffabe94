#include "cme/channel/ChannelModel.h"

#include "cme/base/FileLogger.h"
#include "cme/channel/LogPlayer.h"
#include "cme/protocol/MessageText.h"
#include "cme/protocol/Version.h"
#include "foundation/Base64Encoding.h"
#include "foundation/XmlElement.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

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

const char* const s_noFeedEngine =
    "An instance of the FeedEngine class is required for a successful run. Without a valid instance of the "
    "FeedEngine class bound to the Handler, it is not able to receive market data transmitted by the MDP. Please, "
    "bind a FeedEngine instance to the Handler before starting processing market data. ";

void appendFeed(std::string& out, const NetFeed& feed)
{
    out += "[id=";
    out += feed.id;
    out += ",type=";
    toStr(out, feed.type);
    out += ",role=";
    out += static_cast<char>(feed.role);
    out += ']';
}

}

NullLogger& sharedNullLogger() noexcept
{
    return s_nullLogger;
}

ChannelModel::ChannelModel(Handler& handler, const HandlerSettings& settings)
    : ChannelModelBase(handler, settings)
    , SecurityManager<ChannelModel>(settings_, *memoryPool_)
    , IncrementalReceiver<ChannelModel>(settings.feedSettings.incrementalFeeds)
    , RealtimeProcessor<ChannelModel>(settings.recoveryQueueMaxSize)
    , lock_(Concurrency::Mutex::Recursive)
    , logger_(&s_nullLogger)
    , securityProcessor_(makeNullSecurityProcessor())
    , securityListener_(&s_defaultSecurityListener)
    , marketDataListener_(&s_defaultMarketDataListener)
    , feedListener_(&s_defaultFeedListener)
    , handlerListener_(&s_defaultHandlerListener)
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
    resetIncrementalReceiver();
    resetRealtimeProcessor();
    resetMarketRecovery();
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
        replaceSecurityProcessor(static_cast<SecurityManager<ChannelModel>&>(*this));
        securityListener_ = &listener;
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
        logger_ = &logger;
        logging_ = &logger != &s_nullLogger;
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
    state_.store(State::Stopped, std::memory_order_release);
    notify([&] { handlerListener_->onStopped(handler()); });
}

bool ChannelModel::stop()
{
    if (!claimState(State::Processing, State::Stopping))
        return false;
    Concurrency::MutexHold hold(lock_);
    halted_ = true;
    logText(LogSeverity::Important, LogCategory::Info, channelId_, "Stopping market data processing. ");
    destructFeeds();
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
    halted_ = false;
    prepareToProcessing(settings.logged.settings);
    tcpRecovery_ = settings.tcpRecovery;
    if (tcpRecovery_ != nullptr)
    {
        logText(LogSeverity::Important, LogCategory::Info, channelId_,
                "TCP recovery settings [<Use of TCP recovery detected while replaying data from log>]. ");
    }
    log(LogSeverity::Important, LogCategory::Info, channelId_, [&](std::string& message) {
        message += "Used feeds ";
        for (const LogFeeds::Entry& feed : feeds)
            appendFeed(message, feed.second);
        message += ". ";
    });
    beginProcessing(State::Replaying);
}

void ChannelModel::onEndOfReplay()
{
    Concurrency::MutexHold hold(lock_);
    tcpRecovery_ = nullptr;
    logText(LogSeverity::Important, LogCategory::Info, channelId_, "Market data replay accomplished. ");
    notify([&] { handlerListener_->onStopped(handler()); });
    state_.store(State::Stopped, std::memory_order_release);
}

std::vector<std::string> ChannelModel::replayableLogFiles(const std::vector<std::string>& files)
{
    // Replaying the file being written would read back the records the
    // replay itself appends, without end.
    const auto* fileLogger = dynamic_cast<const FileLogger*>(logger_);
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

// The recoveries from the instrument and snapshot feeds take replayed
// packets here once they run; until then nothing consumes them.
void ChannelModel::replayInstrument(SharedPacket& packet)
{
    processInstrument(packet);
}

void ChannelModel::replayMarketSnapshot(SharedPacket& packet)
{
    takeSnapshot(packet);
}

void ChannelModel::handleReplayFailure(const char* reason)
{
    std::string text = "Cannot replay market data. ";
    text += reason != nullptr ? reason : "Unidentified error caught. ";
    Concurrency::MutexHold hold(lock_);
    tcpRecovery_ = nullptr;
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

MulticastFeedCluster* ChannelModel::cluster(NetFeedType::Enum type)
{
    switch (type)
    {
    case NetFeedType::Incremental:
        return incrementalCluster_.get();
    case NetFeedType::Instrument:
        return instrumentCluster_.get();
    case NetFeedType::Snapshot:
        return snapshotCluster_.get();
    case NetFeedType::MboSnapshot:
        return mboSnapshotCluster_.get();
    default:
        throw std::runtime_error("Cannot access feed cluster because feed cluster concept is not supported for "
                                 "requested feed type. ");
    }
}

bool ChannelModel::usesSecurityManager() const noexcept
{
    return securityProcessor_ == static_cast<const SecurityManager<ChannelModel>*>(this);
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
    resetIncrementalReceiver();
    resetRealtimeProcessor();
    resetInstrumentRecovery();
    resetCachedInstrumentRecovery();
    resetMarketRecovery();
    halted_ = false;
    if (mbpBooks || books.mboBooks.maintain)
        replaceSecurityProcessor(static_cast<SecurityManager<ChannelModel>&>(*this));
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

void ChannelModel::logUsedFeeds()
{
    log(LogSeverity::Important, LogCategory::Info, channelId_, [this](std::string& message) {
        message += "Used feeds ";
        for (const Cluster* slot : {&incrementalCluster_, &instrumentCluster_, &snapshotCluster_, &mboSnapshotCluster_})
        {
            if (!*slot)
                continue;
            for (std::size_t i = 0; i < (*slot)->feedCount(); ++i)
                appendFeed(message, (*slot)->feed(i));
        }
        for (const std::shared_ptr<TcpFeed>& feed : tcpFeeds_)
            appendFeed(message, *feed);
        message += ". ";
    });
}

void ChannelModel::constructFeeds()
{
    if (feedEngine_ == nullptr)
        throw std::runtime_error(s_noFeedEngine);
    const FeedSettings& feeds = settings_.feedSettings;
    const Configuration configuration(feeds.connectivityConfigurationFile);
    logConfigurationBrief(configuration);
    ChannelConnectionInfo connections;
    fromConfiguration(connections, configuration, settings_.channel);

    constructCluster(incrementalCluster_, NetFeedType::Incremental, feeds.incrementalFeeds,
                     static_cast<IncrementalReceiver<ChannelModel>&>(*this), connections.incremental);
    if (marketRecoveryCanHappen())
    {
        if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly)
            constructCluster(mboSnapshotCluster_, NetFeedType::MboSnapshot, feeds.mboSnapshotFeeds,
                             static_cast<MboSnapshotReceiver<ChannelModel>&>(*this), connections.mboSnapshot);
        if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly)
            constructCluster(snapshotCluster_, NetFeedType::Snapshot, feeds.snapshotFeeds,
                             static_cast<MbpSnapshotReceiver<ChannelModel>&>(*this), connections.snapshot);
    }
    if (instrumentRecoveryCanHappen())
        constructCluster(instrumentCluster_, NetFeedType::Instrument, feeds.instrumentFeeds,
                         static_cast<InstrumentReceiver<ChannelModel>&>(*this), connections.instrument);
    constructTcpFeeds(connections.historical);
    logUsedFeeds();
}

template <typename Settings>
void ChannelModel::constructCluster(Cluster& slot, NetFeedType::Enum type, const Settings& settings,
                                    SharedReceiver& receiver, const std::vector<ConnectionInfo>& connections)
{
    auto cluster =
        std::make_unique<MulticastFeedCluster>(*feedEngine_, static_cast<MulticastFeedLayout::Enum>(settings.layout));
    for (std::size_t i = 0; i < cluster->feedCount(); ++i)
    {
        MulticastFeed& feed = cluster->feed(i);
        feed.type = type;
        const ConnectionInfo* connection = nullptr;
        for (const ConnectionInfo& candidate : connections)
        {
            if (candidate.role == feed.role)
            {
                connection = &candidate;
                break;
            }
        }
        if (connection == nullptr)
        {
            std::string text = "Cannot find connection settings for the feed [type=";
            toStr(text, type);
            text += ",role=";
            text += static_cast<char>(feed.role);
            text += "]. Probably, connectivity configuration does not assume use of the feed. Please, consider "
                    "switch using other feed layout which does not assume use of this feed. ";
            throw std::runtime_error(text);
        }
        feed.id = connection->id;
        feed.connection.ip = connection->ip;
        feed.connection.port = connection->port;
        NifsByFeedRole::deserialize(feed.connection.interfaces, feed.role == NetFeedRole::A
                                                                    ? settings.feedANetworkInterfaces
                                                                    : settings.feedBNetworkInterfaces);
        feed.heartbeat = static_cast<std::int64_t>(settings.heartbeatInterval) * 1000000000;
        feed.packetFactory = &packetFactory_;
        feed.listener = static_cast<MulticastFeedListener*>(this);
        feed.receiver = &receiver;
    }
    slot = std::move(cluster);
}

void ChannelModel::constructTcpFeeds(const std::vector<ConnectionInfo>& connections)
{
    if (connections.empty() || tcpRecoveryService_ == nullptr)
    {
        tcpRecovery_ = nullptr;
        return;
    }
    const FeedEngineSettings& engine = feedEngine_->settings();
    for (const ConnectionInfo& connection : connections)
    {
        auto feed = std::make_shared<TcpFeed>();
        feed->id = connection.id;
        feed->type = connection.type;
        feed->role = connection.role;
        feed->connection.ip = connection.hostIp;
        feed->connection.port = connection.port;
        feed->watch(*engine.watch);
        feed->listener(static_cast<TcpFeedListener&>(*this));
        feed->bufferSize(engine.socketBufferSize);
        tcpFeeds_.push_back(std::move(feed));
    }
    tcpRecovery_ = static_cast<TcpRecoveryEnquirer*>(this);
    log(LogSeverity::Important, LogCategory::Info, channelId_, [this](std::string& message) {
        message += "TCP recovery settings ";
        toStr(message, tcpRecoveryService_->settings());
        message += ". ";
    });
}

void ChannelModel::destructClusters() noexcept
{
    incrementalCluster_.reset();
    instrumentCluster_.reset();
    snapshotCluster_.reset();
    mboSnapshotCluster_.reset();
}

void ChannelModel::destructTcpFeeds() noexcept
{
    tcpRecovery_ = nullptr;
    // Dropped from a list of its own, so a disconnection event sees a
    // consistent channel.
    std::vector<std::shared_ptr<TcpFeed>> feeds;
    feeds.swap(tcpFeeds_);
    feeds.clear();
}

void ChannelModel::destructFeeds() noexcept
{
    destructClusters();
    destructTcpFeeds();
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

void ChannelModel::onUnknownEntry(char type)
{
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [type](std::string& message) {
        message += "Market data entry [type=";
        message += type;
        message += "] is not recognized or not supposed to appear in market data message being processed and "
                   "therefore is skipped. ";
    });
}

void ChannelModel::cacheInstrument(const SharedPacket& packet)
{
    if (instrumentCache_)
        instrumentCache_->cache(packet);
}

void ChannelModel::raiseReceiveEvent(const SharedPacket& packet)
{
    if (settings_.debugLogging.traceFeeds)
    {
        const std::string& source = packet.source() != nullptr ? packet.source()->id : channelId_;
        log(LogSeverity::Debug, LogCategory::Debug, source, [&](std::string& message) {
            message += "Packet received [seqNumber=";
            message += std::to_string(packet.seqNumber());
            message += ",sendingTime=";
            toStrAsYYYYMMDDHHMMSSnsec(message, packet.sendingTime());
            message += ",receiveTime=";
            toStrAsYYYYMMDDHHMMSSnsec(message, packet.receiveTime());
            message += "]. ";
        });
    }
    if (feedListening_)
        notify([&] { feedListener_->onFeedPacket(handler(), packet); });
}

void ChannelModel::onReceiveTimeout(const NetFeed& feed)
{
    raiseWarning(Issue::FeedInactivity, feed.id,
                 "No data received within " + std::to_string(feed.heartbeat / 1000000000) + " seconds. ");
    if (MulticastFeedCluster* silent = cluster(feed.type))
        silent->failover();
}

void ChannelModel::onReceiveFailure(const NetFeed& feed, const char* reason)
{
    raiseError(Issue::FeedReceiveFailure, feed.id,
               std::string("Error occurred while trying to receive data. ")
                   + (reason != nullptr ? reason : "Unidentified error occurred. "));
}

// The recoveries take the packets of their feeds while they run; idle, they
// ignore them.
void ChannelModel::onInstrumentReceived(SharedPacket& packet)
{
    raiseReceive(packet);
    processInstrument(packet);
}

void ChannelModel::onMbpSnapshotReceived(SharedPacket& packet)
{
    raiseReceive(packet);
    takeSnapshot(packet);
}

void ChannelModel::onMboSnapshotReceived(SharedPacket& packet)
{
    raiseReceive(packet);
    takeSnapshot(packet);
}

void ChannelModel::raiseConnected(const NetFeed& feed)
{
    log(LogSeverity::Important, LogCategory::Info, feed.id, [&](std::string& message) {
        message += "Connected ";
        toStr(message, feed.connection);
        message += ". ";
    });
    notify([&] { feedListener_->onFeedConnected(handler(), feed); });
}

void ChannelModel::raiseDisconnected(const NetFeed& feed)
{
    logText(LogSeverity::Important, LogCategory::Info, feed.id, "Disconnected. ");
    notify([&] { feedListener_->onFeedDisconnected(handler(), feed); });
}

void ChannelModel::onConnected(const MulticastFeed& feed)
{
    raiseConnected(feed);
}

void ChannelModel::onConnectIssue(const MulticastFeed& feed, const char* remark)
{
    raiseWarning(Issue::FeedConnectIssue, feed.id, remark != nullptr ? remark : "");
}

void ChannelModel::onConnectFailure(const MulticastFeed& feed, const char* reason)
{
    if (joinFailures_ != nullptr)
    {
        // "feed 310IA [ip=..,port=..,interfaces=eth7]: <reason>", then "; "
        // before the next.
        if (!joinFailures_->empty())
            *joinFailures_ += "; ";
        *joinFailures_ += "feed " + feed.id + " ";
        toStr(*joinFailures_, feed.connection);
        *joinFailures_ += ": ";
        *joinFailures_ += reason != nullptr ? reason : "Unidentified error occurred.";
    }
    raiseError(Issue::FeedConnectFailure, feed.id,
               std::string("Cannot establish connection. ")
                   + (reason != nullptr ? reason : "Unidentified error occurred. "));
}

void ChannelModel::onDisconnected(const MulticastFeed& feed)
{
    raiseDisconnected(feed);
}

void ChannelModel::onConnected(const TcpFeed& feed)
{
    raiseConnected(feed);
}

void ChannelModel::onDisconnected(const TcpFeed& feed)
{
    // A TCP recovery that a callback stopped closes its connection after
    // the channel has reported its stop: nothing more is reported.
    if (!halted_)
        raiseDisconnected(feed);
}

void ChannelModel::onMessageSent(const TcpFeed& feed, const std::string& message)
{
    if (!settings_.debugLogging.traceFeeds)
        return;
    log(LogSeverity::Debug, LogCategory::Debug, feed.id, [&](std::string& text) {
        text += "Message sent [";
        text += message;
        text += "]. ";
    });
}

void ChannelModel::onPacketReceived(const TcpFeed&, SharedPacket& packet)
{
    if (!halted_)
        raiseReceive(packet);
}

}

namespace Quarn::CME::Telq
{

IncrementalRefreshBookProcessingSettings bookProcessing(std::uint32_t seqNumber, std::uint32_t mboCutOff,
                                                        std::uint32_t mbpCutOff) noexcept
{
    IncrementalRefreshBookProcessingSettings settings;
    settings.processOrders = seqNumber >= mboCutOff;
    settings.processLevels = seqNumber >= mbpCutOff;
    return settings;
}

SnapshotFullRefreshProcessingSettings snapshotProcessing(const NetFeed* source,
                                                         MarketRecoveryOptions::Enum recovery) noexcept
{
    SnapshotFullRefreshProcessingSettings settings;
    settings.processLevels = source != nullptr && source->type == NetFeedType::Snapshot;
    settings.processStatistics = settings.processLevels || recovery != MarketRecoveryOptions::BothMboAndMbp;
    return settings;
}

void ChannelModel::lowestLastIncrementalProcessed(std::uint32_t mbo, std::uint32_t mbp) noexcept
{
    MboRecovery<MarketRecovery<ChannelModel>>::lowestLastIncrementalProcessed_ = mbo;
    MbpRecovery<MarketRecovery<ChannelModel>>::lowestLastIncrementalProcessed_ = mbp;
}

Timestamp ChannelModel::now()
{
    WatchService* watch = feedEngine_ != nullptr ? feedEngine_->settings().watch : nullptr;
    return (watch != nullptr ? *watch : UtcWatch::service()).now();
}

namespace
{

const std::string& sourceOf(const NetPacket& packet, const std::string& channelId) noexcept
{
    return packet.source() != nullptr ? packet.source()->id : channelId;
}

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
    const std::string& source = sourceOf(packet, channelId_);
    log(LogSeverity::Regular, LogCategory::Info, source, [&](std::string& message) {
        message += "Packet [";
        toStrAsYYYYMMDDHHMMSSnsec(message, packet.receiveTime());
        message += ',';
        Util::Base64Encoding::encode(&message, packet.data(), packet.size());
        message += "]. ";
    });
    const MessageTracing::Enum tracing = settings_.debugLogging.traceMessages;
    if (tracing == MessageTracing::Disabled)
        return;
    log(LogSeverity::Debug, LogCategory::Debug, source, [&](std::string& text) {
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

template <typename Message, typename Apply>
QUARN_CME_ALWAYS_INLINE void ChannelModel::processMessage(SharedPacket& packet, const Message& message, Apply&& apply)
{
    // The arguments are made inside the calls: made before the test, they
    // would cost their stores on every message, listened to or not.
    if (marketDataListening_)
    {
        notify([&] { marketDataListener_->onMessage(handler(), MessageArgs<Message> {message, packet}); });
        if (halted_)
            return;
    }
    apply();
    if (halted_ || !marketDataListening_)
        return;
    notify([&] { marketDataListener_->onEndOfMessage(handler(), MessageArgs<Message> {message, packet}); });
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void ChannelModel::onMessage(SharedPacket& packet, const Message& message)
{
    processMessage(packet, message, [&] { securityProcessor_->apply(packet, message); });
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void ChannelModel::onRefresh(SharedPacket& packet, std::uint32_t seqNumber,
                                                     const Message& message)
{
    const IncrementalRefreshBookProcessingSettings settings =
        bookProcessing(seqNumber, mboLowestLastIncrementalProcessed(), mbpLowestLastIncrementalProcessed());
    processMessage(packet, message, [&] {
        if (usesSecurityManager())
            applyBookRefreshDirectly(packet, message, settings);
        else
            securityProcessor_->apply(packet, message, settings);
    });
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void ChannelModel::onMboRefresh(SharedPacket& packet, std::uint32_t seqNumber,
                                                        const Message& message)
{
    const bool apply = seqNumber >= mboLowestLastIncrementalProcessed();
    processMessage(packet, message, [&] {
        if (apply)
            securityProcessor_->apply(packet, message);
    });
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void ChannelModel::onSnapshot(SharedPacket& packet, const Message& message)
{
    const SnapshotFullRefreshProcessingSettings settings =
        snapshotProcessing(packet.source(), sessionSettings_.marketRecovery);
    processMessage(packet, message, [&] { securityProcessor_->apply(packet, message, settings); });
}

template <typename Message>
void ChannelModel::onAdministrative(SharedPacket& packet, const Message& message, const char* text)
{
    processMessage(packet, message, [&] {
        if (text != nullptr)
            logText(LogSeverity::Regular, LogCategory::Info, channelId_, text);
    });
}

void ChannelModel::onChannelReset(SharedPacket& packet, const ChannelReset4& message)
{
    processMessage(packet, message, [&] {
        logText(LogSeverity::Important, LogCategory::Info, channelId_, "Book reset spawned on the channel. ");
        securityProcessor_->reset(ResetSelected);
        onReset();
    });
}

// Sends each typed message to the channel's handler for its kind.
struct ChannelModel::Dispatcher
{
    ChannelModel& channel;
    SharedPacket& packet;
    // The packet's, read once: its bytes do not change while it is walked.
    std::uint32_t seqNumber;

    template <typename Message>
    void operator()(const Message& message) const
    {
        channel.onMessage(packet, message);
    }
    void operator()(const ChannelReset4& message) const { channel.onChannelReset(packet, message); }
    void operator()(const AdminHeartbeat12& message) const { channel.onAdministrative(packet, message, nullptr); }
    void operator()(const AdminLogin15& message) const { channel.onAdministrative(packet, message, nullptr); }
    void operator()(const AdminLogout16& message) const { channel.onAdministrative(packet, message, nullptr); }
    void operator()(const IncrementalRefreshBook32& message) const { channel.onRefresh(packet, seqNumber, message); }
    void operator()(const IncrementalRefreshBook46& message) const { channel.onRefresh(packet, seqNumber, message); }
    void operator()(const IncrementalRefreshOrderBook43& message) const
    {
        channel.onMboRefresh(packet, seqNumber, message);
    }
    void operator()(const IncrementalRefreshOrderBook47& message) const
    {
        channel.onMboRefresh(packet, seqNumber, message);
    }
    void operator()(const SnapshotFullRefresh38& message) const { channel.onSnapshot(packet, message); }
    void operator()(const SnapshotFullRefresh52& message) const { channel.onSnapshot(packet, message); }
};

QUARN_CME_ALWAYS_INLINE void ChannelModel::dispatch(SharedPacket& packet, std::uint32_t seqNumber,
                                                    const BinaryMessage& message)
{
    // Book updates make most of an incremental feed: their template is
    // asked for first, on a branch that predicts by itself where the switch
    // takes an indirect jump.
    if (message.templateId() == IncrementalRefreshBook46::templateId_)
    {
        onRefresh(packet, seqNumber, typify<IncrementalRefreshBook46>(message));
        return;
    }
    if (!processTypified(message, Dispatcher {*this, packet, seqNumber}))
        onUnknownMessage(message.templateId(), "processing incremental data");
}

bool ChannelModel::dispatchMessages(SharedPacket& packet)
{
    const std::uint32_t seqNumber = packet.seqNumber();
    for (const BinaryMessage& message : static_cast<const Packet&>(packet))
    {
        dispatch(packet, seqNumber, message);
        if (halted_)
            return false;
    }
    return true;
}

void ChannelModel::onUnknownMessage(std::uint16_t templateId, const char* context)
{
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [&](std::string& text) {
        text += "Unknown message [templateId=";
        text += std::to_string(templateId);
        text += "] met while ";
        text += context != nullptr ? context : "processing market data";
        text += ". Messages of given type are not supported and thus skipped. ";
    });
}

void ChannelModel::onIncrementalGap(const PacketInterval& interval)
{
    if (interval.first == 1)
    {
        if (sessionSettings_.joinRecovery == JoinRecoveryOptions::Disabled)
        {
            resume(interval.last - 1);
            raiseRealtimeProcessingResumed();
        }
        else if (instrumentCache_)
            recoverInstrumentsFromCache();
        else
            beginInstrumentRecovery();
        return;
    }
    raiseIncrementalGap(interval);
    recoverIncrementalGap(interval);
}

void ChannelModel::raiseIncrementalGap(const PacketInterval& interval)
{
    raiseWarning(Issue::PacketLoss, "Gap [" + std::to_string(interval.first) + "," + std::to_string(interval.last)
                     + "] detected in incremental data. ");
    if (!halted_)
        notify([&] { handlerListener_->onEndOfRealtimeProcessing(handler()); });
}

void ChannelModel::recoverIncrementalGap(const PacketInterval& interval)
{
    if (halted_)
        return;
    if (tcpRecovery_ != nullptr)
    {
        // A replay serves gaps from its log, whether a service is bound or
        // not; the one it is handed then answers nothing.
        static TcpRecoveryService s_unused {TcpRecoverySettings()};
        tcpRecovery_->recover(settings_.channel, interval,
                              tcpRecoveryService_ != nullptr ? *tcpRecoveryService_ : s_unused);
    }
    else
        resumeRealtimeOrRecoverFromFailure(interval.last - 1);
}

void ChannelModel::onTcpRecovery(const PacketInterval&)
{
    logText(LogSeverity::Important, LogCategory::Info, channelId_,
            "Recovering missed packets using TCP recovery service. ");
    if (!halted_)
        notify([&] { handlerListener_->onTcpRecovery(handler()); });
}

void ChannelModel::onTcpRecovered(SharedPacket& packet)
{
    // A callback stopped the channel: the conversation ends here, and the
    // recovery with it, without a further report.
    if (halted_)
        throw std::runtime_error("Market data processing stopped. ");
    if (!replayRecovered(packet))
    {
        throw std::runtime_error("Replayed packet [seqNumber=" + std::to_string(packet.seqNumber())
                                 + "] does not follow packet [seqNumber="
                                 + std::to_string(RealtimeProcessor<ChannelModel>::lastSeqNumber_) + "]. ");
    }
}

bool ChannelModel::replayRecovered(SharedPacket& packet)
{
    std::string text;
    try
    {
        logPacket(packet);
        return RealtimeProcessor<ChannelModel>::replay(packet);
    }
    catch (const std::exception& e)
    {
        text = e.what();
    }
    catch (...)
    {
        text = "Unidentified error caught. ";
    }
    raiseError(Issue::RealtimeProcessingFailure, text);
    if (!halted_ && sessionSettings_.gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
        throw TcpRecoveryAbandoned(text);
    return true;
}

void ChannelModel::onEndOfTcpRecovery(const PacketInterval& interval, const RecoveryCompletionArgs& args)
{
    if (halted_)
        return;
    if (args.status() != RecoveryCompletionStatus::Succeeded)
    {
        raiseError(Issue::StartOrTcpRecoveryFailure, args.details());
        if (!halted_)
            notify([&] { handlerListener_->onEndOfTcpRecovery(handler(), args); });
        if (!halted_)
            resumeRealtimeOrRecoverFromFailure(interval.last - 1);
        return;
    }
    logText(LogSeverity::Important, LogCategory::Info, channelId_,
            "Finished recovering missed packets using TCP recovery service. ");
    const bool insideDrain = draining();
    if (!resume(interval.last - 1) && !insideDrain)
        return;
    if (!halted_)
        notify([&] { handlerListener_->onEndOfTcpRecovery(handler(), args); });
    raiseRealtimeProcessingResumed();
}

void ChannelModel::resumeRealtimeOrRecoverFromFailure(std::uint32_t lastProcessed)
{
    if (sessionSettings_.gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
    {
        beginRecoveryFromFailure();
        return;
    }
    // The missing packets are written off: trades that wait for order IDs
    // they might have carried are not paired with later ones.
    if (usesSecurityManager())
        SecurityManager<ChannelModel>::dropPendingTrades();
    resume(lastProcessed);
    raiseRealtimeProcessingResumed();
}

void ChannelModel::onIncrementalQueued(const SharedPacket& packet)
{
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [&](std::string& message) {
        message += "Incremental packet [seqNumber=";
        message += std::to_string(packet.seqNumber());
        message += "] queued due to recovery. ";
    });
}

void ChannelModel::onPendingIncrementalOverflow()
{
    raiseWarning(Issue::RecoveryQueueOverflow,
                 "Number of enqueued incremental packets exceeded configured limit [recoveryQueueMaxSize="
                     + std::to_string(queueMaxSize_) + "]. Queue will be restructured by throwing oldest packets. ");
}

void ChannelModel::onRealtimeProcessingFailure(const char* text)
{
    raiseError(Issue::RealtimeProcessingFailure, text);
    if (halted_)
        return;
    if (sessionSettings_.gapAndErrorHandling == GapAndErrorHandlingOptions::ContinueProcessing)
    {
        if (usesSecurityManager())
            SecurityManager<ChannelModel>::dropPendingTrades();
        resume(RealtimeProcessor<ChannelModel>::lastSeqNumber_);
        return;
    }
    logText(LogSeverity::Important, LogCategory::Info, channelId_, "Realtime processing suspended due to error. ");
    notify([&] { handlerListener_->onEndOfRealtimeProcessing(handler()); });
    beginRecoveryFromFailure();
}

void ChannelModel::raiseRealtimeProcessingResumed()
{
    if (halted_)
        return;
    logText(LogSeverity::Important, LogCategory::Info, channelId_, "Realtime processing resumed. ");
    notify([&] { handlerListener_->onRealtimeProcessing(handler()); });
}

// A market recovery that still runs (a failure of realtime processing met
// it) gives way: its snapshots would be applied to the database being
// rebuilt, and its end would resume realtime processing before the
// instruments are in.
void ChannelModel::beginInstrumentRecovery()
{
    if (MarketRecovery<ChannelModel>::state_ == RecoveryState::Running)
        stopMarketRecovery();
    if (instrumentCache_ && state() != State::Replaying)
        instrumentCache_->clear();
    restartInstrumentRecovery();
    handleInstrumentRecoveryBegin(nullptr);
    if (state() == State::Processing && !halted_)
    {
        if (MulticastFeedCluster* instruments = instrumentCluster_.get())
            instruments->connect();
    }
}

void ChannelModel::handleInstrumentRecoveryBegin(const char* source)
{
    log(LogSeverity::Important, LogCategory::Info, channelId_, [source](std::string& message) {
        message += "Recovering instrument definitions";
        if (source != nullptr)
        {
            message += " [source=";
            message += source;
            message += "]";
        }
        message += ". ";
    });
    if (!halted_)
        notify([&] { handlerListener_->onInstrumentRecovery(handler()); });
    securityProcessor_->reset(DropAll);
}

void ChannelModel::onInstrumentRecoveryEstimation(unsigned long count)
{
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [count](std::string& message) {
        message += "Instrument recovery loop consists of ";
        message += std::to_string(count);
        message += " messages. ";
    });
    securityProcessor_->estimateSecurities(count);
}

void ChannelModel::onInstrumentRecoveryPacket(const SharedPacket& packet)
{
    logPacket(packet);
    raiseBeginProcessing(packet);
}

void ChannelModel::onEndOfInstrumentRecoveryPacket(const SharedPacket& packet)
{
    raiseEndProcessing(packet);
    if (state() != State::Replaying)
        cacheInstrument(packet);
}

void ChannelModel::onInstrumentRecoveryHeartbeat(SharedPacket& packet, const AdminHeartbeat12& heartbeat)
{
    onAdministrative(packet, heartbeat,
                     "Security definitions are not available on the feeds yet. Instrument recovery will be "
                     "accomplished at the blank state. ");
}

void ChannelModel::onInstrumentRecoveryUnknown(SharedPacket&, const BinaryMessage& message)
{
    onUnknownMessage(message.templateId(), "recovering instrument definitions");
}

template <typename Definition>
void ChannelModel::onInstrumentDefinition(SharedPacket& packet, const Definition& definition)
{
    onMessage(packet, definition);
}

void ChannelModel::onEndOfInstrumentRecovery(const RecoveryCompletionArgs& args)
{
    if (halted_)
        return;
    switch (args.status())
    {
    case RecoveryCompletionStatus::Succeeded:
        if (state() == State::Processing)
        {
            if (MulticastFeedCluster* instruments = instrumentCluster_.get())
                instruments->disconnect();
        }
        logText(LogSeverity::Important, LogCategory::Info, channelId_, "Finished recovering instrument definitions. ");
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), args); });
        if (!halted_)
            beginMarketRecovery();
        return;
    case RecoveryCompletionStatus::Failed:
        logText(LogSeverity::Important, LogCategory::Error, channelId_, args.details().c_str());
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), args); });
        if (!halted_)
            beginInstrumentRecovery();
        return;
    default:
        // The cache holds whole loops only: the one begun again refills it.
        if (instrumentCache_ && state() != State::Replaying)
            instrumentCache_->clear();
        logText(LogSeverity::Important, LogCategory::Info, channelId_, args.details().c_str());
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), args); });
        return;
    }
}

void ChannelModel::recoverInstrumentsFromCache()
{
    restartCachedInstrumentRecovery();
    handleInstrumentRecoveryBegin("cache");
    // A replay never touches the cache file: the cache records of the log
    // follow, and the recovery ends at the first record of another feed.
    if (state() == State::Replaying || halted_)
        return;
    try
    {
        NetFeed source;
        source.id = channelId_ + "InstrumentCache";
        source.type = NetFeedType::InstrumentCache;
        source.role = NetFeedRole::A;
        InstrumentCacheReader reader(settings_.instrumentCache);
        while (reader.advance() && CachedInstrumentRecovery<ChannelModel>::state_ == RecoveryState::Running)
        {
            const Packet stored = reader.packet();
            SharedPacket* packet = packetFactory().construct();
            try
            {
                if (stored.size() > packet->capacity())
                    throw std::runtime_error("Cannot receive packet due to lack of capacity [incomingPacketSize="
                                             + std::to_string(stored.size()) + ",packetMaxSize="
                                             + std::to_string(packet->capacity()) + "]. ");
                std::memcpy(packet->payload(), stored.data(), stored.size());
                packet->setData(packet->payload(), stored.size());
                packet->setReceiveTime(Timestamp());
                packet->setSource(&source);
                takeCachedInstrument(*packet);
            }
            catch (...)
            {
                packet->release();
                throw;
            }
            packet->release();
            if (halted_)
                return;
        }
        completeCachedInstrumentRecovery(cachedLoopComplete());
    }
    catch (...)
    {
        abort(caughtText(std::current_exception()).c_str());
    }
}

void ChannelModel::takeCachedInstrument(SharedPacket& packet)
{
    if (packetCount_ == 0)
        cachedLoopSize_ = estimateLoopSize(packet);
    onCachedInstrument(packet, cachedIds_);
    ++packetCount_;
}

void ChannelModel::replayCachedInstrument(SharedPacket& packet)
{
    if (CachedInstrumentRecovery<ChannelModel>::state_ != RecoveryState::Running || halted_)
        return;
    try
    {
        takeCachedInstrument(packet);
    }
    catch (...)
    {
        abort(caughtText(std::current_exception()).c_str());
    }
}

void ChannelModel::endReplayedCacheRecovery()
{
    if (CachedInstrumentRecovery<ChannelModel>::state_ != RecoveryState::Running || halted_)
        return;
    try
    {
        completeCachedInstrumentRecovery(cachedLoopComplete());
    }
    catch (...)
    {
        abort(caughtText(std::current_exception()).c_str());
    }
}

// The definitions of one cache packet; every other message is passed over.
struct ChannelModel::CachedDefinitions
{
    ChannelModel& channel;
    SharedPacket& packet;
    std::set<std::int32_t>& ids;

    template <typename Message>
    void operator()(const Message&) const
    {
    }
#define QUARN_CME_CACHED_DEFINITION(Message)                                                                           void operator()(const Message& definition) const                                                                   {                                                                                                                      ids.insert(definition.securityId());                                                                               channel.onMessage(packet, definition);                                                                         }
    QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_CACHED_DEFINITION)
#undef QUARN_CME_CACHED_DEFINITION
};

void ChannelModel::onCachedInstrument(SharedPacket& packet, std::set<std::int32_t>& ids)
{
    logPacket(packet);
    raiseBeginProcessing(packet);
    for (const BinaryMessage& message : static_cast<const Packet&>(packet))
    {
        processTypified(message, CachedDefinitions {*this, packet, ids});
        if (halted_)
            return;
    }
    raiseEndProcessing(packet);
}

void ChannelModel::onEndOfCachedInstrumentRecovery(const RecoveryCompletionArgs& args)
{
    if (halted_)
        return;
    switch (args.status())
    {
    case RecoveryCompletionStatus::Succeeded:
        logText(LogSeverity::Important, LogCategory::Info, channelId_, "Finished recovering instrument definitions. ");
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), args); });
        if (!halted_)
            beginMarketRecovery();
        return;
    case RecoveryCompletionStatus::Restarted:
    {
        const RecoveryCompletionArgs restarted(RecoveryCompletionStatus::Restarted,
                                               "Instrument definition cache looks like empty yet. Instrument "
                                               "definitions will be recovered from live feed. ");
        logText(LogSeverity::Important, LogCategory::Warning, channelId_, restarted.details().c_str());
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), restarted); });
        break;
    }
    default:
    {
        const RecoveryCompletionArgs failed(RecoveryCompletionStatus::Failed,
                                            "Failed to recover instrument definitions from cache. " + args.details());
        logText(LogSeverity::Important, LogCategory::Error, channelId_, failed.details().c_str());
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), failed); });
        break;
    }
    }
    if (!halted_)
        beginInstrumentRecovery();
}

// After a join that asks for no market state, realtime processing resumes
// at once from the first queued packet, without the resumption notice.
void ChannelModel::beginMarketRecovery()
{
    if (RealtimeProcessor<ChannelModel>::lastSeqNumber_ == 0
        && sessionSettings_.joinRecovery != JoinRecoveryOptions::InstrumentsAndMarketState)
    {
        const SharedPacket* first = RealtimeProcessor<ChannelModel>::queueHead_;
        resume(first != nullptr ? first->seqNumber() - 1 : 0);
        return;
    }
    restartMarketRecovery();
    if (state() != State::Processing || halted_)
        return;
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly && mboSnapshotCluster_)
        mboSnapshotCluster_->connect();
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly && snapshotCluster_)
        snapshotCluster_->connect();
}

void ChannelModel::restartMarketRecovery()
{
    const std::uint32_t start = determineLastIncrementalProcessed();
    MarketRecovery<ChannelModel>::state_ = RecoveryState::Running;
    onMarketRecovery();
    if (halted_)
        return;
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly)
    {
        beginMboRecovery(start);
        logText(LogSeverity::Debug, LogCategory::Debug, channelId_, "Recovering market by order. ");
    }
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly)
    {
        beginMbpRecovery(start);
        logText(LogSeverity::Debug, LogCategory::Debug, channelId_, "Recovering market by price. ");
    }
}

// The packet before the first queued one, also when that one is a
// heartbeat: a snapshot older than it cannot be joined to the queue, and a
// start point of 0 would let a recovery at the blank state replay from 0,
// which the realtime processor takes for the join and recovers instruments
// again, without end.
std::uint32_t ChannelModel::determineLastIncrementalProcessed()
{
    const SharedPacket* first = RealtimeProcessor<ChannelModel>::queueHead_;
    return first != nullptr ? first->seqNumber() - 1 : RealtimeProcessor<ChannelModel>::lastSeqNumber_;
}

std::uint32_t ChannelModel::calcIncrementalCuttingThreshold()
{
    const std::uint32_t mbo = mboLowestLastIncrementalProcessed();
    const std::uint32_t mbp = mbpLowestLastIncrementalProcessed();
    if (mbo != 0 && mbp != 0)
        return std::min(mbo, mbp) - 1;
    if (std::max(mbo, mbp) != 0)
        return std::max(mbo, mbp) - 1;
    const SharedPacket* first = RealtimeProcessor<ChannelModel>::queueHead_;
    return first != nullptr ? first->seqNumber() - 1 : RealtimeProcessor<ChannelModel>::lastSeqNumber_;
}

// Whether every book update queued below the engines' cut-offs names an
// instrument whose snapshot was applied.
struct ChannelModel::RecoveredBooks
{
    const ChannelModel& channel;
    bool mbp;
    bool mbo;
    bool covered = true;

    template <typename Message>
    void operator()(const Message&)
    {
    }
    template <typename Message>
    void books(const Message& message, bool levels)
    {
        if (!levels && !mbo)
            return;
        for (const typename Message::Entry entry : message.entries())
        {
            if (levels && channel.MbpRecovery<MarketRecovery<ChannelModel>>::appliedIds_.count(entry.securityId()) == 0)
                covered = false;
            if (mbo && !channel.mboRecovered(entry.securityId()))
                covered = false;
        }
    }
    void operator()(const IncrementalRefreshBook46& message) { books(message, mbp); }
    void operator()(const IncrementalRefreshBook32& message) { books(message, mbp); }
    void operator()(const IncrementalRefreshOrderBook47& message) { books(message, false); }
    void operator()(const IncrementalRefreshOrderBook43& message) { books(message, false); }
};

bool ChannelModel::verifyMarketRecovery()
{
    const std::uint32_t mbo = mboLowestLastIncrementalProcessed();
    const std::uint32_t mbp = mbpLowestLastIncrementalProcessed();
    const std::uint32_t limit = std::max(mbo, mbp);
    for (const SharedPacket* queued = RealtimeProcessor<ChannelModel>::queueHead_;
         queued != nullptr && queued->seqNumber() <= limit; queued = queued->next())
    {
        RecoveredBooks books {*this, queued->seqNumber() <= mbp, queued->seqNumber() <= mbo};
        try
        {
            for (const BinaryMessage& message : static_cast<const Packet&>(*queued))
                processTypified(message, books);
        }
        catch (...)
        {
            // A malformed packet is passed over here; processing it later
            // fails there.
            continue;
        }
        if (!books.covered)
            return false;
    }
    return true;
}

// The definitions of queued incremental packets below a snapshot's
// LastMsgSeqNumProcessed, so that the snapshot finds its instrument.
struct ChannelModel::PendingDefinitions
{
    ChannelModel& channel;
    SharedPacket& packet;

    template <typename Message>
    void operator()(const Message&) const
    {
    }
#define QUARN_CME_PENDING_DEFINITION(Message)                                                                      \
    void operator()(const Message& definition) const { channel.onMessage(packet, definition); }
    QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_PENDING_DEFINITION)
#undef QUARN_CME_PENDING_DEFINITION
};

struct ChannelModel::SnapshotLimit
{
    std::uint32_t limit = 0;

    template <typename Message>
    void operator()(const Message&)
    {
    }
    template <typename Snapshot>
    void take(const Snapshot& snapshot)
    {
        limit = std::max<std::uint32_t>(limit, snapshot.lastMsgSeqNumProcessed());
    }
    void operator()(const SnapshotFullRefresh52& snapshot) { take(snapshot); }
    void operator()(const SnapshotFullRefresh38& snapshot) { take(snapshot); }
    void operator()(const SnapshotFullRefreshOrderBook53& snapshot) { take(snapshot); }
    void operator()(const SnapshotFullRefreshOrderBook44& snapshot) { take(snapshot); }
};

void ChannelModel::processPendingDefinitions(const SharedPacket& snapshots)
{
    if (!suspended())
        return;
    SnapshotLimit limit;
    for (const BinaryMessage& message : static_cast<const Packet&>(snapshots))
        processTypified(message, limit);
    SharedPacket*& cursor = RealtimeProcessor<ChannelModel>::definitionsCursor_;
    while (cursor != nullptr && cursor->seqNumber() < limit.limit && !halted_)
    {
        SharedPacket& packet = *cursor;
        cursor = packet.next();
        bool walked = false;
        try
        {
            raiseBeginProcessing(packet);
            for (const BinaryMessage& message : static_cast<const Packet&>(packet))
            {
                if (!processTypified(message, PendingDefinitions {*this, packet}))
                    onUnknownMessage(message.templateId(), "processing incremental data");
            }
            walked = true;
        }
        catch (...)
        {
            // A malformed packet is passed over here; processing it later
            // fails there.
        }
        if (walked)
            raiseEndProcessing(packet);
    }
}

void ChannelModel::onMarketRecovery()
{
    logText(LogSeverity::Important, LogCategory::Info, channelId_, "Recovering market from snapshots. ");
    notify([&] { handlerListener_->onMarketRecovery(handler()); });
    securityProcessor_->reset(ResetSelected);
}

void ChannelModel::logSnapshotLoopSize(const char* book, unsigned long count)
{
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [book, count](std::string& message) {
        message += book;
        message += " recovery consists of ";
        message += std::to_string(count);
        message += " snapshots. ";
    });
}

void ChannelModel::beginSnapshotPacket(SharedPacket& packet)
{
    processPendingDefinitions(packet);
    logPacket(packet);
    raiseBeginProcessing(packet);
}

void ChannelModel::logEndOfSnapshotEngine(const char* book, const RecoveryCompletionArgs& args, std::uint32_t lowest)
{
    if (args.status() != RecoveryCompletionStatus::Succeeded)
    {
        logText(LogSeverity::Debug, LogCategory::Debug, channelId_, args.details().c_str());
        return;
    }
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [book, lowest](std::string& message) {
        message += book;
        message += " recovery succeeded [lowestLastIncrementalProcessed=";
        message += std::to_string(lowest);
        message += "]. ";
    });
}

void ChannelModel::onMbpRecoveryEstimation(unsigned long count)
{
    logSnapshotLoopSize("Market by price", count);
}

void ChannelModel::onMbpRecoveryPacket(SharedPacket& packet)
{
    beginSnapshotPacket(packet);
}

void ChannelModel::onEndOfMbpRecoveryPacket(SharedPacket& packet)
{
    raiseEndProcessing(packet);
}

void ChannelModel::onMbpRecoveryHeartbeat(SharedPacket& packet, const AdminHeartbeat12& heartbeat)
{
    onAdministrative(packet, heartbeat,
                     "Snapshots are not available on MBP snapshot feeds. Market by price is recovered at the blank "
                     "state. ");
}

void ChannelModel::onMbpRecoveryUnknown(SharedPacket&, const BinaryMessage& message)
{
    onUnknownMessage(message.templateId(), "recovering market by price");
}

template <typename Snapshot>
void ChannelModel::onMbpSnapshot(SharedPacket& packet, const Snapshot& snapshot)
{
    onSnapshot(packet, snapshot);
}

void ChannelModel::onEndOfMbpRecovery(const RecoveryCompletionArgs& args)
{
    logEndOfSnapshotEngine("Market by price", args, mbpLowestLastIncrementalProcessed());
}

void ChannelModel::onMboRecoveryEstimation(unsigned long count)
{
    logSnapshotLoopSize("Market by order", count);
}

void ChannelModel::onMboRecoveryPacket(SharedPacket& packet)
{
    beginSnapshotPacket(packet);
}

void ChannelModel::onEndOfMboRecoveryPacket(SharedPacket& packet)
{
    raiseEndProcessing(packet);
}

void ChannelModel::onMboRecoveryHeartbeat(SharedPacket& packet, const AdminHeartbeat12& heartbeat)
{
    onAdministrative(packet, heartbeat,
                     "Snapshots are not available on MBO snapshot feeds. Market by order is recovered at the blank "
                     "state. ");
}

void ChannelModel::onMboRecoveryUnknown(SharedPacket&, const BinaryMessage& message)
{
    onUnknownMessage(message.templateId(), "recovering market by order");
}

template <typename Message>
void ChannelModel::onMboSnapshot(SharedPacket& packet, const Message& message)
{
    if constexpr (std::is_same_v<Message, SnapshotFullRefresh52> || std::is_same_v<Message, SnapshotFullRefresh38>)
        onSnapshot(packet, message);
    else
        onMessage(packet, message);
}

void ChannelModel::onEndOfMboRecovery(const RecoveryCompletionArgs& args)
{
    logEndOfSnapshotEngine("Market by order", args, mboLowestLastIncrementalProcessed());
}

void ChannelModel::onEndOfMarketRecovery(const RecoveryCompletionArgs& args)
{
    if (halted_)
        return;
    if (args.status() == RecoveryCompletionStatus::Failed)
    {
        logText(LogSeverity::Important, LogCategory::Error, channelId_, args.details().c_str());
        notify([&] { handlerListener_->onEndOfMarketRecovery(handler(), args); });
        if (halted_)
            return;
        if (sessionSettings_.gapAndErrorHandling == GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState)
            beginInstrumentRecovery();
        else
            beginMarketRecovery();
        return;
    }
    if (!verifyMarketRecovery())
    {
        const RecoveryCompletionArgs restarted(RecoveryCompletionStatus::Restarted,
                                               "Recovery data misses snapshots for instruments whose book updates "
                                               "are queued on incremental feed. Market recovery will be restarted. ");
        logText(LogSeverity::Important, LogCategory::Warning, channelId_, restarted.details().c_str());
        notify([&] { handlerListener_->onEndOfMarketRecovery(handler(), restarted); });
        if (!halted_)
            restartMarketRecovery();
        return;
    }
    logText(LogSeverity::Important, LogCategory::Info, channelId_, "Finished recovering market from snapshots. ");
    const std::uint32_t cutOff = calcIncrementalCuttingThreshold();
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [cutOff](std::string& message) {
        message += "Replaying queued incremental packets [lastIncrementalProcessed=";
        message += std::to_string(cutOff);
        message += "]. ";
    });
    if (!resume(cutOff))
        return;
    if (state() == State::Processing)
    {
        if (mboSnapshotCluster_)
            mboSnapshotCluster_->disconnect();
        if (snapshotCluster_)
            snapshotCluster_->disconnect();
    }
    dropMboRecords();
    MbpRecovery<MarketRecovery<ChannelModel>>::appliedIds_.clear();
    if (halted_)
        return;
    notify([&] { handlerListener_->onEndOfMarketRecovery(handler(), args); });
    raiseRealtimeProcessingResumed();
}

void ChannelModel::takeSnapshot(SharedPacket& packet)
{
    if (MarketRecovery<ChannelModel>::state_ != RecoveryState::Running || packet.source() == nullptr)
        return;
    if (packet.source()->type == NetFeedType::Snapshot)
        processMbpSnapshot(packet);
    else if (packet.source()->type == NetFeedType::MboSnapshot)
        MboRecovery<MarketRecovery<ChannelModel>>::processMboSnapshot(packet);
}

// After a gap no TCP recovery repaired, or a failure of realtime
// processing: instruments and then market state, or market state alone. An
// instrument recovery that runs (a queued packet failed behind it) goes on
// under RecoverMarketState: its end recovers the market, or resumes realtime
// processing, once the instruments are in; a market recovery begun now
// would resume realtime processing before that.
void ChannelModel::beginRecoveryFromFailure()
{
    if (halted_)
        return;
    if (sessionSettings_.gapAndErrorHandling == GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState)
        beginInstrumentRecovery();
    else if (InstrumentRecovery<ChannelModel>::state_ != RecoveryState::Running)
        beginMarketRecovery();
}

}
