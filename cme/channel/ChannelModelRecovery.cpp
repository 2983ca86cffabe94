// ChannelModel (ChannelModel.h), the recoveries: the packets of the
// instrument and snapshot feeds, live or replayed, the hooks of the
// instrument recovery (from the instrument feed or the instrument cache) and
// of the market recovery from the MBP and MBO snapshot feeds, and the
// recovery after a gap or failure that realtime processing could not get
// over.
#include "cme/channel/ChannelModelMessages.h"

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
    if (books_.halted_)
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
        if (!books_.halted_)
            beginMarketRecovery();
        return;
    case RecoveryCompletionStatus::Failed:
        logText(LogSeverity::Important, LogCategory::Error, channelId_, args.details().c_str());
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), args); });
        if (!books_.halted_)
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
        if (books_.halted_)
            return;
    }
    raiseEndProcessing(packet);
}

void ChannelModel::onEndOfCachedInstrumentRecovery(const RecoveryCompletionArgs& args)
{
    if (books_.halted_)
        return;
    switch (args.status())
    {
    case RecoveryCompletionStatus::Succeeded:
        logText(LogSeverity::Important, LogCategory::Info, channelId_, "Finished recovering instrument definitions. ");
        notify([&] { handlerListener_->onEndOfInstrumentRecovery(handler(), args); });
        if (!books_.halted_)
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
    if (!books_.halted_)
        beginInstrumentRecovery();
}

// After a join that asks for no market state, realtime processing resumes
// at once from the first queued packet, without the resumption notice.
void ChannelModel::beginMarketRecovery()
{
    if (realtime_.lastSeqNumber() == 0
        && sessionSettings_.joinRecovery != JoinRecoveryOptions::InstrumentsAndMarketState)
    {
        const SharedPacket* first = realtime_.queueHead();
        resume(first != nullptr ? first->seqNumber() - 1 : 0);
        return;
    }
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
    onAdministrative(packet, heartbeat, book.blankText);
}

void ChannelModel::onSnapshotUnknown(const SnapshotBook& book, SharedPacket&, const BinaryMessage& message)
{
    onUnknownMessage(message.templateId(), book.unknownContext);
}

template <typename Message>
void ChannelModel::onRecoveredSnapshot(SharedPacket& packet, const Message& message)
{
    if constexpr (std::is_same_v<Message, SnapshotFullRefresh52> || std::is_same_v<Message, SnapshotFullRefresh38>)
        onSnapshot(packet, message);
    else
        onMessage(packet, message);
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
    if (books_.halted_)
        return;
    if (args.status() == RecoveryCompletionStatus::Failed)
    {
        logText(LogSeverity::Important, LogCategory::Error, channelId_, args.details().c_str());
        notify([&] { handlerListener_->onEndOfMarketRecovery(handler(), args); });
        if (books_.halted_)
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
        if (!books_.halted_)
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
    marketRecovery_.mbo().dropRecords();
    marketRecovery_.mbp().forgetApplied();
    if (books_.halted_)
        return;
    notify([&] { handlerListener_->onEndOfMarketRecovery(handler(), args); });
    raiseRealtimeProcessingResumed();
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

// After a gap no TCP recovery repaired, or a failure of realtime
// processing: instruments and then market state, or market state alone. An
// instrument recovery that runs (a queued packet failed behind it) goes on
// under RecoverMarketState: its end recovers the market, or resumes realtime
// processing, once the instruments are in; a market recovery begun now
// would resume realtime processing before that.
void ChannelModel::beginRecoveryFromFailure()
{
    if (books_.halted_)
        return;
    if (sessionSettings_.gapAndErrorHandling == GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState)
        beginInstrumentRecovery();
    else if (instrumentRecovery_.state() != RecoveryState::Running)
        beginMarketRecovery();
}

}
