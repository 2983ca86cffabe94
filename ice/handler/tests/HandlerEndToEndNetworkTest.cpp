// The whole chain on the loopback fake exchange: definitions over TCP, two
// groups of full-order-depth feeds, books checked against a naive model after
// every scripted event (in order, reordered, duplicated, a session change
// that restarts the handler), then the same run replayed from its log files
// and from a client stream.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"

#include "ice/settings/LogReplayInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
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

using Lines = std::vector<std::string>;

// The naive model of one full-order-depth book: the orders by id; the levels
// are aggregated from scratch for every comparison.
class ReferenceBook
{
public:
    struct Resting
    {
        char side;
        std::int64_t price;
        std::int32_t quantity;
    };

    void apply(std::int64_t orderId, char side, std::int64_t price, std::int32_t quantity)
    {
        orders_[orderId] = Resting {side, price, quantity};
    }
    void remove(std::int64_t orderId) { orders_.erase(orderId); }
    void clear() { orders_.clear(); }
    const std::map<std::int64_t, Resting>& orders() const noexcept { return orders_; }

    // As HandlerRecorder writes a book: "<bids> | <offers>".
    std::string text() const
    {
        std::map<std::int64_t, std::pair<std::int32_t, int>, std::greater<std::int64_t>> bids;
        std::map<std::int64_t, std::pair<std::int32_t, int>> offers;
        for (const auto& order : orders_)
        {
            auto& level = order.second.side == '1' ? bids[order.second.price] : offers[order.second.price];
            level.first += order.second.quantity;
            ++level.second;
        }
        return side(bids) + " | " + side(offers);
    }

private:
    template <typename Levels> static std::string side(const Levels& levels)
    {
        std::string text;
        for (const auto& level : levels)
            text += (text.empty() ? "" : " ") + std::to_string(level.first) + ":" + std::to_string(level.second.first)
                + "/" + std::to_string(level.second.second);
        return text;
    }

    std::map<std::int64_t, Resting> orders_;
};

// One group of the exchange: its feed, market, next sequence number and model.
struct Group
{
    const FakeFeeds& feeds;
    FeedId feedId;
    MarketId market;
    std::int32_t nextSequence;
    ReferenceBook model;
};

// Random book messages for one packet, applied to the model as they are made.
std::vector<std::vector<char>> randomMessages(std::mt19937& random, Group& group, std::int64_t& nextOrderId)
{
    std::vector<std::vector<char>> messages;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i)
    {
        const auto& orders = group.model.orders();
        const unsigned action = orders.empty() ? 0 : random() % 3;
        const std::int64_t price = 95 + static_cast<std::int64_t>(random() % 11);
        const std::int32_t quantity = 1 + static_cast<std::int32_t>(random() % 20);
        if (action == 0)
        {
            const char side = random() % 2 == 0 ? '1' : '2';
            const std::int64_t id = nextOrderId++;
            messages.push_back(addModifyOrder(group.market, id, side, price, quantity));
            group.model.apply(id, side, price, quantity);
            continue;
        }
        auto chosen = orders.begin();
        std::advance(chosen, static_cast<long>(random() % orders.size()));
        const std::int64_t id = chosen->first;
        if (action == 1)
        {
            const char side = chosen->second.side;
            messages.push_back(addModifyOrder(group.market, id, side, price, quantity));
            group.model.apply(id, side, price, quantity);
        }
        else
        {
            messages.push_back(deleteOrder(group.market, id));
            group.model.remove(id);
        }
    }
    return messages;
}

// The next packet of the group: its sequence number is that of its first
// message.
Packet nextPacket(Group& group, std::vector<std::vector<char>> messages, std::int16_t session)
{
    const std::int32_t sequence = group.nextSequence;
    group.nextSequence += static_cast<std::int32_t>(messages.size());
    return packetOf(sequence, std::move(messages), session);
}

const std::vector<MarketSubscription> s_subscriptions {
    MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
    MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD)};

