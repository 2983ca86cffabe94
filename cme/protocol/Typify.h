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

// The check of typify for a message from `data` to `end` whose root block
// is shorter than Message::minimumRootSize_: the root fields may still lie
// inside it. Given the bounds alone, so that the caller's view need not be
// kept in memory.
template <typename Message>
[[gnu::noinline, gnu::cold]] void checkShortRoot(const char* data, const char* end)
{
    if (std::size_t(end - data) < messageHeaderSize + Message::minimumRootSize_)
        throwBadBinaryData(Message::name_);
}

// The two halves of typify, for processTypified (MessageDispatch.h), which
// makes the header checks once before it looks at the template id.
struct Typing
{
    // The header checks of BinaryMessage, made again on the bytes of
    // `message` as they are now: throws as they do, else returns where its
    // first group's header is taken from.
    QUARN_CME_ALWAYS_INLINE static const char* recheck(const BinaryMessage& message)
    {
        return message.checkCoveredHeader();
    }

    // The view of `message`, just rechecked, with `firstGroup` as recheck
    // returned it; throws the not-enough-data error of typify.
    template <typename Message>
    QUARN_CME_ALWAYS_INLINE static Message type(const BinaryMessage& message, const char* firstGroup)
    {
        // A message holds its whole root block, so a block length of at
        // least the minimum proves the size on one comparison of a value at
        // hand.
        if constexpr (Message::minimumRootSize_ != 0)
        {
            if (message.blockLength() < Message::minimumRootSize_)
                checkShortRoot<Message>(message.data_, message.end_);
        }
        // Made field by field rather than copied whole: a copy of the whole
        // view makes g++ keep both in memory.
        BinaryMessage checked(message.data_, message.end_, BinaryMessage::Framed());
        checked.firstGroup_ = firstGroup;
        return ViewAccess::message<Message>(checked);
    }
};

// Throws the header and version errors of BinaryMessage, and the
// not-enough-data error naming Message::name_ when the message is shorter
// than its header plus Message::minimumRootSize_.
template <typename Message>
QUARN_CME_ALWAYS_INLINE Message typify(const BinaryMessage& message)
{
    return Typing::type<Message>(message, Typing::recheck(message));
}

}
