// ChannelRecovery (ChannelRecovery.h), the road of a gap top to bottom: the
// gaps and failures realtime processing returns, the executor of the
// recovery machine (handleRecovery) that every gap, failure and recovery end
// goes through, the TCP recovery of a gap and its hooks, the resumption of
// realtime processing; then the recoveries: the packets of the instrument
// and snapshot feeds, live or replayed, to the recovery that runs and the
// ends the recoveries return to their handling; the instrument recovery
// (from the instrument feed or the instrument cache) and the market recovery
// from the MBP and MBO snapshot feeds, as the machine's actions begin them,
// and the reports of their ends.
#include "cme/channel/ChannelRecovery.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Quarn::CME::Telq
{

ChannelRecovery::ChannelRecovery(RecoveryChannel& channel, ChannelResources& resources, ChannelEvents& events,
                                 const SessionSettings& session, MessageDispatcher& dispatcher,
                                 RealtimeProcessor& realtime)
    : channel_(channel)
    , resources_(resources)
    , events_(events)
    , sessionSettings_(session)
    , dispatcher_(dispatcher)
    , realtime_(realtime)
    , marketRecovery_(*this, events)
    , instrumentRecovery_(*this, events)
    , tcpRecovery_(*this, events)
    , queue_(realtime, marketRecovery_, dispatcher, events)
{
    if (!resources.settings.instrumentCache.empty())
        instrumentCache_ = std::make_unique<InstrumentCache>(resources.settings.instrumentCache);
}

void ChannelRecovery::prepare(const SessionSettings& session)
{
    machine_.start(session.joinRecovery, session.gapAndErrorHandling);
    instrumentRecovery_.reset();
    cachedInstrumentRecovery_.reset();
    marketRecovery_.reset();
}

void ChannelRecovery::stop() noexcept
{
    machine_.on(RecoveryMachine::Event::Stop, RecoveryMachine::Facts());
}

bool ChannelRecovery::marketRecoveryCanHappen(const SessionSettings& session) noexcept
{
    return session.joinRecovery == JoinRecoveryOptions::InstrumentsAndMarketState
        || session.gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing;
}

bool ChannelRecovery::instrumentRecoveryCanHappen(const SessionSettings& session) noexcept
{
    return session.joinRecovery != JoinRecoveryOptions::Disabled
        || session.gapAndErrorHandling == GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState;
}

void ChannelRecovery::chooseTcpRecovery(TcpRecoveryEnquirer* replayed) noexcept
{
    if (replayed != nullptr)
        tcpEnquirer_ = replayed;
    else if (!tcpRecovery_.feeds().empty() && tcpRecoveryService_ != nullptr)
        tcpEnquirer_ = &tcpRecovery_;
    else
        tcpEnquirer_ = nullptr;
}

void ChannelRecovery::clearInstrumentCache()
{
    if (instrumentCache_)
        instrumentCache_->clear();
}

void ChannelRecovery::onRealtimeOutcome(const RealtimeOutcome& outcome)
{
    try
    {
        if (outcome.kind == RealtimeOutcome::Gap)
            onIncrementalGap(outcome.gap);
        else if (outcome.kind == RealtimeOutcome::Failed)
            onRealtimeProcessingFailure();
        else if (outcome.kind == RealtimeOutcome::TakenBack)
            onGapTakenBack();
    }
    catch (...)
    {
        if (outcome.kind == RealtimeOutcome::Gap)
            tellRoadFailure("Cannot handle gap [" + std::to_string(outcome.gap.first) + ","
                            + std::to_string(outcome.gap.last) + "] in incremental data. ");
        else
            tellRoadFailure("Cannot handle failure of realtime processing. ");
    }
}

// What escapes has left the road where it was (an action half done, the
// machine already moved on); the client is told, and decides: a stop and a
// start begin afresh.
void ChannelRecovery::tellRoadFailure(std::string what) noexcept
{
    try
    {
        what += caughtText(std::current_exception());
        events_.raiseError(Issue::RealtimeProcessingFailure, what);
    }
    catch (...)
    {
        // Nothing is left to tell with (the logger failed again, or no
        // memory for the text).
    }
}

void ChannelRecovery::onIncrementalGap(const PacketInterval& interval)
{
    handleRecovery(interval.first == 1 ? RecoveryMachine::Event::JoinGap : RecoveryMachine::Event::Gap, interval,
                   RecoveryCompletionArgs(RecoveryCompletionStatus::Failed));
}

// A market recovery begun for the gap taken back wants snapshots newer
// than the packet before the stray, which the stream may never reach: it
// now wants them newer than the packet before the gap's first, queued in
// the stray's place (what it applied already is newer still).
void ChannelRecovery::onGapTakenBack() noexcept
{
    const std::uint32_t start = queue_.startPoint();
    marketRecovery_.mbo().lowerStart(start);
    marketRecovery_.mbp().lowerStart(start);
}

void ChannelRecovery::onRealtimeProcessingFailure()
{
    handleRecovery(RecoveryMachine::Event::Failure, PacketInterval(),
                   RecoveryCompletionArgs(RecoveryCompletionStatus::Failed));
}

RecoveryMachine::Facts ChannelRecovery::recoveryFacts(RecoveryMachine::Event::Enum event,
                                                      const PacketInterval& gap) const noexcept
{
    RecoveryMachine::Facts facts;
    // A take-back's gap misses no packet (its first number revealed it):
    // nothing for TCP to fetch.
    facts.tcp = tcpEnquirer_ != nullptr && !(event == RecoveryMachine::Event::Gap && gap.first == gap.last);
    facts.cache = instrumentCache_ != nullptr;
    facts.joining = realtime_.lastSeqNumber() == 0;
    return facts;
}

// The road of a gap, a failure or a recovery's end: the machine says what
// follows, this loop does it. Three actions produce a further event: the
// TCP recovery (its end, once its sessions are closed), the drain of the
// queue (a gap or failure it met, or its end) and, live, the recovery from
// the instrument cache (its end, once the file is read). Each comes back to
// this loop as its next turn, so a gap found while draining after a TCP
// recovery is recovered after the first recovery's sessions ended, and no
// action enters this function again. The instrument feed's, the snapshot
// feeds' and a replayed log's recoveries end later, on packets or records
// of their own, and enter it from there.
//
// A callback may stop the channel: the checks come where one returns, at
// each turn and before each action (an action that calls back checks on its
// own before it goes on).
void ChannelRecovery::handleRecovery(RecoveryMachine::Event::Enum event, PacketInterval gap, RecoveryCompletionArgs end)
{
    using Action = RecoveryMachine::Action;
    using Event = RecoveryMachine::Event;
    // The cache recovery's end stays Completing until this loop has handled
    // it, so that the client may select instruments from its report (the
    // feed recovery's end is held as long, by takeInstrument).
    struct CacheEndReported
    {
        CachedInstrumentRecovery& cache;
        ~CacheEndReported() { cache.endReported(); }
    } reported {cachedInstrumentRecovery_};
    for (;;)
    {
        if (events_.halted())
            return;
        const RecoveryMachine::Transition transition = machine_.on(event, recoveryFacts(event, gap));
        const Event::Enum handled = event;
        bool next = false;
        for (const Action::Enum action : transition)
        {
            if (events_.halted())
                return;
            switch (action)
            {
            case Action::RaiseGap:
                raiseIncrementalGap(gap);
                break;
            case Action::RaiseFailure:
                events_.raiseError(Issue::RealtimeProcessingFailure, realtime_.failure());
                break;
            case Action::ReportSuspended:
                events_.logText(LogSeverity::Important, LogCategory::Info, "Realtime processing suspended due to error. ");
                events_.raise(&HandlerListener::onEndOfRealtimeProcessing);
                break;
            case Action::RecoverOverTcp:
            {
                TcpRecoveryEnd tcp = recoverIncrementalGap(gap);
                if (tcp.status == TcpRecoveryEnd::Halted)
                    return;
                event = tcpEvent(tcp, end);
                next = true;
                break;
            }
            case Action::LogTcpFinished:
                events_.logText(LogSeverity::Important, LogCategory::Info, "Finished recovering missed packets using TCP recovery service. ");
                break;
            case Action::ReportTcpEnd:
            {
                const RecoveryCompletionArgs succeeded(RecoveryCompletionStatus::Succeeded);
                events_.raise(&HandlerListener::onEndOfTcpRecovery, succeeded);
                break;
            }
            case Action::ReportTcpFailure:
                events_.raiseError(Issue::StartOrTcpRecoveryFailure, end.details());
                if (!events_.halted())
                    events_.raise(&HandlerListener::onEndOfTcpRecovery, end);
                break;
            case Action::DropPendingTrades:
                // The missing packets are written off: trades that wait for
                // order IDs they might have carried are not paired with later
                // ones.
                if (ChannelBooks* own = dispatcher_.ownBooks())
                    own->dropPendingTrades();
                break;
            case Action::SkipGap:
                realtime_.skipTo(gap.last - 1);
                break;
            case Action::SkipToQueueHead:
            {
                const SharedPacket* first = realtime_.queueHead();
                realtime_.skipTo(first != nullptr ? first->seqNumber() - 1 : 0);
                break;
            }
            case Action::SkipToMarketCutOff:
                realtime_.skipTo(queue_.cutOff());
                break;
            case Action::Drain:
            {
                const RealtimeOutcome outcome = realtime_.resume();
                if (outcome.kind == RealtimeOutcome::Halted)
                    return;
                if (outcome.kind == RealtimeOutcome::Gap)
                {
                    gap = outcome.gap;
                    event = gap.first == 1 ? Event::JoinGap : Event::Gap;
                }
                else
                    event = outcome.kind == RealtimeOutcome::Failed ? Event::Failure : Event::Drained;
                next = true;
                break;
            }
            case Action::RaiseResumed:
                raiseRealtimeProcessingResumed();
                break;
            case Action::BeginInstrumentRecovery:
                beginInstrumentRecovery();
                break;
            case Action::RecoverInstrumentsFromCache:
            {
                // Live, the cache is read to its end here; in a replay its
                // records follow, and their end comes back later.
                const RecoveryOutcome cache = recoverInstrumentsFromCache();
                if (!cache.ended())
                    break;
                event = cacheEvent(cache.end());
                end = cache.end();
                next = true;
                break;
            }
            case Action::ReportInstrumentEnd:
                reportInstrumentEnd(end, handled == Event::CacheRecovered || handled == Event::CacheUnusable);
                break;
            case Action::BeginMarketRecovery:
                beginMarketRecovery();
                break;
            case Action::RestartMarketRecovery:
                restartMarketRecovery();
                break;
            case Action::LogMarketFinished:
            {
                events_.logText(LogSeverity::Important, LogCategory::Info, "Finished recovering market from snapshots. ");
                const std::uint32_t cutOff = queue_.cutOff();
                events_.log(LogSeverity::Debug, LogCategory::Debug, events_.source(), [cutOff](std::string& message) {
                    message += "Replaying queued incremental packets [lastIncrementalProcessed=";
                    message += std::to_string(cutOff);
                    message += "]. ";
                });
                break;
            }
            case Action::CloseMarketRecovery:
                channel_.leaveFeeds(NetFeedType::MboSnapshot);
                channel_.leaveFeeds(NetFeedType::Snapshot);
                marketRecovery_.mbo().dropRecords();
                marketRecovery_.mbp().forgetApplied();
                break;
            case Action::ReportMarketEnd:
                // After a drain, the end of the market recovery it followed.
                reportMarketEnd(handled == Event::Drained ? RecoveryCompletionArgs(RecoveryCompletionStatus::Succeeded)
                                                          : end);
                break;
            }
        }
        if (!next)
            return;
    }
}

void ChannelRecovery::raiseIncrementalGap(const PacketInterval& interval)
{
    events_.raiseWarning(Issue::PacketLoss, "Gap [" + std::to_string(interval.first) + "," + std::to_string(interval.last)
                     + "] detected in incremental data. ");
    if (!events_.halted())
        events_.raise(&HandlerListener::onEndOfRealtimeProcessing);
}

TcpRecoveryEnd ChannelRecovery::recoverIncrementalGap(const PacketInterval& interval)
{
    // A replay serves gaps from its log, whether a service is bound or not;
    // the one it is handed then answers nothing.
    static TcpRecoveryService s_unused {TcpRecoverySettings()};
    return tcpEnquirer_->recover(resources_.settings.channel, interval,
                                 tcpRecoveryService_ != nullptr ? *tcpRecoveryService_ : s_unused);
}

void ChannelRecovery::onTcpRecovery(const PacketInterval&)
{
    events_.logText(LogSeverity::Important, LogCategory::Info, "Recovering missed packets using TCP recovery service. ");
    if (!events_.halted())
        events_.raise(&HandlerListener::onTcpRecovery);
}

void ChannelRecovery::onTcpRecovered(SharedPacket& packet)
{
    // A callback stopped the channel: the conversation ends here, and the
    // recovery with it, without a further report.
    if (events_.halted())
        throw std::runtime_error("Market data processing stopped. ");
    if (!replayRecovered(packet))
    {
        throw std::runtime_error("Replayed packet [seqNumber=" + std::to_string(packet.seqNumber())
                                 + "] does not follow packet [seqNumber="
                                 + std::to_string(realtime_.lastSeqNumber()) + "]. ");
    }
}

bool ChannelRecovery::replayRecovered(SharedPacket& packet)
{
    std::string text;
    try
    {
        events_.logPacket(packet);
        return realtime_.replay(packet);
    }
    catch (const std::exception& e)
    {
        text = e.what();
    }
    catch (...)
    {
        text = "Unidentified error caught. ";
    }
    events_.raiseError(Issue::RealtimeProcessingFailure, text);
    if (!events_.halted() && sessionSettings_.gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
        throw TcpRecoveryAbandoned(text);
    return true;
}

void ChannelRecovery::onEndOfTcpRecovery(const PacketInterval& interval, const RecoveryCompletionArgs& args)
{
    handleRecovery(args.status() == RecoveryCompletionStatus::Succeeded ? RecoveryMachine::Event::TcpSucceeded
                                                                        : RecoveryMachine::Event::TcpFailed,
                   interval, args);
}

void ChannelRecovery::raiseRealtimeProcessingResumed()
{
    if (events_.halted())
        return;
    events_.logText(LogSeverity::Important, LogCategory::Info, "Realtime processing resumed. ");
    events_.raise(&HandlerListener::onRealtimeProcessing);
}


// A restarted loop's end comes before the beginning of the new loop, which
// the packet that revealed it may open: it is taken again after both.
void ChannelRecovery::takeInstrument(SharedPacket& packet)
{
    try
    {
        takeInstrumentPacket(packet);
    }
    catch (...)
    {
        tellRoadFailure("Cannot handle instrument recovery packet [seqNumber=" + std::to_string(packet.seqNumber())
                        + "]. ");
    }
}

void ChannelRecovery::takeInstrumentPacket(SharedPacket& packet)
{
    RecoveryOutcome outcome = instrumentRecovery_.process(packet);
    if (outcome.ended() && outcome.end().status() == RecoveryCompletionStatus::Restarted)
    {
        onEndOfInstrumentRecovery(outcome.end());
        handleInstrumentRecoveryBegin(nullptr);
        outcome = instrumentRecovery_.process(packet);
    }
    if (!outcome.ended())
        return;
    onEndOfInstrumentRecovery(outcome.end());
    instrumentRecovery_.endReported();
}

void ChannelRecovery::takeSnapshot(SharedPacket& packet)
{
    try
    {
        const RecoveryOutcome outcome = marketRecovery_.process(packet);
        if (!outcome.ended())
            return;
        onEndOfMarketRecovery(outcome.end());
        marketRecovery_.endReported();
    }
    catch (...)
    {
        tellRoadFailure("Cannot handle snapshot recovery packet [seqNumber=" + std::to_string(packet.seqNumber())
                        + "]. ");
    }
}

void ChannelRecovery::cacheInstrument(const SharedPacket& packet)
{
    if (instrumentCache_ && !channel_.replaying())
        instrumentCache_->cache(packet);
}

void ChannelRecovery::lowestLastIncrementalProcessed(std::uint32_t mbo, std::uint32_t mbp) noexcept
{
    marketRecovery_.mbo().lowestLastIncrementalProcessed(mbo);
    marketRecovery_.mbp().lowestLastIncrementalProcessed(mbp);
}

// A market recovery that still runs (a failure of realtime processing met
// it) gives way: its snapshots would be applied to the database being
// rebuilt, and its end would resume realtime processing before the
// instruments are in.
void ChannelRecovery::beginInstrumentRecovery()
{
    if (marketRecovery_.state() == RecoveryState::Running)
        marketRecovery_.stop();
    if (instrumentCache_ && !channel_.replaying())
        instrumentCache_->clear();
    instrumentRecovery_.restart();
    handleInstrumentRecoveryBegin(nullptr);
    channel_.joinFeeds(NetFeedType::Instrument);
}

void ChannelRecovery::handleInstrumentRecoveryBegin(const char* source)
{
    events_.log(LogSeverity::Important, LogCategory::Info, events_.source(), [source](std::string& message) {
        message += "Recovering instrument definitions";
        if (source != nullptr)
        {
            message += " [source=";
            message += source;
            message += "]";
        }
        message += ". ";
    });
    if (!events_.halted())
        events_.raise(&HandlerListener::onInstrumentRecovery);
    dispatcher_.securityProcessor().reset(DropAll);
}

void ChannelRecovery::onInstrumentRecoveryEstimation(unsigned long count)
{
    events_.log(LogSeverity::Debug, LogCategory::Debug, events_.source(), [count](std::string& message) {
        message += "Instrument recovery loop consists of ";
        message += std::to_string(count);
        message += " messages. ";
    });
    dispatcher_.securityProcessor().estimateSecurities(count);
}

void ChannelRecovery::onEndOfInstrumentRecovery(const RecoveryCompletionArgs& args)
{
    using Event = RecoveryMachine::Event;
    if (events_.halted())
        return;
    const RecoveryCompletionStatus::Enum status = args.status();
    handleRecovery(status == RecoveryCompletionStatus::Succeeded ? Event::InstrumentsRecovered
                       : status == RecoveryCompletionStatus::Failed ? Event::InstrumentsFailed
                                                                    : Event::InstrumentLoopRestarted,
                   PacketInterval(), args);
}

// The client may select instruments from this callback only: the flag is
// down again however it returns, so a later callback of the same packet or
// of the loop that handles the end finds it down.
void ChannelRecovery::raiseInstrumentEnd(const RecoveryCompletionArgs& args)
{
    struct Raising
    {
        bool& flag;
        const bool before;
        ~Raising() { flag = before; }
    } raising {reportingInstrumentEnd_, reportingInstrumentEnd_};
    reportingInstrumentEnd_ = true;
    events_.raise(&HandlerListener::onEndOfInstrumentRecovery, args);
}

void ChannelRecovery::reportInstrumentEnd(const RecoveryCompletionArgs& args, bool fromCache)
{
    switch (args.status())
    {
    case RecoveryCompletionStatus::Succeeded:
        if (!fromCache)
            channel_.leaveFeeds(NetFeedType::Instrument);
        events_.logText(LogSeverity::Important, LogCategory::Info, "Finished recovering instrument definitions. ");
        raiseInstrumentEnd(args);
        return;
    case RecoveryCompletionStatus::Restarted:
        if (fromCache)
        {
            const RecoveryCompletionArgs restarted(RecoveryCompletionStatus::Restarted,
                                                   "Instrument definition cache looks like empty yet. Instrument "
                                                   "definitions will be recovered from live feed. ");
            events_.logText(LogSeverity::Important, LogCategory::Warning, restarted.details().c_str());
            raiseInstrumentEnd(restarted);
            return;
        }
        // The cache holds whole loops only: the one begun again refills it.
        if (instrumentCache_ && !channel_.replaying())
            instrumentCache_->clear();
        events_.logText(LogSeverity::Important, LogCategory::Info, args.details().c_str());
        raiseInstrumentEnd(args);
        return;
    default:
        if (fromCache)
        {
            const RecoveryCompletionArgs failed(RecoveryCompletionStatus::Failed,
                                                "Failed to recover instrument definitions from cache. "
                                                    + args.details());
            events_.logText(LogSeverity::Important, LogCategory::Error, failed.details().c_str());
            raiseInstrumentEnd(failed);
            return;
        }
        events_.logText(LogSeverity::Important, LogCategory::Error, args.details().c_str());
        raiseInstrumentEnd(args);
        return;
    }
}

RecoveryOutcome ChannelRecovery::recoverInstrumentsFromCache()
{
    cachedInstrumentRecovery_.restart();
    handleInstrumentRecoveryBegin("cache");
    // A replay never touches the cache file: the cache records of the log
    // follow, and the recovery ends at the first record of another feed.
    if (channel_.replaying() || events_.halted())
        return RecoveryOutcome::running();
    try
    {
        NetFeed source;
        source.id = resources_.channelId + "InstrumentCache";
        source.type = NetFeedType::InstrumentCache;
        source.role = NetFeedRole::A;
        InstrumentCacheReader reader(resources_.settings.instrumentCache);
        while (reader.advance() && cachedInstrumentRecovery_.state() == RecoveryState::Running)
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
            if (events_.halted())
                return RecoveryOutcome::running();
        }
    }
    catch (...)
    {
        return cachedInstrumentRecovery_.abort(caughtText(std::current_exception()).c_str());
    }
    return cachedInstrumentRecovery_.complete(cachedInstrumentRecovery_.cachedLoopComplete());
}

RecoveryMachine::Event::Enum ChannelRecovery::tcpEvent(TcpRecoveryEnd& tcp, RecoveryCompletionArgs& end)
{
    using Event = RecoveryMachine::Event;
    end = RecoveryCompletionArgs(tcp.status == TcpRecoveryEnd::Succeeded ? RecoveryCompletionStatus::Succeeded
                                                                         : RecoveryCompletionStatus::Failed,
                                 std::move(tcp.details));
    return tcp.status == TcpRecoveryEnd::Succeeded ? Event::TcpSucceeded
        : tcp.status == TcpRecoveryEnd::Failed     ? Event::TcpFailed
                                                   : Event::TcpWaiting;
}

RecoveryMachine::Event::Enum ChannelRecovery::cacheEvent(const RecoveryCompletionArgs& end) noexcept
{
    return end.status() == RecoveryCompletionStatus::Succeeded ? RecoveryMachine::Event::CacheRecovered
                                                               : RecoveryMachine::Event::CacheUnusable;
}

void ChannelRecovery::reportCacheEnd(const RecoveryOutcome& outcome)
{
    if (outcome.ended())
        handleRecovery(cacheEvent(outcome.end()), PacketInterval(), outcome.end());
}

void ChannelRecovery::takeCachedInstrument(SharedPacket& packet)
{
    cachedInstrumentRecovery_.take(
        packet, [this](SharedPacket& cached, std::set<std::int32_t>& ids) { onCachedInstrument(cached, ids); });
}

void ChannelRecovery::replayCachedInstrument(SharedPacket& packet)
{
    if (cachedInstrumentRecovery_.state() != RecoveryState::Running || events_.halted())
        return;
    try
    {
        takeCachedInstrument(packet);
    }
    catch (...)
    {
        reportCacheEnd(cachedInstrumentRecovery_.abort(caughtText(std::current_exception()).c_str()));
    }
}

void ChannelRecovery::endReplayedCacheRecovery()
{
    if (cachedInstrumentRecovery_.state() != RecoveryState::Running || events_.halted())
        return;
    reportCacheEnd(cachedInstrumentRecovery_.complete(cachedInstrumentRecovery_.cachedLoopComplete()));
}

// The definitions of one cache packet; every other message is passed over.
struct ChannelRecovery::CachedDefinitions
{
    ChannelRecovery& channel;
    SharedPacket& packet;
    std::set<std::int32_t>& ids;

    template <typename Message>
    void operator()(const Message&) const
    {
    }
#define QUARN_CME_CACHED_DEFINITION(Message)                                                                       \
    void operator()(const Message& definition) const                                                               \
    {                                                                                                              \
        ids.insert(definition.securityId());                                                                       \
        channel.dispatcher_.onMessage(packet, definition);                                                         \
    }
    QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_CACHED_DEFINITION)
#undef QUARN_CME_CACHED_DEFINITION
};

