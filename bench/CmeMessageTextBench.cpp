// links: quarn_cme_protocol
// The readable (toStr) and FIX (toFix) text of a typical incremental message,
// as message tracing writes it for every message: an IncrementalRefreshBook46
// with three price entries (one of them without a price) and two order
// entries, appended to a string that keeps its capacity between messages.
#include "cme/protocol/MessageText.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

std::vector<char> typicalBook()
{
    Testing::SbeEncoder e;
    e.message(46, 9).set<std::uint64_t>(8, 1704205800123456789ull).set<std::uint8_t>(16, 0x84);
    e.group(27, 3);
    for (int i = 0; i < 3; ++i)
    {
        e.entry()
            .set<std::int64_t>(0, i == 2 ? Sbe::nullPrice : 4500250000000 - i * 250000000)
            .set<std::int32_t>(8, 10 + i)
            .set<std::int32_t>(12, 118)
            .set<std::uint32_t>(16, 1001 + i)
            .set<std::int32_t>(20, 3 + i)
            .set<std::uint8_t>(24, 1 + i)
            .set<std::uint8_t>(25, i == 0 ? 1 : 0)
            .set<char>(26, i == 1 ? '1' : '0');
    }
    e.group8(22, 2);
    for (int i = 0; i < 2; ++i)
    {
        e.entry()
            .set<std::uint64_t>(0, 8123456789 + i)
            .set<std::uint64_t>(8, 900000001 + i)
            .set<std::int32_t>(16, 5)
            .set<std::uint8_t>(20, 1)
            .set<std::uint8_t>(21, 0);
    }
    return e.messageBytes();
}

template <bool fix> void BookText(benchmark::State& state)
{
    const std::vector<char> bytes = typicalBook();
    const IncrementalRefreshBook46 book
        = typify<IncrementalRefreshBook46>(BinaryMessage(bytes.data(), static_cast<unsigned short>(bytes.size())));
    std::string out;
    std::size_t length = 0;
    for (auto _ : state)
    {
        out.clear();
        if constexpr (fix)
            toFix(out, book);
        else
            toStr(out, book);
        benchmark::DoNotOptimize(out.data());
        length = out.size();
    }
    if (length == 0)
        state.SkipWithError("nothing rendered");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
    state.counters["chars"] = static_cast<double>(length);
}
BENCHMARK_TEMPLATE(BookText, false)->Name("IncrementalRefreshBook46/toStr");
BENCHMARK_TEMPLATE(BookText, true)->Name("IncrementalRefreshBook46/toFix");

}
