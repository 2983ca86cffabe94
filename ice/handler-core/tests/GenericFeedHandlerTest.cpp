/*
 * Takes a handler through live runs, log replays and failed starts, and compares its state,
 * recorded callbacks, log lines and failure text with what is expected; a last test covers the
 * directory helper. Live cases sit in tables: hooks are installed first, then the test thread acts
 * on the handler while the handler's own thread runs the loop. A Gate holds one thread at a chosen
 * point, which makes the order of events between threads repeatable. Replay runs have no such loop
 * in their expectations: there the end signal of the LogPlayer moves the handler to Stopped.
 */
#include "ice/handler-core/GenericFeedHandler.h"

#include "foundation/Exception.h"
#include "foundation/UtilException.h"
#include "ice/handler-core/LogPlayer.h"
#include "ice/handler-core/tests/support/LogStreams.h"
#include "ice/handler-core/tests/support/LoggerRig.h"
#include "ice/handler-core/tests/support/RecordingFeedHandler.h"
#include "tests/support/Gate.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::LogPlayer;
using Quarn::HandlerCore::MarketData::GenericFeedHandler;
using Quarn::Testing::Gate;
using Quarn::Testing::LoggerRig;
using Quarn::Testing::RecordingFeedHandler;
using Quarn::Testing::StringLogStream;
using State = GenericFeedHandler::State;
using Strings = std::vector<std::string>;

// Each log line as "<LEVEL> <message>", the handler's source left out.
Strings logLines(const LoggerRig& rig)
{
    // The level stays in front, so "INFO [FeedHandler] Started" becomes "INFO Started"; a line
    // without the source is kept as it is.
    Strings result = rig.levelledMessages();
    const std::string source = "[FeedHandler] ";
    for (std::string& line : result)
    {
        const std::size_t at = line.find(source);
        if (at != std::string::npos)
            line.erase(at, source.size());
    }
    return result;
}

// Lines equal, except that an expected line ending in "*" only has to
// begin the actual one.
void expectLines(const Strings& actual, const Strings& expected)
{
    // Guards the indexing below. A fatal assertion leaves only this helper, so the calling test
    // goes on with its remaining checks.
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const std::string& want = expected[i];
        // For "failed*" the first six characters are compared. An actual line shorter than that
        // gives a shorter substring and a plain mismatch, not an exception.
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(actual[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1));
        else
            EXPECT_EQ(actual[i], want);
    }
}

// The log of a live start that reaches the receiver, with no buffer size configured. Cases that
// fail or stop earlier, or that set a size, spell out their own lines.
const Strings s_liveStart {"TRACE Starting", "INFO Started", "INFO Starting receiver in Direct mode",
    "INFO Receiver started, default timeout 100, default buffer size 131071"};

