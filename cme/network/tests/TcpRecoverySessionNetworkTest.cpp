// Conversations of TcpRecoverySession with the scripted fake replay server on
// 127.0.0.1: the requests on the wire, the replies that complete or fail
// each exchange, the deadline of the whole conversation, the busy service,
// and the service given back after every failure.
#include "cme/network/SharedPacket.h"
#include "cme/network/TcpRecoverySession.h"
#include "cme/network/tests/support/FakeReplayServer.h"
#include "cme/protocol/AdminMessages.h"
#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::dataPacket;
using Testing::FakeReplayServer;
using Testing::logoutPacket;
using Testing::replyPacket;

const std::uint16_t s_heartbeat = AdminHeartbeat12::templateId_;
const std::uint16_t s_login = AdminLogin15::templateId_;
const std::uint16_t s_logout = AdminLogout16::templateId_;
// One text covers both a closed connection and an expired deadline, so a test that must tell them
// apart has to look at the elapsed time or at the script.
const std::string s_connectionLost = "Connection has been closed or time allocated for serving request has exceeded.";
const std::string s_busy =
    "TCP recovery service was busy serving another request and didn't respond in defined time interval.";
// Only the start of the error; the descriptions of the messages that came instead follow it, so
// the tests append them.
const std::string s_bad = "Service did not respond as expected. ";

// Returns the same instant on each call. The replay request carries the feed's time in field 262,
// so a fixed watch makes the bytes of that request predictable.
class ManualWatch : public WatchService
{
public:
    explicit ManualWatch(std::uint64_t ticks)
        : now_(ticks)
    {
    }
    const char* id() const override { return "Manual Watch"; }
    Timestamp now() override { return now_; }

private:
    Timestamp now_;
};

// Writes every callback of the feed and of the consumer as one line.
class Recorder : public TcpFeedListener, public ReplayConsumer
{
public:
    void onConnected(const TcpFeed&) override { lines.push_back("connected"); }
    void onDisconnected(const TcpFeed&) override { lines.push_back("disconnected"); }
    void onMessageSent(const TcpFeed&, const std::string& message) override { lines.push_back("sent " + message); }
    void onPacketReceived(const TcpFeed& feed, SharedPacket& packet) override
    {
        // Compares addresses, so a packet tagged with another feed, or with none, gets a suffix
        // that breaks the expected lines.
        lines.push_back("received " + std::to_string(packet.seqNumber()) +
                        (packet.source() == &feed ? "" : " from elsewhere"));
    }
    void onReplay(SharedPacket& packet) override { lines.push_back("replay " + std::to_string(packet.seqNumber())); }

    // Picks the consumer's lines out of the mixed log in arrival order. The blank in the
    // seven-character prefix belongs to the match.
    std::vector<std::string> replays() const
    {
        std::vector<std::string> result;
        for (const std::string& line : lines)
            if (line.compare(0, 7, "replay ") == 0)
                result.push_back(line);
        return result;
    }

    // One log serves both interfaces, which is what lets a test check the order between feed
    // callbacks and replay callbacks.
    std::vector<std::string> lines;
};

// The serving timeout is in seconds and the acquisition timeout in milliseconds. The default of 0
// for the latter makes a service that is still held show up as busy without a wait, which the
// checks for a freed service rely on.
TcpRecoverySettings settings(std::int32_t servingTimeout = 10, std::uint32_t acquisitionTimeout = 0)
{
    TcpRecoverySettings result;
    result.username = "trader";
    result.password = "Pass1";
    result.servingTimeout = servingTimeout;
    result.acquisitionTimeout = acquisitionTimeout;
    return result;
}

// Callers declare the recorder before the feed, so it is destroyed after the feed that reports to
// it. Keep that order in new tests.
void aim(TcpFeed& feed, int port, Recorder& recorder)
{
    feed.connection.ip = "127.0.0.1";
    feed.connection.port = static_cast<std::uint32_t>(port);
    feed.id = "H1";
    feed.listener(recorder);
}

