// ChannelModel (ChannelModel.h), the recoveries: the packets of the
// instrument and snapshot feeds, live or replayed, the hooks of the
// instrument recovery (from the instrument feed or the instrument cache) and
// of the market recovery from the MBP and MBO snapshot feeds, and the
// recovery after a gap or failure that realtime processing could not get
// over.
#include "cme/channel/ChannelModel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace Quarn::CME::Telq
{

// The recoveries from the instrument and snapshot feeds take replayed
// packets here once they run; until then nothing consumes them.
void ChannelModel::replayInstrument(SharedPacket& packet)
{
    instrumentRecovery_.process(packet);
}

void ChannelModel::replayMarketSnapshot(SharedPacket& packet)
{
    takeSnapshot(packet);
}

// The recoveries take the packets of their feeds while they run; idle, they
// ignore them.
void ChannelModel::onInstrumentReceived(SharedPacket& packet)
{
    raiseReceive(packet);
    // A packet that does not frame must not end the recovery, nor pass for
    // the next one of the loop and make the real one look like a new loop.
    if (instrumentRecovery_.state() == RecoveryState::Running && admitFramed(packet))
        instrumentRecovery_.process(packet);
}

void ChannelModel::onSnapshotReceived(SharedPacket& packet)
{
    raiseReceive(packet);
    if (marketRecovery_.state() == RecoveryState::Running && admitFramed(packet))
        takeSnapshot(packet);
}

void ChannelModel::cacheInstrument(const SharedPacket& packet)
{
    if (instrumentCache_)
        instrumentCache_->cache(packet);
}

void ChannelModel::lowestLastIncrementalProcessed(std::uint32_t mbo, std::uint32_t mbp) noexcept
{
    marketRecovery_.mbo().lowestLastIncrementalProcessed(mbo);
    marketRecovery_.mbp().lowestLastIncrementalProcessed(mbp);
}

// A market recovery that still runs (a failure of realtime processing met
// it) gives way: its snapshots would be applied to the database being
// rebuilt, and its end would resume realtime processing before the
// instruments are in.
void ChannelModel::beginInstrumentRecovery()
{
    if (marketRecovery_.state() == RecoveryState::Running)
        marketRecovery_.stop();
    if (instrumentCache_ && state() != State::Replaying)
        instrumentCache_->clear();
    instrumentRecovery_.restart();
    handleInstrumentRecoveryBegin(nullptr);
    if (state() == State::Processing && !books_.halted_)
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
    if (!books_.halted_)
        notify([&] { handlerListener_->onInstrumentRecovery(handler()); });
    securityProcessor().reset(DropAll);
}

void ChannelModel::onInstrumentRecoveryEstimation(unsigned long count)
{
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [count](std::string& message) {
        message += "Instrument recovery loop consists of ";
        message += std::to_string(count);
        message += " messages. ";
    });
    securityProcessor().estimateSecurities(count);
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
    dispatcher_.onAdministrative(packet, heartbeat,
                     "Security definitions are not available on the feeds yet. Instrument recovery will be "
                     "accomplished at the blank state. ");
}

void ChannelModel::onInstrumentRecoveryUnknown(SharedPacket&, const BinaryMessage& message)
{
    dispatcher_.onUnknownMessage(message.templateId(), "recovering instrument definitions");
}

template <typename Definition>
void ChannelModel::onInstrumentDefinition(SharedPacket& packet, const Definition& definition)
{
    dispatcher_.onMessage(packet, definition);
}

void ChannelModel::onEndOfInstrumentRecovery(const RecoveryCompletionArgs& args)
{
    using Event = RecoveryMachine::Event;
    if (books_.halted_)
        return;
    const RecoveryCompletionStatus::Enum status = args.status();
    handleRecovery(status == RecoveryCompletionStatus::Succeeded ? Event::InstrumentsRecovered
                       : status == RecoveryCompletionStatus::Failed ? Event::InstrumentsFailed
                                                                    : Event::InstrumentLoopRestarted,
                   PacketInterval(), args);
}

