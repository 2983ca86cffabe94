// ChannelRecovery: everything a channel does about a gap, a failure of
// realtime processing and the recoveries they lead to, as one member of
// ChannelModel. The road of a gap reads top to bottom in ChannelRecovery.cpp:
// realtime processing returns a gap or a failure (RealtimeOutcome), the
// channel hands it to onRealtimeOutcome, and handleRecovery asks the
// recovery machine (RecoveryMachine.h) what it leads to and runs the
// actions in order: the TCP recovery of the gap, whose end it hands back to
// the machine, the processing of the queue, or the beginning of an
// instrument or market recovery, whose end comes later with the packets of
// their feeds (takeInstrument, takeSnapshot) or, for the cache read live, at
// once, as the loop's next event.
//
// It owns the machine, the recoveries (instrument feed, instrument cache,
// MBP and MBO snapshots, TCP replay), what the market recovery reads from
// the queue (MarketRecoveryQueue.h), the instrument cache file and the one
// choice of what serves a gap's missing packets (chooseTcpRecovery). It
// holds references to what it drives: the channel (its state and clusters),
// the events object, the message dispatcher and the realtime processor. The
// recoveries are templates on their host; they call this object directly.
//
// Thread safety: used by the thread that holds the channel lock; the
// configuration calls (tcpService, clearInstrumentCache) run while the
// channel is being configured, when no other thread is inside it.
#pragma once

#include "cme/base/InstrumentCache.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/ChannelResources.h"
#include "cme/channel/InstrumentRecovery.h"
#include "cme/channel/MarketRecovery.h"
#include "cme/channel/MarketRecoveryQueue.h"
#include "cme/channel/MessageDispatcher.h"
#include "cme/channel/RealtimeProcessor.h"
#include "cme/channel/RecoveryChannel.h"
#include "cme/channel/RecoveryMachine.h"
#include "cme/channel/TcpRecovery.h"

#include <cstdint>
#include <memory>
#include <set>

namespace Quarn::CME::Telq
{

class ChannelRecovery final
{
public:
    // A recovery of `channel`, over its members; `dispatcher` and `realtime`
    // may still be under construction (only bound here).
    ChannelRecovery(RecoveryChannel& channel, ChannelResources& resources, ChannelEvents& events,
                    const SessionSettings& session, MessageDispatcher& dispatcher, RealtimeProcessor& realtime);

    ChannelRecovery(const ChannelRecovery&) = delete;
    ChannelRecovery& operator=(const ChannelRecovery&) = delete;

    // A run begins with `session`'s options: the machine and every recovery
    // start afresh.
    void prepare(const SessionSettings& session);
    // The channel stops: the machine with it.
    void stop() noexcept;
    // Whether `session`'s options can lead to a market recovery, or to an
    // instrument recovery: a run builds the feeds of those that can.
    static bool marketRecoveryCanHappen(const SessionSettings& session) noexcept;
    static bool instrumentRecoveryCanHappen(const SessionSettings& session) noexcept;

    // The TCP recovery service bound to the channel (null when none).
    void tcpService(TcpRecoveryService* service) noexcept { tcpRecoveryService_ = service; }
    TcpRecoveryService* tcpService() const noexcept { return tcpRecoveryService_; }
    // The one choice of what serves a gap's missing packets in a run: the
    // log's answers (`replayed`) while replaying a log that shows TCP
    // recovery, else the channel's own TCP recovery while it has TCP feeds
    // and a bound service, else none.
    void chooseTcpRecovery(TcpRecoveryEnquirer* replayed) noexcept;
    bool tcpChosen() const noexcept { return tcpEnquirer_ != nullptr; }
    void clearInstrumentCache();

    // A gap (the join when it begins at 1) or a failure of realtime
    // processing, to handleRecovery. What its road throws (an allocation,
    // a join, the logger) is told: error 4 (RealtimeProcessingFailure)
    // "Cannot handle gap [f,l] in incremental data. " or "Cannot handle
    // failure of realtime processing. ", followed by the exception's text;
    // nothing escapes.
    [[gnu::cold]] void onRealtimeOutcome(const RealtimeOutcome& outcome);
    void onIncrementalGap(const PacketInterval& interval);
    void onGapTakenBack() noexcept;
    void onRealtimeProcessingFailure();
    // A packet of the instrument feed, or of a snapshot feed, that frames,
    // while the recovery of its feed runs (RecoveryReceivers.h), or from a
    // replay: to the recovery, and the end it returns to the handling of
    // that end (onEndOfInstrumentRecovery, onEndOfMarketRecovery). What
    // their road throws is told as onRealtimeOutcome's is, "Cannot handle
    // instrument recovery packet [seqNumber=N]. " or "Cannot handle
    // snapshot recovery packet [seqNumber=N]. " followed by its text.
    void takeInstrument(SharedPacket& packet);
    void takeSnapshot(SharedPacket& packet);
    // A logged packet of the instrument cache, for the cache recovery that
    // a replayed join began; and that recovery's end, at the first record
    // of another feed or at the end of the log (nothing when none runs).
    void replayCachedInstrument(SharedPacket& packet);
    void endReplayedCacheRecovery();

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

    // What the recoveries ask of their host: the road of every message, the
    // loop size the instrument recovery met, a packet of definitions for the
    // cache (not while replaying), the beginning of a snapshot packet whose
    // snapshots are applied (pending definitions, record, onPacket), and the
    // packets of a TCP recovery session.
    MessageDispatcher& dispatcher() noexcept { return dispatcher_; }
    void onInstrumentRecoveryEstimation(unsigned long count);
    void cacheInstrument(const SharedPacket& packet);
    void onSnapshotPacket(SharedPacket& packet);
    SharedPacketFactory& packetFactory() noexcept { return resources_.packetFactory; }

