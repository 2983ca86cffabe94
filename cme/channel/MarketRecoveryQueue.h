// MarketRecoveryQueue: what a market recovery reads from the queue of
// incremental packets that wait for it, for ChannelRecovery: where the
// snapshots must start (the packet before the first queued one), where the
// queue is cut once they are in, whether every queued book update below that
// cut names an instrument whose snapshot was applied, and the definitions
// queued below a snapshot packet, which must reach the security database
// before the snapshot looks its instrument up.
//
// It decides nothing: the channel's recovery asks, and acts on the answers.
// Cost: each question walks the queue from its head, once per snapshot
// packet or recovery end, never per incremental packet.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/network/SharedPacket.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

class ChannelEvents;
class ChannelRecovery;
class MessageDispatcher;
class RealtimeProcessor;
template <typename Channel>
class MarketRecovery;

class MarketRecoveryQueue final
{
public:
    MarketRecoveryQueue(RealtimeProcessor& realtime, MarketRecovery<ChannelRecovery>& market,
                        MessageDispatcher& dispatcher, ChannelEvents& events) noexcept
        : realtime_(realtime)
        , market_(market)
        , dispatcher_(dispatcher)
        , events_(events)
    {
    }

    MarketRecoveryQueue(const MarketRecoveryQueue&) = delete;
    MarketRecoveryQueue& operator=(const MarketRecoveryQueue&) = delete;

    // The start point of a market recovery: the packet before the first
    // queued one, or the last one processed when nothing is queued.
    std::uint32_t startPoint() const noexcept;
    // The last packet the applied snapshots account for: below the lower of
    // the engines' cut-offs, or the start point when neither has one.
    std::uint32_t cutOff() const noexcept;
    // Whether every book update queued below the engines' cut-offs names an
    // instrument whose snapshot was applied. A malformed packet is passed
    // over (processing it later fails there).
    bool covered() const;
    // Before a packet of `snapshots` is applied, while processing is
    // suspended: the definitions of the queued packets below its highest
    // LastMsgSeqNumProcessed, each packet once, with its onPacket and
    // onEndOfPacket. A malformed packet is passed over. Stops when a
    // callback stops the channel.
    void releaseDefinitions(const SharedPacket& snapshots);

private:
    struct RecoveredBooks;
    struct PendingDefinitions;
    struct SnapshotLimit;

    RealtimeProcessor& realtime_;
    MarketRecovery<ChannelRecovery>& market_;
    MessageDispatcher& dispatcher_;
    ChannelEvents& events_;
};

}
