// What the client is told when a replay or a start cannot do what was asked:
// the exception out of the constructor or start, or the callbacks, with
// their texts and the threads they arrive on.
#include "ice/handler/Handler.h"

#include "ice/handler/tests/support/StringInputStream.h"

#include "handler-core/tests/support/LogStreams.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <thread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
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

using Lines = std::vector<std::string>;

const std::string s_samples = QUARN_TEST_DATA_DIR "/../../../../samples/data";

// A replay of the bundled log as fast as it goes, logging into `directory`.
HandlerSettings bundledReplay(const Quarn::Testing::TempDirectory& directory)
{
    HandlerSettings settings;
    settings.connectivityConfiguration = s_samples + "/connectivity.xml";
    settings.logDirectory = directory / "logs";
    settings.logPlayerSpeedMultiplier = 0.0f;
    settings.logs.push_back(s_samples + "/ice-replay.log");
    return settings;
}

std::string threadName()
{
    char name[17] = {};
    ::prctl(PR_GET_NAME, name);
    return name;
}

// Writes "error <source> <code> <text> [<thread>]", "warning <source> <code>
// <text> [<thread>]" and "replayFinished [<thread>]".
class OutcomeRecorder : public ErrorListener, public WarningListener, public LogReplayListener
{
public:
    void onError(const Error& error) override
    {
        add(std::string("error ") + error.source + " " + KnownErrors::toString(error.code) + " "
            + firstLine(error.description));
    }
    void onWarning(const Warning& warning) override
    {
        if (warning.code != KnownWarnings::NoNetworkActivity)
            add(std::string("warning ") + warning.source + " " + KnownWarnings::toString(warning.code) + " "
                + firstLine(warning.description));
    }
    void onReplayFinished() override { add("replayFinished"); }

    bool waitFor(const std::string& prefix)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const std::string& line : lines_)
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return true;
            return false;
        });
    }

    // Waits for `count` lines that start with `prefix`.
    bool waitForCount(const std::string& prefix, std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
                return line.compare(0, prefix.size(), prefix) == 0;
            })) >= count;
        });
    }

    Lines lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line + " [" + threadName() + "]");
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Lines lines_;
};

// The first `count` lines of the bundled sample log that contain `part`.
std::string sampleLines(const std::string& part, std::size_t count)
{
    std::ifstream in(s_samples + "/ice-replay.log");
    std::string line;
    std::string text;
    for (std::size_t taken = 0; taken < count && std::getline(in, line);)
        if (line.find(part) != std::string::npos)
        {
            text += line + "\n";
            ++taken;
        }
    return text;
}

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

// The bundled sample log without the lines that hold `part`.
std::string sampleWithout(const std::string& part)
{
    std::ifstream in(s_samples + "/ice-replay.log");
    std::string text;
    for (std::string line; std::getline(in, line);)
        if (line.find(part) == std::string::npos)
            text += line + "\n";
    return text;
}

// The port of the TCP server the sample's connectivity file names (nothing
// listens on it while the tests run).
std::string samplePort()
{
    std::ifstream in(s_samples + "/connectivity.xml");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t begin = text.find("<port>");
    const std::size_t end = text.find("</port>");
    return begin == std::string::npos || end == std::string::npos ? std::string("?")
                                                                  : text.substr(begin + 6, end - begin - 6);
}

const char* const s_session = "[Handler] TCP message";
const char* const s_packet = "] Received ";
const char* const s_sessionThread = " [SecurityDbProce]";
const char* const s_replayThread = " [Quarn::HandlerC]";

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

