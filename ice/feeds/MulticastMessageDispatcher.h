// MulticastMessageDispatcher: decodes one framed multicast message into the
// object of its class, chosen by the type character, and hands it to the
// feed owner's onMulticastMessage overload of that class (internal).
//
// The dispatcher keeps one object per class for its whole life; every decode
// overwrites the object of its class in place, so nothing is allocated per
// message beyond what a decoder itself needs (the lists of the strategy
// definitions, the text of a SpecialField).
//
// Thread safety: none. One dispatcher serves all feeds of a handler, which
// all run on one thread at a time.
#pragma once

#include "ice/feeds/FeedOwner.h"
#include "ice/feeds/MulticastMessageList.h"

#include "ice/protocol/MessageInfo.h"

#include <cstddef>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class MulticastMessageDispatcher
{
public:
    // The number of message classes dispatched.
    static constexpr std::size_t MESSAGE_CLASS_COUNT = 37;

    MulticastMessageDispatcher();
    ~MulticastMessageDispatcher();

    MulticastMessageDispatcher(const MulticastMessageDispatcher&) = delete;
    MulticastMessageDispatcher& operator=(const MulticastMessageDispatcher&) = delete;

    // `data` points at the type character and `size` counts the bytes of the
    // message (header included) that may be read. A type of no class ('Z'
    // among them) is ignored. Otherwise the object of the class decodes the
    // message, a "Dispatch <message>. <info>" DEBUG line is written when the
    // owner asks for it, and owner.onMulticastMessage(object, info) is
    // called. Throws the decoder's Error for a message too short for its
    // class (the owner is not called then), and whatever the owner throws.
    void deserializeAndDispatch(char type, const char* data, std::size_t size, MessageInfo& info, FeedOwner& owner);

    // The class name for a dispatched type; otherwise "Multicast Message of
    // type '<c>'", a byte outside the printable ASCII range written as \xHH.
    static std::string getTypeName(char type);

private:
    template <typename Message>
    void dispatch(Message& message, const char* data, std::size_t size, MessageInfo& info, FeedOwner& owner);

#define QUARN_ICE_DECLARE_DISPATCHER_MEMBER(Class) Class message##Class##_;
    QUARN_ICE_DISPATCHED_MESSAGES(QUARN_ICE_DECLARE_DISPATCHER_MEMBER)
#undef QUARN_ICE_DECLARE_DISPATCHER_MEMBER
};

}
}
}
}
