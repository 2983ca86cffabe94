// Callbacks that call a handler back: a stop asked while start() runs (from
// the Started callback, or from another handler's callback while this one
// sits in its Started callback), a start asked from the Stopped callback
// that follows, and the table of every callback kind of a run against
// {stop, stop then start, stop of another handler}. Every call from a
// callback is queued for the handler's control thread ("HandlerControl"),
// which runs them in order and tells every change of state.
//
// Each test makes a few rounds of each case; QUARN_ICE_CALLBACK_ROUNDS=<n>
// asks for n instead (n = 500: 1,000 stops of each kind over the live and
// the replayed road), and --gtest_repeat repeats the whole.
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
#include <set>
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
namespace
{

using S = HandlerStates;

const std::vector<MarketSubscription>& s_pair = marketPair();

// Rounds of each case: QUARN_ICE_CALLBACK_ROUNDS, else a few.
const int s_rounds = roundsAsked("QUARN_ICE_CALLBACK_ROUNDS", 3);

std::string firstLine(const std::exception& e)
{
    const std::string text = e.what();
    return text.substr(0, text.find('\n'));
}

Lines statesOf(const Lines& lines)
{
    Lines result;
    for (const std::string& line : lines)
        if (line.compare(0, 6, "state ") == 0)
            result.push_back(line.substr(6));
    return result;
}

Lines errorsOf(const Lines& lines)
{
    Lines result;
    for (const std::string& line : lines)
        if (line.compare(0, 6, "error ") == 0)
            result.push_back(line);
    return result;
}

// The lines after the last "state Stopped".
Lines afterLastStopped(const Lines& lines)
{
    auto last = std::find(lines.rbegin(), lines.rend(), "state Stopped");
    if (last == lines.rend())
        return {"(no Stopped)"};
    return Lines(last.base(), lines.end());
}

// Each state that follows Stopped is Started, and each Stopped follows
// Stopping: no run goes on from Stopped, none ends without its stop.
void expectRunsEndAtStopped(const Lines& states)
{
    for (std::size_t i = 1; i < states.size(); ++i)
    {
        if (states[i - 1] == "Stopped")
        {
            EXPECT_EQ(states[i], "Started") << "state " << i;
        }
        if (states[i] == "Stopped")
        {
            EXPECT_EQ(states[i - 1], "Stopping") << "state " << i;
        }
    }
}

// A handler under test, live against its own fake exchange or replaying
// the bundled sample, with its recorder.
struct Subject
{
    explicit Subject(bool live, std::size_t sessions = 1)
        : exchange(std::vector<FakeImpactServer::ConnectionScript>(sessions, definitions()))
    {
        settings = live ? exchange.settings() : bundledReplay(directory);
    }

    std::size_t logins() { return exchange.server().connections(); }

    FakeExchange exchange;
    Quarn::Testing::TempDirectory directory;
    HandlerSettings settings;
    HandlerRecorder recorder;
};

// Another handler, replaying the bundled sample, whose Started callback
// stops `target` once: a stop asked from a callback of another handler.
struct Stopper
{
    explicit Stopper(Handler& target)
        : handler(other.settings)
    {
        other.recorder.attach(handler);
        other.recorder.onState = [this, &target](S::Enum state) {
            if (state == S::Started && !stopped.exchange(true))
            {
                target.stop();
                returned.raise();
            }
        };
    }

