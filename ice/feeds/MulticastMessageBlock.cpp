/*
 * Builds the log text of a block in one TextBuilder: the block's operator appends the header
 * fields and times, then hands the pooled datagram to the handle's operator, which passes the
 * bytes on to be written as Base64.
 */
#include "ice/feeds/MulticastMessageBlock.h"

#include "ice/protocol/ValueText.h"

#include "foundation/Base64Encoding.h"

namespace Quarn
{
namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const Networking::RawMessage& message)
{
    return builder << Base64Source(message.buffer.data(), message.buffer.length());
}

TextBuilder& operator<<(TextBuilder& builder, const System::pool_ptr<Networking::RawMessage>& message)
{
    // Must come before the dereference: a block may hold no datagram, and its text then ends in
    // "message=null]".
    if (message.empty())
        return builder << "null";
    return builder << *message;
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::MulticastMessageBlock& block)
{
    builder << "MulticastMessageBlock [sessionNumber=" << block.sessionNumber;
    builder << "; sequenceNumber=" << block.sequenceNumber;
    builder << "; messageCount=" << block.messageCount;
    builder << "; receptionTime=" << block.receptionTime;
    builder << "; originalReceptionTime=" << block.originalReceptionTime;
    builder << "; sentTime=" << block.sentTime;
    builder << "; message=" << block.message;
    return builder << ']';
}

}
}
