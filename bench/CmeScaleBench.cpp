// links: quarn_cme_channel quarn_system quarn_threads_ps quarn_time_ps
// The realtime book path at channel scale, side by side with a flat
// reference book (bench/FlatBookReference.h) in the same run.
//
// Every packet holds ten IncrementalRefreshBook46 messages of one price
// entry each: a Change at level 1, of the bid in even messages and of the
// offer in odd ones, the last message closing the event
// (LastQuoteMsg|EndOfEvent). The channel holds 1 to 50,000 futures, each
// defined by an instrument definition (direct book depth 10, implied depth
// 2) with a random distinct id, in random order, then filled to ten levels a
// side by one New packet; the flat book defines and fills the same ids from
// the same packets. Two orders of securities:
//   Scattered  every security once per sweep, a new random order each sweep;
//   Hot        90% of messages on the hottest 1% (at least one security),
//              the rest spread over the others.
// One packet buffer is patched in place before each packet (sequence
// number, ten SecurityIDs, ten RptSeqs: 21 stores, plus the order's random
// draws), inside the timing and the same for both books; StreamOnly times
// that work alone. No RptSeq or sequence gap ever occurs: each run checks it
// after its loop.
//
// The library gets its packets as RealtimeBookPacket (CmeRealtimeBench)
// does: IncrementalReceiver::onPacket under the channel lock, with a null
// logger and no feeds; its SecurityListener reads the best bid and offer of
// each book update. The flat book's listener does the same.
//
// Counters: secondsPerPacket, allocationsPerPacket (0 expected; -1 in
// sanitizer builds), bytesPerSecurity (heap bytes taken by defining and
// filling the securities, over their number). Under valgrind the measured
// loop zeroes callgrind's counts before it starts and dumps them when it
// ends, named after the run and its packet count (scripts/callgrind scale).
//
// A set-up (definitions, filling) is made once per size, order and book and
// reused by every run of that benchmark.
#include "bench/AllocationCounter.h"
#include "bench/FlatBookReference.h"
#include "bench/PacketCounters.h"
#include "cme/channel/ChannelModel.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelPackets.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <benchmark/benchmark.h>

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QUARN_BENCH_CALLGRIND 1
#endif
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

enum class Order
{
    Scattered,
    Hot
};

constexpr std::int64_t s_bestBid = 4500000000000;
constexpr std::int64_t s_tick = 250000000;
constexpr int s_messagesPerPacket = 10;
// RptSeq of the last fill entry of every security: its fill packet carries
// ten bid and ten offer entries, RptSeq 1 to 20.
constexpr std::uint32_t s_filledRptSeq = 20;

// xorshift64*: a few instructions per draw, so that the order's own work
// stays small beside the books'.
class Random
{
public:
    explicit Random(std::uint64_t seed)
        : state_(seed | 1)
    {
    }

    std::uint64_t next() noexcept
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }

    // Uniform in [0, bound), from the high 32 bits.
    static std::uint32_t below(std::uint64_t draw, std::uint32_t bound) noexcept
    {
        return static_cast<std::uint32_t>(((draw >> 32) * bound) >> 32);
    }

private:
    std::uint64_t state_;
};

// `count` random distinct positive ids.
std::vector<std::int32_t> randomIds(std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::int32_t> id(1, 0x7FFFFFFF);
    std::unordered_set<std::int32_t> seen;
    std::vector<std::int32_t> ids;
    ids.reserve(count);
    while (ids.size() < count)
    {
        const std::int32_t candidate = id(random);
        if (seen.insert(candidate).second)
            ids.push_back(candidate);
    }
    return ids;
}

std::vector<char> definitionPacket(std::int32_t securityId, std::uint32_t seqNumber)
{
    Testing::DefinitionSpec spec;
    spec.securityId = securityId;
    spec.symbol = "F" + std::to_string(securityId);
    spec.securityGroup = "ES";
    spec.asset = "ES";
    spec.feedTypes = {{"GBX", 10}, {"GBI", 2}};
    return Testing::definitionPacket<InstrumentDefinitionFuture54>(spec, seqNumber);
}

