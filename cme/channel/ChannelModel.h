// ChannelModel: everything that runs one MDP 3.0 channel, as one object
// behind a Handler. It keeps start, stop, replay, configuration and the
// feeds, and is composed of members with one job each, in order of
// construction:
//
//   resources_           the channel id, settings, memory pool and packet
//                        factory (ChannelResources.h)
//   events_              what the channel tells its client and its log
//                        (ChannelEvents.h)
//   books_               the security manager (ChannelBooks.h)
//   incrementalReceiver_ A/B arbitration of the incremental feeds
//                        (IncrementalReceiver.h)
//   marketRecovery_      market state from the MBP and MBO snapshot feeds
//                        (MarketRecovery.h, MboRecovery.h)
//   dispatcher_          the road of every message to the listener and the
//                        security processor (MessageDispatcher.h)
//   realtime_            the ordered incremental stream, its gaps and its
//                        queue while a recovery runs (RealtimeProcessor.h)
//   instrumentRecovery_, cachedInstrumentRecovery_
//                        instrument definitions from the instrument feed or
//                        the cache (InstrumentRecovery.h)
//   tcpRecovery_         missed packets from the TCP replay service
//                        (TcpRecovery.h)
//   recovery_            what a gap, a failure or a recovery's end leads to
//                        (RecoveryMachine.h)
//   instrumentReceiver_, mbpSnapshotReceiver_, mboSnapshotReceiver_
//                        the receivers of the recovery feeds
//                        (RecoveryReceivers.h)
//   feedEvents_          the listener of the multicast and TCP feeds
//                        (FeedEvents.h)
//
// resources_ comes first so that the pool and the packet factory outlive
// every member that holds their memory or their packets. Every member holds
// events_ by reference and calls it directly; those that work for the
// channel (the receivers, the recoveries, the TCP recovery) hold a
// reference to it too, as their template parameter (the tests' stand-ins),
// and the recoveries hand their messages to dispatcher(). The realtime
// processor, the recoveries and the TCP recovery return what
// happened (a gap, a failure, a recovery's end) instead of calling back.
// cme/channel/README.md follows a book refresh and a gap through the files.
//
// The book update has one road: realtime_ hands each packet to dispatcher_,
// whose book refreshes go to the processor chosen once, in its
// replaceSecurityProcessor: books_ itself (whose final type makes the call
// direct) when the channel maintains books, else the do-nothing processor.
//
// The road of a gap: realtime_ returns it (RealtimeOutcome) to
// onIncremental, and handleRecovery (ChannelModelRealtime.cpp) asks
// recovery_ what it leads to and runs the actions, top to bottom: the TCP
// recovery, whose end it hands back to recovery_, the processing of the
// queue, or the beginning of an instrument or market recovery, whose end
// comes later with the packets of its feeds.
//
// State word. Every transition is one compare-and-swap (or exchange) of an
// atomic word: Stopped -> Configuring -> Stopped around a configuration
// call; Stopped -> Starting -> Processing for start (back to Stopped when
// the start fails); Processing -> Stopping -> Stopped for stop; Stopped ->
// Starting -> Replaying -> Stopped for replay. A configuration call that
// finds the word not Stopped throws; start, replay and stop that do not find
// the state they need return false.
//
// Thread safety. The channel lock (ChannelLock.h) is a plain mutex. Feed
// engine workers take it with tryAcquire before they deliver anything of the
// channel's feeds; start, stop, a start failure and selectInstruments on an
// active channel take it for a scope (ChannelLock::Hold). Configuration
// calls do not take it: the Configuring state alone excludes them from one
// another and from start, replay and stop. Every listener callback runs
// under the lock, and any exception it throws is caught and dropped. A
// callback may call stop (or selectInstruments while an instrument recovery
// reports its end): the lock knows its holder, so such a call does its work
// under the hold it already runs in, without taking the lock again; a stop
// there runs its teardown right there and sets the halt flag, which every
// step of the processing path checks after a callback, and the path unwinds
// to the worker, which releases the lock.
#pragma once

