// Calls from inside a callback on another handler, over the network on an
// engine of 2 or 4 workers: two handlers whose callbacks select instruments
// on each other, or destroy each other, at the same time; a stop handed to
// the worker that holds a backlog of the stopped handler's packets; and a
// start and a replay asked inside the onStopped of a live stop. No call
// waits for ever, no refusal is silent, and nothing of a handler comes after
// its onStopped, or after the packet in hand once it is stopped or
// destroyed. A destructor called before a stop took effect wins over it. A
// replay whose callback stops a live handler whose callback later replays it
// again takes the two locks in both orders, but waits in one only: a
// ThreadSanitizer build reports no lock-order inversion. Multicast groups
// 239.255.38.x on 127.0.0.1.
//
// CallbackAcross.Rounds runs the mutual calls QUARN_REENTRY_ROUNDS times (1
// by default) on QUARN_REENTRY_WORKERS workers (2 and 4 unless set) and
// prints its figures.
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/channel/tests/support/RealtimeRig.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "foundation/Base64Encoding.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const SessionSettings s_session =
    Testing::session(JoinRecoveryOptions::Disabled, GapAndErrorHandlingOptions::ContinueProcessing,
                     MarketRecoveryOptions::BothMboAndMbp);

const std::string s_selectRefused = "Instrument filtering can be applied only when market data processing is not "
                                    "performed or only upon instrument recovery completion. ";
const std::string s_startRefused = "onError 7 Cannot start market data processing. start() was called from a "
                                   "callback of channel [310] while the frames that delivered the callback still run; "
                                   "call it once the callback has returned. ";
const std::string s_replayRefused = "onError 8 Cannot replay market data. replay() was called from a callback of "
                                    "channel [310] while the frames that delivered the callback still run; call it "
                                    "once the callback has returned. ";

// A gate the test or a callback opens; a wait on it gives up after 5 s.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool wait(int count = 1)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, 5s, [&] { return count_ >= count; });
    }
    // Both callbacks of a pair arrive before either acts (each handler's
    // feeds are read by a worker of their own); false when the other did
    // not come within 5 s.
    bool meet()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        ++count_;
        changed_.notify_all();
        return changed_.wait_for(hold, 5s, [&] { return count_ >= 2; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// One handler's callbacks as lines; `act` runs once, in the first onPacket,
// and `stoppedAct` in every onStopped. Counts the lines that come once
// `gone` is set (the handler's destructor has returned) beside those of
// the packet in hand.
class Recorder : public HandlerListener, public FeedListener, public MarketDataListener
{
public:
    std::function<void(Handler&)> act;
    std::function<void(Handler&)> stoppedAct;
    std::atomic<bool> gone {false};
    std::atomic<unsigned> afterGone {0};
    Lines lateLines;
    // The number of the packet whose lines came once gone.
    std::string inHand;

    void onStarted(Handler&) override { add("onStarted"); }
    void onStopped(Handler& handler) override
    {
        add("onStopped");
        if (stoppedAct)
            stoppedAct(handler);
        add("onStopped returns");
    }
    void onError(Handler&, const IssueArgs& args) override
    {
        add("onError " + std::to_string(args.id()) + " " + args.text());
    }
    void onFeedDisconnected(Handler&, const NetFeed& feed) override { add("onFeedDisconnected " + feed.id); }
    void onFeedPacket(Handler&, const NetPacket& packet) override
    {
        add("onFeedPacket " + std::to_string(packet.seqNumber()));
    }
    void onPacket(Handler& handler, const NetPacket& packet) override
    {
        add("onPacket " + std::to_string(packet.seqNumber()));
        if (act && !acted_.exchange(true))
            act(handler);
    }
    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        add("onEndOfPacket " + std::to_string(packet.seqNumber()));
    }

    void add(std::string line)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Once gone, only what is left of one packet may still come: the
        // packet in hand, whose delivery began before the destructor
        // returned (its first callback may come just after).
        if (gone.load())
        {
            const std::size_t number = line.rfind(' ');
            const std::string packet = number == std::string::npos ? line : line.substr(number + 1);
            const bool ofAPacket = line.rfind("onPacket ", 0) == 0 || line.rfind("onEndOfPacket ", 0) == 0
                || line.rfind("onFeedPacket ", 0) == 0;
            if (!ofAPacket || (!inHand.empty() && inHand != packet))
            {
                ++afterGone;
                lateLines.push_back(line);
            }
            inHand = packet;
        }
        lines_.push_back(std::move(line));
        added_.notify_all();
    }
    bool waitFor(const std::string& line)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return added_.wait_for(hold, 5s, [&] { return count(line) > 0; });
    }
    std::size_t count(const std::string& line) const
    {
        std::size_t n = 0;
        for (const std::string& l : lines_)
            n += l == line ? 1 : 0;
        return n;
    }
    Lines lines()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

