// PacketInfo: one datagram as a packet source (a UDP feed, or the replay
// adaptor of a feed) hands it to its packet processor.
//
// The processor may take the datagram over by moving it out of *message
// (leaving the handle empty); the source then no longer touches it. A source
// reuses one PacketInfo for every datagram: a processor must not keep a
// reference to it, or to the handle, after processNewPacket returns.
//
// A plain value; used on the thread that delivers the datagram.
#pragma once

#include "system/ObjectPool.h"
#include "system/RawMessage.h"
#include "time/DateTime.h"

#include <ace/INET_Addr.h>

namespace Quarn
{
namespace HandlerCore
{
namespace MarketData
{

class UdpFeed;

struct PacketInfo
{
    using Message = System::pool_ptr<Networking::RawMessage>;

    // When the datagram was received (UTC).
    Time::DateTime receptionTime;
    // When it was first received: the reception time for a live datagram, the
    // time stamp of the log record in replay.
    Time::DateTime originalReceptionTime;
    // The UDP feed that received it; null in replay.
    UdpFeed* source = nullptr;
    // The sender; a default address in replay.
    ACE_INET_Addr sender;
    // The handle holding the datagram; never null while the processor runs.
    Message* message = nullptr;
};

}
}
}
