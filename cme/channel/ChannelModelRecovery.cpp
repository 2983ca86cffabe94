// ChannelModel (ChannelModel.h), the recoveries: the packets of the
// instrument and snapshot feeds, live or replayed, to the recovery that runs
// and the ends the recoveries return to their handling; the instrument
// recovery (from the instrument feed or the instrument cache) and the market
// recovery from the MBP and MBO snapshot feeds, as the recovery machine's
// actions begin them, and the reports of their ends.
#include "cme/channel/ChannelModel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace Quarn::CME::Telq
{

// A restarted loop's end comes before the beginning of the new loop, which
// the packet that revealed it may open: it is taken again after both.
void ChannelModel::takeInstrument(SharedPacket& packet)
{
    // The recovery hands its end back as the outcome and does not act on it; this function carries
    // the end to the recovery machine. A packet that ends nothing leaves at the test below.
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
    // Comes after the handling, so while the reports of the end run, the recovery has not yet been
    // told that its end was reported.
    instrumentRecovery_.endReported();
}

void ChannelModel::takeSnapshot(SharedPacket& packet)
{
    const RecoveryOutcome outcome = marketRecovery_.process(packet);
    if (!outcome.ended())
        return;
    // The end is handled first and marked as reported afterwards, the same order as in
    // takeInstrument.
    onEndOfMarketRecovery(outcome.end());
    marketRecovery_.endReported();
}

void ChannelModel::cacheInstrument(const SharedPacket& packet)
{
    // Without a configured cache this does nothing, and in a replay the cache file is left as it
    // is.
    if (instrumentCache_ && state() != State::Replaying)
        instrumentCache_->cache(packet);
}

void ChannelModel::lowestLastIncrementalProcessed(std::uint32_t mbo, std::uint32_t mbp) noexcept
{
    // Each number goes to the engine of its own kind. Both parameters have the same type, so
    // swapped arguments would compile and move the cut-offs of the wrong book.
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
    // The old content goes before the new loop begins, so that definitions of two loops are not
    // mixed in the cache.
    if (instrumentCache_ && state() != State::Replaying)
        instrumentCache_->clear();
    instrumentRecovery_.restart();
    handleInstrumentRecoveryBegin(nullptr);
    // Feeds are joined live only; in a replay the packets come from the log. The halted check is
    // needed because the client callback raised by handleInstrumentRecoveryBegin may have stopped
    // the channel.
    if (state() == State::Processing && !events_.halted())
    {
        if (MulticastFeedCluster* instruments = instrumentCluster_.get())
            instruments->connect();
    }
}

// Shared by both instrument recoveries: source is null for the feed and "cache" for the cache,
// which gives "Recovering instrument definitions [source=cache]. " in the log.
void ChannelModel::handleInstrumentRecoveryBegin(const char* source)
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
    // The drop follows the callback, so the client is told while the old instruments are still in
    // place. It also runs when the channel is halted.
    securityProcessor().reset(DropAll);
}

void ChannelModel::onInstrumentRecoveryEstimation(unsigned long count)
{
    events_.log(LogSeverity::Debug, LogCategory::Debug, events_.source(), [count](std::string& message) {
        message += "Instrument recovery loop consists of ";
        message += std::to_string(count);
        message += " messages. ";
    });
    // Passes the announced size of the loop on to the security processor, which keeps the
    // instruments.
    securityProcessor().estimateSecurities(count);
}

void ChannelModel::onEndOfInstrumentRecovery(const RecoveryCompletionArgs& args)
{
    using Event = RecoveryMachine::Event;
    // Once the channel is halted the end is dropped: the machine makes no transition and the
    // client gets no report.
    if (events_.halted())
        return;
    const RecoveryCompletionStatus::Enum status = args.status();
    // Any status other than Succeeded and Failed counts as a restarted loop. The interval is empty
    // because this event concerns no gap.
    handleRecovery(status == RecoveryCompletionStatus::Succeeded ? Event::InstrumentsRecovered
                       : status == RecoveryCompletionStatus::Failed ? Event::InstrumentsFailed
                                                                    : Event::InstrumentLoopRestarted,
                   PacketInterval(), args);
}