// Runs the live script: `steps` random events, then, unless
// stepsAfterRestart is negative, a session change and that many more.
Lines runLive(FakeExchange& exchange, const HandlerSettings& settings, int steps = 120, int stepsAfterRestart = 20)
{
    HandlerRecorder recorder;
    Group groups[] = {{s_alphaFeeds, 0, 100, 1, {}}, {s_betaOrderFeeds, 1, 200, 1, {}}};
    std::int16_t session = 7;
    std::int64_t nextOrderId = 1;
    std::mt19937 random(20240305);
    {
        Handler handler(settings);
        recorder.attach(handler);
        handler.start(s_subscriptions);
        EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));

        std::map<FeedId, std::size_t> expectedEnds;
        const auto sendAndCheck = [&](Group& group, const std::vector<Packet>& packets, std::size_t processed) {
            for (const Packet& packet : packets)
                exchange.publish(group.feeds, false, packet);
            expectedEnds[group.feedId] += processed;
            EXPECT_TRUE(recorder.waitBlockEnds(group.feedId, expectedEnds[group.feedId]));
            EXPECT_EQ(group.model.text(), recorder.book(group.market)) << "sequence " << group.nextSequence;
        };
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step)
        {
            Group& group = groups[random() % 2];
            const unsigned event = random() % 10;
            if (event == 0)
            {
                // Two packets in the wrong order: the first waits for the second.
                Packet first = nextPacket(group, randomMessages(random, group, nextOrderId), session);
                Packet second = nextPacket(group, randomMessages(random, group, nextOrderId), session);
                sendAndCheck(group, {second, first}, 2);
            }
            else if (event == 1)
            {
                // A packet sent twice: the copy is dropped.
                Packet packet = nextPacket(group, randomMessages(random, group, nextOrderId), session);
                Packet next = nextPacket(group, randomMessages(random, group, nextOrderId), session);
                sendAndCheck(group, {packet, packet, next}, 2);
            }
            else
                sendAndCheck(
                    group, {nextPacket(group, randomMessages(random, group, nextOrderId), session)}, 1);
        }

        if (::testing::Test::HasFailure())
        {
            for (const std::string& line : recorder.lines())
                std::cout << line << std::endl;
            return {};
        }
        if (stepsAfterRestart < 0)
        {
            handler.stop();
            return recorder.lines();
        }
        // The exchange's session changes: the first group's packet restarts
        // the handler (new feed clients, empty books); the second group's
        // first packet of the new session reaches its new client.
        session = 8;
        Group& alpha = groups[0];
        Group& beta = groups[1];
        alpha.nextSequence = 1;
        exchange.publish(alpha.feeds, false, nextPacket(alpha, randomMessages(random, alpha, nextOrderId), session));
        alpha.model.clear();
        beta.model.clear();
        EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationFinished", 2));
        for (Group& group : groups)
            expectedEnds[group.feedId] = recorder.blockEnds(group.feedId);
        beta.nextSequence = 1;
        for (int step = 0; step < stepsAfterRestart; ++step)
        {
            Group& group = groups[step % 2];
            sendAndCheck(
                group, {nextPacket(group, randomMessages(random, group, nextOrderId), session)}, 1);
        }
        handler.stop();
    }
    if (::testing::Test::HasFailure())
        for (const std::string& line : recorder.lines())
            std::cout << line << std::endl;
    return recorder.lines();
}

// What a replay must reproduce: the live lines without those only idle time
// or the network gives (none are written for NoNetworkActivity).
Lines comparable(const Lines& lines)
{
    Lines result;
    for (const std::string& line : lines)
        if (line != "replayFinished")
            result.push_back(line);
    return result;
}

Lines runReplay(const HandlerSettings& settings)
{
    HandlerRecorder recorder;
    {
        Handler handler(settings);
        recorder.attach(handler);
        handler.start(s_subscriptions);
        EXPECT_TRUE(recorder.waitLine("replayFinished"));
        handler.stop();
    }
    return recorder.lines();
}

class StringStream : public LogReplayInputStream
{
public:
    explicit StringStream(std::string text)
        : text_(std::move(text))
    {
    }
    std::size_t read(char* buffer, std::size_t length) override
    {
        const std::size_t count = std::min(length, text_.size() - offset_);
        std::memcpy(buffer, text_.data() + offset_, count);
        offset_ += count;
        return count;
    }

private:
    std::string text_;
    std::size_t offset_ = 0;
};

TEST(HandlerEndToEnd, LiveBooksFollowTheModelThroughARestart)
{
    FakeExchange exchange({definitions(), definitions()});
    HandlerSettings live = exchange.settings();
    live.gapTimeoutInMilliseconds = 5000;
    const Lines lines = runLive(exchange, live);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("state Stopped", lines.back());
}

TEST(HandlerEndToEnd, ReplayFromFilesAndStreamGivesTheSameCalls)
{
    FakeExchange exchange({definitions(), definitions()});
    HandlerSettings live = exchange.settings();
    live.gapTimeoutInMilliseconds = 5000;
    const Lines liveLines = runLive(exchange, live, 120, 20);
    ASSERT_FALSE(liveLines.empty());
    EXPECT_EQ("state Stopped", liveLines.back());
    // The replays go through the session change and its restart too.
    ASSERT_EQ(1, std::count(liveLines.begin(), liveLines.end(), "session 0 7 8"));

    const std::string logFile = live.logDirectory + "/MorvaneCpp.log";
    HandlerSettings fromFiles = live;
    fromFiles.logDirectory = exchange.directory() / "replay-files";
    fromFiles.logs = {logFile};
    fromFiles.logPlayerSpeedMultiplier = 0.0f;
    EXPECT_EQ(comparable(liveLines), comparable(runReplay(fromFiles)));

    StringStream stream(Quarn::Testing::readWholeFile(logFile));
    HandlerSettings fromStream = fromFiles;
    fromStream.logDirectory = exchange.directory() / "replay-stream";
    fromStream.logs.clear();
    fromStream.inputStream = &stream;
    EXPECT_EQ(comparable(liveLines), comparable(runReplay(fromStream)));
}

// The data of the sample samples/ice-replay: a short live run recorded at
// DEBUG. Writes only when QUARN_SAMPLE_DATA_OUT names the directory (see
// samples/data/README.md).
TEST(HandlerSampleData, Generate)
{
    const char* out = std::getenv("QUARN_SAMPLE_DATA_OUT");
    if (out == nullptr)
        GTEST_SKIP() << "QUARN_SAMPLE_DATA_OUT is not set";
    FakeExchange exchange({definitions()});
    HandlerSettings live = exchange.settings();
    runLive(exchange, live, 16, -1);
    ASSERT_FALSE(::testing::Test::HasFailure());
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
