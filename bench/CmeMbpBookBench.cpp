// links: quarn_cme_books
// Price entries of a template-46 book refresh applied to a depth-10 direct
// book through SecurityManager::processMbpBookUpdate, with a host whose
// relays do nothing (SilentHost): per pass, on each side, ten New entries at level 1 (the
// side fills, every insertion shifting the levels behind it), a Change of
// every level and ten Deletes at level 1, so the book is empty again after
// each pass. Reports nanoseconds per entry and heap allocations per entry,
// counted with a replaced operator new (not in sanitizer builds, whose
// allocator must see every block; there the count shows -1).
#include "bench/AllocationCounter.h"
#include "cme/base/HandlerSettings.h"
#include "cme/base/Logger.h"
#include "cme/base/MemoryPool.h"
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/SilentHost.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

using Testing::SilentHost;

std::vector<char> bookMessage()
{
    Testing::SbeEncoder e(1, 1700000000000000000ull);
    e.message(46, std::uint16_t(IncrementalRefreshBook46::minimumRootSize_))
        .set<std::uint64_t>(8, 1700000000000000000ull)
        .set<std::uint8_t>(16, 0x84);
    e.group(IncrementalRefreshBook46::Entry::minimumSize_, 60);
    for (const char side : {'0', '1'})
    {
        const auto entry = [&](std::uint8_t action, std::uint8_t level, std::int64_t price) {
            e.entry()
                .set<std::int64_t>(0, price)
                .set<std::int32_t>(8, 10 + level)
                .set<std::int32_t>(12, 7001)
                .set<std::uint32_t>(16, 0)
                .set<std::int32_t>(20, 3)
                .set<std::uint8_t>(24, level)
                .set<std::uint8_t>(25, action)
                .set<char>(26, side);
        };
        for (std::uint8_t i = 0; i < 10; ++i)
            entry(0, 1, 4500000000000 + std::int64_t(i) * 250000000);
        for (std::uint8_t level = 1; level <= 10; ++level)
            entry(1, level, 4500000000000 + std::int64_t(level) * 250000000);
        for (std::uint8_t i = 0; i < 10; ++i)
            entry(2, 1, Sbe::nullPrice);
    }
    e.group8(IncrementalRefreshBook46::OrderIDEntry::minimumSize_, 0);
    return e.packet();
}

void ApplyBookEntries(benchmark::State& state)
{
    const std::vector<char> bytes = bookMessage();
    SharedPacketFactory factory(bytes.size(), 1);
    SharedPacket* packet = factory.construct();
    std::memcpy(packet->payload(), bytes.data(), bytes.size());
    packet->setData(packet->payload(), bytes.size());
    {
        SilentHost host;
        SecurityController& security = *host.findSelected(7001);
        const IncrementalRefreshBook46 message = typify<IncrementalRefreshBook46>(*packet->begin());
        const IncrementalRefreshBook46::Entries entries = message.entries();

        std::int64_t applied = 0;
        const std::uint64_t allocationsBefore = Quarn::Bench::allocationCount();
        for (auto _ : state)
        {
            for (const IncrementalRefreshBook46::Entry entry : entries)
            {
                const SecurityDataArgs<IncrementalRefreshBook46, IncrementalRefreshBook46::Entry> args {
                    entry, message, *packet};
                benchmark::DoNotOptimize(host.processMbpBookUpdate(security, args));
            }
            applied += entries.count();
        }
        const std::uint64_t allocations = Quarn::Bench::allocationCount() - allocationsBefore;
        if (security.directBook->bids.size() != 0 || security.directBook->offers.size() != 0
            || !security.directChanged)
            state.SkipWithError("the book did not come back empty");
        state.SetItemsProcessed(applied);
        state.counters["secondsPerEntry"] =
            benchmark::Counter(double(applied), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["allocationsPerEntry"] =
            Quarn::Bench::allocationCountAvailable ? double(allocations) / double(applied == 0 ? 1 : applied) : -1.0;
    }
    packet->release();
}
BENCHMARK(ApplyBookEntries);

}
