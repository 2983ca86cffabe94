// PacketProcessorIface: the receiver of a UDP feed's datagrams and of its idle
// calls during silence (implemented by the ICE feed, ice/feeds/Feed.h).
//
// Called on the one thread that drives the source: the feed handler's thread
// live, the log player's thread in replay.
#pragma once

#include "ice/handler-core/PacketInfo.h"
#include "time/DateTime.h"

#include <cstddef>

namespace Quarn
{
namespace HandlerCore
{
namespace MarketData
{

class PacketProcessorIface
{
public:
    virtual ~PacketProcessorIface() = default;

    // Part of the interface's contract; no source calls it, and the ICE feed
    // throws from it.
    virtual std::size_t size() const = 0;
    // One datagram (see PacketInfo); fromNetwork is true when a UDP feed
    // received it, false for a replayed one. The processor may take the
    // datagram out of *info.message. What it throws reaches the source.
    virtual void processNewPacket(PacketInfo& info, bool fromNetwork) = 0;
    // Idle processing, called while the source is silent; now is the current
    // UTC time, fromNetwork as above.
    virtual void processHoldOnPackets(const Time::DateTime& now, bool fromNetwork) = 0;
    // Part of the interface's contract; no source calls it, and the ICE feed
    // leaves it empty.
    virtual void reset() = 0;

protected:
    PacketProcessorIface() = default;
    PacketProcessorIface(const PacketProcessorIface&) = default;
    PacketProcessorIface& operator=(const PacketProcessorIface&) = default;
};

}
}
}
