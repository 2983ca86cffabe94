/*
 * Sets up a market subscription and gives its text form; toString() streams the object through the
 * append operator at the end, so both yield the same text.
 */
#include "ice/protocol/MarketSubscription.h"

#include "foundation/TextBuilder.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// marketIds starts empty; ids are added afterwards through the public vector.
MarketSubscription::MarketSubscription(std::int16_t marketType, MarketSubType::Enum marketSubType,
    SecurityType::Enum securityType, BookDepth::Enum bookDepth)
    : marketType(marketType)
    , marketSubType(marketSubType)
    , securityType(securityType)
    , bookDepth(bookDepth)
{
}

std::string MarketSubscription::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::MarketSubscription& value)
{
    using namespace ICE::iMpact::MarketData;
    builder << "MarketSubscription [marketType=" << value.marketType
            << "; marketSubType=" << MarketSubType::toString(value.marketSubType)
            << "; securityType=" << SecurityType::toString(value.securityType)
            << "; bookDepth=" << BookDepth::toString(value.bookDepth) << "; marketIds=[";
    // An empty list skips the loop, and the text then ends in "marketIds=[]]".
    for (std::int32_t marketId : value.marketIds)
        builder << marketId << ',';
    // The first bracket closes the id list, the second the whole text.
    return builder << "]]";
}

}
}
