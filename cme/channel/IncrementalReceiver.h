// IncrementalReceiver: the receiver of a channel's A and B incremental
// feeds. It puts their packets into one ordered stream for the realtime
// processor: a packet already handed on is dropped, one that arrives early
// waits in the pending list until the missing ones come or waiting is given
// up.
//
// The pending list is linked through the packets themselves, so holding
// early packets allocates nothing.
//
// Thread safety: called by feed engine workers that hold the channel lock.
#pragma once

#include "cme/channel/ChannelReceiver.h"
#include "cme/channel/PacketChain.h"
#include "cme/channel/base/HandlerSettings.h"
#include "cme/network/SharedPacket.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

template <typename Host>
class IncrementalReceiver : public ChannelReceiver<Host, IncrementalReceiver<Host>>
{
public:
    // Raises the receive event for every copy of a packet. Arbitration and
    // ordering come with realtime processing; until then nothing is handed
    // on.
    void onPacket(SharedPacket& packet) final { this->host().raiseReceive(packet); }

protected:
    // Nothing expected; the wait limits of the incremental feed settings
    // (lostPacketWaitTime converted from microseconds to nanoseconds).
    explicit IncrementalReceiver(const RealtimeFeedSettings& settings) noexcept
        : outOfOrderPacketMaxInterval_(settings.outOfOrderPacketMaxInterval)
        , lostPacketWaitTime_(static_cast<std::int64_t>(settings.lostPacketWaitTime) * 1000)
    {
    }

    ~IncrementalReceiver() { releasePacketChain(pendingHead_, pendingTail_); }

    // Back to the state after construction: nothing expected, nothing
    // delivered, every pending packet released.
    void resetIncrementalReceiver() noexcept
    {
        expectedSeqNumber_ = 0;
        lastDeliveryTime_ = 0;
        releasePacketChain(pendingHead_, pendingTail_);
    }

    // Packet sequence number expected next; 0 when nothing was received
    // since processing was prepared.
    std::uint32_t expectedSeqNumber_ = 0;
    // How far beyond the expected number pending packets may reach.
    std::uint32_t outOfOrderPacketMaxInterval_;
    // Receive time (nanoseconds since 1970) of the packet handed on last.
    std::int64_t lastDeliveryTime_ = 0;
    // Nanoseconds to wait for a missing packet.
    std::int64_t lostPacketWaitTime_;
    // Early packets by ascending sequence number, one reference each.
    SharedPacket* pendingHead_ = nullptr;
    SharedPacket* pendingTail_ = nullptr;
};

}
