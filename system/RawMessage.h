// RawMessage: one received datagram in a pooled byte buffer.
//
// The multicast receiver takes messages from a
// SafeInterthreadMessagePool<RawMessage>; listeners get them through a
// pool_ptr<RawMessage>, which gives the message back to its pool on release
// (or deletes a message made outside a pool). The buffer's length is the size
// of the datagram last received into it. Not thread-safe.
#pragma once

#include "foundation/ByteBuffer.h"
#include "system/InterthreadMessagePool.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>

namespace Quarn
{
namespace Networking
{

class RawMessage
{
public:
    using Owner = System::SafeInterthreadMessageOwner<RawMessage>;

    // A message of no pool: 1024 bytes reserved, growth factor 1.
    RawMessage();
    // A message of `owner`'s pool, holding a reference to it; 1024 bytes
    // reserved, growth factor 1. Throws Quarn::Util::Exception when the
    // buffer cannot be reserved.
    explicit RawMessage(const boost::intrusive_ptr<Owner>& owner);
    ~RawMessage();

    RawMessage(const RawMessage&) = delete;
    RawMessage& operator=(const RawMessage&) = delete;

    // Chains the message while it lies in a pool list.
    RawMessage* next = nullptr;
    // The pool that made the message; empty for one made outside a pool.
    boost::intrusive_ptr<Owner> owner;
    // The datagram.
    Util::ByteBuffer buffer;
};

}
}