// Logs the end and raises it to the client. fromCache changes both the texts and the side effects,
// since a recovery from the cache neither joined the instrument feed nor filled the cache.
void ChannelModel::reportInstrumentEnd(const RecoveryCompletionArgs& args, bool fromCache)
{
    switch (args.status())
    {
    case RecoveryCompletionStatus::Succeeded:
        // The instrument feed is left before the client hears of the success. In a replay there is
        // no connection to close.
        if (!fromCache && state() == State::Processing)
        {
            if (MulticastFeedCluster* instruments = instrumentCluster_.get())
                instruments->disconnect();
        }
        events_.logText(LogSeverity::Important, LogCategory::Info, "Finished recovering instrument definitions. ");
        events_.raise(&HandlerListener::onEndOfInstrumentRecovery, args);
        return;
    case RecoveryCompletionStatus::Restarted:
        if (fromCache)
        {
            // The text of args is replaced: for the cache, Restarted means that no usable loop was
            // found in it, not that a loop began again.
            const RecoveryCompletionArgs restarted(RecoveryCompletionStatus::Restarted,
                                                   "Instrument definition cache looks like empty yet. Instrument "
                                                   "definitions will be recovered from live feed. ");
            events_.logText(LogSeverity::Important, LogCategory::Warning, restarted.details().c_str());
            events_.raise(&HandlerListener::onEndOfInstrumentRecovery, restarted);
            return;
        }
        // The cache holds whole loops only: the one begun again refills it.
        if (instrumentCache_ && state() != State::Replaying)
            instrumentCache_->clear();
        events_.logText(LogSeverity::Important, LogCategory::Info, args.details().c_str());
        events_.raise(&HandlerListener::onEndOfInstrumentRecovery, args);
        return;
    // Failed lands here, as would any status without a case of its own.
    default:
        if (fromCache)
        {
            // The cause stays in the text, behind a prefix that tells a cache failure from one of
            // the feed.
            const RecoveryCompletionArgs failed(RecoveryCompletionStatus::Failed,
                                                "Failed to recover instrument definitions from cache. "
                                                    + args.details());
            events_.logText(LogSeverity::Important, LogCategory::Error, failed.details().c_str());
            events_.raise(&HandlerListener::onEndOfInstrumentRecovery, failed);
            return;
        }
        events_.logText(LogSeverity::Important, LogCategory::Error, args.details().c_str());
        events_.raise(&HandlerListener::onEndOfInstrumentRecovery, args);
        return;
    }
}