// Ten bid levels below s_bestBid and ten offer levels from one tick above,
// New at levels 1 to 10, RptSeq 1 to 20, closing the event.
std::vector<char> fillPacket(std::int32_t securityId, std::uint32_t seqNumber)
{
    std::vector<Testing::BookEntrySpec> entries;
    std::uint32_t rptSeq = 0;
    for (char type : {'0', '1'})
        for (std::uint8_t level = 1; level <= 10; ++level)
        {
            const std::int64_t price =
                type == '0' ? s_bestBid - (level - 1) * s_tick : s_bestBid + level * s_tick;
            entries.push_back({type, 0, level, price, 100 + level, 5, securityId, ++rptSeq});
        }
    Testing::SbeEncoder encoder(seqNumber, 1700000000000000000ull);
    Testing::appendBookRefresh(encoder, entries, 0x84);
    return encoder.packet();
}

// The ten-Change packet; its SecurityID and RptSeq offsets are returned
// through the vectors.
std::vector<char> changePacket(std::vector<std::size_t>& securityIdOffsets, std::vector<std::size_t>& rptSeqOffsets)
{
    Testing::SbeEncoder e(1, 1700000000000000000ull);
    std::size_t offset = packetHeaderSize;
    for (int m = 0; m < s_messagesPerPacket; ++m)
    {
        const bool bid = m % 2 == 0;
        e.message(46, std::uint16_t(IncrementalRefreshBook46::minimumRootSize_))
            .set<std::uint64_t>(8, 1700000000000000000ull)
            .set<std::uint8_t>(16, m == s_messagesPerPacket - 1 ? 0x84 : 0x00);
        e.group(IncrementalRefreshBook46::Entry::minimumSize_, 1);
        e.entry()
            .set<std::int64_t>(0, bid ? s_bestBid : s_bestBid + s_tick)
            .set<std::int32_t>(8, 20 + m)
            .set<std::int32_t>(12, 0)
            .set<std::uint32_t>(16, 0)
            .set<std::int32_t>(20, 3)
            .set<std::uint8_t>(24, 1)
            .set<std::uint8_t>(25, 1)
            .set<char>(26, bid ? '0' : '1');
        e.group8(IncrementalRefreshBook46::OrderIDEntry::minimumSize_, 0);
        // Size prefix, message header, root block, group header: the entry
        // follows.
        const std::size_t entryStart = offset + 2 + messageHeaderSize + IncrementalRefreshBook46::minimumRootSize_ + 3;
        securityIdOffsets.push_back(entryStart + 12);
        rptSeqOffsets.push_back(entryStart + 16);
        offset = entryStart + IncrementalRefreshBook46::Entry::minimumSize_ + 8;
    }
    return e.packet();
}

// Writes the next packet of an order into a ten-Change packet buffer.
class PacketStream
{
public:
    PacketStream(const std::vector<std::int32_t>& ids, Order order, std::uint32_t firstSeqNumber,
                 std::uint64_t seed)
        : order_(order)
        , random_(seed)
        , seqNumber_(firstSeqNumber)
        , hotCount_(static_cast<std::uint32_t>(std::max<std::size_t>(1, ids.size() / 100)))
    {
        std::vector<char> bytes = changePacket(securityIdOffsets_, rptSeqOffsets_);
        template_ = bytes;
        if (order == Order::Scattered)
        {
            sweep_ = ids;
            position_ = static_cast<std::uint32_t>(sweep_.size());
        }
        else
        {
            for (std::int32_t id : ids)
                securities_.push_back({id, s_filledRptSeq});
        }
    }

    const std::vector<char>& templatePacket() const noexcept { return template_; }

    // The sequence number the next packet will carry.
    std::uint32_t seqNumber() const noexcept { return seqNumber_; }

    // Patches `bytes` (a copy of templatePacket()) into the next packet.
    QUARN_CME_ALWAYS_INLINE void next(char* bytes) noexcept
    {
        std::memcpy(bytes, &seqNumber_, sizeof seqNumber_);
        ++seqNumber_;
        for (int m = 0; m < s_messagesPerPacket; ++m)
        {
            std::int32_t id;
            std::uint32_t rptSeq;
            if (order_ == Order::Scattered)
                nextScattered(id, rptSeq);
            else
                nextHot(id, rptSeq);
            std::memcpy(bytes + securityIdOffsets_[m], &id, sizeof id);
            std::memcpy(bytes + rptSeqOffsets_[m], &rptSeq, sizeof rptSeq);
        }
    }

private:
    struct Security
    {
        std::int32_t id;
        std::uint32_t rptSeq;
    };

