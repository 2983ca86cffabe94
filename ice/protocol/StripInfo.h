// 'i': a strip of the TCP product-definition session, a named period with a
// begin and an end date. The session receives these beside the futures
// definitions when the login asks for strip information.
//
// Declared from its layout table (MessageLayout.h describes the generated
// members and operations). The dates are the numbers as sent, unchecked.
//
// Thread safety: a plain value.
#pragma once

#include "ice/protocol/MessageLayout.h"

// clang-format off

// 'i'. 91 bytes; longer messages decode and the rest is ignored.
// |3 (2 unused)|5 stripType (20)|25 beginYear|27 beginMonth|29 beginDay|31 endYear|33 endMonth
// |35 endDay|37 stripName (50)|87 stripId|91
#define QUARN_ICE_STRIP_INFO_FIELDS(F)                                                                                 \
    F(stripType, Text<20>, 5)                                                                                          \
    F(beginYear, Int16, 25)                                                                                            \
    F(beginMonth, Int16, 27)                                                                                           \
    F(beginDay, Int16, 29)                                                                                             \
    F(endYear, Int16, 31)                                                                                              \
    F(endMonth, Int16, 33)                                                                                             \
    F(endDay, Int16, 35)                                                                                               \
    F(stripName, Text<50>, 37)                                                                                         \
    F(stripId, Int32, 87)

#define QUARN_ICE_STRIP_INFO_MESSAGES(X) X(StripInfo, 'i', QUARN_ICE_STRIP_INFO_FIELDS)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_STRIP_INFO_MESSAGES(QUARN_ICE_DECLARE_FIXED_MESSAGE)

}
}
}

namespace Util
{

QUARN_ICE_STRIP_INFO_MESSAGES(QUARN_ICE_DECLARE_MESSAGE_APPEND)

}
}
