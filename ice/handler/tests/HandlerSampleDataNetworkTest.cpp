// The recording of the bundled sample samples/ice-replay (its log and
// connectivity file), written only when QUARN_SAMPLE_DATA_OUT asks for it.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{
namespace
{

// A trade message ('G') of the market at the raw price.
std::vector<char> trade(std::int32_t market, std::int64_t tradeId, std::int64_t price, std::int32_t quantity)
{
    std::vector<char> bytes = message('G', Trade::minimumSize_);
    Wire::store<std::int32_t>(&bytes[3], market);
    Wire::store<std::int64_t>(&bytes[7], tradeId);
    Wire::store<std::int64_t>(&bytes[16], price);
    Wire::store<std::int32_t>(&bytes[24], quantity);
    return bytes;
}

// The data of the sample samples/ice-replay: a short live run recorded at
// DEBUG, with the default snapshot recovery. Market 100 (type 4) is a
// full-order-depth book, market 200 (type 5) a book of five price levels;
// both are first recovered from their snapshot feeds, then a few orders,
// levels and trades follow, the books never crossed. Both are Brent futures
// whose definitions give the digit 2 for order, deal and settlement prices:
// 8151 is 81.51, market 100 trading around 81.50 and market 200 around
// 81.00. Writes only when
// QUARN_SAMPLE_DATA_OUT names the directory (see samples/data/README.md).
TEST(HandlerSampleData, Generate)
{
    const char* out = std::getenv("QUARN_SAMPLE_DATA_OUT");
    if (out == nullptr)
        GTEST_SKIP() << "QUARN_SAMPLE_DATA_OUT is not set";
    FakeExchange exchange({definitions()});
    HandlerSettings live = exchange.settings(-1);
    live.snapshotRecoveryOptions.snapshotRecoveryTimeoutInMilliseconds = -1;
    const FeedId orders = 0;
    const FeedId levels = 1;
    HandlerRecorder recorder;
    {
        Handler handler(live);
        recorder.attach(handler);
        handler.start({MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
            MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)});
        ASSERT_TRUE(recorder.waitLine("started 0 [100]"));
        ASSERT_TRUE(recorder.waitLine("started 1 [200]"));

        // The snapshots: each feed client recovers its book from them. The
        // live packet before them waits for the snapshot, which covers
        // nothing of the live feed yet, and for the live feed's next packet
        // (a run starts on two in sequence): the first trading step ends
        // each recovery.
        exchange.publish(s_alphaFeeds, false, packetOf(1, {addModifyOrder(100, 7, '1', 8148, 5)}));
        exchange.publish(s_betaFeeds, false, packetOf(1, {priceLevel('t', 200, '2', 1, 8101, 4, 2)}));
        exchange.publish(s_alphaFeeds, true,
            packetOf(1, {marketSnapshot(100, 4, 0), addModifyOrder(100, 1, '1', 8149, 10, 'D'),
                            addModifyOrder(100, 2, '1', 8147, 20, 'D'), addModifyOrder(100, 3, '2', 8151, 15, 'D'),
                            addModifyOrder(100, 4, '2', 8152, 25, 'D')}));
        exchange.publish(s_betaFeeds, true,
            packetOf(1, {marketSnapshot(200, 4, 0), priceLevel('m', 200, '1', 1, 8099, 30, 3),
                            priceLevel('m', 200, '1', 2, 8098, 40, 2), priceLevel('m', 200, '2', 1, 8102, 35, 4),
                            priceLevel('m', 200, '2', 2, 8103, 50, 5)}));

        // Trading: each step is one packet of a feed and the book it leaves.
        struct Step
        {
            FeedId feed;
            std::vector<std::vector<char>> messages;
            const char* book;
        };
        const Step steps[] = {
            {orders, {trade(100, 501, 8151, 15), deleteOrder(100, 3)}, "8149:10/1 8148:5/1 8147:20/1 | 8152:25/1"},
            {levels, {trade(200, 601, 8101, 4), deletePriceLevel(200, '2', 1)},
                "8099:30/3 8098:40/2 | 8102:35/4 8103:50/5"},
            {orders, {addModifyOrder(100, 8, '2', 8151, 12)}, "8149:10/1 8148:5/1 8147:20/1 | 8151:12/1 8152:25/1"},
            {levels, {priceLevel('t', 200, '1', 1, 8100, 6, 1)}, "8100:6/1 8099:30/3 8098:40/2 | 8102:35/4 8103:50/5"},
            {orders, {trade(100, 502, 8149, 4), addModifyOrder(100, 1, '1', 8149, 6)},
                "8149:6/1 8148:5/1 8147:20/1 | 8151:12/1 8152:25/1"},
            {levels, {trade(200, 602, 8102, 10), priceLevel('s', 200, '2', 1, 8102, 25, 3)},
                "8100:6/1 8099:30/3 8098:40/2 | 8102:25/3 8103:50/5"},
            {orders, {addModifyOrder(100, 9, '1', 8150, 3)},
                "8150:3/1 8149:6/1 8148:5/1 8147:20/1 | 8151:12/1 8152:25/1"},
            {levels, {trade(200, 603, 8100, 6), deletePriceLevel(200, '1', 1)},
                "8099:30/3 8098:40/2 | 8102:25/3 8103:50/5"},
        };
        std::int32_t next[2] = {2, 2};
        for (const Step& step : steps)
        {
            const std::size_t mark = recorder.size();
            const std::int32_t sequence = next[step.feed];
            next[step.feed] += static_cast<std::int32_t>(step.messages.size());
            exchange.publish(step.feed == orders ? s_alphaFeeds : s_betaFeeds, false, packetOf(sequence, step.messages));
            ASSERT_TRUE(recorder.waitBook(step.feed, step.feed == orders ? 100 : 200, step.book, mark))
                << "expected " << step.book;
        }
        ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
        handler.stop();
    }
    const std::string directory(out);
    std::ofstream(directory + "/ice-replay.log")
        << Quarn::Testing::readWholeFile(live.logDirectory + "/MorvaneCpp.log");
    std::ofstream(directory + "/connectivity.xml")
        << Quarn::Testing::readWholeFile(live.connectivityConfiguration);
}

}
}
}
}
}
}