// Logon, replay of [begin, end) on channel 310, logout; the text of the first
// failure, or "ok".
std::string converse(TcpRecoveryService& service, TcpFeed& feed, SharedPacketFactory& factory, Recorder& consumer,
                     unsigned int begin, unsigned int end)
{
    // The session lives inside the try block, so on a failure its destructor has already run when
    // the text is returned, and callers can check the feed and the service straight away. If the
    // constructor itself throws, no destructor runs, and the constructor has to give the service
    // back.
    try
    {
        TcpRecoverySession session(service, feed);
        session.packetFactory(factory);
        session.login();
        session.requestReplay(consumer, 310, begin, end);
        session.logout();
        return "ok";
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
}

// Opens a session (taking the service and connecting) and closes it again;
// the failure's text, or "ok".
std::string openSession(TcpRecoveryService& service, int port)
{
    // Uses a recorder and a feed of its own, so a check made after a conversation adds nothing to
    // the log under test.
    Recorder recorder;
    TcpFeed feed;
    aim(feed, port, recorder);
    try
    {
        TcpRecoverySession session(service, feed);
        return "ok";
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
}

// The service is free again: a session takes it at once (and may then still
// fail to connect, as with no serving time at all).
void expectServiceFree(TcpRecoveryService& service, int port)
{
    EXPECT_NE(s_busy, openSession(service, port));
}

// A first session holding the service, connected to a server that lets it
// (and one more connection) stall.
struct HeldService
{
    // Both scripts are queued before the first connection is made: one for the session held here,
    // one for the session a test opens later. The session is created last because it needs the
    // listening port and the aimed feed.
    explicit HeldService(std::uint32_t acquisitionTimeout)
        : service(settings(10, acquisitionTimeout))
    {
        server.connection().stall();
        server.connection().stall();
        aim(feed, server.port(), recorder);
        first = std::make_unique<TcpRecoverySession>(service, feed);
    }

    // The order of the members matters: destruction runs backwards, so the session closes while
    // its feed, recorder, service and server still exist.
    FakeReplayServer server;
    TcpRecoveryService service;
    Recorder recorder;
    TcpFeed feed;
    std::unique_ptr<TcpRecoverySession> first;
};

// Uses the steady clock, so a change of the system time cannot spoil the measured limits.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(TcpRecoverySessionNetwork, WholeConversationOnTheWire)
{
    FakeReplayServer server;
    FakeReplayServer::Script& script = server.connection();
    // Each expectRequest() holds the script until the client has sent its next request, so the
    // data packets cannot go out before the replay has been asked for.
    script.expectRequest().sendFrame(replyPacket(1, {s_login})).expectRequest();
    for (std::uint32_t number = 1001; number < 3001; ++number)
        script.sendFrame(dataPacket(number));
    // The logout reply is numbered 4 although it answers request 3: the packet numbers of the
    // server are independent of the client's field 34.
    script.expectRequest().sendFrame(replyPacket(4, {s_logout})).stall();

    TcpRecoveryService service(settings());
    ManualWatch watch(1700000000123456789ull);
    Recorder recorder;
    TcpFeed feed;
    aim(feed, server.port(), recorder);
    feed.watch(watch);
    SharedPacketFactory factory(1500);
    {
        // The inner block ends the session before the checks below, because it is the session's
        // destructor that disconnects the feed and adds the last line.
        TcpRecoverySession session(service, feed);
        session.packetFactory(factory);
        session.login();
        // The count follows the requests sent, one after the logon and three after the logout,
        // matching field 34 on the wire. The 2000 packets received do not enter it.
        EXPECT_EQ(1u, session.messageCount());
        // The end is exclusive here but inclusive on the wire: 3001 goes out as 1183=3000.
        session.requestReplay(recorder, 310, 1001, 3001);
        session.logout();
        EXPECT_EQ(3u, session.messageCount());
    }
    EXPECT_FALSE(feed.connected());

    // The literals are split after each \x01 because the digits that follow would otherwise be
    // taken into the hex escape.
    const std::vector<std::string> expectedRequests = {
        "8=FIXT.1.1\x01" "9=31\x01" "35=A\x01" "34=1\x01" "553=trader\x01" "554=Pass1\x01" "10=008\x01",
        "8=FIXT.1.1\x01" "9=63\x01" "35=V\x01" "34=2\x01" "1180=310\x01" "262=1700000000123456789\x01"
        "1182=1001\x01" "1183=3000\x01" "10=245\x01",
        "8=FIXT.1.1\x01" "9=10\x01" "35=5\x01" "34=3\x01" "10=250\x01",
    };
    EXPECT_EQ(expectedRequests, server.requests());

    // The log holds the masked password while the wire bytes above hold the real one. Each packet
    // must be reported to the feed listener before it reaches the consumer, hence the pairs of
    // "received" and "replay" lines.
    std::vector<std::string> expectedLines = {
        "connected",
        "sent 8=FIXT.1.1|9=31|35=A|34=1|553=trader|554=******|10=008|",
        "received 1",
        "sent 8=FIXT.1.1|9=63|35=V|34=2|1180=310|262=1700000000123456789|1182=1001|1183=3000|10=245|",
    };
    for (std::uint32_t number = 1001; number < 3001; ++number)
    {
        expectedLines.push_back("received " + std::to_string(number));
        expectedLines.push_back("replay " + std::to_string(number));
    }
    expectedLines.push_back("sent 8=FIXT.1.1|9=10|35=5|34=3|10=250|");
    expectedLines.push_back("received 4");
    expectedLines.push_back("disconnected");
    EXPECT_EQ(expectedLines, recorder.lines);
}

TEST(TcpRecoverySessionNetwork, RepliesThatCompleteOrFailTheExchanges)
{
    using Script = FakeReplayServer::Script;
    // The return type is spelled out because a lambda would otherwise deduce a plain Script, and
    // the calls chained onto the result would not reach the server's own script.
    const auto loggedOn = [](Script& s) -> Script& {
        return s.expectRequest().sendFrame(replyPacket(1, {s_login})).expectRequest();
    };
    // Waits for the logout request before answering, so a session that logs out before its replay
    // is complete does not get its reply early.
    const auto loggedOff = [](Script& s) { s.expectRequest().sendFrame(replyPacket(9, {s_logout})).stall(); };
    struct Case
    {
        const char* name;
        std::int32_t servingTimeout;
        std::size_t maxSize;
        // The lambdas that use the two helpers above capture them by reference, which holds
        // because both outlive the table.
        std::function<void(Script&)> script;
        std::string result;
        std::vector<std::string> replays;
    };
    // Every case asks for [5, 8), that is 5, 6 and 7. Cases that can only end by running out of
    // time allow 1 second to keep the test short. In "duplicates do not end the exchange early"
    // three packets arrive for three numbers, but 7 is missing, so counting arrivals would wrongly
    // finish. The oversized frame announces 0x29 = 41 bytes, low byte first, against a limit of
    // 40; the explicit length 2 keeps the zero byte in the string.
    const Case cases[] = {
        {"logon answered by a heartbeat only", 10, 1500,
         [](Script& s) { s.expectRequest().sendFrame(replyPacket(1, {s_heartbeat})).stall(); },
         s_bad + "Unexpected reply [AdminHeartbeat12] received. ", {}},
        {"logon answered by a heartbeat and a login", 10, 1500,
         [&](Script& s) {
             // The login is the second message of its packet, so the session has to look past the
             // heartbeat to find it.
             s.expectRequest().sendFrame(replyPacket(1, {s_heartbeat, s_login})).expectRequest();
             s.sendFrame(dataPacket(5)).sendFrame(dataPacket(6)).sendFrame(dataPacket(7));
             loggedOff(s);
         },
         "ok", {"replay 5", "replay 6", "replay 7"}},
        {"logon answered by a logout without reason", 10, 1500,
         [](Script& s) { s.expectRequest().sendFrame(replyPacket(1, {s_logout})).stall(); },
         s_bad + "Remote side ended session with no reason provided. ", {}},
        {"logon answered by a logout with reason", 10, 1500,
         [](Script& s) { s.expectRequest().sendFrame(logoutPacket(1, "Invalid password\r\n")).stall(); },
         s_bad + "Remote side ended session [reason=Invalid password\\x0D\\x0A]. ", {}},
        {"heartbeats outside the range are skipped", 10, 1500,
         [&](Script& s) {
             // The heartbeats are numbered 2, 9 and 4, on both sides of [5, 8), and the last one
             // holds two messages. None may count towards the three numbers awaited.
             loggedOn(s).sendFrame(replyPacket(2, {s_heartbeat})).sendFrame(dataPacket(5));
             s.sendFrame(replyPacket(9, {s_heartbeat})).sendFrame(dataPacket(6));
             s.sendFrame(replyPacket(4, {s_heartbeat, s_heartbeat})).sendFrame(dataPacket(7));
             loggedOff(s);
         },
         "ok", {"replay 5", "replay 6", "replay 7"}},
        {"unexpected packet outside the range", 10, 1500,
         [&](Script& s) { loggedOn(s).sendFrame(dataPacket(5)).sendFrame(dataPacket(4)).stall(); },
         s_bad + "Unexpected reply [ChannelReset4] received. ", {"replay 5"}},
        {"duplicates are delivered once", 10, 1500,
         [&](Script& s) {
             // Number 6 comes last on purpose: the range stays open until then, so both repeats
             // are read inside the replay exchange and not as answers to the logout.
             loggedOn(s).sendFrame(dataPacket(5)).sendFrame(dataPacket(5)).sendFrame(dataPacket(7));
             s.sendFrame(dataPacket(7)).sendFrame(dataPacket(6));
             loggedOff(s);
         },
         "ok", {"replay 5", "replay 7", "replay 6"}},
        {"duplicates do not end the exchange early", 1, 1500,
         [&](Script& s) { loggedOn(s).sendFrame(dataPacket(5)).sendFrame(dataPacket(5)).sendFrame(dataPacket(6)).stall(); },
         s_connectionLost, {"replay 5", "replay 6"}},
        {"a number that never comes", 1, 1500,
         [&](Script& s) { loggedOn(s).sendFrame(dataPacket(5)).sendFrame(dataPacket(7)).stall(); },
         s_connectionLost, {"replay 5", "replay 7"}},
        {"close mid-stream", 10, 1500,
         [&](Script& s) { loggedOn(s).sendFrame(dataPacket(5)).send(FakeReplayServer::frame(dataPacket(6)).substr(0, 9)); },
         s_connectionLost, {"replay 5"}},
        {"oversized frame", 10, 40,
         [&](Script& s) { loggedOn(s).sendFrame(dataPacket(5)).send(std::string("\x29\0", 2)).stall(); },
         "Received packet [size=41] exceeds established limits [maxSize=40] and thus can't be processed. Please, "
         "update settings to let Handler operate packets of greater sizes. ",
         {"replay 5"}},
        {"zero-length frame", 10, 1500,
         [&](Script& s) { loggedOn(s).send(std::string("\0\0", 2)).sendFrame(dataPacket(5)).stall(); },
         "Cannot construct packet over given buffer because it doesn't meet requirements on minimal size. Size of "
         "buffer is 0 byte(s), whereas packet must have at least 12 bytes. ",
         {}},
        {"logout answered by a heartbeat", 10, 1500,
         [&](Script& s) {
             // A heartbeat is tolerated during the replay but does not answer a logout. The three
             // packets were delivered before the failure and stay delivered.
             loggedOn(s).sendFrame(dataPacket(5)).sendFrame(dataPacket(6)).sendFrame(dataPacket(7));
             s.expectRequest().sendFrame(replyPacket(9, {s_heartbeat})).stall();
         },
         s_bad + "Unexpected reply [AdminHeartbeat12] received. ", {"replay 5", "replay 6", "replay 7"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh server, service and feed for each case keep a failed conversation from affecting
        // the next one. The script has to be in place before converse() connects.
        FakeReplayServer server;
        c.script(server.connection());
        TcpRecoveryService service(settings(c.servingTimeout));
        Recorder recorder;
        TcpFeed feed;
        aim(feed, server.port(), recorder);
        SharedPacketFactory factory(c.maxSize);
        EXPECT_EQ(c.result, converse(service, feed, factory, recorder, 5, 8));
        EXPECT_EQ(c.replays, recorder.replays());
        // Every case gets as far as a connection, so the log is not empty and back() is valid. The
        // disconnect must come last, after any error.
        EXPECT_EQ("disconnected", recorder.lines.back());
        EXPECT_FALSE(feed.connected());
        expectServiceFree(service, server.port());
    }
}

TEST(TcpRecoverySessionNetwork, DeadlineBoundsTheWholeConversation)
{
    using Script = FakeReplayServer::Script;
    // Built once outside the table, since the lambdas refer to it by reference and run later.
    const std::string login = FakeReplayServer::frame(replyPacket(1, {s_login}));
    struct Case
    {
        const char* name;
        std::function<void(Script&)> script;
    };
    const Case cases[] = {
        {"logon never answered", [](Script& s) { s.expectRequest().stall(); }},
        // Every byte comes well within a wait of the time left; the whole
        // 25-byte frame would take about 5 s.
        {"reply trickled byte by byte", [&](Script& s) { s.expectRequest().trickle(login, 200).stall(); }},
        {"replay trickled after a quick logon",
         [&](Script& s) {
             // The logon is answered in one piece, so most of the second is still left when the
             // replay begins. The trickle then has to hit the deadline set for the conversation as
             // a whole.
             s.expectRequest().send(login).expectRequest();
             s.trickle(FakeReplayServer::frame(dataPacket(5)), 200).stall();
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeReplayServer server;
        c.script(server.connection());
        TcpRecoveryService service(settings(1));
        Recorder recorder;
        TcpFeed feed;
        aim(feed, server.port(), recorder);
        SharedPacketFactory factory(1500);
        // Taken before the session exists, so connecting counts towards the measured time too.
        const auto start = std::chrono::steady_clock::now();
        // With a byte every 200 ms, a timer restarted on each read would not expire within its
        // second. Only a deadline fixed once for the conversation yields this text.
        EXPECT_EQ(s_connectionLost, converse(service, feed, factory, recorder, 5, 6));
        // One second allowed; far less than the trickle would need.
        EXPECT_LT(secondsSince(start), 2.5);
        expectServiceFree(service, server.port());
    }
}

TEST(TcpRecoverySessionNetwork, ConnectFailuresGiveTheServiceBack)
{
    // This server has no script; it only has to listen, both for the cases without time and for
    // the check that the service is free.
    FakeReplayServer server;
    struct Case
    {
        const char* name;
        int port;
        std::int32_t servingTimeout;
        // A raw pointer is enough because the texts are literals or a string of namespace scope,
        // which outlives the table.
        const char* resultPrefix;
    };
    // The three cases fail inside the session's constructor: a refused connection, and a serving
    // time of zero or less, which is over before any connection is made.
    const Case cases[] = {
        {"nothing listens", Quarn::Testing::closedTcpPort(), 10, "Cannot connect to 127.0.0.1 on port"},
        {"no time at all", server.port(), 0, s_connectionLost.c_str()},
        {"negative time", server.port(), -5, s_connectionLost.c_str()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpRecoveryService service(settings(c.servingTimeout));
        Recorder recorder;
        TcpFeed feed;
        aim(feed, c.port, recorder);
        SharedPacketFactory factory(1500);
        const std::string result = converse(service, feed, factory, recorder, 5, 6);
        // Finding the text at position 0 means the error starts with it. The connect error goes on
        // with details that are left open here.
        EXPECT_EQ(0u, result.find(c.resultPrefix)) << result;
        // A connection that was never made must be reported neither as connected nor as
        // disconnected.
        EXPECT_TRUE(recorder.lines.empty());
        EXPECT_FALSE(feed.connected());
        expectServiceFree(service, server.port());
    }
    // Only the check after the refused connect reached the server.
    EXPECT_TRUE(server.waitForFinishedConnections(1));
    // The two cases without time also fail in their check, before connecting, so they add nothing
    // to the count. Waiting for the finished connection first keeps the count from being read too
    // early.
    EXPECT_EQ(1, server.connections());
}

TEST(TcpRecoverySessionNetwork, SecondSessionWaitsForTheService)
{
    // The held session keeps the service for the whole first half, so the second one can only wait
    // its 300 ms and give up.
    HeldService held(300);
    Recorder recorder;
    TcpFeed feed;
    aim(feed, held.server.port(), recorder);
    SharedPacketFactory factory(1500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s_busy, converse(held.service, feed, factory, recorder, 5, 6));
    // The wait must really be served: an immediate refusal would give the same text but a shorter
    // time.
    EXPECT_GE(secondsSince(start), 0.3);
    EXPECT_TRUE(recorder.lines.empty());

    // Destroying the first session both disconnects its feed and gives the service back, so the
    // next session can start.
    held.first.reset();
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ((std::vector<std::string> {"connected", "disconnected"}), held.recorder.lines);
    EXPECT_EQ("ok", openSession(held.service, held.server.port()));
}

TEST(TcpRecoverySessionNetwork, WaiterTakesTheServiceWhenItIsGivenBack)
{
    // A minute of patience makes the outcome depend on the service being given back and not on the
    // timeout.
    HeldService held(60000);
    std::string waiterResult;
    // The thread may reach the service before or after the reset below; both orders must end in
    // "ok", so the test needs no synchronisation between them.
    std::thread waiter([&] { waiterResult = openSession(held.service, held.server.port()); });
    held.first.reset();
    // The join comes before the result is read, as the waiter writes that string on its own
    // thread.
    waiter.join();
    EXPECT_EQ("ok", waiterResult);
    // One connection belongs to the held session and one to the waiter, so both must have been
    // closed.
    EXPECT_TRUE(held.server.waitForFinishedConnections(2));
}

TEST(TcpRecoverySessionNetwork, ListenerExceptionsAreIgnored)
{
    // Overrides the four feed callbacks but not onReplay, so replays are still logged. Throwing an
    // int checks that exceptions not derived from std::exception are swallowed too; one escaping
    // from the session's destructor would terminate the program.
    class Throwing : public Recorder
    {
    public:
        void onConnected(const TcpFeed&) override { throw std::runtime_error("connected"); }
        void onDisconnected(const TcpFeed&) override { throw 1; }
        void onMessageSent(const TcpFeed&, const std::string&) override { throw std::runtime_error("sent"); }
        void onPacketReceived(const TcpFeed&, SharedPacket&) override { throw std::runtime_error("received"); }
    };
    FakeReplayServer server;
    server.connection()
        .expectRequest()
        .sendFrame(replyPacket(1, {s_login}))
        .expectRequest()
        .sendFrame(dataPacket(5))
        .expectRequest()
        .sendFrame(replyPacket(2, {s_logout}))
        .stall();
    TcpRecoveryService service(settings());
    Throwing recorder;
    TcpFeed feed;
    aim(feed, server.port(), recorder);
    SharedPacketFactory factory(1500);
    // An exception let through by the session would come back here as its own text, such as
    // "connected", in place of "ok".
    EXPECT_EQ("ok", converse(service, feed, factory, recorder, 5, 6));
    EXPECT_EQ((std::vector<std::string> {"replay 5"}), recorder.lines);
}

}
}
