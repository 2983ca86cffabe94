// The first end-to-end run: a fake exchange publishes the A and B
// incremental feeds of channel 310 on loopback (scripted loss on feed A,
// every other packet duplicated on B, pairs swapped on B) to a Handler on a
// feed engine with one worker, under ContinueProcessing with join recovery
// disabled. The packets carry an instrument definition, then random book
// refreshes, trades and settlement prices built with the SBE test encoder;
// every reported book is checked against a reference book fed the same
// entries. A second run sends in bursts with quiet spells between them, the
// first packet of each burst late on B.
#include "cme/channel/tests/support/BookRecorders.h"
#include "cme/channel/tests/support/ChannelPackets.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/channel/tests/support/FakeExchange.h"
#include "cme/network/MulticastFeed.h"
#include "cme/network/SharedReceiver.h"
#include "cme/network/tests/support/FeedDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <random>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::CheckingListener;
using Testing::FakeExchange;
using Testing::ReferenceBook;
using Testing::ReferenceLevel;

constexpr std::int32_t s_securityId = 7;
constexpr std::int64_t s_tick = 250000000;

struct Script
{
    std::vector<std::vector<char>> packets;
    std::map<std::uint32_t, ReferenceBook> books;
    std::size_t bookPackets = 0;
    std::size_t trades = 0;
    std::size_t settlements = 0;
};

// Packet 1 defines security 7 (direct depth 10); packets 2 to count are
// book refreshes of one to three messages (the last closing the event),
// trades or settlement prices, chosen by `seed`, each consistent with the
// reference book.
Script makeScript(std::uint32_t count, unsigned seed)
{
    Script script;
    std::mt19937 random(seed);
    const auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    script.packets.push_back(Testing::futureDefinitionPacket(s_securityId, 1));
    ReferenceBook book;
    std::uint32_t rptSeq = 0;
    for (std::uint32_t seqNumber = 2; seqNumber <= count; ++seqNumber)
    {
        Testing::SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber);
        const int kind = pick(10);
        if (kind == 0)
        {
            Testing::appendMessage<IncrementalRefreshTradeSummary48>(
                encoder, {{5799, 0x81}},
                {Testing::GroupSpec {{{{270, 4500 * s_tick}, {271, 3}, {48, s_securityId}, {83, ++rptSeq},
                                       {346, 1}, {5797, 1}, {279, 0}}}}});
            ++script.trades;
        }
        else if (kind == 1)
        {
            Testing::appendMessage<IncrementalRefreshDailyStatistics49>(
                encoder, {{5799, 0x80}},
                {Testing::GroupSpec {{{{270, 4490 * s_tick}, {48, s_securityId}, {83, ++rptSeq}, {269, '6'}}}}});
            ++script.settlements;
        }
        else
        {
            const int messages = 1 + pick(3);
            bool changed = false;
            for (int m = 0; m < messages; ++m)
            {
                std::vector<Testing::BookEntrySpec> entries;
                const int entryCount = 1 + pick(2);
                for (int e = 0; e < entryCount; ++e)
                {
                    const int side = pick(2);
                    std::vector<ReferenceLevel>& levels = book.sides[side];
                    int action = pick(3);
                    if (levels.empty())
                        action = 0;
                    ReferenceLevel value;
                    std::uint8_t level = 1;
                    if (action == 0)
                    {
                        // A price not on this side yet, at its place.
                        const std::int64_t base = side == 0 ? 4400 : 4500;
                        value.price = (base + pick(100)) * s_tick;
                        const bool taken = std::any_of(levels.begin(), levels.end(),
                                                       [&](const ReferenceLevel& l) { return l.price == value.price; });
                        std::size_t place = 0;
                        while (place < levels.size()
                               && (side == 0 ? levels[place].price > value.price : levels[place].price < value.price))
                            ++place;
                        if (taken || place >= book.depth)
                            continue;
                        level = static_cast<std::uint8_t>(place + 1);
                    }
                    else
                    {
                        level = static_cast<std::uint8_t>(1 + pick(static_cast<int>(levels.size())));
                        value.price = levels[level - 1u].price;
                    }
                    value.quantity = 1 + pick(500);
                    value.orders = 1 + pick(20);
                    book.apply(side, static_cast<std::uint8_t>(action), level, value);
                    changed = true;
                    entries.push_back({side == 0 ? '0' : '1', static_cast<std::uint8_t>(action), level, value.price,
                                       value.quantity, value.orders, s_securityId, ++rptSeq});
                }
                Testing::appendBookRefresh(encoder, entries, m + 1 == messages ? 0x84 : 0x00);
            }
            script.books[seqNumber] = book;
            // A packet whose entries all fell away changes no book.
            script.bookPackets += changed;
        }
        script.packets.push_back(encoder.packet());
    }
    return script;
}