    // Every security appears once per sweep, so all share the RptSeq of
    // the sweep: no per-security count to look up.
    QUARN_CME_ALWAYS_INLINE void nextScattered(std::int32_t& id, std::uint32_t& rptSeq) noexcept
    {
        if (position_ == sweep_.size())
            reshuffle();
        id = sweep_[position_++];
        rptSeq = sweepRptSeq_;
    }

    QUARN_CME_ALWAYS_INLINE void nextHot(std::int32_t& id, std::uint32_t& rptSeq) noexcept
    {
        const std::uint64_t draw = random_.next();
        const std::uint32_t count = static_cast<std::uint32_t>(securities_.size());
        std::uint32_t index;
        // 90% of the low 32 bits' range picks a hot security.
        if (count == hotCount_ || static_cast<std::uint32_t>(draw) < 3865470566u)
            index = Random::below(draw, hotCount_);
        else
            index = hotCount_ + Random::below(draw, count - hotCount_);
        Security& security = securities_[index];
        id = security.id;
        rptSeq = ++security.rptSeq;
    }

    [[gnu::noinline]] void reshuffle() noexcept
    {
        for (std::size_t i = sweep_.size(); i > 1; --i)
            std::swap(sweep_[i - 1], sweep_[Random::below(random_.next(), static_cast<std::uint32_t>(i))]);
        position_ = 0;
        ++sweepRptSeq_;
    }

    Order order_;
    Random random_;
    std::uint32_t seqNumber_;
    std::uint32_t hotCount_;
    std::vector<char> template_;
    std::vector<std::size_t> securityIdOffsets_;
    std::vector<std::size_t> rptSeqOffsets_;
    std::vector<std::int32_t> sweep_;
    std::uint32_t position_ = 0;
    std::uint32_t sweepRptSeq_ = s_filledRptSeq;
    std::vector<Security> securities_;
};

struct BestPriceReader : SecurityListener
{
    std::int64_t updates = 0;
    std::int64_t quantities = 0;

    void onBookUpdate(Handler&, const Security&, const MbpBook<DirectPriceLevel, unsigned char>& book) override
    {
        ++updates;
        if (book.bids.size() != 0)
            quantities += book.bids[0].quantity;
        if (book.offers.size() != 0)
            quantities += book.offers[0].quantity;
    }
};

struct FlatBestPriceReader final : Bench::FlatBookListener
{
    std::int64_t updates = 0;
    std::int64_t quantities = 0;

    void onBookUpdate(std::int32_t, const Bench::FlatBook& book) override
    {
        ++updates;
        if (book.bidCount != 0)
            quantities += book.bid(0).quantity;
        if (book.offerCount != 0)
            quantities += book.offer(0).quantity;
    }
};

void deliver(SharedReceiver& receiver, SharedPacket& packet)
{
    if (receiver.tryAcquire())
    {
        receiver.onPacket(packet);
        receiver.release();
    }
}

// The ids of a size, and the order they are defined in.
struct Universe
{
    std::vector<std::int32_t> ids;
    std::vector<std::int32_t> definitionOrder;

    explicit Universe(std::size_t count)
        : ids(randomIds(count, 0x5eed0000u + count))
        , definitionOrder(ids)
    {
        std::shuffle(definitionOrder.begin(), definitionOrder.end(), std::mt19937_64(count));
    }
};

// The library's channel with its securities defined and filled.
struct ProjectSetup
{
    HandlerSettings settings;
    std::unique_ptr<Handler> handler;
    std::unique_ptr<FeedEngine> engine;
    BestPriceReader reader;
    std::unique_ptr<ChannelModel> channel;
    std::unique_ptr<SharedPacketFactory> factory;
    SharedPacket* packet = nullptr;
    std::unique_ptr<PacketStream> stream;
    double bytesPerSecurity = 0;
    bool ready = false;

