// PacketFraming: whether the messages of a packet frame within it, checked
// without throwing before a packet is taken into the stream.
//
//   |0 header (12) |12 size u16 | SBE header (8) | root (blockLength) ...|
//   |12+size size u16 | ... | end of packet
//
// A packet frames when it holds at least one message (every packet the
// exchange sends carries one: a channel that has nothing to say sends a
// heartbeat message), each size prefix counts at least itself and an SBE
// message header and fits in what is left, each message's root block fits in
// the message, and the last message ends exactly at the end of the packet.
// That is what walking the packet (Packet.h) and constructing each message
// (BinaryMessage.h) require of the bytes, apart from the schema version and
// the template, which are the processing's business: a packet that frames
// can be walked from message to message without running out of its bounds.
//
// The walk reads two 16-bit words per message and allocates nothing; a
// packet that does not frame is described (describeFraming) only when it is
// reported.
//
// Thread safety: reentrant.
#pragma once

#include "cme/protocol/BinaryMessage.h"
#include "cme/protocol/Packet.h"
#include "cme/protocol/WireFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

// What keeps a packet from framing; Framed when nothing does.
struct PacketFraming
{
    enum Enum : std::int32_t
    {
        Framed = 0,
        // The packet header alone, no message after it.
        NoMessage = 1,
        // One byte left where a message's size prefix should begin.
        StrayByte = 2,
        // A size prefix beyond what is left of the packet.
        Overrun = 3,
        // A size prefix too small for the prefix and an SBE message header.
        ShortMessage = 4,
        // A root block running past the end of its message.
        RootOverrun = 5
    };
};

// The outcome of checkFraming: the fault, and where it was found.
struct FramingCheck
{
    PacketFraming::Enum fault = PacketFraming::Framed;
    // Offset in the packet of the message (or byte) at fault.
    std::size_t offset = 0;
    // The size prefix found there (ShortMessage, Overrun, RootOverrun).
    std::size_t declared = 0;
    // Bytes of the packet from that offset to its end.
    std::size_t left = 0;
    // The root block length of the message (RootOverrun).
    std::size_t blockLength = 0;

    bool framed() const noexcept { return fault == PacketFraming::Framed; }
};

// Checks the framing of `size` bytes at `data`, a packet whose 12-byte
// header is there (size at least packetHeaderSize).
inline FramingCheck checkFraming(const char* data, std::size_t size) noexcept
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
        if (messageHeaderSize + blockLength > prefix - 2)
        {
            check.fault = PacketFraming::RootOverrun;
            check.blockLength = blockLength;
            return check;
        }
        offset += prefix;
    }
    return FramingCheck {};
}

inline FramingCheck checkFraming(const Packet& packet) noexcept
{
    return checkFraming(packet.data(), packet.size());
}

// Appends what keeps the packet from framing, one sentence, for example
// "The message at offset 12 declares 51234 bytes, but 40 are left in the
// packet. "; nothing for a packet that frames.
void describeFraming(std::string& out, const FramingCheck& check);

}