void ChannelModel::reportInstrumentEnd(const RecoveryCompletionArgs& args, bool fromCache)
{
    switch (args.status())
    {
    case RecoveryCompletionStatus::Succeeded:
        if (!fromCache && state() == State::Processing)
        {
            if (MulticastFeedCluster* instruments = instrumentCluster_.get())
                instruments->disconnect();
        }
        logText(LogSeverity::Important, LogCategory::Info, channelId_, "Finished recovering instrument definitions. ");
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), args); });
        return;
    case RecoveryCompletionStatus::Restarted:
        if (fromCache)
        {
            const RecoveryCompletionArgs restarted(RecoveryCompletionStatus::Restarted,
                                                   "Instrument definition cache looks like empty yet. Instrument "
                                                   "definitions will be recovered from live feed. ");
            logText(LogSeverity::Important, LogCategory::Warning, channelId_, restarted.details().c_str());
            notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), restarted); });
            return;
        }
        // The cache holds whole loops only: the one begun again refills it.
        if (instrumentCache_ && state() != State::Replaying)
            instrumentCache_->clear();
        logText(LogSeverity::Important, LogCategory::Info, channelId_, args.details().c_str());
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), args); });
        return;
    default:
        if (fromCache)
        {
            const RecoveryCompletionArgs failed(RecoveryCompletionStatus::Failed,
                                                "Failed to recover instrument definitions from cache. "
                                                    + args.details());
            logText(LogSeverity::Important, LogCategory::Error, channelId_, failed.details().c_str());
            notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), failed); });
            return;
        }
        logText(LogSeverity::Important, LogCategory::Error, channelId_, args.details().c_str());
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), args); });
        return;
    }
}

void ChannelModel::recoverInstrumentsFromCache()
{
    cachedInstrumentRecovery_.restart();
    handleInstrumentRecoveryBegin("cache");
    // A replay never touches the cache file: the cache records of the log
    // follow, and the recovery ends at the first record of another feed.
    if (state() == State::Replaying || books_.halted_)
        return;
    try
    {
        NetFeed source;
        source.id = channelId_ + "InstrumentCache";
        source.type = NetFeedType::InstrumentCache;
        source.role = NetFeedRole::A;
        InstrumentCacheReader reader(settings_.instrumentCache);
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
            if (books_.halted_)
                return;
        }
        cachedInstrumentRecovery_.complete(cachedInstrumentRecovery_.cachedLoopComplete());
    }
    catch (...)
    {
        cachedInstrumentRecovery_.abort(caughtText(std::current_exception()).c_str());
    }
}

void ChannelModel::takeCachedInstrument(SharedPacket& packet)
{
    cachedInstrumentRecovery_.take(
        packet, [this](SharedPacket& cached, std::set<std::int32_t>& ids) { onCachedInstrument(cached, ids); });
}

void ChannelModel::replayCachedInstrument(SharedPacket& packet)
{
    if (cachedInstrumentRecovery_.state() != RecoveryState::Running || books_.halted_)
        return;
    try
    {
        takeCachedInstrument(packet);
    }
    catch (...)
    {
        cachedInstrumentRecovery_.abort(caughtText(std::current_exception()).c_str());
    }
}

void ChannelModel::endReplayedCacheRecovery()
{
    if (cachedInstrumentRecovery_.state() != RecoveryState::Running || books_.halted_)
        return;
    try
    {
        cachedInstrumentRecovery_.complete(cachedInstrumentRecovery_.cachedLoopComplete());
    }
    catch (...)
    {
        cachedInstrumentRecovery_.abort(caughtText(std::current_exception()).c_str());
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
#define QUARN_CME_CACHED_DEFINITION(Message)                                                                           void operator()(const Message& definition) const                                                                   {                                                                                                                      ids.insert(definition.securityId());                                                                               channel.dispatcher_.onMessage(packet, definition);                                                                         }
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
        if (books_.halted_)
            return;
    }
    raiseEndProcessing(packet);
}

void ChannelModel::onEndOfCachedInstrumentRecovery(const RecoveryCompletionArgs& args)
{
    if (books_.halted_)
        return;
    handleRecovery(args.status() == RecoveryCompletionStatus::Succeeded ? RecoveryMachine::Event::CacheRecovered
                                                                        : RecoveryMachine::Event::CacheUnusable,
                   PacketInterval(), args);
}

void ChannelModel::beginMarketRecovery()
{
    restartMarketRecovery();
    if (state() != State::Processing || books_.halted_)
        return;
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly && mboSnapshotCluster_)
        mboSnapshotCluster_->connect();
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly && snapshotCluster_)
        snapshotCluster_->connect();
}

void ChannelModel::restartMarketRecovery()
{
    const std::uint32_t start = determineLastIncrementalProcessed();
    marketRecovery_.begin();
    onMarketRecovery();
    if (books_.halted_)
        return;
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly)
    {
        marketRecovery_.mbo().begin(start);
        logText(LogSeverity::Debug, LogCategory::Debug, channelId_, "Recovering market by order. ");
    }
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly)
    {
        marketRecovery_.mbp().begin(start);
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
    const SharedPacket* first = realtime_.queueHead();
    return first != nullptr ? first->seqNumber() - 1 : realtime_.lastSeqNumber();
}

