/*
 * Expands one message table twice, so member definitions and text output cover the same classes.
 */
#include "ice/protocol/StatusMessages.h"

#include "ice/protocol/FieldCodec.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_STATUS_MESSAGES(QUARN_ICE_DEFINE_FIXED_MESSAGE)

}
}
}

namespace Util
{

QUARN_ICE_STATUS_MESSAGES(QUARN_ICE_DEFINE_MESSAGE_APPEND)

}
}