private:
    std::atomic<bool> acted_ {false};
    std::mutex mutex_;
    std::condition_variable added_;
    Lines lines_;
};

// A handler of channel 310 on the groups of `portBase`, its incremental
// feed A alone, a gap declared at once; owned here until a callback takes
// it to destroy it.
struct Side
{
    Side(unsigned portBase, FeedEngine& engine, Recorder& recorder)
        : settings(Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, Testing::fullChannel(portBase))))
        , port(static_cast<int>(portBase) + 1)
    {
        settings.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::FeedAOnly;
        settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
        Handler* built = new Handler(settings);
        built->registerListener(recorder);
        built->registerFeedListener(recorder);
        built->registerMarketDataListener(recorder);
        built->bindFeedEngine(engine);
        handler.store(built);
    }
    ~Side() { delete handler.exchange(nullptr); }
    void send(Quarn::Testing::MulticastSender& sender, std::uint32_t first, std::uint32_t last = 0) const
    {
        for (std::uint32_t seqNumber = first; seqNumber <= std::max(first, last); ++seqNumber)
        {
            const std::vector<char> bytes = Testing::heartbeatPacket(seqNumber);
            sender.send("239.255.38.1", port, std::string(bytes.begin(), bytes.end()));
        }
    }

    Quarn::Testing::TempDirectory directory;
    HandlerSettings settings;
    int port;
    std::atomic<Handler*> handler {nullptr};
};

struct Figures
{
    unsigned rounds = 0;
    unsigned deadlocks = 0;
    // A destroyed handler whose feeds were never left.
    unsigned lostStops = 0;
    // A refusal without its error, or a call neither applied nor refused.
    unsigned silentRefusals = 0;
    // Lines after a handler's destructor returned, beyond the packet in
    // hand.
    unsigned afterEnd = 0;
    unsigned met = 0;
};

