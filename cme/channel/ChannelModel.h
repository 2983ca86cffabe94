// ChannelModel: everything that runs one MDP 3.0 channel, as one object
// behind a Handler. It keeps start, stop, replay, configuration and the
// feeds, and is composed of members with one job each, in order of
// construction:
//
//   resources_   the channel id, settings, memory pool and packet factory
//                (ChannelResources.h)
//   events_      what the channel tells its client and its log
//                (ChannelEvents.h)
//   books_       the security manager (ChannelBooks.h)
//   clusters_    the multicast feed clusters of a run
//   recovery_    what a gap, a failure of realtime processing or a
//                recovery's end leads to, and the recoveries themselves:
//                the recovery machine, instruments from the instrument feed
//                or the cache, market state from the snapshot feeds, missed
//                packets from the TCP replay service (ChannelRecovery.h)
//   dispatcher_  the road of every message to the listener and the security
//                processor (MessageDispatcher.h)
//   realtime_    the ordered incremental stream, its gaps and its queue
//                while a recovery runs (RealtimeProcessor.h)
//   feedEvents_  the listener of the multicast and TCP feeds (FeedEvents.h)
//   receivers    A/B arbitration of the incremental feeds
//                (IncrementalReceiver.h) and the receivers of the recovery
//                feeds (RecoveryReceivers.h)
//
// resources_ comes first so that the pool and the packet factory outlive
// every member that holds their memory or their packets. recovery_ comes
// before dispatcher_, which takes the market recovery's cut-offs. Every
// member that tells the client or the log something holds events_ by reference and calls it directly; the receivers
// hold the channel, and the recoveries recovery_, as their template
// parameter (the tests' stand-ins), and the recoveries hand their messages
// to the dispatcher. The realtime processor, the recoveries and the TCP
// recovery return what happened (a gap, a failure, a recovery's end)
// instead of calling back. cme/channel/README.md follows a book refresh and
// a gap through the files.
//
// The book update has one road: realtime_ hands each packet to dispatcher_,
// whose book refreshes go to the processor chosen once, in its
// replaceSecurityProcessor: books_ itself (whose final type makes the call
// direct) when the channel maintains books, else the do-nothing processor.
//
// The road of a gap: realtime_ returns it (RealtimeOutcome) to
// onIncremental, which hands it to recovery_; there, in ChannelRecovery.cpp
// top to bottom, handleRecovery asks the recovery machine what it leads to
// and runs the actions: the TCP recovery, whose end it hands back to the
// machine, the processing of the queue, or the beginning of an instrument
// or market recovery, whose end comes later with the packets of its feeds.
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
// channel's feeds; start, stop, a start failure, a replay, the timed check
// of a detached channel, the destructor and selectInstruments on an active
// channel take it for a scope (ChannelLock::Hold). Configuration
// calls do not take it: the Configuring state alone excludes them from one
// another and from start, replay and stop. Every listener callback runs
// under the lock, and any exception it throws is caught and dropped. A
// callback may call stop (or selectInstruments while an instrument recovery
// reports its end): the lock knows its holder, so such a call does its work
// under the hold it already runs in, without taking the lock again; a stop
// there runs its teardown right there and sets the halt flag, which every
// step of the processing path checks after a callback, and the path unwinds
// to the worker, which releases the lock. Two exceptions, chosen per call:
// inside a join or a leave of feeds (FeedWork) the stop halts at once but
// defers the teardown, which destroys the clusters the join still walks,
// to the end of that join; start and replay from a callback are refused
// with an error rather than deferred, because the frames below would carry
// the old run into the new one and a deferred start could report its
// failure to no caller. A stop from a callback of another channel never
// waits for this channel's lock, which that channel's holder may be
// waiting for from a callback of its own: it is handed to the holder
// (ChannelLock::handOver), which finishes it as it releases the lock.
#pragma once