void ChannelRecovery::onCachedInstrument(SharedPacket& packet, std::set<std::int32_t>& ids)
{
    events_.logPacket(packet);
    events_.raiseBeginProcessing(packet);
    for (const BinaryMessage& message : static_cast<const Packet&>(packet))
    {
        processTypified(message, CachedDefinitions {*this, packet, ids});
        if (events_.halted())
            return;
    }
    events_.raiseEndProcessing(packet);
}

void ChannelRecovery::beginMarketRecovery()
{
    restartMarketRecovery();
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly)
        channel_.joinFeeds(NetFeedType::MboSnapshot);
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly)
        channel_.joinFeeds(NetFeedType::Snapshot);
}

void ChannelRecovery::restartMarketRecovery()
{
    const std::uint32_t start = queue_.startPoint();
    marketRecovery_.begin();
    onMarketRecovery();
    if (events_.halted())
        return;
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly)
    {
        marketRecovery_.mbo().begin(start);
        events_.logText(LogSeverity::Debug, LogCategory::Debug, "Recovering market by order. ");
    }
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly)
    {
        marketRecovery_.mbp().begin(start);
        events_.logText(LogSeverity::Debug, LogCategory::Debug, "Recovering market by price. ");
    }
}

void ChannelRecovery::onMarketRecovery()
{
    events_.logText(LogSeverity::Important, LogCategory::Info, "Recovering market from snapshots. ");
    events_.raise(&HandlerListener::onMarketRecovery);
    dispatcher_.securityProcessor().reset(ResetSelected);
}

