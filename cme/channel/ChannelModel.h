// ChannelModel: everything that runs one MDP 3.0 channel, as one object
// behind a Handler.
//
// It is built on the fields every part reads (ChannelModelBase, its one
// base) and composed of members with one job each, in order of
// construction:
//
//   books_               the security manager and the relays of its events
//                        to the SecurityListener (ChannelBooks.h)
//   incrementalReceiver_ A/B arbitration of the incremental feeds
//                        (IncrementalReceiver.h)
//   realtime_            the ordered incremental stream, its gaps and its
//                        queue while a recovery runs (RealtimeProcessor.h)
//   instrumentRecovery_, cachedInstrumentRecovery_
//                        instrument definitions from the instrument feed or
//                        the cache (InstrumentRecovery.h)
//   marketRecovery_      market state from the MBP and MBO snapshot feeds
//                        (MarketRecovery.h, MboRecovery.h)
//   tcpRecovery_         missed packets from the TCP replay service
//                        (TcpRecovery.h)
//   instrumentReceiver_, mbpSnapshotReceiver_, mboSnapshotReceiver_
//                        the receivers of the recovery feeds
//                        (RecoveryReceivers.h)
//   feedEvents_          the listener of the multicast and TCP feeds
//                        (ChannelLinks.h)
//
// Each member that calls back holds a link to the channel naming only the
// operations it calls (ChannelLinks.h); the links forward inline, so the
// members call the channel without virtual dispatch. The channel keeps the
// state word, the lock, the listeners, the feeds and the hooks the members
// call.
//
// The book update has one road: realtime_ hands each packet to
// dispatchMessages (ChannelModelRealtime.cpp), whose book refreshes go to
// the processor chosen once, in replaceSecurityProcessor: books_ itself
// (ownBooks_, whose final type makes the call direct) when the channel
// maintains books, else the do-nothing processor.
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
#include "cme/channel/ChannelBooks.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/ChannelResources.h"
#include "cme/channel/FeedEvents.h"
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
#include "cme/protocol/PacketFraming.h"
#include "threads/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq
{

class ChannelModel final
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

    const HandlerSettings& handlerSettings() const noexcept { return resources_.settings; }
    SharedPacketFactory& packetFactory() noexcept { return resources_.packetFactory; }
    // What the channel tells its client and its log (ChannelEvents.h).
    ChannelEvents& events() noexcept { return events_; }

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
    bool tryAcquire();
    void release();

    // The settings of the bound feed engine. Requires a bound engine.
    const FeedEngineSettings& feedEngineSettings() const;
    // The cluster of feed type I, N, S or SMBO (null when not built); any
    // other type throws std::runtime_error.
    MulticastFeedCluster* cluster(NetFeedType::Enum type);

    // The session settings of the current run.
    const SessionSettings& sessionSettings() const noexcept { return sessionSettings_; }

    // Appends a packet of instrument definitions taken from the instrument
    // feed to the instrument cache, when the channel has one (not while
    // replaying).
    void cacheInstrument(const SharedPacket& packet);

    // A silent feed: warning, then failover of its cluster.
    void onReceiveTimeout(const NetFeed& feed);
    // A packet of the instrument feed, or of a snapshot feed, that frames,
    // while the recovery of its feed runs (RecoveryReceivers.h), or from a
    // replay: to the recovery, and the end it returns to the handling of
    // that end (onEndOfInstrumentRecovery, onEndOfMarketRecovery).
    void takeInstrument(SharedPacket& packet);
    void takeSnapshot(SharedPacket& packet);

    // The receiver of the incremental feeds (A/B arbitration, then realtime
    // processing).
    SharedReceiver& incrementalReceiver() noexcept { return incrementalReceiver_; }
    // The timed check of the incremental receiver, under the channel lock,
    // for a channel started with startDetached(), whose caller hands it the
    // packets and runs this check itself: a packet waiting behind a hole for
    // longer than lostPacketWaitTime (by the bound engine's watch) is given
    // up as on an arrival. Nothing unless the channel is processing. Drops
    // what the processing of a packet throws, as the feed engine does.
    void checkPacketWait() noexcept;
    // What the incremental receiver asks of the channel: the ordered stream
    // to realtime processing, and whether the engine decides. A channel
    // started with start() decides after looking: the engine's workers read
    // its sockets before it gives a packet up, and visit it when the instant
    // a decision falls due comes (read from its incremental receiver).
    bool decidesAfterLooking() const noexcept { return engineDecides_; }
    void onIncremental(SharedPacket& packet) { realtime_.process(packet); }
    // Realtime processing: the end of a suspension (everything up to
    // `lastProcessed` is accounted for; true when the queue was drained),
    // and its state.
    bool resume(std::uint32_t lastProcessed) noexcept { return realtime_.resume(lastProcessed); }
    bool suspended() const noexcept { return realtime_.suspended(); }
    bool draining() const noexcept { return realtime_.draining(); }
    std::uint32_t lastSeqNumber() const noexcept { return realtime_.lastSeqNumber(); }
    std::uint64_t queuedCount() const noexcept { return realtime_.queuedCount(); }
    // The market recovery's cut-offs: incremental book data of market by
    // order below `mbo`, and of market by price below `mbp`, is already
    // reflected by snapshots.
    void lowestLastIncrementalProcessed(std::uint32_t mbo, std::uint32_t mbp) noexcept;
    // The messages of an incremental packet, each by its template id, until
    // a callback stops the channel; false when one did.
    bool dispatchMessages(SharedPacket& packet);
    // One message of incremental packet `seqNumber`, by its template id.
    void dispatch(SharedPacket& packet, std::uint32_t seqNumber, const BinaryMessage& message);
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
    RecoveryState::Enum instrumentRecoveryState() const noexcept { return instrumentRecovery_.state(); }
    RecoveryState::Enum cachedInstrumentRecoveryState() const noexcept { return cachedInstrumentRecovery_.state(); }
    // The instrument recoveries (InstrumentRecovery.h): the beginning (log
    // line, onInstrumentRecovery, security database emptied), the loop
    // size the recovery met, and the handling of the ends they return.
    void handleInstrumentRecoveryBegin(const char* source);
    void onInstrumentRecoveryEstimation(unsigned long count);
    void onEndOfInstrumentRecovery(const RecoveryCompletionArgs& args);
    void onEndOfCachedInstrumentRecovery(const RecoveryCompletionArgs& args);
    // Market recovery from the snapshot feeds (MarketRecovery.h): the
    // beginning (or, after a join without market state, the resumption of
    // realtime processing), the start point (the packet before the first
    // queued one), the cut-off, the verification of the queued book updates
    // (each must name an instrument whose snapshot was applied), the release
    // of queued definitions, the beginning of a snapshot packet whose
    // snapshots are applied (pending definitions, record, onPacket), and the
    // handling of the end the market recovery returns.
    void restartMarketRecovery();
    std::uint32_t determineLastIncrementalProcessed();
    std::uint32_t calcIncrementalCuttingThreshold();
    bool verifyMarketRecovery();
    void processPendingDefinitions(const SharedPacket& snapshots);
    void onMarketRecovery();
    void onSnapshotPacket(SharedPacket& packet);
    void onEndOfMarketRecovery(const RecoveryCompletionArgs& args);
    RecoveryState::Enum marketRecoveryState() const noexcept { return marketRecovery_.state(); }
    RecoveryState::Enum mbpRecoveryState() const noexcept { return marketRecovery_.mbp().state(); }
    RecoveryState::Enum mboRecoveryState() const noexcept { return marketRecovery_.mbo().state(); }
    std::uint32_t mbpLowestLastIncrementalProcessed() const noexcept
    {
        return marketRecovery_.mbp().lowestLastIncrementalProcessed();
    }
    std::uint32_t mboLowestLastIncrementalProcessed() const noexcept
    {
        return marketRecovery_.mbo().lowestLastIncrementalProcessed();
    }
    std::size_t mboRecordCount() const noexcept { return marketRecovery_.mbo().recordCount(); }
    // The receivers of the MBP and MBO snapshot feeds, for callers that
    // hand packets to a detached channel.
    SharedReceiver& mbpSnapshotReceiver() noexcept { return mbpSnapshotReceiver_; }
    SharedReceiver& mboSnapshotReceiver() noexcept { return mboSnapshotReceiver_; }
    // The receiver of the instrument feed, for callers that hand packets
    // to a detached channel.
    SharedReceiver& instrumentReceiver() noexcept { return instrumentReceiver_; }

    // State, for the handler and for tests.
    State::Enum state() const noexcept { return static_cast<State::Enum>(state_.load(std::memory_order_acquire)); }
    // One compare-and-swap of the state word; true when it held `from`.
    bool claimState(State::Enum from, State::Enum to) noexcept;
    SecurityProcessor& securityProcessor() noexcept { return *securityProcessor_; }
    // The security manager.
    ChannelBooks& books() noexcept { return books_; }
    // Whether the channel's own security manager is the processor.
    bool usesSecurityManager() const noexcept;
    const std::vector<std::shared_ptr<TcpFeed>>& tcpFeeds() const noexcept { return tcpRecovery_.feeds(); }

    // The message road (ChannelModelMessages.h), for realtime processing
    // and the recoveries: MarketDataListener::onMessage, the security
    // processor (`apply`), then onEndOfMessage; nothing after a stop.
    template <typename Message, typename Apply>
    void processMessage(SharedPacket& packet, const Message& message, Apply&& apply);
    template <typename Message>
    void onMessage(SharedPacket& packet, const Message& message);
    template <typename Message>
    void onSnapshot(SharedPacket& packet, const Message& message);
    // An administrative message; `text`, when given, is logged (Regular) in
    // its place.
    template <typename Message>
    void onAdministrative(SharedPacket& packet, const Message& message, const char* text);

private:
    class LogPlayer;
    friend class LogPlayer;

    using Cluster = std::unique_ptr<MulticastFeedCluster>;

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
    // A replayed incremental packet, to realtime processing as the
    // incremental receiver hands one on.
    void replayIncremental(SharedPacket& packet) { realtime_.process(packet); }
    // A logged packet of the instrument cache, for the cache recovery that
    // a replayed join began; and that recovery's end, at the first record
    // of another feed or at the end of the log (nothing when none runs).
    void replayCachedInstrument(SharedPacket& packet);
    void endReplayedCacheRecovery();
    // The end of the cache recovery, reported to
    // onEndOfCachedInstrumentRecovery: complete (null `failure`), or failed
    // with `failure`, the text of what was caught. A report of the complete
    // recovery that throws fails it in turn; what the report of a failure
    // throws is dropped.
    void endCachedInstrumentRecovery(const char* failure);

    void prepareToProcessing(const SessionSettings& session);

    struct Dispatcher;
    struct CachedDefinitions;
    struct RecoveredBooks;
    struct PendingDefinitions;
    struct SnapshotLimit;
    // One packet of the cache, counted, its definitions applied; the first
    // one's loop size estimated.
    void takeCachedInstrument(SharedPacket& packet);
    // One book refresh (46, 32) to the processor: the channel's own books
    // by a direct call, or the do-nothing processor.
    template <typename Message>
    void applyBookRefresh(SharedPacket& packet, const Message& message,
                          const IncrementalRefreshBookProcessingSettings& settings);
    // One packet of the cache: its definitions applied, their SecurityIDs
    // added to `ids`.
    void onCachedInstrument(SharedPacket& packet, std::set<std::int32_t>& ids);
    template <typename Message>
    void onRefresh(SharedPacket& packet, std::uint32_t seqNumber, const Message& message);
    template <typename Message>
    void onMboRefresh(SharedPacket& packet, std::uint32_t seqNumber, const Message& message);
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
    // channel's feed events as listener and `receiver`. A half-built cluster is destroyed.
    template <typename Settings>
    void constructCluster(Cluster& slot, NetFeedType::Enum type, const Settings& settings, SharedReceiver& receiver,
                          const std::vector<ConnectionInfo>& connections);
    void constructTcpFeeds(const std::vector<ConnectionInfo>& connections);
    void destructTcpFeeds() noexcept;

    // The processor of every message, chosen here once: ownBooks_ is books_
    // when `next` is books_, else null.
    void replaceSecurityProcessor(SecurityProcessor& next);

    bool marketRecoveryCanHappen() const noexcept;
    bool instrumentRecoveryCanHappen() const noexcept;

    // Built first, destroyed last (ChannelResources.h).
    ChannelResources resources_;
    Concurrency::Mutex lock_;
    // Written by compare-and-swap or exchange by start, stop, replay and the
    // configuration calls (any client thread) and by the thread that holds
    // the lock while it starts, stops or replays; read by all of them and by
    // the processing thread.
    std::atomic<std::int64_t> state_ {State::Stopped};
    SessionSettings sessionSettings_;
    // The listeners, the logger and the halt flag of a stop
    // (ChannelEvents.h).
    ChannelEvents events_;
    // The security manager (ChannelBooks.h).
    ChannelBooks books_;
    SecurityProcessor* securityProcessor_;
    // books_ while it is the processor, else null.
    ChannelBooks* ownBooks_ = nullptr;
    Cluster incrementalCluster_;
    Cluster instrumentCluster_;
    Cluster snapshotCluster_;
    Cluster mboSnapshotCluster_;
    MulticastFeedEngine* feedEngine_ = nullptr;
    TcpRecoveryService* tcpRecoveryService_ = nullptr;
    std::unique_ptr<InstrumentCache> instrumentCache_;
    // Whether the engine decides this run's give-ups after reading the
    // sockets: set by start(), cleared by startDetached() and replay; under
    // the lock.
    bool engineDecides_ = false;
    IncrementalReceiver<ChannelModel> incrementalReceiver_;
    RealtimeProcessor<ChannelModel> realtime_;
    InstrumentRecovery<ChannelModel> instrumentRecovery_;
    CachedInstrumentRecovery cachedInstrumentRecovery_;
    MarketRecovery<ChannelModel> marketRecovery_;
    TcpRecovery<ChannelModel> tcpRecovery_;
    // The enquirer of gap handling: tcpRecovery_ while the channel has TCP
    // feeds and a bound service, the log's during a replay, else null.
    TcpRecoveryEnquirer* tcpEnquirer_ = nullptr;
    InstrumentReceiver<ChannelModel> instrumentReceiver_;
    SnapshotReceiver<ChannelModel> mbpSnapshotReceiver_;
    SnapshotReceiver<ChannelModel> mboSnapshotReceiver_;
    FeedEvents feedEvents_;
};

// How the channel applies a book refresh of packet `seqNumber` given the
// market recovery's cut-offs, and a snapshot from a feed of `source` type
// under `recovery`.
IncrementalRefreshBookProcessingSettings bookProcessing(std::uint32_t seqNumber, std::uint32_t mboCutOff,
                                                        std::uint32_t mbpCutOff) noexcept;
SnapshotFullRefreshProcessingSettings snapshotProcessing(const NetFeed* source,
                                                         MarketRecoveryOptions::Enum recovery) noexcept;

}
