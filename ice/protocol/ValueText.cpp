#include "ice/protocol/ValueText.h"

#include "foundation/Base64Encoding.h"

#include <string>

namespace Quarn
{
namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::ThreadAffinity& value)
{
    std::string text;
    value.toString(text);
    return builder << text;
}

TextBuilder& operator<<(TextBuilder& builder, const std::vector<unsigned char>& payload)
{
    return builder << Base64Source(payload.data(), payload.size());
}

}
}
