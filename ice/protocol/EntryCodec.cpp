/*
 * Reads a list's one-byte count and throws when its sign bit is set, so the caller gets 0 to 127.
 */
#include "ice/protocol/EntryCodec.h"

#include <stdexcept>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

unsigned checkedByteCount(const char* messageName, const char* listName, const char* at)
{
    const std::uint8_t count = Wire::loadByte(at);
    if (count > 127)
    {
        // The byte 200 is reported as -56.
        throw std::length_error(std::string(messageName) + ": " + listName + " count "
            + std::to_string(static_cast<int>(static_cast<std::int8_t>(count))) + " is negative");
    }
    return count;
}

}
}
}
}
