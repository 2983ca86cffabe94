// typify: the typed view of a message whose template id selects the class.
//
// The caller chooses the class by the template id; typify does not compare
// it. It repeats the header checks of BinaryMessage on the bytes as they are
// now and requires the root fields the class reads to lie inside the message.
//
// A typed view class derives from BinaryMessage, befriends ViewAccess, has a
// private constructor from `const BinaryMessage&`, and defines
//   static constexpr std::size_t minimumRootSize_;  // root bytes it reads
//   static constexpr char name_[];                  // class name, for errors
#pragma once

#include "cme/protocol/BinaryMessage.h"

namespace Quarn::CME::Telq
{

// The check of typify for a message whose root block is shorter than
// Message::minimumRootSize_: the root fields may still lie inside it. By
// value, so that the caller's view need not be kept in memory.
template <typename Message>
[[gnu::noinline, gnu::cold]] void checkShortRoot(BinaryMessage message)
{
    if (message.size() < messageHeaderSize + Message::minimumRootSize_)
        throwBadBinaryData(Message::name_);
}

// Throws the header and version errors of BinaryMessage, and the
// not-enough-data error naming Message::name_ when the message is shorter
// than its header plus Message::minimumRootSize_.
template <typename Message>
QUARN_CME_ALWAYS_INLINE Message typify(const BinaryMessage& message)
{
    message.checkCoveredHeader();
    // A message holds its whole root block, so a block length of at least
    // the minimum proves the size on one comparison of a value at hand.
    if constexpr (Message::minimumRootSize_ != 0)
    {
        if (message.blockLength() < Message::minimumRootSize_)
            checkShortRoot<Message>(message);
    }
    return ViewAccess::message<Message>(message);
}

}
