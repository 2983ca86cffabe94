// links: quarn_ice_feeds
// The feed client's whole packet path (feed, dispatcher, feed client, order
// book processor, books, an OrderBookChangeListener and an ExchangeListener)
// over 1, 100 and 10,000 markets of full-order-depth books, each holding 20
// resting orders (2 on each of 5 levels a side). Packets carry 10 'E' and 'F'
// messages; every message goes to the next market of a sweep over all
// markets, in scattered order: the market ids are random and distinct, and
// each sweep visits them in another random order. Each market steps through
// one cycle of 10 messages (adds, modifies and deletes at the best and inside
// the book, the cycle of the steady-state stream) one step per sweep, so
// after 10 sweeps every book is as it was and the loop runs in steady state.
// Order ids are distinct across markets, as on the exchange.
//
// Counters: ns_per_message; allocations_per_packet over the timed loop (every
// heap allocation of the process is counted); bytes_per_empty_market and
// bytes_per_market (heap in use, from mallinfo2, of the client with its
// books empty and then holding their resting orders, less a client without
// markets, divided by the markets). The time includes writing the packet
// into the reused datagram (10 copies of a ~40-byte message); under
// callgrind (scripts/callgrind ice-scale) only timedPacket() counts.
#include "bench/AllocationCounter.h"

#include "ice/feeds/tests/support/SteadyPackets.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

