// TCP recovery of incremental gaps against scripted replay servers on
// 127.0.0.1: chunks of the range, attempts over the connections, the drain
// of the queue, replies out of sequence or twice, replayed packets that fail
// to process, and no service or no attempt at all.
#include "cme/channel/tests/support/RecoveryRig.h"
#include "cme/network/TcpRecoveryService.h"
#include "cme/network/tests/support/FakeReplayServer.h"
#include "cme/protocol/AdminMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::FakeReplayServer;
using Testing::heartbeatPacket;
using Testing::RealtimeRig;
using Testing::replyPacket;
using Lines = std::vector<std::string>;

const std::string s_cannot = "Cannot recover missed packets using TCP recovery service. ";
const std::string s_lost = "Connection has been closed or time allocated for serving request has exceeded.";

// The realtime recorder with the TCP recovery's own callbacks, the
// beginnings and ends of the other recoveries, and the connection events of
// feeds when asked for.
class TcpRecorder : public Testing::RealtimeRecorder
{
public:
    bool feedEvents = false;
    void onFeedConnected(Handler&, const NetFeed& feed) override
    {
        if (feedEvents)
            lines.push_back("onFeedConnected " + feed.id);
    }
    void onFeedDisconnected(Handler&, const NetFeed& feed) override
    {
        if (feedEvents)
            lines.push_back("onFeedDisconnected " + feed.id);
    }
    void onInstrumentRecovery(Handler&) override { lines.push_back("onInstrumentRecovery"); }
    void onEndOfInstrumentRecovery(Handler&, const RecoveryCompletionArgs& args) override
    {
        lines.push_back("onEndOfInstrumentRecovery " + std::to_string(args.status()));
    }
    void onMarketRecovery(Handler&) override { lines.push_back("onMarketRecovery"); }
    void onTcpRecovery(Handler&) override { lines.push_back("onTcpRecovery"); }
    void onEndOfTcpRecovery(Handler&, const RecoveryCompletionArgs& args) override
    {
        lines.push_back(std::string("onEndOfTcpRecovery ")
                        + (args.status() == RecoveryCompletionStatus::Succeeded ? "Succeeded" : "Failed ")
                        + args.details());
    }
};

// The lines without receive events, messages and the incremental receiver's
// giving up on a packet (the gap follows), each run of consecutive
// packets as one "onPacket first-last" line.
Lines summary(const Lines& lines)
{
    Lines kept;
    long runFirst = -1;
    long runLast = -1;
    auto flush = [&] {
        if (runFirst < 0)
            return;
        kept.push_back("onPacket " + std::to_string(runFirst)
                       + (runLast != runFirst ? "-" + std::to_string(runLast) : std::string()));
        runFirst = runLast = -1;
    };
    for (const std::string& line : lines)
    {
        if (line.rfind("onFeedPacket", 0) == 0 || line.rfind("onMessage", 0) == 0
            || line.rfind("onEndOfMessage", 0) == 0 || line.rfind("onEndOfPacket", 0) == 0
            || line.rfind("onWarning 6 310 Cannot wait for packet", 0) == 0)
            continue;
        if (line.rfind("onPacket ", 0) == 0)
        {
            const long number = std::stol(line.substr(9));
            if (runFirst >= 0 && number == runLast + 1)
            {
                runLast = number;
                continue;
            }
            flush();
            runFirst = runLast = number;
            continue;
        }
        flush();
        kept.push_back(line);
    }
    flush();
    return kept;
}

// "first/last" of every replay request the server received.
Lines replayRanges(const FakeReplayServer& server)
{
    Lines ranges;
    for (const std::string& request : server.requests())
    {
        const std::size_t first = request.find("\x01" "1182=");
        const std::size_t last = request.find("\x01" "1183=");
        if (first == std::string::npos || last == std::string::npos)
            continue;
        ranges.push_back(request.substr(first + 6, request.find('\x01', first + 1) - first - 6) + "/"
                         + request.substr(last + 6, request.find('\x01', last + 1) - last - 6));
    }
    return ranges;
}

