// Arbitrary bytes as packets of the instrument, MBP snapshot, MBO snapshot
// and incremental feeds of a detached channel with the default session
// settings (instruments and market state at the join, market state after a
// gap or failure, both snapshot feeds), every book kind kept and trades
// matched with their orders. The input is a run of records: one byte whose
// low two bits choose the feed (0 incremental, 1 instrument, 2 MBP snapshot,
// 3 MBO snapshot), a little-endian 16-bit length, then that many bytes (the
// rest of the input when fewer are left). An incremental packet numbered
// above 1 opens the join, so the recoveries run and take the other
// packets. Each input gets a channel of its own, stopped and destroyed at
// the end whatever it holds (stored chunks, queued packets, trades waiting
// for their orders). Bad packets may only be reported: a crash, a leak or a
// read outside a packet is a finding.
#include "cme/channel/ChannelModel.h"
#include "cme/channel/Handler.h"
#include "cme/channel/fuzz/FuzzChannel.h"
#include "cme/network/MultithreadedFeedEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{

using namespace Quarn::CME::Telq;

HandlerSettings recoverySettings()
{
    HandlerSettings settings = fuzzSettings();
    settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
    settings.tradeProcessing = TradeProcessing::OrderDetails;
    return settings;
}

NetFeed feed(const char* id, NetFeedType::Enum type)
{
    NetFeed made;
    made.id = id;
    made.type = type;
    return made;
}

struct Shared
{
    Shared()
        : settings(recoverySettings())
        , handler(settings)
        , engine(idleEngine())
        , feeds {feed("310IA", NetFeedType::Incremental), feed("310NA", NetFeedType::Instrument),
                 feed("310SA", NetFeedType::Snapshot), feed("310SMBOA", NetFeedType::MboSnapshot)}
    {
    }

    HandlerSettings settings;
    Handler handler;
    FeedEngine engine;
    NetFeed feeds[4];
};

SharedReceiver& receiverOf(ChannelModel& channel, unsigned kind)
{
    switch (kind)
    {
    case 0: return channel.receivers.incremental;
    case 1: return channel.receivers.instrument;
    case 2: return channel.receivers.mbpSnapshot;
    default: return channel.receivers.mboSnapshot;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Shared shared;
    auto channel = std::make_unique<ChannelModel>(shared.handler, shared.settings);
    channel->feedEngine(MultithreadedFeedEngine::get(shared.engine));
    if (!channel->startDetached(SessionSettings()))
        std::abort();
    SharedPacketFactory& factory = channel->resources().packetFactory;
    std::size_t at = 0;
    while (size - at >= 3)
    {
        const unsigned kind = data[at] & 3u;
        std::uint16_t prefix = 0;
        std::memcpy(&prefix, data + at + 1, sizeof prefix);
        at += 3;
        std::size_t length = prefix;
        if (length > size - at)
            length = size - at;
        at += handOver(factory, receiverOf(*channel, kind), shared.feeds[kind], data + at, length);
    }
    if (!channel->stop())
        std::abort();
    channel.reset();
    return 0;
}