TEST(HandlerOutcome, TheClientIsToldWhatHappened)
{
    struct Case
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
    const std::string notALog = "This is not a log.\n";
    const std::string finished = "replayFinished" + std::string(s_replayThread);
    // A replay input that fails: the error on the session's thread, then the
    // replay's end.
    const auto replayFails = [&](const std::string& text) {
        return Lines {"error LogReplay LogReplayFailure " + text + s_sessionThread, finished};
    };
    // What a log without its product-definition session lacks, for both
    // market types or the first alone; the text before it for a log of this
    // library cut before its subscriptions.
    const auto noSession = [](const std::string& types) {
        return "it holds no recorded product-definition session (no line \"TCP message header received\"), so no "
               "product definitions for market "
            + types + ", which a replay needs before any feed.";
    };
    const std::string noSession45 = noSession("types 4 and 5");
    const std::string noSession4 = noSession("type 4");
    const std::string logButNo = "it is a log of this library (11 of its 14 non-empty lines are log lines) but ";
    const Case cases[] = {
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
    for (const Case& c : cases)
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

// Records the ends of the replay as OutcomeRecorder does, and the markets
// that got a book.
class BookMarketsRecorder : public OutcomeRecorder, public OrderBookUpdateListener
{
public:
    void onOrderBookUpdated(const OrderBook& book, const MessageInfo&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        markets_.insert(book.marketId());
    }

    std::set<MarketId> markets() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return markets_;
    }

private:
    mutable std::mutex mutex_;
    std::set<MarketId> markets_;
};

// Replays with the subscriptions until onReplayFinished, recording errors,
// warnings and the markets whose books came.
void replayUntilFinished(
    const HandlerSettings& settings, const std::vector<MarketSubscription>& subscriptions, BookMarketsRecorder& recorder)
{
    Handler handler(settings);
    handler.registerErrorListener(&recorder);
    handler.registerWarningListener(&recorder);
    handler.registerLogReplayListener(&recorder);
    handler.registerOrderBookUpdateListener(&recorder);
    handler.start(subscriptions);
    EXPECT_TRUE(recorder.waitFor("replayFinished"));
    handler.stop();
}

// A log of two runs, the second subscribed to market type 5 alone, replayed
// as fast as it goes with the first run's subscriptions: the replay thread
// reads the second run's "[Subscription]" lines long before the first run's
// session compares its order, which is still the first run's. Repeated, as
// the reading runs ahead by a varying amount.
TEST(HandlerOutcome, ALogOfTwoRunsIsCheckedAgainstTheFirstRunsSubscriptions)
{
    Quarn::Testing::TempDirectory directory;
    const std::string path = directory / "two-runs.log";
    std::ofstream(path) << sampleLines("", SIZE_MAX) << sampleWithout("[Subscription] MarketSubscription [marketType=4;");
    for (int repeat = 0; repeat < 10; ++repeat)
    {
        SCOPED_TRACE(repeat);
        HandlerSettings settings = bundledReplay(directory);
        settings.logs = {path};
        BookMarketsRecorder recorder;
        replayUntilFinished(settings,
            {MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
                MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)},
            recorder);
        for (const std::string& line : recorder.lines())
            EXPECT_EQ(std::string::npos, line.find("with these subscriptions")) << line;
        EXPECT_EQ((std::set<MarketId> {100, 200}), recorder.markets());
    }
}

