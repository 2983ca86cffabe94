// A callback that calls its handler, or another handler, back, over the
// network on an engine of 1, 2 or 4 workers: a stop, a stop then a start or
// a replay (refused inside the callback), a stop of another handler whose
// callback stops the first at the same time. Nothing crashes, no stop waits
// for ever, and a run started once the callback has returned hears nothing
// of the old one. Multicast groups 239.255.38.x on 127.0.0.1.
//
// CallbackReentry.Rounds runs the whole table QUARN_REENTRY_ROUNDS times (1
// by default) and prints its figures.
#include "cme/channel/ChannelModel.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/channel/tests/support/RealtimeRig.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace CallbackReentryNetworkTestLocal
{
namespace
{

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// The callback that acts, the first of its kind in a run.
struct Kind
{
    enum Enum
    {
        Started,
        FeedConnected,
        FeedPacket,
        Packet,
        EndOfPacket,
        GapWarning,
        EndOfRealtimeProcessing
    };
};
const char* const s_kindNames[] = {"onStarted", "onFeedConnected", "onFeedPacket", "onPacket", "onEndOfPacket",
                                   "onWarning (gap)", "onEndOfRealtimeProcessing"};

struct Act
{
    enum Enum
    {
        Stop,
        StopThenStart,
        StopThenReplay,
        StopOther
    };
};
const char* const s_actNames[] = {"stop", "stop then start", "stop then replay", "stop of another handler"};

const std::string s_startRefused = "onError 7 310 Cannot start market data processing. start() was called from a "
                                   "callback of channel [310] while the frames that delivered the callback still run; "
                                   "call it once the callback has returned. ";
const std::string s_replayRefused = "onError 8 310 Cannot replay market data. replay() was called from a callback of "
                                    "channel [310] while the frames that delivered the callback still run; call it "
                                    "once the callback has returned. ";

const SessionSettings s_session =
    Testing::session(JoinRecoveryOptions::Disabled, GapAndErrorHandlingOptions::ContinueProcessing,
                     MarketRecoveryOptions::BothMboAndMbp);

// The two actors of a round: two callbacks that stop each other's handler
// meet first (when there are workers enough to run both at once), so that
// each holds its own lock while it stops the other; the test waits here
// for the first act.
class Pair
{
public:
    explicit Pair(bool meet) : meet_(meet) {}

    void arrive()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        ++arrived_;
        changed_.notify_all();
        // Bounded: with one worker the other callback cannot come meanwhile.
        if (meet_)
            changed_.wait_for(hold, 500ms, [this] { return arrived_ >= 2; });
    }
    void acted()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++acted_;
        changed_.notify_all();
    }
    // Waits for an act to return; false after 5 s.
    bool waitActed()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, 5s, [this] { return acted_ > 0; });
    }
    bool met()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return meet_ && arrived_ >= 2;
    }

private:
    const bool meet_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int acted_ = 0;
};

// The lines of one handler's callbacks; acts once, in the first callback of
// its kind.
class Actor : public HandlerListener, public FeedListener, public MarketDataListener
{
public:
    Actor(Kind::Enum kind, Act::Enum act, Pair* pair) : kind_(kind), act_(act), pair_(pair) {}

    // No act from now on.
    void disarm() { armed_.store(false); }

    ChannelModel* self = nullptr;
    ChannelModel* other = nullptr;
    // The feed whose onFeedConnected acts; any when empty.
    std::string joined;

    void onStarted(Handler&) override
    {
        add("onStarted");
        maybe(Kind::Started);
    }
    void onStopped(Handler&) override { add("onStopped"); }
    void onWarning(Handler&, const IssueArgs& args) override
    {
        add("onWarning " + args.text());
        if (args.text().rfind("Gap", 0) == 0)
            maybe(Kind::GapWarning);
    }
    void onError(Handler&, const IssueArgs& args) override
    {
        add("onError " + std::to_string(args.id()) + " " + args.source() + " " + args.text());
    }
    void onRealtimeProcessing(Handler&) override { add("onRealtimeProcessing"); }
    void onEndOfRealtimeProcessing(Handler&) override
    {
        add("onEndOfRealtimeProcessing");
        maybe(Kind::EndOfRealtimeProcessing);
    }
    void onFeedConnected(Handler&, const NetFeed& feed) override
    {
        add("onFeedConnected " + feed.id);
        if (joined.empty() || feed.id == joined)
            maybe(Kind::FeedConnected);
    }
    void onFeedDisconnected(Handler&, const NetFeed& feed) override { add("onFeedDisconnected " + feed.id); }
    void onFeedPacket(Handler&, const NetPacket& packet) override
    {
        add("onFeedPacket " + std::to_string(packet.seqNumber()));
        maybe(Kind::FeedPacket);
    }
    void onPacket(Handler&, const NetPacket& packet) override
    {
        add("onPacket " + std::to_string(packet.seqNumber()));
        maybe(Kind::Packet);
    }
    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        add("onEndOfPacket " + std::to_string(packet.seqNumber()));
        maybe(Kind::EndOfPacket);
    }

    // Waits until `line` has been recorded `count` times; false after 5 s.
    bool waitFor(const std::string& line, std::size_t count = 1)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return added_.wait_for(hold, 5s, [&] { return countOf(line) >= count; });
    }
    // Waits until the act has returned; false after 5 s.
    bool waitActed()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return added_.wait_for(hold, 5s, [&] { return acted_; });
    }
    bool acted()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return acted_;
    }
    Lines lines()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }
    // What the calls of the act returned.
    std::vector<bool> returned()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return returned_;
    }

