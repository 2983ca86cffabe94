// The whole chain on the loopback fake exchange: definitions over TCP, two
// groups of full-order-depth feeds, books checked against a naive model after
// every scripted event (snapshot recoveries, packets in order, reordered,
// duplicated, lost, messages in fragments, a silence, a session change that
// restarts the handler), then the same run replayed from its log files and
// from a client stream.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"

#include "ice/handler/tests/support/StringInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// One group of the exchange: its feeds, market, next sequence numbers (live
// and snapshot) and model.
struct Group
{
    const FakeFeeds& feeds;
    FeedId feedId;
    MarketId market;
    std::int32_t nextSequence;
    ReferenceBook model;
    std::int32_t nextSnapshotSequence;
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

    // Publishes the packets, then waits until the group's book is the model's.
    void sendAndCheck(Group& group, const std::vector<Packet>& packets)
    {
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

    // A snapshot recovery of the group's client, which holds what its live
    // feed brings meanwhile: a live packet, then the snapshot of the book as
    // it was before that packet, in packets of a few messages.
    void recover(Group& group)
    {
        const ReferenceBook before = group.model;
        const std::int32_t covered = group.nextSequence - 1;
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

    // Packets lost on the way, more messages than the margin: the next
    // packet is a gap at once, and the client recovers from a snapshot.
    void loseAndRecover(Group& group)
    {
        const std::size_t started = recorder_.count("state BooksResynchronizationStarted");
        const std::size_t finished = recorder_.count("state BooksResynchronizationFinished");
        for (std::uint64_t lost = 0; lost <= s_gapMargin;)
            lost += randomPacket(group).messages.size();
        const std::size_t mark = recorder_.size();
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

// Runs the live script and returns the recorded lines; books are checked
// against the model after every event.
Lines runLive(FakeExchange& exchange, const HandlerSettings& settings, const Script& script = Script())
{
    HandlerRecorder recorder;
    LiveRun run(exchange, recorder);
    {
        Handler handler(settings);
        recorder.attach(handler);
        handler.start(s_subscriptions);
        if (script.recoveries)
            run.recoverAll(1);
        else
            EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));

        for (int step = 0; step < script.steps && !::testing::Test::HasFailure(); ++step)
        {
            if (script.recoveries && step == script.steps / 2)
                run.silence();
            run.randomEvent(script.recoveries);
        }

        if (::testing::Test::HasFailure())
        {
            for (const std::string& line : recorder.lines())
                std::cout << line << std::endl;
            return {};
        }
        if (script.stepsAfterRestart < 0)
        {
            handler.stop();
            return recorder.lines();
        }
        // The exchange's session changes: the first group's packet restarts
        // the handler (new feed clients, empty books); the second group's
        // first packet of the new session reaches its new client.
        const std::size_t finished = recorder.count("state BooksResynchronizationFinished");
        run.session = 8;
        Group& alpha = run.groups[0];
        Group& beta = run.groups[1];
        alpha.nextSequence = 1;
        beta.nextSequence = 1;
        exchange.publish(alpha.feeds, false, run.randomPacket(alpha));
        if (script.recoveries)
            run.recoverAll(2);
        else
        {
            alpha.model.clear();
            beta.model.clear();
            EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationFinished", finished + 1));
        }
        for (int step = 0; step < script.stepsAfterRestart && !::testing::Test::HasFailure(); ++step)
        {
            Group& group = run.groups[step % 2];
            run.sendAndCheck(group, {run.randomPacket(group)});
        }
        handler.stop();
    }
    if (::testing::Test::HasFailure())
        for (const std::string& line : recorder.lines())
            std::cout << line << std::endl;
    return recorder.lines();
}

// What a replay must reproduce: the live lines without those only idle time
// or the network gives (none are written for NoNetworkActivity), and
// without those only a replay's end gives (a log that ends while a feed
// waits for snapshot data, when the live run was stopped there).
Lines comparable(const Lines& lines)
{
    const std::string endedWhileWaiting = "warning Generic The replay ended while feed ";
    Lines result;
    for (const std::string& line : lines)
        if (line != "replayFinished" && line.compare(0, endedWhileWaiting.size(), endedWhileWaiting) != 0)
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

TEST(HandlerEndToEnd, LiveBooksFollowTheModelThroughARestart)
{
    FakeExchange exchange({definitions(), definitions()});
    HandlerSettings live = exchange.settings();
    live.gapTimeoutInMilliseconds = 5000;
    const Lines lines = runLive(exchange, live);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("state Stopped", lines.back());
}

// The run with recoveries went through gaps, fragments and a silence.
void expectEveryKindOfEvent(const Lines& lines, const FakeExchange& exchange)
{
    std::size_t gaps = 0;
    for (const std::string& line : lines)
        gaps += line.find("warning PacketGap Packet cache GAP.") == 0 ? 1 : 0;
    EXPECT_LE(2u, gaps);
    const std::string log = Quarn::Testing::readWholeFile(exchange.directory() / "logs/MorvaneCpp.log");
    EXPECT_NE(std::string::npos, log.find("All message fragments successfully received."));
    EXPECT_NE(std::string::npos, log.find("Received no data within"));
}

// Settings for a script with recoveries (see Script).
HandlerSettings recoverySettings(const FakeExchange& exchange)
{
    HandlerSettings settings = exchange.settings(50);
    settings.gapTimeoutInMilliseconds = 5000;
    settings.sequenceGapMargin = s_gapMargin;
    settings.heartbeatInterval = 1;
    return settings;
}

TEST(HandlerEndToEnd, LiveBooksFollowTheModelThroughRecoveriesGapsFragmentsAndSilence)
{
    FakeExchange exchange({definitions(), definitions()});
    Script script;
    script.recoveries = true;
    const Lines lines = runLive(exchange, recoverySettings(exchange), script);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("state Stopped", lines.back());
    expectEveryKindOfEvent(lines, exchange);
}

TEST(HandlerEndToEnd, ReplayFromFilesAndStreamGivesTheSameCalls)
{
    FakeExchange exchange({definitions(), definitions()});
    const HandlerSettings live = recoverySettings(exchange);
    Script script;
    script.recoveries = true;
    const Lines liveLines = runLive(exchange, live, script);
    ASSERT_FALSE(liveLines.empty());
    EXPECT_EQ("state Stopped", liveLines.back());
    // The replays go through recoveries, gaps, fragments, a silence and the
    // session change with its restart.
    expectEveryKindOfEvent(liveLines, exchange);
    ASSERT_EQ(1, std::count(liveLines.begin(), liveLines.end(), "session 0 7 8"));

    const std::string logFile = live.logDirectory + "/MorvaneCpp.log";
    HandlerSettings fromFiles = live;
    fromFiles.logDirectory = exchange.directory() / "replay-files";
    fromFiles.logs = {logFile};
    fromFiles.logPlayerSpeedMultiplier = 0.0f;
    EXPECT_EQ(comparable(liveLines), comparable(runReplay(fromFiles)));

    StringInputStream stream(Quarn::Testing::readWholeFile(logFile));
    HandlerSettings fromStream = fromFiles;
    fromStream.logDirectory = exchange.directory() / "replay-stream";
    fromStream.logs.clear();
    fromStream.inputStream = &stream;
    EXPECT_EQ(comparable(liveLines), comparable(runReplay(fromStream)));
}

// Expects the live calls from a replay, and prints both side by side when
// they differ.
void expectSameCalls(const Lines& liveLines, const Lines& replayLines)
{
    const Lines expected = comparable(liveLines);
    const Lines replayed = comparable(replayLines);
    EXPECT_EQ(expected, replayed);
    for (std::size_t i = 0; i < std::max(expected.size(), replayed.size()) && expected != replayed; ++i)
        std::cout << i << (i < expected.size() && i < replayed.size() && expected[i] == replayed[i] ? "   " : " ! ")
                  << (i < expected.size() ? expected[i] : "-") << " | " << (i < replayed.size() ? replayed[i] : "-")
                  << std::endl;
}

// Replays the live run's log at full speed and expects the live calls.
void expectReplayGivesTheLiveCalls(const HandlerSettings& live, const Lines& liveLines, const std::string& folder)
{
    HandlerSettings replay = live;
    replay.logDirectory = folder;
    replay.logs = {live.logDirectory + "/MorvaneCpp.log"};
    replay.logPlayerSpeedMultiplier = 0.0f;
    expectSameCalls(liveLines, runReplay(replay));
}

// One datagram lost, the packet behind it received, then the group falls
// quiet: the hole is reported when gapTimeoutInMilliseconds has passed,
// without a further datagram, and the client recovers from the snapshot feed
// (or the run ends right after the report: its log ends there). A replay of
// the run's log, recorded at DEBUG (the level that records the packets), at
// full speed and at speed 1, gives the client the same calls in the same
// order.
TEST(HandlerEndToEnd, AHoleOnAQuietGroupIsReportedOnTimeLiveAndInReplay)
{
    struct Case
    {
        const char* name;
        LogLevels::Enum level;
        // The run ends right after the report, before any recovery.
        bool endAfterReport;
    };
    const Case cases[] = {
        {"DEBUG, recovered, packets after", LogLevels::Debug, false},
        {"DEBUG, the log ends after the report", LogLevels::Debug, true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeExchange exchange({definitions(), definitions()});
        HandlerSettings live = exchange.settings(50);
        live.logLevel = c.level;
        // The margin stays at its default (far beyond what is sent): only
        // the time can run out.
        live.gapTimeoutInMilliseconds = 300;
        Lines liveLines;
        {
            HandlerRecorder recorder;
            LiveRun run(exchange, recorder);
            Handler handler(live);
            recorder.attach(handler);
            handler.start(s_subscriptions);
            run.recoverAll(1);
            Group& group = run.groups[0];
            run.sendAndCheck(group, {run.randomPacket(group)});
            const std::size_t started = recorder.count("state BooksResynchronizationStarted");
            const std::size_t finished = recorder.count("state BooksResynchronizationFinished");
            const Packet lost = run.randomPacket(group);
            const Packet behind = run.randomPacket(group);
            exchange.publish(group.feeds, false, behind);
            // Nothing more is published until the recovery has started.
            EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationStarted", started + 1));
            EXPECT_EQ(1u,
                recorder.count("warning PacketGap Packet cache GAP. Received message block is out of sequence: "
                               "expected sequence number is "
                    + std::to_string(lost.sequence) + ", whereas block references to "
                    + std::to_string(behind.sequence) + "."));
            if (!c.endAfterReport)
            {
                const std::size_t mark = recorder.size();
                run.recover(group);
                EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationFinished", finished + 1));
                run.checkBook(group, mark);
                // The live feed goes on where the recovery left it.
                run.sendAndCheck(group, {run.randomPacket(group)});
            }
            handler.stop();
            liveLines = recorder.lines();
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << ::testing::PrintToString(liveLines);

        for (const float speed : {0.0f, 1.0f})
        {
            SCOPED_TRACE(speed);
            HandlerSettings replay = live;
            replay.logDirectory = exchange.directory() / ("replay-quiet-" + std::to_string(index++));
            replay.logs = {live.logDirectory + "/MorvaneCpp.log"};
            replay.logPlayerSpeedMultiplier = speed;
            expectSameCalls(liveLines, runReplay(replay));
        }
    }
}

std::size_t packetGaps(const Lines& lines)
{
    std::size_t gaps = 0;
    for (const std::string& line : lines)
        gaps += line.find("warning PacketGap ") == 0 ? 1 : 0;
    return gaps;
}

// A wait that runs out while the block that fills the hole waits in the
// socket gives up nothing: the receiving thread reads the group's socket
// until empty before the timed check decides. The client's callback sleeps
// past gapTimeoutInMilliseconds every 5th block while every 7th pair of
// packets comes swapped; or, with the group waiting behind a hole, the
// receiving thread is held in a callback of the other group for twice the
// wait while the missing packet is queued. The books follow the model, no
// PacketGap is raised, and a replay of the log gives the same calls.
TEST(HandlerEndToEnd, ATimedGapGivesUpNothingTheSocketHeld)
{
    struct Case
    {
        const char* name;
        // The callback sleeps past the wait at every n-th block end (0: never).
        int sleepEvery;
        // The receiving thread is held in the other group's callback.
        bool hold;
        int packets;
    };
    const Case cases[] = {
        {"a callback sleeping past the wait every 5th block, every 7th pair swapped", 5, false, 60},
        {"the receiving thread held twice the wait while the missing packet is queued", 0, true, 2},
    };
    const std::chrono::milliseconds timeout(50);
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeExchange exchange({definitions(), definitions()});
        HandlerSettings live = exchange.settings(50);
        live.gapTimeoutInMilliseconds = static_cast<std::uint64_t>(timeout.count());
        Lines liveLines;
        {
            HandlerRecorder recorder;
            LiveRun run(exchange, recorder);
            Group& group = run.groups[0];
            Group& other = run.groups[1];
            std::mutex mutex;
            std::condition_variable changed;
            bool holding = false;
            bool held = false;
            std::atomic<bool> armed {false};
            std::atomic<int> ends {0};
            recorder.onBlockEnd = [&](FeedId feedId) {
                if (!armed.load())
                    return;
                if (feedId == group.feedId && c.sleepEvery != 0 && ++ends % c.sleepEvery == 0)
                    std::this_thread::sleep_for(timeout + std::chrono::milliseconds(10));
                std::unique_lock<std::mutex> lock(mutex);
                if (feedId != other.feedId || !holding)
                    return;
                held = true;
                changed.notify_all();
                changed.wait(lock, [&] { return !holding; });
            };
            Handler handler(live);
            recorder.attach(handler);
            handler.start(s_subscriptions);
            run.recoverAll(1);
            std::vector<Packet> packets;
            for (int i = 0; i < c.packets; ++i)
                packets.push_back(run.randomPacket(group));
            const std::size_t mark = recorder.size();
            const std::size_t ended = recorder.blockEnds(group.feedId);
            armed = true;
            if (c.hold)
            {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    holding = true;
                }
                // The packet behind the hole is in its socket before the
                // other group's packet is sent: it is read first, and the
                // group waits.
                exchange.publish(group.feeds, false, packets[1]);
                exchange.publish(other.feeds, false, run.randomPacket(other));
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
                }
                exchange.publish(group.feeds, false, packets[0]);
                // The wait runs out twice over while the missing packet is
                // queued.
                std::this_thread::sleep_for(2 * timeout);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    holding = false;
                }
                changed.notify_all();
            }
            else
            {
                for (std::size_t i = 0; i < packets.size(); ++i)
                {
                    if (i % 7 == 3 && i + 1 < packets.size())
                    {
                        exchange.publish(group.feeds, false, packets[i + 1]);
                        exchange.publish(group.feeds, false, packets[i]);
                        ++i;
                        continue;
                    }
                    exchange.publish(group.feeds, false, packets[i]);
                }
            }
            // Every packet's block, then the book of the last.
            EXPECT_TRUE(recorder.waitBlockEnds(group.feedId, ended + packets.size()));
            run.checkBook(group, mark);
            if (c.hold)
                run.checkBook(other, mark);
            handler.stop();
            liveLines = recorder.lines();
            recorder.onBlockEnd = nullptr;
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << ::testing::PrintToString(liveLines);
        EXPECT_EQ(0u, packetGaps(liveLines));
        expectReplayGivesTheLiveCalls(live, liveLines, exchange.directory() / ("replay-held-" + std::to_string(index++)));
    }
}

// A hole that no packet fills is still given up by time, on a group that
// goes on sending after it and on one that falls quiet; the client may stop
// the handler from the PacketGap callback itself and destroy it as soon as
// the callback has been made. A replay of the log gives the same calls.
TEST(HandlerEndToEnd, AHoleNothingFillsIsGivenUpOnBusyAndQuietGroups)
{
    struct Case
    {
        const char* name;
        // Packets sent after the one behind the hole, a few milliseconds apart.
        int after;
        // The PacketGap callback stops the handler.
        bool stopInCallback;
    };
    const Case cases[] = {
        {"busy group", 40, false},
        {"quiet group", 0, false},
        {"busy group, stopped from the callback", 40, true},
        {"quiet group, stopped from the callback", 0, true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeExchange exchange({definitions(), definitions()});
        HandlerSettings live = exchange.settings(50);
        live.gapTimeoutInMilliseconds = 50;
        Lines liveLines;
        {
            HandlerRecorder recorder;
            LiveRun run(exchange, recorder);
            Group& group = run.groups[0];
            std::unique_ptr<Handler> handler(new Handler(live));
            std::atomic<bool> stopped {false};
            recorder.onWarningSeen = [&](const Warning& warning) {
                if (c.stopInCallback && warning.code == KnownWarnings::PacketGap && !stopped.exchange(true))
                    handler->stop();
            };
            recorder.attach(*handler);
            handler->start(s_subscriptions);
            run.recoverAll(1);
            run.sendAndCheck(group, {run.randomPacket(group)});
            const std::size_t started = recorder.count("state BooksResynchronizationStarted");
            const Packet lost = run.randomPacket(group);
            exchange.publish(group.feeds, false, run.randomPacket(group));
            for (int i = 0; i < c.after; ++i)
            {
                exchange.publish(group.feeds, false, run.randomPacket(group));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const std::string gap = "warning PacketGap Packet cache GAP. Received message block is out of sequence: "
                                    "expected sequence number is "
                + std::to_string(lost.sequence) + ", whereas block references to ";
            EXPECT_TRUE(recorder.waitUntil([&] {
                return std::any_of(recorder.linesUnlocked().begin(), recorder.linesUnlocked().end(),
                    [&](const std::string& line) { return line.compare(0, gap.size(), gap) == 0; });
            }));
            if (c.stopInCallback)
            {
                EXPECT_TRUE(recorder.waitLine("state Stopped"));
                // Destroyed as soon as the callback has been made.
                handler.reset();
            }
            else
            {
                EXPECT_TRUE(recorder.waitLine("state BooksResynchronizationStarted", started + 1));
                handler->stop();
                handler.reset();
            }
            recorder.onWarningSeen = nullptr;
            liveLines = recorder.lines();
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << ::testing::PrintToString(liveLines);
        EXPECT_EQ(1u, packetGaps(liveLines));
        // What the client did in its callback is not in the log.
        if (!c.stopInCallback)
            expectReplayGivesTheLiveCalls(
                live, liveLines, exchange.directory() / ("replay-unfilled-" + std::to_string(index++)));
    }
}

// A datagram longer than the receive buffer (maxMulticastMessageBlockSize,
// 1400) is dropped, logged and told to the client as an error of the feed.
TEST(HandlerEndToEnd, ADatagramLongerThanTheBufferIsToldToTheClient)
{
    struct Case
    {
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {{"one byte over", 1401}, {"jumbo frame", 9000}, {"near the datagram limit", 65000}};
    FakeExchange exchange({definitions(), definitions()});
    HandlerRecorder recorder;
    Handler handler(exchange.settings());
    recorder.attach(handler);
    handler.start(s_subscriptions);
    ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
    Quarn::Testing::MulticastSender sender;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = "Received a datagram of " + std::to_string(c.length) + " bytes on feed "
            + s_alphaFeeds.liveGroup + ":" + std::to_string(s_alphaFeeds.livePort)
            + ", longer than the receive buffer of 1400 bytes (maxMulticastMessageBlockSize): it is dropped.";
        sender.send(s_alphaFeeds.liveGroup, s_alphaFeeds.livePort, std::string(c.length, 'x'));
        EXPECT_TRUE(recorder.waitLine("feedError 0 BadPacket " + text));
        EXPECT_TRUE(recorder.waitLine(std::string("error Feed '") + s_alphaFeeds.liveGroup + ":"
            + std::to_string(s_alphaFeeds.livePort) + "' BadPacket " + text));
    }
    handler.stop();
    const std::string log = Quarn::Testing::readWholeFile(exchange.directory() / "logs/MorvaneCpp.log");
    std::size_t kept = 0;
    for (std::size_t at = log.find("Error:Commit failed, data corrupted"); at != std::string::npos;
         at = log.find("Error:Commit failed, data corrupted", at + 1))
        ++kept;
    EXPECT_EQ(3u, kept);
}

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
        // nothing of the live feed yet.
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
        ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
        ASSERT_TRUE(recorder.waitBook(orders, 100, "8149:10/1 8148:5/1 8147:20/1 | 8151:15/1 8152:25/1", 0));
        ASSERT_TRUE(recorder.waitBook(levels, 200, "8099:30/3 8098:40/2 | 8101:4/2 8102:35/4 8103:50/5", 0));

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
