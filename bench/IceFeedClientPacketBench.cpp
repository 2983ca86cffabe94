// links: quarn_ice_feeds
// The whole packet path on one core: packets of 10 order-book messages
// through a feed, the dispatcher, the feed client and the order book
// processor into its books, with an OrderBookChangeListener and an
// ExchangeListener registered. Full-order-depth books take a mix of 'E' and
// 'F' (adds, modifies and deletes at the best and inside the book) over a
// book of 5 levels a side; price-level books (5 levels) a mix of 't', 's' and
// 'r'. Each packet leaves the book as it found it, so the loop runs in
// steady state. The client runs live (no snapshot recovery); logging is off.
//
// Every heap allocation of the process is counted (replaced operator new);
// allocations_per_packet is measured over the timed loop, after a warm-up.
#include "bench/AllocationCounter.h"

#include "ice/feeds/tests/support/SteadyPackets.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace Quarn::ICE::iMpact::MarketData;
using namespace Quarn::ICE::iMpact::MarketData::Testing;

void run(benchmark::State& state, BookDepth::Enum depth, const SteadyStream& stream)
{
    ClientRig::Options options;
    options.depth = depth;
    options.recovery.maximumNumberOfSnaphotRecoveryAttempts = 0;
    ClientRig rig(options);
    rig.recorder.recordMessages = false;
    Feed& feed = rig.client->liveFeed();

    PacketSender sender;
    for (const auto& packet : stream.warmUp)
    {
        sender.load(packet);
        sender.send(feed);
    }
    sender.load(stream.cycle);
    for (int i = 0; i < 1000; ++i)
        sender.send(feed);
    rig.take();

    const std::uint64_t firstAllocations = Quarn::Bench::allocationCount();
    const std::uint64_t firstChanges = rig.recorder.bookChanges;
    std::uint64_t packets = 0;
    for (auto _ : state)
    {
        sender.send(feed);
        ++packets;
    }
    const std::uint64_t allocations = Quarn::Bench::allocationCount() - firstAllocations;
    const std::uint64_t changes = rig.recorder.bookChanges - firstChanges;
    benchmark::DoNotOptimize(changes);

    if (!rig.take().empty() || !sender.holdsDatagram() || changes < packets * 6)
        state.SkipWithError("the packets were not applied cleanly");
    state.SetItemsProcessed(static_cast<std::int64_t>(packets * stream.cycle.size()));
    state.counters["allocations_per_packet"]
        = benchmark::Counter(packets == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(packets));
}

void FullOrderDepthPackets(benchmark::State& state)
{
    run(state, BookDepth::FOD, fullOrderDepthStream(7));
}
BENCHMARK(FullOrderDepthPackets);

void PriceLevelPackets(benchmark::State& state)
{
    run(state, BookDepth::TOP5PL, priceLevelStream(7));
}
BENCHMARK(PriceLevelPackets);

}
