// The product-definition session against a fake iMpact server on 127.0.0.1:
// the login and its failures, the definition downloads with their counting,
// strip information, filtering and declines, the failures of a download, a
// stop, request numbers and the exact request bytes, the log lines (without
// the password), the cache files and the replay of the logged TCP lines.
#include "ice/handler/SecurityDbProcessor.h"
#include "ice/handler/SessionTransport.h"

#include "ice/handler/tests/support/FakeImpactServer.h"
#include "ice/handler/tests/support/ImpactReplies.h"
#include "ice/handler/tests/support/SessionRecorder.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/LogPlayer.h"
#include "ice/handler-core/Logger.h"
#include "ice/handler-core/tests/support/LogStreams.h"
#include "ice/handler-core/tests/support/RecordingLogOutput.h"

#include "foundation/Base64Encoding.h"

#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Logging::LogLevels;
using Testing::FakeImpactServer;
using Testing::SessionRecorder;
using Testing::WireBuilder;
using Answer = FakeImpactServer::Answer;
using Script = FakeImpactServer::ConnectionScript;
using Lines = std::vector<std::string>;
using TestLogger = Logging::GenericLogger<Logging::DefaultLoggerTraits>;

const char* const s_user = "trader";
const char* const s_password = "s3cret-Pa55";

// Without ids the subscription takes every market of its type. The depth matters to the cache
// tests, where two subscriptions differ in nothing else.
MarketSubscription subscription(std::int16_t marketType, SecurityType::Enum securityType,
    std::vector<std::int32_t> marketIds = {}, BookDepth::Enum depth = BookDepth::FOD)
{
    MarketSubscription result(marketType, MarketSubType::NonImplied, securityType, depth);
    result.marketIds = std::move(marketIds);
    return result;
}

// Every server here is on the loopback. The strip flag decides both what the login asks for and
// how many messages a futures download waits for.
TcpServerSettings server(int port, bool strip = false)
{
    TcpServerSettings settings;
    settings.ip = "127.0.0.1";
    settings.port = port;
    settings.userName = s_user;
    settings.password = s_password;
    settings.getStripInfoMessages = strip;
    settings.strategyPreference = StrategyPreference::New;
    return settings;
}

SecurityDbProcessor::Settings settingsFor(const TcpServerSettings& tcp, std::vector<MarketSubscription> subscriptions)
{
    SecurityDbProcessor::Settings settings;
    // Generous enough for a loopback exchange. Tests that want a timeout shorten it, and those
    // that want to prove a prompt stop lengthen it.
    settings.timeout = std::chrono::milliseconds(2000);
    settings.servers["default"] = {tcp, std::move(subscriptions)};
    return settings;
}

// The requests as the server must see them, built apart from the session.
std::string loginRequest(std::int32_t number, bool strip)
{
    // Offsets count from the start of the message: a 3-byte header, the request number at 3, the
    // user at 7, the password at 37, the strip flag at 67 and the strategy preference at 70. The
    // two texts take 30 bytes each.
    return Testing::bytesOf(WireBuilder('1', 72)
                                .int32(3, number)
                                .text(7, s_user, 30)
                                .text(37, s_password, 30)
                                .byte(67, strip ? 'Y' : 'N')
                                .byte(70, '1'));
}

std::string definitionsRequest(std::int32_t number, std::int16_t marketType, char securityType)
{
    // The size covers the header as well: 3 bytes of header, 4 of number, 2 of market type and 1
    // of security type make 10.
    return Testing::bytesOf(WireBuilder('2', 10).int32(3, number).int16(7, marketType).byte(9, securityType));
}

std::string logoutRequest(std::int32_t number)
{
    return Testing::bytesOf(WireBuilder('6', 7).int32(3, number));
}

std::string permitAll()
{
    // Permits 4 and 5 through the first list, 9 and -3 through the second. The leading blank and
    // the empty items at the end of the second list must be tolerated by the parser.
    return Testing::loginResponse('0', "Welcome", "4,5", " 9,-3,,");
}

// The session's host: recorder, logger (at DEBUG, into a recording output),
// the "Handler" facility and the listener holder.
struct Rig
{
    Rig() { recorder.attach(holder); }

    // Runs one pass to its end; the lines of the recorder.
    Lines run(const SecurityDbProcessor::Settings& settings)
    {
        {
            // The processor begins its pass on construction and its destructor stops it, so the
            // wait has to happen inside this scope; otherwise the pass would be cut short.
            SecurityDbProcessor processor(settings, holder, &logger, facility, recorder);
            EXPECT_TRUE(recorder.waitDone());
        }
        return lines();
    }

    // The lines of the recorder, each error's description cut before its
    // frames.
    Lines lines() const
    {
        Lines lines;
        // Does the cutting for run() and for tests that drive the processor themselves.
        for (const std::string& line : recorder.lines())
            lines.push_back(line.substr(0, line.find('\n')));
        return lines;
    }

