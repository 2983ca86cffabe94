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

}