    Subject other {false};
    // Declared before the handler: its callback reads them until the handler
    // is gone.
    std::atomic<bool> stopped {false};
    // Raised once the stop of the target has returned.
    Signal returned;
    Handler handler;
};

struct Road
{
    const char* name;
    bool live;
};
const Road s_roads[] = {{"live", true}, {"replay", false}};

// stop() inside the Started callback, which runs inside start(): start
// returns, the stop follows, nothing after Stopped and no session begun.
TEST(HandlerStopDuringStart, AStopInTheStartedCallbackEndsTheStart)
{
    for (const Road& road : s_roads)
        for (int round = 0; round < s_rounds; ++round)
        {
            SCOPED_TRACE(std::string(road.name) + " round " + std::to_string(round));
            Subject subject(road.live);
            std::string stoppedOn;
            {
                Handler handler(subject.settings);
                subject.recorder.attach(handler);
                subject.recorder.onState = [&](S::Enum state) {
                    if (state == S::Started)
                        handler.stop();
                    if (state == S::Stopped)
                        stoppedOn = threadName();
                };
                handler.start(s_pair);
                ASSERT_TRUE(subject.recorder.waitLine("state Stopped"));
            }
            // The destruction has joined every library thread: whatever the
            // run would still deliver has been delivered.
            const Lines lines = subject.recorder.lines();
            EXPECT_EQ(statesOf(lines), Lines({"Started", "Stopping", "Stopped"}));
            EXPECT_EQ(afterLastStopped(lines), Lines());
            EXPECT_EQ(lines.size(), 3u);
            EXPECT_EQ(stoppedOn, "HandlerControl");
            if (road.live)
            {
                EXPECT_EQ(subject.logins(), 0u);
            }
        }
}

// Another handler's callback stops this one while it sits in its Started
// callback: the stop returns at once, without waiting for the held handler
// ("released once the stop returned"), or races the rest of start()
// ("released at once"). Either way the stop is kept: Stopping and Stopped
// come once the Started callback has returned, and no session begins.
TEST(HandlerStopDuringStart, AStopFromAnotherHandlersCallbackEndsTheStart)
{
    for (const Road& road : s_roads)
        for (bool waitForStopped : {true, false})
            for (int round = 0; round < s_rounds; ++round)
            {
                SCOPED_TRACE(std::string(road.name)
                    + (waitForStopped ? " released once the stop returned" : " released at once") + " round "
                    + std::to_string(round));
                Subject subject(road.live);
                // Written by the Stopped callback, read once every library
                // thread is joined.
                std::string stoppedOn;
                {
                    Handler handler(subject.settings);
                    Stopper stopper(handler);
                    subject.recorder.attach(handler);
                    Signal release;
                    subject.recorder.onState = [&](S::Enum state) {
                        if (state == S::Started)
                        {
                            EXPECT_TRUE(release.wait());
                        }
                        if (state == S::Stopped)
                            stoppedOn = threadName();
                    };
                    std::thread starting([&] { handler.start(s_pair); });
                    ASSERT_TRUE(subject.recorder.waitLine("state Started"));
                    stopper.handler.start(s_pair);
                    if (waitForStopped)
                    {
                        EXPECT_TRUE(stopper.returned.wait());
                    }
                    release.raise();
                    starting.join();
                    ASSERT_TRUE(subject.recorder.waitLine("state Stopped"));
                    stopper.handler.stop();
                }
                EXPECT_EQ(stoppedOn, "HandlerControl");
                const Lines lines = subject.recorder.lines();
                EXPECT_EQ(statesOf(lines), Lines({"Started", "Stopping", "Stopped"}));
                EXPECT_EQ(afterLastStopped(lines), Lines());
                if (road.live)
                {
                    EXPECT_EQ(subject.logins(), 0u);
                }
            }
}

// A start() asked from the Stopped callback of a stop asked while start()
// ran: one session (one login), no error, and the first start() never
// touches the new run.
TEST(HandlerStopDuringStart, AStartInTheStoppedCallbackRunsOneSession)
{
    for (const Road& road : s_roads)
        for (bool fromAnother : {false, true})
            for (int round = 0; round < s_rounds; ++round)
            {
                SCOPED_TRACE(std::string(road.name) + (fromAnother ? " stopped by another handler" : " stopped in Started")
                    + " round " + std::to_string(round));
                // A second session script: a second login would take it.
                Subject subject(road.live, 2);
                std::string refused;
                std::string restartedOn;
                {
                    Handler handler(subject.settings);
                    Stopper stopper(handler);
                    subject.recorder.attach(handler);
                    Signal release;
                    std::atomic<int> starts {0};
                    std::atomic<int> stops {0};
                    subject.recorder.onState = [&](S::Enum state) {
                        if (state == S::Started && starts.load() == 1)
                            restartedOn = threadName();
                        if (state == S::Started && starts.fetch_add(1) == 0)
                        {
                            if (fromAnother)
                            {
                                EXPECT_TRUE(release.wait());
                            }
                            else
                                handler.stop();
                        }
                        if (state == S::Stopped && stops.fetch_add(1) == 0)
                        {
                            try
                            {
                                handler.start(s_pair);
                            }
                            catch (const std::exception& e)
                            {
                                refused = firstLine(e);
                            }
                        }
                    };
                    std::thread starting([&] { handler.start(s_pair); });
                    ASSERT_TRUE(subject.recorder.waitLine("state Started"));
                    if (fromAnother)
                    {
                        stopper.handler.start(s_pair);
                        EXPECT_TRUE(stopper.returned.wait());
                        release.raise();
                    }
                    starting.join();
                    ASSERT_TRUE(subject.recorder.waitLine("state BooksResynchronizationFinished"));
                    if (!road.live)
                    {
                        ASSERT_TRUE(subject.recorder.waitLine("replayFinished"));
                    }
                    handler.stop();
                    stopper.handler.stop();
                }
                // Queued behind the stop, on the control thread.
                EXPECT_EQ(restartedOn, "HandlerControl");
                EXPECT_EQ(refused, "");
                const Lines lines = subject.recorder.lines();
                EXPECT_EQ(statesOf(lines),
                    Lines({"Started", "Stopping", "Stopped", "Started", "SecurityDefinitionsRecoveryStarted",
                        "SecurityDefinitionsRecoveryFinished", "BooksResynchronizationStarted",
                        "BooksResynchronizationFinished", "Stopping", "Stopped"}));
                EXPECT_EQ(errorsOf(lines), Lines());
                EXPECT_EQ(afterLastStopped(lines), Lines());
                if (road.live)
                {
                    EXPECT_EQ(subject.logins(), 1u);
                }
                else
                {
                    EXPECT_EQ(std::count(lines.begin(), lines.end(), "replayFinished"), 1);
                }
            }
}

// A start from the Stopped callback of a stop asked while start() was held
// in its Started callback returns at once; its run begins after that stop,
// and its failure, which it can no longer throw, is reported before its
// Stopped.
TEST(HandlerStopDuringStart, AWaitingStartsFailureIsReported)
{
    Subject subject(true);
    std::string thrown = "(no start)";
    {
        Handler handler(subject.settings);
        Stopper stopper(handler);
        subject.recorder.attach(handler);
        Signal release;
        std::atomic<int> stops {0};
        subject.recorder.onState = [&](S::Enum state) {
            if (state == S::Started && stops.load() == 0)
            {
                EXPECT_TRUE(release.wait());
            }
            if (state == S::Stopped && stops.fetch_add(1) == 0)
            {
                // The next session start fails: no server for the market types.
                handler.setTcpSettings(TcpSettings());
                try
                {
                    handler.start(s_pair);
                    thrown = "";
                }
                catch (const std::exception& e)
                {
                    thrown = firstLine(e);
                }
            }
        };
        std::thread starting([&] { handler.start(s_pair); });
        ASSERT_TRUE(subject.recorder.waitLine("state Started"));
        stopper.handler.start(s_pair);
        EXPECT_TRUE(stopper.returned.wait());
        release.raise();
        starting.join();
        ASSERT_TRUE(subject.recorder.waitLine("state Stopped", 2));
        stopper.handler.stop();
    }
    EXPECT_EQ(thrown, "");
    const Lines lines = subject.recorder.lines();
    EXPECT_EQ(statesOf(lines), Lines({"Started", "Stopping", "Stopped", "Started", "Stopped"}));
    const Lines errors = errorsOf(lines);
    ASSERT_EQ(errors.size(), 1u);
    // Told before the run's Stopped.
    EXPECT_LT(std::find(lines.begin(), lines.end(), errors[0]) - lines.begin(),
        std::find(lines.rbegin(), lines.rend(), "state Stopped").base() - 1 - lines.begin());
    EXPECT_EQ(errors[0].substr(0, errors[0].find(", which")),
        "error Handler Generic The start asked from a callback failed: The TCP settings hold no server 'fake'");
    EXPECT_EQ(subject.logins(), 0u);
}

// A change of the exchange's session restarts the handler: its own stop, then
// a session start. A start() asked from that stop's Stopped callback waits
// for the restart, which then leaves the session to it: one run, one login
// more.
TEST(HandlerStopDuringStart, AStartInARestartsStoppedCallbackTakesTheRestartsPlace)
{
    FakeExchange exchange({definitions(), definitions(), definitions()});
    HandlerRecorder recorder;
    std::string thrown = "(no start)";
    {
        Handler handler(exchange.settings());
        recorder.attach(handler);
        std::atomic<int> stops {0};
        recorder.onState = [&](S::Enum state) {
            if (state != S::Stopped || stops.fetch_add(1) != 0)
                return;
            try
            {
                handler.start(s_pair);
                thrown = "";
            }
            catch (const std::exception& e)
            {
                thrown = firstLine(e);
            }
        };
        handler.start(s_pair);
        ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
        // Session 7 on both groups (two blocks in sequence each: a live feed
        // starts its run on the second), then session 8 on the first.
        exchange.publish(s_alphaFeeds, false, packetOf(1, {addModifyOrder(100, 1, '1', 100, 5)}, 7));
        exchange.publish(s_alphaFeeds, false, packetOf(2, {addModifyOrder(100, 2, '1', 101, 5)}, 7));
        exchange.publish(s_betaFeeds, false, packetOf(1, {priceLevel('t', 200, '1', 1, 100, 5, 1)}, 7));
        exchange.publish(s_betaFeeds, false, packetOf(2, {priceLevel('t', 200, '1', 1, 101, 6, 1)}, 7));
        ASSERT_TRUE(recorder.waitBlockEnds(0, 2));
        ASSERT_TRUE(recorder.waitBlockEnds(1, 2));
        exchange.publish(s_alphaFeeds, false, packetOf(3, {}, 8));
        ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished", 2));
        handler.stop();
    }
    EXPECT_EQ(thrown, "");
    EXPECT_EQ(statesOf(recorder.lines()),
        Lines({"Started", "SecurityDefinitionsRecoveryStarted", "SecurityDefinitionsRecoveryFinished",
            "BooksResynchronizationStarted", "BooksResynchronizationFinished", "Stopping", "Stopped", "Started",
            "SecurityDefinitionsRecoveryStarted", "SecurityDefinitionsRecoveryFinished",
            "BooksResynchronizationStarted", "BooksResynchronizationFinished", "Stopping", "Stopped"}));
    EXPECT_EQ(errorsOf(recorder.lines()), Lines());
    EXPECT_EQ(exchange.server().connections(), 2u);
}

// A callback may start another handler: an ordinary start on the callback's
// thread, which returns once that handler's download runs.
TEST(HandlerCallbackTable, ACallbackStartsAnotherHandler)
{
    Subject first(false);
    Subject second(false);
    std::string thrown = "(no start)";
    {
        Handler handler(first.settings);
        Handler started(second.settings);
        first.recorder.attach(handler);
        second.recorder.attach(started);
        first.recorder.onState = [&](S::Enum state) {
            if (state != S::BooksResynchronizationFinished)
                return;
            try
            {
                started.start(s_pair);
                thrown = "";
            }
            catch (const std::exception& e)
            {
                thrown = firstLine(e);
            }
        };
        handler.start(s_pair);
        ASSERT_TRUE(first.recorder.waitLine("replayFinished"));
        ASSERT_TRUE(second.recorder.waitLine("replayFinished"));
        handler.stop();
        started.stop();
    }
    EXPECT_EQ(thrown, "");
    const Lines normal {"Started", "SecurityDefinitionsRecoveryStarted", "SecurityDefinitionsRecoveryFinished",
        "BooksResynchronizationStarted", "BooksResynchronizationFinished", "Stopping", "Stopped"};
    EXPECT_EQ(statesOf(first.recorder.lines()), normal);
    EXPECT_EQ(statesOf(second.recorder.lines()), normal);
    EXPECT_EQ(errorsOf(second.recorder.lines()), Lines());
}

// --- The table ----------------------------------------------------------------

// The kind of a recorded line: its first two words ("state Started",
// "book 100", "msg AddModifyOrder", "blockEnd 0", "replayFinished").
std::string kindOf(const std::string& line)
{
    const std::size_t first = line.find(' ');
    if (first == std::string::npos)
        return line;
    return line.substr(0, line.find(' ', first + 1));
}

struct Act
{
    enum Enum
    {
        // stop() of the handler whose callback it is.
        Stop,
        // stop() then start() of it: both queued in that order, so a new
        // run (a replay again, on a replay handler) follows the stop.
        StopThenStart,
        // stop() of another handler, whose callback of the same kind stops
        // this one at the same time.
        StopOther
    };
};

const char* nameOf(Act::Enum act)
{
    switch (act)
    {
    case Act::Stop:
        return "stop";
    case Act::StopThenStart:
        return "stop then start";
    case Act::StopOther:
        return "stop of another handler";
    }
    return "?";
}

// The kinds of callbacks a replay of the bundled sample makes, its stop's
// included, in their first order; `stopKinds` gets those that come first
// after the replay's end (in the stop).
Lines callbackKinds(Lines& stopKinds)
{
    Quarn::Testing::TempDirectory directory;
    HandlerRecorder recorder;
    {
        Handler handler(bundledReplay(directory));
        recorder.attach(handler);
        handler.start(s_pair);
        EXPECT_TRUE(recorder.waitLine("replayFinished"));
        handler.stop();
    }
    Lines kinds;
    bool finished = false;
    for (const std::string& line : recorder.lines())
    {
        if (std::find(kinds.begin(), kinds.end(), kindOf(line)) == kinds.end())
        {
            kinds.push_back(kindOf(line));
            if (finished)
                stopKinds.push_back(kindOf(line));
        }
        finished = finished || line == "replayFinished";
    }
    return kinds;
}

std::string dumpOf(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

// One handler of a row: the callback of the row's kind acts once.
struct Actor
{
    Actor()
        : handler(new Handler(bundledReplay(directory)))
    {
        recorder.attach(*handler);
    }

    Quarn::Testing::TempDirectory directory;
    HandlerRecorder recorder;
    std::unique_ptr<Handler> handler;
    std::atomic<bool> acted {false};
    // Written by the acting callback, read after the handler's end.
    // What the act's start threw ("" when it started).
    std::string refused = "(no start)";
    // The state when the callback acted.
    S::Enum actedIn = S::Stopped;
    // The thread of the first Stopped.
    std::string stoppedOn;
};

// After a stop then start in a callback: the start was taken, and a second
// run followed the first; what the second run of a replay says.
void expectRestarted(const Actor& self, const Lines& lines)
{
    const Lines states = statesOf(lines);
    EXPECT_EQ(self.refused, "");
    EXPECT_EQ(std::count(states.begin(), states.end(), "Started"), 2);
    // A replay gives its input once: a second run after a first
    // that began its session finds the recorded session used up,
    // and says so (after the end of the first run, always).
    const Lines errors = errorsOf(lines);
    if (self.actedIn == S::Started)
    {
        EXPECT_EQ(errors, Lines());
    }
    else if (self.actedIn == S::Stopped)
    {
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "replayFinished"), 2);
    }
    else
    {
        // The second run replays what the first left of the
        // recorded session: whatever it says comes after the
        // first run's Stopped.
        const auto firstStopped = std::find(lines.begin(), lines.end(), "state Stopped");
        for (const std::string& error : errors)
            EXPECT_GT(std::find(lines.begin(), lines.end(), error), firstStopped) << error;
    }
    if (self.actedIn == S::Stopped)
    {
        for (const std::string& error : errors)
            EXPECT_NE(error.find("its recorded product-definition session ends before the product "
                                 "definitions are complete"),
                std::string::npos)
                << error;
    }
}