// A packet of `seqNumber` whose only message claims more bytes than the
// packet holds: walking it fails.
std::vector<char> brokenPacket(std::uint32_t seqNumber)
{
    std::vector<char> bytes = heartbeatPacket(seqNumber);
    bytes[12] = '\xff';
    bytes[13] = '\x7f';
    return bytes;
}

// Logon, the given reply packets to the replay request, logout.
void scriptConversation(FakeReplayServer& server, const std::vector<std::vector<char>>& replies)
{
    FakeReplayServer::Script& script = server.connection();
    script.expectRequest().sendFrame(replyPacket(1, {AdminLogin15::templateId_})).expectRequest();
    for (const std::vector<char>& reply : replies)
        script.sendFrame(reply);
    script.expectRequest().sendFrame(replyPacket(1, {AdminLogout16::templateId_}));
}

std::vector<std::vector<char>> heartbeats(std::uint32_t first, std::uint32_t end)
{
    std::vector<std::vector<char>> packets;
    for (std::uint32_t number = first; number < end; ++number)
        packets.push_back(heartbeatPacket(number));
    return packets;
}

// A detached channel of 310 on `servers.size()` historical connections (none:
// no service bound), recording into one recorder.
struct TcpRig
{
    TcpRig(std::size_t serverCount, std::uint32_t attempts,
           GapAndErrorHandlingOptions::Enum gap = GapAndErrorHandlingOptions::ContinueProcessing,
           JoinRecoveryOptions::Enum join = JoinRecoveryOptions::Disabled, bool bindService = true)
    {
        TcpRecoverySettings settings;
        settings.username = "trader";
        settings.password = "secret";
        settings.reconnectAttempts = attempts;
        settings.reconnectInterval = 0;
        settings.servingTimeout = 10;
        service = std::make_unique<TcpRecoveryService>(settings);
        std::vector<ConnectionInfo> historical;
        for (std::size_t i = 0; i < serverCount; ++i)
        {
            servers.push_back(std::make_unique<FakeReplayServer>());
            ConnectionInfo connection;
            connection.type = NetFeedType::Historical;
            connection.id = "310H" + std::to_string(i + 1);
            connection.hostIp = "127.0.0.1";
            connection.port = static_cast<std::uint32_t>(servers.back()->port());
            historical.push_back(connection);
        }
        rig.channel.listener(recorder);
        rig.channel.feedListener(recorder);
        rig.channel.marketDataListener(recorder);
        if (bindService)
            rig.channel.tcpRecovery(*service);
        EXPECT_TRUE(rig.channel.startDetached(Testing::session(join, gap, MarketRecoveryOptions::BothMboAndMbp),
                                              historical));
    }

    Lines take() { return summary(recorder.take()); }

    // The channel goes first: it reports its stop to the recorder and
    // closes its TCP feeds.
    TcpRecorder recorder;
    std::unique_ptr<TcpRecoveryService> service;
    std::vector<std::unique_ptr<FakeReplayServer>> servers;
    // Packets beyond the next one are handed on at once, to the gap.
    Testing::RecoveryRig rig {
        [](HandlerSettings& settings) { settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0; }};
};

std::string gapLine(std::uint32_t first, std::uint32_t last)
{
    return "onWarning 6 310 Gap [" + std::to_string(first) + "," + std::to_string(last)
           + "] detected in incremental data. ";
}

