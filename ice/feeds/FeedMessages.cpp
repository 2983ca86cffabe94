/*
 * Walks the messages of a block through the datagram's bytes, from the end of the packet header,
 * and hands them to the dispatcher between the client's begin and end callbacks. Fragment wrappers
 * are gathered in fragments_ first, and the rebuilt message takes its own checked way to the same
 * dispatcher. messageInfo_ is shared by the callbacks of a block and its sequence number moves on
 * with each message. Since a callback may reset the feed, resetCount_ is compared with its value
 * from before the block.
 */
#include "ice/feeds/Feed.h"

#include "ice/protocol/FieldCodec.h"
#include "ice/protocol/TimeConversion.h"

#include "foundation/Exception.h"
#include "foundation/TextBuilder.h"

#include <stdexcept>
#include <string>

// A feed's blocks taken apart: the walk that names the message of a block
// that does not frame, and the messages of a block handed to the
// dispatcher.

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

using Logging::LogLevels;

namespace
{

void addFrame(Quarn::Exception& e, const std::string& function)
{
    e.frames.push_back(ExceptionInfo(function, std::string(), -1));
}

}

// Returns false on every path: its work is to find the first message that does not fit and report
// the datagram as stray with that message's number and, if its header is there, its type.
bool Feed::refuseFraming(const MulticastMessageBlock& block, const Util::ByteBuffer& bytes)
{
    const char* position = reinterpret_cast<const char*>(bytes.data()) + PACKET_HEADER_SIZE;
    // The datagram must hold at least the packet header, or this unsigned subtraction wraps to a
    // huge count.
    std::size_t left = bytes.length() - PACKET_HEADER_SIZE;
    for (std::int32_t index = 0; index < block.messageCount; ++index)
    {
        // Added as unsigned because a signed sum past 2147483647 would be undefined; the number
        // after it is printed as -2147483648.
        const std::uint32_t sequence
            = static_cast<std::uint32_t>(block.sequenceNumber) + static_cast<std::uint32_t>(index);
        if (left < HEADER_SIZE)
        {
            Util::TextBuilder text;
            text << "Not enough data to parse message with sequence number " << static_cast<std::int32_t>(sequence)
                 << " (has " << left << " bytes but required " << HEADER_SIZE << " bytes)\n    at processNewPacket";
            dropStrayDatagram(KnownErrors::Generic, text.text());
            return false;
        }
        const char type = position[0];
        const std::size_t bodyLength = Wire::load<std::uint16_t>(position + 1);
        // The length field does not count the message header: a field of 20 means a step of 20 +
        // HEADER_SIZE bytes.
        const std::size_t size = bodyLength + HEADER_SIZE;
        if (bodyLength > MAX_BODY_LENGTH || size > left)
        {
            Util::TextBuilder text;
            text << "Not enough data to parse " << MulticastMessageDispatcher::getTypeName(type)
                 << " with sequence number " << static_cast<std::int32_t>(sequence) << "\n    at processNewPacket";
            dropStrayDatagram(KnownErrors::Generic, text.text());
            return false;
        }
        position += size;
        left -= size;
    }
    // Not reached: this walk makes the tests that failed the fast one.
    return false;
}

void Feed::processIncomingMessageBlock(
    const MulticastMessageBlock& block, const Networking::RawMessage* datagram, bool fromQueue)
{
    if (logPackets_ && logger_ != nullptr)
        logger_->log(msg(LogLevels::Debug) << "MulticastMessageBlock [sessionNumber=" << block.sessionNumber
                                           << "; sequenceNumber=" << block.sequenceNumber
                                           << "; messageCount=" << block.messageCount << ']');
    // A block without messages causes no client callbacks and leaves messageInfo_ as the previous
    // block set it.
    if (block.messageCount == 0)
        return;

    messageInfo_.receiveTime = TimeConversion::fromDateTime(block.receptionTime);
    // A default-constructed original time stands for none given, and the receive time takes its
    // place.
    messageInfo_.originalReceiveTime = block.originalReceptionTime == Time::DateTime()
        ? messageInfo_.receiveTime
        : TimeConversion::fromDateTime(block.originalReceptionTime);
    // The client is given the registered session number here, not the one the block carries.
    messageInfo_.sessionNumber = static_cast<std::int16_t>(registeredSessionNumber_);
    messageInfo_.blockSequenceNumber = block.sequenceNumber;
    messageInfo_.sequenceNumber = block.sequenceNumber;
    messageInfo_.numberOfMessages = block.messageCount;
    messageInfo_.rawSentTime = block.sentTime;
    messageInfo_.isMessageReceivedDuringSnapshot = fromQueue || feedType_ == FeedType::Snapshot;
    messageInfo_.isBundled = false;

    // Read before the begin callback, so that a reset made there is noticed as well as one made by
    // a message.
    const std::uint64_t resets = resetCount_;
    client_.invokeMulticastMessageBlockBegin(feedType_, messageInfo_);
    if (datagram == nullptr)
        throw std::logic_error("Smart pointer pool_ptr<> is empty.");
    // A reset made by a callback ends the block's messages: they belong to
    // the state it dropped.
    if (resetCount_ == resets)
        processMessages(block, *datagram, resets);
    // Also reached after a reset, so begin is still paired with end; an exception thrown by a
    // message skips it.
    client_.invokeMulticastMessageBlockEnd(feedType_);
}