TEST(HandlerCallbackTable, EveryCallbackKindStopsStartsAndStopsAnother)
{
    Lines stopKinds;
    const Lines kinds = callbackKinds(stopKinds);
    ASSERT_GE(kinds.size(), 10u);
    std::string listed;
    for (const std::string& kind : kinds)
        listed += (listed.empty() ? "" : ", ") + kind;
    std::cout << kinds.size() << " kinds: " << listed << "\n";
    for (const std::string& kind : kinds)
        for (Act::Enum act : {Act::Stop, Act::StopThenStart, Act::StopOther})
        {
            SCOPED_TRACE(kind + ": " + nameOf(act));
            // The kinds that only the test's own stop brings act during it.
            const bool duringStop = std::find(stopKinds.begin(), stopKinds.end(), kind) != stopKinds.end();
            Actor actors[2];
            const int count = act == Act::StopOther ? 2 : 1;
            for (int i = 0; i < count; ++i)
            {
                Actor& self = actors[i];
                Actor& other = actors[1 - i];
                self.recorder.onLine = [&](const std::string& line) {
                    if (line == "state Stopped" && self.stoppedOn.empty())
                        self.stoppedOn = threadName();
                    if (kindOf(line) != kind || self.acted.exchange(true))
                        return;
                    self.actedIn = self.handler->state();
                    switch (act)
                    {
                    case Act::Stop:
                        self.handler->stop();
                        break;
                    case Act::StopThenStart:
                        self.handler->stop();
                        try
                        {
                            self.handler->start(s_pair);
                            self.refused = "";
                        }
                        catch (const std::exception& e)
                        {
                            self.refused = firstLine(e);
                        }
                        break;
                    case Act::StopOther:
                        other.handler->stop();
                        break;
                    }
                };
            }
            for (int i = 0; i < count; ++i)
                actors[i].handler->start(s_pair);
            Actor& self = actors[0];
            // The run that a start from a callback made has replayed to the end.
            const auto secondRunEnded = [&self] {
                const Lines& lines = self.recorder.linesUnlocked();
                auto second = std::find(lines.begin(), lines.end(), "state Started");
                if (second != lines.end())
                    second = std::find(second + 1, lines.end(), "state Started");
                return second != lines.end() && std::find(second, lines.end(), "replayFinished") != lines.end();
            };
            for (int i = 0; i < count; ++i)
            {
                // Until the act's stop (a kind that comes before the test's
                // own stop), or the end of the replay (the kinds that only a
                // stop brings, and a run that the other handler stopped);
                // after a stop then start, until the new run's end.
                ASSERT_TRUE(actors[i].recorder.waitUntil([&] {
                    const Lines& lines = actors[i].recorder.linesUnlocked();
                    const bool stopped = std::find(lines.begin(), lines.end(), "state Stopped") != lines.end();
                    const bool finished = std::find(lines.begin(), lines.end(), "replayFinished") != lines.end();
                    // A start that the other handler's stop follows ends
                    // before it begins: nothing is told.
                    if (act == Act::StopOther && actors[1 - i].acted.load())
                        return true;
                    if (act == Act::StopOther || duringStop)
                        return stopped || finished;
                    if (act == Act::StopThenStart)
                        return actors[i].acted.load() && secondRunEnded();
                    return stopped && actors[i].acted.load();
                })) << dumpOf(actors[0].recorder.lines()) << "\n--- other\n" << dumpOf(actors[1].recorder.lines());
            }
            // The test's own stop: the kinds that only a stop brings act in it.
            for (int i = 0; i < count; ++i)
                actors[i].handler->stop();
            // A start asked in that stop: its run follows it, to the end.
            if (act == Act::StopThenStart && duringStop)
            {
                ASSERT_TRUE(self.recorder.waitUntil(secondRunEnded));
                self.handler->stop();
            }
            // Destroyed: every library thread joined, every callback made.
            for (int i = 0; i < count; ++i)
                actors[i].handler.reset();

            // Two handlers that stop each other: one may end the other's run
            // before its callback of the kind comes.
            EXPECT_TRUE(self.acted.load() || (act == Act::StopOther && actors[1].acted.load()));
            const Lines lines = self.recorder.lines();
            const Lines states = statesOf(lines);
            expectRunsEndAtStopped(states);
            EXPECT_EQ(afterLastStopped(lines), Lines());
            // Every Stopped is told by the control thread, whoever asked.
            EXPECT_EQ(self.stoppedOn, "HandlerControl");
            if (act != Act::StopThenStart)
            {
                EXPECT_EQ(errorsOf(lines), Lines());
            }
            if (act == Act::StopThenStart)
                expectRestarted(self, lines);
            if (act == Act::StopOther)
            {
                // The second started after the first stopped it: no run at all.
                const Lines others = actors[1].recorder.lines();
                expectRunsEndAtStopped(statesOf(others));
                if (!others.empty())
                {
                    EXPECT_EQ(afterLastStopped(others), Lines());
                }
            }
        }
}

}
}
}
}
}
}
