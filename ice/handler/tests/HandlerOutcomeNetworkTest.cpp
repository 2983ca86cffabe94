// What the client is told when a replay or a start cannot do what was asked:
// the exception out of the constructor or start, or the callbacks, with
// their texts and the threads they arrive on; a misordered record, a first
// log file that cannot be opened, and a stop while the replay runs.
#include "ice/handler/Handler.h"

#include "ice/handler/tests/support/OutcomeRecorder.h"
#include "ice/handler/tests/support/StringInputStream.h"

#include "ice/handler-core/tests/support/LogStreams.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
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
namespace
{

// The bundled sample log without the packets of its snapshot feeds: a log
// that cannot complete the snapshot recoveries its replay begins.
std::string sampleWithoutSnapshots()
{
    std::ifstream in(s_samples + "/ice-replay.log");
    std::string line;
    std::string text;
    while (std::getline(in, line))
        if (line.find("[Feed '239.255.41.2:24102'] Received") == std::string::npos
            && line.find("[Feed '239.255.41.4:24104'] Received") == std::string::npos)
            text += line + "\n";
    return text;
}

const char* const s_session = "[Handler] TCP message";
const char* const s_packet = "] Received ";

std::string waiting(int feed, const char* live, const char* snapshot)
{
    return "warning LogReplay Generic The replay ended while feed " + std::to_string(feed) + " (live feed '" + live
        + "', snapshot feed '" + snapshot
        + "') was still waiting for snapshot data that the log does not hold, so its books were not built. "
          "maximumNumberOfSnaphotRecoveryAttempts (-1) decides whether a feed client recovers its books from the "
          "snapshot feed first; with 0 it builds them from the live feed alone."
        + s_replayThread;
}

std::string unfed(int marketType, const char* depth, const char* live, const char* snapshot)
{
    return "warning LogReplay Generic The replayed log holds no packet for the subscription to market type "
        + std::to_string(marketType) + " with book depth " + depth
        + " (NonImplied, Futures): nothing of its live feed '" + live + "' or its snapshot feed '" + snapshot
        + "', so the replay gives no books or trades for it. A replay gets only the feeds that the recorded run "
          "subscribed: subscribe as that run did."
        + s_replayThread;
}

// One thing asked of the handler, and what the client is told of it.
struct OutcomeCase
{
    const char* name;
    // The replayed file's name and content; no name: a live start, or
    // the stream below.
    const char* file;
    std::string content;
    bool stream;
    int snapshotAttempts;
    // Applied before start.
    std::function<void(Handler&)> prepare;
    // The first line of what the constructor or start throws; empty:
    // nothing thrown.
    std::string thrown;
    // The callbacks, in order ("%D" stands for the directory of the
    // file), and the state before the stop.
    Lines calls;
    HandlerStates::Enum state;
    // Empty: market type 4 as FOD and 5 as TOP5PL, as the sample was
    // recorded.
    std::vector<MarketSubscription> subscriptions;
};

// The replay's end, told on its thread.
std::string replayFinished()
{
    return "replayFinished" + std::string(s_replayThread);
}

// A replay input that fails: the error on the session's thread, then the
// replay's end.
Lines replayFails(const std::string& text)
{
    return Lines {"error LogReplay LogReplayFailure " + text + s_sessionThread, replayFinished()};
}

// What a log without its product-definition session lacks, for the market
// types named.
std::string noSession(const std::string& types)
{
    return "it holds no recorded product-definition session (no line \"TCP message header received\"), so no "
           "product definitions for market "
        + types + ", which a replay needs before any feed.";
}

// Replay inputs the replay cannot use: not a log of this library, empty,
// cut before the product definitions are complete, or not there at all.
std::vector<OutcomeCase> unusableInputCases()
{
    const std::string notALog = "This is not a log.\n";
    // For both market types or the first alone; the text before it for a
    // log of this library cut before its subscriptions.
    const std::string noSession45 = noSession("types 4 and 5");
    const std::string noSession4 = noSession("type 4");
    const std::string logButNo = "it is a log of this library (11 of its 14 non-empty lines are log lines) but ";
    return {
        {"replay: a text file", "notes.txt", notALog, false, 0, nullptr, "",
            replayFails("Cannot replay log file '%D/notes.txt': its one line is not a line "
             "of a log of this library (no recorded packet, no recorded product-definition session)."),
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
        {"replay: an empty file", "empty.log", "", false, 0, nullptr, "",
            replayFails("Cannot replay log file '%D/empty.log': no line could be read from "
             "it."),
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
        {"replay: gzip-compressed text", "notes.log.gz", Quarn::Testing::gzipOf(notALog + notALog), false, 0,
            nullptr, "",
            replayFails("Cannot replay log file '%D/notes.log.gz': none of its 2 lines is a "
             "line of a log of this library (no recorded packet, no recorded product-definition session)."),
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
        {"replay: an empty input stream", nullptr, "", true, 0, nullptr, "",
            replayFails("Cannot replay the input stream: no line could be read from it."),
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
        {"replay: packets without the product-definition session", "packets.log", sampleLines(s_packet, 4), false,
            0, nullptr, "",
            replayFails("Cannot replay log file '%D/packets.log': " + noSession45),
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
        // A genuine log cut before its session: what it lacks is told.
        {"replay: a log cut before its session, after its subscriptions", "cut.log", sampleLines("", 29), false, 0,
            nullptr, "",
            replayFails("Cannot replay log file '%D/cut.log': " + noSession45),
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
        {"replay: a log cut before its subscriptions", "cut.log", sampleLines("", 15), false, 0, nullptr, "",
            replayFails("Cannot replay log file '%D/cut.log': " + logButNo + noSession45),
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
        {"replay: a log cut before its subscriptions, one market type subscribed", "cut.log", sampleLines("", 15),
            false, 0, nullptr, "",
            replayFails("Cannot replay log file '%D/cut.log': " + logButNo + noSession4),
            HandlerStates::SecurityDefinitionsRecoveryStarted,
            {MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD)}},
        {"replay: the input stream of a log cut before its subscriptions", nullptr, sampleLines("", 15), true, 0,
            nullptr, "",
            replayFails("Cannot replay the input stream: " + logButNo + noSession45),
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
        {"replay: a log cut inside the session", "cut.log", sampleLines(s_session, 5), false, 0, nullptr, "",
            replayFails("Cannot replay log file '%D/cut.log': its recorded "
             "product-definition session ends before the product definitions are complete (3 recorded TCP "
             "message lines, all used)."),
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
        {"replay: a file that does not exist", "missing.log", "", false, 0, nullptr,
            "Cannot replay log file '%D/missing.log': it cannot be opened: No such file or directory.", {},
            HandlerStates::Stopped, {}},
    };
}

// The sample replayed with or without its snapshot packets, with other
// subscriptions than the recorded run's; and live starts whose session
// cannot begin.
std::vector<OutcomeCase> sampleReplayAndStartCases()
{
    const std::string finished = replayFinished();
    return {
        {"replay: the sample without its snapshot packets, snapshot recoveries on (default)", "nosnapshots.log",
            sampleWithoutSnapshots(), false, -1, nullptr, "",
            {waiting(0, "239.255.41.1:24101", "239.255.41.2:24102"),
                waiting(1, "239.255.41.3:24103", "239.255.41.4:24104"),
                finished},
            HandlerStates::BooksResynchronizationStarted, {}},
        {"replay: the sample without its snapshot packets, snapshot recoveries off", "nosnapshots.log",
            sampleWithoutSnapshots(), false, 0, nullptr, "", {finished},
            HandlerStates::BooksResynchronizationFinished, {}},
        {"replay: the sample as recorded, snapshot recoveries on (default)", "ice-replay.log", "", false, -1, nullptr,
            "", {finished}, HandlerStates::BooksResynchronizationFinished, {}},
        {"replay: the run's market type at a depth the run did not have, snapshot recoveries on (default)",
            "ice-replay.log",
            "", false, -1, nullptr, "", {unfed(5, "FOD", "239.255.41.5:24105", "239.255.41.6:24106"),
                finished},
            HandlerStates::BooksResynchronizationStarted,
            {MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
                MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD)}},
        {"replay: the run's market type at a depth the run did not have, snapshot recoveries off", "ice-replay.log",
            "",
            false, 0, nullptr, "", {unfed(5, "FOD", "239.255.41.5:24105", "239.255.41.6:24106"),
                finished},
            HandlerStates::BooksResynchronizationFinished,
            {MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
                MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD)}},
        {"replay: a depth the connectivity file has no feeds for", "ice-replay.log", "", false, 0, nullptr,
            "Cannot find the feed address pair for configuration node 'priceLevel' or 'top5pl' for multicast group "
            "'Alpha'. In the connectivity configuration file '"
                + s_samples + "/connectivity.xml'.",
            {}, HandlerStates::Stopped,
            {MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)}},
        {"replay: the input stream of the sample, its subscriptions in another order", nullptr,
            sampleLines("", 1000), true, 0, nullptr, "",
            replayFails("Cannot replay the input stream with these subscriptions: the recorded "
             "run subscribed, in this order, to market types 4 (Futures, FOD), 5 (Futures, TOP5PL), and each "
             "subscription takes the product definitions recorded for the one in its place, so the subscription to "
             "market type 5 (Futures, TOP5PL) would take those of market type 4. Subscribe in the recorded order "
             "(its first subscriptions alone, in order, replay as well)."),
            // As for any replay that cannot drive the session: no definition
            // comes, and the replay ends.
            HandlerStates::SecurityDefinitionsRecoveryStarted,
            {MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL),
                MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD)}},
        // The order is known from the recorded "[Subscription]" lines only.
        {"replay: a log without its subscription lines, subscriptions in another order", "nosubscriptions.log",
            sampleWithout("[Subscription]"), false, 0, nullptr, "", {finished},
            HandlerStates::BooksResynchronizationFinished,
            {MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL),
                MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD)}},
        {"start: the TCP settings lack the server", nullptr, "", false, 0,
            [](Handler& handler) { handler.setTcpSettings(TcpSettings()); },
            "The TCP settings hold no server 'fake', which the connectivity configuration names for market type 4. "
            "In the connectivity configuration file '"
                + s_samples + "/connectivity.xml'.",
            {}, HandlerStates::Stopped, {}},
        {"start: the TCP server refuses the connection", nullptr, "", false, 0, nullptr, "",
            {"error SecurityDbProcessor Generic Cannot connect to 127.0.0.1 on port %P : Connection refused : "
             "System error code = 111"
                    + std::string(s_sessionThread),
                "error Handler Generic There are no connection attempts left. Reconnect is failed"
                    + std::string(s_sessionThread)},
            HandlerStates::SecurityDefinitionsRecoveryStarted, {}},
    };
}

TEST(HandlerOutcome, TheClientIsToldWhatHappened)
{
    std::vector<OutcomeCase> cases = unusableInputCases();
    const std::vector<OutcomeCase> sampleAndStarts = sampleReplayAndStartCases();
    cases.insert(cases.end(), sampleAndStarts.begin(), sampleAndStarts.end());
    for (const OutcomeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        const auto expand = [&](std::string text) {
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%D", directory.path()},
                     std::pair<std::string, std::string>{"%P", samplePort()}})
            {
                const std::size_t at = text.find(mark);
                if (at != std::string::npos)
                    text.replace(at, 2, value);
            }
            return text;
        };
        HandlerSettings settings;
        settings.connectivityConfiguration = s_samples + "/connectivity.xml";
        settings.logDirectory = directory / "logs";
        settings.logPlayerSpeedMultiplier = 0.0f;
        settings.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts = c.snapshotAttempts;
        StringInputStream stream(c.content);
        if (c.stream)
            settings.inputStream = &stream;
        if (c.file != nullptr && std::string(c.file) == "ice-replay.log")
            settings.logs.push_back(s_samples + "/ice-replay.log");
        else if (c.file != nullptr)
        {
            if (std::string(c.file) != "missing.log")
                directory.writeFile(c.file, c.content);
            settings.logs.push_back(directory / c.file);
        }
        OutcomeRecorder recorder;
        std::string thrown;
        HandlerStates::Enum state = HandlerStates::Stopped;
        try
        {
            Handler handler(settings);
            handler.registerErrorListener(&recorder);
            handler.registerWarningListener(&recorder);
            handler.registerLogReplayListener(&recorder);
            if (c.prepare)
                c.prepare(handler);
            try
            {
                if (c.subscriptions.empty())
                    handler.start({MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures,
                                       BookDepth::FOD),
                        MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)});
                else
                    handler.start(c.subscriptions);
            }
            catch (const std::exception& e)
            {
                thrown = e.what();
            }
            if (!c.calls.empty())
            {
                EXPECT_TRUE(recorder.waitFor(c.calls.back().substr(0, c.calls.back().find(" ["))));
            }
            state = handler.state();
            handler.stop();
        }
        catch (const std::exception& e)
        {
            thrown = e.what();
        }
        EXPECT_EQ(expand(c.thrown), thrown.substr(0, thrown.find('\n')));
        Lines calls;
        for (const std::string& line : c.calls)
            calls.push_back(expand(line));
        EXPECT_EQ(calls, recorder.lines());
        EXPECT_EQ(HandlerStates::toString(c.state), HandlerStates::toString(state));
    }
}

