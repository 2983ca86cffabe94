// One received block of a multicast feed, and the log text of a received
// datagram and of a block (internal).
//
// Thread safety: a block is used by the one thread that drives its feed; the
// append operators are reentrant.
#pragma once

#include "system/ObjectPool.h"
#include "system/RawMessage.h"
#include "time/DateTime.h"

#include "foundation/TextBuilder.h"

#include <cstdint>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// A parsed multicast packet as a feed caches or queues it. The block owns its
// datagram and gives it back to its pool when the block is destroyed. Movable,
// not copyable.
struct MulticastMessageBlock
{
    // The received datagram; may be empty.
    System::pool_ptr<Networking::RawMessage> message;
    Time::DateTime receptionTime;
    // The reception time of the replayed record in replay; receptionTime live.
    Time::DateTime originalReceptionTime;
    // From the packet header, passed on unchanged.
    std::int64_t sentTime = 0;
    // Sequence number of the block's first message.
    std::int32_t sequenceNumber = 0;
    std::int16_t sessionNumber = 0;
    std::int16_t messageCount = 0;
};

}
}
}

namespace Util
{

// Base64 of the datagram's bytes.
TextBuilder& operator<<(TextBuilder& builder, const Networking::RawMessage& message);
// "null" for an empty handle, else Base64 of the datagram's bytes.
TextBuilder& operator<<(TextBuilder& builder, const System::pool_ptr<Networking::RawMessage>& message);
// "MulticastMessageBlock [sessionNumber=...; sequenceNumber=...; messageCount=...;
// receptionTime=YYYYMMDD-hh:mm:ss.fffffffff; originalReceptionTime=...;
// sentTime=...; message=<Base64 or null>]".
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::MulticastMessageBlock& block);

}
}