    // The TCP lines the session wrote, as a log that replay reads.
    std::string log() const { return output.text(); }

    // Declared before the logger, which keeps a pointer to it. Members are destroyed in reverse
    // order, so the output outlives its user.
    Quarn::Testing::RecordingLogOutput output;
    TestLogger logger {1, LogLevels::Debug, Logging::DefaultLogFormatter(), &output};
    Logging::LogFacility facility {"Handler"};
    ListenerHolder holder;
    SessionRecorder recorder;
};

// ------------------------------------------------------------------ login

TEST(SecurityDbProcessorLogin, OutcomesOfTheLogin)
{
    struct Case
    {
        const char* name;
        std::string reply;
        Lines expected;
        // How many requests the server must have seen: 3 for login, definitions and logout, or 1
        // when the login failed, since a session that never logged in sends no logout.
        std::size_t requests;
    };
    const std::string loginFailed = "error Generic Login failed because ";
    // The Code field in the texts is the decimal ASCII value of the reply's code: '1' is 49 and
    // '7' is 55. A refusal inside a login response is different: its own text becomes the error.
    const Case cases[] = {
        {"success, heartbeats skipped", Testing::heartbeat() + Testing::heartbeat() + permitAll(),
            {"markets 4 F FOD []", "done true"}, 3},
        {"error response with a known code", Testing::errorResponse('1', "Bad user"),
            {loginFailed
                    + "\"Error Response Message\" with Code field = '49' (\"InvalidLogin\") and Text field = \"Bad "
                      "user\" was received.",
                "done false"},
            1},
        {"error response with another code", Testing::errorResponse('7', "Who?"),
            {loginFailed
                    + "\"Error Response Message\" with Code field = '55' (\"Unknown\") and Text field = \"Who?\" "
                      "was received.",
                "done false"},
            1},
        {"a system text instead", Testing::systemText("maintenance"),
            {loginFailed + "counterpart sent System Text instead of login response.", "done false"}, 1},
        {"an unknown type instead", Testing::bytesOf(WireBuilder('Z', 5)),
            {loginFailed + "counterpart sent message of type 'Z' instead of login response.", "done false"}, 1},
        {"login refused", Testing::loginResponse('3', "Password expired", "4"),
            {"error Generic Password expired.", "done false"}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The download of the success case: a no-markets reply.
        FakeImpactServer fake(
            {{Answer {c.reply}, Answer {Testing::errorResponse('X', "No markets for market type 4")}}});
        Rig rig;
        const Lines lines = rig.run(settingsFor(server(fake.port()), {subscription(4, SecurityType::Futures)}));
        Lines expected = c.expected;
        // Three requests mark the success case. Its download is answered with a no-markets reply,
        // so a warning comes before the empty "markets" line.
        if (c.requests == 3)
            expected.insert(expected.begin(), "warning NoUdsForMarketType No markets for market type 4");
        EXPECT_EQ(expected, lines);
        // Waiting for the connection to close ensures the server has taken in the last request
        // before they are counted.
        EXPECT_TRUE(fake.waitClosed());
        EXPECT_EQ(c.requests, fake.requests().size());
    }
}

TEST(SecurityDbProcessorLogin, PermittedListsDecideWhichTypesAreRequested)
{
    // Permitted: 4 and 5 from the first list, 9 and -3 from the extra one.
    FakeImpactServer fake({{Answer {permitAll()}, Answer {Testing::optionsProduct(50, '2', 1)},
        Answer {Testing::futuresProduct(90, '0', 1, 1)}}});
    Rig rig;
    // Type 5 is in the first permitted list, 9 is in the second, and 7 is in neither.
    const Lines lines = rig.run(settingsFor(server(fake.port()),
        {subscription(5, SecurityType::Options), subscription(7, SecurityType::Futures),
            subscription(9, SecurityType::Futures)}));
    // The type that is not permitted is reported before the downloads begin and does not fail the
    // pass. The number after the slash is the price denominator: '2' gives 100 and '0' gives 1.
    EXPECT_EQ((Lines {"error MarketTypeIsNotPermitted Market type '7' is not permitted for the user 'trader'.", "p 50",
                  "markets 5 O FOD [50/100]", "B 90", "markets 9 F FOD [90/1]", "done true"}),
        lines);
    EXPECT_TRUE(fake.waitClosed());
    // Type 7 gets no request and uses up no number: 2 goes to type 5 and 3 to type 9.
    EXPECT_EQ((Lines {loginRequest(1, false), definitionsRequest(2, 5, 'O'), definitionsRequest(3, 9, 'F'),
                  logoutRequest(4)}),
        fake.requests());
}

// --------------------------------------------------------------- download

TEST(SecurityDbProcessorDownload, RepliesAndWhatTheListenersSee)
{
    using namespace Testing;
    struct Case
    {
        const char* name;
        // With strip information on, a futures product is followed by a strip message of its own,
        // so the session waits for twice the count. Options are not affected.
        bool strip;
        MarketSubscription subscription;
        // Markets the recorder turns down when it is told of them. A declined market is shown
        // once, then it and its strip are left out.
        std::vector<std::int32_t> declined;
        std::string reply;
        Lines expected;
    };
    // Example for the filtered case: a count of 4 with strips means 8 messages. Strip 12 comes
    // before any definition and is passed on; 101 is not listed, so strip 11 is dropped; 102 is
    // shown and declined, so the later strip 12 and the second 102 are dropped. In the case after
    // it, 70000 cut to 16 bits would be 4464, the strip of the market that is wanted.
    const Case cases[] = {
        {"futures with strip information await twice the count", true, subscription(4, SecurityType::Futures), {},
            futuresProduct(100, '4', 10, 2) + stripInfo(10) + heartbeat() + futuresProduct(101, '2', 11, 2)
                + stripInfo(11),
            {"B 100", "strip 10", "B 101", "strip 11", "markets 4 F FOD [100/10000 101/100]", "done true"}},
        {"options await the count even with strip information", true, subscription(4, SecurityType::Options), {},
            optionsProduct(200, '3', 2) + optionsStrategy(201, '0', 2),
            {"p 200", "q 201", "markets 4 O FOD [200/1000 201/1]", "done true"}},
        {"futures strategies", false, subscription(4, SecurityType::Futures), {}, futuresStrategy(300, '9', 1),
            {"d 300", "markets 4 F FOD [300/1000000000]", "done true"}},
        {"a system text counts, heartbeats do not", false, subscription(4, SecurityType::Futures), {},
            heartbeat() + futuresProduct(100, '1', 10, 3) + systemText("note") + heartbeat()
                + futuresProduct(101, '1', 11, 3),
            {"B 100", "B 101", "markets 4 F FOD [100/10 101/10]", "done true"}},
        {"filtered and declined markets take their strips along", true,
            subscription(4, SecurityType::Futures, {100, 102, 103}), {102},
            stripInfo(12) + futuresProduct(100, '2', 10, 4) + stripInfo(10) + futuresProduct(101, '2', 11, 4)
                + stripInfo(11) + futuresProduct(102, '2', 12, 4) + stripInfo(12) + futuresProduct(102, '2', 12, 4),
            {"strip 12", "B 100", "strip 10", "B 102", "markets 4 F FOD [100/100]", "done true"}},
        {"strip ids above 16 bits are told apart", true, subscription(4, SecurityType::Futures, {100}), {},
            futuresProduct(101, '2', 70000, 2) + stripInfo(70000) + futuresProduct(100, '2', 70000 - 65536, 2)
                + stripInfo(70000 - 65536),
            {"B 100", "strip 4464", "markets 4 F FOD [100/100]", "done true"}},
        {"no markets, with strip information", true, subscription(4, SecurityType::Futures), {},
            heartbeat() + errorResponse('X', "No UDS markets for market type 4"),
            {"warning NoUdsForMarketType No UDS markets for market type 4", "markets 4 F FOD []", "done true"}},
        {"no markets after some definitions", false, subscription(4, SecurityType::Options), {},
            optionsProduct(200, '1', 3) + errorResponse('X', "No markets for market type 4"),
            {"p 200", "warning NoUdsForMarketType No markets for market type 4", "markets 4 O FOD [200/10]",
                "done true"}},
        {"another error response", false, subscription(4, SecurityType::Futures), {},
            errorResponse('3', "Market type access denied"),
            {"error Generic Request for product definition for market type 4 failed: Market type access denied.",
                "done false"}},
        {"an unexpected type", false, subscription(4, SecurityType::Futures), {}, permitAll(),
            {"error Generic Request for product definition for market 4 failed because instead of response Login "
             "Response received.",
                "done false"}},
        {"a first definition without its count", false, subscription(4, SecurityType::Futures), {},
            futuresProduct(100, '2', 10, -1),
            {"error Generic Request for product definition for market type 4 failed: bad number of markets.",
                "done false"}},
        {"a first definition counting no market", false, subscription(4, SecurityType::Options), {},
            optionsProduct(200, '2', 0),
            {"error Generic Request for product definition for market type 4 failed: bad number of markets.",
                "done false"}},
        {"a bad denominator digit", false, subscription(4, SecurityType::Futures), {}, futuresProduct(100, ':', 10, 1),
            {"error Generic Product definition of market 100 has a bad order price denominator ':'.", "done false"}},
        {"a definition too short for its class", false, subscription(4, SecurityType::Futures), {},
            bytesOf(WireBuilder('B', 100)),
            {"error Generic Not enough data to parse FuturesProductDefinition message body. Got 100 bytes, but "
             "expected 575.",
                "done false"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeImpactServer fake({{Answer {permitAll()}, Answer {c.reply}}});
        Rig rig;
        // Declines have to be in place before the run, as the session starts working at once.
        for (std::int32_t marketId : c.declined)
            rig.recorder.decline(marketId);
        const Lines lines = rig.run(settingsFor(server(fake.port(), c.strip), {c.subscription}));
        EXPECT_EQ(c.expected, lines);
        // Login, request and logout, also after a failure.
        EXPECT_TRUE(fake.waitClosed());
        // The same three requests are expected in every case: the login has succeeded, so a logout
        // is due even if the download failed. The enum's value is the letter that goes on the
        // wire.
        EXPECT_EQ((Lines {loginRequest(1, c.strip),
                      definitionsRequest(2, 4, static_cast<char>(c.subscription.securityType)), logoutRequest(3)}),
            fake.requests());
    }
}

TEST(SecurityDbProcessorDownload, ConnectionFailures)
{
    struct Case
    {
        const char* name;
        // What the server does on the definitions request. The second member, when true, closes
        // the connection after the bytes have been sent.
        Answer answer;
        const char* expected;
    };
    // A close between two messages and one after 50 bytes of a definition give the same error; a
    // server that stays connected but silent runs into the timeout instead.
    const Case cases[] = {
        {"a stalled server", Answer {}, "error Generic No data in TCP stream during 300ms."},
        {"a closed connection", Answer {"", true}, "error Generic TCP connection has been closed by counterpart."},
        {"a connection closed inside a message", Answer {Testing::futuresProduct(1, '1', 1, 1).substr(0, 50), true},
            "error Generic TCP connection has been closed by counterpart."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeImpactServer fake({{Answer {permitAll()}, c.answer}});
        Rig rig;
        SecurityDbProcessor::Settings settings
            = settingsFor(server(fake.port()), {subscription(4, SecurityType::Futures)});
        // Keeps the stalled case short. The value is part of that case's expected text.
        settings.timeout = std::chrono::milliseconds(300);
        EXPECT_EQ((Lines {c.expected, "done false"}), rig.run(settings));
    }

    Rig rig;
    // Nothing listens on this port, so the connect itself fails. The port differs from run to run,
    // so just the beginning of the error is compared.
    const Lines lines
        = rig.run(settingsFor(server(Quarn::Testing::closedTcpPort()), {subscription(4, SecurityType::Futures)}));
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("error Generic Cannot connect to 127.0.0.1 on port ")) << lines[0];
}

TEST(SecurityDbProcessorDownload, StopDuringAWaitIsPromptAndSilent)
{
    // The script answers the login and nothing more, so the definitions request leaves the session
    // waiting.
    FakeImpactServer fake({{Answer {permitAll()}}});
    Rig rig;
    SecurityDbProcessor::Settings settings = settingsFor(server(fake.port()), {subscription(4, SecurityType::Futures)});
    // Far longer than the limit checked below, so a fast return can come from the stop alone and
    // not from the timeout.
    settings.timeout = std::chrono::seconds(30);
    auto processor
        = std::make_unique<SecurityDbProcessor>(settings, rig.holder, &rig.logger, rig.facility, rig.recorder);
    // The session waits for the reply to its definitions request.
    ASSERT_TRUE(fake.waitRequests(2));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the processor is the stop. The check of the recorder right after it relies on the
    // destructor not returning before the end of the pass has been reported.
    processor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Nothing is reported but the end of the pass; no logout is attempted
    // on the shut connection.
    EXPECT_EQ((Lines {"done false"}), rig.recorder.lines());
    EXPECT_TRUE(fake.waitClosed());
    // Login and definitions. A third request would be a logout.
    EXPECT_EQ(2u, fake.requests().size());
}

// A listening socket whose accept queue is full: the kernel drops further
// connection attempts, so a connect to it blocks.
struct FullListener
{
    FullListener()
        : listener(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // Port zero is left in the address, so the kernel picks a free one; it is read back for
        // the target below.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
        // The smallest backlog, so that a few connections are enough to fill the queue. Nothing
        // here ever accepts one.
        EXPECT_EQ(0, ::listen(listener.get(), 0));
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<std::uint16_t>(listener.localPort()));
        for (Quarn::Testing::Socket& filler : fillers)
        {
            // Non-blocking, as a connect that finds the queue full would otherwise hang this
            // constructor. The results are not looked at, because some of these attempts are meant
            // to stay pending.
            filler = Quarn::Testing::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(filler.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
        }
    }

    Quarn::Testing::Socket listener;
    // Kept as members so that they stay open, and the queue stays full, for as long as the
    // listener is in use.
    Quarn::Testing::Socket fillers[3];
};

TEST(SecurityDbProcessorDownload, StopDuringAConnectIsPrompt)
{
    FullListener full;
    Rig rig;
    SecurityDbProcessor::Settings settings
        = settingsFor(server(full.listener.localPort()), {subscription(4, SecurityType::Futures)});
    // Rules out the timeout as the reason for a quick end, as in the test before.
    settings.timeout = std::chrono::seconds(30);
    auto processor
        = std::make_unique<SecurityDbProcessor>(settings, rig.holder, &rig.logger, rig.facility, rig.recorder);
    // The line written right before the connect.
    ASSERT_TRUE(rig.output.waitForMessage("[Handler] TCP connection to host 127.0.0.1 on port "
        + std::to_string(full.listener.localPort()) + " will be established."));
    const auto start = std::chrono::steady_clock::now();
    // At this point the thread is in the connect or about to enter it, and the stop has to get it
    // out in either case.
    processor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // An interrupted connect is not reported as a connection failure.
    EXPECT_EQ((Lines {"done false"}), rig.recorder.lines());
}

TEST(SecurityDbProcessorDownload, RequestNumbersRunAcrossServers)
{
    FakeImpactServer first({{Answer {permitAll()}, Answer {Testing::futuresProduct(100, '1', 1, 1)},
        Answer {Testing::optionsProduct(200, '1', 1)}}});
    FakeImpactServer second({{Answer {permitAll()}, Answer {Testing::futuresProduct(300, '1', 1, 1)}}});
    SecurityDbProcessor::Settings settings;
    // Added first but served second: the expected calls show server "a" being handled before "b",
    // whatever the order of insertion.
    settings.servers["b"] = {server(second.port()), {subscription(5, SecurityType::Futures)}};
    settings.servers["a"]
        = {server(first.port()), {subscription(4, SecurityType::Futures), subscription(4, SecurityType::Options)}};
    Rig rig;
    EXPECT_EQ((Lines {"B 100", "markets 4 F FOD [100/10]", "p 200", "markets 4 O FOD [200/10]", "B 300",
                  "markets 5 F FOD [300/10]", "done true"}),
        rig.run(settings));
    EXPECT_TRUE(first.waitClosed());
    // One login covers both subscriptions of this server, and the logout takes a number as well: 1
    // to 4.
    EXPECT_EQ((Lines {loginRequest(1, false), definitionsRequest(2, 4, 'F'), definitionsRequest(3, 4, 'O'),
                  logoutRequest(4)}),
        first.requests());
    EXPECT_TRUE(second.waitClosed());
    // The count goes on where the first server's connection left off, at 5, instead of starting
    // again with the new login.
    EXPECT_EQ((Lines {loginRequest(5, false), definitionsRequest(6, 5, 'F'), logoutRequest(7)}), second.requests());
}

TEST(SecurityDbProcessorDownload, NoServerIsAFailedPassWithoutError)
{
    Rig rig;
    // With no server there is nothing to connect to or to report, but the pass still ends and
    // tells the host it did not succeed.
    EXPECT_EQ((Lines {"done false"}), rig.run(SecurityDbProcessor::Settings()));
}

// ------------------------------------------------------------------ log

TEST(SecurityDbProcessorLog, TcpLinesCarryEveryMessageAndNoPassword)
{
    // The heartbeat reaches no listener, but it must show up in the log, as a replay needs the
    // whole byte stream.
    const std::string reply = Testing::heartbeat() + Testing::futuresProduct(100, '1', 1, 1);
    FakeImpactServer fake({{Answer {permitAll()}, Answer {reply}}});
    Rig rig;
    rig.run(settingsFor(server(fake.port()), {subscription(4, SecurityType::Futures)}));

    std::string received;
    std::vector<std::string> sent;
    for (const std::string& message : rig.output.messages())
    {
        // Other lines of the session, such as the one about the connection, do not start with this
        // text and are skipped.
        const std::string head = "[Handler] TCP message ";
        if (message.compare(0, head.size(), head) != 0)
            continue;
        const std::size_t open = message.find('(');
        std::vector<unsigned char> bytes;
        // A line ends with ")." after the encoded bytes, so their length is the whole size less
        // the part up to the bracket (open + 1) and those two characters: size - open - 3.
        Util::Base64Encoding::decode(&bytes, message.substr(open + 1, message.size() - open - 3));
        if (message.find(" sent (") != std::string::npos)
            sent.emplace_back(bytes.begin(), bytes.end());
        else
            received.append(bytes.begin(), bytes.end());
    }
    // Headers and bodies are logged apart. Joined in order, they must give exactly what the server
    // sent, with nothing lost or doubled.
    EXPECT_EQ(permitAll() + reply, received);
    std::string masked = loginRequest(1, false);
    // The password field is bytes 37 to 66 of the login request. The log must show it as zero
    // bytes of the same length, so the other fields keep their places.
    masked.replace(37, 30, std::string(30, '\0'));
    EXPECT_EQ((Lines {masked, definitionsRequest(2, 4, 'F'), logoutRequest(3)}), sent);
    // This finds the password in plain text. Its encoded form would escape a text search, which is
    // why the sent bytes were decoded and compared above.
    EXPECT_EQ(std::string::npos, rig.log().find(s_password));
    // An empty body shows as "()"; a heartbeat's header reads UQAA.
    EXPECT_NE(std::string::npos, rig.log().find(" [Handler] TCP message header received (UQAA).\n"));
    EXPECT_NE(std::string::npos, rig.log().find(" [Handler] TCP message body received ().\n"));
}

// ---------------------------------------------------------------- cache

// The names in a directory, sorted.
Lines entriesOf(const std::string& path)
{
    Lines names;
    // A directory that cannot be opened gives an empty list, not a failure.
    if (DIR* directory = ::opendir(path.c_str()))
    {
        while (const dirent* entry = ::readdir(directory))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(directory);
    }
    // The order in which a directory is read is unspecified, so it is sorted before comparing.
    std::sort(names.begin(), names.end());
    return names;
}

Time::DateTime march5()
{
    return Time::DateTime(2026, Time::Months::March, 5, 12, 0, 0);
}

SecurityDbProcessor::Settings cachedSettings(
    int port, const std::string& directory, std::vector<MarketSubscription> subscriptions)
{
    // Strip information is on, so the futures reply must hold a strip for each definition, or the
    // session would go on waiting.
    SecurityDbProcessor::Settings settings = settingsFor(server(port, true), std::move(subscriptions));
    settings.cacheDirectory = directory;
    settings.cacheClock = [] { return march5(); };
    return settings;
}

// A count of 2 with strips means four messages: two definitions and two strips. The heartbeat is
// not counted, but it has to be in the cache file too.
const std::string s_futuresReply = Testing::heartbeat() + Testing::futuresProduct(100, '2', 10, 2)
    + Testing::stripInfo(10) + Testing::futuresProduct(101, '3', 11, 2) + Testing::stripInfo(11);
const Lines s_futuresLines = {"B 100", "strip 10", "B 101", "strip 11", "markets 4 F FOD [100/100 101/1000]"};
// A count of 1 is complete with this one message, since strips are not awaited for options.
const std::string s_optionsReply = Testing::optionsProduct(200, '1', 1);
const Lines s_optionsLines = {"p 200", "markets 5 O FOD [200/10]"};

Lines joined(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(SecurityDbProcessorCache, RecordedRepliesAreReadBackWithoutAConnection)
{
    Quarn::Testing::TempDirectory temp;
    // Neither level exists before the first pass, so the session has to create both.
    const std::string directory = temp / "cache/nested";
    const std::vector<MarketSubscription> subscriptions
        = {subscription(4, SecurityType::Futures), subscription(5, SecurityType::Options)};
    const Lines expected = joined({s_futuresLines, s_optionsLines, {"done true"}});
    {
        // In a scope of its own, so that this server is gone before the second pass.
        FakeImpactServer fake({{Answer {permitAll()}, Answer {s_futuresReply}, Answer {s_optionsReply}}});
        Rig rig;
        EXPECT_EQ(expected, rig.run(cachedSettings(fake.port(), directory, subscriptions)));
    }
    EXPECT_EQ((Lines {"4-F-2026-3-5.bin", "5-O-2026-3-5.bin"}), entriesOf(directory));
    // The file is the reply byte for byte, heartbeat included. The login response is not part of
    // it.
    EXPECT_EQ(s_futuresReply, Quarn::Testing::readWholeFile(directory + "/4-F-2026-3-5.bin"));

    Rig rig;
    // Nothing listens on this port, so any attempt to connect would fail the pass. Getting the
    // same calls proves the files were enough.
    EXPECT_EQ(expected, rig.run(cachedSettings(Quarn::Testing::closedTcpPort(), directory, subscriptions)));
    // The log still shows every message read.
    EXPECT_NE(std::string::npos, rig.log().find(" [Handler] TCP message header received (UQAA).\n"));
    EXPECT_EQ(std::string::npos, rig.log().find("TCP message sent"));
}

TEST(SecurityDbProcessorCache, OnlyTheMissingSubscriptionsAreRequested)
{
    Quarn::Testing::TempDirectory temp;
    {
        FakeImpactServer fake({{Answer {permitAll()}, Answer {s_futuresReply}}});
        Rig rig;
        rig.run(cachedSettings(fake.port(), temp.path(), {subscription(4, SecurityType::Futures)}));
    }
    // A second subscription of type 4 differing only in depth shares the file.
    FakeImpactServer fake({{Answer {permitAll()}, Answer {s_optionsReply}}});
    Rig rig;
    // Calls come in the order of the subscriptions, whatever their source: futures from the file,
    // options from the server, then the file again for the other depth, which is not part of the
    // name.
    EXPECT_EQ(joined({s_futuresLines, s_optionsLines,
                  {"B 100", "strip 10", "B 101", "strip 11", "markets 4 F TOP5PL [100/100 101/1000]", "done true"}}),
        rig.run(cachedSettings(fake.port(), temp.path(),
            {subscription(4, SecurityType::Futures), subscription(5, SecurityType::Options),
                subscription(4, SecurityType::Futures, {}, BookDepth::TOP5PL)})));
    EXPECT_TRUE(fake.waitClosed());
    // What is read from the cache takes no request number, so the options request is number 2.
    EXPECT_EQ((Lines {loginRequest(1, true), definitionsRequest(2, 5, 'O'), logoutRequest(3)}), fake.requests());
}

TEST(SecurityDbProcessorCache, AFailedDownloadLeavesNoFile)
{
    Quarn::Testing::TempDirectory temp;
    // The cut falls inside the second definition: market 100 and its strip have arrived whole,
    // then the connection closes.
    FakeImpactServer fake({{Answer {permitAll()}, Answer {s_futuresReply.substr(0, 700), true}}});
    Rig rig;
    EXPECT_EQ(
        (Lines {"B 100", "strip 10", "error Generic TCP connection has been closed by counterpart.", "done false"}),
        rig.run(cachedSettings(fake.port(), temp.path(), {subscription(4, SecurityType::Futures)})));
    // Calls already made to the listeners stand, but the recording was never committed, so a later
    // pass will not take it for a full reply.
    EXPECT_EQ(Lines {}, entriesOf(temp.path()));
}

TEST(SecurityDbProcessorCache, ATruncatedFileFailsThePassAndIsRemoved)
{
    Quarn::Testing::TempDirectory temp;
    // One byte short, so everything but the last strip message can still be read.
    temp.writeFile("4-F-2026-3-5.bin", s_futuresReply.substr(0, s_futuresReply.size() - 1));
    Rig rig;
    // The file exists, so the pass starts from it and delivers what it can. When the bytes run out
    // the pass fails; it does not turn to the server for the rest.
    EXPECT_EQ((Lines {"B 100", "strip 10", "B 101",
                  "error Generic Product definition cache file '" + temp.path() + "/4-F-2026-3-5.bin' is truncated.",
                  "done false"}),
        rig.run(
            cachedSettings(Quarn::Testing::closedTcpPort(), temp.path(), {subscription(4, SecurityType::Futures)})));
    EXPECT_EQ(Lines {}, entriesOf(temp.path()));
}

TEST(SecurityDbProcessorCache, APassAcrossMidnightUsesOneDate)
{
    Quarn::Testing::TempDirectory temp;
    FakeImpactServer fake({{Answer {permitAll()}, Answer {s_futuresReply}, Answer {s_optionsReply}}});
    SecurityDbProcessor::Settings settings = cachedSettings(
        fake.port(), temp.path(), {subscription(4, SecurityType::Futures), subscription(5, SecurityType::Options)});
    // Shared, because the clock is a copyable function object: its copies must all advance the
    // same counter.
    auto calls = std::make_shared<int>(0);
    settings.cacheClock = [calls]
    {
        // The first reading is one second before midnight and later ones fall on the next day, so
        // a second look at the clock would put the options into a file dated 6 March.
        return ++*calls == 1 ? Time::DateTime(2026, Time::Months::March, 5, 23, 59, 59)
                             : Time::DateTime(2026, Time::Months::March, 6, 0, 0, 1);
    };
    Rig rig;
    rig.run(settings);
    EXPECT_EQ((Lines {"4-F-2026-3-5.bin", "5-O-2026-3-5.bin"}), entriesOf(temp.path()));
}

TEST(SecurityDbProcessorCache, CacheOffCreatesNothing)
{
    Quarn::Testing::TempDirectory temp;
    FakeImpactServer fake({{Answer {permitAll()}, Answer {s_optionsReply}}});
    SecurityDbProcessor::Settings settings = settingsFor(server(fake.port()), {subscription(5, SecurityType::Options)});
    settings.cacheClock = [] { return march5(); };
    Rig rig;
    EXPECT_EQ(joined({s_optionsLines, {"done true"}}), rig.run(settings));
    EXPECT_EQ(Lines {}, entriesOf(temp.path()));
}

// --------------------------------------------------------------- replay

// Replays a recorded log through a LogPlayer into a fresh session.
Lines replay(const std::string& log, const std::string& cacheDirectory = std::string(),
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
{
    Quarn::Testing::StringLogStream stream(log, {100, 7, 4000});
    HandlerCore::Common::LogPlayer player(stream, 0.0f, 0);
    // Has to come before the player starts, so that it is prepared for the session's records when
    // it reads them.
    SecurityDbProcessor::setupLogPlayer(player);
    // The port is closed, as a replay must not connect. The strip flag has to match the recorded
    // session, or the wrong number of messages would be awaited.
    SecurityDbProcessor::Settings settings = settingsFor(server(Quarn::Testing::closedTcpPort(), true),
        {subscription(4, SecurityType::Futures), subscription(5, SecurityType::Options)});
    settings.logPlayer = &player;
    settings.timeout = timeout;
    settings.cacheDirectory = cacheDirectory;
    settings.cacheClock = [] { return march5(); };
    Rig rig;
    {
        SecurityDbProcessor processor(settings, rig.holder, &rig.logger, rig.facility, rig.recorder);
        // Started after the session exists, so the records find it there to take them.
        player.start();
        EXPECT_TRUE(rig.recorder.waitDone());
    }
    return rig.lines();
}

const std::vector<MarketSubscription> s_replayedSubscriptions
    = {subscription(4, SecurityType::Futures), subscription(5, SecurityType::Options)};

const Lines& replayedLines()
{
    // Built on the first call and kept, so callers may hold on to the reference.
    static const Lines lines = joined({s_futuresLines, s_optionsLines, {"done true"}});
    return lines;
}

// The log of a live pass of s_replayedSubscriptions that fills the cache.
std::string liveLog(const std::string& cacheDirectory)
{
    FakeImpactServer fake(
        {{Answer {Testing::heartbeat() + permitAll()}, Answer {s_futuresReply}, Answer {s_optionsReply}}});
    Rig rig;
    // A function that returns a value cannot use the assertions that end a test, so callers check
    // for a failure before they go on with the log.
    EXPECT_EQ(replayedLines(), rig.run(cachedSettings(fake.port(), cacheDirectory, s_replayedSubscriptions)));
    return rig.log();
}

TEST(SecurityDbProcessorReplay, LoggedLinesGiveTheSameCalls)
{
    Quarn::Testing::TempDirectory temp;
    const Lines& expected = replayedLines();
    const std::vector<MarketSubscription>& subscriptions = s_replayedSubscriptions;
    const std::string live = liveLog(temp / "cache");
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::string cacheLog;
    {
        Rig rig;
        ASSERT_EQ(expected, rig.run(cachedSettings(Quarn::Testing::closedTcpPort(), temp / "cache", subscriptions)));
        // This log has the received definitions but no login exchange, because the pass never
        // connected.
        cacheLog = rig.log();
    }
    // The live log starts with a heartbeat and the login response, so the replayed session has to
    // get through the login first.
    EXPECT_EQ(expected, replay(live));
    // Replay ignores a cache directory, also one holding today's files.
    EXPECT_EQ(expected, replay(live, temp / "cache"));
    // The directory is neither needed nor created when replaying.
    EXPECT_EQ(expected, replay(live, temp / "absent"));
    EXPECT_FALSE(Quarn::Testing::entryExists(temp / "absent"));
    // A log of a run that read its replies from the cache awaits no login.
    EXPECT_EQ(expected, replay(cacheLog));
}

// The player reads ahead while other records wait for their subscribers, so
// it may hand a later session's bytes to a session still subscribed. The
// sessions of one replay share a queue: those bytes wait there for the next.
TEST(SecurityDbProcessorReplay, ALaterSessionGetsTheBytesHandedOverEarlier)
{
    Quarn::Testing::TempDirectory temp;
    const std::string live = liveLog(temp / "cache");
    ASSERT_FALSE(::testing::Test::HasFailure());
    // Two sessions in the log; the first session takes in both.
    Quarn::Testing::StringLogStream stream(live + live);
    HandlerCore::Common::LogPlayer player(stream, 0.0f, 0);
    SecurityDbProcessor::setupLogPlayer(player);
    SecurityDbProcessor::Settings settings
        = settingsFor(server(Quarn::Testing::closedTcpPort(), true), s_replayedSubscriptions);
    settings.logPlayer = &player;
    // Lives in the settings and so outlasts the single processor. Without it, bytes left over when
    // the first session ends would be lost to the second.
    settings.replayQueue = std::make_shared<ReplayQueue>();
    for (int session = 0; session < 2; ++session)
    {
        SCOPED_TRACE(session);
        Rig rig;
        {
            SecurityDbProcessor processor(settings, rig.holder, &rig.logger, rig.facility, rig.recorder);
            if (session == 0)
            {
                player.start();
                // Waits until the player has read the whole log. By then the bytes of both
                // recorded sessions have been handed over, although just one session exists.
                player.join();
            }
            EXPECT_TRUE(rig.recorder.waitDone());
        }
        // The first session must stop at the end of its own messages. The second lives on what is
        // left in the queue, since the player has already finished.
        EXPECT_EQ(replayedLines(), rig.lines());
    }
}

TEST(SecurityDbProcessorReplay, ALogWithoutTcpLinesFails)
{
    // A log line that is not about TCP messages counts as no data, so the wait runs its full 200
    // ms and the error names the log stream, not the TCP stream.
    EXPECT_EQ((Lines {"error Generic No data in log stream during 200ms.", "done false"}),
        replay("20260305-12:00:00.000 [Handler] Something else.\n", std::string(), std::chrono::milliseconds(200)));
}

}
}
