// A stop always wins over a start it follows: a stop from another thread
// while start() runs, a stop asked after a start that a Stopped callback
// asked, and two handlers that start and stop each other from their state
// callbacks. The state listener hears the changes in the order they were
// made: never Started after Stopped, nothing after the last Stopped.
//
// Each case makes a few rounds; QUARN_ICE_RACE_ROUNDS=<n> asks for n
// instead (n = 10000: the rounds the goals name), and prints what the rounds
// gave. In every round the second call waits for the first to be under way
// (it is queued: a listener cannot be registered any more), then lets a
// round-dependent number of microseconds pass, so that it meets the first at
// each of its steps.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/CallbackKit.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"
#include "ice/handler/tests/support/OutcomeRecorder.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace HandlerStartStopRaceNetworkTestLocal
{
namespace
{

using S = HandlerStates;

const std::vector<MarketSubscription>& s_pair = marketPair();

const int s_rounds = roundsAsked("QUARN_ICE_RACE_ROUNDS", 20);

// The microseconds the second call lets pass in a round: 0 to 600, spread.
int delayOf(int round)
{
    return (round * 37) % 601;
}

// Busy-waits: the start of the second call is moved along the first one's
// steps; nothing waits for an event here.
void spin(int microseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until)
    {
    }
}

Lines statesOf(const Lines& lines)
{
    Lines result;
    for (const std::string& line : lines)
        if (line.compare(0, 6, "state ") == 0)
            result.push_back(line.substr(6));
    return result;
}

// The told states make runs: Started only from Stopped (or first), Stopped
// only after Stopping; the last told is the state the handler is in.
void expectOrderedRuns(const Lines& states, S::Enum now)
{
    for (std::size_t i = 0; i < states.size(); ++i)
    {
        if (states[i] == "Started")
        {
            EXPECT_TRUE(i == 0 || states[i - 1] == "Stopped") << "state " << i;
        }
        if (states[i] == "Stopped")
        {
            EXPECT_TRUE(i > 0 && states[i - 1] == "Stopping") << "state " << i;
        }
    }
    EXPECT_EQ(states.empty() ? std::string("Stopped") : states.back(), S::toString(now));
}

// Waits until the handler has a start or a stop under way: the listener can
// no longer be registered.
void waitUnderWay(Handler& handler, HandlerRecorder& recorder)
{
    for (;;)
    {
        try
        {
            handler.registerHandlerStateChangeListener(&recorder);
        }
        catch (const DomainException&)
        {
            return;
        }
        std::this_thread::yield();
    }
}

struct Road
{
    const char* name;
    bool live;
};
const Road s_roads[] = {{"live", true}, {"replay", false}};

// A handler live against its own fake exchange, or replaying the sample.
// A session script per session start the rounds may make; the recorders of
// every round live as long as the handler.
struct Subject
{
    explicit Subject(bool live, std::size_t sessions)
        : exchange(std::vector<FakeImpactServer::ConnectionScript>(sessions, definitions()))
        , settings(live ? exchange.settings() : bundledReplay(directory))
    {
    }

    HandlerRecorder& nextRecorder()
    {
        recorders.emplace_back(new HandlerRecorder);
        return *recorders.back();
    }

    FakeExchange exchange;
    Quarn::Testing::TempDirectory directory;
    HandlerSettings settings;
    std::vector<std::unique_ptr<HandlerRecorder>> recorders;
};

// Thread A starts, thread B stops once the start is under way: the handler
// ends Stopped in every round, whatever step of the start the stop met, and
// the listener hears nothing after Stopped.
TEST(HandlerStartStopRace, AStopFromAnotherThreadWinsOverTheStartItFollows)
{
    for (const Road& road : s_roads)
    {
        Subject subject(road.live, s_rounds + 1);
        Handler handler(subject.settings);
        int lost = 0;
        int abandoned = 0;
        int startedLate = 0;
        for (int round = 0; round < s_rounds; ++round)
        {
            SCOPED_TRACE(std::string(road.name) + " round " + std::to_string(round));
            HandlerRecorder& recorder = subject.nextRecorder();
            recorder.attach(handler);
            std::string thrown;
            std::thread starting(
                [&]
                {
                    try
                    {
                        handler.start(s_pair);
                    }
                    catch (const std::exception& e)
                    {
                        thrown = e.what();
                    }
                });
            waitUnderWay(handler, recorder);
            spin(delayOf(round));
            handler.stop();
            starting.join();
            // stop() returned once Stopped was told: whatever came is here.
            const Lines states = statesOf(recorder.lines());
            lost += handler.state() != S::Stopped ? 1 : 0;
            abandoned += states.empty() ? 1 : 0;
            const auto stopped = std::find(states.begin(), states.end(), "Stopped");
            startedLate += stopped != states.end() && std::find(stopped, states.end(), "Started") != states.end();
            EXPECT_EQ(handler.state(), S::Stopped);
            EXPECT_EQ(thrown, "");
            expectOrderedRuns(states, handler.state());
            if (!states.empty())
            {
                EXPECT_EQ(states.back(), "Stopped");
            }
        }
        std::cout << road.name << ": " << s_rounds << " rounds, " << lost << " stops lost, " << startedLate
                  << " Started after Stopped, " << abandoned << " starts ended before they began\n";
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(startedLate, 0);
    }
}

// The client's listener restarts from the Stopped callback of a stop asked
// in the Started callback; the client stops once that start() has returned
// in the callback (a stop asked after it): the handler ends Stopped, and the
// listener hears nothing after the last Stopped, in every round.
TEST(HandlerStartStopRace, AStartFromTheStoppedCallbackNeverRunsAfterALaterStop)
{
    for (const Road& road : s_roads)
    {
        Subject subject(road.live, 2 * s_rounds + 1);
        Handler handler(subject.settings);
        int lost = 0;
        int ranSecond = 0;
        for (int round = 0; round < s_rounds; ++round)
        {
            SCOPED_TRACE(std::string(road.name) + " round " + std::to_string(round));
            HandlerRecorder& recorder = subject.nextRecorder();
            recorder.attach(handler);
            std::atomic<int> starts {0};
            std::atomic<int> stops {0};
            std::mutex mutex;
            std::condition_variable asked;
            bool restartAsked = false;
            std::string refused;
            recorder.onState = [&](S::Enum state)
            {
                if (state == S::Started && starts.fetch_add(1) == 0)
                    handler.stop();
                if (state == S::Stopped && stops.fetch_add(1) == 0)
                {
                    try
                    {
                        handler.start(s_pair);
                    }
                    catch (const std::exception& e)
                    {
                        refused = e.what();
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    restartAsked = true;
                    asked.notify_all();
                }
            };
            handler.start(s_pair);
            {
                std::unique_lock<std::mutex> lock(mutex);
                ASSERT_TRUE(asked.wait_for(lock, std::chrono::seconds(20), [&] { return restartAsked; }));
            }
            spin(delayOf(round));
            handler.stop();
            const Lines states = statesOf(recorder.lines());
            lost += handler.state() != S::Stopped ? 1 : 0;
            ranSecond += std::count(states.begin(), states.end(), "Started") == 2 ? 1 : 0;
            EXPECT_EQ(refused, "");
            EXPECT_EQ(handler.state(), S::Stopped);
            expectOrderedRuns(states, handler.state());
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(states.back(), "Stopped");
        }
        std::cout << road.name << ": " << s_rounds << " rounds, " << lost << " stops lost; the second run began in "
                  << ranSecond << "\n";
        EXPECT_EQ(lost, 0);
    }
}

// A start asked from another handler's callback is queued; what it would
// have thrown is told as an error before the Stopped that ends it, and
// nothing comes after that Stopped: a failure of start's own checks, and
// one of its session start.
TEST(HandlerStartStopRace, AStartFromACallbackThatFailsIsToldBeforeItsStopped)
{
    struct Case
    {
        const char* name;
        // Breaks the handler's settings, or its TCP settings.
        std::function<void(HandlerSettings&, const Quarn::Testing::TempDirectory&)> settings;
        std::function<void(Handler&)> tcp;
        const char* error;
        Lines states;
    };
    const Case cases[] = {
        {"no server for the market types", nullptr, [](Handler& handler) { handler.setTcpSettings(TcpSettings()); },
            "error Handler Generic The start asked from a callback failed: The TCP settings hold no server 'fake'",
            {"Started", "Stopped"}},
        {"the cache directory cannot be made",
            [](HandlerSettings& settings, const Quarn::Testing::TempDirectory& directory)
            {
                directory.writeFile("file", "not a directory");
                settings.productDefinitionCacheDirectory = directory / "file/cache";
            },
            nullptr, "error Handler Generic The start asked from a callback failed: Cannot create directory",
            {"Started", "SecurityDefinitionsRecoveryStarted", "Stopped"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Subject subject(true, 1);
        if (c.settings)
            c.settings(subject.settings, subject.directory);
        HandlerRecorder& recorder = subject.nextRecorder();
        Quarn::Testing::TempDirectory otherDirectory;
        HandlerRecorder otherRecorder;
        std::string thrown = "(no start)";
        {
            Handler handler(subject.settings);
            recorder.attach(handler);
            if (c.tcp)
                c.tcp(handler);
            Handler other(bundledReplay(otherDirectory));
            otherRecorder.attach(other);
            otherRecorder.onState = [&](S::Enum state)
            {
                if (state != S::Started)
                    return;
                try
                {
                    handler.start(s_pair);
                    thrown = "";
                }
                catch (const std::exception& e)
                {
                    thrown = e.what();
                }
            };
            other.start(s_pair);
            ASSERT_TRUE(recorder.waitLine("state Stopped"));
            // Outside every callback: returns once everything asked before
            // has been told.
            handler.stop();
            other.stop();
        }
        EXPECT_EQ(thrown, "");
        const Lines lines = recorder.lines();
        Lines errors;
        for (const std::string& line : lines)
            if (line.compare(0, 6, "error ") == 0)
                errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(errors[0].compare(0, std::string(c.error).size(), c.error), 0) << errors[0];
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "state Stopped") << ::testing::PrintToString(lines);
        EXPECT_EQ(statesOf(lines), c.states);
        EXPECT_EQ(subject.exchange.server().connections(), 0u);
    }
}

// Two handlers start and stop each other from their state callbacks: each
// restarts the other (stop, then start) when its own session begins, and
// starts it when it has itself started. No call waits for the other
// handler, the refusals are told (a start of a handler already started),
// and each listener hears ordered runs with nothing after its last Stopped.
TEST(HandlerStartStopRace, TwoHandlersStartingAndStoppingEachOtherFromStateCallbacks)
{
    Quarn::Testing::TempDirectory directories[2];
    HandlerRecorder recorders[2];
    std::unique_ptr<Handler> handlers[2];
    for (int i = 0; i < 2; ++i)
    {
        handlers[i].reset(new Handler(bundledReplay(directories[i])));
        recorders[i].attach(*handlers[i]);
    }
    const int rounds = std::max(10, s_rounds / 10);
    std::atomic<int> acts {0};
    std::atomic<bool> acting {true};
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::string> refusals;
    for (int i = 0; i < 2; ++i)
    {
        Handler& other = *handlers[1 - i];
        recorders[i].onState = [&](S::Enum state)
        {
            if (!acting.load())
                return;
            try
            {
                // A session begun restarts the other handler, whose own
                // session then restarts this one: the ring goes on.
                if (state == S::SecurityDefinitionsRecoveryStarted)
                {
                    other.stop();
                    other.start(s_pair);
                }
                // Mostly refused: the other runs, or has a start queued.
                if (state == S::Started)
                    other.start(s_pair);
            }
            catch (const std::exception& e)
            {
                std::lock_guard<std::mutex> lock(mutex);
                const std::string text = e.what();
                refusals.push_back(text.substr(0, text.find('\n')));
            }
            if (acts.fetch_add(1) + 1 >= rounds * 4)
            {
                std::lock_guard<std::mutex> lock(mutex);
                acting.store(false);
                ended.notify_all();
            }
        };
    }
    handlers[0]->start(s_pair);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(60), [&] { return !acting.load(); }))
            << "no progress after " << acts.load() << " calls";
    }
    for (int i = 0; i < 2; ++i)
        handlers[i]->stop();
    for (int i = 0; i < 2; ++i)
        handlers[i].reset();
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const Lines states = statesOf(recorders[i].lines());
        expectOrderedRuns(states, S::Stopped);
        EXPECT_GE(std::count(states.begin(), states.end(), "Stopped"), 1);
    }
    for (const std::string& refusal : refusals)
        EXPECT_EQ(refusal, "Handler is already started a subscription.");
    std::cout << acts.load() << " calls from state callbacks, " << refusals.size() << " starts refused\n";
}

}
}  // namespace HandlerStartStopRaceNetworkTestLocal
}
}
}
}
}