// A paced replay checks the order of the records: one recorded before the
// record read before it is reported naming the file, its line and both
// times, on the log player's thread, and the replay goes on to its end.
TEST(HandlerOutcome, AMisorderedRecordIsNamedByFileLineAndTimes)
{
    std::ifstream in(s_samples + "/ice-replay.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // A copy of the first packet of feed 1 (.496) after the first later
    // packet of it (.497): the copy comes at line `at`.
    std::vector<std::size_t> packets;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("[Feed '239.255.41.1:24101'] Received") != std::string::npos)
            packets.push_back(i);
    ASSERT_LE(2u, packets.size());
    const std::size_t first = packets[0];
    const std::size_t later = packets[1];
    ASSERT_EQ("20261218-02:21:30.496", lines[first].substr(0, 21));
    ASSERT_EQ("20261218-02:21:30.497", lines[later].substr(0, 21));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(later) + 1, lines[first]);
    const std::size_t at = later + 2;
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";

    struct Case
    {
        const char* name;
        float multiplier;
        unsigned auxDelayMs;
        bool checked;
    };
    const Case cases[] = {
        {"paced by the extra delay alone", 0.0f, 1, true},
        {"as fast as possible: not checked", 0.0f, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        directory.writeFile("misordered.log", text);
        HandlerSettings settings = bundledReplay(directory);
        settings.logs = {directory / "misordered.log"};
        settings.logPlayerSpeedMultiplier = c.multiplier;
        settings.logPlayerSpeedAuxDelay = c.auxDelayMs;
        settings.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts = 0;
        OutcomeRecorder recorder;
        {
            Handler handler(settings);
            handler.registerErrorListener(&recorder);
            handler.registerLogReplayListener(&recorder);
            handler.start({MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
                MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)});
            ASSERT_TRUE(recorder.waitFor("replayFinished"));
            handler.stop();
        }
        Lines expected;
        if (c.checked)
            expected.push_back("error LogReplay LogReplayFailure Incorrectly ordered log record at line "
                + std::to_string(at) + " of log file '" + directory / "misordered.log"
                + "': recorded at 20261218-02:21:30.496000, before the record read before it (recorded at "
                  "20261218-02:21:30.497000)."
                + s_replayThread);
        expected.push_back("replayFinished" + std::string(s_replayThread));
        EXPECT_EQ(expected, recorder.lines());
    }
}