// Copies on B come late; unless a run is about waiting, it waits 10 s.
struct Rig
{
    explicit Rig(unsigned portBase, WatchService* watch = nullptr, std::uint32_t lostPacketWaitTime = 10000000)
        : connections(Testing::fullChannel(portBase))
        , settings(Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, connections)))
        , engine(engineSettings(watch))
        , handler(tweak(settings, lostPacketWaitTime))
        , exchange({connections[0].ip, static_cast<int>(connections[0].port)},
                   {connections[1].ip, static_cast<int>(connections[1].port)})
    {
        handler.registerListener(listener);
        handler.registerSecurityListener(listener);
        handler.registerMarketDataListener(listener);
        handler.bindFeedEngine(engine);
    }

    static FeedEngineSettings engineSettings(WatchService* watch)
    {
        FeedEngineSettings settings = Testing::engineSettings(1);
        if (watch != nullptr)
            settings.watch = watch;
        return settings;
    }

    static HandlerSettings& tweak(HandlerSettings& settings, std::uint32_t lostPacketWaitTime)
    {
        settings.feedSettings.incrementalFeeds.lostPacketWaitTime = lostPacketWaitTime;
        return settings;
    }

    bool start()
    {
        SessionSettings session;
        session.joinRecovery = JoinRecoveryOptions::Disabled;
        session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
        return handler.start(session);
    }

    Quarn::Testing::TempDirectory directory;
    std::vector<Testing::TestConnection> connections;
    HandlerSettings settings;
    FeedEngine engine;
    CheckingListener listener;
    Handler handler;
    FakeExchange exchange;
};

TEST(EndToEnd, BooksMatchTheReferenceUnderLossDuplicationAndReordering)
{
    const std::uint32_t count = 400;
    const Script script = makeScript(count, 20261214);
    Rig rig(38700);
    rig.listener.expected = script.books;
    ASSERT_TRUE(rig.start());
    FakeExchange::Faults faults;
    for (std::uint32_t seqNumber = 5; seqNumber <= count; seqNumber += 7)
        faults.lostOnA.insert(seqNumber);
    for (std::uint32_t seqNumber = 3; seqNumber + 1 <= count; seqNumber += 11)
        faults.swappedOnB.insert({seqNumber, seqNumber + 1});
    rig.exchange.publish(script.packets, faults);
    ASSERT_TRUE(rig.listener.waitUntil([&](const CheckingListener& l) { return l.lastPacketEnded == count; }));
    EXPECT_TRUE(rig.handler.stop());
    EXPECT_EQ(std::vector<std::string> {}, rig.listener.mismatches);
    EXPECT_EQ(script.bookPackets, rig.listener.bookUpdates);
    EXPECT_EQ(script.trades, rig.listener.trades);
    EXPECT_EQ(script.settlements, rig.listener.settlements);
    EXPECT_EQ(std::vector<std::string> {"onStopped"}, rig.listener.lines) << "no gap, no error";
}

// Traffic with quiet spells, as a channel has outside busy moments: bursts
// of ten packets, 50 ms apart on the engine's watch, under the default wait
// of 10 ms. From the second burst on, the first packet of a burst is lost on
// A and comes on B after A's next packet. Its wait starts with that packet,
// not with the last packet of the burst before: nothing is given up. The
// watch moves only while the channel holds nothing back (the burst before
// is processed), so every packet of a burst is received at one instant.
TEST(EndToEnd, PacketsLateAfterQuietSpellsAreWaitedFor)
{
    const std::uint32_t count = 200;
    const Script script = makeScript(count, 20261215);
    Testing::ManualWatch watch;
    Rig rig(38760, &watch, 10000);
    rig.listener.expected = script.books;
    ASSERT_TRUE(rig.start());
    for (std::uint32_t first = 1; first <= count; first += 10)
    {
        const std::uint32_t last = std::min(first + 9, count);
        FakeExchange::Faults faults;
        if (first > 1)
        {
            faults.lostOnA.insert(first);
            faults.swappedOnB.insert({first, first + 1});
        }
        rig.exchange.publish({script.packets.begin() + (first - 1), script.packets.begin() + last}, faults);
        ASSERT_TRUE(rig.listener.waitUntil([&](const CheckingListener& l) { return l.lastPacketEnded == last; }));
        watch.advance(50000000);
    }
    EXPECT_TRUE(rig.handler.stop());
    EXPECT_EQ(std::vector<std::string> {}, rig.listener.mismatches);
    EXPECT_EQ(script.bookPackets, rig.listener.bookUpdates);
    EXPECT_EQ(script.trades, rig.listener.trades);
    EXPECT_EQ(script.settlements, rig.listener.settlements);
    EXPECT_EQ(std::vector<std::string> {"onStopped"}, rig.listener.lines) << "no give-up, no gap, no recovery";
}