// The bundled log was recorded with market type 4 as FOD, then 5 as TOP5PL;
// its recorded login permitted market types 4 and 5. What a replay with
// other subscriptions gives.
TEST(HandlerOutcome, SubscriptionsTheRecordedRunDidNotHave)
{
    const auto futures = [](short marketType, BookDepth::Enum depth) {
        return MarketSubscription(marketType, MarketSubType::NonImplied, SecurityType::Futures, depth);
    };
    const std::string finished = "replayFinished" + std::string(s_replayThread);
    const std::string notPermitted = "error SecurityDbProcessor MarketTypeIsNotPermitted Market type '6' is not "
                                     "permitted for the user 'trader'."
        + std::string(s_sessionThread);
    struct Case
    {
        const char* name;
        std::vector<MarketSubscription> subscriptions;
        Lines calls;
        std::set<MarketId> books;
        int snapshotAttempts = -1;
    };
    // The error of subscriptions in another order than the run's, naming
    // the first that differs.
    const auto otherOrder = [](const char* subscription, const char* recorded) {
        return "error LogReplay LogReplayFailure Cannot replay log file '" + s_samples
            + "/ice-replay.log' with these subscriptions: the recorded run subscribed, in this order, to market types "
              "4 (Futures, FOD), 5 (Futures, TOP5PL), and each subscription takes the product definitions recorded "
              "for the one in its place, so the subscription to market type "
            + subscription + " would take those of market type " + recorded
            + ". Subscribe in the recorded order (its first subscriptions alone, in order, replay as well)."
            + s_sessionThread;
    };
    const Case cases[] = {
        {"as recorded", {futures(4, BookDepth::FOD), futures(5, BookDepth::TOP5PL)}, {finished}, {100, 200}},
        {"the run's market type at another depth", {futures(4, BookDepth::FOD), futures(5, BookDepth::FOD)},
            {unfed(5, "FOD", "239.255.41.5:24105", "239.255.41.6:24106"), finished}, {100}},
        {"a market type the run did not subscribe, besides the run's",
            {futures(4, BookDepth::FOD), futures(5, BookDepth::TOP5PL), futures(6, BookDepth::TOB)},
            {notPermitted, finished}, {100, 200}},
        {"a market type the run did not subscribe, alone", {futures(6, BookDepth::TOB)}, {notPermitted, finished},
            {}},
        {"the run's market type at its depth and another",
            {futures(4, BookDepth::FOD), futures(5, BookDepth::TOP5PL), futures(5, BookDepth::FOD)},
            {"error LogReplay LogReplayFailure Cannot replay log file '" + s_samples
                    + "/ice-replay.log': its recorded product-definition session ends before the product "
                      "definitions are complete (6 recorded TCP message lines, all used)."
                    + std::string(s_sessionThread),
                finished},
            {}},
        {"the first of the run's subscriptions alone", {futures(4, BookDepth::FOD)}, {finished}, {100}},
        // Each subscription would take the definitions recorded for the
        // other: the error, then the end of the replay, nothing built.
        {"the run's subscriptions in another order", {futures(5, BookDepth::TOP5PL), futures(4, BookDepth::FOD)},
            {otherOrder("5 (Futures, TOP5PL)", "4"), finished}, {}},
        {"the run's subscriptions in another order, snapshot recoveries off",
            {futures(5, BookDepth::TOP5PL), futures(4, BookDepth::FOD)},
            {otherOrder("5 (Futures, TOP5PL)", "4"), finished}, {}, 0},
        {"the second of the run's subscriptions alone", {futures(5, BookDepth::TOP5PL)},
            {otherOrder("5 (Futures, TOP5PL)", "4"), finished}, {}, 0},
        {"the run's first market type at another depth, then the second in its place",
            {futures(5, BookDepth::FOD), futures(4, BookDepth::FOD)},
            {otherOrder("5 (Futures, FOD)", "4"), finished}, {}, 0},
        // A market type the login does not permit asks for nothing: the
        // others keep their places.
        {"a market type the run did not subscribe, between the run's",
            {futures(4, BookDepth::FOD), futures(6, BookDepth::TOB), futures(5, BookDepth::TOP5PL)},
            {notPermitted, finished}, {100, 200}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        HandlerSettings settings = bundledReplay(directory);
        settings.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts = c.snapshotAttempts;
        BookMarketsRecorder recorder;
        replayUntilFinished(settings, c.subscriptions, recorder);
        EXPECT_EQ(c.calls, recorder.lines());
        EXPECT_EQ(c.books, recorder.markets());
    }
}

// A server without its address or login (left out of the connectivity file,
// empty, port 0, or given so by setTcpSettings) cannot serve a session: a
// start that would connect to it fails at once, naming the server, the value
// and where the value came from (the file, or setTcpSettings); a replay,
// which connects to no server, starts.
TEST(HandlerOutcome, AServerWithoutAddressOrLoginIsReportedAtStart)
{
    std::ifstream in(s_samples + "/connectivity.xml");
    const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first line of start's exception for a server that lacks `what`,
    // a value of the file or one that setTcpSettings gave.
    const auto fromFile = [](const std::string& what) {
        return "The TCP server 'fake', which the connectivity configuration names for market type 4, has " + what
            + ": a session needs the server's ip, port (1 to 65535), userName and password. In the connectivity "
              "configuration file '%F'.";
    };
    const auto given = [](const std::string& what) {
        return "The TCP server 'fake', which setTcpSettings gave for market type 4, has " + what
            + ": a session needs the server's ip, port (1 to 65535), userName and password.";
    };
    struct Case
    {
        const char* name;
        // Replaces the first `from` of the sample with `to`.
        const char* from;
        const char* to;
        std::function<void(Handler&)> prepare;
        bool replay;
        // The first line of what start throws; empty: nothing.
        std::string thrown;
    };
    const auto withServer = [](std::function<void(TcpServerSettings&)> change) {
        return [change](Handler& handler) {
            TcpSettings tcp = handler.getTcpSettings();
            change(tcp.tcpServers.at("fake"));
            handler.setTcpSettings(tcp);
        };
    };
    const Case cases[] = {
        {"ip missing", "<ip>127.0.0.1</ip>", "", nullptr, false, fromFile("no ip")},
        {"ip empty", "<ip>127.0.0.1</ip>", "<ip>\n </ip>", nullptr, false, fromFile("no ip")},
        {"port missing", "<port>53877</port>", "", nullptr, false, fromFile("port 0")},
        {"port empty", "<port>53877</port>", "<port></port>", nullptr, false, fromFile("port 0")},
        {"port 0", "<port>53877</port>", "<port>0</port>", nullptr, false, fromFile("port 0")},
        {"userName missing", "<userName>trader</userName>", "", nullptr, false, fromFile("no userName")},
        {"password empty", "<password>s3cret</password>", "<password/>", nullptr, false, fromFile("no password")},
        // A value that setTcpSettings gave is told as its, without the file.
        {"setTcpSettings without the ip", "", "", withServer([](TcpServerSettings& s) { s.ip.clear(); }), false,
            given("no ip")},
        {"setTcpSettings with a negative port", "", "", withServer([](TcpServerSettings& s) { s.port = -5; }), false,
            given("port -5")},
        {"setTcpSettings with port 65536", "", "", withServer([](TcpServerSettings& s) { s.port = 65536; }), false,
            given("port 65536")},
        {"setTcpSettings with port 70000", "", "", withServer([](TcpServerSettings& s) { s.port = 70000; }), false,
            given("port 70000")},
        {"setTcpSettings without the userName", "", "",
            withServer([](TcpServerSettings& s) { s.userName.clear(); }), false, given("no userName")},
        {"setTcpSettings without the password", "", "",
            withServer([](TcpServerSettings& s) { s.password.clear(); }), false, given("no password")},
        // setTcpSettings passing on the file's own missing value: the file's.
        {"setTcpSettings keeping the file's missing ip", "<ip>127.0.0.1</ip>", "",
            withServer([](TcpServerSettings& s) { s.port = 53878; }), false, fromFile("no ip")},
        {"setTcpSettings giving the file's missing port", "<port>53877</port>", "",
            withServer([](TcpServerSettings& s) { s.port = 70000; }), false, given("port 70000")},
        {"replay with a server without ip", "<ip>127.0.0.1</ip>", "", nullptr, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        std::string xml = sample;
        if (*c.from != '\0')
        {
            ASSERT_NE(std::string::npos, xml.find(c.from));
            xml.replace(xml.find(c.from), std::strlen(c.from), c.to);
        }
        directory.writeFile("connectivity.xml", xml);
        HandlerSettings settings = c.replay ? bundledReplay(directory) : HandlerSettings();
        settings.connectivityConfiguration = directory / "connectivity.xml";
        settings.logDirectory = directory / "logs";
        std::string thrown;
        HandlerStates::Enum state = HandlerStates::Stopped;
        {
            Handler handler(settings);
            if (c.prepare)
                c.prepare(handler);
            try
            {
                handler.start({MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
                    MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)});
            }
            catch (const DomainException& e)
            {
                thrown = e.what();
            }
            state = handler.state();
            handler.stop();
        }
        std::string expected = c.thrown;
        if (expected.find("%F") != std::string::npos)
            expected.replace(expected.find("%F"), 2, settings.connectivityConfiguration);
        EXPECT_EQ(expected, thrown.substr(0, thrown.find('\n')));
        // A failed start leaves the handler stopped; a replay runs on.
        EXPECT_EQ(c.replay, state != HandlerStates::Stopped) << HandlerStates::toString(state);
    }
}

// A session start that fails on the client's thread (here: the cache
// directory cannot be created, as a regular file stands in its path) is
// repeated as the connectivity file says, whatever setTcpSettings gave;
// each failed start that another follows, or that ends the budget, is told
// as a warning with its number and reason, so that an endless retry is
// seen.
TEST(HandlerOutcome, AFailedSessionStartIsToldAtEachAttempt)
{
    std::ifstream in(s_samples + "/connectivity.xml");
    const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string budget = "<maximumNumberOfReconnectAttempts>0<";
    ASSERT_NE(std::string::npos, sample.find(budget));
    const int none = -1000;
    struct Case
    {
        const char* name;
        int fileAttempts;
        // Given by setTcpSettings before start (none: not called), with the
        // wait.
        int setAttempts;
        std::uint32_t setWaitSeconds;
        // Warnings to wait for before the stop (0: start ends by itself).
        std::size_t stopAfter;
        // "%W" stands for the reason.
        Lines warnings;
        std::string thrown;
        // The cache directory can be made: the session starts, and its
        // download fails (nothing listens on the sample's port).
        bool downloadFails = false;
        // The file's reconnectTimeoutInSeconds.
        std::uint32_t fileWaitSeconds = 0;
    };
    // Each of an endless retry's warnings, "%N" standing for its start's
    // number, "%M" for the next, "%S" for the wait.
    const std::string follows = "warning Handler Generic Session start %N failed: %W. Session start %M follows in %S s "
                                "(reconnectTimeoutInSeconds %S, maximumNumberOfReconnectAttempts -1).";
    const std::string downloadFollows
        = "warning Handler Generic Session start %N failed (reported as an error). Session start %M follows in %S s "
          "(reconnectTimeoutInSeconds %S, maximumNumberOfReconnectAttempts -1).";
    const Case cases[] = {
        {"no repeat (the default)", 0, none, 0, 0, {}, "%W"},
        {"two attempts", 2, none, 0, 0,
            {"warning Handler Generic Session start 1 failed: %W. Session start 2 follows in 0 s "
             "(reconnectTimeoutInSeconds 0, maximumNumberOfReconnectAttempts 2).",
                "warning Handler Generic Session start 2 failed: %W. It was the last that "
                "maximumNumberOfReconnectAttempts 2 allows."},
            "There are no connection attempts left. Reconnect is failed"},
        {"two attempts by setTcpSettings, none in the file: the file's", 0, 2, 1, 0, {}, "%W"},
        {"no repeat by setTcpSettings, two in the file: the file's", 2, 0, 0, 0,
            {"warning Handler Generic Session start 1 failed: %W. Session start 2 follows in 0 s "
             "(reconnectTimeoutInSeconds 0, maximumNumberOfReconnectAttempts 2).",
                "warning Handler Generic Session start 2 failed: %W. It was the last that "
                "maximumNumberOfReconnectAttempts 2 allows."},
            "There are no connection attempts left. Reconnect is failed"},
        {"endless in the file", -1, none, 0, 4, {}, ""},
        {"endless in the file, none by setTcpSettings", -1, 0, 5, 4, {}, ""},
        {"endless by setTcpSettings, none in the file: the file's", 0, -1, 0, 0, {}, "%W"},
        {"endless, the download failing", -1, none, 0, 4, {}, "", true},
        // The warning comes before the wait, which the stop ends.
        {"endless, 16 s apart", -1, none, 0, 1, {}, "", false, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        const std::string reason
            = "Cannot create directory '" + directory / "file/cache" + "' : '" + directory / "file"
            + "' is not a directory : Not a directory : System error code = 20";
        std::string xml = sample;
        xml.replace(xml.find(budget), budget.size(),
            "<maximumNumberOfReconnectAttempts>" + std::to_string(c.fileAttempts) + "<");
        const std::string wait = "<reconnectTimeoutInSeconds>0<";
        ASSERT_NE(std::string::npos, xml.find(wait));
        xml.replace(xml.find(wait), wait.size(),
            "<reconnectTimeoutInSeconds>" + std::to_string(c.fileWaitSeconds) + "<");
        directory.writeFile("connectivity.xml", xml);
        directory.writeFile("file", "not a directory");
        HandlerSettings settings;
        settings.connectivityConfiguration = directory / "connectivity.xml";
        settings.logDirectory = directory / "logs";
        if (!c.downloadFails)
            settings.productDefinitionCacheDirectory = directory / "file/cache";
        OutcomeRecorder recorder;
        std::string thrown = "nothing";
        {
            Handler handler(settings);
            handler.registerWarningListener(&recorder);
            if (c.setAttempts != none)
            {
                TcpSettings tcp = handler.getTcpSettings();
                tcp.maximumNumberOfReconnectAttempts = c.setAttempts;
                tcp.reconnectTimeoutInSeconds = c.setWaitSeconds;
                handler.setTcpSettings(tcp);
            }
            std::thread starter([&] {
                try
                {
                    handler.start(
                        MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD));
                }
                catch (const std::exception& e)
                {
                    thrown = e.what();
                    thrown = thrown.substr(0, thrown.find('\n'));
                }
            });
            if (c.stopAfter != 0)
            {
                EXPECT_TRUE(recorder.waitForCount("warning Handler", c.stopAfter));
                handler.stop();
            }
            starter.join();
            handler.stop();
        }
        const auto expand = [&](std::string text, std::size_t attempt) {
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%W", reason},
                     {"%N", std::to_string(attempt)}, {"%M", std::to_string(attempt + 1)},
                     {"%S", std::to_string(c.fileWaitSeconds)}})
                for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
                    text.replace(at, 2, value);
            return text;
        };
        const Lines lines = recorder.lines();
        if (c.stopAfter == 0)
        {
            EXPECT_EQ(expand(c.thrown, 0), thrown);
            Lines warnings;
            for (const std::string& line : c.warnings)
                warnings.push_back(expand(line, 0) + " [" + threadName() + "]");
            EXPECT_EQ(warnings, lines);
            continue;
        }
        // An endless retry: every start fails the same way until the stop,
        // which ends start without an exception (a start whose download
        // fails has returned long before).
        EXPECT_EQ("nothing", thrown);
        ASSERT_GE(lines.size(), c.stopAfter);
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(expand(c.downloadFails ? downloadFollows : follows, i + 1),
                lines[i].substr(0, lines[i].rfind(" [")));
    }
}

