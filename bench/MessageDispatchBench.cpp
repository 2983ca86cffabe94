// links: quarn_cme_protocol
// Dispatching the messages of a packet by template id.
//
//   DispatchEveryTemplate   a packet holding one message of each of the 29
//                           templates, every field present and two entries
//                           per group: once with a processor that does
//                           nothing (framing, the switch and typify), once
//                           with the full field walk of every view
//   WalkBookPacket/N        ten IncrementalRefreshBook46 messages with N
//                           price entries and no order entry each, every
//                           root and entry field read, as the realtime
//                           processor walks an incremental packet
//   WalkMixedPacket         one message of each incremental template of the
//                           current generation (46 to 51 and 37), one entry
//                           in every group, walked the same way
//
// The walks run through walkPacket, kept out of line so that
// scripts/callgrind walk can count the instructions of one packet.
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/Packet.h"
#include "cme/protocol/tests/support/BookPackets.h"
#include "cme/protocol/tests/support/MessageFixtures.h"

#include <benchmark/benchmark.h>

#include <cstddef>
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

// Sums what the walk hands over, so no read is optimised away. Unsigned, so
// that the sum may wrap: timestamps alone exceed the signed range in a few
// messages.
struct Summing
{
    std::uint64_t sum = 0;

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
            sum += static_cast<std::uint64_t>(value.mantissa);
        else if constexpr (std::is_same_v<T, Timestamp>)
            sum += value.ticks();
        else if constexpr (std::is_same_v<T, StrRef>)
            sum += value.size();
        else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
            sum += static_cast<std::uint64_t>(value);
    }
};

template <bool walk>
void DispatchEveryTemplate(benchmark::State& state)
{
    const std::vector<char> bytes = everyTemplate();
    std::uint64_t checksum = 0;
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

std::vector<char> mixedIncrementals()
{
    const Testing::FixtureShape shape {Testing::Fill::Present, 0, 0, 1};
    Testing::SbeEncoder encoder(1000, 1700000000000000000ull);
    std::string expected;
    Testing::appendMessage<IncrementalRefreshBook46>(encoder, shape, expected);
    Testing::appendMessage<IncrementalRefreshOrderBook47>(encoder, shape, expected);
    Testing::appendMessage<IncrementalRefreshTradeSummary48>(encoder, shape, expected);
    Testing::appendMessage<IncrementalRefreshDailyStatistics49>(encoder, shape, expected);
    Testing::appendMessage<IncrementalRefreshLimitsBanding50>(encoder, shape, expected);
    Testing::appendMessage<IncrementalRefreshSessionStatistics51>(encoder, shape, expected);
    Testing::appendMessage<IncrementalRefreshVolume37>(encoder, shape, expected);
    return encoder.packet();
}

// The book refresh read field by field, as the book builders read it; every
// other template through its field walk.
struct Reader
{
    Summing summing;

    void operator()(const IncrementalRefreshBook46& book)
    {
        std::uint64_t sum = book.transactTime().ticks() + book.matchEventIndicator().value();
        const auto entries = book.entries();
        for (const auto entry : entries)
        {
            Decimal price;
            int value = 0;
            if (entry.entryPx(price))
                sum += static_cast<std::uint64_t>(price.mantissa);
            if (entry.entrySize(value))
                sum += static_cast<std::uint64_t>(value);
            if (entry.numberOfOrders(value))
                sum += static_cast<std::uint64_t>(value);
            // Added at 32 bits, unsigned from rptSeq on, then widened.
            sum += entry.securityId() + entry.rptSeq() + entry.priceLevel() + entry.updateAction() + entry.entryType();
        }
        for (const auto order : book.orderIds(entries))
        {
            std::uint64_t priority = 0;
            int quantity = 0;
            unsigned char reference = 0;
            if (order.orderPriority(priority))
                sum += priority;
            if (order.displayQty(quantity))
                sum += static_cast<std::uint64_t>(quantity);
            if (order.referenceId(reference))
                sum += reference;
            sum += order.orderId() + static_cast<std::uint64_t>(order.orderUpdateAction());
        }
        summing.sum += sum;
    }

    // The incremental refreshes (MsgType X) are read in place, like the book
    // refresh; definitions, snapshots and the rest are rare on this path and
    // read out of line, as a handler would.
    template <typename Message>
    void operator()(const Message& message)
    {
        if constexpr (Message::messageType_[0] == 'X')
            message.serialize(summing);
        else
            readRare(message);
    }

    template <typename Message>
    [[gnu::noinline]] void readRare(const Message& message)
    {
        message.serialize(summing);
    }
};

// One packet, walked whole; returns the sum of what was read.
[[gnu::noinline]] std::uint64_t walkPacket(const char* data, std::size_t size)
{
    const Packet packet(data, size);
    Reader reader;
    for (const BinaryMessage message : packet)
        processTypified(message, reader);
    return reader.summing.sum;
}

void walk(benchmark::State& state, const std::vector<char>& bytes, std::int64_t messagesPerPacket)
{
    const std::uint64_t expected = walkPacket(bytes.data(), bytes.size());
    std::uint64_t checksum = 0;
    for (auto _ : state)
    {
        checksum = walkPacket(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(checksum);
    }
    if (checksum != expected || expected == 0)
        state.SkipWithError("packet not walked");
    state.SetItemsProcessed(messagesPerPacket * static_cast<std::int64_t>(state.iterations()));
    state.counters["bytes/packet"] = static_cast<double>(bytes.size());
}

void WalkBookPacket(benchmark::State& state)
{
    walk(state, Testing::bookRefreshPacket(10, static_cast<std::uint8_t>(state.range(0)), 0), 10);
}
BENCHMARK(WalkBookPacket)->Arg(1)->Arg(4)->Arg(10);

void WalkMixedPacket(benchmark::State& state)
{
    walk(state, mixedIncrementals(), 7);
}
BENCHMARK(WalkMixedPacket);

}