    ProjectSetup(const Universe& universe, Order order)
    {
        settings.channel = 310;
        settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
        handler = std::make_unique<Handler>(settings);
        FeedEngineSettings engineSettings;
        engineSettings.threadCount = 0;
        engine = std::make_unique<FeedEngine>(engineSettings);
        channel = std::make_unique<ChannelModel>(*handler, settings);
        channel->securityListener(reader);
        channel->feedEngine(MultithreadedFeedEngine::get(*engine));
        SessionSettings session;
        session.joinRecovery = JoinRecoveryOptions::Disabled;
        session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
        channel->startDetached(session);
        factory = std::make_unique<SharedPacketFactory>(2048, 4);
        SharedReceiver& receiver = channel->receivers.incremental;

        // Set-up packets are built before the count starts: only what the
        // channel keeps is charged to the securities.
        const std::size_t count = universe.ids.size();
        std::vector<std::vector<char>> setupPackets;
        setupPackets.reserve(2 * count);
        std::uint32_t seqNumber = 1;
        for (std::int32_t id : universe.definitionOrder)
            setupPackets.push_back(definitionPacket(id, seqNumber++));
        for (std::int32_t id : universe.ids)
            setupPackets.push_back(fillPacket(id, seqNumber++));
        SharedPacket* setupPacket = factory->construct();
        const std::int64_t bytesBefore = Quarn::Bench::heapBytesInUse();
        for (const std::vector<char>& bytes : setupPackets)
        {
            std::memcpy(setupPacket->payload(), bytes.data(), bytes.size());
            setupPacket->setData(setupPacket->payload(), bytes.size());
            deliver(receiver, *setupPacket);
        }
        bytesPerSecurity = double(Quarn::Bench::heapBytesInUse() - bytesBefore) / double(count);
        setupPacket->release();
        ready = reader.updates == std::int64_t(count) && channel->realtime().lastSeqNumber() == seqNumber - 1;

        stream = std::make_unique<PacketStream>(universe.ids, order, seqNumber, 0xbeef + count);
        packet = factory->construct();
        const std::vector<char>& bytes = stream->templatePacket();
        std::memcpy(packet->payload(), bytes.data(), bytes.size());
        packet->setData(packet->payload(), bytes.size());
    }

    ~ProjectSetup()
    {
        packet->release();
        channel->stop();
    }
};

// The flat book with the same securities, defined and filled the same way.
struct FlatSetup
{
    FlatBestPriceReader reader;
    Bench::FlatBookReference book {reader};
    std::vector<char> packet;
    std::unique_ptr<PacketStream> stream;
    double bytesPerSecurity = 0;
    bool ready = false;

    FlatSetup(const Universe& universe, Order order)
    {
        const std::size_t count = universe.ids.size();
        std::vector<std::vector<char>> fills;
        fills.reserve(count);
        std::uint32_t seqNumber = 1;
        for (std::int32_t id : universe.ids)
            fills.push_back(fillPacket(id, seqNumber++));
        const std::int64_t bytesBefore = Quarn::Bench::heapBytesInUse();
        for (std::int32_t id : universe.definitionOrder)
            book.define(id);
        for (const std::vector<char>& bytes : fills)
            book.onPacket(bytes.data(), bytes.size());
        bytesPerSecurity = double(Quarn::Bench::heapBytesInUse() - bytesBefore) / double(count);
        ready = reader.updates == std::int64_t(count) && book.rptSeqGaps() == 0 && book.packetGaps() == 0;
        stream = std::make_unique<PacketStream>(universe.ids, order, seqNumber, 0xbeef + count);
        packet = stream->templatePacket();
    }
};

// One set-up of each kind is kept: the runs of one benchmark share it, and
// the next benchmark's replaces it.
template <typename Setup>
Setup& setupFor(std::size_t count, Order order)
{
    static std::unique_ptr<Setup> setup;
    static std::size_t setupCount = 0;
    static Order setupOrder = Order::Scattered;
    if (!setup || setupCount != count || setupOrder != order)
    {
        setup.reset();
        const Universe universe(count);
        setup = std::make_unique<Setup>(universe, order);
        setupCount = count;
        setupOrder = order;
    }
    return *setup;
}

// Zeroes callgrind's counts before a measured loop and dumps them, named
// after the run, after it; nothing outside valgrind.
void beginMeasure()
{
#ifdef QUARN_BENCH_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
}

void endMeasure([[maybe_unused]] const char* book, [[maybe_unused]] Order order,
                [[maybe_unused]] const benchmark::State& state, [[maybe_unused]] std::int64_t packets)
{
#ifdef QUARN_BENCH_CALLGRIND
    if (RUNNING_ON_VALGRIND)
    {
        const std::string name = std::string("bench=") + book + (order == Order::Scattered ? "/Scattered/" : "/Hot/")
            + std::to_string(state.range(0)) + " packets=" + std::to_string(packets);
        CALLGRIND_DUMP_STATS_AT(name.c_str());
    }
#endif
}

void report(benchmark::State& state, std::int64_t packets, std::uint64_t allocations, double bytesPerSecurity)
{
    Quarn::Bench::setPacketCounters(state, packets, allocations, Quarn::Bench::allocationCountAvailable);
    state.counters["bytesPerSecurity"] = Quarn::Bench::allocationCountAvailable ? bytesPerSecurity : -1.0;
}