    // The market recovery's cut-offs: incremental book data of market by
    // order below `mbo`, and of market by price below `mbp`, is already
    // reflected by snapshots.
    void lowestLastIncrementalProcessed(std::uint32_t mbo, std::uint32_t mbp) noexcept;
    std::uint32_t calcIncrementalCuttingThreshold() const noexcept { return queue_.cutOff(); }

    // The members, for the channel and for tests.
    RecoveryMachine& machine() noexcept { return machine_; }
    InstrumentRecovery<ChannelRecovery>& instrumentRecovery() noexcept { return instrumentRecovery_; }
    CachedInstrumentRecovery& cachedInstrumentRecovery() noexcept { return cachedInstrumentRecovery_; }
    MarketRecovery<ChannelRecovery>& marketRecovery() noexcept { return marketRecovery_; }
    TcpRecovery<ChannelRecovery>& tcpRecovery() noexcept { return tcpRecovery_; }
    // Whether HandlerListener::onEndOfInstrumentRecovery is being raised:
    // read by the thread that holds the channel lock only.
    bool reportingInstrumentEnd() const noexcept { return reportingInstrumentEnd_; }

private:
    struct CachedDefinitions;

    // The executor of the recovery machine: runs the actions of `event` in
    // order; an action that produces an event (the TCP recovery's end, what
    // the queue's processing met, the cache recovery's end) hands it to the
    // machine next, in the same loop. `gap` is the gap of the event, `end` the end of the recovery it
    // reports. Stops as soon as a callback stops the channel.
    void handleRecovery(RecoveryMachine::Event::Enum event, PacketInterval gap, RecoveryCompletionArgs end);
    // What the machine is told with `event` and its `gap`.
    RecoveryMachine::Facts recoveryFacts(RecoveryMachine::Event::Enum event, const PacketInterval& gap) const noexcept;
    // Error 4: `what`, then the text of the exception being handled.
    void tellRoadFailure(std::string what) noexcept;
    void takeInstrumentPacket(SharedPacket& packet);

    // Warning "Gap [f,l] detected in incremental data. ", then
    // onEndOfRealtimeProcessing.
    void raiseIncrementalGap(const PacketInterval& interval);
    void raiseRealtimeProcessingResumed();
    // The packets of a gap from the TCP recovery of the run: how that ended.
    TcpRecoveryEnd recoverIncrementalGap(const PacketInterval& interval);

    // The instrument recoveries (InstrumentRecovery.h): the beginning (log
    // line, onInstrumentRecovery, security database emptied), the handling
    // of the ends they return and the line and callback of an end.
    void beginInstrumentRecovery();
    // Live, the cache read to its end: the recovery's end (Succeeded, or
    // Restarted for an empty or partial cache, or Failed with the text of
    // what was caught), for handleRecovery's next turn; nothing when a
    // callback stopped the channel, or in a replay, whose records follow.
    RecoveryOutcome recoverInstrumentsFromCache();
    void handleInstrumentRecoveryBegin(const char* source);
    void onEndOfInstrumentRecovery(const RecoveryCompletionArgs& args);
    void raiseInstrumentEnd(const RecoveryCompletionArgs& args);
    void reportInstrumentEnd(const RecoveryCompletionArgs& args, bool fromCache);
    // The machine's event of a TCP recovery's end (not halted), its
    // completion in `end` (the details moved out of `tcp`).
    static RecoveryMachine::Event::Enum tcpEvent(TcpRecoveryEnd& tcp, RecoveryCompletionArgs& end);
    // The machine's event of a cache recovery's end; a replayed cache
    // recovery's end (nothing when `outcome` is none) to handleRecovery.
    static RecoveryMachine::Event::Enum cacheEvent(const RecoveryCompletionArgs& end) noexcept;
    void reportCacheEnd(const RecoveryOutcome& outcome);
    // One packet of the cache, counted, its definitions applied; the first
    // one's loop size estimated.
    void takeCachedInstrument(SharedPacket& packet);
    // One packet of the cache: its definitions applied, their SecurityIDs
    // added to `ids`.
    void onCachedInstrument(SharedPacket& packet, std::set<std::int32_t>& ids);

    // Market recovery from the snapshot feeds (MarketRecovery.h): the
    // beginning and the snapshot feeds joined, the beginning alone, the
    // handling of the end the market recovery returns (verified against
    // the queue, MarketRecoveryQueue.h) and its report.
    void beginMarketRecovery();
    void restartMarketRecovery();
    void onMarketRecovery();
    void onEndOfMarketRecovery(const RecoveryCompletionArgs& args);
    void reportMarketEnd(const RecoveryCompletionArgs& args);

    RecoveryChannel& channel_;
    ChannelResources& resources_;
    ChannelEvents& events_;
    const SessionSettings& sessionSettings_;
    MessageDispatcher& dispatcher_;
    RealtimeProcessor& realtime_;
    RecoveryMachine machine_;
    MarketRecovery<ChannelRecovery> marketRecovery_;
    InstrumentRecovery<ChannelRecovery> instrumentRecovery_;
    CachedInstrumentRecovery cachedInstrumentRecovery_;
    TcpRecovery<ChannelRecovery> tcpRecovery_;
    MarketRecoveryQueue queue_;
    TcpRecoveryService* tcpRecoveryService_ = nullptr;
    // The enquirer of gap handling, as chooseTcpRecovery chose it.
    TcpRecoveryEnquirer* tcpEnquirer_ = nullptr;
    std::unique_ptr<InstrumentCache> instrumentCache_;
    // Up while HandlerListener::onEndOfInstrumentRecovery runs.
    bool reportingInstrumentEnd_ = false;
};

}