// setTcpSettings may replace the servers while the handler runs; the next
// session start (here the reconnect after a refused connection) checks them
// as start does and fails in start's words, on the reconnector's thread: a
// warning while another start follows, then the error that ends the
// retries. The change is made in the warning that announces the reconnect,
// which comes before it.
TEST(HandlerOutcome, AServerWithoutAddressOrLoginGivenWhileRunningIsToldAtTheReconnect)
{
    std::ifstream in(s_samples + "/connectivity.xml");
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string budget = "<maximumNumberOfReconnectAttempts>0<";
    ASSERT_NE(std::string::npos, xml.find(budget));
    ASSERT_NE(std::string::npos, xml.find("<reconnectTimeoutInSeconds>0<"));
    const std::string session = s_sessionThread;
    const std::string reconnector = " [Reconnector thr]";
    const std::string refused = "error SecurityDbProcessor Generic Cannot connect to 127.0.0.1 on port " + samplePort()
        + " : Connection refused : System error code = 111" + session;
    const auto follows = [](int attempt, int attempts, const std::string& why) {
        return "warning Handler Generic Session start " + std::to_string(attempt) + " failed"
            + (why.empty() ? " (reported as an error)." : ": " + why) + " Session start "
            + std::to_string(attempt + 1) + " follows in 0 s (reconnectTimeoutInSeconds 0, "
            + "maximumNumberOfReconnectAttempts " + std::to_string(attempts) + ").";
    };
    const auto given = [](const std::string& what) {
        return "The TCP server 'fake', which setTcpSettings gave for market type 4, has " + what
            + ": a session needs the server's ip, port (1 to 65535), userName and password.";
    };
    const std::string lastFailed = "error Handler Generic The session could not be started again: ";
    struct Case
    {
        const char* name;
        int attempts;
        std::function<void(TcpSettings&)> change;
        Lines calls;
    };
    const Case cases[] = {
        {"no ip, the reconnect the last attempt", 2, [](TcpSettings& tcp) { tcp.tcpServers.at("fake").ip.clear(); },
            {refused, follows(1, 2, "") + session, lastFailed + given("no ip") + reconnector}},
        {"port 0, two attempts left", 3, [](TcpSettings& tcp) { tcp.tcpServers.at("fake").port = 0; },
            {refused, follows(1, 3, "") + session, follows(2, 3, given("port 0")) + reconnector,
                lastFailed + given("port 0") + reconnector}},
        {"no userName", 2, [](TcpSettings& tcp) { tcp.tcpServers.at("fake").userName.clear(); },
            {refused, follows(1, 2, "") + session, lastFailed + given("no userName") + reconnector}},
        {"no password", 2, [](TcpSettings& tcp) { tcp.tcpServers.at("fake").password.clear(); },
            {refused, follows(1, 2, "") + session, lastFailed + given("no password") + reconnector}},
        // Neighbours: no server at all (told as start tells it), and a
        // complete server, which the reconnect tries.
        {"no server", 2, [](TcpSettings& tcp) { tcp.tcpServers.clear(); },
            {refused, follows(1, 2, "") + session,
                lastFailed + "The TCP settings hold no server 'fake', which the connectivity configuration names for "
                    "market type 4. In the connectivity configuration file '%F'." + reconnector}},
        {"a complete server", 2, [](TcpSettings& tcp) { tcp.tcpServers.at("fake").userName = "other"; },
            {refused, follows(1, 2, "") + session, refused,
                "error Handler Generic There are no connection attempts left. Reconnect is failed" + session}},
    };
    class ChangingRecorder : public OutcomeRecorder
    {
    public:
        void onWarning(const Warning& warning) override
        {
            OutcomeRecorder::onWarning(warning);
            if (handler != nullptr && std::string(warning.description).compare(0, 16, "Session start 1 ") == 0)
            {
                TcpSettings tcp = handler->getTcpSettings();
                change(tcp);
                handler->setTcpSettings(tcp);
            }
        }
        Handler* handler = nullptr;
        std::function<void(TcpSettings&)> change;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        std::string file = xml;
        file.replace(file.find(budget), budget.size(),
            "<maximumNumberOfReconnectAttempts>" + std::to_string(c.attempts) + "<");
        directory.writeFile("connectivity.xml", file);
        HandlerSettings settings;
        settings.connectivityConfiguration = directory / "connectivity.xml";
        settings.logDirectory = directory / "logs";
        Lines calls;
        for (std::string line : c.calls)
        {
            if (line.find("%F") != std::string::npos)
                line.replace(line.find("%F"), 2, settings.connectivityConfiguration);
            calls.push_back(line);
        }
        ChangingRecorder recorder;
        recorder.change = c.change;
        {
            Handler handler(settings);
            recorder.handler = &handler;
            handler.registerErrorListener(&recorder);
            handler.registerWarningListener(&recorder);
            handler.start(MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD));
            EXPECT_TRUE(recorder.waitFor(calls.back().substr(0, calls.back().rfind(" ["))));
            handler.stop();
        }
        EXPECT_EQ(calls, recorder.lines());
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
    // A copy of the first packet of feed 1 (.590) after the first later
    // packet of it (.597): the copy comes at line `at`.
    std::vector<std::size_t> packets;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("[Feed '239.255.41.1:24101'] Received") != std::string::npos)
            packets.push_back(i);
    ASSERT_LE(2u, packets.size());
    const std::size_t first = packets[0];
    const std::size_t later = packets[1];
    ASSERT_EQ("20261214-21:45:38.590", lines[first].substr(0, 21));
    ASSERT_EQ("20261214-21:45:38.597", lines[later].substr(0, 21));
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
                + "': recorded at 20261214-21:45:38.590000, before the record read before it (recorded at "
                  "20261214-21:45:38.597000)."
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