template <Order order>
void ProjectScale(benchmark::State& state)
{
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    ProjectSetup& setup = setupFor<ProjectSetup>(count, order);
    if (!setup.ready)
    {
        state.SkipWithError("the set-up did not define and fill every security");
        return;
    }
    SharedReceiver& receiver = setup.channel->receivers.incremental;
    PacketStream& stream = *setup.stream;
    char* bytes = setup.packet->payload();
    SharedPacket& packet = *setup.packet;

    const std::int64_t updatesBefore = setup.reader.updates;
    std::int64_t packets = 0;
    const std::uint64_t allocationsBefore = Quarn::Bench::allocationCount();
    beginMeasure();
    for (auto _ : state)
    {
        stream.next(bytes);
        deliver(receiver, packet);
        ++packets;
    }
    endMeasure("ProjectScale", order, state, packets);
    const std::uint64_t allocations = Quarn::Bench::allocationCount() - allocationsBefore;
    benchmark::DoNotOptimize(setup.reader.quantities);
    // Every packet raises at least one update, and at most ten; the channel
    // saw every sequence number, with no gap (a gap would stop updates).
    const std::int64_t updates = setup.reader.updates - updatesBefore;
    if (updates < packets || updates > packets * s_messagesPerPacket
        || setup.channel->realtime().lastSeqNumber() != stream.seqNumber() - 1)
        state.SkipWithError("a packet gave no book update or was not taken");
    report(state, packets, allocations, setup.bytesPerSecurity);
}

template <Order order>
void FlatScale(benchmark::State& state)
{
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    FlatSetup& setup = setupFor<FlatSetup>(count, order);
    if (!setup.ready)
    {
        state.SkipWithError("the set-up did not define and fill every security");
        return;
    }
    PacketStream& stream = *setup.stream;
    char* bytes = setup.packet.data();
    const std::size_t size = setup.packet.size();
    Bench::FlatBookReference& book = setup.book;

    const std::int64_t updatesBefore = setup.reader.updates;
    std::int64_t packets = 0;
    const std::uint64_t allocationsBefore = Quarn::Bench::allocationCount();
    beginMeasure();
    for (auto _ : state)
    {
        stream.next(bytes);
        book.onPacket(bytes, size);
        ++packets;
    }
    endMeasure("FlatScale", order, state, packets);
    const std::uint64_t allocations = Quarn::Bench::allocationCount() - allocationsBefore;
    benchmark::DoNotOptimize(setup.reader.quantities);
    const std::int64_t updates = setup.reader.updates - updatesBefore;
    if (updates < packets || updates > packets * s_messagesPerPacket || book.rptSeqGaps() != 0
        || book.packetGaps() != 0)
        state.SkipWithError("a packet gave no book update or a gap");
    report(state, packets, allocations, setup.bytesPerSecurity);
}

// The order's own work alone: the patching both books pay for.
template <Order order>
void StreamOnly(benchmark::State& state)
{
    const Universe universe(static_cast<std::size_t>(state.range(0)));
    PacketStream stream(universe.ids, order, 1, 0xbeef + universe.ids.size());
    std::vector<char> packet = stream.templatePacket();
    for (auto _ : state)
    {
        stream.next(packet.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int count : {1, 100, 1000, 10000, 50000})
        b->Arg(count);
}

// Project and flat book alternate per size and order, so that each pair
// runs side by side.
void registerAll()
{
    for (int count : {1, 100, 1000, 10000, 50000})
    {
        benchmark::RegisterBenchmark("ProjectScale/Scattered", ProjectScale<Order::Scattered>)->Arg(count);
        benchmark::RegisterBenchmark("FlatScale/Scattered", FlatScale<Order::Scattered>)->Arg(count);
        benchmark::RegisterBenchmark("ProjectScale/Hot", ProjectScale<Order::Hot>)->Arg(count);
        benchmark::RegisterBenchmark("FlatScale/Hot", FlatScale<Order::Hot>)->Arg(count);
    }
    benchmark::RegisterBenchmark("StreamOnly/Scattered", StreamOnly<Order::Scattered>)->Apply(sizes);
    benchmark::RegisterBenchmark("StreamOnly/Hot", StreamOnly<Order::Hot>)->Apply(sizes);
}

const bool s_registered = (registerAll(), true);

}
