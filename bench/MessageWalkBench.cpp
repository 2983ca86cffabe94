// links: quarn_cme_protocol
// Walking incremental packets as the realtime processor does: every message
// dispatched by its template id, typed, and every root and entry field read.
//
//   WalkBookPacket/N    ten IncrementalRefreshBook46 messages, N price
//                       entries and no order entry each
//   WalkMixedPacket     one message of each incremental template of the
//                       current generation (46, 47, 48, 49, 50, 51, 37), one
//                       entry in every group
//
// All of it runs through walkPacket, kept out of line so that
// scripts/callgrind-walk can count the instructions of one packet.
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

std::vector<char> tenBookMessages(std::uint8_t entriesPerMessage)
{
    Testing::SbeEncoder e(1000, 1700000000000000000ull);
    for (int m = 0; m < 10; ++m)
    {
        e.message(46, 11).set<std::uint64_t>(8, 1700000000000000000ull + m).set<std::uint8_t>(16, 0x84);
        e.group(32, entriesPerMessage);
        for (std::uint8_t i = 0; i < entriesPerMessage; ++i)
        {
            e.entry()
                .set<std::int64_t>(0, 4500250000000 + i * 250000000)
                .set<std::int32_t>(8, 10 + i)
                .set<std::int32_t>(12, 7001 + m)
                .set<std::uint32_t>(16, 1000u + i)
                .set<std::int32_t>(20, 3)
                .set<std::uint8_t>(24, static_cast<std::uint8_t>(i + 1))
                .set<std::uint8_t>(25, 1)
                .set<char>(26, '0');
        }
        e.group8(24, 0);
    }
    return e.packet();
}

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

// Folds every value of a field walk into a sum.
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
    void field(const Tag&, const T& value)
    {
        if constexpr (std::is_same_v<T, Decimal>)
            sum += value.mantissa;
        else if constexpr (std::is_same_v<T, Timestamp>)
            sum += static_cast<std::int64_t>(value.ticks());
        else if constexpr (std::is_same_v<T, StrRef>)
            sum += static_cast<std::int64_t>(value.size());
        else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
            sum += static_cast<std::int64_t>(value);
        else if constexpr (std::is_same_v<T, MaturityMonthYear>)
            sum += value.year();
        else if constexpr (std::is_class_v<T> && !std::is_empty_v<T>)
            sum += static_cast<std::int64_t>(value.value());
    }
};

// The book refresh read field by field, as the book builders read it; every
// other template through its field walk.
struct Reader
{
    Summing summing;

    void operator()(const IncrementalRefreshBook46& book)
    {
        std::int64_t sum = static_cast<std::int64_t>(book.transactTime().ticks()) + book.matchEventIndicator().value();
        const auto entries = book.entries();
        for (const auto entry : entries)
        {
            Decimal price;
            int value = 0;
            if (entry.entryPx(price))
                sum += price.mantissa;
            if (entry.entrySize(value))
                sum += value;
            if (entry.numberOfOrders(value))
                sum += value;
            sum += entry.securityId() + entry.rptSeq() + entry.priceLevel() + entry.updateAction()
                + entry.entryType();
        }
        for (const auto order : book.orderIds(entries))
        {
            std::uint64_t priority = 0;
            int quantity = 0;
            unsigned char reference = 0;
            if (order.orderPriority(priority))
                sum += static_cast<std::int64_t>(priority);
            if (order.displayQty(quantity))
                sum += quantity;
            if (order.referenceId(reference))
                sum += reference;
            sum += static_cast<std::int64_t>(order.orderId()) + order.orderUpdateAction();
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
[[gnu::noinline]] std::int64_t walkPacket(const char* data, std::size_t size)
{
    const Packet packet(data, size);
    Reader reader;
    for (const BinaryMessage message : packet)
        processTypified(message, reader);
    return reader.summing.sum;
}

void walk(benchmark::State& state, const std::vector<char>& bytes, std::int64_t messagesPerPacket)
{
    const std::int64_t expected = walkPacket(bytes.data(), bytes.size());
    std::int64_t checksum = 0;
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
    walk(state, tenBookMessages(static_cast<std::uint8_t>(state.range(0))), 10);
}
BENCHMARK(WalkBookPacket)->Arg(1)->Arg(4)->Arg(10);

void WalkMixedPacket(benchmark::State& state)
{
    walk(state, mixedIncrementals(), 7);
}
BENCHMARK(WalkMixedPacket);

}
