// ChannelModel: everything that runs one MDP 3.0 channel, as one object
// behind a Handler.
//
// Its bases, in order: the fields every part is built on (ChannelModelBase),
// the security database, the receivers through which the feed engine
// delivers packets, the realtime processor, the instrument, market and TCP
// recoveries, and the feed listeners. The engine bases are templates over
// ChannelModel and reach the whole object by static downcast, so they call
// channel operations without virtual dispatch.
//
// State word. Every transition is one compare-and-swap (or exchange) of an
// atomic word: Stopped -> Configuring -> Stopped around a configuration
// call; Stopped -> Starting -> Processing for start (back to Stopped when
// the start fails); Processing -> Stopping -> Stopped for stop; Stopped ->
// Starting -> Replaying -> Stopped for replay. A configuration call that
// finds the word not Stopped throws; start, replay and stop that do not find
// the state they need return false.
//
// Thread safety. The channel lock is a recursive mutex. Feed engine workers
// take it with tryAcquire before they deliver anything of the channel's
// feeds; start, stop, a start failure and selectInstruments on an active
// channel take it with a blocking acquire. Configuration calls do not take
// it: the Configuring state alone excludes them from one another and from
// start, replay and stop. Every listener callback runs under the lock, and
// any exception it throws is caught and dropped.
#pragma once

