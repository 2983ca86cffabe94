// links: quarn_cme_books
// One packet of ten IncrementalRefreshBook46 messages, one price entry each,
// walked with processTypified and applied through the SecurityProcessor
// interface to a depth-10 direct book, as the channel's realtime path does:
// five New entries at level 1 and five Deletes at level 1, so the book is
// empty again after every packet; the tenth message carries LastQuoteMsg
// and EndOfEvent, so each packet raises exactly one onBookUpdate. The host's
// relays do nothing (SilentHost). Before each packet the security's RptSeq
// is set back to 0 (one store), so the packet's RptSeqs 1 to 10 are taken
// again. Reports nanoseconds per packet and heap allocations per packet,
// counted with a replaced operator new (not in sanitizer builds, whose
// allocator must see every block; there the count shows -1). A second
// benchmark walks and types the same packet without applying it, the
// framing's share.
#include "bench/AllocationCounter.h"
#include "bench/PacketCounters.h"
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/SilentHost.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

constexpr std::int32_t s_securityId = 7001;

std::vector<char> tenMessagePacket()
{
    Testing::SbeEncoder e(1, 1700000000000000000ull);
    for (std::uint32_t i = 0; i < 10; ++i)
    {
        const bool last = i == 9;
        const bool add = i < 5;
        e.message(IncrementalRefreshBook46::templateId_, std::uint16_t(IncrementalRefreshBook46::minimumRootSize_))
            .set<std::uint64_t>(8, 1700000000000000000ull + i)
            .set<std::uint8_t>(16, last ? 0x84 : 0x00);
        e.group(IncrementalRefreshBook46::Entry::minimumSize_, 1)
            .entry()
            .set<std::int64_t>(0, add ? 4500000000000 + std::int64_t(i) * 250000000 : Sbe::nullPrice)
            .set<std::int32_t>(8, add ? 10 + std::int32_t(i) : Sbe::nullInt32)
            .set<std::int32_t>(12, s_securityId)
            .set<std::uint32_t>(16, i + 1)
            .set<std::int32_t>(20, add ? 3 : Sbe::nullInt32)
            .set<std::uint8_t>(24, 1)
            .set<std::uint8_t>(25, add ? 0 : 2)
            .set<char>(26, '0');
        e.group8(IncrementalRefreshBook46::OrderIDEntry::minimumSize_, 0);
    }
    return e.packet();
}

// Hands each message to the processor as the realtime path does.
struct Apply
{
    SecurityProcessor& processor;
    SharedPacket& packet;
    IncrementalRefreshBookProcessingSettings settings;

    template <typename Message>
    void operator()(const Message& message) const
    {
        if constexpr (std::is_same_v<Message, IncrementalRefreshBook46>)
            processor.apply(packet, message, settings);
    }
};

void ApplyTenMessagePacket(benchmark::State& state)
{
    const std::vector<char> bytes = tenMessagePacket();
    SharedPacketFactory factory(bytes.size(), 1);
    SharedPacket* packet = factory.construct();
    std::memcpy(packet->payload(), bytes.data(), bytes.size());
    packet->setData(packet->payload(), bytes.size());
    {
        HandlerSettings settings;
        settings.bookManagement.directBooks.defaultDepth = 10;
        Testing::SilentHost host(settings);
        SecurityController& security = *host.findSelected(s_securityId);
        const Apply apply {host, *packet, {true, true}};

        std::int64_t packets = 0;
        const std::uint64_t updatesBefore = host.bookUpdates;
        const std::uint64_t allocationsBefore = Quarn::Bench::allocationCount();
        for (auto _ : state)
        {
            security.rptSeq = 0;
            for (const BinaryMessage message : static_cast<const NetPacket&>(*packet))
                processTypified(message, apply);
            ++packets;
        }
        const std::uint64_t allocations = Quarn::Bench::allocationCount() - allocationsBefore;
        const std::uint64_t updates = host.bookUpdates - updatesBefore;
        if (updates != std::uint64_t(packets) || security.directBook->bids.size() != 0 || security.rptSeq != 10)
            state.SkipWithError("not one book update per packet, or the book did not come back empty");
        Quarn::Bench::setPacketCounters(state, packets, allocations, Quarn::Bench::allocationCountAvailable);
    }
    packet->release();
}
BENCHMARK(ApplyTenMessagePacket);

// The same packet walked and typed only: the framing's share of the above.
void WalkTenMessagePacket(benchmark::State& state)
{
    const std::vector<char> bytes = tenMessagePacket();
    SharedPacketFactory factory(bytes.size(), 1);
    SharedPacket* packet = factory.construct();
    std::memcpy(packet->payload(), bytes.data(), bytes.size());
    packet->setData(packet->payload(), bytes.size());
    std::int64_t packets = 0;
    for (auto _ : state)
    {
        for (const BinaryMessage message : static_cast<const NetPacket&>(*packet))
            processTypified(message, [](const auto& view) { benchmark::DoNotOptimize(view.templateId()); });
        ++packets;
    }
    state.SetItemsProcessed(packets);
    state.counters["secondsPerPacket"] =
        benchmark::Counter(double(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    packet->release();
}
BENCHMARK(WalkTenMessagePacket);

}
