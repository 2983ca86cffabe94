// The receivers of a channel's recovery feeds: instrument definitions (N),
// market-by-price snapshots (S) and market-by-order snapshots (SMBO). Each
// raises the receive event for every packet and hands it to the host's
// receive hook of its feed kind, which passes it to the recovery that runs.
//
// Thread safety: called by feed engine workers that hold the channel lock.
#pragma once

#include "cme/channel/ChannelReceiver.h"
#include "cme/network/SharedPacket.h"

namespace Quarn::CME::Telq
{

template <typename Host>
class InstrumentReceiver : public ChannelReceiver<Host, InstrumentReceiver<Host>>
{
public:
    void onPacket(SharedPacket& packet) final { this->host().onInstrumentReceived(packet); }

protected:
    ~InstrumentReceiver() = default;
};

template <typename Host>
class MbpSnapshotReceiver : public ChannelReceiver<Host, MbpSnapshotReceiver<Host>>
{
public:
    void onPacket(SharedPacket& packet) final { this->host().onMbpSnapshotReceived(packet); }

protected:
    ~MbpSnapshotReceiver() = default;
};

template <typename Host>
class MboSnapshotReceiver : public ChannelReceiver<Host, MboSnapshotReceiver<Host>>
{
public:
    void onPacket(SharedPacket& packet) final { this->host().onMboSnapshotReceived(packet); }

protected:
    ~MboSnapshotReceiver() = default;
};

}
