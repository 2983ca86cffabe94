#include "cme/channel/tests/support/ReplaySession.h"

#include "cme/books/BookText.h"
#include "cme/channel/base/FileLogger.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/channel/tests/support/FakeExchange.h"
#include "cme/network/TcpRecoveryService.h"
#include "cme/network/tests/support/FakeReplayServer.h"
#include "cme/protocol/AdminMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace Quarn::CME::Telq::Testing
{

namespace
{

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

bool LineRecorder::waitForPacket(std::uint32_t seqNumber)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return lastEnded_ >= seqNumber; });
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

void LineRecorder::onEndOfInstrumentRecovery(Handler&, const RecoveryCompletionArgs& args)
{
    add("onEndOfInstrumentRecovery " + std::to_string(args.status()) + " " + args.details());
}

void LineRecorder::onEndOfMarketRecovery(Handler&, const RecoveryCompletionArgs& args)
{
    add("onEndOfMarketRecovery " + std::to_string(args.status()) + " " + args.details());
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
    currentSource_ = packet.source();
    currentSeqNumber_ = packet.seqNumber();
    add("onPacket " + std::to_string(packet.seqNumber()) + (packet.source() != nullptr ? " " + packet.source()->id : ""));
}

void LineRecorder::onEndOfPacket(Handler&, const NetPacket& packet)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back("onEndOfPacket " + std::to_string(packet.seqNumber()));
        // The numbers of the incremental stream only: recovery feeds number
        // their own packets.
        const NetFeed* source = packet.source();
        if (source == nullptr || source->type == NetFeedType::Incremental || source->type == NetFeedType::Historical)
            lastEnded_ = std::max(lastEnded_, packet.seqNumber());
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

void LineRecorder::onBookUpdate(Handler&, const Security& security, const MboBook& book)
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