private:
    void add(std::string line)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(std::move(line));
        added_.notify_all();
    }
    std::size_t countOf(const std::string& line) const
    {
        std::size_t n = 0;
        for (const std::string& l : lines_)
            n += l == line ? 1 : 0;
        return n;
    }
    void maybe(Kind::Enum kind)
    {
        if (kind != kind_ || armed_.exchange(false) == false)
            return;
        std::vector<bool> returned;
        if (act_ == Act::StopOther)
        {
            pair_->arrive();
            returned.push_back(other->stop());
        }
        else
        {
            returned.push_back(self->stop());
            if (act_ == Act::StopThenStart)
                returned.push_back(self->start(s_session));
            else if (act_ == Act::StopThenReplay)
                returned.push_back(self->replay(ReplaySettings {{"channel310.log"}, {}}));
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            returned_ = std::move(returned);
            acted_ = true;
            added_.notify_all();
        }
        if (pair_ != nullptr)
            pair_->acted();
    }

    const Kind::Enum kind_;
    const Act::Enum act_;
    Pair* pair_;
    std::atomic<bool> armed_ {true};
    std::mutex mutex_;
    std::condition_variable added_;
    Lines lines_;
    std::vector<bool> returned_;
    bool acted_ = false;
};

// One channel 310 on the groups of `portBase`, its incremental feed A
// alone, a gap declared at once.
struct Side
{
    Side(unsigned portBase, FeedEngine& engine, Actor& actor)
        : settings(Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, Testing::fullChannel(portBase))))
        , port(static_cast<int>(portBase) + 1)
        , handler(tweaked(settings))
        , channel(handler, settings)
    {
        channel.listener(actor);
        channel.feedListener(actor);
        channel.marketDataListener(actor);
        channel.feedEngine(MultithreadedFeedEngine::get(engine));
        actor.self = &channel;
    }
    static const HandlerSettings& tweaked(HandlerSettings& settings)
    {
        settings.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::FeedAOnly;
        settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
        return settings;
    }
    void send(Quarn::Testing::MulticastSender& sender, std::uint32_t seqNumber) const
    {
        const std::vector<char> bytes = Testing::heartbeatPacket(seqNumber);
        sender.send("239.255.38.1", port, std::string(bytes.begin(), bytes.end()));
    }
    // The stop that raised onStopped stores the state right after it, on
    // its thread: waits for that store; false after 5 s.
    bool waitStopped() const
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (channel.state() != ChannelModel::State::Stopped)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    Quarn::Testing::TempDirectory directory;
    HandlerSettings settings;
    int port;
    Handler handler;
    ChannelModel channel;
};

// The figures of rounds of the table.
struct Figures
{
    unsigned rounds = 0;
    // A stop that never ended, or an act never reached or never returned.
    unsigned deadlocks = 0;
    // A line of the old run after the new run's onStarted.
    unsigned oldAfterNew = 0;
    // Other departures from the expected lines.
    unsigned wrong = 0;
    // Stops of each other whose callbacks ran at once.
    unsigned met = 0;
};

// Whether `line` belongs to the old run: packets below 100, its gap, its
// stop.
bool ofOldRun(const std::string& line)
{
    for (const char* prefix : {"onFeedPacket ", "onPacket ", "onEndOfPacket "})
    {
        const std::string p = prefix;
        if (line.rfind(p, 0) == 0)
            return std::stoul(line.substr(p.size())) < 100;
    }
    return line == "onStopped" || line.find("Gap [2,3]") != std::string::npos
        || line == "onEndOfRealtimeProcessing";
}

