// The context that travels with every decoded multicast message to the
// client: which feed received it, in which packet, and when.
//
// The feed fills one MessageInfo per packet and message and hands it by
// reference with each message; a client that keeps it beyond the callback
// copies it.
//
// Thread safety: a plain value.
#pragma once

#include "ice/protocol/MessageStream.h"
#include "ice/protocol/Timestamp.h"

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace Quarn
{
namespace Util
{
class TextBuilder;
}

namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API MessageInfo
{
public:
    MessageInfo() = default;

    // "MessageInfo [feedId=<n>; sessionNumber=<n>; blockSequenceNumber=<n>;
    // numberOfMessages=<n>; sequenceNumber=<n>; rawSentTime=<n>;
    // receiveTime=<YYYYMMDD-hh:mm:ss.fffffffff>;
    // isMessageReceivedDuringSnapshot=<true|false>; isBundled=<true|false>]";
    // originalReceiveTime is not printed. Throws Quarn::OutOfRangeException
    // "dateTime" for a receive time outside years 1 to 9999.
    std::string toString() const;

    // The feed that received the message.
    std::int32_t feedId = -1;
    // The exchange's session number from the packet header.
    std::int16_t sessionNumber = -1;
    // The sequence number of the packet (of its first message).
    std::int32_t blockSequenceNumber = -1;
    std::int32_t numberOfMessages = 0;
    // The packet's sequence number plus the message's index in the packet.
    std::int32_t sequenceNumber = -1;
    // The packet's sent time exactly as in its header.
    std::int64_t rawSentTime = 0;
    Timestamp receiveTime;
    // When the packet was first received, if the feed knows; else receiveTime.
    Timestamp originalReceiveTime;
    // From the snapshot feed, or held back while books were rebuilt from one.
    bool isMessageReceivedDuringSnapshot = false;
    // Inside a bundle of BundleMarker messages.
    bool isBundled = false;
};

template <> struct HasStreamOutput<MessageInfo> : std::true_type
{
};

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::MessageInfo& info);

}
}
