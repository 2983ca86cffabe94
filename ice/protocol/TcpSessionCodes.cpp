/*
 * Generates the definitions of both reply-code enumerations from the header's row tables, so
 * declaration and definition share one list.
 */
#include "ice/protocol/TcpSessionCodes.h"

#include "ice/protocol/EnumText.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_DEFINE_ENUMERATION(LoginResult, QUARN_ICE_LOGIN_RESULT_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(ErrorResponseCode, QUARN_ICE_ERROR_RESPONSE_CODE_ROWS)

}
}
}
}
