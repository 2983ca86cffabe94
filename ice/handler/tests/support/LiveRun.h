// A scripted live run against the loopback fake exchange: two groups of
// full-order-depth feeds, each with a naive model of its book that the
// handler's book must match after every event, random book messages, the
// events (packets reordered, duplicated, lost, split into fragments, snapshot
// recoveries, a silence), and the replay of a run's log.
#pragma once

#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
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

// One group of the exchange: its feeds, market, next sequence numbers (live
// and snapshot) and model, and whether the client's live feed has a run on.
// A live feed starts its run (after its start, and after a restart) only on
// two blocks in sequence: the first block of a run reaches the client when
// the second comes, not before, so that a lone block is never taken for
// the group's numbering. Until then what was sent is not in the client's
// book, and a recovery's snapshot waits for the live feed's first block.
struct Group
{
    const FakeFeeds& feeds;
    FeedId feedId;
    MarketId market;
    std::int32_t nextSequence;
    ReferenceBook model;
    std::int32_t nextSnapshotSequence;
    bool runOn = false;
};

// Random book messages for one packet, applied to the model as they are made.
inline std::vector<std::vector<char>> randomMessages(std::mt19937& random, Group& group, std::int64_t& nextOrderId)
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
inline Packet nextPacket(Group& group, std::vector<std::vector<char>> messages, std::int16_t session)
{
    const std::int32_t sequence = group.nextSequence;
    group.nextSequence += static_cast<std::int32_t>(messages.size());
    return packetOf(sequence, std::move(messages), session);
}

const std::vector<MarketSubscription> s_subscriptions {
    MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
    MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD)};

// What the live run plays. With `recoveries` the handler must run with
// snapshot recovery, a sequence gap margin of s_gapMargin and a heartbeat of
// one second: the books are then first recovered from snapshots, and the
// random events also lose packets (a gap, answered by a snapshot recovery)
// and split messages into fragments; the exchange falls silent once.
struct Script
{
    int steps = 120;
    // Negative: no session change.
    int stepsAfterRestart = 20;
    bool recoveries = false;
};

constexpr std::uint64_t s_gapMargin = 8;
constexpr std::size_t s_snapshotMessagesPerPacket = 8;

class LiveRun
{
public:
    LiveRun(FakeExchange& exchange, HandlerRecorder& recorder)
        : exchange_(exchange)
        , recorder_(recorder)
    {
    }

    Group groups[2] = {{s_alphaFeeds, 0, 100, 1, {}, 1}, {s_betaOrderFeeds, 1, 200, 1, {}, 1}};
    std::int16_t session = 7;

    std::vector<std::vector<char>> randomMessages(Group& group)
    {
        return MarketData::Testing::randomMessages(random_, group, nextOrderId_);
    }
    Packet randomPacket(Group& group) { return nextPacket(group, randomMessages(group), session); }
    unsigned next(unsigned range) { return static_cast<unsigned>(random_() % range); }

    // Publishes the packets, then waits until the group's book is the model's
    // (the group's run on: see startRun).
    void sendAndCheck(Group& group, const std::vector<Packet>& packets)
    {
        EXPECT_TRUE(group.runOn) << "group " << group.market << ": no run on, a lone block would wait";
        const std::size_t mark = recorder_.size();
        for (const Packet& packet : packets)
            exchange_.publish(group.feeds, false, packet);
        checkBook(group, mark);
    }

    // The group's book is the model's once a book line written at `mark` or
    // later says so.
    void checkBook(Group& group, std::size_t mark)
    {
        const std::string expected = group.model.text();
        EXPECT_TRUE(recorder_.waitBook(group.feedId, group.market, expected, mark))
            << "book " << group.market << " expected " << expected << ", last " << recorder_.book(group.market)
            << " (sequence " << group.nextSequence << ")";
    }

    // The first two blocks of the group's live run, in sequence: the first
    // reaches the client when the second comes; then the book is the
    // model's.
    void startRun(Group& group)
    {
        EXPECT_FALSE(group.runOn);
        Packet first = randomPacket(group);
        Packet second = randomPacket(group);
        group.runOn = true;
        sendAndCheck(group, {first, second});
    }

    // A snapshot recovery of the group's client, which holds what its live
    // feed brings meanwhile: a live packet (two in sequence when the live
    // feed has no run on yet: the recovery waits for the live feed's first
    // block, which the second brings), then the snapshot of the book as it
    // was before those packets, in packets of a few messages.
    void recover(Group& group)
    {
        const ReferenceBook before = group.model;
        const std::int32_t covered = group.nextSequence - 1;
        if (!group.runOn)
        {
            exchange_.publish(group.feeds, false, randomPacket(group));
            group.runOn = true;
        }
        exchange_.publish(group.feeds, false, randomPacket(group));
        std::vector<std::vector<char>> messages {
            marketSnapshot(group.market, static_cast<std::int32_t>(before.orders().size()), covered)};
        for (const auto& order : before.orders())
            messages.push_back(addModifyOrder(
                group.market, order.first, order.second.side, order.second.price, order.second.quantity, 'D'));
        for (std::size_t first = 0; first < messages.size(); first += s_snapshotMessagesPerPacket)
        {
            const std::size_t last = std::min(messages.size(), first + s_snapshotMessagesPerPacket);
            std::vector<std::vector<char>> part(messages.begin() + static_cast<std::ptrdiff_t>(first),
                messages.begin() + static_cast<std::ptrdiff_t>(last));
            const std::int32_t sequence = group.nextSnapshotSequence;
            group.nextSnapshotSequence += static_cast<std::int32_t>(part.size());
            exchange_.publish(group.feeds, true, packetOf(sequence, std::move(part), session));
        }
    }