std::uint32_t ChannelModel::calcIncrementalCuttingThreshold()
{
    const std::uint32_t mbo = mboLowestLastIncrementalProcessed();
    const std::uint32_t mbp = mbpLowestLastIncrementalProcessed();
    if (mbo != 0 && mbp != 0)
        return std::min(mbo, mbp) - 1;
    if (std::max(mbo, mbp) != 0)
        return std::max(mbo, mbp) - 1;
    const SharedPacket* first = realtime_.queueHead();
    return first != nullptr ? first->seqNumber() - 1 : realtime_.lastSeqNumber();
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
            if (levels && !channel.marketRecovery_.mbp().recovered(entry.securityId()))
                covered = false;
            if (mbo && !channel.marketRecovery_.mbo().recovered(entry.securityId()))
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
    for (const SharedPacket* queued = realtime_.queueHead();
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
    void operator()(const Message& definition) const { channel.dispatcher_.onMessage(packet, definition); }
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
    SharedPacket*& cursor = realtime_.definitionsCursor();
    while (cursor != nullptr && cursor->seqNumber() < limit.limit && !books_.halted_)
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
                    dispatcher_.onUnknownMessage(message.templateId(), "processing incremental data");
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
    securityProcessor().reset(ResetSelected);
}

// The hooks of the two snapshot engines (MarketRecovery.h, MboRecovery.h),
// told apart by their book.
void ChannelModel::onSnapshotLoopSize(const SnapshotBook& book, unsigned long count)
{
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [&book, count](std::string& message) {
        message += book.name;
        message += " recovery consists of ";
        message += std::to_string(count);
        message += " snapshots. ";
    });
}

void ChannelModel::onSnapshotPacket(SharedPacket& packet)
{
    processPendingDefinitions(packet);
    logPacket(packet);
    raiseBeginProcessing(packet);
}

void ChannelModel::onEndOfSnapshotPacket(SharedPacket& packet)
{
    raiseEndProcessing(packet);
}

void ChannelModel::onSnapshotHeartbeat(const SnapshotBook& book, SharedPacket& packet,
                                       const AdminHeartbeat12& heartbeat)
{
    dispatcher_.onAdministrative(packet, heartbeat, book.blankText);
}

void ChannelModel::onSnapshotUnknown(const SnapshotBook& book, SharedPacket&, const BinaryMessage& message)
{
    dispatcher_.onUnknownMessage(message.templateId(), book.unknownContext);
}

template <typename Message>
void ChannelModel::onRecoveredSnapshot(SharedPacket& packet, const Message& message)
{
    if constexpr (std::is_same_v<Message, SnapshotFullRefresh52> || std::is_same_v<Message, SnapshotFullRefresh38>)
        dispatcher_.onSnapshot(packet, message);
    else
        dispatcher_.onMessage(packet, message);
}

void ChannelModel::onEndOfSnapshotEngine(const SnapshotBook& book, const RecoveryCompletionArgs& args,
                                         std::uint32_t lowest)
{
    if (args.status() != RecoveryCompletionStatus::Succeeded)
    {
        logText(LogSeverity::Debug, LogCategory::Debug, channelId_, args.details().c_str());
        return;
    }
    log(LogSeverity::Debug, LogCategory::Debug, channelId_, [&book, lowest](std::string& message) {
        message += book.name;
        message += " recovery succeeded [lowestLastIncrementalProcessed=";
        message += std::to_string(lowest);
        message += "]. ";
    });
}

void ChannelModel::onEndOfMarketRecovery(const RecoveryCompletionArgs& args)
{
    using Event = RecoveryMachine::Event;
    if (books_.halted_)
        return;
    if (args.status() == RecoveryCompletionStatus::Failed)
    {
        handleRecovery(Event::MarketFailed, PacketInterval(), args);
        return;
    }
    if (!verifyMarketRecovery())
    {
        handleRecovery(Event::MarketIncomplete, PacketInterval(),
                       RecoveryCompletionArgs(RecoveryCompletionStatus::Restarted,
                                              "Recovery data misses snapshots for instruments whose book updates "
                                              "are queued on incremental feed. Market recovery will be restarted. "));
        return;
    }
    handleRecovery(Event::MarketRecovered, PacketInterval(), args);
}

void ChannelModel::reportMarketEnd(const RecoveryCompletionArgs& args)
{
    if (args.status() == RecoveryCompletionStatus::Failed)
        logText(LogSeverity::Important, LogCategory::Error, channelId_, args.details().c_str());
    else if (args.status() == RecoveryCompletionStatus::Restarted)
        logText(LogSeverity::Important, LogCategory::Warning, channelId_, args.details().c_str());
    notify([&] { handlerListener_->onEndOfMarketRecovery(handler(), args); });
}

