/*
 * Turns the type character of a framed message into a call of the matching onMulticastMessage
 * overload. One macro list generates the member objects, the switch that selects among them and
 * the switch that names them, so the three cannot drift apart. The selected object is overwritten
 * by the decode, logged if the owner wants it, and passed to the owner by reference; the next
 * message of the same class overwrites it again.
 */
#include "ice/feeds/MulticastMessageDispatcher.h"

#include "ice/handler-core/LogMessage.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

#define QUARN_ICE_COUNT_ONE(...) +1
// Each listed class expands to "+1", so the preprocessor builds the sum 0 +1 +1 ... and the
// compiler can check it: here 32, and with SpecialField and the four definitions 32 + 1 + 4 = 37.
constexpr std::size_t s_fixedLayoutCount = 0 QUARN_ICE_FIXED_MULTICAST_MESSAGES(QUARN_ICE_COUNT_ONE);
constexpr std::size_t s_dispatchedCount = 0 QUARN_ICE_DISPATCHED_MESSAGES(QUARN_ICE_COUNT_ONE);
#undef QUARN_ICE_COUNT_ONE

// The fixed layouts, SpecialField and the four market definitions (two of
// which are fixed layouts of their own list).
static_assert(s_fixedLayoutCount + 1 + 4 == MulticastMessageDispatcher::MESSAGE_CLASS_COUNT,
    "a multicast message class is missing from the dispatch list");
static_assert(s_dispatchedCount == MulticastMessageDispatcher::MESSAGE_CLASS_COUNT,
    "the dispatch list and the class count disagree");

}

FeedOwner::~FeedOwner() = default;

MulticastMessageDispatcher::MulticastMessageDispatcher() = default;
MulticastMessageDispatcher::~MulticastMessageDispatcher() = default;

template <typename Message>
void MulticastMessageDispatcher::dispatch(
    Message& message, const char* data, std::size_t size, MessageInfo& info, FeedOwner& owner)
{
    // Decoding comes first: if it throws, neither the log line nor the owner's callback happens.
    message.deserialize(data, size);
    if (owner.messageDebugLogging() && owner.messageLogger() != nullptr)
    {
        // The texts are built only inside this branch, so a message costs no formatting while
        // debug logging is off. Without a facility the line gets the plain Debug level and a null
        // source.
        const std::string text = message.toString();
        const std::string infoText = info.toString();
        const Logging::LogLevel level = owner.messageFacility() == nullptr
            ? static_cast<Logging::LogLevel>(Logging::LogLevels::Debug)
            : owner.messageFacility()->msg(Logging::LogLevels::Debug).level;
        const char* source = owner.messageFacility() == nullptr ? nullptr : owner.messageFacility()->qualifiedName().c_str();
        owner.messageLogger()->log(Logging::LogMsg(level, source) << "Dispatch " << Logging::EscapedText(text) << ". "
                                                                 << Logging::EscapedText(infoText));
    }
    // Overload resolution on the static type Message picks the owner's handler, so a class added
    // to the list needs an overload in FeedOwner.
    owner.onMulticastMessage(message, info);
}

void MulticastMessageDispatcher::deserializeAndDispatch(
    char type, const char* data, std::size_t size, MessageInfo& info, FeedOwner& owner)
{
    switch (type)
    {
// The type characters become case labels, so two listed classes with the same character fail to
// compile.
#define QUARN_ICE_DISPATCH_CASE(Class)                                                                                 \
    case Class::messageType_:                                                                                          \
        dispatch(message##Class##_, data, size, info, owner);                                                          \
        return;
        QUARN_ICE_DISPATCHED_MESSAGES(QUARN_ICE_DISPATCH_CASE)
#undef QUARN_ICE_DISPATCH_CASE
    default:
        return;
    }
}

std::string MulticastMessageDispatcher::getTypeName(char type)
{
    switch (type)
    {
#define QUARN_ICE_TYPE_NAME_CASE(Class)                                                                                \
    case Class::messageType_:                                                                                          \
        return Class::messageName_;
        QUARN_ICE_DISPATCHED_MESSAGES(QUARN_ICE_TYPE_NAME_CASE)
#undef QUARN_ICE_TYPE_NAME_CASE
    default:
        break;
    }
    std::string name = "Multicast Message of type '";
    // Plain char may be signed; without the conversion a byte from 0x80 up could be negative and
    // index s_hex out of bounds. Byte 0x9C gives s_hex[9] and s_hex[12], written as \x9C.
    const unsigned char byte = static_cast<unsigned char>(type);
    if (byte >= 0x20 && byte < 0x7F)
    {
        name += type;
    }
    else
    {
        static const char s_hex[] = "0123456789ABCDEF";
        name += "\\x";
        name += s_hex[byte >> 4];
        name += s_hex[byte & 0x0F];
    }
    name += '\'';
    return name;
}

}
}
}
}
