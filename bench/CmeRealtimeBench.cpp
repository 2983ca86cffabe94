// links: quarn_cme_channel quarn_system quarn_threads_ps quarn_time_ps
// One incremental packet from IncrementalReceiver::onPacket through the
// realtime processor and the security manager to a depth-10 direct book and
// SecurityListener::onBookUpdate, which reads the best bid; the channel has
// the null logger and no feeds (packets are handed to its incremental
// receiver as a feed engine worker does, under the channel lock). Each
// packet holds ten IncrementalRefreshBook46 messages of one price entry
// each (a Change of the best bid), the last one closing the event, so one
// book notification per packet. Before each packet its sequence number and
// the ten RptSeqs are stepped in place (eleven stores, inside the timing).
// Reports nanoseconds and heap allocations per packet, counted with a
// replaced operator new (not in sanitizer builds; there the count shows -1).
//
// RealtimeBookPacketTwoFeeds: the same packets on both feeds, as the steady
// A and B path gets them: each packet handed to the receiver from feed A,
// then its copy (the same bytes in another packet) from feed B, which the
// receiver weighs against the packet handed on and drops. Items are
// packets (two datagrams each); the copy of A's bytes into B's packet is
// inside the timing.
#include "bench/AllocationCounter.h"
#include "bench/PacketCounters.h"
#include "cme/channel/ChannelModel.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelPackets.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

constexpr std::int32_t s_securityId = 7001;

struct BestBidReader : SecurityListener
{
    std::int64_t updates = 0;
    std::int64_t quantities = 0;

    void onBookUpdate(Handler&, const Security&, const MbpBook<DirectPriceLevel, unsigned char>& book) override
    {
        ++updates;
        if (book.bids.size() != 0)
            quantities += book.bids[0].quantity;
    }
};

// Ten messages of one entry (action `action` of the best bid); offsets of
// the RptSeq fields are appended to `rptSeqOffsets`.
std::vector<char> bookPacket(std::uint32_t seqNumber, std::uint8_t action, std::uint32_t rptSeq,
                             std::vector<std::size_t>* rptSeqOffsets)
{
    Testing::SbeEncoder e(seqNumber, 1700000000000000000ull);
    std::size_t offset = packetHeaderSize;
    for (int m = 0; m < 10; ++m)
    {
        e.message(46, std::uint16_t(IncrementalRefreshBook46::minimumRootSize_))
            .set<std::uint64_t>(8, 1700000000000000000ull)
            .set<std::uint8_t>(16, m == 9 ? 0x84 : 0x00);
        e.group(IncrementalRefreshBook46::Entry::minimumSize_, 1);
        e.entry()
            .set<std::int64_t>(0, 4500000000000)
            .set<std::int32_t>(8, 10 + m)
            .set<std::int32_t>(12, s_securityId)
            .set<std::uint32_t>(16, rptSeq + m)
            .set<std::int32_t>(20, 3)
            .set<std::uint8_t>(24, 1)
            .set<std::uint8_t>(25, action)
            .set<char>(26, '0');
        e.group8(IncrementalRefreshBook46::OrderIDEntry::minimumSize_, 0);
        // Size prefix, message header, root block, group header: the entry
        // follows; its RptSeq is 16 bytes in.
        const std::size_t entryStart = offset + 2 + messageHeaderSize + IncrementalRefreshBook46::minimumRootSize_ + 3;
        if (rptSeqOffsets != nullptr)
            rptSeqOffsets->push_back(entryStart + 16);
        offset = entryStart + IncrementalRefreshBook46::Entry::minimumSize_ + 8;
    }
    return e.packet();
}

SharedPacket* makePacket(SharedPacketFactory& factory, const std::vector<char>& bytes)
{
    SharedPacket* packet = factory.construct();
    std::memcpy(packet->payload(), bytes.data(), bytes.size());
    packet->setData(packet->payload(), bytes.size());
    return packet;
}

void deliver(SharedReceiver& receiver, SharedPacket& packet)
{
    if (receiver.tryAcquire())
    {
        receiver.onPacket(packet);
        receiver.release();
    }
}

// The next packet's number and its entries' RptSeqs, in place.
void stamp(char* bytes, std::uint32_t seqNumber, std::uint32_t& rptSeq, const std::vector<std::size_t>& rptSeqOffsets)
{
    std::memcpy(bytes, &seqNumber, sizeof seqNumber);
    for (std::size_t offset : rptSeqOffsets)
    {
        std::memcpy(bytes + offset, &rptSeq, sizeof rptSeq);
        ++rptSeq;
    }
}