namespace
{

using namespace Quarn::ICE::iMpact::MarketData;
using namespace Quarn::ICE::iMpact::MarketData::Testing;

constexpr int MESSAGES_PER_PACKET = 10;
constexpr int CYCLE = 10;
// Sweep orders drawn in advance; consecutive sweeps use different ones.
constexpr int ORDERS = 16;
constexpr std::int64_t IDS_PER_MARKET = 100000;

std::uint64_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The only call of the timed loop into the library; scripts/callgrind ice-scale
// counts inside it.
__attribute__((noinline)) void timedPacket(Feed& feed, Quarn::HandlerCore::MarketData::PacketInfo& info)
{
    feed.processNewPacket(info, true);
}

ClientRig::Options optionsFor(const std::vector<std::int32_t>& ids)
{
    ClientRig::Options options;
    options.depth = BookDepth::FOD;
    options.recovery.maximumNumberOfSnaphotRecoveryAttempts = 0;
    options.markets.clear();
    for (std::int32_t id : ids)
        options.markets.push_back({id, 100});
    return options;
}

class Fixture
{
public:
    explicit Fixture(int markets)
        : random_(20260558u + static_cast<unsigned>(markets))
        , datagram_(new Quarn::Networking::RawMessage())
    {
        // What a client without markets holds, so that only the books count.
        std::uint64_t baseBytes = 0;
        {
            const std::uint64_t before = heapInUse();
            ClientRig empty(optionsFor({}));
            baseBytes = heapInUse() - before;
        }

        std::unordered_set<std::int32_t> seen;
        std::uniform_int_distribution<std::int32_t> anyId(1, 2000000000);
        while (static_cast<int>(ids_.size()) < markets)
        {
            const std::int32_t id = anyId(random_);
            if (seen.insert(id).second)
                ids_.push_back(id);
        }
        for (auto& order : orders_)
        {
            order.resize(ids_.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = static_cast<std::uint32_t>(i);
            std::shuffle(order.begin(), order.end(), random_);
        }

        const std::uint64_t before = heapInUse();
        rig_.reset(new ClientRig(optionsFor(ids_)));
        rig_->recorder.recordMessages = false;
        emptyBytes = static_cast<double>(heapInUse() - before - baseBytes) / markets;

        info_.receptionTime = Quarn::Time::DateTime(2024, Quarn::Time::Months::March, 5, 6, 0, 0);
        info_.originalReceptionTime = info_.receptionTime;
        info_.message = &datagram_;

        // The resting orders, market by market.
        const SteadyStream stream = fullOrderDepthStream(0);
        std::vector<std::vector<char>> resting;
        for (const auto& packet : stream.warmUp)
            resting.insert(resting.end(), packet.begin(), packet.end());
        for (std::size_t m = 0; m < ids_.size(); ++m)
            for (std::size_t first = 0; first < resting.size(); first += MESSAGES_PER_PACKET)
            {
                std::size_t length = headerSize;
                for (std::size_t i = first; i < first + MESSAGES_PER_PACKET; ++i)
                    length = put(length, resting[i], m);
                send(length, MESSAGES_PER_PACKET);
            }
        steps_ = stream.cycle;
        // One whole cycle, so that every pool and table has grown as far as
        // the cycle takes it.
        for (int p = 0; p < static_cast<int>(ids_.size()) * CYCLE / MESSAGES_PER_PACKET + 1; ++p)
            send(nextPacket(), MESSAGES_PER_PACKET);
        rig_->take();
        bytes = static_cast<double>(heapInUse() - before - baseBytes) / markets;
    }

    // Writes the next packet into the datagram; returns its size.
    std::size_t nextPacket()
    {
        std::size_t length = headerSize;
        for (int i = 0; i < MESSAGES_PER_PACKET; ++i)
        {
            const std::uint32_t market = orders_[sweep_ % ORDERS][position_];
            length = put(length, steps_[sweep_ % CYCLE], market);
            if (++position_ == ids_.size())
            {
                position_ = 0;
                ++sweep_;
            }
        }
        return length;
    }

    // Hands the packet of `length` bytes and `count` messages to the feed.
    void send(std::size_t length, int count)
    {
        load(length, count);
        rig_->client->liveFeed().processNewPacket(info_, true);
    }

    void load(std::size_t length, int count)
    {
        Wire::store<std::int16_t>(&packet_[0], 1);
        Wire::store<std::int32_t>(&packet_[2], sequence_);
        Wire::store<std::int16_t>(&packet_[6], static_cast<std::int16_t>(count));
        Wire::store<std::int64_t>(&packet_[8], 1234);
        // The run's first block waits for the second, kept with its
        // datagram: the receiver gives the next one a new datagram.
        if (datagram_.empty())
            datagram_ = Quarn::HandlerCore::MarketData::PacketInfo::Message(new Quarn::Networking::RawMessage());
        datagram_->buffer.assign(packet_.data(), length);
        sequence_ += count;
    }

    Feed& feed() { return rig_->client->liveFeed(); }
    Quarn::HandlerCore::MarketData::PacketInfo& info() { return info_; }
    ClientRig& rig() { return *rig_; }
    bool holdsDatagram() const noexcept { return !datagram_.empty(); }

    double emptyBytes = 0;
    double bytes = 0;

private:
    static constexpr std::size_t headerSize = 16;

    // Appends `message` for the market of index `market`, its order id moved
    // into the market's own range.
    std::size_t put(std::size_t at, const std::vector<char>& message, std::size_t market)
    {
        std::memcpy(&packet_[at], message.data(), message.size());
        Wire::store<std::int32_t>(&packet_[at + 3], ids_[market]);
        const std::int64_t local = Wire::load<std::int64_t>(&packet_[at + 7]);
        Wire::store<std::int64_t>(&packet_[at + 7], static_cast<std::int64_t>(market) * IDS_PER_MARKET + local);
        return at + message.size();
    }

    std::mt19937 random_;
    std::vector<std::int32_t> ids_;
    std::array<std::vector<std::uint32_t>, ORDERS> orders_;
    std::vector<std::vector<char>> steps_;
    std::unique_ptr<ClientRig> rig_;
    Quarn::HandlerCore::MarketData::PacketInfo::Message datagram_;
    Quarn::HandlerCore::MarketData::PacketInfo info_;
    std::array<char, 1024> packet_ {};
    std::int32_t sequence_ = 1;
    std::size_t position_ = 0;
    std::uint64_t sweep_ = 0;
};

// One fixture at a time, kept across the runs of one size: building 10,000
// books of 20 orders takes longer than a run.
Fixture& fixtureFor(int markets)
{
    static std::unique_ptr<Fixture> fixture;
    static int size = -1;
    if (size != markets)
    {
        fixture.reset();
        fixture.reset(new Fixture(markets));
        size = markets;
    }
    return *fixture;
}

void FullOrderDepthScattered(benchmark::State& state)
{
    Fixture& fixture = fixtureFor(static_cast<int>(state.range(0)));
    Feed& feed = fixture.feed();
    const std::uint64_t firstAllocations = Quarn::Bench::allocationCount();
    const std::uint64_t firstChanges = fixture.rig().recorder.bookChanges;
    std::uint64_t packets = 0;
    for (auto _ : state)
    {
        fixture.load(fixture.nextPacket(), MESSAGES_PER_PACKET);
        timedPacket(feed, fixture.info());
        ++packets;
    }
    const std::uint64_t allocations = Quarn::Bench::allocationCount() - firstAllocations;
    const std::uint64_t changes = fixture.rig().recorder.bookChanges - firstChanges;
    benchmark::DoNotOptimize(changes);

    // Every message of the cycle changes at least one level.
    if (!fixture.rig().take().empty() || !fixture.holdsDatagram() || changes < packets * MESSAGES_PER_PACKET)
        state.SkipWithError("the packets were not applied cleanly");
    const double messages = static_cast<double>(packets * MESSAGES_PER_PACKET);
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["ns_per_message"]
        = benchmark::Counter(messages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_packet"]
        = benchmark::Counter(packets == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(packets));
    state.counters["bytes_per_empty_market"] = fixture.emptyBytes;
    state.counters["bytes_per_market"] = fixture.bytes;
}
BENCHMARK(FullOrderDepthScattered)->Arg(1)->Arg(100)->Arg(10000);

}