void Feed::processMessages(
    const MulticastMessageBlock& block, const Networking::RawMessage& datagram, std::uint64_t resets)
{
    // Every block here framed before it took its number (framesWhole): each
    // of its messages lies whole within the datagram, and is not checked
    // again.
    const char* position = reinterpret_cast<const char*>(datagram.buffer.data()) + PACKET_HEADER_SIZE;
    for (std::int32_t index = 0; index < block.messageCount; ++index)
    {
        const char type = position[0];
        const std::size_t size = Wire::load<std::uint16_t>(position + 1) + HEADER_SIZE;
        // messageInfo_ outlives the message, so a flag set during one would otherwise carry over
        // to the next.
        messageInfo_.isBundled = false;
        try
        {
            if (type == FragmentWrapper::messageType_)
            {
                // True once the wrapper completes a message, which is then dispatched under that
                // last wrapper's sequence number.
                if (fragments_.process(position, size))
                {
                    log(msg(LogLevels::Debug) << "All message fragments successfully received.");
                    dispatchMessage(fragments_.payload(), fragments_.payloadSize());
                }
            }
            else
            {
                dispatcher_.deserializeAndDispatch(type, position, size, messageInfo_, client_);
            }
        }
        catch (Quarn::Exception& e)
        {
            // The type named is that of the message in the datagram, so a failure in a rebuilt
            // message is reported under the wrapper's type. The bare throw keeps the exception's
            // own type, and the rest of the block is abandoned.
            Util::TextBuilder function;
            function << "parsing messageType " << MulticastMessageDispatcher::getTypeName(type)
                     << " with sequenceNumber " << messageInfo_.sequenceNumber;
            addFrame(e, function.text());
            throw;
        }
        // Every message takes one number, a fragment wrapper too, even when it completes nothing.
        messageInfo_.sequenceNumber
            = static_cast<std::int32_t>(static_cast<std::uint32_t>(messageInfo_.sequenceNumber) + 1u);
        position += size;
        if (resetCount_ != resets)
            return;
    }
}

// The framing check of the datagram covers the wrappers, not the message inside them, so its
// header and length are tested here. A failure throws instead of dropping the datagram, and
// processMessages adds its frame on the way out.
void Feed::dispatchMessage(const char* data, std::size_t size)
{
    if (size == 0)
        throw DomainException("Fragment wrappers rebuilt an empty message");
    if (size < HEADER_SIZE)
    {
        Util::TextBuilder text;
        text << "Not enough data to parse message with sequence number " << messageInfo_.sequenceNumber << " (has "
             << size << " bytes but required " << HEADER_SIZE << " bytes)";
        throw DomainException(text.text());
    }
    const char type = data[0];
    const std::size_t bodyLength = Wire::load<std::uint16_t>(data + 1);
    if (bodyLength > MAX_BODY_LENGTH || bodyLength + HEADER_SIZE > size)
    {
        Util::TextBuilder text;
        text << "Not enough data to parse " << MulticastMessageDispatcher::getTypeName(type)
             << " with sequence number " << messageInfo_.sequenceNumber;
        throw DomainException(text.text());
    }
    // Only the message's own length is passed on: of a 50-byte payload whose header and body make
    // 40, the last 10 bytes are ignored. The call goes straight to the dispatcher, so a rebuilt
    // message is not itself taken as a fragment.
    dispatcher_.deserializeAndDispatch(type, data, bodyLength + HEADER_SIZE, messageInfo_, client_);
}

}
}
}
}