TEST(TcpRecovery, LongGapIsAskedForInChunksOf2000)
{
    TcpRig tcp(1, 1);
    scriptConversation(*tcp.servers[0], heartbeats(1000, 3000));
    scriptConversation(*tcp.servers[0], heartbeats(3000, 5000));
    scriptConversation(*tcp.servers[0], heartbeats(5000, 5500));
    tcp.rig.sendHeartbeat(999);
    tcp.take();
    tcp.rig.sendHeartbeat(5500);
    // Its twin's copy: a jump beyond the interval is followed on it.
    tcp.rig.sendHeartbeat(5500, &tcp.rig.feedB);
    EXPECT_EQ((Lines {gapLine(1000, 5500), "onEndOfRealtimeProcessing", "onTcpRecovery", "onPacket 1000-5500",
                      "onEndOfTcpRecovery Succeeded", "onRealtimeProcessing"}),
              tcp.take());
    EXPECT_EQ((Lines {"1000/2999", "3000/4999", "5000/5499"}), replayRanges(*tcp.servers[0]));
    EXPECT_EQ(3, tcp.servers[0]->connections());
    const Lines log = tcp.rig.logger.take();
    for (const char* text : {"Recovering missed packets using TCP recovery service. ",
                             "Finished recovering missed packets using TCP recovery service. "})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(1, std::count_if(log.begin(), log.end(),
                                   [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
}

TEST(TcpRecovery, AttemptsTable)
{
    // Servers play the connections scripted for them in order.
    struct Case
    {
        const char* name;
        std::size_t servers;
        std::uint32_t attempts;
        GapAndErrorHandlingOptions::Enum gap;
        // By server: connections that hang up after the logon, then the
        // conversations.
        std::vector<int> hangUps;
        std::vector<std::vector<std::vector<std::vector<char>>>> scripts;
        Lines expected;
        std::vector<int> connections;
    };
    const std::string lost = "onWarning 7 310 " + s_cannot + s_lost;
    const auto continueProcessing = GapAndErrorHandlingOptions::ContinueProcessing;
    const auto recoverMarket = GapAndErrorHandlingOptions::RecoverMarketState;
    const Case cases[] = {
        {"round robin over three connections, five attempts", 3, 5, continueProcessing, {2, 2, 1}, {},
         {gapLine(3, 6), "onEndOfRealtimeProcessing", "onTcpRecovery", lost, lost, lost, lost,
          "onError 7 310 " + s_cannot + s_lost, "onEndOfTcpRecovery Failed " + s_cannot + s_lost, "onPacket 6",
          "onRealtimeProcessing"},
         {2, 2, 1}},
        {"success on the second attempt", 2, 3, continueProcessing, {1, 0}, {{}, {heartbeats(3, 6)}},
         {gapLine(3, 6), "onEndOfRealtimeProcessing", "onTcpRecovery", lost, "onPacket 3-6",
          "onEndOfTcpRecovery Succeeded", "onRealtimeProcessing"},
         {1, 1}},
        {"out of sequence fails the attempt; twice is once; the retry ignores what was processed", 1, 2,
         continueProcessing, {0},
         {{{heartbeatPacket(3), heartbeatPacket(3), heartbeatPacket(5)}, heartbeats(3, 6)}},
         {gapLine(3, 6), "onEndOfRealtimeProcessing", "onTcpRecovery", "onPacket 3",
          "onWarning 7 310 " + s_cannot + "Replayed packet [seqNumber=5] does not follow packet [seqNumber=3]. ",
          "onPacket 4-6", "onEndOfTcpRecovery Succeeded", "onRealtimeProcessing"},
         {2}},
        {"a failing packet counts as processed under ContinueProcessing", 1, 1, continueProcessing, {0},
         {{{heartbeatPacket(3), brokenPacket(4), heartbeatPacket(5)}}},
         {gapLine(3, 6), "onEndOfRealtimeProcessing", "onTcpRecovery", "onPacket 3-4",
          "onError 4 310 Not enough data to retrieve SBE message. ", "onPacket 5-6",
          "onEndOfTcpRecovery Succeeded", "onRealtimeProcessing"},
         {1}},
        {"a failing packet ends the recovery under RecoverMarketState", 1, 3, recoverMarket, {0},
         {{{heartbeatPacket(3), brokenPacket(4), heartbeatPacket(5)}}},
         {gapLine(3, 6), "onEndOfRealtimeProcessing", "onTcpRecovery", "onPacket 3-4",
          "onError 4 310 Not enough data to retrieve SBE message. ",
          "onError 7 310 Not enough data to retrieve SBE message. ",
          "onEndOfTcpRecovery Failed Not enough data to retrieve SBE message. ", "onMarketRecovery"},
         {1}},
        {"no attempt allowed", 1, 0, continueProcessing, {0}, {},
         {gapLine(3, 6), "onEndOfRealtimeProcessing", "onTcpRecovery",
          "onError 7 310 " + s_cannot + "No attempt is allowed by TCP recovery settings [reconnectAttempts=0]. ",
          "onEndOfTcpRecovery Failed " + s_cannot
              + "No attempt is allowed by TCP recovery settings [reconnectAttempts=0]. ",
          "onPacket 6", "onRealtimeProcessing"},
         {0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpRig tcp(c.servers, c.attempts, c.gap);
        for (std::size_t i = 0; i < c.hangUps.size(); ++i)
        {
            for (int k = 0; k < c.hangUps[i]; ++k)
                tcp.servers[i]->connection().expectRequest();
        }
        for (std::size_t i = 0; i < c.scripts.size(); ++i)
        {
            for (const auto& conversation : c.scripts[i])
                scriptConversation(*tcp.servers[i], conversation);
        }
        tcp.rig.sendHeartbeat(1);
        tcp.rig.sendHeartbeat(2);
        tcp.take();
        tcp.rig.sendHeartbeat(6);
        // Its twin's copy: a jump beyond the interval is followed on it.
        tcp.rig.sendHeartbeat(6, &tcp.rig.feedB);
        EXPECT_EQ(c.expected, tcp.take());
        for (std::size_t i = 0; i < c.connections.size(); ++i)
        {
            // A closed connection is counted once the server has played it.
            EXPECT_TRUE(tcp.servers[i]->waitForFinishedConnections(c.connections[i]));
            EXPECT_EQ(c.connections[i], tcp.servers[i]->connections()) << "server " << i + 1;
        }
    }
}

TEST(TcpRecovery, WithoutServiceTheGapGoesToGapHandling)
{
    TcpRig tcp(1, 3, GapAndErrorHandlingOptions::ContinueProcessing, JoinRecoveryOptions::Disabled, false);
    tcp.rig.sendHeartbeat(1);
    tcp.take();
    tcp.rig.sendHeartbeat(4);
    // Its twin's copy: a jump beyond the interval is followed on it.
    tcp.rig.sendHeartbeat(4, &tcp.rig.feedB);
    EXPECT_EQ((Lines {gapLine(2, 4), "onEndOfRealtimeProcessing", "onPacket 4", "onRealtimeProcessing"}), tcp.take());
    EXPECT_EQ(0, tcp.servers[0]->connections());
}

TEST(TcpRecovery, GapInTheDrainIsRecoveredWhileTheDrainGoesOn)
{
    // The join waits for an instrument recovery, so packets queue; its end
    // drains them, and the drain meets the gap [4,5).
    TcpRig tcp(1, 1, GapAndErrorHandlingOptions::ContinueProcessing, JoinRecoveryOptions::Instruments);
    scriptConversation(*tcp.servers[0], heartbeats(4, 5));
    for (std::uint32_t number : {2u, 3u, 5u, 6u})
        tcp.rig.sendHeartbeat(number);
    tcp.take();
    ASSERT_TRUE(tcp.rig.channel.realtime().suspended());
    tcp.rig.sendInstrument(Testing::instrumentPacket(1, {{7, 1}}));
    EXPECT_EQ((Lines {"onPacket 1", "onEndOfInstrumentRecovery 0", "onPacket 2-3", gapLine(4, 5),
                      "onEndOfRealtimeProcessing", "onTcpRecovery", "onPacket 4", "onEndOfTcpRecovery Succeeded",
                      "onRealtimeProcessing", "onPacket 5-6"}),
              tcp.take());
    EXPECT_FALSE(tcp.rig.channel.realtime().suspended());
}

// The instrument recovery of the join ends and the queue 3, 4, 6, 7, 9, 10
// is drained. 6 reveals the gap [5,6), which a TCP recovery fills; the drain
// goes on, and 9 reveals [8,9): a second TCP recovery begins while the
// drain after the first one runs. When it succeeds, the drain ends the
// queue and processing runs; when it fails under RecoverMarketState, the
// market recovery begins and 9 and 10 wait in the queue for it.
TEST(TcpRecovery, SecondGapInTheDrainAfterARecovery)
{
    struct Case
    {
        const char* name;
        bool secondSucceeds;
        Lines expected;
        bool suspended;
        std::uint32_t lastProcessed;
    };
    const std::string failed = s_cannot + s_lost;
    const Lines firstRecovery = {"onPacket 1", "onEndOfInstrumentRecovery 0", "onPacket 3-4", gapLine(5, 6),
                                 "onEndOfRealtimeProcessing", "onTcpRecovery", "onPacket 5",
                                 "onEndOfTcpRecovery Succeeded", "onRealtimeProcessing", "onPacket 6-7",
                                 gapLine(8, 9), "onEndOfRealtimeProcessing", "onTcpRecovery"};
    const auto with = [&](const Lines& rest) {
        Lines lines = firstRecovery;
        lines.insert(lines.end(), rest.begin(), rest.end());
        return lines;
    };
    const Case cases[] = {
        {"the second recovery succeeds", true,
         with({"onPacket 8", "onEndOfTcpRecovery Succeeded", "onRealtimeProcessing", "onPacket 9-10"}), false, 10},
        {"the second recovery fails into a market recovery", false,
         with({"onError 7 310 " + failed, "onEndOfTcpRecovery Failed " + failed, "onMarketRecovery"}), true, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpRig tcp(1, 1, GapAndErrorHandlingOptions::RecoverMarketState, JoinRecoveryOptions::Instruments);
        scriptConversation(*tcp.servers[0], heartbeats(5, 6));
        if (c.secondSucceeds)
            scriptConversation(*tcp.servers[0], heartbeats(8, 9));
        else
            tcp.servers[0]->connection().expectRequest();
        for (std::uint32_t number : {3u, 4u, 6u, 7u, 9u, 10u})
            tcp.rig.sendHeartbeat(number);
        EXPECT_EQ((Lines {"onInstrumentRecovery"}), tcp.take());
        tcp.rig.sendInstrument(Testing::instrumentPacket(1, {{1, 1}}));
        EXPECT_EQ(c.expected, tcp.take());
        EXPECT_EQ(c.suspended, tcp.rig.channel.realtime().suspended());
        EXPECT_EQ(c.lastProcessed, tcp.rig.channel.realtime().lastSeqNumber());
        EXPECT_EQ(c.suspended ? 2u : 0u, tcp.rig.channel.realtime().queuedCount());
        EXPECT_EQ(c.secondSucceeds ? RecoveryState::Idle : RecoveryState::Running,
                  tcp.rig.channel.recovery().marketRecovery().state());
    }
}

TEST(TcpRecovery, StopFromACallbackEndsTheRecoveryQuietly)
{
    TcpRig tcp(1, 3);
    scriptConversation(*tcp.servers[0], heartbeats(3, 6));
    tcp.rig.sendHeartbeat(1);
    tcp.rig.sendHeartbeat(2);
    tcp.take();
    tcp.recorder.feedEvents = true;
    tcp.recorder.messageHook = [&](Handler&, unsigned) {
        if (tcp.rig.channel.realtime().lastSeqNumber() == 4)
            tcp.rig.channel.stop();
    };
    tcp.rig.sendHeartbeat(6);
    // Its twin's copy: a jump beyond the interval is followed on it.
    tcp.rig.sendHeartbeat(6, &tcp.rig.feedB);
    EXPECT_EQ((Lines {gapLine(3, 6), "onEndOfRealtimeProcessing", "onTcpRecovery", "onFeedConnected 310H1",
                      "onPacket 3-4", "onStopped"}),
              tcp.take());
    EXPECT_EQ(ChannelModel::State::Stopped, tcp.rig.channel.state());
}

}
}
