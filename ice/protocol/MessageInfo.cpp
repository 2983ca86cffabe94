/*
 * Gives a message's context its text form: toString() hands the object to textOf, while the append
 * operator writes into a builder the caller owns.
 */
#include "ice/protocol/MessageInfo.h"

#include "ice/protocol/FieldCodec.h"
#include "ice/protocol/ValueText.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

std::string MessageInfo::toString() const
{
    return textOf(*this);
}

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::MessageInfo& info)
{
    // A receive time that cannot be formatted throws midway, when the text up to "receiveTime=" is
    // already in the builder.
    return builder << "MessageInfo [feedId=" << info.feedId << "; sessionNumber=" << info.sessionNumber
                   << "; blockSequenceNumber=" << info.blockSequenceNumber
                   << "; numberOfMessages=" << info.numberOfMessages << "; sequenceNumber=" << info.sequenceNumber
                   << "; rawSentTime=" << info.rawSentTime << "; receiveTime=" << info.receiveTime
                   << "; isMessageReceivedDuringSnapshot=" << info.isMessageReceivedDuringSnapshot
                   << "; isBundled=" << info.isBundled << ']';
}

}
}
