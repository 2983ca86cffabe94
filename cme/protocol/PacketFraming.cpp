/*
 * Walks a packet from its first message to find the first fault, and turns such a result into a
 * sentence. The tests on each message run in an order where one makes the next read or subtraction
 * valid: two bytes for the prefix, the prefix against the rest, room for the headers, then the
 * root block. The result carries the numbers of the message where the walk stopped.
 */
#include "cme/protocol/PacketFraming.h"

namespace Quarn::CME::Telq
{

FramingCheck framingFault(const char* data, std::size_t size) noexcept
{
    FramingCheck check;
    std::size_t offset = packetHeaderSize;
    if (size <= offset)
    {
        check.fault = PacketFraming::NoMessage;
        check.offset = offset;
        return check;
    }
    while (offset < size)
    {
        const std::size_t left = size - offset;
        check.offset = offset;
        check.left = left;
        if (left < 2)
        {
            // After earlier messages, declared still holds the last one's prefix; the text for
            // this fault does not use it.
            check.fault = PacketFraming::StrayByte;
            return check;
        }
        const std::size_t prefix = loadLittleEndian<std::uint16_t>(data + offset);
        check.declared = prefix;
        if (prefix > left)
        {
            check.fault = PacketFraming::Overrun;
            return check;
        }
        if (prefix < 2 + messageHeaderSize)
        {
            check.fault = PacketFraming::ShortMessage;
            return check;
        }
        const std::size_t blockLength = loadLittleEndian<std::uint16_t>(data + offset + 2);
        // The prefix is at least 10 here, so the subtraction cannot wrap. A prefix of 30 leaves 28
        // bytes, 8 of them header: a root block of 20 fits, one of 21 is a fault.
        if (messageHeaderSize + blockLength > prefix - 2)
        {
            check.fault = PacketFraming::RootOverrun;
            check.blockLength = blockLength;
            return check;
        }
        // The prefix lies between 10 and left, so the walk moves on each time and cannot step past
        // size.
        offset += prefix;
    }
    // A fresh result, because check holds the position of the last message.
    return FramingCheck {};
}

void describeFraming(std::string& out, const FramingCheck& check)
{
    const std::string offset = std::to_string(check.offset);
    switch (check.fault)
    {
    case PacketFraming::Framed:
        return;
    case PacketFraming::NoMessage:
        out += "The packet holds its 12-byte header and no message. ";
        return;
    case PacketFraming::StrayByte:
        out += "One byte is left at offset " + offset + ", too few for the size of a message. ";
        return;
    case PacketFraming::Overrun:
        out += "The message at offset " + offset + " declares " + std::to_string(check.declared) + " bytes, but "
            + std::to_string(check.left) + " are left in the packet. ";
        return;
    case PacketFraming::ShortMessage:
        out += "The message at offset " + offset + " declares " + std::to_string(check.declared)
            + " bytes, fewer than the 10 of its size and SBE message header. ";
        return;
    case PacketFraming::RootOverrun:
        out += "The message at offset " + offset + " declares " + std::to_string(check.declared)
            + " bytes, too few for its SBE message header and root block of " + std::to_string(check.blockLength)
            + " bytes. ";
        return;
    }
    out += "Its framing fault " + std::to_string(static_cast<int>(check.fault)) + " is unknown. ";
}

}
