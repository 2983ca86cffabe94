#include "system/RawMessage.h"

namespace Quarn
{
namespace Networking
{

namespace
{

// Room for an ordinary datagram before the receiver reserves its maximum.
constexpr std::size_t s_initialCapacity = 1024;

}

RawMessage::RawMessage()
    : buffer(1)
{
    buffer.reserve(s_initialCapacity);
}

RawMessage::RawMessage(const boost::intrusive_ptr<Owner>& messageOwner)
    : owner(messageOwner)
    , buffer(1)
{
    buffer.reserve(s_initialCapacity);
}

RawMessage::~RawMessage() = default;

}
}
