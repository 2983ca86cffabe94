// Arbitrary bytes as an MDP 3.0 packet: every message dispatched by its
// template id, its view walked whole (every field accessor, every group,
// every entry) and run through ExtractLoopSize. Only the framing's own
// exceptions may come out; anything else, or a read outside the input, is a
// finding.
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace
{

using namespace Quarn::CME::Telq;

// A field walk context that folds every value it is handed into a sum, so
// that no read can be optimised away.
struct Consumer
{
    std::uint64_t sum = 0;

    void beginCompound(const MessageHead& head) { sum += head.messageType.size(); }
    void beginCompound(const GroupHead& head) { sum += head.count; }
    void beginCompound(const CompoundHead&) { ++sum; }
    template <typename Head>
    void endCompound(const Head&)
    {
        ++sum;
    }

    template <typename T>
    void field(const Tag& tag, const T& value)
    {
        sum += tag.number + fold(value);
    }

    template <typename T>
    static std::uint64_t fold(const T& value)
    {
        if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
            return static_cast<std::uint64_t>(value);
        else
            return static_cast<std::uint64_t>(value.value());
    }
    template <typename T, T v>
    static std::uint64_t fold(const IntegralConstant<T, v>&)
    {
        return static_cast<std::uint64_t>(v);
    }
    static std::uint64_t fold(const Decimal& value)
    {
        return static_cast<std::uint64_t>(value.mantissa) + static_cast<std::uint64_t>(value.exponent);
    }
    static std::uint64_t fold(const Timestamp& value) { return value.ticks(); }
    static std::uint64_t fold(const StrRef& value)
    {
        std::uint64_t sum = value.size();
        for (const char c : value)
            sum += static_cast<unsigned char>(c);
        return sum;
    }
    static std::uint64_t fold(const MaturityMonthYear& value)
    {
        unsigned char month = 0, day = 0, week = 0;
        value.month(month);
        value.day(day);
        value.week(week);
        return value.year() + month + day + week;
    }
};

volatile std::uint64_t s_sink;

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        const Packet packet(data, size);
        Consumer consumer;
        for (const BinaryMessage message : packet)
        {
            // A bad message still lets the walk go on to the next one, so
            // the frames behind it are exercised too.
            try
            {
                ExtractLoopSize loop;
                if (processTypified(message, loop))
                    processTypified(message, [&](const auto& view) { view.serialize(consumer); });
                consumer.sum += loop.loopSize;
            }
            catch (const std::runtime_error&)
            {
            }
        }
        s_sink = consumer.sum;
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
