// MarketRecoveryQueue (MarketRecoveryQueue.h): the queue's side of a market
// recovery, read through the message walks of the protocol area.
#include "cme/channel/MarketRecoveryQueue.h"

#include "cme/channel/ChannelEvents.h"
#include "cme/channel/MarketRecovery.h"
#include "cme/channel/MessageDispatcher.h"
#include "cme/channel/RealtimeProcessor.h"

#include <algorithm>

namespace Quarn::CME::Telq
{

// A snapshot older than the packet before the first queued one, also when
// that one is a heartbeat, cannot be joined to the queue; and a start point
// of 0 would let a recovery at the blank state replay from 0, which the
// realtime processor takes for the join and recovers instruments again,
// without end.
std::uint32_t MarketRecoveryQueue::startPoint() const noexcept
{
    // With 120 at the head of the queue this gives 119; an empty queue falls back on the realtime
    // processor's own position.
    const SharedPacket* first = realtime_.queueHead();
    return first != nullptr ? first->seqNumber() - 1 : realtime_.lastSeqNumber();
}

std::uint32_t MarketRecoveryQueue::cutOff() const noexcept
{
    const std::uint32_t mbo = market_.mbo().lowestLastIncrementalProcessed();
    const std::uint32_t mbp = market_.mbp().lowestLastIncrementalProcessed();
    // The lower value rules because one queue feeds both kinds of book: 500 and 480 give 479,
    // which leaves 480 itself to be processed, in line with the >= test of bookProcessing.
    if (mbo != 0 && mbp != 0)
        return std::min(mbo, mbp) - 1;
    // One engine has no value here, so the maximum picks the other: 0 and 480 give 479. Taking the
    // minimum would wrap 0 - 1 round to 4294967295.
    if (std::max(mbo, mbp) != 0)
        return std::max(mbo, mbp) - 1;
    return startPoint();
}

// Visitor for the messages of one queued packet. The two flags say which engines' snapshots must
// account for that packet; `covered` starts true and can only fall to false, so one missing
// instrument decides for the whole packet.
struct MarketRecoveryQueue::RecoveredBooks
{
    const MarketRecovery<ChannelRecovery>& market;
    bool mbp;
    bool mbo;
    bool covered = true;

    // Takes the messages without book entries; the exact overloads below win over it for book
    // updates.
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
            if (levels && !market.mbp().recovered(entry.securityId()))
                covered = false;
            // Asked for price book messages too, since these can also carry order updates. An
            // instrument whose parts are still being collected counts as not recovered.
            if (mbo && !market.mbo().recovered(entry.securityId()))
                covered = false;
        }
    }
    void operator()(const IncrementalRefreshBook46& message) { books(message, mbp); }
    void operator()(const IncrementalRefreshBook32& message) { books(message, mbp); }
    // Order book messages carry no price levels, so only the market-by-order engine is asked.
    void operator()(const IncrementalRefreshOrderBook47& message) { books(message, false); }
    void operator()(const IncrementalRefreshOrderBook43& message) { books(message, false); }
};

bool MarketRecoveryQueue::covered() const
{
    const std::uint32_t mbo = market_.mbo().lowestLastIncrementalProcessed();
    const std::uint32_t mbp = market_.mbp().lowestLastIncrementalProcessed();
    // The walk runs to the higher value and each packet is then judged per engine. With mbo 480
    // and mbp 500, packet 490 is checked for levels only, packet 470 for both.
    const std::uint32_t limit = std::max(mbo, mbp);
    for (const SharedPacket* queued = realtime_.queueHead();
         queued != nullptr && queued->seqNumber() <= limit; queued = queued->next())
    {
        RecoveredBooks books {market_, queued->seqNumber() <= mbp, queued->seqNumber() <= mbo};
        try
        {
            for (const BinaryMessage& message : static_cast<const Packet&>(*queued))
                processTypified(message, books);
        }
        catch (...)
        {
            // The result gathered before the exception is dropped with the packet, and the loop
            // goes on with the next one.
            continue;
        }
        if (!books.covered)
            return false;
    }
    return true;
}

// Forwards instrument definitions alone; other known messages fall to the empty template, so book
// updates are not applied ahead of their turn.
struct MarketRecoveryQueue::PendingDefinitions
{
    MessageDispatcher& dispatcher;
    SharedPacket& packet;

    template <typename Message>
    void operator()(const Message&) const
    {
    }
#define QUARN_CME_PENDING_DEFINITION(Message)                                                                      \
    void operator()(const Message& definition) const { dispatcher.onMessage(packet, definition); }
    QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_PENDING_DEFINITION)
#undef QUARN_CME_PENDING_DEFINITION
};

struct MarketRecoveryQueue::SnapshotLimit
{
    // Stays 0 when the packet holds no snapshot, and then nothing is released.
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

// The cursor moves past a packet before it is walked: a packet whose walk
// fails is passed over for good, and processing it later fails there.
void MarketRecoveryQueue::releaseDefinitions(const SharedPacket& snapshots)
{
    if (!realtime_.suspended())
        return;
    SnapshotLimit limit;
    // Runs outside the try block: an exception here reaches the caller before the cursor has
    // moved.
    for (const BinaryMessage& message : static_cast<const Packet&>(snapshots))
        processTypified(message, limit);
    // A reference to the processor's own pointer, so the advance outlives this call and the next
    // snapshot packet resumes where this one stopped.
    SharedPacket*& cursor = realtime_.definitionsCursor();
    while (cursor != nullptr && cursor->seqNumber() < limit.limit && !events_.halted())
    {
        SharedPacket& packet = *cursor;
        cursor = packet.next();
        bool walked = false;
        try
        {
            events_.raiseBeginProcessing(packet);
            for (const BinaryMessage& message : static_cast<const Packet&>(packet))
            {
                if (!processTypified(message, PendingDefinitions {dispatcher_, packet}))
                    events_.onUnknownMessage(message.templateId(), "processing incremental data");
            }
            walked = true;
        }
        catch (...)
        {
        }
        // The end is raised only after a complete walk; a packet that threw gets none.
        if (walked)
            events_.raiseEndProcessing(packet);
    }
}

}
