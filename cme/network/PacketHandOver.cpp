/*
 * Builds the report text for a datagram that is not a packet, appending to what the caller's
 * string already holds.
 */
#include "cme/network/PacketHandOver.h"

#include "cme/protocol/FramingErrors.h"

namespace Quarn::CME::Telq
{

void describeBadDatagram(std::string& out, std::size_t size, std::size_t maxSize)
{
    // A size equal to maxSize still fits, so it takes the header-size text below.
    if (size > maxSize)
    {
        out += "Received packet [size=";
        out += std::to_string(size);
        out += "] exceeds established limits [maxSize=";
        out += std::to_string(maxSize);
        out += "] and thus can't be processed. Please, update settings to let Handler operate packets of greater "
               "sizes. ";
        return;
    }
    appendBadPacketText(out, size, packetHeaderSize);
}

}