void ChannelModel::recoverInstrumentsFromCache()
{
    // Restarted before the begin is announced, since the loop below runs only while the state is
    // Running, and in a replay replayCachedInstrument relies on the same state.
    cachedInstrumentRecovery_.restart();
    handleInstrumentRecoveryBegin("cache");
    // A replay never touches the cache file: the cache records of the log
    // follow, and the recovery ends at the first record of another feed.
    if (state() == State::Replaying || events_.halted())
        return;
    // The try covers the opening of the file as well as each packet, so an unreadable cache ends
    // the recovery with a failure instead of throwing at the caller.
    try
    {
        // Declared outside the loop because every packet stores a pointer to it; it has to outlive
        // their handling.
        NetFeed source;
        source.id = resources_.channelId + "InstrumentCache";
        source.type = NetFeedType::InstrumentCache;
        source.role = NetFeedRole::A;
        InstrumentCacheReader reader(resources_.settings.instrumentCache);
        // Stops at the end of the file or as soon as the recovery no longer runs, whichever comes
        // first. The record is advanced before the state is tested, so one more record may be read
        // and left unused.
        while (reader.advance() && cachedInstrumentRecovery_.state() == RecoveryState::Running)
        {
            const Packet stored = reader.packet();
            // The packet is released on each way out of this turn: in the catch block when
            // something throws, otherwise right after it. A new exit between the two must release
            // it too.
            SharedPacket* packet = packetFactory().construct();
            try
            {
                // Has to precede the copy, which would otherwise write past the payload buffer.
                // With a capacity of 1500, a stored packet of 1600 bytes throws here and ends the
                // whole recovery as failed, not just this packet.
                if (stored.size() > packet->capacity())
                    throw std::runtime_error("Cannot receive packet due to lack of capacity [incomingPacketSize="
                                             + std::to_string(stored.size()) + ",packetMaxSize="
                                             + std::to_string(packet->capacity()) + "]. ");
                std::memcpy(packet->payload(), stored.data(), stored.size());
                // The packet refers to its own copy of the bytes, not to those of the reader.
                packet->setData(packet->payload(), stored.size());
                // A stored packet was not received from the network now, so it gets a default
                // timestamp.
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
            // A callback stopped the channel: neither complete nor abort is called, and no end is
            // reported.
            if (events_.halted())
                return;
        }
    }
    catch (...)
    {
        // The temporary string lives until the full call returns, so the pointer stays valid
        // throughout the handling.
        endCachedInstrumentRecovery(caughtText(std::current_exception()).c_str());
        return;
    }
    endCachedInstrumentRecovery(nullptr);
}

// Null means that the records ran out normally and the recovery judges what it collected; a text
// means that it is aborted with that text as the cause.
void ChannelModel::endCachedInstrumentRecovery(const char* failure)
{
    if (failure == nullptr)
    {
        try
        {
            // The recovery is asked first whether the cached loop is complete, and that answer
            // decides how complete ends it.
            const RecoveryOutcome outcome =
                cachedInstrumentRecovery_.complete(cachedInstrumentRecovery_.cachedLoopComplete());
            if (!outcome.ended())
                return;
            onEndOfCachedInstrumentRecovery(outcome.end());
            cachedInstrumentRecovery_.endReported();
            return;
        }
        catch (...)
        {
            // Reached when completing or the handling of the end throws. The nested call has a
            // text, so it takes the abort path below and the recursion goes one level deep.
            endCachedInstrumentRecovery(caughtText(std::current_exception()).c_str());
            return;
        }
    }
    const RecoveryOutcome outcome = cachedInstrumentRecovery_.abort(failure);
    // An abort that yields no end leaves nothing to report.
    if (!outcome.ended())
        return;
    ChannelEvents::notify([&] { onEndOfCachedInstrumentRecovery(outcome.end()); });
    cachedInstrumentRecovery_.endReported();
}

// The common step of the file reader and of a replayed log. The set of ids comes from the
// recovery, which passes it to the callback; onCachedInstrument fills it while dispatching the
// definitions.
void ChannelModel::takeCachedInstrument(SharedPacket& packet)
{
    cachedInstrumentRecovery_.take(
        packet, [this](SharedPacket& cached, std::set<std::int32_t>& ids) { onCachedInstrument(cached, ids); });
}

void ChannelModel::replayCachedInstrument(SharedPacket& packet)
{
    // Cache records that arrive after the recovery has ended are ignored.
    if (cachedInstrumentRecovery_.state() != RecoveryState::Running || events_.halted())
        return;
    try
    {
        takeCachedInstrument(packet);
    }
    catch (...)
    {
        // A bad record ends the recovery as failed and does not break off the replay.
        endCachedInstrumentRecovery(caughtText(std::current_exception()).c_str());
    }
}

void ChannelModel::endReplayedCacheRecovery()
{
    // The state test makes repeated calls harmless: once the recovery has left Running, later
    // records of other feeds change nothing.
    if (cachedInstrumentRecovery_.state() != RecoveryState::Running || events_.halted())
        return;
    endCachedInstrumentRecovery(nullptr);
}

// The definitions of one cache packet; every other message is passed over.
struct ChannelModel::CachedDefinitions
{
    ChannelModel& channel;
    SharedPacket& packet;
    std::set<std::int32_t>& ids;

    // Overload resolution prefers the exact non-template overloads generated below, so this empty
    // one takes just the messages that are no definitions.
    template <typename Message>
    void operator()(const Message&) const
    {
    }
// The id is noted before the dispatch, so it is in the set even if the dispatch throws. As a set,
// it holds an instrument defined twice once.
#define QUARN_CME_CACHED_DEFINITION(Message)                                                                           void operator()(const Message& definition) const                                                                   {                                                                                                                      ids.insert(definition.securityId());                                                                               channel.dispatcher_.onMessage(packet, definition);                                                                         }
    QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_CACHED_DEFINITION)
#undef QUARN_CME_CACHED_DEFINITION
};

void ChannelModel::onCachedInstrument(SharedPacket& packet, std::set<std::int32_t>& ids)
{
    events_.logPacket(packet);
    events_.raiseBeginProcessing(packet);
    for (const BinaryMessage& message : static_cast<const Packet&>(packet))
    {
        // The result is ignored, so a message of unknown type in the cache passes silently;
        // processPendingDefinitions reports one.
        processTypified(message, CachedDefinitions {*this, packet, ids});
        // Any definition may lead to a callback that stops the channel. The rest of the packet is
        // then skipped and its end of processing is not raised.
        if (events_.halted())
            return;
    }
    events_.raiseEndProcessing(packet);
}

void ChannelModel::onEndOfCachedInstrumentRecovery(const RecoveryCompletionArgs& args)
{
    if (events_.halted())
        return;
    // Restarted and Failed lead to the same event; the difference between them survives in args,
    // for the report.
    handleRecovery(args.status() == RecoveryCompletionStatus::Succeeded ? RecoveryMachine::Event::CacheRecovered
                                                                        : RecoveryMachine::Event::CacheUnusable,
                   PacketInterval(), args);
}