// The head is taken by value, so the shared start lines stay unchanged.
Strings plus(Strings head, const Strings& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// One life of a live handler: its configuration, what it is made to do,
// and what it tells.
struct LiveCase
{
    const char* name;
    std::set<int> affinity;
    // Zero leaves the choice to the handler, which then logs 131071; 65536 is logged as given.
    std::uint64_t udpBufferSize;
    // Sets the handler's actions up; may use the gate.
    std::function<void(RecordingFeedHandler&, Gate&)> arrange;
    // Runs on the test thread after arrange. It has to return with the handler stopped, because
    // the state and the recorded lines are checked straight afterwards.
    std::function<void(RecordingFeedHandler&, Gate&)> act;
    Strings callbacks;
    Strings logs;
    // The beginning of the expected failure text; empty means that no failure may be reported at
    // all.
    const char* failure;
    // The last two log lines come from two threads at once.
    bool lastTwoInEitherOrder = false;
};

// No arrangement: the handler runs its actions as they come.
void arrangeNothing(RecordingFeedHandler&, Gate&)
{
}

// onPrepareFeeds waits for the gate.
void prepareWaitsForGate(RecordingFeedHandler& h, Gate& gate)
{
    // Keeps the handler's thread inside the callback, so that stop requests arrive while it is
    // certainly still running.
    h.onPrepare = [&gate](RecordingFeedHandler&) { gate.wait(); };
}

// A start and each way of stopping it: waiting or not, twice, before the
// thread looks, from the handler's own thread, or with nothing running.
std::vector<LiveCase> stopCases()
{
    return {
        {"start, stop(true)", {}, 0, arrangeNothing,
            [](RecordingFeedHandler& h, Gate&) {
                h.start();
                // Without this wait the stop could overtake the thread, and the run would lack the
                // receiver lines, as in the case below that stops before the flag is tested.
                ASSERT_TRUE(h.waitForLine("prepare feeds"));
                h.stop(true);
            },
            {"state Started", "prepare feeds", "state Stopping", "state Stopped"},
            plus(s_liveStart, {"TRACE Stopping", "DEBUG Stopping receiver", "INFO Stopped"}), ""},
        {"configured buffer size", {}, 65536, arrangeNothing,
            [](RecordingFeedHandler& h, Gate&) {
                h.start();
                ASSERT_TRUE(h.waitForLine("prepare feeds"));
                h.stop(true);
            },
            {"state Started", "prepare feeds", "state Stopping", "state Stopped"},
            {"TRACE Starting", "INFO Started", "INFO Starting receiver in Direct mode",
                "INFO Receiver started, default timeout 100, default buffer size 65536", "TRACE Stopping",
                "DEBUG Stopping receiver", "INFO Stopped"},
            ""},
        {"stop(false), then stop(true) before the thread ends",
            {}, 0,
            [](RecordingFeedHandler& h, Gate& gate) {
                h.onPrepare = [&gate](RecordingFeedHandler&) { gate.wait(); };
                // The second change to Stopping lets the thread go on.
                h.onState = [&h, &gate](State::Enum state) {
                    // The line is recorded before this hook runs: the first Stopping makes three
                    // lines, the second makes four. The gate has to open from inside stop(true),
                    // since that call then waits for the very thread the gate is holding. From
                    // here both threads log, hence the loose order of the last two lines.
                    if (state == State::Stopping && h.lines().size() == 4)
                        gate.open();
                };
            },
            [](RecordingFeedHandler& h, Gate&) {
                h.start();
                ASSERT_TRUE(h.waitForLine("prepare feeds"));
                // Returns while the thread is still held at the gate, so the next stop finds the
                // handler in Stopping.
                h.stop(false);
                h.stop(true);
            },
            {"state Started", "prepare feeds", "state Stopping", "state Stopping", "state Stopped"},
            plus(s_liveStart, {"TRACE Stopping", "DEBUG Stopping receiver", "DEBUG Stopping receiver", "INFO Stopped"}),
            "", true},
        {"stop(false) twice", {}, 0, prepareWaitsForGate,
            [](RecordingFeedHandler& h, Gate& gate) {
                h.start();
                ASSERT_TRUE(h.waitForLine("prepare feeds"));
                h.stop(false);
                // Unlike stop(true) in the case above, a repeated stop(false) adds neither a
                // callback nor a log line.
                h.stop(false);
                // Opened only after both calls; otherwise the thread might end first and the
                // second stop would meet a stopped handler.
                gate.open();
                h.join();
            },
            {"state Started", "prepare feeds", "state Stopping", "state Stopped"},
            plus(s_liveStart, {"TRACE Stopping", "DEBUG Stopping receiver", "INFO Stopped"}), ""},
        {"stop before the thread tests the flag", {}, 0,
            [](RecordingFeedHandler& h, Gate& gate) {
                // Holds the thread in its report of Started, before it looks at the stop flag. The
                // stop therefore wins: no receiver is started, feeds are not prepared, and even
                // "INFO Started" is missing from the log.
                h.onState = [&gate](State::Enum state) {
                    if (state == State::Started)
                        gate.wait();
                };
            },
            [](RecordingFeedHandler& h, Gate& gate) {
                h.start();
                ASSERT_TRUE(h.waitForLine("state Started"));
                h.stop(false);
                gate.open();
                h.join();
            },
            {"state Started", "state Stopping", "state Stopped"},
            {"TRACE Starting", "TRACE Stopping", "DEBUG Stopping receiver", "INFO Stopped"}, ""},
        {"stop(true) on the handler's own thread", {}, 0,
            [](RecordingFeedHandler& h, Gate&) { h.onPrepare = [](RecordingFeedHandler& self) { self.stop(true); }; },
            [](RecordingFeedHandler& h, Gate&) {
                // Nobody stops the handler from outside. That join returns shows that stop(true)
                // did not wait for the thread it was called on.
                h.start();
                h.join();
            },
            {"state Started", "prepare feeds", "state Stopping", "state Stopped"},
            plus(s_liveStart, {"TRACE Stopping", "DEBUG Stopping receiver", "INFO Stopped"}), ""},
        {"stop on a stopped handler", {}, 0, arrangeNothing,
            [](RecordingFeedHandler& h, Gate&) {
                // With no thread to stop, both forms return without a callback or a log line.
                h.stop(false);
                h.stop(true);
            },
            {}, {}, ""},
    };
}

// The handler's thread failing: a CPU it cannot run on, an exception out
// of onPrepareFeeds.
std::vector<LiveCase> failureCases()
{
    return {
        {"a CPU the system refuses", {1023}, 0, arrangeNothing,
            [](RecordingFeedHandler& h, Gate&) {
                // The start itself does not throw; the failure happens on the handler's thread and
                // shows in the failure text after the join. It comes before "INFO Started", so the
                // shared start lines do not apply here.
                h.start();
                h.join();
            },
            {"state Started", "state Stopping", "state Stopped"},
            {"TRACE Starting", "ERROR Exception in handlerLoop: Thread::setAffinity(1023 ) failed*", "TRACE Stopping",
                "DEBUG Stopping receiver", "INFO Stopped"},
            "Thread::setAffinity(1023 ) failed"},
        {"onPrepareFeeds throws", {}, 0,
            [](RecordingFeedHandler& h, Gate&) {
                // Thrown once the receiver is running, so the full start log precedes the error.
                // The thread then goes through the same Stopping and Stopped as after an ordinary
                // stop.
                h.onPrepare = [](RecordingFeedHandler&) { throw std::runtime_error("no feeds today"); };
            },
            [](RecordingFeedHandler& h, Gate&) {
                h.start();
                h.join();
            },
            {"state Started", "prepare feeds", "state Stopping", "state Stopped"},
            plus(s_liveStart,
                {"ERROR Exception in handlerLoop: no feeds today", "TRACE Stopping", "DEBUG Stopping receiver",
                    "INFO Stopped"}),
            "no feeds today"},
        {"onPrepareFeeds throws something else", {}, 0,
            [](RecordingFeedHandler& h, Gate&) { h.onPrepare = [](RecordingFeedHandler&) { throw 42; }; },
            [](RecordingFeedHandler& h, Gate&) {
                // An int carries no message, so a fixed text stands in for it both in the log and
                // in the reported failure.
                h.start();
                h.join();
            },
            {"state Started", "prepare feeds", "state Stopping", "state Stopped"},
            plus(s_liveStart,
                {"ERROR Unknown exception in handlerLoop", "TRACE Stopping", "DEBUG Stopping receiver", "INFO Stopped"}),
            "Unknown exception in handlerLoop"},
    };
}

TEST(GenericFeedHandlerTest, LiveStatesFromStartToStopped)
{
    std::vector<LiveCase> cases = stopCases();
    const std::vector<LiveCase> failures = failureCases();
    cases.insert(cases.end(), failures.begin(), failures.end());
    for (const LiveCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerRig rig;
        GenericFeedHandler::Config config = RecordingFeedHandler::defaultConfig();
        config.affinity = c.affinity;
        config.udpBufferSize = c.udpBufferSize;
        // Declared before the handler and so destroyed after it: the hooks refer to the gate, and
        // the handler's thread may still be inside one.
        Gate gate;
        RecordingFeedHandler handler(rig, config);
        // The hooks must be in place before the start, as the new thread may call them at once.
        c.arrange(handler, gate);
        c.act(handler, gate);
        EXPECT_EQ(handler.state(), State::Stopped);
        EXPECT_EQ(handler.lines(), c.callbacks);
        Strings logs = logLines(rig);
        // Puts the two racing lines into the expected order: "INFO Stopped", "DEBUG Stopping
        // receiver" is swapped, the other order is left alone. The size test protects the index.
        if (c.lastTwoInEitherOrder && logs.size() >= 2 && logs.back() != "INFO Stopped")
            std::swap(logs[logs.size() - 2], logs.back());
        expectLines(logs, c.logs);
        EXPECT_EQ(handler.failureText().substr(0, std::string(c.failure).size()), c.failure);
        // An empty expectation matches every text in the prefix comparison above, so this line is
        // what demands that no failure was reported.
        EXPECT_EQ(handler.failureText().empty(), std::string(c.failure).empty());
    }
}

TEST(GenericFeedHandlerTest, StartingARunningHandlerThrows)
{
    LoggerRig rig;
    Gate gate;
    RecordingFeedHandler handler(rig);
    // The held thread keeps the handler running through both rounds; otherwise a second start
    // might find it already stopped.
    handler.onPrepare = [&gate](RecordingFeedHandler&) { gate.wait(); };
    handler.start();
    StringLogStream stream("");
    LogPlayer player(stream, 0.0f, 0);
    // The first round tries a live start, the second a replay. Both have to be refused with the
    // same message.
    for (int round = 0; round < 2; ++round)
    {
        try
        {
            if (round == 0)
                handler.start();
            else
                handler.startReplay(player);
            ADD_FAILURE() << "no exception";
        }
        catch (const Quarn::Util::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Handler is already started");
        }
    }
    EXPECT_NE(handler.state(), State::Stopped);
    // Has to come before stop(true), which would otherwise wait for a thread still held at the
    // gate.
    gate.open();
    handler.stop(true);
    EXPECT_EQ(handler.state(), State::Stopped);
}

TEST(GenericFeedHandlerTest, EachHandlerCountsAnInstance)
{
    // The returned number includes the live handlers, and finalize takes back what the probe
    // itself added. Only the difference is tested, so instances counted earlier do not matter.
    // Without the paired finalize the later probe would read one too many.
    const int before = GenericFeedHandler::initialize();
    GenericFeedHandler::finalize();
    {
        LoggerRig rig;
        RecordingFeedHandler first(rig);
        RecordingFeedHandler second(rig);
        EXPECT_EQ(GenericFeedHandler::initialize(), before + 2);
        GenericFeedHandler::finalize();
    }
    // Back at the first value, which shows that the destructors gave up their two counts.
    EXPECT_EQ(GenericFeedHandler::initialize(), before);
    GenericFeedHandler::finalize();
}

// A replay whose input holds one recorded packet line.
const std::string s_recording = "20240305-06:07:08.009 <DEBUG> [Feed '239.255.1.1:1000'] Received AAAA.\n";

// Keeps a recording, its player and one subscription together. Members are built in declaration
// order and destroyed in reverse, and both directions matter here.
struct Replay
{
    explicit Replay(const std::string& text = s_recording)
        : stream(text)
        , player(stream, 0.0f, 0)
    {
    }

    // Opens the gate when the replay has ended (after the handler heard of
    // it: its slot was connected first).
    void openOnFinish(Gate& gate)
    {
        // Assigning a new connection disconnects the previous one, so only the latest gate is
        // opened.
        finished = player.subscribeOnReplayFinished([&gate] { gate.open(); });
    }

    // Has to stay ahead of the player, whose constructor is given this stream.
    StringLogStream stream;
    LogPlayer player;
    // Last member, so it disconnects before the player is destroyed.
    boost::signals2::scoped_connection finished;
};

TEST(GenericFeedHandlerTest, ReplayStartsAndStopsWithThePlayer)
{
    LoggerRig rig;
    Replay replay;
    // The player waits for late subscribers until it is stopped.
    replay.player.enableOnLogReplayFinished(false);
    RecordingFeedHandler handler(rig);
    LogPlayer* prepared = nullptr;
    // Runs inside startReplay on the calling thread, so the pointer can be checked as soon as that
    // call returns.
    handler.onPreparePlayer = [&](LogPlayer* player) { prepared = player; };

    handler.startReplay(replay.player);
    EXPECT_EQ(prepared, &replay.player);
    EXPECT_EQ(handler.state(), State::Started);
    Gate finished;
    // Subscribing this late works only because the finish signal was held back above; otherwise
    // the one-line replay could be over already and the wait would not end.
    replay.openOnFinish(finished);

    handler.stop(false);
    finished.wait();
    // A stopped replay stays Stopping: the end of the replay changes nothing.
    EXPECT_EQ(handler.state(), State::Stopping);
    // The handler is already in Stopping, so this adds no callback and no log line.
    handler.stop(true);
    EXPECT_EQ(handler.lines(), (Strings {"prepare player", "state Stopping"}));
    EXPECT_EQ(logLines(rig), (Strings {"DEBUG Starting in replay mode", "INFO Started", "DEBUG Stopping"}));
}

TEST(GenericFeedHandlerTest, AReplayThatEndsStopsTheHandler)
{
    LoggerRig rig;
    Replay replay;
    RecordingFeedHandler handler(rig);
    Gate finished;
    // Connected before the start, but after the handler's own slot only
    // once startReplay connected it: the gate opens after the handler
    // heard of the end.
    handler.onPreparePlayer = [&](LogPlayer*) { replay.openOnFinish(finished); };
    // The start may return before or after the replay ends, so the state is checked only behind
    // the gate.
    handler.startReplay(replay.player);
    finished.wait();
    EXPECT_EQ(handler.state(), State::Stopped);
    // A replay that runs out reports neither Started nor Stopped through the state callback; the
    // two changes appear only in the log.
    EXPECT_EQ(handler.lines(), Strings {"prepare player"});
    EXPECT_EQ(logLines(rig), (Strings {"DEBUG Starting in replay mode", "INFO Started", "INFO Stopped"}));
    // Nothing left to stop.
    handler.stop(true);
    EXPECT_EQ(handler.lines(), Strings {"prepare player"});
}

TEST(GenericFeedHandlerTest, AReplayThatEndsBeforeTheChangeToStartedStillStopsTheHandler)
{
    LoggerRig rig;
    // With no input there is nothing to play, so the end comes while the hook below still blocks
    // startReplay.
    Replay replay("");
    RecordingFeedHandler handler(rig);
    Gate finished;
    handler.onPreparePlayer = [&](LogPlayer*) { replay.openOnFinish(finished); };
    // Holds startReplay between the player's start and its change to
    // Started until the (empty) replay has ended.
    handler.setReplayStartedHook([&finished] { finished.wait(); });
    // An end that arrives early counts as a normal finish, whereas a stop request in the same gap
    // makes startReplay throw, as the next test shows.
    EXPECT_NO_THROW(handler.startReplay(replay.player));
    EXPECT_EQ(handler.state(), State::Stopped);
    // The log still tells Started before Stopped, although the replay ended first.
    EXPECT_EQ(logLines(rig), (Strings {"DEBUG Starting in replay mode", "INFO Started", "INFO Stopped"}));
}

TEST(GenericFeedHandlerTest, AFailedReplayStartLeavesTheHandlerStoppedAndNamesTheCause)
{
    struct Case
    {
        const char* name;
        std::function<void(RecordingFeedHandler&)> arrange;
        // Expected both as the message of the exception and as the handler's failure text.
        const char* text;
        Strings callbacks;
    };
    const Case cases[] = {
        {"onPrepareLogPlayer throws",
            [](RecordingFeedHandler& h) {
                h.onPreparePlayer = [](LogPlayer*) { throw Quarn::DomainException("LogPlayer should not be null"); };
            },
            "LogPlayer should not be null", {"prepare player", "state Stopped"}},
        {"a stop before the change to Started",
            [](RecordingFeedHandler& h) { h.setReplayStartedHook([&h] { h.stop(false); }); },
            "Unexpected handler state! Stop has been requested before start?",
            {"prepare player", "state Stopping", "state Stopped"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerRig rig;
        Replay replay;
        // Holds back the end of the replay. Without it the restarted handler could already be
        // Stopped again when the final check expects Started.
        replay.player.enableOnLogReplayFinished(false);
        RecordingFeedHandler handler(rig);
        c.arrange(handler);
        try
        {
            handler.startReplay(replay.player);
            ADD_FAILURE() << "no exception";
        }
        catch (const Quarn::Util::Exception& e)
        {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(handler.state(), State::Stopped);
        EXPECT_EQ(handler.lines(), c.callbacks);
        EXPECT_EQ(handler.failureText(), c.text);
        // The handler may be started again.
        handler.onPreparePlayer = nullptr;
        // Both hooks have to go, or the second start would fail in the same way as the first.
        handler.setReplayStartedHook(nullptr);
        // The same handler and the same player are used again, so the failed attempt must have
        // left both of them fit for a new start.
        handler.startReplay(replay.player);
        EXPECT_EQ(handler.state(), State::Started);
    }
}

TEST(GenericFeedHandlerTest, EnsureDirectoryEndsThePathWithASlashAndCreatesIt)
{
    Quarn::Testing::TempDirectory temp;
    struct Case
    {
        const char* name;
        std::string path;
        // The path after the call. A slash is added only where no separator ends it: "a/b" gains
        // one, while "c/" and a trailing backslash stay as they are. An empty path stays empty,
        // since a lone slash would name the root.
        std::string expected;
        // The directory made (empty: none).
        std::string made;
    };
    const Case cases[] = {
        {"empty", "", "", ""},
        {"nested", temp / "a/b", temp / "a/b/", temp / "a/b"},
        {"slash", temp / "c/", temp / "c/", temp / "c"},
        // A backslash separates components too.
        {"backslash", temp / "d\\", temp / "d\\", temp / "d"},
        {"existing", temp.path(), temp.path() + "/", temp.path()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The call changes its argument in place, so each case works on a copy.
        std::string path = c.path;
        GenericFeedHandler::ensureDirectory(path);
        EXPECT_EQ(path, c.expected);
        // The directory is looked up without its final separator. For a nested path the parent has
        // to be created as well, and a directory that is already there is accepted.
        if (!c.made.empty())
        {
            EXPECT_TRUE(Quarn::Testing::entryExists(c.made));
        }
    }
}

}
