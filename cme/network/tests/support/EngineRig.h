// What the tests of the multithreaded feed engine put around it: a rig of a
// manual watch, a receiver, a feed listener and a packet factory; a recorder
// of the engine's own events; waits for a condition or for passes of the
// workers; and the fixture of the tests run with 1 and 4 workers (its
// instantiation is in MultithreadedFeedEngineNetworkTest.cpp, once for all
// files).
#pragma once

#include "cme/network/FeedEngine.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/tests/support/FeedDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Quarn::CME::Telq::Testing
{

using Feed = MultithreadedFeedEngine::Feed;

constexpr std::size_t s_maxPacketSize = 1420;

// Every listener event as one line; idle events only as counts and the first
// idle time of each reason, since their number depends on timing.
class RecordingEngineListener final : public FeedEngineListener
{
public:
    void onFeedEngineThreadBegin(const FeedEngine&) override { ++begins; }
    void onFeedEngineThreadEnd(const FeedEngine&) override { ++ends; }
    void onFeedEngineThreadIdle(const FeedEngine&, FeedEngineThreadIdle::Reason reason, unsigned int& idleTime) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idles[reason]++ == 0)
        {
            firstIdleTime[reason] = idleTime;
            log.add("idle " + std::to_string(reason) + " " + std::to_string(idleTime));
        }
        if (overrideIdleTime >= 0)
            idleTime = static_cast<unsigned int>(overrideIdleTime);
    }
    void onFeedEngineThreadIssue(const FeedEngine&, const char* text) override { log.add(std::string("issue ") + text); }

    EventLog log;
    std::atomic<int> begins {0};
    std::atomic<int> ends {0};
    int overrideIdleTime = -1;
    std::uint64_t idles[2] {0, 0};
    unsigned int firstIdleTime[2] {0, 0};

private:
    std::mutex mutex_;
};

// Short waits, so that tests counting passes make many of them quickly.
inline FeedEngineSettings settingsFor(std::uint32_t threadCount, WatchService& watch)
{
    FeedEngineSettings settings;
    settings.threadCount = threadCount;
    settings.watch = &watch;
    settings.dataWaitTime = 1;
    settings.socketBufferSize = 256 * 1024;
    return settings;
}

// What the tests put around an engine: a manual watch, a receiver and a
// feed listener writing to logs of their own, and a packet factory.
struct Rig
{
    explicit Rig(std::size_t maxPacketSize = s_maxPacketSize, std::uint64_t now = 1000000000)
        : watch(now)
        , factory(maxPacketSize)
    {
    }

    // A feed of the engine on group:port of the loopback interface, with this
    // rig's listener and factory, delivering to `to` (by default the rig's
    // receiver).
    Feed& addFeed(FeedEngine& engine, const std::string& id, const std::string& group, std::uint32_t port,
        std::int64_t heartbeat = 0, SharedReceiver* to = nullptr)
    {
        MulticastFeed& feed = MultithreadedFeedEngine::get(engine).construct();
        feed.id = id;
        feed.connection.ip = group;
        feed.connection.port = port;
        feed.connection.interfaces = {"127.0.0.1"};
        feed.heartbeat = heartbeat;
        feed.receiver = to != nullptr ? to : &receiver;
        feed.packetFactory = &factory;
        feed.listener = &listener;
        return static_cast<Feed&>(feed);
    }

    FeedEngineSettings settings(std::uint32_t threadCount) { return settingsFor(threadCount, watch); }

    ManualWatch watch;
    EventLog feedEvents;
    EventLog events;
    RecordingFeedListener listener {feedEvents};
    RecordingReceiver receiver {events};
    SharedPacketFactory factory;
};

inline bool waitFor(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits until the workers have made `more` further passes.
inline bool waitForPasses(FeedEngine& engine, std::uint64_t more)
{
    const MultithreadedFeedEngine& feeds = MultithreadedFeedEngine::get(engine);
    const std::uint64_t target = feeds.passes() + more;
    return waitFor([&] { return feeds.passes() >= target; });
}

class WorkersTest : public ::testing::TestWithParam<std::uint32_t>
{
};

}
