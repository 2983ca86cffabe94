/*
 * Renders a single byte as printable ASCII text.
 */
#include "ice/protocol/FieldCodec.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

void appendCharacter(Util::TextBuilder& builder, char value)
{
    // Unsigned, so that bytes from 0x80 up stay positive as indexes into digits: 0xE9 prints as
    // \xE9.
    const auto byte = static_cast<unsigned char>(value);
    if (byte >= 0x20 && byte < 0x7F)
    {
        builder << value;
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    const char escaped[] = {'\\', 'x', digits[byte >> 4], digits[byte & 0x0F], '\0'};
    builder << escaped;
}

}
}
}
}