void ChannelRecovery::onSnapshotPacket(SharedPacket& packet)
{
    queue_.releaseDefinitions(packet);
    events_.logPacket(packet);
    events_.raiseBeginProcessing(packet);
}

void ChannelRecovery::onEndOfMarketRecovery(const RecoveryCompletionArgs& args)
{
    using Event = RecoveryMachine::Event;
    if (events_.halted())
        return;
    if (args.status() == RecoveryCompletionStatus::Failed)
    {
        handleRecovery(Event::MarketFailed, PacketInterval(), args);
        return;
    }
    if (!queue_.covered())
    {
        handleRecovery(Event::MarketIncomplete, PacketInterval(),
                       RecoveryCompletionArgs(RecoveryCompletionStatus::Restarted,
                                              "Recovery data misses snapshots for instruments whose book updates "
                                              "are queued on incremental feed. Market recovery will be restarted. "));
        return;
    }
    handleRecovery(Event::MarketRecovered, PacketInterval(), args);
}

void ChannelRecovery::reportMarketEnd(const RecoveryCompletionArgs& args)
{
    if (args.status() == RecoveryCompletionStatus::Failed)
        events_.logText(LogSeverity::Important, LogCategory::Error, args.details().c_str());
    else if (args.status() == RecoveryCompletionStatus::Restarted)
        events_.logText(LogSeverity::Important, LogCategory::Warning, args.details().c_str());
    events_.raise(&HandlerListener::onEndOfMarketRecovery, args);
}

}