// The lines after the last onStarted that belong to the old run.
unsigned oldLinesAfterRestart(const Lines& lines)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "onStarted")
            start = i;
    unsigned old = 0;
    for (std::size_t i = start + 1; i < lines.size(); ++i)
    {
        if (ofOldRun(lines[i]))
        {
            ADD_FAILURE() << "old run after the new run's onStarted: " << lines[i];
            ++old;
        }
    }
    return old;
}

// The lines between an onStopped and the next onStarted: nothing of a
// handler comes after its onStopped.
unsigned linesAfterStopped(const Lines& lines)
{
    unsigned after = 0;
    bool stopped = false;
    for (const std::string& line : lines)
    {
        if (line == "onStarted")
            stopped = false;
        else if (stopped)
        {
            ADD_FAILURE() << "after onStopped: " << line;
            ++after;
        }
        else if (line == "onStopped")
            stopped = true;
    }
    return after;
}

// Starts a stopped handler again from the test's thread and checks that the
// new run hears packets 100 and 101 and nothing of the old run.
void restart(Side& side, Actor& actor, Quarn::Testing::MulticastSender& sender, Figures& figures)
{
    const std::size_t started = [&] {
        std::size_t n = 0;
        for (const std::string& line : actor.lines())
            n += line == "onStarted" ? 1 : 0;
        return n;
    }();
    if (!side.waitStopped() || !side.channel.start(s_session))
    {
        ADD_FAILURE() << "a start after the callback returned failed";
        ++figures.wrong;
        return;
    }
    EXPECT_TRUE(actor.waitFor("onStarted", started + 1));
    side.send(sender, 100);
    side.send(sender, 101);
    if (!actor.waitFor("onEndOfPacket 101"))
    {
        ADD_FAILURE() << "the new run heard nothing";
        ++figures.deadlocks;
    }
    figures.oldAfterNew += oldLinesAfterRestart(actor.lines());
}

// One round of the table entry (kind, act) on an engine of `workers`.
void runRound(Kind::Enum kind, Act::Enum act, std::uint32_t workers, unsigned portBase, Figures& figures)
{
    SCOPED_TRACE(std::string(s_kindNames[kind]) + ", " + s_actNames[act] + ", " + std::to_string(workers)
                 + " workers");
    ++figures.rounds;
    FeedEngine engine(Testing::engineSettings(workers));
    const bool both = act == Act::StopOther;
    Pair pair(workers > 1);
    Actor first(kind, act, &pair);
    Actor second(kind, both ? act : Act::Stop, &pair);
    if (!both)
        second.disarm();
    Side a(portBase, engine, first);
    Side b(portBase + 10, engine, second);
    first.other = &b.channel;
    second.other = &a.channel;
    Quarn::Testing::MulticastSender sender;

    // The other handler runs first, so that the first's onStarted and
    // onFeedConnected find it processing (the second's find the first
    // stopped: its stop returns false).
    if (both && !b.channel.start(s_session))
    {
        ADD_FAILURE() << "second handler did not start";
        ++figures.wrong;
        return;
    }
    const bool started = a.channel.start(s_session);
    EXPECT_TRUE(started);
    for (std::uint32_t seqNumber : {1u, 3u, 4u})
    {
        a.send(sender, seqNumber);
        if (both)
            b.send(sender, seqNumber);
    }
    if (!pair.waitActed())
    {
        ADD_FAILURE() << "the act never returned";
        ++figures.deadlocks;
        return;
    }
    if (both)
    {
        // An act that stopped the other handler: its onStopped follows, on
        // the thread that held it, once that thread has unwound; by then an
        // act of the other handler's callback has returned too.
        struct Stopping
        {
            Actor& actor;
            Actor& target;
            Side& side;
            bool stopped;
        };
        Stopping stops[] = {{first, second, b, false}, {second, first, a, false}};
        for (int pass = 0; pass < 2; ++pass)
        {
            for (Stopping& s : stops)
            {
                if (s.stopped || !s.actor.acted() || s.actor.returned() != std::vector<bool> {true})
                    continue;
                s.stopped = true;
                if (!s.target.waitFor("onStopped"))
                {
                    ADD_FAILURE() << "a stop handed over never ended";
                    ++figures.deadlocks;
                    return;
                }
            }
        }
        first.disarm();
        second.disarm();
        figures.met += pair.met() ? 1 : 0;
        for (Stopping& s : stops)
        {
            if (s.stopped)
                restart(s.side, s.target, sender, figures);
        }
    }
    else
    {
        if (!first.waitFor("onStopped"))
        {
            ++figures.deadlocks;
            return;
        }
        const std::vector<bool> expected = act == Act::Stop ? std::vector<bool> {true} : std::vector<bool> {true, false};
        EXPECT_EQ(expected, first.returned());
        if (act != Act::Stop)
        {
            // The refusal comes once, before the stop's onStopped: the
            // teardown follows the frames that asked for it.
            const std::string& refusal = act == Act::StopThenStart ? s_startRefused : s_replayRefused;
            const Lines lines = first.lines();
            std::size_t refusals = 0;
            for (const std::string& line : lines)
                refusals += line == refusal ? 1 : 0;
            const auto told = std::find(lines.begin(), lines.end(), refusal);
            if (refusals != 1 || std::find(lines.begin(), told, "onStopped") != told)
            {
                ADD_FAILURE() << "no refusal, more than one, or one after onStopped";
                ++figures.wrong;
            }
        }
        restart(a, first, sender, figures);
    }
    // Every stop of the old run came once.
    for (Actor* actor : {&first, &second})
    {
        std::size_t stops = 0;
        for (const std::string& line : actor->lines())
            stops += line == "onStopped" ? 1 : 0;
        if (stops > 1)
        {
            ADD_FAILURE() << "onStopped " << stops << " times";
            ++figures.wrong;
        }
        figures.wrong += linesAfterStopped(actor->lines());
    }
    a.channel.stop();
    b.channel.stop();
}