#include "cme/base/Logger.h"
#include "cme/books/SecurityManager.h"
#include "cme/channel/ChannelBooks.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/ChannelLock.h"
#include "cme/channel/ChannelRecovery.h"
#include "cme/channel/ChannelResources.h"
#include "cme/channel/FeedEvents.h"
#include "cme/channel/FeedListener.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/IncrementalReceiver.h"
#include "cme/channel/MarketDataListener.h"
#include "cme/channel/MessageDispatcher.h"
#include "cme/channel/RealtimeProcessor.h"
#include "cme/channel/RecoveryReceivers.h"
#include "cme/channel/ReplayLogHead.h"
#include "cme/channel/ReplaySettings.h"
#include "cme/channel/SecurityListener.h"
#include "cme/network/Configuration.h"
#include "cme/network/FeedEngine.h"
#include "cme/network/MulticastFeedCluster.h"
#include "cme/network/TcpFeed.h"
#include "cme/protocol/PacketFraming.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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

    // The channel id, settings, memory pool and packet factory.
    ChannelResources& resources() noexcept { return resources_; }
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
    // caller hands packets to receivers.incremental itself, under the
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

    // The cluster of feed type I, N, S or SMBO (null when not built); any
    // other type throws std::runtime_error.
    MulticastFeedCluster* cluster(NetFeedType::Enum type);

    // The session settings of the current run.
    const SessionSettings& sessionSettings() const noexcept { return sessionSettings_; }

    // Joins, or leaves, the feeds of the cluster of `type` when it is built,
    // the channel processing and not halted. A callback of the join or the
    // leave may stop the channel: the teardown waits until the join or the
    // leave has returned.
    void joinFeeds(NetFeedType::Enum type);
    void leaveFeeds(NetFeedType::Enum type);

    // A silent feed: warning, then failover of its cluster.
    void onReceiveTimeout(const NetFeed& feed);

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
    // gap or failure it reveals to the recovery (ChannelRecovery.h).
    void onIncremental(SharedPacket& packet)
    {
        const RealtimeOutcome outcome = realtime_.process(packet);
        if (__builtin_expect(outcome.kind != RealtimeOutcome::Delivered, 0))
            recovery_.onRealtimeOutcome(outcome);
    }

    // State, for the handler and for tests.
    State::Enum state() const noexcept { return static_cast<State::Enum>(state_.load(std::memory_order_acquire)); }
    // One compare-and-swap of the state word; true when it held `from`.
    bool claimState(State::Enum from, State::Enum to) noexcept;
    // The members, for the handler and for tests: the security manager,
    // the road of every message (its processor: dispatcher().
    // securityProcessor()), realtime processing and the recovery.
    ChannelBooks& books() noexcept { return books_; }
    MessageDispatcher& dispatcher() noexcept { return dispatcher_; }
    RealtimeProcessor& realtime() noexcept { return realtime_; }
    ChannelRecovery& recovery() noexcept { return recovery_; }

    // The receivers of the incremental feeds (A/B arbitration, then
    // realtime processing), of the instrument feed and of the MBP and MBO
    // snapshot feeds; callers that hand packets to a detached channel hand
    // them here.
    struct Receivers
    {
        IncrementalReceiver<ChannelModel> incremental;
        InstrumentReceiver<ChannelModel> instrument;
        SnapshotReceiver<ChannelModel> mbpSnapshot;
        SnapshotReceiver<ChannelModel> mboSnapshot;
    };

private:
    class LogPlayer;

    // The frame of a configuration call: claims the channel, runs `work`,
    // and returns the channel to Stopped however work ends. False, with
    // nothing done, when the channel was not stopped.
    template <typename Work>
    bool tryConfigure(Work&& work);
    // tryConfigure, throwing the refusal naming `action` when it fails.
    template <typename Work>
    void configure(const char* action, Work&& work);

    // Stores `state`, raises onStarted, and connects the incremental
    // cluster if the state is still Processing. Throws std::runtime_error
    // naming the feeds, their interfaces and the reasons when not one
    // incremental feed could be joined.
    void beginProcessing(State::Enum state);
    void handleStartFailure(const char* reason);
    // A start or replay asked on the thread that holds the lock (from a
    // callback, whose frames below would go on with the old run inside the
    // new one): true, after the error `issue` with `prefix` and the reason
    // when the channel is stopped or being stopped. False, with nothing
    // done, on any other thread.
    bool refuseReentry(const char* operation, Issue::Enum issue, const char* prefix);
    // The stop of a channel claimed Stopping, under the lock: halts the run
    // and tears it down, unless a frame below joins or leaves feeds
    // (FeedWork), which tears it down as its work returns.
    void stopHeld() noexcept;
    // Leaves and destroys the feeds, raises onStopped, stores Stopped.
    void tearDown() noexcept;
    // The stop handed over by another channel's callback (ChannelLock.h),
    // on the thread that gives the lock back.
    void finishHandedStop() noexcept;
    // The step (a join, a leave, a failover) on the cluster of `type`, when
    // it is built and the channel not halted, in a FeedWork scope.
    void workOnCluster(NetFeedType::Enum type, void (*step)(MulticastFeedCluster&));
    // The scope of a join or a leave of the channel's feeds (the start's
    // join, a failover) on the thread that holds the lock: a callback of it
    // that stops the channel halts it at once, and the teardown, which
    // destroys the feeds, runs when the scope ends.
    class FeedWork
    {
    public:
        explicit FeedWork(ChannelModel& channel) noexcept;
        ~FeedWork();
        FeedWork(const FeedWork&) = delete;
        FeedWork& operator=(const FeedWork&) = delete;

    private:
        ChannelModel& channel_;
    };
    void prepareToProcessing(const SessionSettings& session);

    void constructFeeds();
    void destructFeeds() noexcept;
    void constructTcpFeeds(const std::vector<ConnectionInfo>& connections);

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
    // The clusters of the multicast feeds, built by start().
    struct Clusters
    {
        std::unique_ptr<MulticastFeedCluster> incremental;
        std::unique_ptr<MulticastFeedCluster> instrument;
        std::unique_ptr<MulticastFeedCluster> snapshot;
        std::unique_ptr<MulticastFeedCluster> mboSnapshot;
    };
    Clusters clusters_;
    MulticastFeedEngine* feedEngine_ = nullptr;
    // Whether the engine decides this run's give-ups after reading the
    // sockets: set by start(), cleared by startDetached() and replay; under
    // the lock.
    bool engineDecides_ = false;
    // A FeedWork scope runs, and a stop asked inside it left it the
    // teardown; under the lock.
    bool feedWork_ = false;
    bool teardownDeferred_ = false;
    // Built before dispatcher_, which takes the market recovery's cut-offs,
    // and bound to dispatcher_ and realtime_, which it uses only once the
    // channel runs.
    ChannelRecovery recovery_;
    MessageDispatcher dispatcher_;
    RealtimeProcessor realtime_;
    FeedEvents feedEvents_;

public:
    Receivers receivers;
};

}
