/*
 * Expands the strip layout table twice, in MarketData and in Util, matching the two expansions
 * that declare in the header.
 */
#include "ice/protocol/StripInfo.h"

#include "ice/protocol/FieldCodec.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_STRIP_INFO_MESSAGES(QUARN_ICE_DEFINE_FIXED_MESSAGE)

}
}
}

namespace Util
{

QUARN_ICE_STRIP_INFO_MESSAGES(QUARN_ICE_DEFINE_MESSAGE_APPEND)

}
}