const Kind::Enum s_kinds[] = {Kind::Started,     Kind::FeedConnected, Kind::FeedPacket,
                              Kind::Packet,      Kind::EndOfPacket,   Kind::GapWarning,
                              Kind::EndOfRealtimeProcessing};
const Act::Enum s_acts[] = {Act::Stop, Act::StopThenStart, Act::StopThenReplay, Act::StopOther};

// A stop inside onFeedConnected while start() joins (both feeds, or one):
// the join stops after that feed, its teardown comes as the join returns,
// start() returns true, and a later start works. A start or a replay asked
// there as well is refused.
TEST(CallbackReentry, StopInsideOnFeedConnectedDuringStart)
{
    struct Case
    {
        const char* name;
        RealtimeFeedLayout::Enum layout;
        Act::Enum act;
        Lines lines;
    };
    const Lines stopped = {"onStarted", "onFeedConnected 310IA", "onFeedDisconnected 310IA", "onStopped"};
    const Lines startRefused = {"onStarted", "onFeedConnected 310IA", s_startRefused, "onFeedDisconnected 310IA",
                                "onStopped"};
    const Lines replayRefused = {"onStarted", "onFeedConnected 310IA", s_replayRefused, "onFeedDisconnected 310IA",
                                 "onStopped"};
    const Case cases[] = {
        {"both feeds, stop", RealtimeFeedLayout::BothFeedsWithArbitrage, Act::Stop, stopped},
        {"both feeds, stop then start", RealtimeFeedLayout::BothFeedsWithArbitrage, Act::StopThenStart, startRefused},
        {"both feeds, stop then replay", RealtimeFeedLayout::BothFeedsWithArbitrage, Act::StopThenReplay,
         replayRefused},
        {"feed A only, stop", RealtimeFeedLayout::FeedAOnly, Act::Stop, stopped},
        {"feed A with failover, stop then start", RealtimeFeedLayout::FeedAWithFailoverToFeedB, Act::StopThenStart,
         startRefused},
    };
    for (std::uint32_t workers : {0u, 2u})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            FeedEngine engine(Testing::engineSettings(workers));
            Actor actor(Kind::FeedConnected, c.act, nullptr);
            Quarn::Testing::TempDirectory directory;
            HandlerSettings settings =
                Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, Testing::fullChannel(42300)));
            settings.feedSettings.incrementalFeeds.layout = c.layout;
            Handler handler(settings);
            ChannelModel channel(handler, settings);
            channel.listener(actor);
            channel.feedListener(actor);
            channel.feedEngine(MultithreadedFeedEngine::get(engine));
            actor.self = &channel;

            EXPECT_TRUE(channel.start(s_session));
            EXPECT_EQ(c.lines, actor.lines());
            const std::vector<bool> returned =
                c.act == Act::Stop ? std::vector<bool> {true} : std::vector<bool> {true, false};
            EXPECT_EQ(returned, actor.returned());
            EXPECT_EQ(0u, MultithreadedFeedEngine::get(engine).feedCount());
            EXPECT_FALSE(channel.stop());

            EXPECT_TRUE(channel.start(s_session));
            EXPECT_TRUE(channel.stop());
            EXPECT_EQ("onStopped", actor.lines().back());
        }
    }
}