// A first file of `logs` that cannot be opened fails construction with a
// DomainException itself (no type of the library's inside), in the form of
// the other failures of a replay input.
TEST(HandlerOutcome, AFirstLogFileThatCannotBeOpenedFailsConstruction)
{
    struct Case
    {
        const char* name;
        // Relative to the test's directory; the first is the one named.
        std::vector<std::string> logs;
        std::string text;
    };
    const Case cases[] = {
        {"a missing file", {"missing.log"},
            "Cannot replay log file '%D/missing.log': it cannot be opened: No such file or directory."},
        {"a file in a missing folder", {"nowhere/day.log"},
            "Cannot replay log file '%D/nowhere/day.log': it cannot be opened: No such file or directory."},
        {"a missing file before the bundled log", {"missing.log.gz", "ice-replay.log"},
            "Cannot replay log file '%D/missing.log.gz': it cannot be opened: No such file or directory."},
        {"a file below a file", {"ice-replay.log/day.log"},
            "Cannot replay log file '%D/ice-replay.log/day.log': it cannot be opened: Not a directory."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        directory.writeFile("ice-replay.log", sampleLines("", 20));
        HandlerSettings settings = bundledReplay(directory);
        settings.logs.clear();
        for (const std::string& log : c.logs)
            settings.logs.push_back(directory / log);
        std::string text = c.text;
        text.replace(text.find("%D"), 2, directory.path());
        try
        {
            Handler handler(settings);
            ADD_FAILURE() << "constructed";
        }
        catch (const DomainException& e)
        {
            EXPECT_TRUE(typeid(e) == typeid(DomainException)) << typeid(e).name();
            const std::string what = e.what();
            EXPECT_EQ(text, what.substr(0, what.find('\n')));
        }
    }
}

// Records the ends of the replay as OutcomeRecorder does; the first report
// of the state `held` waits (on the thread that reports it) until the replay
// has ended, so that a stop can come exactly there.
class HoldingRecorder : public OutcomeRecorder, public HandlerStateChangeListener
{
public:
    explicit HoldingRecorder(HandlerStates::Enum held)
        : held_(held)
    {
    }

    void onHandlerStateChange(const HandlerStateChange& change) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (change.newState != held_ || reached_)
                return;
            reached_ = true;
            reachedChanged_.notify_all();
        }
        waitFor("replayFinished");
    }

    bool waitReached()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return reachedChanged_.wait_for(lock, std::chrono::seconds(20), [this] { return reached_; });
    }

