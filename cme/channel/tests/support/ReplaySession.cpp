#include "cme/channel/tests/support/ReplaySession.h"

#include "cme/books/BookText.h"
#include "cme/books/tests/support/TestMessages.h"
#include "cme/channel/base/FileLogger.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/channel/tests/support/FakeExchange.h"
#include "cme/network/TcpRecoveryService.h"
#include "cme/network/tests/support/FakeReplayServer.h"
#include "cme/protocol/AdminMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace Quarn::CME::Telq::Testing
{

namespace
{

constexpr std::int64_t s_tick = 250000000;
constexpr int s_depth = 5;

// The levels built so far and the RptSeq of one security.
struct SecurityScript
{
    std::int32_t id;
    int bids = 0;
    int asks = 0;
    std::uint32_t rptSeq = 0;
    std::uint32_t changes = 0;
};

BookEntrySpec nextEntry(SecurityScript& security)
{
    const std::int64_t base = 4500 * s_tick + security.id * 100 * s_tick;
    BookEntrySpec entry {'0', 0, 1};
    entry.securityId = security.id;
    entry.rptSeq = ++security.rptSeq;
    entry.orders = 1;
    if (security.bids < s_depth || security.asks < s_depth)
    {
        const bool bid = security.bids <= security.asks;
        int& count = bid ? security.bids : security.asks;
        ++count;
        entry.type = bid ? '0' : '1';
        entry.level = static_cast<std::uint8_t>(count);
        entry.price = bid ? base - count * s_tick : base + count * s_tick;
        entry.size = 10 * count;
        return entry;
    }
    const std::uint32_t n = security.changes++;
    const int level = 1 + static_cast<int>(n % s_depth);
    const bool bid = (n / s_depth) % 2 == 0;
    entry.type = bid ? '0' : '1';
    entry.action = 1;
    entry.level = static_cast<std::uint8_t>(level);
    entry.price = bid ? base - level * s_tick : base + level * s_tick;
    entry.size = static_cast<std::int32_t>(1 + n % 97);
    entry.orders = static_cast<std::int32_t>(1 + n % 7);
    return entry;
}

void hex(std::string& out, const char* data, std::size_t size)
{
    static const char s_digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i)
    {
        const auto byte = static_cast<unsigned char>(data[i]);
        out += s_digits[byte >> 4];
        out += s_digits[byte & 15];
    }
}

}

std::vector<std::vector<char>> bookSession(std::uint32_t count, int messagesPerPacket)
{
    std::vector<std::vector<char>> packets;
    SecurityScript securities[] = {{7}, {8}};
    SbeEncoder definitions(1, 1700000000000000000ull);
    for (const SecurityScript& security : securities)
    {
        DefinitionSpec spec;
        spec.securityId = security.id;
        spec.symbol = security.id == 7 ? "ESZ6" : "NQZ6";
        spec.securityGroup = security.id == 7 ? "ES" : "NQ";
        spec.asset = spec.securityGroup;
        spec.feedTypes = {{"GBX", s_depth}};
        appendDefinition<InstrumentDefinitionFuture54>(definitions, spec);
    }
    packets.push_back(definitions.packet());
    std::size_t turn = 0;
    for (std::uint32_t seqNumber = 2; seqNumber <= count; ++seqNumber)
    {
        SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber * 1000ull);
        for (int m = 0; m < messagesPerPacket; ++m)
        {
            SecurityScript& security = securities[turn++ % 2];
            appendBookRefresh(encoder, {nextEntry(security)}, m + 1 == messagesPerPacket ? 0x84 : 0x00);
        }
        packets.push_back(encoder.packet());
    }
    return packets;
}

bool LineRecorder::waitForPacket(std::uint32_t seqNumber)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return lastEnded_ >= seqNumber; });
}

std::vector<std::string> LineRecorder::take()
{
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
}

void LineRecorder::add(std::string line)
{
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(std::move(line));
}

void LineRecorder::onEndOfTcpRecovery(Handler&, const RecoveryCompletionArgs& args)
{
    add("onEndOfTcpRecovery " + std::to_string(args.status()) + " " + args.details());
}