TEST(EndToEnd, StopFromInsideABookUpdateEndsTheRun)
{
    const std::uint32_t count = 200;
    const Script script = makeScript(count, 7);
    Rig rig(38720);
    rig.listener.expected = script.books;
    rig.listener.bookHook = [](Handler& handler, std::size_t updates) {
        if (updates == 20)
            handler.stop();
    };
    ASSERT_TRUE(rig.start());
    rig.exchange.publish(script.packets, {});
    ASSERT_TRUE(rig.listener.waitUntil([](const CheckingListener& l) {
        return std::find(l.lines.begin(), l.lines.end(), "onStopped") != l.lines.end();
    }));
    // Whatever was in flight is dropped: nothing is reported after the stop.
    rig.exchange.publish(script.packets, {});
    EXPECT_FALSE(rig.handler.stop());
    EXPECT_EQ(std::vector<std::string> {}, rig.listener.mismatches);
    EXPECT_EQ(20u, rig.listener.bookUpdates);
    EXPECT_EQ(std::vector<std::string> {"onStopped"}, rig.listener.lines);
}

// Feed events of a started channel reach it through its feeds' listener and
// receiver: a connect remark, a connect failure, silence with failover and a
// receive failure, each with its issue.
TEST(FeedEvents, IssuesAndFailover)
{
    Quarn::Testing::TempDirectory directory;
    HandlerSettings settings =
        Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, Testing::fullChannel(38740)));
    settings.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::FeedAWithFailoverToFeedB;
    FeedEngine engine(Testing::engineSettings(0));
    Handler handler(settings);
    // Keeps the feeds it is told of, to reach the channel through them.
    struct Recorder : Testing::RecordingListener
    {
        void onFeedConnected(Handler& handler, const NetFeed& feed) override
        {
            if (feed.id == "310IA")
                feedA = const_cast<MulticastFeed*>(static_cast<const MulticastFeed*>(&feed));
            Testing::RecordingListener::onFeedConnected(handler, feed);
        }
        MulticastFeed* feedA = nullptr;
    } recorder;
    handler.registerListener(recorder);
    handler.registerFeedListener(recorder);
    handler.bindFeedEngine(engine);
    SessionSettings session;
    session.joinRecovery = JoinRecoveryOptions::Disabled;
    session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
    ASSERT_TRUE(handler.start(session));
    recorder.take();
    struct Case
    {
        const char* name;
        std::function<void(MulticastFeed&)> event;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"connect remark", [](MulticastFeed& feed) { feed.listener->onConnectIssue(feed, "Buffer is smaller. "); },
         {"onWarning 1 310IA Buffer is smaller. "}},
        {"connect failure", [](MulticastFeed& feed) { feed.listener->onConnectFailure(feed, "No route. "); },
         {"onError 0 310IA Cannot establish connection. No route. "}},
        {"connect failure without reason", [](MulticastFeed& feed) { feed.listener->onConnectFailure(feed, nullptr); },
         {"onError 0 310IA Cannot establish connection. Unidentified error occurred. "}},
        {"receive failure", [](MulticastFeed& feed) { feed.receiver->onFailure(feed, "Reset. "); },
         {"onError 2 310IA Error occurred while trying to receive data. Reset. "}},
    };
    MulticastFeed* feedA = recorder.feedA;
    ASSERT_NE(nullptr, feedA);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.event(*feedA);
        EXPECT_EQ(c.expected, recorder.take());
    }
    feedA->receiver->onTimeout(*feedA);
    const std::vector<std::string> silence = recorder.take();
    ASSERT_LE(1u, silence.size());
    EXPECT_EQ("onWarning 3 310IA No data received within 7 seconds. ", silence[0]);
    EXPECT_NE(std::find(silence.begin(), silence.end(), "onFeedConnected 310IB"), silence.end())
        << "the cluster fails over to feed B";
    EXPECT_TRUE(handler.stop());
}

}
}