private:
    const HandlerStates::Enum held_;
    std::mutex mutex_;
    std::condition_variable reachedChanged_;
    bool reached_ = false;
};

TEST(HandlerOutcome, AStopEndsTheReplayOnce)
{
    struct Case
    {
        const char* name;
        // Where the client's stop comes: while this state's report is held
        // until the stopped replay has ended; Stopped: after the replay
        // ended by itself.
        HandlerStates::Enum stopAt;
    };
    const Case cases[] = {
        {"stop after the replay ended", HandlerStates::Stopped},
        {"stop between the definitions and the start of the replay's feeds",
            HandlerStates::SecurityDefinitionsRecoveryFinished},
        {"stop while the replay's feeds are created", HandlerStates::BooksResynchronizationStarted},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        const HandlerSettings settings = bundledReplay(directory);
        HoldingRecorder recorder(c.stopAt);
        {
            Handler handler(settings);
            handler.registerLogReplayListener(&recorder);
            handler.registerHandlerStateChangeListener(&recorder);
            handler.start({MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
                MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)});
            if (c.stopAt == HandlerStates::Stopped)
                EXPECT_TRUE(recorder.waitFor("replayFinished"));
            else
                EXPECT_TRUE(recorder.waitReached());
            handler.stop();
            EXPECT_EQ(Lines {"replayFinished" + std::string(s_replayThread)}, recorder.lines()) << "after stop";
        }
        EXPECT_EQ(Lines {"replayFinished" + std::string(s_replayThread)}, recorder.lines()) << "after destruction";
    }
}

}
}
}
}
}
}
