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
#include "cme/channel/ChannelLinks.h"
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
#include "cme/protocol/PacketFraming.h"
#include "foundation/LogRateLimiter.h"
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

class ChannelModel final : private ChannelModelBase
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
    bool tryAcquire();
    void release();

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

    // The session settings of the current run.
    const SessionSettings& sessionSettings() const noexcept { return sessionSettings_; }
    Logger& logger() noexcept { return *books_.logger_; }

    // Appends a packet of instrument definitions to the instrument cache,
    // when the channel has one.
    void cacheInstrument(const SharedPacket& packet);

    // Feed reactions: the receive event of every packet (trace record, then
    // FeedListener::onFeedPacket), a silent feed (warning, then failover of
    // its cluster) and a failed receive (error).
    void raiseReceive(const SharedPacket& packet)
    {
        if (feedListening_ || (books_.logging_ && settings_.debugLogging.traceFeeds))
            raiseReceiveEvent(packet);
    }
    void raiseReceiveEvent(const SharedPacket& packet);
    void onReceiveTimeout(const NetFeed& feed);
    void onReceiveFailure(const NetFeed& feed, const char* reason);
    // A datagram of `size` bytes from `feed` that is no packet (shorter than
    // the header, longer than the `maxSize` bytes of a packet buffer): error
    // BadPacket, nothing else.
    void onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize);
    // Whether the messages of a packet the channel is about to take frame
    // within it (PacketFraming.h); when they do not, error BadPacket naming
    // the packet, its feed and the fault, and false: the packet is to be
    // dropped unused.
    bool admitFramed(const SharedPacket& packet)
    {
        const FramingCheck check = checkFraming(packet);
        if (__builtin_expect(check.framed(), 1))
            return true;
        onUnframedPacket(packet, check);
        return false;
    }
    [[gnu::cold]] void onUnframedPacket(const SharedPacket& packet, const FramingCheck& check);
    // Receive hooks of the recovery receivers: the receive event, then the
    // recovery that runs (none ignores the packet), which takes only a
    // packet that frames.
    void onInstrumentReceived(SharedPacket& packet);
    void onSnapshotReceived(SharedPacket& packet);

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
    // Operation of the incremental receiver's link. A channel started with
    // start() decides after looking: the engine's workers read its sockets
    // before it gives a packet up, and visit it when the instant a decision
    // falls due comes (read from its incremental receiver).
    bool decidesAfterLooking() const noexcept { return engineDecides_; }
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
    // Whether a callback stopped the current run: then nothing more of it
    // is processed or reported.
    bool halted() const noexcept { return books_.halted_; }
    // The time of the bound feed engine's watch (the UTC watch without
    // one).
    Timestamp now();

    // The packet record (Regular) and, when traced, the text of its
    // messages (Debug). Throws the framing errors of a message too short
    // for its template. Without a logger, the test of the flag alone.
    void logPacket(const SharedPacket& packet)
    {
        if (books_.logging_)
            logPacketRecords(packet);
    }
    void raiseBeginProcessing(const SharedPacket& packet)
    {
        if (books_.logging_ || marketDataListening_)
            raisePacketEvent("Processing", packet, &MarketDataListener::onPacket);
    }
    void raiseEndProcessing(const SharedPacket& packet)
    {
        if (books_.logging_ || marketDataListening_)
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
    RecoveryState::Enum instrumentRecoveryState() const noexcept { return instrumentRecovery_.state(); }
    RecoveryState::Enum cachedInstrumentRecoveryState() const noexcept { return cachedInstrumentRecovery_.state(); }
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
    // The hooks of the two snapshot engines, each told by its `book`: the
    // loop size line, the beginning of a packet whose snapshots are applied
    // (pending definitions, record, onPacket) and its end, a feed without
    // snapshots, a message of a template the engine does not take, a
    // snapshot to apply (a price snapshot as the snapshot of its feed, an
    // order snapshot chunk as a market-by-order snapshot) and the line of an
    // engine's end with its cut-off `lowest`.
    void onSnapshotLoopSize(const SnapshotBook& book, unsigned long count);
    void onSnapshotPacket(SharedPacket& packet);
    void onEndOfSnapshotPacket(SharedPacket& packet);
    void onSnapshotHeartbeat(const SnapshotBook& book, SharedPacket& packet, const AdminHeartbeat12& heartbeat);
    void onSnapshotUnknown(const SnapshotBook& book, SharedPacket& packet, const BinaryMessage& message);
    template <typename Message>
    void onRecoveredSnapshot(SharedPacket& packet, const Message& message);
    void onEndOfSnapshotEngine(const SnapshotBook& book, const RecoveryCompletionArgs& args, std::uint32_t lowest);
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
    // The security manager and its relays to the security listener.
    ChannelBooks& books() noexcept { return books_; }
    // Whether the channel's own security manager is the processor.
    bool usesSecurityManager() const noexcept;
    const std::vector<std::shared_ptr<TcpFeed>>& tcpFeeds() const noexcept { return tcpRecovery_.feeds(); }

private:
    template <typename Channel>
    friend class IncrementalLinkOf;
    template <typename Channel>
    friend class ReceiverLinkOf;
    template <typename Channel>
    friend class RealtimeLinkOf;
    template <typename Channel>
    friend class InstrumentLinkOf;
    template <typename Channel>
    friend class SnapshotLinkOf;
    template <typename Channel>
    friend class TcpLinkOf;
    template <typename Channel>
    friend class FeedLinkOf;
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
        if (!books_.logging_)
            return;
        if (LogEntry* entry = books_.logger_->addEntry(severity))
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
    // A replayed incremental packet, to realtime processing as the
    // incremental receiver hands one on.
    void replayIncremental(SharedPacket& packet) { realtime_.process(packet); }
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
    // One book refresh (46, 32) to the processor: the channel's own books
    // by a direct call, or the do-nothing processor.
    template <typename Message>
    void applyBookRefresh(SharedPacket& packet, const Message& message,
                          const IncrementalRefreshBookProcessingSettings& settings);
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
    // The feed's id, type and role, as "[id=I,type=T,role=R]", appended to
    // `out`.
    static void appendFeedText(std::string& out, const NetFeed& feed);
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

    // The processor of every message, chosen here once: ownBooks_ is books_
    // when `next` is books_, else null.
    void replaceSecurityProcessor(SecurityProcessor& next);

    bool marketRecoveryCanHappen() const noexcept;
    bool instrumentRecoveryCanHappen() const noexcept;

    void raiseIssue(LogCategory::Enum category, void (HandlerListener::*callback)(Handler&, const IssueArgs&),
                    Issue::Enum id, const std::string& source, const std::string& text);
    // raiseError for an error that a flood of datagrams can repeat: every
    // one goes to onError, but the log gets only the records that the
    // limiter of the issue and source lets through (issueLogs_: a few a
    // second), the others counted and their number written before the next
    // record let through, or at the end of the run.
    void raiseRepeatableError(Issue::Enum id, const std::string& source, const std::string& text);
    // Writes the counts of the records left out of the log.
    void flushIssueLog();
    void raiseConnected(const NetFeed& feed);
    void raiseDisconnected(const NetFeed& feed);

    // The events of the multicast feeds and of the TCP feeds (feedEvents_).
    void onConnected(const MulticastFeed& feed);
    void onConnectIssue(const MulticastFeed& feed, const char* remark);
    void onConnectFailure(const MulticastFeed& feed, const char* reason);
    void onDisconnected(const MulticastFeed& feed);
    void onConnected(const TcpFeed& feed);
    void onDisconnected(const TcpFeed& feed);
    void onMessageSent(const TcpFeed& feed, const std::string& message);
    void onPacketReceived(const TcpFeed& feed, SharedPacket& packet);

    Concurrency::Mutex lock_;
    // Written by compare-and-swap or exchange by start, stop, replay and the
    // configuration calls (any client thread) and by the thread that holds
    // the lock while it starts, stops or replays; read by all of them and by
    // the processing thread.
    std::atomic<std::int64_t> state_ {State::Stopped};
    SessionSettings sessionSettings_;
    // The security manager, its host and the security listener, the logger
    // and the halt flag of a stop (ChannelBooks.h).
    ChannelBooks books_;
    SecurityProcessor* securityProcessor_;
    // books_ while it is the processor, else null.
    ChannelBooks* ownBooks_ = nullptr;
    MarketDataListener* marketDataListener_;
    FeedListener* feedListener_;
    // False while the market data listener or the feed listener is the
    // channel's own do-nothing default: the per-packet and per-message path
    // then skips the call (and what it would compose). The logger's is
    // books_.logging_.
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
    // While the incremental cluster is being joined at a start: where the
    // join failures are told; null otherwise. Used under the lock.
    std::string* joinFailures_ = nullptr;
    // Whether the engine decides this run's give-ups after reading the
    // sockets: set by start(), cleared by startDetached() and replay; under
    // the lock.
    bool engineDecides_ = false;
    // The limiters of raiseRepeatableError's log records, one per issue and
    // source met (as many as feeds and kinds of repeated error: a few);
    // under the lock.
    struct IssueLog
    {
        Issue::Enum id;
        std::string source;
        Util::LogRateLimiter limiter;
    };
    std::vector<IssueLog> issueLogs_;

    using IncrementalLink = IncrementalLinkOf<ChannelModel>;
    using ReceiverLink = ReceiverLinkOf<ChannelModel>;
    using RealtimeLink = RealtimeLinkOf<ChannelModel>;
    using InstrumentLink = InstrumentLinkOf<ChannelModel>;
    using SnapshotLink = SnapshotLinkOf<ChannelModel>;
    using TcpLink = TcpLinkOf<ChannelModel>;
    using FeedLink = FeedLinkOf<ChannelModel>;

    IncrementalReceiver<IncrementalLink> incrementalReceiver_;
    RealtimeProcessor<RealtimeLink> realtime_;
    InstrumentRecovery<InstrumentLink> instrumentRecovery_;
    CachedInstrumentRecovery<InstrumentLink> cachedInstrumentRecovery_;
    MarketRecovery<SnapshotLink> marketRecovery_;
    TcpRecovery<TcpLink> tcpRecovery_;
    // The enquirer of gap handling: tcpRecovery_ while the channel has TCP
    // feeds and a bound service, the log's during a replay, else null.
    TcpRecoveryEnquirer* tcpEnquirer_ = nullptr;
    InstrumentReceiver<ReceiverLink> instrumentReceiver_;
    SnapshotReceiver<ReceiverLink> mbpSnapshotReceiver_;
    SnapshotReceiver<ReceiverLink> mboSnapshotReceiver_;
    FeedEvents<FeedLink> feedEvents_;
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