// Waits until the engine holds no feed; false after 5 s.
bool waitNoFeed(FeedEngine& engine)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (MultithreadedFeedEngine::get(engine).feedCount() != 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct Mutual
{
    enum Enum
    {
        SelectInstruments,
        Destroy
    };
};
const char* const s_mutualNames[] = {"selectInstruments", "destructor"};

// Two handlers whose first packet's callbacks call `call` on each other at
// the same time (they meet first when the workers can run both), with 19
// more packets queued behind on each.
void runMutual(Mutual::Enum call, std::uint32_t workers, unsigned portBase, Figures& figures)
{
    SCOPED_TRACE(std::string(s_mutualNames[call]) + ", " + std::to_string(workers) + " workers");
    ++figures.rounds;
    FeedEngine engine(Testing::engineSettings(workers));
    Gate meeting;
    Gate acted;
    Recorder recorders[2];
    Side a(portBase, engine, recorders[0]);
    Side b(portBase + 10, engine, recorders[1]);
    Side* sides[2] = {&a, &b};
    std::string outcomes[2];
    std::atomic<unsigned> met {0};
    for (int i = 0; i < 2; ++i)
    {
        Side& other = *sides[1 - i];
        Recorder& otherRecorder = recorders[1 - i];
        std::string& outcome = outcomes[i];
        recorders[i].act = [&, call](Handler&) {
            if (meeting.meet())
                ++met;
            if (call == Mutual::SelectInstruments)
            {
                try
                {
                    other.handler.load()->selectInstruments(InstrumentSelection());
                    outcome = "applied";
                }
                catch (const std::runtime_error& e)
                {
                    outcome = e.what();
                }
            }
            else if (Handler* target = other.handler.exchange(nullptr))
            {
                delete target;
                otherRecorder.gone.store(true);
                outcome = "destroyed";
            }
            acted.open();
        };
    }
    Quarn::Testing::MulticastSender sender;
    if (!a.handler.load()->start(s_session) || !b.handler.load()->start(s_session))
    {
        ADD_FAILURE() << "a handler did not start";
        ++figures.deadlocks;
        return;
    }
    a.send(sender, 1, 20);
    b.send(sender, 1, 20);
    if (!acted.wait(2))
    {
        ADD_FAILURE() << "a call from a callback never returned";
        ++figures.deadlocks;
        return;
    }
    figures.met += met.load() == 2 ? 1 : 0;
    if (call == Mutual::SelectInstruments)
    {
        for (const std::string& outcome : outcomes)
        {
            // Both handlers process: refused, with its text.
            if (outcome != s_selectRefused)
            {
                ADD_FAILURE() << "selectInstruments gave: " << outcome;
                ++figures.silentRefusals;
            }
        }
        // Both go on, and stop once from here.
        for (int i = 0; i < 2; ++i)
        {
            if (!recorders[i].waitFor("onEndOfPacket 20"))
            {
                ADD_FAILURE() << "a handler stopped processing";
                ++figures.deadlocks;
            }
            EXPECT_TRUE(sides[i]->handler.load()->stop());
            EXPECT_EQ(1u, recorders[i].count("onStopped"));
        }
        return;
    }
    if (!waitNoFeed(engine))
    {
        ADD_FAILURE() << "a destroyed handler kept its feeds";
        ++figures.lostStops;
    }
    for (Recorder& recorder : recorders)
    {
        // Torn down in silence; nothing past the packet in hand.
        figures.afterEnd += recorder.afterGone.load();
        EXPECT_EQ(0u, recorder.afterGone.load()) << recorder.lateLines.front();
        EXPECT_EQ(0u, recorder.count("onStopped"));
    }
}

// Both directions at once, at 2 and 4 workers: each call returns. Both
// selections are refused with their text (the other handler processes,
// and its lock is not this thread's); both destructions end their handler,
// whose feeds are left, and nothing of it comes after the packet in hand.
TEST(CallbackAcross, MutualSelectInstrumentsAndDestructionNeverWait)
{
    for (std::uint32_t workers : {2u, 4u})
    {
        for (Mutual::Enum call : {Mutual::SelectInstruments, Mutual::Destroy})
        {
            Figures figures;
            runMutual(call, workers, 42700, figures);
            EXPECT_EQ(0u, figures.deadlocks);
            EXPECT_EQ(0u, figures.lostStops);
            EXPECT_EQ(0u, figures.silentRefusals);
            EXPECT_EQ(0u, figures.afterEnd);
        }
    }
}

// A callback of one handler stops another whose worker sits in the first
// packet's callback with 200 packets queued behind it: the stop is handed
// over and returns true at once, and the other handler delivers the rest of
// the packet in hand, then nothing more but its stop's lines.
TEST(CallbackAcross, AHandedOverStopEndsTheRunAtTheNextPacket)
{
    for (std::uint32_t workers : {2u, 4u})
    {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        FeedEngine engine(Testing::engineSettings(workers));
        Recorder stopping;
        Recorder stopped;
        Gate inHand;
        Gate released;
        Side a(42750, engine, stopping);
        Side b(42760, engine, stopped);
        bool returned = false;
        stopped.act = [&](Handler&) {
            inHand.open();
            released.wait();
        };
        stopping.act = [&](Handler&) {
            returned = b.handler.load()->stop();
            stopped.add("stop returned");
            released.open();
        };
        Quarn::Testing::MulticastSender sender;
        ASSERT_TRUE(a.handler.load()->start(s_session));
        ASSERT_TRUE(b.handler.load()->start(s_session));
        b.send(sender, 1);
        ASSERT_TRUE(inHand.wait());
        b.send(sender, 2, 201);
        a.send(sender, 1);
        ASSERT_TRUE(stopped.waitFor("onStopped returns"));
        EXPECT_TRUE(returned);
        const Lines lines = stopped.lines();
        const auto marker = std::find(lines.begin(), lines.end(), "stop returned");
        ASSERT_NE(lines.end(), marker);
        const Lines after(marker + 1, lines.end());
        EXPECT_EQ((Lines {"onEndOfPacket 1", "onFeedDisconnected 310IA", "onStopped", "onStopped returns"}), after);
        EXPECT_TRUE(a.handler.load()->stop());
    }
}

// A start and a replay inside the onStopped of a live stop (asked from this
// thread, and from the handler's own callback) are refused, and told there,
// before onStopped returns; nothing comes after it.
TEST(CallbackAcross, AStartOrReplayInsideOnStoppedIsRefusedAndToldThere)
{
    for (bool fromCallback : {false, true})
    {
        SCOPED_TRACE(fromCallback ? "stopped from its callback" : "stopped from the test's thread");
        FeedEngine engine(Testing::engineSettings(2));
        Recorder recorder;
        Side side(42780, engine, recorder);
        std::vector<bool> returned;
        recorder.stoppedAct = [&](Handler& handler) {
            returned.push_back(handler.start(s_session));
            returned.push_back(handler.replay(ReplaySettings {{"channel310.log"}, {}}));
        };
        if (fromCallback)
            recorder.act = [](Handler& handler) { handler.stop(); };
        Quarn::Testing::MulticastSender sender;
        ASSERT_TRUE(side.handler.load()->start(s_session));
        side.send(sender, 1);
        ASSERT_TRUE(recorder.waitFor("onPacket 1"));
        if (!fromCallback)
        {
            EXPECT_TRUE(side.handler.load()->stop());
        }
        ASSERT_TRUE(recorder.waitFor("onStopped returns"));
        EXPECT_EQ((std::vector<bool> {false, false}), returned);
        Lines lines = recorder.lines();
        const auto stopped = std::find(lines.begin(), lines.end(), "onStopped");
        ASSERT_NE(lines.end(), stopped);
        EXPECT_EQ((Lines {"onStopped", s_startRefused, s_replayRefused, "onStopped returns"}),
                  Lines(stopped, lines.end()));
        // Stopped (the worker that raised onStopped stores the state as it
        // returns): a start from here runs.
        recorder.stoppedAct = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool started = false;
        while (!(started = side.handler.load()->start(s_session)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(started);
        EXPECT_TRUE(side.handler.load()->stop());
    }
}

// A stop that returned true, then the destructor before the stop took
// effect: the destructor wins. Called from a callback it silences the
// handler at once, so the stop ends in silence (the feeds are left, no
// onStopped comes); called from a thread outside every callback it waits
// for the stop, whose onStopped comes once.
TEST(CallbackAcross, ADestructorBeforeAStopTookEffectWins)
{
    struct Where
    {
        enum Enum
        {
            OwnCallback,
            OtherCallback,
            TestThread
        };
    };
    struct Case
    {
        const char* name;
        // The stop comes from the target's own callback, or is handed over
        // from the other handler's while the target's worker sits in a
        // callback.
        bool ownStop;
        Where::Enum destroyFrom;
        std::size_t onStopped;
    };
    const Case cases[] = {
        {"stop and destructor in its own callback", true, Where::OwnCallback, 0},
        {"stop handed over, destructor in the same callback of another handler", false, Where::OtherCallback, 0},
        {"stop handed over, destructor from the test's thread", false, Where::TestThread, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedEngine engine(Testing::engineSettings(2));
        Recorder stopping;
        Recorder target;
        Side a(42840, engine, stopping);
        Side b(42850, engine, target);
        std::atomic<bool> returned {false};
        Gate inHand;
        Gate released;
        Gate acted;
        const auto destroyTarget = [&] {
            delete b.handler.exchange(nullptr);
            target.gone.store(true);
        };
        if (c.ownStop)
        {
            target.act = [&](Handler& handler) {
                returned.store(handler.stop());
                destroyTarget();
                acted.open();
            };
        }
        else
        {
            target.act = [&](Handler&) {
                inHand.open();
                released.wait();
            };
            stopping.act = [&](Handler&) {
                returned.store(b.handler.load()->stop());
                if (c.destroyFrom == Where::OtherCallback)
                    destroyTarget();
                released.open();
                acted.open();
            };
        }
        Quarn::Testing::MulticastSender sender;
        ASSERT_TRUE(a.handler.load()->start(s_session));
        ASSERT_TRUE(b.handler.load()->start(s_session));
        b.send(sender, 1);
        if (!c.ownStop)
        {
            ASSERT_TRUE(inHand.wait());
            b.send(sender, 2, 5);
            a.send(sender, 1);
        }
        ASSERT_TRUE(acted.wait());
        if (c.destroyFrom == Where::TestThread)
            destroyTarget();
        EXPECT_TRUE(returned.load());
        EXPECT_TRUE(a.handler.load()->stop());
        EXPECT_TRUE(waitNoFeed(engine));
        const Lines lines = target.lines();
        EXPECT_EQ(c.onStopped, static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "onStopped")));
        EXPECT_EQ(0u, target.afterGone.load()) << target.lateLines.front();
    }
}

// A log of channel 310 in `directory` holding heartbeat packets 1 to 3 of
// incremental feed A, as a live run writes it; returns its path.
std::string writeReplayLog(const Quarn::Testing::TempDirectory& directory)
{
    const std::string time = "20240102-10:11:12.000000000 ";
    std::string text = time
        + "310: Session settings [joinRecovery=Disabled,gapAndErrorHandling=ContinueProcessing,"
          "marketRecovery=BothMboAndMbp]. \n"
        + time + "310: Used feeds [id=310IA,type=Incremental,role=A]. \n";
    for (std::uint32_t seqNumber = 1; seqNumber <= 3; ++seqNumber)
    {
        const std::vector<char> bytes = Testing::heartbeatPacket(seqNumber);
        text += time + "310IA: Packet [" + time.substr(0, 27) + ",";
        Util::Base64Encoding::encode(&text, bytes.data(), bytes.size());
        text += "]. \n";
    }
    directory.writeFile("channel310.log", text);
    return directory / "channel310.log";
}

// A replaying handler's callback stops a live one, free at that instant, so
// the stop runs right there, under both locks; later the live handler's
// callback, on its worker, replays the first one again, taking its lock in
// the other order. Only the second take may wait (for a thread letting the
// stopped handler go); the first never does, and a ThreadSanitizer build
// must say so: no lock-order inversion is reported.
TEST(CallbackAcross, AReplayStopsALiveHandlerWhoseCallbackReplaysItAgain)
{
    FeedEngine engine(Testing::engineSettings(2));
    Recorder replayed;
    Recorder live;
    Side side(42830, engine, live);
    Quarn::Testing::TempDirectory logs;
    const ReplaySettings replay {{writeReplayLog(logs)}, {}};
    HandlerSettings settings;
    settings.channel = 310;
    Handler replaying(settings);
    replaying.registerListener(replayed);
    replaying.registerMarketDataListener(replayed);
    // Read under the recorder's lock: lines may come from a worker.
    const auto count = [](Recorder& recorder, const std::string& line) {
        const Lines lines = recorder.lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    };

    // The replay's first packet stops the live handler.
    std::atomic<bool> stopped {false};
    replayed.act = [&](Handler&) { stopped.store(side.handler.load()->stop()); };
    ASSERT_TRUE(side.handler.load()->start(s_session));
    EXPECT_TRUE(replaying.replay(replay));
    EXPECT_TRUE(stopped.load());
    ASSERT_TRUE(live.waitFor("onStopped returns"));
    EXPECT_EQ(1u, count(replayed, "onPacket 3"));
    EXPECT_EQ(1u, count(replayed, "onStopped"));

    // The live handler's first packet replays the stopped one on its worker.
    Gate done;
    std::atomic<bool> replayedAgain {false};
    live.act = [&](Handler&) {
        replayedAgain.store(replaying.replay(replay));
        done.open();
    };
    // Stopped once the thread that raised onStopped has returned from it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool started = false;
    while (!(started = side.handler.load()->start(s_session)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(started);
    Quarn::Testing::MulticastSender sender;
    side.send(sender, 1);
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(replayedAgain.load());
    EXPECT_EQ(2u, count(replayed, "onPacket 3"));
    EXPECT_EQ(2u, count(replayed, "onStopped"));
    EXPECT_TRUE(side.handler.load()->stop());
    EXPECT_EQ(2u, count(live, "onStopped"));
}

// The mutual calls, QUARN_REENTRY_ROUNDS rounds each (1 unless set), on
// QUARN_REENTRY_WORKERS workers (2 and 4 unless set); the figures are
// printed every 100 rounds and at the end.
TEST(CallbackAcross, Rounds)
{
    const char* set = std::getenv("QUARN_REENTRY_ROUNDS");
    const unsigned rounds = set != nullptr ? static_cast<unsigned>(std::strtoul(set, nullptr, 10)) : 1;
    const char* only = std::getenv("QUARN_REENTRY_WORKERS");
    for (std::uint32_t workers : {2u, 4u})
    {
        if (only != nullptr && std::strtoul(only, nullptr, 10) != workers)
            continue;
        Figures figures[2];
        const auto print = [&](unsigned done) {
            for (Mutual::Enum call : {Mutual::SelectInstruments, Mutual::Destroy})
            {
                const Figures& f = figures[call];
                std::printf("after %u rounds, mutual %-17s %u workers: %u deadlocks, %u lost stops, %u silent "
                            "refusals, %u callbacks after the end, %u met at once\n",
                            done, s_mutualNames[call], workers, f.deadlocks, f.lostStops, f.silentRefusals,
                            f.afterEnd, f.met);
            }
            std::fflush(stdout);
        };
        for (unsigned round = 0; round < rounds; ++round)
        {
            for (Mutual::Enum call : {Mutual::SelectInstruments, Mutual::Destroy})
                runMutual(call, workers, 42800, figures[call]);
            if ((round + 1) % 100 == 0 && round + 1 < rounds)
                print(round + 1);
        }
        print(rounds);
        for (const Figures& f : figures)
        {
            EXPECT_EQ(0u, f.deadlocks);
            EXPECT_EQ(0u, f.lostStops);
            EXPECT_EQ(0u, f.silentRefusals);
            EXPECT_EQ(0u, f.afterEnd);
        }
    }
}

}
}
