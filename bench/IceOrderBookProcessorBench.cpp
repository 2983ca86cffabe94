// links: quarn_ice_feeds
// Order messages through the order book processor into a full-order-depth
// book of 20 levels a side with 3 orders a level, with a change listener that
// counts the reports. The stream adds an order, changes its quantity, moves it
// to the next level, changes the quantity of a resting order and deletes the
// added order, alternately at the best level and deep in the book, on both
// sides, with a block end every 10 messages. One pass leaves the book as it
// found it, so the loop runs in steady state.
//
// Every heap allocation of the process is counted (replaced operator new);
// allocations_per_message is measured over the timed loop, after one warm-up
// pass.
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/OrderBookProcessor.h"
#include "bench/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

namespace
{

using namespace Quarn::ICE::iMpact::MarketData;

constexpr MarketId MARKET = 7;
constexpr int ORDERS_PER_LEVEL = 3;

class CountingChangeListener : public OrderBookChangeListener
{
public:
    void onOrderBookReset(const OrderBook&) override {}
    void onOrderBookChanged(MarketId, const OrderBookChange& change) override
    {
        ++changes;
        quantity += change.quantity;
    }

    std::uint64_t changes = 0;
    std::int64_t quantity = 0;
};

class Owner : public OrderBookProcessorListener
{
public:
    void onBooksStateChanged(BookState::Enum) override {}
};

struct Step
{
    bool isDelete;
    AddModifyOrder order;
    DeleteOrder deletion;
};

std::int64_t priceOf(Side::Enum side, int level)
{
    return side == Side::Bid ? 10000 - level : 10001 + level;
}

AddModifyOrder order(std::int64_t orderId, Side::Enum side, std::int64_t price, std::int32_t qty)
{
    AddModifyOrder m;
    m.marketId = MARKET;
    m.orderId = orderId;
    m.side = side;
    m.price = price;
    m.quantity = qty;
    m.orderEntryDateTime = orderId;
    return m;
}

std::int64_t restingId(Side::Enum side, int level, int index)
{
    return (side == Side::Bid ? 1000 : 2000) + level * ORDERS_PER_LEVEL + index;
}

std::vector<Step> makeStream(int levels)
{
    std::vector<Step> steps;
    for (int k = 0; k < 200; ++k)
    {
        const Side::Enum side = k % 2 == 0 ? Side::Bid : Side::Offer;
        // Alternately the best level and a level deep in the book.
        const int level = (k / 2) % 2 == 0 ? 0 : 1 + (k * 7) % (levels - 1);
        const int next = level + 1 < levels ? level + 1 : level - 1;
        const std::int64_t added = 100000 + k;
        Step step {};
        step.order = order(added, side, priceOf(side, level), 5);
        steps.push_back(step);
        step.order = order(added, side, priceOf(side, level), 8);
        steps.push_back(step);
        step.order = order(added, side, priceOf(side, next), 8);
        steps.push_back(step);
        step.order = order(restingId(side, level, k % ORDERS_PER_LEVEL), side, priceOf(side, level), 10 + k % 7);
        steps.push_back(step);
        step.isDelete = true;
        step.deletion.marketId = MARKET;
        step.deletion.orderId = added;
        steps.push_back(step);
    }
    return steps;
}

void run(OrderBookProcessor& processor, const std::vector<Step>& steps, MessageInfo& info)
{
    int inBlock = 0;
    for (const Step& step : steps)
    {
        if (step.isDelete)
            processor.onDeleteOrder(step.deletion, info);
        else
            processor.onAddModifyOrder(step.order, info);
        if (++inBlock == 10)
        {
            processor.onMulticastMessageBlockEnd(0, info);
            inBlock = 0;
        }
    }
}

void FullOrderDepthMessages(benchmark::State& state)
{
    const int levels = static_cast<int>(state.range(0));
    ListenerHolder holder;
    CountingChangeListener changes;
    holder.set(&changes);
    Owner owner;
    OrderBookProcessor processor("Books", holder, owner, 1, false);
    processor.createFullOrderDepthBook(MARKET, 32, 100, false);
    processor.markAllBooksAsComplete();

    MessageInfo info;
    info.sequenceNumber = 1;
    for (const Side::Enum side : {Side::Bid, Side::Offer})
        for (int level = 0; level < levels; ++level)
            for (int index = 0; index < ORDERS_PER_LEVEL; ++index)
                processor.onAddModifyOrder(order(restingId(side, level, index), side, priceOf(side, level), 10), info);

    const std::vector<Step> steps = makeStream(levels);
    run(processor, steps, info);

    const std::uint64_t firstAllocations = Quarn::Bench::allocationCount();
    std::uint64_t messages = 0;
    for (auto _ : state)
    {
        run(processor, steps, info);
        messages += steps.size();
    }
    const std::uint64_t allocations = Quarn::Bench::allocationCount() - firstAllocations;
    benchmark::DoNotOptimize(changes.quantity);

    const OrderBook& book = processor.fullOrderDepthBooks().find(MARKET)->book();
    if (book.bids().size() != static_cast<std::size_t>(levels) || book.offers().size() != static_cast<std::size_t>(levels)
        || changes.changes == 0)
        state.SkipWithError("the book lost its levels");
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["allocations_per_message"]
        = benchmark::Counter(messages == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(messages));
    state.counters["changes_per_message"]
        = benchmark::Counter(messages == 0 ? 0.0 : static_cast<double>(changes.changes) / static_cast<double>(messages));
}
BENCHMARK(FullOrderDepthMessages)->Arg(20);

}