void ChannelModel::beginMarketRecovery()
{
    // The engines get their start point before the feeds are joined, so the first snapshot to
    // arrive meets a prepared recovery.
    restartMarketRecovery();
    if (state() != State::Processing || events_.halted())
        return;
    // Options are tested by exclusion: a setting that is neither MbpOnly nor MboOnly joins both
    // feeds. A cluster that does not exist is passed over.
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly && mboSnapshotCluster_)
        mboSnapshotCluster_->connect();
    if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly && snapshotCluster_)
        snapshotCluster_->connect();
}

void ChannelModel::restartMarketRecovery()
{
    // Taken before the callback and the reset below, and given to both engines, so that they
    // recover from the same point.
    const std::uint32_t start = determineLastIncrementalProcessed();
    marketRecovery_.begin();
    onMarketRecovery();
    // onMarketRecovery calls the client, who may have stopped the channel; the engines are then
    // not begun.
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

// The packet before the first queued one, also when that one is a
// heartbeat: a snapshot older than it cannot be joined to the queue, and a
// start point of 0 would let a recovery at the blank state replay from 0,
// which the realtime processor takes for the join and recovers instruments
// again, without end.
std::uint32_t ChannelModel::determineLastIncrementalProcessed()
{
    const SharedPacket* first = realtime_.queueHead();
    // With 105 at the head of the queue the result is 104; with an empty queue it is the number of
    // the last packet processed.
    return first != nullptr ? first->seqNumber() - 1 : realtime_.lastSeqNumber();
}

// Finds the number up to which queued packets can be cut after a market recovery. An engine's
// value of 0 means that it supplies no number.
std::uint32_t ChannelModel::calcIncrementalCuttingThreshold()
{
    const std::uint32_t mbo = mboLowestLastIncrementalProcessed();
    const std::uint32_t mbp = mbpLowestLastIncrementalProcessed();
    // The lower number decides, because the engine that is further behind still needs the packets
    // in between. With mbo 120 and mbp 110 the result is 109, so packet 110 stays above the
    // threshold.
    if (mbo != 0 && mbp != 0)
        return std::min(mbo, mbp) - 1;
    // One of the two is 0 here, so the maximum picks the other: mbo 120 and mbp 0 give 119.
    if (std::max(mbo, mbp) != 0)
        return std::max(mbo, mbp) - 1;
    // Neither engine has a number: the threshold falls back to the packet before the queue, as in
    // determineLastIncrementalProcessed.
    const SharedPacket* first = realtime_.queueHead();
    return first != nullptr ? first->seqNumber() - 1 : realtime_.lastSeqNumber();
}

// Whether every book update queued below the engines' cut-offs names an
// instrument whose snapshot was applied.
struct ChannelModel::RecoveredBooks
{
    const ChannelModel& channel;
    // The two flags tell whether the packet lies within the cut-off of each engine; an engine
    // whose cut-off is lower than the packet is not asked about its instruments.
    bool mbp;
    bool mbo;
    // Starts true and can only turn false, so one uncovered entry decides for the whole packet.
    bool covered = true;

    template <typename Message>
    void operator()(const Message&)
    {
    }
    // levels says whether the entries are to be checked against the MBP engine; the MBO check
    // depends on the member flag alone.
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
    // These messages are checked against both engines, each if its flag is set. The order book
    // messages below pass false and are checked against MBO alone.
    void operator()(const IncrementalRefreshBook46& message) { books(message, mbp); }
    void operator()(const IncrementalRefreshBook32& message) { books(message, mbp); }
    void operator()(const IncrementalRefreshOrderBook47& message) { books(message, false); }
    void operator()(const IncrementalRefreshOrderBook43& message) { books(message, false); }
};

bool ChannelModel::verifyMarketRecovery()
{
    const std::uint32_t mbo = mboLowestLastIncrementalProcessed();
    const std::uint32_t mbp = mbpLowestLastIncrementalProcessed();
    // The walk goes up to the higher cut-off. With mbo 120 and mbp 110, packet 115 is checked
    // against MBO only, and packet 121 ends the loop, which relies on the queue being in ascending
    // order.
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
        // One missing snapshot is enough: onEndOfMarketRecovery then sends the machine
        // MarketIncomplete instead of MarketRecovered.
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
// Unlike the cache visitor, this one keeps no ids: the definitions are dispatched and nothing
// counts them.
#define QUARN_CME_PENDING_DEFINITION(Message)                                                                      \
    void operator()(const Message& definition) const { channel.dispatcher_.onMessage(packet, definition); }
    QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_PENDING_DEFINITION)
#undef QUARN_CME_PENDING_DEFINITION
};

