// typify: the typed view of a message whose template id selects the class.
//
// The caller chooses the class by the template id; typify does not compare
// it. It repeats the header checks of BinaryMessage and requires the root
// fields the class reads to lie inside the message.
//
// A typed view class derives from BinaryMessage, befriends ViewAccess, has a
// private constructor from `const BinaryMessage&`, and defines
//   static constexpr std::size_t minimumRootSize_;  // root bytes it reads
//   static constexpr char name_[];                  // class name, for errors
#pragma once

#include "cme/protocol/BinaryMessage.h"

namespace Quarn::CME::Telq
{

// Throws the header and version errors of BinaryMessage, and the
// not-enough-data error naming Message::name_ when the message is shorter
// than its header plus Message::minimumRootSize_.
template <typename Message>
Message typify(const BinaryMessage& message)
{
    BinaryMessage::check(message.data(), message.size());
    if (message.size() < messageHeaderSize + Message::minimumRootSize_)
        throwBadBinaryData(Message::name_);
    return ViewAccess::message<Message>(message);
}

}
