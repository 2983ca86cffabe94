// links: quarn_ice_feeds
// Packets of 10 order-book messages ('E', 'F', 't', 's', 'r' in turn)
// through a feed (header, session and sequence checks, message framing) and
// the dispatcher (decoding) into an owner that counts what it receives. The
// feed is fed by an idle datagram source, so no socket is
// involved; every packet carries the next sequence number and is delivered
// in order, as in steady live operation. Logging is off.
//
// Every heap allocation of the process is counted (replaced operator new);
// allocations_per_packet is measured over the timed loop, after a warm-up.
#include "bench/AllocationCounter.h"

#include "ice/feeds/Feed.h"
#include "ice/feeds/FeedOwner.h"
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/MulticastMessageDispatcher.h"
#include "ice/feeds/PoolManager.h"
#include "ice/feeds/tests/support/FeedRig.h"
#include "ice/feeds/tests/support/IdleDatagramSource.h"

#include "ice/protocol/FieldCodec.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::ICE::iMpact::MarketData;
namespace MarketData = Quarn::HandlerCore::MarketData;

class CountingOwner : public FeedOwner
{
public:
    CountingOwner()
        : FeedOwner(0, nullptr, nullptr)
    {
    }

    void invokeMulticastMessageBlockBegin(FeedType::Enum, MessageInfo&) override { ++blocks; }
    void invokeMulticastMessageBlockEnd(FeedType::Enum) override { }
    void onFeedFirstMessageReceived(FeedType::Enum, std::int32_t) override { }
    void onFeedError(FeedType::Enum, KnownErrors::Enum, const std::string&) override { ++failures; }
    void onFeedWarning(FeedType::Enum, KnownWarnings::Enum, const std::string&) override { ++failures; }
    void onFeedIdle(FeedType::Enum) override { }
    void onFeedSessionNumberChange(std::int16_t, std::int16_t) override { ++failures; }

#define QUARN_BENCH_COUNT_MESSAGE(Class)                                                                               \
    void onMulticastMessage(const Class& message, MessageInfo&) override                                               \
    {                                                                                                                  \
        ++messages;                                                                                                    \
        checksum += marketOf(message, 0);                                                                              \
    }
    QUARN_ICE_DISPATCHED_MESSAGES(QUARN_BENCH_COUNT_MESSAGE)
#undef QUARN_BENCH_COUNT_MESSAGE

    std::uint64_t blocks = 0;
    std::uint64_t messages = 0;
    std::uint64_t failures = 0;
    std::int64_t checksum = 0;

private:
    template <typename Message>
    static auto marketOf(const Message& message, int) -> decltype(static_cast<std::int64_t>(message.marketId))
    {
        return message.marketId;
    }
    template <typename Message> static std::int64_t marketOf(const Message&, long) { return 0; }
};

std::vector<char> orderBookMessage(char type, std::int32_t index)
{
    std::size_t size = 0;
    switch (type)
    {
    case 'E':
        size = AddModifyOrder::minimumSize_;
        break;
    case 'F':
        size = DeleteOrder::minimumSize_;
        break;
    case 't':
        size = AddPriceLevel::minimumSize_;
        break;
    case 's':
        size = ChangePriceLevel::minimumSize_;
        break;
    default:
        size = DeletePriceLevel::minimumSize_;
        break;
    }
    std::vector<char> bytes(size, '\0');
    bytes[0] = type;
    Wire::store<std::uint16_t>(&bytes[1], static_cast<std::uint16_t>(size - 3));
    Wire::store<std::int32_t>(&bytes[3], 7 + index % 3);
    return bytes;
}

// A packet of 10 order-book messages; the sequence number is set per send.
std::string packetOf10()
{
    std::string bytes(16, '\0');
    Wire::store<std::int16_t>(&bytes[0], 1);
    Wire::store<std::int16_t>(&bytes[6], 10);
    Wire::store<std::int64_t>(&bytes[8], 1700000000000);
    const char types[] = {'E', 'F', 't', 's', 'r'};
    for (std::int32_t i = 0; i < 10; ++i)
    {
        const std::vector<char> message = orderBookMessage(types[i % 5], i);
        bytes.append(message.data(), message.size());
    }
    return bytes;
}

void FeedPacketsOf10OrderBookMessages(benchmark::State& state)
{
    IdleDatagramSource source;
    Testing::IdleFeedHandler feedHandler;
    const Quarn::PoolManagerPtr pools = std::make_shared<Quarn::PoolManager>();
    MulticastMessageDispatcher dispatcher;
    ListenerHolder holder;
    CountingOwner owner;
    FeedAddress address;
    address.ip = "239.255.0.1";
    address.port = 5000;
    Feed feed(owner, feedHandler, dispatcher, pools, address, FeedType::Live, holder, nullptr, &source, 0, 100, 1000, -1);
    feed.start();

    const std::string bytes = packetOf10();
    MarketData::PacketInfo info;
    info.receptionTime = Quarn::Time::DateTime(2024, Quarn::Time::Months::March, 5, 6, 0, 0);
    info.originalReceptionTime = info.receptionTime;
    MarketData::PacketInfo::Message datagram(new Quarn::Networking::RawMessage());
    datagram->buffer.assign(bytes.data(), bytes.size());
    char* sequenceField = reinterpret_cast<char*>(datagram->buffer.data()) + 2;
    info.message = &datagram;

    std::int32_t sequence = 1;
    auto sendOne = [&] {
        // The run's first block waits for the second, kept with its
        // datagram: the receiver gives the next one a new datagram.
        if (datagram.empty())
        {
            datagram = MarketData::PacketInfo::Message(new Quarn::Networking::RawMessage());
            datagram->buffer.assign(bytes.data(), bytes.size());
            sequenceField = reinterpret_cast<char*>(datagram->buffer.data()) + 2;
        }
        Wire::store<std::int32_t>(sequenceField, sequence);
        sequence += 10;
        feed.processNewPacket(info, true);
    };
    for (int i = 0; i < 1000; ++i)
        sendOne();

    const std::uint64_t firstAllocations = Quarn::Bench::allocationCount();
    const std::uint64_t firstMessages = owner.messages;
    std::uint64_t packets = 0;
    for (auto _ : state)
    {
        sendOne();
        ++packets;
    }
    const std::uint64_t allocations = Quarn::Bench::allocationCount() - firstAllocations;
    const std::uint64_t messages = owner.messages - firstMessages;
    benchmark::DoNotOptimize(owner.checksum);

    if (owner.failures != 0 || messages != packets * 10 || datagram.empty())
        state.SkipWithError("packets were not processed in order");
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["allocations_per_packet"]
        = benchmark::Counter(packets == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(packets));
}
BENCHMARK(FeedPacketsOf10OrderBookMessages);

}
