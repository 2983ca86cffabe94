// Arbitrary bytes cut into packets and handed to the incremental receiver of
// a channel that keeps every book kind (market by order, direct, implied,
// consolidated) under ContinueProcessing with join recovery disabled. Each
// packet is a little-endian 16-bit length followed by that many bytes (the
// rest of the input when fewer are left); the length's top bit sends it on
// feed B. Bad packets may only be reported as issues: a crash, a read outside
// a packet or a book beyond its depth is a finding.
#include "cme/channel/ChannelModel.h"
#include "cme/channel/Handler.h"
#include "cme/channel/fuzz/FuzzChannel.h"
#include "cme/network/MultithreadedFeedEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

struct Rig
{
    Rig()
        : settings(packetSettings())
        , handler(settings)
        , engine(idleEngine())
        , channel(handler, settings)
    {
        channel.securityListener(checker);
        channel.feedEngine(MultithreadedFeedEngine::get(engine));
        feedA.id = "310IA";
        feedB.id = "310IB";
        feedB.role = NetFeedRole::B;
    }

    HandlerSettings settings;
    Handler handler;
    FeedEngine engine;
    DepthChecker checker;
    ChannelModel channel;
    NetFeed feedA;
    NetFeed feedB;
};

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    SessionSettings session;
    session.joinRecovery = JoinRecoveryOptions::Disabled;
    session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
    if (!rig.channel.startDetached(session))
        std::abort();
    SharedPacketFactory& factory = rig.channel.resources().packetFactory;
    SharedReceiver& receiver = rig.channel.receivers.incremental;
    std::size_t at = 0;
    while (size - at >= 2)
    {
        std::uint16_t prefix = 0;
        std::memcpy(&prefix, data + at, sizeof prefix);
        at += 2;
        std::size_t length = prefix & 0x7FFF;
        if (length > size - at)
            length = size - at;
        at += handOver(factory, receiver, (prefix & 0x8000) != 0 ? rig.feedB : rig.feedA, data + at, length);
    }
    if (!rig.channel.stop())
        std::abort();
    return 0;
}
