/*
 * Builds the text by testing each table row against the value, so a row spanning several bits
 * matches when just one of them is set.
 */
#include "ice/protocol/BitFlagsTraits.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

std::string BitFlagsTraits::processValue(const Tag2Value* rows, std::uint64_t count, std::uint64_t value)
{
    std::string text;
    bool first = true;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        if ((rows[i].value & value) == 0)
            continue;
        if (!first)
            text += " | ";
        text += rows[i].name;
        first = false;
    }
    return text;
}

}
}
}
}
