// touchedSecurities: which securities the messages of an incremental packet
// may have left their mark on (books, RptSeq, market-by-order marks), read
// again from the packet. The realtime processor asks it when a packet it
// processed turns out to be no packet of the stream (the take-back,
// RealtimeProcessor.h): those securities are reset, the others keep their
// state. Cold path only: it walks the packet once more.
//
// Thread safety: a plain function of the packet's bytes.
#pragma once

#include "cme/protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quarn::CME::Telq
{

// Appends to `ids` (each once) the SecurityID of every entry of the
// packet's book, trade, statistics, limits and volume messages and of its
// instrument definitions; quote requests, statuses and administrative
// messages touch no book and add nothing. False when a message may have
// touched every security (a channel reset), when the packet does not frame
// to its end, or when `ids` cannot grow: the caller then resets them all.
bool touchedSecurities(const Packet& packet, std::vector<std::int32_t>& ids) noexcept;

// Whether every message of the packet of `size` bytes at `data` (framed:
// the receiver admitted it) is a heartbeat, which touches no book; false for
// none. It stops at the first other message: for a packet of book messages,
// one look at its first.
inline bool heartbeatsOnly(const char* data, std::size_t size) noexcept
{
    constexpr std::uint16_t heartbeatTemplate = 12;
    std::size_t offset = packetHeaderSize;
    while (offset + 2 + messageHeaderSize <= size)
    {
        const std::size_t prefix = loadLittleEndian<std::uint16_t>(data + offset);
        if (loadLittleEndian<std::uint16_t>(data + offset + 4) != heartbeatTemplate || prefix == 0)
            return false;
        offset += prefix;
    }
    return offset == size;
}

inline bool heartbeatsOnly(const Packet& packet) noexcept
{
    return heartbeatsOnly(packet.data(), packet.size());
}

}
