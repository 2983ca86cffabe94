// Codes of the TCP session replies (internal to the library: the client never
// sees a login or error response). Same shape as the public enumerations.
#pragma once

#include "ice/protocol/Enumerations.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Code of a TCP login response; the exchange defines no '2'.
#define QUARN_ICE_LOGIN_RESULT_ROWS(X) X(Success, '0') X(InvalidLogin, '1') X(PasswordExpired, '3') X(Other, 'X')
QUARN_ICE_ENUMERATION_WITH(/* internal */, LoginResult, QUARN_ICE_LOGIN_RESULT_ROWS)

// Code of a TCP error response.
#define QUARN_ICE_ERROR_RESPONSE_CODE_ROWS(X)                                                                          \
    X(UnknownRequest, '1') X(InvalidMarketType, '2') X(MarketTypeAccessDenied, '3') X(LoginRequired, '4') X(Other, 'X')
QUARN_ICE_ENUMERATION_WITH(/* internal */, ErrorResponseCode, QUARN_ICE_ERROR_RESPONSE_CODE_ROWS)

}
}
}
}
