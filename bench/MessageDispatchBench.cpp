// links: quarn_cme_protocol
// Dispatching the messages of a packet by template id: once with a processor
// that does nothing (the cost of framing, the switch and typify), once with
// the full field walk of every view (every accessor and group, as the text
// renderings will run it), over a packet holding one message of each of the
// 29 templates with every field present and two entries per group.
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/Packet.h"
#include "cme/protocol/tests/support/MessageFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

std::vector<char> everyTemplate()
{
    Testing::SbeEncoder encoder(1000, 1700000000000000000ull);
    std::string expected;
    for (const Testing::TemplateFixture& fixture : Testing::templateFixtures())
        fixture.append(encoder, Testing::presentShape, expected);
    return encoder.packet();
}

// Sums what the walk hands over, so no read is optimised away.
struct Summing
{
    std::int64_t sum = 0;

    template <typename Head>
    void beginCompound(const Head&)
    {
    }
    template <typename Head>
    void endCompound(const Head&)
    {
    }
    template <typename T>
    void field(const Tag& tag, const T& value)
    {
        sum += tag.number;
        if constexpr (std::is_same_v<T, Decimal>)
            sum += value.mantissa;
        else if constexpr (std::is_same_v<T, Timestamp>)
            sum += static_cast<std::int64_t>(value.ticks());
        else if constexpr (std::is_same_v<T, StrRef>)
            sum += static_cast<std::int64_t>(value.size());
        else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
            sum += static_cast<std::int64_t>(value);
    }
};

template <bool walk>
void DispatchEveryTemplate(benchmark::State& state)
{
    const std::vector<char> bytes = everyTemplate();
    std::int64_t checksum = 0;
    std::int64_t messages = 0;
    for (auto _ : state)
    {
        const Packet packet(bytes.data(), bytes.size());
        Summing summing;
        for (const BinaryMessage message : packet)
        {
            if constexpr (walk)
                messages += processTypified(message, [&](const auto& view) { view.serialize(summing); });
            else
                messages += processTypified(message, [&](const auto& view) { summing.sum += view.size(); });
        }
        benchmark::DoNotOptimize(summing.sum);
        checksum = summing.sum;
    }
    if (checksum == 0 || messages != 29 * static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("packet not dispatched");
    state.SetItemsProcessed(messages);
    state.counters["bytes/packet"] = static_cast<double>(bytes.size());
}
BENCHMARK_TEMPLATE(DispatchEveryTemplate, false)->Name("DispatchEveryTemplate/typify");
BENCHMARK_TEMPLATE(DispatchEveryTemplate, true)->Name("DispatchEveryTemplate/walk");

}
