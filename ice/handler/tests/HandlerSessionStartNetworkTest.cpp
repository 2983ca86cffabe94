// What the client is told when a session cannot start: a server that the TCP
// settings lack or that has no address or login (at start, or given while
// running and found at the reconnect), and each failed session start.
#include "ice/handler/Handler.h"

#include "ice/handler/tests/support/OutcomeRecorder.h"

#include "ice/handler-core/tests/support/LogStreams.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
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

// A session start of start's own that fails (here: the cache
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
            // Start's own session starts are made, and told, by the
            // handler's control thread.
            Lines warnings;
            for (const std::string& line : c.warnings)
                warnings.push_back(expand(line, 0) + " [HandlerControl]");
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
    const std::string reconnector = " [Reconnector]";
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

}
}
}
}
}
}
