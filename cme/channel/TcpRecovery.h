// The recovery of missed incremental packets from the exchange's TCP replay
// service.
//
// TcpRecoveryEnquirer is what gap handling asks for the missing packets; the
// channel has one while it has TCP feeds and a bound service.
// TcpRecovery<Host> is the channel's own enquirer and the consumer of the
// packets a replay session delivers.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/RealtimeProcessor.h"
#include "cme/network/ReplayConsumer.h"
#include "cme/network/TcpFeed.h"
#include "cme/network/TcpRecoveryService.h"

#include <memory>
#include <vector>

namespace Quarn::CME::Telq
{

class TcpRecoveryEnquirer
{
public:
    // Fetches the packets of `interval` of channel `channel` from `service`
    // and has them processed.
    virtual void recover(unsigned int channel, const PacketInterval& interval, TcpRecoveryService& service) = 0;

protected:
    ~TcpRecoveryEnquirer() = default;
};

// Until the recovery sessions are driven from here, the channel has TCP
// feeds but asks for nothing: recover returns at once and no packet is
// replayed.
template <typename Host>
class TcpRecovery : public TcpRecoveryEnquirer, private ReplayConsumer
{
public:
    void recover(unsigned int, const PacketInterval&, TcpRecoveryService&) override {}

protected:
    TcpRecovery() = default;
    ~TcpRecovery() = default;

    // The channel's TCP feeds, one per historical connection, in file order.
    std::vector<std::shared_ptr<TcpFeed>> tcpFeeds_;
    // The enquirer of gap handling: this one while the channel has TCP
    // feeds and a bound service, else null.
    TcpRecoveryEnquirer* tcpRecovery_ = nullptr;

private:
    void onReplay(SharedPacket&) override {}
};

}
