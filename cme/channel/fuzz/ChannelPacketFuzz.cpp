// Arbitrary bytes as a run of a channel that keeps every book kind (market
// by order, direct, implied, consolidated) with join recovery disabled: its
// packets, the passing of time and the answers of a TCP recovery.
//
// The first byte chooses the session: its low two bits the gap and error
// handling (0 RecoverMarketState, 1 RecoverInstrumentsAndMarketState, 2 and
// 3 ContinueProcessing), bit 2 a TCP recovery of gaps (a fake enquirer that
// answers with the packets the input gave it). Then records, each a
// little-endian 16-bit prefix:
//   - 0x0000-0x3FFF (feed A) and 0x8000-0xBFFF (feed B): a packet of the
//     next (prefix & 0x3FFF) bytes (the rest of the input when fewer are
//     left), received at the watch's time;
//   - 0x4000-0x5FFF and 0xC000-0xDFFF: the watch moves on by
//     (prefix & 0x1FFF) x 10 us, then the timed check of a packet waiting
//     behind a hole runs (the wait is 10 ms: 1,000 of these units);
//   - 0x6000-0x7FFF and 0xE000-0xFFFF: the next (prefix & 0x1FFF) bytes are
//     a packet the TCP recovery answers with, at the next recovery.
// A packet waits behind a hole of at most 4. Bad packets may only be
// reported as issues: a crash, a read outside a packet, a book beyond its
// depth or an exception that escapes the channel is a finding.
#include "cme/channel/ChannelModel.h"
#include "cme/channel/Handler.h"
#include "cme/channel/fuzz/FuzzChannel.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "cme/network/tests/support/FeedDoubles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

// Aborts when a reported market-by-price book holds more levels than its
// depth.
struct DepthChecker : SecurityListener
{
    template <typename Book>
    static void check(const Book& book)
    {
        if (book.bids.size() > book.depth || book.offers.size() > book.depth)
            std::abort();
    }
    void onBookUpdate(Handler&, const Security&, const MbpBook<DirectPriceLevel, unsigned char>& book) override
    {
        check(book);
    }
    void onBookUpdate(Handler&, const Security&, const MbpBook<ImpliedPriceLevel, unsigned char>& book) override
    {
        check(book);
    }
    void onBookUpdate(Handler&, const Security&, const MbpBook<ConsolidatedPriceLevel, unsigned char>& book) override
    {
        check(book);
    }
};

HandlerSettings packetSettings()
{
    HandlerSettings settings = fuzzSettings();
    settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 4;
    return settings;
}

FeedEngineSettings watchedEngine(WatchService& watch)
{
    FeedEngineSettings settings = idleEngine();
    settings.watch = &watch;
    return settings;
}

// Serves a gap with the packets the input gave it since the last recovery,
// in their order, as the TCP recovery hands over what it fetched. It
// succeeds when the packets reached the gap's end, and fails as the real
// one does when a packet is refused or the answers end before it.
struct FakeTcpRecovery final : TcpRecoveryEnquirer
{
    TcpRecoveryEnd recover(unsigned int, const PacketInterval& interval, TcpRecoveryService&) override
    {
        ChannelRecovery& recovery = channel->recovery();
        recovery.onTcpRecovery(interval);
        std::vector<std::vector<std::uint8_t>> taken;
        taken.swap(answers);
        SharedPacketFactory& factory = recovery.packetFactory();
        for (const std::vector<std::uint8_t>& bytes : taken)
        {
            const std::size_t length = std::min<std::size_t>(bytes.size(), factory.maxSize());
            if (length < 12)
                continue;
            PacketHold packet {factory.construct()};
            std::memcpy(packet.packet->payload(), bytes.data(), length);
            packet.packet->setData(packet.packet->payload(), length);
            packet.packet->setSource(feed);
            try
            {
                recovery.onTcpRecovered(*packet.packet);
            }
            catch (const std::exception& e)
            {
                if (channel->events().halted())
                    return TcpRecoveryEnd {TcpRecoveryEnd::Halted, std::string()};
                return TcpRecoveryEnd {TcpRecoveryEnd::Failed, e.what()};
            }
        }
        if (channel->realtime().lastSeqNumber() < interval.last)
            return TcpRecoveryEnd {TcpRecoveryEnd::Failed, "the answers end before the gap does"};
        return TcpRecoveryEnd {TcpRecoveryEnd::Succeeded, std::string()};
    }

    ChannelModel* channel = nullptr;
    const NetFeed* feed = nullptr;
    std::vector<std::vector<std::uint8_t>> answers;
};

struct Rig
{
    Rig()
        : settings(packetSettings())
        , handler(settings)
        , engine(watchedEngine(watch))
        , channel(handler, settings)
    {
        channel.securityListener(checker);
        channel.feedEngine(MultithreadedFeedEngine::get(engine));
        feedA.id = "310IA";
        feedB.id = "310IB";
        feedB.role = NetFeedRole::B;
        tcp.channel = &channel;
        tcp.feed = &feedA;
    }

    HandlerSettings settings;
    Handler handler;
    Testing::ManualWatch watch;
    FeedEngine engine;
    DepthChecker checker;
    ChannelModel channel;
    NetFeed feedA;
    NetFeed feedB;
    FakeTcpRecovery tcp;
};

const GapAndErrorHandlingOptions::Enum s_handling[4] = {
    GapAndErrorHandlingOptions::RecoverMarketState, GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState,
    GapAndErrorHandlingOptions::ContinueProcessing, GapAndErrorHandlingOptions::ContinueProcessing};

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    if (size == 0)
        return 0;
    SessionSettings session;
    session.joinRecovery = JoinRecoveryOptions::Disabled;
    session.gapAndErrorHandling = s_handling[data[0] & 3u];
    if (!rig.channel.startDetached(session))
        std::abort();
    rig.tcp.answers.clear();
    if ((data[0] & 4u) != 0)
        rig.channel.recovery().chooseTcpRecovery(&rig.tcp);
    SharedPacketFactory& factory = rig.channel.resources().packetFactory;
    IncrementalReceiver<ChannelModel>& receiver = rig.channel.receivers.incremental;
    std::size_t at = 1;
    while (size - at >= 2)
    {
        std::uint16_t prefix = 0;
        std::memcpy(&prefix, data + at, sizeof prefix);
        at += 2;
        if ((prefix & 0x6000) == 0x4000)
        {
            rig.watch.advance(static_cast<std::int64_t>(prefix & 0x1FFF) * 10000);
            if (receiver.tryAcquire())
            {
                ReceiverHold hold {receiver};
                receiver.checkPacketWait();
            }
            continue;
        }
        std::size_t length = prefix & ((prefix & 0x4000) != 0 ? 0x1FFF : 0x3FFF);
        if (length > size - at)
            length = size - at;
        if ((prefix & 0x4000) != 0)
            rig.tcp.answers.emplace_back(data + at, data + at + length);
        else
            handOver(factory, receiver, (prefix & 0x8000) != 0 ? rig.feedB : rig.feedA, data + at, length,
                     rig.watch.now());
        at += length;
    }
    if (!rig.channel.stop())
        std::abort();
    return 0;
}
