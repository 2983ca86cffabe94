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
// to the dispatcher. recovery_ sees the channel only as a RecoveryChannel
// (RecoveryChannel.h): the feeds it joins and leaves, and whether the run
// replays. The realtime processor, the recoveries and the TCP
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
// Thread safety. The channel lock (ChannelLock.h) is one atomic word beside
// its holder's id. Feed engine workers take it with tryAcquire before they
// deliver anything of the
// channel's feeds; start, stop, a start failure, a replay, the timed check of
// a detached channel and the destructor take it for a scope
// (ChannelLock::Hold). Configuration calls do not take it: the Configuring
// state alone excludes them from one another and from start, replay and
// stop. Every listener callback runs under the lock, and any exception it
// throws is caught and dropped. No call made inside a channel's frames (a
// callback, of this channel or another) waits for a lock other than its own
// channel's, which the thread holds already (docs/threads.md has the table):
//   - stop halts the run at once when the thread holds the lock, else hands
//     the stop over (ChannelLock::handOver) when the thread holds another
//     channel's. The teardown (the feeds left, onStopped) is work left to
//     the lock's holder, served between the packets it delivers and as it
//     lets the lock go: after the frames that asked for it (a join of
//     feeds among them) have returned, and at the next packet when handed
//     over. So one mechanism defers a stop from a callback and finishes a
//     stop from elsewhere, and a join needs no scope of its own.
//   - start and replay from a callback of this channel are refused with an
//     error, told while the channel is stopped or being stopped (onStopped
//     included, as the state reads Stopping until it returns), because the
//     frames below would carry the old run into the new one. From another
//     channel's callback they take the lock of a stopped channel, which
//     only a thread letting it go may still hold, running none of its
//     callbacks.
//   - selectInstruments on an active channel is served only on the thread
//     that holds the lock (an instrument recovery reporting its end); any
//     other thread is refused at once.
//   - the destructor (Handler.cpp), inside any channel's frames, dooms the
//     channel (doom): the run is halted and torn down in silence, and the
//     thread that lets the lock go last destroys the channel.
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

class ChannelModel final : public RecoveryChannel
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
    // Waits until no thread is inside the channel: a worker whose callback
    // stopped it may still be unwinding, serving the teardown handed to it
    // (onStopped included). Called before the destructor, outside every
    // channel's frames: once a destructor has begun, no other thread may
    // still run the channel's code. Not for a doomed channel.
    void close() noexcept;
    // Closes the channel (close(): at once when closed already), then
    // releases every queued and pending packet, gives up the security
    // processor and destroys the feeds. The channel must not be processing.
    // A doomed channel (doom) is destroyed by the thread that held its lock
    // last, with no wait.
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
    // The end of the channel asked inside a channel's frames (the handler's
    // destructor there): never waits. A run is halted at once when the
    // calling thread holds the lock, else at the holder's next packet, and
    // torn down without telling anything (the handler, its listeners and
    // its logger are going); the thread that holds the lock last, this one
    // when it is free, destroys the channel as it lets the lock go.
    void doom() noexcept;

    // The channel lock, without waiting, and its release; the lock of all
    // four receivers. The release serves the work handed to the holder
    // first (a stop's teardown), and destroys a doomed channel: the caller
    // touches nothing of it afterwards.
    bool tryAcquire();
    void release();

    // The cluster of feed type I, N, S or SMBO (null when not built); any
    // other type throws std::runtime_error.
    MulticastFeedCluster* cluster(NetFeedType::Enum type);

    // The session settings of the current run.
    const SessionSettings& sessionSettings() const noexcept { return sessionSettings_; }

    // Joins, or leaves, the feeds of the cluster of `type` when it is built,
    // the channel processing and not halted. A callback of the join or the
    // leave may stop the channel: the join stops, and the teardown waits
    // until it has returned.
    void joinFeeds(NetFeedType::Enum type) override;
    void leaveFeeds(NetFeedType::Enum type) override;
    // Whether the run replays a log (state Replaying).
    bool replaying() const noexcept override { return state() == State::Replaying; }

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
    // gap or failure it reveals to the recovery (ChannelRecovery.h). No
    // look for a stop handed over here: the worker looks before each
    // datagram (SharedReceiver::handed), and one more test here costs the
    // receiver the inlining of this call.
    void onIncremental(SharedPacket& packet)
    {
        const RealtimeOutcome outcome = realtime_.process(packet);
        if (__builtin_expect(outcome.kind != RealtimeOutcome::Delivered, 0))
            recovery_.onRealtimeOutcome(outcome);
    }
    // The incremental receiver leaves the numbering it followed for the one
    // that begins with `packet`, below it; and a packet of a number handed
    // on came again with other bytes (RealtimeProcessor.h).
    void onNumberingSwitch(SharedPacket& packet)
    {
        const RealtimeOutcome outcome = realtime_.switchNumbering(packet);
        if (outcome.kind != RealtimeOutcome::Delivered)
            recovery_.onRealtimeOutcome(outcome);
    }
    void onDoubtedPacket(const HandedPacket& handed, const SharedPacket& other)
    {
        const RealtimeOutcome outcome = realtime_.doubt(handed, other);
        if (outcome.kind != RealtimeOutcome::Delivered)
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
    // start and startDetached: with `detached` connections (maybe none) the
    // channel builds and joins no multicast feed.
    bool begin(const SessionSettings& session, const std::vector<ConnectionInfo>* detached);
    // The stop of a channel claimed Stopping, under the lock: halts the run
    // and leaves the teardown to the lock's holder (this thread), served
    // once the frames below have returned (ChannelLock::handOver).
    void stopHeld() noexcept;
    // Sets the halt flag, ends the recoveries and stops joining feeds.
    void haltRun() noexcept;
    // Leaves and destroys the feeds, raises onStopped (endRun).
    void tearDown() noexcept;
    // Stopping while onStopped is raised, then Stopped.
    void endRun() noexcept;
    // The work handed to the holder (ChannelLock.h): a stop asked here or
    // handed over by another channel's callback, or the channel doomed,
    // halted if it is not yet and torn down.
    void finishHandedStop() noexcept;
    // The step (a join, a leave, a failover) on the cluster of `type`, when
    // it is built and the channel not halted.
    void workOnCluster(NetFeedType::Enum type, void (*step)(MulticastFeedCluster&));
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
