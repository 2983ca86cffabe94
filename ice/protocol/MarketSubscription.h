// One entry of the list of markets the client asks the handler to serve.
//
// Thread safety: a plain value.
#pragma once

#include "ice/protocol/Enumerations.h"

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API MarketSubscription
{
public:
    // No market ids.
    MarketSubscription(std::int16_t marketType, MarketSubType::Enum marketSubType, SecurityType::Enum securityType,
        BookDepth::Enum bookDepth);

    // "MarketSubscription [marketType=4; marketSubType=NonImplied;
    // securityType=Futures; bookDepth=FOD; marketIds=[100,200,]]": every id
    // followed by a comma; values outside their tables print "Unknown".
    std::string toString() const;

    // The exchange's market type code.
    std::int16_t marketType;
    MarketSubType::Enum marketSubType;
    SecurityType::Enum securityType;
    BookDepth::Enum bookDepth;
    // The markets the client names; how the handler applies the list is its
    // own business.
    std::vector<std::int32_t> marketIds;
};

}
}
}

namespace Util
{

class TextBuilder;

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::MarketSubscription& value);

}
}
