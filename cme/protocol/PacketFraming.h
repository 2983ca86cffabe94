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
// The walk reads two 16-bit words per message and allocates nothing. It
// asks of each message only whether its root block fits its size prefix,
// and of the walk whether it ends exactly at the end of the packet (framed),
// which answers every question above at once; only a packet that fails it is
// walked again, out of line, to find its fault. A packet that does not frame
// is described (describeFraming) only when it is reported.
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

// Whether the messages of the `size` bytes at `data`, a packet whose 12-byte
// header is there (size at least packetHeaderSize), frame: checkFraming's
// answer without its fault. A root block that fits its message, together
// with the size and message headers before it, makes the prefix at least 10.
// The walk stays 10 bytes short of the end before it reads a message, so both
// words are readable; a prefix that overruns the packet, or a rest of 1 to 9
// bytes (a stray byte or a message shorter than its headers), leaves the walk
// anywhere but at the end.
inline bool framesWithin(const char* data, std::size_t size) noexcept
{
    constexpr std::size_t shortest = 2 + messageHeaderSize;
    if (size < packetHeaderSize + shortest)
        return false;
    const std::size_t lastStart = size - shortest;
    std::size_t offset = packetHeaderSize;
    do
    {
        const std::size_t prefix = loadLittleEndian<std::uint16_t>(data + offset);
        const std::size_t blockLength = loadLittleEndian<std::uint16_t>(data + offset + 2);
        if (blockLength + shortest > prefix)
            return false;
        offset += prefix;
    } while (offset <= lastStart);
    return offset == size;
}

inline bool framesWithin(const Packet& packet) noexcept
{
    return framesWithin(packet.data(), packet.size());
}

// What keeps the `size` bytes at `data` from framing (size at least
// packetHeaderSize): the first fault, with where it was found. Out of line:
// only a packet that framesWithin refused is asked.
[[gnu::cold]] FramingCheck framingFault(const char* data, std::size_t size) noexcept;

// Checks the framing of `size` bytes at `data`, a packet whose 12-byte
// header is there (size at least packetHeaderSize).
inline FramingCheck checkFraming(const char* data, std::size_t size) noexcept
{
    if (framesWithin(data, size))
        return FramingCheck {};
    return framingFault(data, size);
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