    // The first recovery of every client of a session: once both clients
    // have started (their feeds joined), a recovery of each.
    void recoverAll(std::size_t sessionStarts)
    {
        const std::size_t finished = recorder_.count("state BooksResynchronizationFinished");
        EXPECT_TRUE(recorder_.waitLine("started 0 [100]", sessionStarts));
        EXPECT_TRUE(recorder_.waitLine("started 1 [200]", sessionStarts));
        const std::size_t mark = recorder_.size();
        for (Group& group : groups)
            recover(group);
        EXPECT_TRUE(recorder_.waitLine("state BooksResynchronizationFinished", finished + 1));
        for (Group& group : groups)
            checkBook(group, mark);
    }

    // A packet lost on the way, and the packets after it, held behind the
    // hole, until they reach past the margin: the sender's run of blocks
    // makes that a gap at once (a single packet far ahead would be held for
    // the whole gap timeout), and the client recovers from a snapshot.
    void loseAndRecover(Group& group)
    {
        const std::size_t started = recorder_.count("state BooksResynchronizationStarted");
        const std::size_t finished = recorder_.count("state BooksResynchronizationFinished");
        const std::int32_t hole = group.nextSequence;
        randomPacket(group);
        const std::size_t mark = recorder_.size();
        while (static_cast<std::uint64_t>(group.nextSequence - hole) <= s_gapMargin)
            exchange_.publish(group.feeds, false, randomPacket(group));
        // The recovery has started, its snapshot feed joined.
        EXPECT_TRUE(recorder_.waitLine("state BooksResynchronizationStarted", started + 1));
        recover(group);
        EXPECT_TRUE(recorder_.waitLine("state BooksResynchronizationFinished", finished + 1));
        checkBook(group, mark);
    }

    // A new order whose message comes in three fragment wrappers, one a
    // packet.
    void sendFragmented(Group& group)
    {
        const std::int64_t id = nextOrderId_++;
        const char side = next(2) == 0 ? '1' : '2';
        const std::int64_t price = 95 + static_cast<std::int64_t>(next(11));
        const std::int32_t quantity = 1 + static_cast<std::int32_t>(next(20));
        const std::vector<char> whole = addModifyOrder(group.market, id, side, price, quantity);
        group.model.apply(id, side, price, quantity);
        const std::size_t cuts[] = {0, whole.size() / 3, 2 * whole.size() / 3, whole.size()};
        std::vector<Packet> packets;
        for (std::size_t i = 0; i + 1 < 4; ++i)
            packets.push_back(nextPacket(group,
                {fragment(static_cast<std::int16_t>(whole.size()), static_cast<std::int16_t>(cuts[i]),
                    std::string(whole.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                        whole.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1])))},
                session));
        sendAndCheck(group, packets);
    }

    // Nothing is published until a feed reports its silence; the books stay.
    void silence()
    {
        EXPECT_TRUE(recorder_.waitSilences(recorder_.silences() + 1));
        for (Group& group : groups)
            EXPECT_EQ(group.model.text(), recorder_.book(group.market));
    }

    // One random event on a random group.
    void randomEvent(bool recoveries)
    {
        Group& group = groups[next(2)];
        const unsigned event = next(recoveries ? 14 : 10);
        if (event == 0)
        {
            // Two packets in the wrong order: the first waits for the second.
            Packet first = randomPacket(group);
            Packet second = randomPacket(group);
            sendAndCheck(group, {second, first});
        }
        else if (event == 1)
        {
            // A packet sent twice: the copy is dropped.
            Packet packet = randomPacket(group);
            Packet following = randomPacket(group);
            sendAndCheck(group, {packet, packet, following});
        }
        else if (event == 10 || event == 11)
            loseAndRecover(group);
        else if (event == 12 || event == 13)
            sendFragmented(group);
        else
            sendAndCheck(group, {randomPacket(group)});
    }

private:
    FakeExchange& exchange_;
    HandlerRecorder& recorder_;
    std::mt19937 random_ {20240305};
    std::int64_t nextOrderId_ = 1;
};

// What a replay must reproduce: the live lines without those only idle time
// or the network gives (none are written for NoNetworkActivity), and
// without those only a replay's end gives (a log that ends while a feed
// waits for snapshot data, when the live run was stopped there).
inline Lines comparable(const Lines& lines)
{
    const std::string endedWhileWaiting = "warning Generic The replay ended while feed ";
    Lines result;
    for (const std::string& line : lines)
        if (line != "replayFinished" && line.compare(0, endedWhileWaiting.size(), endedWhileWaiting) != 0)
            result.push_back(line);
    return result;
}

inline Lines runReplay(const HandlerSettings& settings)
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

// Expects the live calls from a replay, and prints both side by side when
// they differ.
inline void expectSameCalls(const Lines& liveLines, const Lines& replayLines)
{
    const Lines expected = comparable(liveLines);
    const Lines replayed = comparable(replayLines);
    EXPECT_EQ(expected, replayed);
    for (std::size_t i = 0; i < std::max(expected.size(), replayed.size()) && expected != replayed; ++i)
        std::cout << i << (i < expected.size() && i < replayed.size() && expected[i] == replayed[i] ? "   " : " ! ")
                  << (i < expected.size() ? expected[i] : "-") << " | " << (i < replayed.size() ? replayed[i] : "-")
                  << std::endl;
}

// Replays the live run's log at full speed into `folder` and expects the
// live calls.
inline void expectReplayGivesTheLiveCalls(const HandlerSettings& live, const Lines& liveLines, const std::string& folder)
{
    HandlerSettings replay = live;
    replay.logDirectory = folder;
    replay.logs = {live.logDirectory + "/MorvaneCpp.log"};
    replay.logPlayerSpeedMultiplier = 0.0f;
    expectSameCalls(liveLines, runReplay(replay));
}

}
}
}
}
}
