#include "cme/network/PacketHandOver.h"

#include "cme/protocol/FramingErrors.h"

#include <exception>

namespace Quarn::CME::Telq
{

std::string PacketHandOver::oversizedText(std::size_t size, std::size_t maxSize)
{
    std::string text = "Received packet [size=";
    text += std::to_string(size);
    text += "] exceeds established limits [maxSize=";
    text += std::to_string(maxSize);
    text += "] and thus can't be processed. Please, update settings to let Handler operate packets of greater sizes. ";
    return text;
}

std::string PacketHandOver::badText(std::size_t size)
{
    try
    {
        throwBadPacket(size, packetHeaderSize);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

}
