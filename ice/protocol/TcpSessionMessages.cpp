/*
 * Generates the definitions of the session replies by expanding their layout table once in
 * MarketData and once in Util.
 */
#include "ice/protocol/TcpSessionMessages.h"

#include "ice/protocol/FieldCodec.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Code bytes with their own default reuse the CharEnum codec; this must stand before the table
// expansion that needs it.
template <typename E, char INITIAL>
struct FieldCodec<FieldKinds::CharEnumFrom<E, INITIAL>> : FieldCodec<FieldKinds::CharEnum<E>>
{
};

QUARN_ICE_TCP_SESSION_MESSAGES(QUARN_ICE_DEFINE_FIXED_MESSAGE)

}
}
}

namespace Util
{

QUARN_ICE_TCP_SESSION_MESSAGES(QUARN_ICE_DEFINE_MESSAGE_APPEND)

}
}