// A channel of one security, started without recovery and written off on a
// gap, its definition and first book packet (2) handed on from `source`.
struct RealtimeRig
{
    explicit RealtimeRig(const NetFeed* source = nullptr)
    {
        channel.securityListener(reader);
        channel.feedEngine(MultithreadedFeedEngine::get(engine));
        SessionSettings session;
        session.joinRecovery = JoinRecoveryOptions::Disabled;
        session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
        channel.startDetached(session);
        for (const std::vector<char>& bytes : {Testing::futureDefinitionPacket(s_securityId, 1), bookPacket(2, 0, 1, nullptr)})
        {
            SharedPacket* packet = makePacket(factory, bytes);
            packet->setSource(source);
            deliver(receiver, *packet);
            packet->release();
        }
    }
    ~RealtimeRig() { channel.stop(); }

    static HandlerSettings handlerSettings()
    {
        HandlerSettings settings;
        settings.channel = 310;
        settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
        return settings;
    }
    static FeedEngineSettings engineSettings()
    {
        FeedEngineSettings settings;
        settings.threadCount = 0;
        return settings;
    }

    // The measured loop begins.
    void begin()
    {
        updatesBefore = reader.updates;
        allocationsBefore = Quarn::Bench::allocationCount();
    }

    // Every packet since begin() gave one book update and the last is
    // `last`; the rates.
    void report(benchmark::State& state, std::int64_t packets, std::uint32_t last, const char* otherwise)
    {
        const std::uint64_t allocations = Quarn::Bench::allocationCount() - allocationsBefore;
        benchmark::DoNotOptimize(reader.quantities);
        if (reader.updates - updatesBefore != packets || channel.realtime().lastSeqNumber() != last)
            state.SkipWithError(otherwise);
        Quarn::Bench::setPacketCounters(state, packets, allocations, Quarn::Bench::allocationCountAvailable);
    }

    HandlerSettings settings = handlerSettings();
    Handler handler {settings};
    FeedEngine engine {engineSettings()};
    BestBidReader reader;
    ChannelModel channel {handler, settings};
    SharedPacketFactory factory {2048, 4};
    SharedReceiver& receiver = channel.receivers.incremental;
    std::int64_t updatesBefore = 0;
    std::uint64_t allocationsBefore = 0;
};

void RealtimeBookPacket(benchmark::State& state)
{
    RealtimeRig rig;
    std::vector<std::size_t> rptSeqOffsets;
    SharedPacket* packet = makePacket(rig.factory, bookPacket(3, 1, 11, &rptSeqOffsets));
    char* bytes = packet->payload();
    for (std::size_t i = 0; i < rptSeqOffsets.size(); ++i)
    {
        std::uint32_t written = 0;
        std::memcpy(&written, bytes + rptSeqOffsets[i], sizeof written);
        if (written != 11 + i)
            state.SkipWithError("RptSeq offsets do not match the encoder's layout");
    }
    std::uint32_t seqNumber = 3;
    std::uint32_t rptSeq = 11;

    std::int64_t packets = 0;
    rig.begin();
    for (auto _ : state)
    {
        stamp(bytes, seqNumber++, rptSeq, rptSeqOffsets);
        deliver(rig.receiver, *packet);
        ++packets;
    }
    rig.report(state, packets, seqNumber - 1,
        "not every packet gave one book update");
    packet->release();
}
BENCHMARK(RealtimeBookPacket);

void RealtimeBookPacketTwoFeeds(benchmark::State& state)
{
    NetFeed feedA;
    feedA.id = "310IA";
    NetFeed feedB = feedA;
    feedB.id = "310IB";
    feedB.role = NetFeedRole::B;
    RealtimeRig rig(&feedA);
    std::vector<std::size_t> rptSeqOffsets;
    const std::vector<char> layout = bookPacket(3, 1, 11, &rptSeqOffsets);
    SharedPacket* onA = makePacket(rig.factory, layout);
    SharedPacket* onB = makePacket(rig.factory, layout);
    onA->setSource(&feedA);
    onB->setSource(&feedB);
    char* bytesA = onA->payload();
    char* bytesB = onB->payload();
    std::uint32_t seqNumber = 3;
    std::uint32_t rptSeq = 11;

    std::int64_t packets = 0;
    rig.begin();
    for (auto _ : state)
    {
        stamp(bytesA, seqNumber++, rptSeq, rptSeqOffsets);
        std::memcpy(bytesB, bytesA, layout.size());
        deliver(rig.receiver, *onA);
        deliver(rig.receiver, *onB);
        ++packets;
    }
    rig.report(state, packets, seqNumber - 1,
        "not every packet gave one book update, or a copy was processed");
    onA->release();
    onB->release();
}
BENCHMARK(RealtimeBookPacketTwoFeeds);

}
