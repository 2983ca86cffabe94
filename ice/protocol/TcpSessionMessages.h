// Replies of the iMpact TCP session other than the definitions: the login
// and error responses, the heartbeat, and the debug and historical-replay
// responses.
//
// Each class is declared from its layout table (MessageLayout.h describes the
// generated members and operations). The request sequence number at 3 is the
// number of the request that the reply answers. These classes have no stream
// operator.
//
// Decoding throws only the size failure: Error (source "FieldParser", code
// Generic) "Not enough data to parse <Class> message body. Got <size> bytes,
// but expected <minimumSize_>." before any field changes.
//
// Thread safety: plain values (MessageLayout.h).
#pragma once

#include "ice/protocol/MessageLayout.h"
#include "ice/protocol/TcpSessionCodes.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace FieldKinds
{

// A one-byte character code whose default is the code `INITIAL` rather than
// the blank (a default login response reads Success, an error response
// Other).
template <typename E, char INITIAL> struct CharEnumFrom
{
    using Type = typename E::Enum;
    static constexpr std::size_t WIDTH = 1;
    static constexpr Type initial() noexcept { return static_cast<Type>(INITIAL); }
};

using LoginResultCode = CharEnumFrom<LoginResult, '0'>;
using ErrorResponseCodeByte = CharEnumFrom<ErrorResponseCode, 'X'>;

}
}
}
}
}

// clang-format off

// 'A': the answer to a login. 728 bytes. code '0' accepts the login; any
// other code refuses it with the reason in text. The permission texts list
// market type numbers separated by commas.
// |3 requestSeqId|7 code|8 text|128 marketTypesPermissioned|428 extraMarketTypesPermissioned|728
#define QUARN_ICE_LOGIN_RESPONSE_FIELDS(F)                                                                             \
    F(requestSeqId, Int32, 3)                                                                                          \
    F(code, LoginResultCode, 7)\
    F(text, Text<120>, 8)                                                                                              \
    F(marketTypesPermissioned, Text<300>, 128)                                                                         \
    F(extraMarketTypesPermissioned, Text<300>, 428)

// 'S': a request was refused. 108 bytes.
// |3 requestSeqId|7 code|8 text|108
#define QUARN_ICE_ERROR_RESPONSE_FIELDS(F)                                                                             \
    F(requestSeqId, Int32, 3)                                                                                          \
    F(code, ErrorResponseCodeByte, 7)\
    F(text, Text<100>, 8)

// 'Q': the session is alive. 11 bytes; dateTime is the raw number as sent.
// |3 dateTime|11
#define QUARN_ICE_HEART_BEAT_FIELDS(F)                                                                                 \
    F(dateTime, Int64, 3)

// Answer to a debug request. 67 bytes.
// |3 requestSeqId|7 text|67
#define QUARN_ICE_DEBUG_RESPONSE_FIELDS(F)                                                                             \
    F(requestSeqId, Int32, 3)                                                                                          \
    F(text, Text<60>, 7)

// Answer to a historical replay request: where the packets are replayed. 34
// bytes.
// |3 requestSeqId|7 multicastGroupAddr|22 multicastPort|24 sessionId|26 startSequenceNumber
// |30 endSequenceNumber|34
#define QUARN_ICE_HISTORICAL_REPLAY_RESPONSE_FIELDS(F)                                                                 \
    F(requestSeqId, Int32, 3)                                                                                          \
    F(multicastGroupAddr, Text<15>, 7)                                                                                 \
    F(multicastPort, Int16, 22)                                                                                        \
    F(sessionId, Int16, 24)                                                                                            \
    F(startSequenceNumber, Int32, 26)                                                                                  \
    F(endSequenceNumber, Int32, 30)

// The session never reads the debug and replay responses from a stream, so
// they have no type character of their own ('\0').
#define QUARN_ICE_TCP_SESSION_MESSAGES(X)                                                                              \
    X(LoginResponse, 'A', QUARN_ICE_LOGIN_RESPONSE_FIELDS)                                                             \
    X(ErrorResponse, 'S', QUARN_ICE_ERROR_RESPONSE_FIELDS)                                                             \
    X(HeartBeat, 'Q', QUARN_ICE_HEART_BEAT_FIELDS)                                                                     \
    X(DebugResponse, '\0', QUARN_ICE_DEBUG_RESPONSE_FIELDS)                                                            \
    X(HistoricalReplayResponse, '\0', QUARN_ICE_HISTORICAL_REPLAY_RESPONSE_FIELDS)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_TCP_SESSION_MESSAGES(QUARN_ICE_DECLARE_FIXED_MESSAGE_CLASS)

}
}
}

namespace Util
{

QUARN_ICE_TCP_SESSION_MESSAGES(QUARN_ICE_DECLARE_MESSAGE_APPEND)

}
}