// A stop inside onFeedConnected of the instrument feed that a gap at the
// join has the channel join, on a worker: the join goes no further, and
// the channel stops as it returns.
TEST(CallbackReentry, StopInsideOnFeedConnectedOfARecoveryJoin)
{
    for (Act::Enum act : {Act::Stop, Act::StopThenStart})
    {
        SCOPED_TRACE(s_actNames[act]);
        FeedEngine engine(Testing::engineSettings(1));
        Actor actor(Kind::FeedConnected, act, nullptr);
        actor.joined = "310NA";
        Side side(42350, engine, actor);
        Quarn::Testing::MulticastSender sender;
        ASSERT_TRUE(side.channel.start(Testing::session(JoinRecoveryOptions::Instruments,
                                                        GapAndErrorHandlingOptions::ContinueProcessing,
                                                        MarketRecoveryOptions::BothMboAndMbp)));
        side.send(sender, 3);
        ASSERT_TRUE(actor.waitFor("onStopped"));
        ASSERT_TRUE(side.waitStopped());
        Lines lines = actor.lines();
        const auto joined = std::find(lines.begin(), lines.end(), "onFeedConnected 310NA");
        ASSERT_NE(lines.end(), joined);
        Lines expected = {"onFeedConnected 310NA", "onFeedDisconnected 310IA", "onFeedDisconnected 310NA",
                          "onStopped"};
        if (act == Act::StopThenStart)
            expected.insert(expected.begin() + 1, s_startRefused);
        EXPECT_EQ(expected, Lines(joined, lines.end()));
        EXPECT_EQ(0u, MultithreadedFeedEngine::get(engine).feedCount());
        EXPECT_TRUE(side.channel.start(s_session));
        EXPECT_TRUE(side.channel.stop());
    }
}

// Two handlers on one engine whose first packet's callbacks stop each other
// at the same time: both stops return at once (each hands its stop to the
// worker holding the other handler), each handler stops once, on the
// worker that held it, and both start again.
TEST(CallbackReentry, TwoHandlersStopEachOtherFromTheirCallbacks)
{
    for (std::uint32_t workers : {2u, 4u})
    {
        for (Kind::Enum kind : {Kind::FeedPacket, Kind::Packet, Kind::EndOfPacket})
        {
            Figures figures;
            runRound(kind, Act::StopOther, workers, 42400, figures);
            EXPECT_EQ(0u, figures.deadlocks);
            EXPECT_EQ(0u, figures.oldAfterNew);
            EXPECT_EQ(0u, figures.wrong);
        }
    }
}

// The table: every kind of callback × every act × 1, 2 and 4 workers,
// QUARN_REENTRY_ROUNDS rounds (1 unless set); QUARN_REENTRY_WORKERS picks
// one count of workers (so that counts can run side by side, each in a
// network namespace of its own). The figures so far are printed every 25
// rounds and at the end.
TEST(CallbackReentry, Rounds)
{
    const char* set = std::getenv("QUARN_REENTRY_ROUNDS");
    const unsigned rounds = set != nullptr ? static_cast<unsigned>(std::strtoul(set, nullptr, 10)) : 1;
    const char* only = std::getenv("QUARN_REENTRY_WORKERS");
    for (std::uint32_t workers : {1u, 2u, 4u})
    {
        if (only != nullptr && std::strtoul(only, nullptr, 10) != workers)
            continue;
        Figures figures[4];
        const auto print = [&](unsigned done) {
            for (Act::Enum act : s_acts)
            {
                const Figures& f = figures[act];
                std::printf("after %u rounds, %-24s %u workers: %u callbacks acted in, %u deadlocks, %u old-run "
                            "callbacks after a new onStarted, %u other faults, %u met at once\n",
                            done, s_actNames[act], workers, f.rounds, f.deadlocks, f.oldAfterNew, f.wrong, f.met);
            }
            std::fflush(stdout);
        };
        for (unsigned round = 0; round < rounds; ++round)
        {
            for (Act::Enum act : s_acts)
            {
                for (Kind::Enum kind : s_kinds)
                    runRound(kind, act, workers, 42600, figures[act]);
            }
            if ((round + 1) % 25 == 0 && round + 1 < rounds)
                print(round + 1);
        }
        print(rounds);
        for (const Figures& f : figures)
        {
            EXPECT_EQ(0u, f.deadlocks);
            EXPECT_EQ(0u, f.oldAfterNew);
            EXPECT_EQ(0u, f.wrong);
        }
    }
}
}
}  // namespace CallbackReentryNetworkTestLocal
}