void ChannelModel::takeSnapshot(SharedPacket& packet)
{
    if (marketRecovery_.state() != RecoveryState::Running || packet.source() == nullptr)
        return;
    if (packet.source()->type == NetFeedType::Snapshot)
        marketRecovery_.mbp().process(packet);
    else if (packet.source()->type == NetFeedType::MboSnapshot)
        marketRecovery_.mbo().process(packet);
}

RecoveryMachine::Facts ChannelModel::recoveryFacts() const noexcept
{
    RecoveryMachine::Facts facts;
    facts.tcp = tcpEnquirer_ != nullptr;
    facts.cache = instrumentCache_ != nullptr;
    facts.joining = realtime_.lastSeqNumber() == 0;
    facts.instrumentsRunning = instrumentRecovery_.state() == RecoveryState::Running;
    return facts;
}

// The road of a gap, a failure or a recovery's end: the machine says what
// follows, this loop does it. Only two actions produce a further event: the
// TCP recovery (its end, once its sessions are closed) and the drain of the
// queue (a gap or failure it met, or its end). So a gap found while draining
// after a TCP recovery is recovered here, after the first recovery's
// sessions ended, by the next turn of the loop; nothing nests. The
// instrument and market recoveries end later, on the packets of their
// feeds, and come back through their hooks.
void ChannelModel::handleRecovery(RecoveryMachine::Event::Enum event, PacketInterval gap, RecoveryCompletionArgs end)
{
    using Action = RecoveryMachine::Action;
    using Event = RecoveryMachine::Event;
    for (;;)
    {
        if (books_.halted_)
            return;
        const RecoveryMachine::Transition transition = recovery_.on(event, recoveryFacts());
        const Event::Enum handled = event;
        bool next = false;
        for (const Action::Enum action : transition)
        {
            if (books_.halted_)
                return;
            switch (action)
            {
            case Action::RaiseGap:
                raiseIncrementalGap(gap);
                break;
            case Action::RaiseFailure:
                raiseError(Issue::RealtimeProcessingFailure, realtime_.failure());
                break;
            case Action::ReportSuspended:
                logText(LogSeverity::Important, LogCategory::Info, channelId_,
                        "Realtime processing suspended due to error. ");
                notify([&] { handlerListener_->onEndOfRealtimeProcessing(handler()); });
                break;
            case Action::RecoverOverTcp:
            {
                TcpRecoveryEnd tcp = recoverIncrementalGap(gap);
                if (tcp.status == TcpRecoveryEnd::Halted)
                    return;
                event = tcp.status == TcpRecoveryEnd::Succeeded ? Event::TcpSucceeded
                    : tcp.status == TcpRecoveryEnd::Failed      ? Event::TcpFailed
                                                                : Event::TcpWaiting;
                end = RecoveryCompletionArgs(tcp.status == TcpRecoveryEnd::Succeeded ? RecoveryCompletionStatus::Succeeded
                                                                                     : RecoveryCompletionStatus::Failed,
                                             std::move(tcp.details));
                next = true;
                break;
            }
            case Action::LogTcpFinished:
                logText(LogSeverity::Important, LogCategory::Info, channelId_,
                        "Finished recovering missed packets using TCP recovery service. ");
                break;
            case Action::ReportTcpEnd:
            {
                const RecoveryCompletionArgs succeeded(RecoveryCompletionStatus::Succeeded);
                notify([&] { handlerListener_->onEndOfTcpRecovery(handler(), succeeded); });
                break;
            }
            case Action::ReportTcpFailure:
                raiseError(Issue::StartOrTcpRecoveryFailure, end.details());
                if (!books_.halted_)
                    notify([&] { handlerListener_->onEndOfTcpRecovery(handler(), end); });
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
                realtime_.skipTo(calcIncrementalCuttingThreshold());
                break;
            case Action::Drain:
            {
                const RealtimeOutcome outcome = realtime_.drain();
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
                recoverInstrumentsFromCache();
                break;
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
                logText(LogSeverity::Important, LogCategory::Info, channelId_,
                        "Finished recovering market from snapshots. ");
                const std::uint32_t cutOff = calcIncrementalCuttingThreshold();
                log(LogSeverity::Debug, LogCategory::Debug, channelId_, [cutOff](std::string& message) {
                    message += "Replaying queued incremental packets [lastIncrementalProcessed=";
                    message += std::to_string(cutOff);
                    message += "]. ";
                });
                break;
            }
            case Action::CloseMarketRecovery:
                if (state() == State::Processing)
                {
                    if (mboSnapshotCluster_)
                        mboSnapshotCluster_->disconnect();
                    if (snapshotCluster_)
                        snapshotCluster_->disconnect();
                }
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

}