#include "cme/base/InstrumentCache.h"
#include "cme/base/Logger.h"
#include "cme/books/SecurityManager.h"
#include "cme/channel/ChannelBooks.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/ChannelLock.h"
#include "cme/channel/ChannelResources.h"
#include "cme/channel/FeedEvents.h"
#include "cme/channel/FeedListener.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/IncrementalReceiver.h"
#include "cme/channel/InstrumentRecovery.h"
#include "cme/channel/MarketDataListener.h"
#include "cme/channel/MarketRecovery.h"
#include "cme/channel/MessageDispatcher.h"
#include "cme/channel/RealtimeProcessor.h"
#include "cme/channel/RecoveryMachine.h"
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
    // An incremental packet in sequence order, to realtime processing; a
    // gap or failure it reveals to the recovery machine.
    void onIncremental(SharedPacket& packet)
    {
        const RealtimeOutcome outcome = realtime_.process(packet);
        if (__builtin_expect(outcome.kind != RealtimeOutcome::Delivered, 0))
            onRealtimeOutcome(outcome);
    }
    // Realtime processing: the end of a suspension from outside a recovery
    // (everything up to `lastProcessed` is accounted for; the queue is
    // processed, a gap or failure met there handled as any other; true when
    // processing runs again), and its state.
    bool resume(std::uint32_t lastProcessed);
    bool suspended() const noexcept { return realtime_.suspended(); }
    std::uint32_t lastSeqNumber() const noexcept { return realtime_.lastSeqNumber(); }
    std::uint64_t queuedCount() const noexcept { return realtime_.queuedCount(); }
    // The market recovery's cut-offs: incremental book data of market by
    // order below `mbo`, and of market by price below `mbp`, is already
    // reflected by snapshots.
    void lowestLastIncrementalProcessed(std::uint32_t mbo, std::uint32_t mbp) noexcept;
    // A gap (the join when it begins at 1) or a failure of realtime
    // processing, to handleRecovery.
    [[gnu::cold]] void onRealtimeOutcome(const RealtimeOutcome& outcome);
    void onIncrementalGap(const PacketInterval& interval);
    void onRealtimeProcessingFailure();
    // Warning "Gap [f,l] detected in incremental data. ", then
    // onEndOfRealtimeProcessing.
    void raiseIncrementalGap(const PacketInterval& interval);
    void raiseRealtimeProcessingResumed();
    // The packets of a gap from the TCP recovery of the run: how that ended.
    TcpRecoveryEnd recoverIncrementalGap(const PacketInterval& interval);
    // TCP recovery of a gap (TcpRecovery.h). Its beginning: log line and
    // HandlerListener::onTcpRecovery.
    void onTcpRecovery(const PacketInterval& interval);
    // A packet the service returned: its record, then replayRecovered().
    // One beyond the next expected number throws std::runtime_error
    // "Replayed packet [seqNumber=S] does not follow packet [seqNumber=L]. ",
    // which fails the attempt.
    void onTcpRecovered(SharedPacket& packet);
    // The end of a TCP recovery that answered later (a replayed log's), to
    // handleRecovery.
    void onEndOfTcpRecovery(const PacketInterval& interval, const RecoveryCompletionArgs& args);
    // A packet of a recovery session, after its record: processed when it
    // is the next in sequence, ignored when older; false when it lies
    // beyond. A failure to process it raises error 4; it then counts as
    // processed under ContinueProcessing, and otherwise throws
    // TcpRecoveryAbandoned with the failure's text.
    bool replayRecovered(SharedPacket& packet);
    void beginInstrumentRecovery();
    void recoverInstrumentsFromCache();
    // The market recovery begun and the snapshot feeds joined.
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
    // beginning, the start point (the packet before the first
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
    SecurityProcessor& securityProcessor() noexcept { return dispatcher_.securityProcessor(); }
    // The security manager.
    ChannelBooks& books() noexcept { return books_; }
    // Whether the channel's own security manager is the processor.
    bool usesSecurityManager() const noexcept;
    const std::vector<std::shared_ptr<TcpFeed>>& tcpFeeds() const noexcept { return tcpRecovery_.feeds(); }

    // The road of every message (MessageDispatcher.h), for realtime
    // processing and the recoveries.
    MessageDispatcher& dispatcher() noexcept { return dispatcher_; }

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
    void replayIncremental(SharedPacket& packet) { onIncremental(packet); }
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

    // The executor of the recovery machine (ChannelModelRealtime.cpp): runs
    // the actions of `event` in order; an action that produces an event (the
    // TCP recovery's end, what the queue's processing met) hands it to the
    // machine next, in the same loop. `gap` is the gap of the event, `end`
    // the end of the recovery it reports. Stops as soon as a callback stops
    // the channel.
    void handleRecovery(RecoveryMachine::Event::Enum event, PacketInterval gap, RecoveryCompletionArgs end);
    RecoveryMachine::Facts recoveryFacts() const noexcept;
    // The line and callback of an instrument recovery's end, from the feed
    // or from the cache, and of a market recovery's.
    void reportInstrumentEnd(const RecoveryCompletionArgs& args, bool fromCache);
    void reportMarketEnd(const RecoveryCompletionArgs& args);

    // The one choice of what serves a gap's missing packets in a run: the
    // log's answers (`replayed`) while replaying a log that shows TCP
    // recovery, else the channel's own TCP recovery (tcpRecovery_) while it
    // has TCP feeds and a bound service, else none.
    void chooseTcpRecovery(TcpRecoveryEnquirer* replayed) noexcept;

    struct CachedDefinitions;
    struct RecoveredBooks;
    struct PendingDefinitions;
    struct SnapshotLimit;
    // One packet of the cache, counted, its definitions applied; the first
    // one's loop size estimated.
    void takeCachedInstrument(SharedPacket& packet);
    // One packet of the cache: its definitions applied, their SecurityIDs
    // added to `ids`.
    void onCachedInstrument(SharedPacket& packet, std::set<std::int32_t>& ids);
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

    bool marketRecoveryCanHappen() const noexcept;
    bool instrumentRecoveryCanHappen() const noexcept;

    // Built first, destroyed last (ChannelResources.h).
    ChannelResources resources_;
    ChannelLock lock_;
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
    MarketRecovery<ChannelModel> marketRecovery_;
    MessageDispatcher dispatcher_;
    RealtimeProcessor realtime_;
    InstrumentRecovery<ChannelModel> instrumentRecovery_;
    CachedInstrumentRecovery cachedInstrumentRecovery_;
    TcpRecovery<ChannelModel> tcpRecovery_;
    RecoveryMachine recovery_;
    // The enquirer of gap handling, as chooseTcpRecovery chose it.
    TcpRecoveryEnquirer* tcpEnquirer_ = nullptr;
    InstrumentReceiver<ChannelModel> instrumentReceiver_;
    SnapshotReceiver<ChannelModel> mbpSnapshotReceiver_;
    SnapshotReceiver<ChannelModel> mboSnapshotReceiver_;
    FeedEvents feedEvents_;
};

}