// A server that the TCP settings lack is a mistake no repeated session start
// can mend: start reports it at once, whatever the reconnect budget, with
// the text it has without repeats, and tries no session start. The sample's
// reconnect wait is 0 s, so a start that made and repeated attempts would
// return as soon: the attempts in the log tell, not the time.
TEST(HandlerOutcome, AServerTheTcpSettingsLackIsReportedAtOnce)
{
    struct Case
    {
        const char* name;
        const char* attempts;
    };
    const Case cases[] = {
        {"no repeat (the default)", "0"},
        {"one attempt", "1"},
        {"two attempts", "2"},
        {"three attempts", "3"},
    };
    std::ifstream in(s_samples + "/connectivity.xml");
    const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string budget = "<maximumNumberOfReconnectAttempts>0<";
    ASSERT_NE(std::string::npos, sample.find(budget));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        std::string xml = sample;
        xml.replace(xml.find(budget), budget.size(),
            std::string("<maximumNumberOfReconnectAttempts>") + c.attempts + "<");
        directory.writeFile("connectivity.xml", xml);
        HandlerSettings settings;
        settings.connectivityConfiguration = directory / "connectivity.xml";
        settings.logDirectory = directory / "logs";
        settings.logLevel = LogLevels::Trace;
        std::string thrown = "nothing";
        HandlerStates::Enum state = HandlerStates::Started;
        {
            Handler handler(settings);
            EXPECT_EQ(std::atoi(c.attempts), handler.getTcpSettings().maximumNumberOfReconnectAttempts);
            handler.setTcpSettings(TcpSettings());
            try
            {
                handler.start(
                    MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD));
            }
            catch (const std::out_of_range& e)
            {
                thrown = e.what();
            }
            catch (const std::exception& e)
            {
                thrown = std::string("not std::out_of_range: ") + e.what();
            }
            state = handler.state();
            handler.stop();
        }
        EXPECT_EQ("The TCP settings hold no server 'fake', which the connectivity configuration names for market "
                  "type 4. In the connectivity configuration file '"
                + settings.connectivityConfiguration + "'.",
            thrown.substr(0, thrown.find('\n')));
        EXPECT_EQ(HandlerStates::toString(HandlerStates::Stopped), HandlerStates::toString(state));
        // The reconnector logs each session start it makes at Trace.
        std::istringstream log(Quarn::Testing::readWholeFile(directory / "logs/MorvaneCpp.log"));
        int attempts = 0;
        bool startFailed = false;
        for (std::string line; std::getline(log, line);)
        {
            const auto endsWith = [&line](const std::string& end) {
                return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
            };
            if (endsWith(" Connecting...") || endsWith(" Reconnecting..."))
                ++attempts;
            startFailed = startFailed || endsWith(" [Handler] start(524)");
        }
        EXPECT_TRUE(startFailed) << "the log holds the failed start";
        EXPECT_EQ(0, attempts);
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