struct ChannelModel::SnapshotLimit
{
    // Remains 0 when the packet holds no snapshot, and then no queued packet lies below it and
    // none is walked.
    std::uint32_t limit = 0;

    template <typename Message>
    void operator()(const Message&)
    {
    }
    template <typename Snapshot>
    void take(const Snapshot& snapshot)
    {
        // A packet may hold several snapshots; the highest number counts, so that the definitions
        // needed by each of them are in.
        limit = std::max<std::uint32_t>(limit, snapshot.lastMsgSeqNumProcessed());
    }
    void operator()(const SnapshotFullRefresh52& snapshot) { take(snapshot); }
    void operator()(const SnapshotFullRefresh38& snapshot) { take(snapshot); }
    void operator()(const SnapshotFullRefreshOrderBook53& snapshot) { take(snapshot); }
    void operator()(const SnapshotFullRefreshOrderBook44& snapshot) { take(snapshot); }
};

void ChannelModel::processPendingDefinitions(const SharedPacket& snapshots)
{
    // Definitions are taken ahead only while realtime processing is suspended.
    if (!suspended())
        return;
    SnapshotLimit limit;
    for (const BinaryMessage& message : static_cast<const Packet&>(snapshots))
        processTypified(message, limit);
    // A reference to the cursor that the realtime processor keeps: progress lasts from one
    // snapshot packet to the next, and a queued packet already walked is not walked again.
    SharedPacket*& cursor = realtime_.definitionsCursor();
    // Strictly below: with a limit of 110, packet 109 is walked and packet 110 is not.
    while (cursor != nullptr && cursor->seqNumber() < limit.limit && !events_.halted())
    {
        SharedPacket& packet = *cursor;
        // Moved on before the packet is processed, so a packet that throws is not tried again with
        // the next snapshot.
        cursor = packet.next();
        bool walked = false;
        try
        {
            events_.raiseBeginProcessing(packet);
            for (const BinaryMessage& message : static_cast<const Packet&>(packet))
            {
                // Book updates and other known messages fall to the empty overload and wait for
                // the later processing of the queue; a false result marks a template that is not
                // known.
                if (!processTypified(message, PendingDefinitions {*this, packet}))
                    events_.onUnknownMessage(message.templateId(), "processing incremental data");
            }
            walked = true;
        }
        catch (...)
        {
            // A malformed packet is passed over here; processing it later
            // fails there.
        }
        // The end is raised only for a packet walked to its last message. It stands outside the
        // try, so what it throws is not swallowed as a malformed packet.
        if (walked)
            events_.raiseEndProcessing(packet);
    }
}

void ChannelModel::onMarketRecovery()
{
    events_.logText(LogSeverity::Important, LogCategory::Info, "Recovering market from snapshots. ");
    events_.raise(&HandlerListener::onMarketRecovery);
    // Not DropAll as for an instrument recovery: the snapshots to come must still find their
    // instruments.
    securityProcessor().reset(ResetSelected);
}

void ChannelModel::onSnapshotPacket(SharedPacket& packet)
{
    // Goes first so that the begin and end callbacks of the queued packets do not fall between
    // those of the snapshot packet.
    processPendingDefinitions(packet);
    events_.logPacket(packet);
    events_.raiseBeginProcessing(packet);
}

void ChannelModel::onEndOfMarketRecovery(const RecoveryCompletionArgs& args)
{
    using Event = RecoveryMachine::Event;
    if (events_.halted())
        return;
    // A failed recovery is passed on at once; the check of the queue matters only for snapshots
    // that were applied in full.
    if (args.status() == RecoveryCompletionStatus::Failed)
    {
        handleRecovery(Event::MarketFailed, PacketInterval(), args);
        return;
    }
    if (!verifyMarketRecovery())
    {
        // The original args are replaced, so the client sees Restarted with this explanation
        // although the recovery itself did not fail.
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
    // A success writes no log line here; the callback below is raised for every status.
    if (args.status() == RecoveryCompletionStatus::Failed)
        events_.logText(LogSeverity::Important, LogCategory::Error, args.details().c_str());
    else if (args.status() == RecoveryCompletionStatus::Restarted)
        events_.logText(LogSeverity::Important, LogCategory::Warning, args.details().c_str());
    events_.raise(&HandlerListener::onEndOfMarketRecovery, args);
}

}
