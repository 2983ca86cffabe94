// links: quarn_cme_protocol
// Walking an incremental packet: ten book refreshes of template-46 shape, each
// typed, with every field of its price entries and order entries read. This is
// the per-message cost of the framing on the receiving thread.
#include "cme/protocol/Packet.h"
#include "cme/protocol/Typify.h"
#include "cme/protocol/tests/support/BookPackets.h"
#include "cme/protocol/tests/support/TestViews.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

void WalkTenBookMessages(benchmark::State& state)
{
    const std::vector<char> bytes = Testing::bookRefreshPacket(10, static_cast<std::uint8_t>(state.range(0)), 1);
    std::int64_t checksum = 0;
    std::int64_t messages = 0;
    for (auto _ : state)
    {
        const Packet packet(bytes.data(), bytes.size());
        std::int64_t sum = packet.seqNumber();
        for (const BinaryMessage message : packet)
        {
            const Testing::BookView book = typify<Testing::BookView>(message);
            sum += static_cast<std::int64_t>(book.matchEventIndicator().value());
            for (const auto entry : book.entries())
            {
                Decimal price;
                int size = 0;
                if (entry.entryPx(price))
                    sum += price.mantissa;
                if (entry.entrySize(size))
                    sum += size;
                sum += entry.securityId() + entry.rptSeq() + entry.priceLevel() + entry.updateAction()
                    + entry.entryType();
            }
            for (const auto order : book.orderIds())
                sum += static_cast<std::int64_t>(order.orderId());
            ++messages;
        }
        benchmark::DoNotOptimize(sum);
        checksum = sum;
    }
    if (checksum == 0 || messages != 10 * static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("packet not walked");
    state.SetItemsProcessed(messages);
    state.counters["bytes/packet"] = static_cast<double>(bytes.size());
}
BENCHMARK(WalkTenBookMessages)->Arg(1)->Arg(4)->Arg(10);

}