void LineRecorder::onWarning(Handler&, const IssueArgs& args)
{
    if (args.id() == Issue::StartOrTcpRecoveryFailure || args.text().rfind("Cannot wait for packet", 0) == 0)
        return;
    add("onWarning " + std::to_string(args.id()) + " " + args.text());
}

void LineRecorder::onError(Handler&, const IssueArgs& args)
{
    add("onError " + std::to_string(args.id()) + " " + args.text());
}

void LineRecorder::onPacket(Handler&, const NetPacket& packet)
{
    add("onPacket " + std::to_string(packet.seqNumber()));
}

void LineRecorder::onEndOfPacket(Handler&, const NetPacket& packet)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back("onEndOfPacket " + std::to_string(packet.seqNumber()));
        lastEnded_ = packet.seqNumber();
    }
    changed_.notify_all();
}

void LineRecorder::message(unsigned templateId, const BinaryMessage& message)
{
    std::string line = "onMessage " + std::to_string(templateId) + " ";
    hex(line, message.data(), message.size());
    add(std::move(line));
}

void LineRecorder::onDefinition(Handler&, const Security& security, const MessageArgs<InstrumentDefinitionFuture54>&)
{
    add("onDefinition " + std::to_string(security.id) + " " + security.symbol);
}

void LineRecorder::onBookUpdate(Handler&, const Security& security,
                                const MbpBook<DirectPriceLevel, unsigned char>& book)
{
    std::string line = "onBookUpdate " + std::to_string(security.id) + " ";
    brief(line, book);
    line += "\n";
    toStr(line, book);
    add(std::move(line));
}

bool recordLiveSession(const std::string& directory, unsigned portBase,
                       const std::vector<std::vector<char>>& packets, const std::set<std::uint32_t>& lost,
                       LineRecorder& listener)
{
    FakeReplayServer server;
    server.connection().expectRequest();
    {
        FakeReplayServer::Script& script = server.connection();
        script.expectRequest().sendFrame(replyPacket(1, {AdminLogin15::templateId_})).expectRequest();
        for (std::uint32_t seqNumber : lost)
            script.sendFrame(packets.at(seqNumber - 1));
        script.expectRequest().sendFrame(replyPacket(1, {AdminLogout16::templateId_}));
    }
    std::vector<TestConnection> connections = fullChannel(portBase);
    connections.back().port = static_cast<unsigned>(server.port());
    const Quarn::Testing::TempDirectory configuration;
    HandlerSettings settings = loopbackSettings(writeConnectivity(configuration, 310, connections));
    // A lost packet is given up at once: the packets behind it are all sent.
    settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;

    FileLoggerSettings logSettings;
    logSettings.filename = directory + "/Halvorn-Channel_310.log";
    FileLogger logger(logSettings);
    TcpRecoverySettings tcpSettings;
    tcpSettings.username = "sample";
    tcpSettings.password = "sample";
    tcpSettings.reconnectAttempts = 2;
    tcpSettings.reconnectInterval = 0;
    TcpRecoveryService service(tcpSettings);
    FeedEngine engine(engineSettings(1));
    Handler handler(settings);
    handler.registerListener(listener);
    handler.registerMarketDataListener(listener);
    handler.registerSecurityListener(listener);
    handler.bindFeedEngine(engine);
    handler.bindTcpRecovery(service);
    handler.bindLogger(logger);

    SessionSettings session;
    session.joinRecovery = JoinRecoveryOptions::Disabled;
    session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
    if (!handler.start(session))
    {
        ADD_FAILURE() << "the live session did not start";
        return false;
    }
    FakeExchange exchange({connections[0].ip, static_cast<int>(connections[0].port)},
                          {connections[1].ip, static_cast<int>(connections[1].port)});
    FakeExchange::Faults faults;
    faults.lostOnA = lost;
    faults.lostOnB = lost;
    exchange.publish(packets, faults);
    const bool ended = listener.waitForPacket(static_cast<std::uint32_t>(packets.size()));
    handler.stop();
    EXPECT_TRUE(ended) << "the live session stalled";
    return ended;
}

}
