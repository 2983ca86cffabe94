// The receivers of a channel's recovery feeds: instrument definitions (N),
// market-by-price snapshots (S) and market-by-order snapshots (SMBO). Each
// hands every packet to the channel through its link (ReceiverLink of
// ChannelLinks.h), which raises the receive event and passes it to the
// recovery that runs.
//
// Thread safety: called by feed engine workers that hold the channel lock.
#pragma once

#include "cme/channel/ChannelReceiver.h"
#include "cme/network/SharedPacket.h"

namespace Quarn::CME::Telq
{

template <typename Link>
class InstrumentReceiver final : public ChannelReceiver<Link>
{
public:
    explicit InstrumentReceiver(Link link) noexcept : ChannelReceiver<Link>(link) {}

    void onPacket(SharedPacket& packet) override { this->link_.onInstrumentReceived(packet); }
};

// Of either snapshot feed: the market recovery tells its engines apart by
// the packet's source.
template <typename Link>
class SnapshotReceiver final : public ChannelReceiver<Link>
{
public:
    explicit SnapshotReceiver(Link link) noexcept : ChannelReceiver<Link>(link) {}

    void onPacket(SharedPacket& packet) override { this->link_.onSnapshotReceived(packet); }
};

}
