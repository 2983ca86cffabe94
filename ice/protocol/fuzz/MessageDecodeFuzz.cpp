// Every multicast and TCP message decoder, fed arbitrary bytes of arbitrary
// length: each must decode or refuse with the in-house Error, never read
// outside the bytes it is given, and render whatever it decoded. The messages
// with lists (the definitions, the channel groups) may also refuse a count
// with std::length_error, and the TCP definitions with date tags a date
// with Quarn::OutOfRangeException. Anything else escaping (another exception,
// a sanitizer report) is a finding.
//
// The objects are reused from one input to the next, as the dispatcher does.
#include "ice/protocol/Error.h"
#include "ice/protocol/FuturesDefinitions.h"
#include "ice/protocol/MarketDefinitions.h"
#include "ice/protocol/MulticastChannelGroups.h"
#include "ice/protocol/MulticastMessages.h"
#include "ice/protocol/OptionsDefinitions.h"
#include "ice/protocol/StripInfo.h"
#include "ice/protocol/TcpSessionMessages.h"

#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <type_traits>

using namespace Quarn::ICE::iMpact::MarketData;

namespace
{

// The messages with lists, whose counts have failures of their own.
template <typename Message>
constexpr bool isDefinition = std::is_same_v<Message,
                                  FuturesProductDefinition> || std::is_same_v<Message, FuturesStrategyDefinition> || std::is_same_v<Message, NewFuturesStrategyDefinition> || std::is_same_v<Message, NewOptionsStrategyDefinition> || std::is_same_v<Message, OptionsProductDefinition> || std::is_same_v<Message, OptionsStrategyDefinition> || std::is_same_v<Message, MulticastChannelGroups>;

// The TCP definitions with date tags, which may hold impossible dates.
template <typename Message>
constexpr bool hasDates
    = std::is_same_v<Message,
          FuturesProductDefinition> || std::is_same_v<Message, FuturesStrategyDefinition> || std::is_same_v<Message, OptionsStrategyDefinition>;

template <typename Message> void decode(const char* data, std::size_t size)
{
    static Message message;
    try
    {
        message.deserialize(data, size);
    }
    catch (const Error&)
    {
        return;
    }
    catch (const std::length_error&)
    {
        if (!isDefinition<Message>)
            std::abort();
        return;
    }
    catch (const Quarn::OutOfRangeException&)
    {
        if (!hasDates<Message>)
            std::abort();
        return;
    }
    const std::string text = message.toString();
    if (text.compare(0, std::char_traits<char>::length(Message::messageName_), Message::messageName_) != 0
        || text.back() != ']')
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const char* data = reinterpret_cast<const char*>(bytes);
#define QUARN_FUZZ_DECODE(Class, ...) decode<Class>(data, size);
    QUARN_ICE_FIXED_MULTICAST_MESSAGES(QUARN_FUZZ_DECODE)
    QUARN_FUZZ_DECODE(SpecialField)
    QUARN_FUZZ_DECODE(FragmentWrapper)
    QUARN_ICE_TCP_SESSION_MESSAGES(QUARN_FUZZ_DECODE)
    QUARN_FUZZ_DECODE(FuturesProductDefinition)
    QUARN_FUZZ_DECODE(FuturesStrategyDefinition)
    QUARN_ICE_FIXED_MARKET_DEFINITIONS(QUARN_FUZZ_DECODE)
    QUARN_FUZZ_DECODE(NewFuturesStrategyDefinition)
    QUARN_FUZZ_DECODE(NewOptionsStrategyDefinition)
    QUARN_FUZZ_DECODE(OptionsProductDefinition)
    QUARN_FUZZ_DECODE(OptionsStrategyDefinition)
    QUARN_ICE_STRIP_INFO_MESSAGES(QUARN_FUZZ_DECODE)
    QUARN_FUZZ_DECODE(MulticastChannelGroups)
#undef QUARN_FUZZ_DECODE
    return 0;
}