#include "cme/base/InstrumentCache.h"
#include "cme/base/Logger.h"
#include "cme/books/SecurityManager.h"
#include "cme/channel/ChannelModelBase.h"
#include "cme/channel/FeedListener.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/IncrementalReceiver.h"
#include "cme/channel/InstrumentRecovery.h"
#include "cme/channel/MarketDataListener.h"
#include "cme/channel/MarketRecovery.h"
#include "cme/channel/RealtimeProcessor.h"
#include "cme/channel/RecoveryReceivers.h"
#include "cme/channel/ReplayLogHead.h"
#include "cme/channel/ReplaySettings.h"
#include "cme/channel/SecurityListener.h"
#include "cme/channel/TcpRecovery.h"
#include "cme/network/Configuration.h"
#include "cme/network/FeedEngine.h"
#include "cme/network/MulticastFeedCluster.h"
#include "cme/network/TcpFeed.h"
#include "threads/Mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq
{

class ChannelModel final : private ChannelModelBase,
                           private SecurityManager<ChannelModel>,
                           private IncrementalReceiver<ChannelModel>,
                           private RealtimeProcessor<ChannelModel>,
                           private InstrumentReceiver<ChannelModel>,
                           private InstrumentRecovery<ChannelModel>,
                           private MbpSnapshotReceiver<ChannelModel>,
                           private MboSnapshotReceiver<ChannelModel>,
                           private MarketRecovery<ChannelModel>,
                           private TcpRecovery<ChannelModel>,
                           private CachedInstrumentRecovery<ChannelModel>,
                           private MulticastFeedListener,
                           private TcpFeedListener
{
public:
    struct State
    {
        enum Enum : std::int64_t
        {
            // Nothing runs; configuration calls are accepted.
            Stopped = 0,
            // start or replay has claimed the channel and prepares.
            Starting = 1,
            // stop has claimed the channel and tears it down.
            Stopping = 2,
            // A configuration call runs.
            Configuring = 3,
            Processing = 4,
            Replaying = 5
        };
    };

    // A stopped channel of the settings' channel number, reporting to
    // `handler`. Throws what building the memory pool or opening the
    // instrument cache throws.
    ChannelModel(Handler& handler, const HandlerSettings& settings);
    // Waits until no thread is inside the channel (a worker whose callback
    // stopped it may still be unwinding), then releases every queued and
    // pending packet, gives up the security processor and destroys the
    // feeds. The channel must not be processing.
    virtual ~ChannelModel();

    ChannelModel(const ChannelModel&) = delete;
    ChannelModel& operator=(const ChannelModel&) = delete;

    using ChannelModelBase::handler;
    using ChannelModelBase::handlerSettings;
    using ChannelModelBase::logSource;
    using ChannelModelBase::memoryPool;
    using ChannelModelBase::packetFactory;

    // Configuration calls: each claims the channel (Stopped -> Configuring),
    // does its work and returns it to Stopped, also when the work throws.
    // Throws std::runtime_error with the refusal text when the channel is
    // not stopped.
    void listener(HandlerListener& listener);
    void feedListener(FeedListener& listener);
    void marketDataListener(MarketDataListener& listener);
    // Also switches to the channel's own security manager.
    void securityListener(SecurityListener& listener);
    void feedEngine(MulticastFeedEngine& engine);
    void tcpRecovery(TcpRecoveryService& service);
    void logger(Logger& logger);
    void clearInstrumentCache();

    // While stopped, replaces the selection of the security processor. On an
    // active channel, under the lock, only while an instrument recovery
    // reports its end: replaces it and logs it. Otherwise throws
    // std::runtime_error.
    void selectInstruments(const InstrumentSelection& selection);

    // Run control.
    bool start(const SessionSettings& session);
    // Starts processing as start() does, but builds and joins no feed: the
    // caller hands packets to incrementalReceiver() itself, under the
    // channel lock (tests, benchmarks, fuzzing). False as start().
    // With `historical` connections and a bound TCP recovery service, the
    // channel also has its TCP feeds and recovers gaps over them.
    bool startDetached(const SessionSettings& session, const std::vector<ConnectionInfo>& historical = {});
    bool stop();
    bool replay(const ReplaySettings& settings);

    // The channel lock, without waiting, and its release; the lock of all
    // four receivers.
    bool tryAcquire() override;
    void release() override;

    // The settings of the bound feed engine. Requires a bound engine.
    const FeedEngineSettings& feedEngineSettings() const;
    // The cluster of feed type I, N, S or SMBO (null when not built); any
    // other type throws std::runtime_error.
    MulticastFeedCluster* cluster(NetFeedType::Enum type);

    // Warnings and errors: a log record of severity Important (category
    // Warning or Error) when the logger yields one, then
    // HandlerListener::onWarning or onError. The short forms use the channel
    // id as source.
    void raiseWarning(Issue::Enum id, const std::string& source, const std::string& text);
    void raiseWarning(Issue::Enum id, const std::string& text);
    void raiseError(Issue::Enum id, const std::string& source, const std::string& text);
    void raiseError(Issue::Enum id, const std::string& text);

    // Host contract of the security manager.
    const SessionSettings& sessionSettings() const noexcept { return sessionSettings_; }
    Logger& logger() noexcept { return *logger_; }

    // Relays of the security manager to the registered SecurityListener,
    // each adding the handler and dropping whatever the listener throws. A
    // new operation of the listener is relayed by one more line here.
#define QUARN_CME_SECURITY_RELAY(operation)                                                                           \
    template <typename... Args>                                                                                        \
    void operation(Args&&... args) noexcept                                                                            \
    {                                                                                                                  \
        if (!halted_)                                                                                                  \
            notify([&] { securityListener_->operation(handler(), std::forward<Args>(args)...); });                   \
    }
    QUARN_CME_SECURITY_RELAY(onReset)
    QUARN_CME_SECURITY_RELAY(onDefinition)
    QUARN_CME_SECURITY_RELAY(onUndefined)
    QUARN_CME_SECURITY_RELAY(onRecovery)
    QUARN_CME_SECURITY_RELAY(onTrade)
    QUARN_CME_SECURITY_RELAY(onElectronicVolume)
    QUARN_CME_SECURITY_RELAY(onBookAtomicUpdate)
    QUARN_CME_SECURITY_RELAY(onBookUpdate)
    QUARN_CME_SECURITY_RELAY(onBookUpdateError)
    QUARN_CME_SECURITY_RELAY(onSettlementPrice)
    QUARN_CME_SECURITY_RELAY(onClearedVolume)
    QUARN_CME_SECURITY_RELAY(onOpenInterest)
    QUARN_CME_SECURITY_RELAY(onFixingPrice)
    QUARN_CME_SECURITY_RELAY(onOpeningPrice)
    QUARN_CME_SECURITY_RELAY(onHighTradePrice)
    QUARN_CME_SECURITY_RELAY(onLowTradePrice)
    QUARN_CME_SECURITY_RELAY(onHighestBid)
    QUARN_CME_SECURITY_RELAY(onLowestOffer)
    QUARN_CME_SECURITY_RELAY(onLimitsAndBanding)
    QUARN_CME_SECURITY_RELAY(onQuoteRequest)
    QUARN_CME_SECURITY_RELAY(onStatus)
    QUARN_CME_SECURITY_RELAY(onGroupStatus)
    QUARN_CME_SECURITY_RELAY(onGap)
#undef QUARN_CME_SECURITY_RELAY

    // Logs (Debug) a market data entry of a type the message may not carry.
    void onUnknownEntry(char type);
    // Appends a packet of instrument definitions to the instrument cache,
    // when the channel has one.
    void cacheInstrument(const SharedPacket& packet);

    // Feed reactions: the receive event of every packet (trace record, then
    // FeedListener::onFeedPacket), a silent feed (warning, then failover of
    // its cluster) and a failed receive (error).
    void raiseReceive(const SharedPacket& packet)
    {
        if (feedListening_ || (logging_ && settings_.debugLogging.traceFeeds))
            raiseReceiveEvent(packet);
    }
    void raiseReceiveEvent(const SharedPacket& packet);
    void onReceiveTimeout(const NetFeed& feed);
    void onReceiveFailure(const NetFeed& feed, const char* reason);
    // Receive hooks of the recovery receivers: the receive event, then the
    // recovery that runs (none ignores the packet).
    void onInstrumentReceived(SharedPacket& packet);
    void onMbpSnapshotReceived(SharedPacket& packet);
    void onMboSnapshotReceived(SharedPacket& packet);

    // The receiver of the incremental feeds (A/B arbitration, then realtime
    // processing).
    SharedReceiver& incrementalReceiver() noexcept { return static_cast<IncrementalReceiver<ChannelModel>&>(*this); }
    // The timed check of the incremental receiver, under the channel lock,
    // for a channel started with startDetached(), whose caller hands it the
    // packets and runs this check itself: a packet waiting behind a hole for
    // longer than lostPacketWaitTime (by the bound engine's watch) is given
    // up as on an arrival. Nothing unless the channel is processing. Drops
    // what the processing of a packet throws, as the feed engine does.
    void checkPacketWait() noexcept;
    // Host contract of the incremental receiver. A channel started with
    // start() decides after looking: the engine's workers read its sockets
    // before it gives a packet up, and visit it when the instant a decision
    // falls due comes (kept on its incremental feeds).
    bool decidesAfterLooking() const noexcept { return engineDecides_; }
    void armPacketWait(std::uint64_t deadline, std::uint64_t now) noexcept;
    void disarmPacketWait() noexcept { armPacketWait(0, 0); }
    // Realtime processing: the end of a suspension (everything up to
    // `lastProcessed` is accounted for; true when the queue was drained),
    // and its state.
    using RealtimeProcessor<ChannelModel>::resume;
    using RealtimeProcessor<ChannelModel>::suspended;
    using RealtimeProcessor<ChannelModel>::draining;
    using RealtimeProcessor<ChannelModel>::lastSeqNumber;
    using RealtimeProcessor<ChannelModel>::queuedCount;
    // The market recovery's cut-offs: incremental book data of market by
    // order below `mbo`, and of market by price below `mbp`, is already
    // reflected by snapshots.
    void lowestLastIncrementalProcessed(std::uint32_t mbo, std::uint32_t mbp) noexcept;
    // Whether a callback stopped the current run: then nothing more of it
    // is processed or reported.
    bool halted() const noexcept { return halted_; }
    // The time of the bound feed engine's watch (the UTC watch without
    // one).
    Timestamp now();

    // Realtime processing of the ordered incremental stream.
    void onIncremental(SharedPacket& packet) { process(packet); }
    // The packet record (Regular) and, when traced, the text of its
    // messages (Debug). Throws the framing errors of a message too short
    // for its template. Without a logger, the test of the flag alone.
    void logPacket(const SharedPacket& packet)
    {
        if (logging_)
            logPacketRecords(packet);
    }
    void raiseBeginProcessing(const SharedPacket& packet)
    {
        if (logging_ || marketDataListening_)
            raisePacketEvent("Processing", packet, &MarketDataListener::onPacket);
    }
    void raiseEndProcessing(const SharedPacket& packet)
    {
        if (logging_ || marketDataListening_)
            raisePacketEvent("Ended processing", packet, &MarketDataListener::onEndOfPacket);
    }
    // The messages of an incremental packet, each by its template id, until
    // a callback stops the channel; false when one did.
    bool dispatchMessages(SharedPacket& packet);
    // One message of incremental packet `seqNumber`, by its template id.
    void dispatch(SharedPacket& packet, std::uint32_t seqNumber, const BinaryMessage& message);
    // The Debug line of a message of a template the library does not know,
    // met while `context`. Takes the template id alone: a view passed by
    // reference would make the walk keep every message in memory.
    void onUnknownMessage(std::uint16_t templateId, const char* context);
    // Gap and failure handling of realtime processing.
    void onIncrementalGap(const PacketInterval& interval);
    void raiseIncrementalGap(const PacketInterval& interval);
    void onIncrementalQueued(const SharedPacket& packet);
    void onPendingIncrementalOverflow();
    void onRealtimeProcessingFailure(const char* text);
    void resumeRealtimeOrRecoverFromFailure(std::uint32_t lastProcessed);
    void raiseRealtimeProcessingResumed();
    // Where the recoveries begin: missed packets over TCP, instruments from
    // the instrument feed or the cache, and the recovery after a failure.
    void recoverIncrementalGap(const PacketInterval& interval);
    // TCP recovery of a gap (TcpRecovery.h). Its beginning: log line and
    // HandlerListener::onTcpRecovery.
    void onTcpRecovery(const PacketInterval& interval);
    // A packet the service returned: its record, then replayRecovered().
    // One beyond the next expected number throws std::runtime_error
    // "Replayed packet [seqNumber=S] does not follow packet [seqNumber=L]. ",
    // which fails the attempt.
    void onTcpRecovered(SharedPacket& packet);
    // Its end. Failed: error 7 with the details, onEndOfTcpRecovery, then
    // the gap-and-error handling. Succeeded: the queued packets are
    // processed; when they all were, onEndOfTcpRecovery and "resumed"; when
    // a new gap or failure took over, nothing more. Inside a running drain
    // (a gap found while draining) onEndOfTcpRecovery and "resumed" at once:
    // the drain goes on with the rest of the queue, and a gap it meets later
    // is reported anew. So a gap recovered in a drain is followed by
    // "resumed" also when the drain's starter reports no resumption (the
    // join).
    void onEndOfTcpRecovery(const PacketInterval& interval, const RecoveryCompletionArgs& args);
    // A packet of a recovery session, after its record: processed when it
    // is the next in sequence, ignored when older; false when it lies
    // beyond. A failure to process it raises error 4; it then counts as
    // processed under ContinueProcessing, and otherwise throws
    // TcpRecoveryAbandoned with the failure's text.
    bool replayRecovered(SharedPacket& packet);
    void beginInstrumentRecovery();
    void recoverInstrumentsFromCache();
    // After a gap no TCP recovery repaired, or a failure of realtime
    // processing: instrument recovery (then market recovery) under
    // RecoverInstrumentsAndMarketState, market recovery under
    // RecoverMarketState.
    void beginRecoveryFromFailure();
    void beginMarketRecovery();
    using InstrumentRecovery<ChannelModel>::instrumentRecoveryState;
    using CachedInstrumentRecovery<ChannelModel>::cachedInstrumentRecoveryState;
    // Hooks of the instrument recoveries (InstrumentRecovery.h): the
    // beginning (log line, onInstrumentRecovery, security database
    // emptied), the loop size, each packet's record and events, a
    // heartbeat, a message that is no definition, and the ends.
    void handleInstrumentRecoveryBegin(const char* source);
    void onInstrumentRecoveryEstimation(unsigned long count);
    void onInstrumentRecoveryPacket(const SharedPacket& packet);
    void onEndOfInstrumentRecoveryPacket(const SharedPacket& packet);
    void onInstrumentRecoveryHeartbeat(SharedPacket& packet, const AdminHeartbeat12& heartbeat);
    void onInstrumentRecoveryUnknown(SharedPacket& packet, const BinaryMessage& message);
    template <typename Definition>
    void onInstrumentDefinition(SharedPacket& packet, const Definition& definition);
    void onEndOfInstrumentRecovery(const RecoveryCompletionArgs& args);
    void onEndOfCachedInstrumentRecovery(const RecoveryCompletionArgs& args);
    // Market recovery from the snapshot feeds (MarketRecovery.h): the
    // beginning (or, after a join without market state, the resumption of
    // realtime processing), the start point (the packet before the first
    // queued one), the cut-off, the verification of the queued book updates
    // (each must name an instrument whose snapshot was applied), the release
    // of queued definitions, and the hooks of the two engines.
    void restartMarketRecovery();
    std::uint32_t determineLastIncrementalProcessed();
    std::uint32_t calcIncrementalCuttingThreshold();
    bool verifyMarketRecovery();
    void processPendingDefinitions(const SharedPacket& snapshots);
    void onMarketRecovery();
    void onMbpRecoveryEstimation(unsigned long count);
    void onMbpRecoveryPacket(SharedPacket& packet);
    void onEndOfMbpRecoveryPacket(SharedPacket& packet);
    void onMbpRecoveryHeartbeat(SharedPacket& packet, const AdminHeartbeat12& heartbeat);
    void onMbpRecoveryUnknown(SharedPacket& packet, const BinaryMessage& message);
    template <typename Snapshot>
    void onMbpSnapshot(SharedPacket& packet, const Snapshot& snapshot);
    void onEndOfMbpRecovery(const RecoveryCompletionArgs& args);
    // The hooks of the market-by-order engine (MboRecovery.h); a stored
    // part is delivered by onMboSnapshot, a price snapshot as the snapshot
    // of its feed, a chunk as a market-by-order snapshot.
    void onMboRecoveryEstimation(unsigned long count);
    void onMboRecoveryPacket(SharedPacket& packet);
    void onEndOfMboRecoveryPacket(SharedPacket& packet);
    void onMboRecoveryHeartbeat(SharedPacket& packet, const AdminHeartbeat12& heartbeat);
    void onMboRecoveryUnknown(SharedPacket& packet, const BinaryMessage& message);
    template <typename Message>
    void onMboSnapshot(SharedPacket& packet, const Message& message);
    void onEndOfMboRecovery(const RecoveryCompletionArgs& args);
    void onEndOfMarketRecovery(const RecoveryCompletionArgs& args);
    using MarketRecovery<ChannelModel>::marketRecoveryState;
    using MarketRecovery<ChannelModel>::mbpRecoveryState;
    using MarketRecovery<ChannelModel>::mboRecoveryState;
    using MarketRecovery<ChannelModel>::mbpLowestLastIncrementalProcessed;
    using MarketRecovery<ChannelModel>::mboLowestLastIncrementalProcessed;
    using MarketRecovery<ChannelModel>::mboRecordCount;
    // The receivers of the MBP and MBO snapshot feeds, for callers that
    // hand packets to a detached channel.
    SharedReceiver& mbpSnapshotReceiver() noexcept { return static_cast<MbpSnapshotReceiver<ChannelModel>&>(*this); }
    SharedReceiver& mboSnapshotReceiver() noexcept { return static_cast<MboSnapshotReceiver<ChannelModel>&>(*this); }
    // The receiver of the instrument feed, for callers that hand packets
    // to a detached channel.
    SharedReceiver& instrumentReceiver() noexcept { return static_cast<InstrumentReceiver<ChannelModel>&>(*this); }

    // State, for the handler and for tests.
    State::Enum state() const noexcept { return static_cast<State::Enum>(state_.load(std::memory_order_acquire)); }
    // One compare-and-swap of the state word; true when it held `from`.
    bool claimState(State::Enum from, State::Enum to) noexcept;
    SecurityProcessor& securityProcessor() noexcept { return *securityProcessor_; }
    // Whether the channel's own security manager is the processor.
    bool usesSecurityManager() const noexcept;
    const std::vector<std::shared_ptr<TcpFeed>>& tcpFeeds() const noexcept { return tcpFeeds_; }

private:
    template <typename Host>
    friend class SecurityManager;
    template <typename Host>
    friend class IncrementalReceiver;
    template <typename Host>
    friend class RealtimeProcessor;
    template <typename Host, typename Receiver>
    friend class ChannelReceiver;
    template <typename Host>
    friend class InstrumentReceiver;
    template <typename Host>
    friend class MbpSnapshotReceiver;
    template <typename Host>
    friend class MboSnapshotReceiver;
    template <typename Host>
    friend class InstrumentRecovery;
    template <typename Host>
    friend class CachedInstrumentRecovery;
    template <typename Host>
    friend class MarketRecovery;
    template <typename Host>
    friend class TcpRecovery;
    class LogPlayer;
    friend class LogPlayer;

    using Cluster = std::unique_ptr<MulticastFeedCluster>;

    // Runs `call`, dropping whatever it throws: the rule of every listener
    // callback.
    template <typename Call>
    static void notify(Call&& call) noexcept
    {
        try
        {
            call();
        }
        catch (...)
        {
        }
    }

    // Composes a log record with `compose(std::string&)` when the logger
    // yields an entry of that severity.
    template <typename Compose>
    void log(LogSeverity::Enum severity, LogCategory::Enum category, const std::string& source, Compose&& compose)
    {
        if (!logging_)
            return;
        if (LogEntry* entry = logger_->addEntry(severity))
        {
            LogEvent event(*entry, category, source);
            compose(event.message());
        }
    }
    void logText(LogSeverity::Enum severity, LogCategory::Enum category, const std::string& source,
                 const char* text);

    // The frame of a configuration call: claims the channel, runs `work`,
    // and returns the channel to Stopped however work ends. False, with
    // nothing done, when the channel was not stopped.
    template <typename Work>
    bool tryConfigure(Work&& work);
    // tryConfigure, throwing the refusal naming `action` when it fails.
    template <typename Work>
    void configure(const char* action, Work&& work);
    [[noreturn]] void throwConfigurationRefused(const char* action) const;

    // Under the lock: preparation, feeds, and processing begun.
    void onStarted(const SessionSettings& session);
    // Stores `state`, raises onStarted, and connects the incremental
    // cluster if the state is still Processing. Throws std::runtime_error
    // naming the feeds, their interfaces and the reasons when not one
    // incremental feed could be joined.
    void beginProcessing(State::Enum state);
    void handleStartFailure(const char* reason);
    void handleReplayFailure(const char* reason);
    // Replay, under the lock (named apart from ReplayConsumer::onReplay of
    // the TCP recovery): preparation with the logged (or given)
    // settings, the enquirer of the logged TCP recovery, the log lines of
    // the replayed feeds, and processing begun in state Replaying.
    void beginReplay(const ReplaySessionSettings& settings, const LogFeeds& feeds);
    // The last record is processed: log line, onStopped, Stopped.
    void onEndOfReplay();
    // `files` without the one the bound file logger is writing (each
    // skipped one with a warning line).
    std::vector<std::string> replayableLogFiles(const std::vector<std::string>& files);
    // Replayed packets of the instrument and snapshot feeds, for the
    // recoveries that run.
    void replayInstrument(SharedPacket& packet);
    void replayMarketSnapshot(SharedPacket& packet);
    // A logged packet of the instrument cache, for the cache recovery that
    // a replayed join began; and that recovery's end, at the first record
    // of another feed or at the end of the log (nothing when none runs).
    void replayCachedInstrument(SharedPacket& packet);
    void endReplayedCacheRecovery();

    void prepareToProcessing(const SessionSettings& session);

    // logPacket's records, for a channel with a logger.
    void logPacketRecords(const SharedPacket& packet);

    void raisePacketEvent(const char* what, const SharedPacket& packet,
                          void (MarketDataListener::*callback)(Handler&, const NetPacket&));

    // What the hooks of the two snapshot engines share: the loop size line,
    // the beginning of a packet whose snapshots are applied (pending
    // definitions, record, onPacket) and the line of an engine's end, for
    // `book` "Market by price" or "Market by order".
    void logSnapshotLoopSize(const char* book, unsigned long count);
    void beginSnapshotPacket(SharedPacket& packet);
    void logEndOfSnapshotEngine(const char* book, const RecoveryCompletionArgs& args, std::uint32_t lowest);

    struct Dispatcher;
    struct CachedDefinitions;
    struct RecoveredBooks;
    struct PendingDefinitions;
    struct SnapshotLimit;
    // A snapshot packet, to the engine of its feed while market recovery
    // runs.
    void takeSnapshot(SharedPacket& packet);
    // One packet of the cache, counted, its definitions applied; the first
    // one's loop size estimated.
    void takeCachedInstrument(SharedPacket& packet);
    // One packet of the cache: its definitions applied, their SecurityIDs
    // added to `ids`.
    void onCachedInstrument(SharedPacket& packet, std::set<std::int32_t>& ids);
    // The message road: MarketDataListener::onMessage, the security
    // processor (`apply`), then onEndOfMessage; nothing after a stop.
    template <typename Message, typename Apply>
    void processMessage(SharedPacket& packet, const Message& message, Apply&& apply);
    template <typename Message>
    void onMessage(SharedPacket& packet, const Message& message);
    template <typename Message>
    void onRefresh(SharedPacket& packet, std::uint32_t seqNumber, const Message& message);
    template <typename Message>
    void onMboRefresh(SharedPacket& packet, std::uint32_t seqNumber, const Message& message);
    template <typename Message>
    void onSnapshot(SharedPacket& packet, const Message& message);
    template <typename Message>
    void onAdministrative(SharedPacket& packet, const Message& message, const char* text);
    void onChannelReset(SharedPacket& packet, const ChannelReset4& message);
    void logPrimaryInfo();
    void logConfigurationBrief(const Configuration& configuration);
    void logUsedFeeds();
    void logInstrumentSelection(const InstrumentSelection& selection);

    void constructFeeds();
    void destructFeeds() noexcept;
    void destructClusters() noexcept;
    // Builds the cluster of one feed type in `slot`, replacing any earlier
    // one: its feeds take the connection of their role, the interfaces of
    // their role, the heartbeat in nanoseconds, the packet factory, the
    // channel as listener and `receiver`. A half-built cluster is destroyed.
    template <typename Settings>
    void constructCluster(Cluster& slot, NetFeedType::Enum type, const Settings& settings, SharedReceiver& receiver,
                          const std::vector<ConnectionInfo>& connections);
    void constructTcpFeeds(const std::vector<ConnectionInfo>& connections);
    void destructTcpFeeds() noexcept;

    void replaceSecurityProcessor(SecurityProcessor& next);

    bool marketRecoveryCanHappen() const noexcept;
    bool instrumentRecoveryCanHappen() const noexcept;

    void raiseIssue(LogCategory::Enum category, void (HandlerListener::*callback)(Handler&, const IssueArgs&),
                    Issue::Enum id, const std::string& source, const std::string& text);
    void raiseConnected(const NetFeed& feed);
    void raiseDisconnected(const NetFeed& feed);

    // MulticastFeedListener.
    void onConnected(const MulticastFeed& feed) override;
    void onConnectIssue(const MulticastFeed& feed, const char* remark) override;
    void onConnectFailure(const MulticastFeed& feed, const char* reason) override;
    void onDisconnected(const MulticastFeed& feed) override;
    // TcpFeedListener.
    void onConnected(const TcpFeed& feed) override;
    void onDisconnected(const TcpFeed& feed) override;
    void onMessageSent(const TcpFeed& feed, const std::string& message) override;
    void onPacketReceived(const TcpFeed& feed, SharedPacket& packet) override;

    Concurrency::Mutex lock_;
    // Written by compare-and-swap or exchange by start, stop, replay and the
    // configuration calls (any client thread) and by the thread that holds
    // the lock while it starts, stops or replays; read by all of them and by
    // the processing thread.
    std::atomic<std::int64_t> state_ {State::Stopped};
    Logger* logger_;
    SecurityProcessor* securityProcessor_;
    SecurityListener* securityListener_;
    MarketDataListener* marketDataListener_;
    FeedListener* feedListener_;
    // False while the logger, the market data listener or the feed listener
    // is the channel's own do-nothing default: the per-packet and
    // per-message path then skips the call (and what it would compose).
    bool logging_ = false;
    bool marketDataListening_ = false;
    bool feedListening_ = false;
    HandlerListener* handlerListener_;
    Cluster incrementalCluster_;
    Cluster instrumentCluster_;
    Cluster snapshotCluster_;
    Cluster mboSnapshotCluster_;
    MulticastFeedEngine* feedEngine_ = nullptr;
    TcpRecoveryService* tcpRecoveryService_ = nullptr;
    std::unique_ptr<InstrumentCache> instrumentCache_;
    SessionSettings sessionSettings_;
    // Set by a stop, cleared when processing is prepared; read under the
    // lock.
    bool halted_ = false;
    // While the incremental cluster is being joined at a start: where the
    // join failures are told; null otherwise. Used under the lock.
    std::string* joinFailures_ = nullptr;
    // Whether the engine decides this run's give-ups after reading the
    // sockets: set by start(), cleared by startDetached() and replay; under
    // the lock.
    bool engineDecides_ = false;
};

// How the channel applies a book refresh of packet `seqNumber` given the
// market recovery's cut-offs, and a snapshot from a feed of `source` type
// under `recovery`.
IncrementalRefreshBookProcessingSettings bookProcessing(std::uint32_t seqNumber, std::uint32_t mboCutOff,
                                                        std::uint32_t mbpCutOff) noexcept;
SnapshotFullRefreshProcessingSettings snapshotProcessing(const NetFeed* source,
                                                         MarketRecoveryOptions::Enum recovery) noexcept;

// The logger of a channel without a bound one: yields no entry. Shared by
// every channel.
NullLogger& sharedNullLogger() noexcept;

}
