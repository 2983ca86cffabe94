/*
 * Records handler callbacks as text lines, so that a replay can be compared with the live run, and
 * stages that live run. Callbacks append to lines_ under mutex_ and notify changed_; the test
 * blocks in waitForPacket() or waitForLine() and collects with take(). LoggedHandler scripts the
 * replay server, writes a configuration that points at its port, then builds and binds the
 * handler. recordLiveSession() starts that handler, publishes with the same packets lost on both
 * feeds, waits for the last number and stops.
 */
#include "cme/channel/tests/support/ReplaySession.h"

#include "cme/base/FileLogger.h"
#include "cme/books/BookText.h"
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

// Appends two lowercase digits per byte, high half first. The cast to unsigned char matters where
// char is signed: byte 0xa7 would be negative and index before s_digits, while as 167 it gives
// s_digits[10] and s_digits[7], "a7".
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

// The predicate is tested before the first wait, so a packet that ended earlier returns at once;
// false means 30 s passed without it. take() leaves lastEnded_ alone, so a recorder used for a
// second run would still satisfy waits with the numbers of the first.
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

bool LineRecorder::waitForLine(const std::string& line)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(30),
                             [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

// Takes mutex_, which is not recursive, so a caller must not hold it. The inner scope releases it
// before the notification, so a woken waiter does not have to wait for this thread to let go.
void LineRecorder::add(std::string line)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(std::move(line));
    }
    changed_.notify_all();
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
    // rfind from position 0 can match only at the start, so this is a prefix test and the rest of
    // the text may vary.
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

// Pushes its line itself instead of calling add(), so the line and lastEnded_ change under one
// lock and a waiter released by waitForPacket() finds the line too. The maximum keeps a late
// packet from moving the mark back: 21 ending after 40 leaves 40. A packet without a source counts
// as incremental.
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

namespace
{

// Each of the first `hangUps` connections takes one request and has no answer scripted; the next
// one answers logon, replay request and logout. Returning the server lets the constructor script
// it and read its port in one initializer.
FakeReplayServer& scripted(FakeReplayServer& server, const std::vector<std::vector<char>>& packets,
                           const std::set<std::uint32_t>& lost, int hangUps)
{
    for (int i = 0; i < hangUps; ++i)
        server.connection().expectRequest();
    FakeReplayServer::Script& script = server.connection();
    script.expectRequest().sendFrame(replyPacket(1, {AdminLogin15::templateId_})).expectRequest();
    // A set iterates upwards, so the frames go out in sequence order. Packets are numbered from 1
    // but stored from 0: lost packet 20 is packets.at(19), and 0 or a number past the end throws
    // std::out_of_range.
    for (std::uint32_t seqNumber : lost)
        script.sendFrame(packets.at(seqNumber - 1));
    script.expectRequest().sendFrame(replyPacket(1, {AdminLogout16::templateId_}));
    return server;
}

std::vector<TestConnection> withServer(unsigned portBase, const FakeReplayServer& server)
{
    std::vector<TestConnection> connections = fullChannel(portBase);
    connections.back().port = static_cast<unsigned>(server.port());
    return connections;
}

HandlerSettings loggedSettings(const Quarn::Testing::TempDirectory& configuration,
                               const std::vector<TestConnection>& connections,
                               const std::function<void(HandlerSettings&)>& tweak)
{
    HandlerSettings settings = loopbackSettings(writeConnectivity(configuration, 310, connections));
    settings.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 0;
    // Comes last, so the caller can override the interval above as well. The test is needed
    // because calling an empty std::function throws std::bad_function_call.
    if (tweak)
        tweak(settings);
    return settings;
}

FileLoggerSettings logTo(const std::string& directory)
{
    FileLoggerSettings settings;
    settings.filename = directory + "/Halvorn-Channel_310.log";
    return settings;
}

TcpRecoverySettings sampleAccount(int hangUps)
{
    TcpRecoverySettings settings;
    settings.username = "sample";
    settings.password = "sample";
    settings.reconnectAttempts = static_cast<std::uint32_t>(hangUps + 1);
    settings.reconnectInterval = 0;
    return settings;
}

}

// Members are built in the order the struct declares them, and the order matters: server before
// connections, which take its port; configuration before settings, whose file is written there;
// handler last, and so destroyed first, while the logger, service and engine bound to it still
// exist.
LoggedHandler::LoggedHandler(const std::string& directory, unsigned portBase,
                             const std::vector<std::vector<char>>& packets, const std::set<std::uint32_t>& lost,
                             int hangUps, bool tcp, LineRecorder& listener,
                             const std::function<void(HandlerSettings&)>& tweak)
    : connections(withServer(portBase, scripted(server, packets, lost, hangUps)))
    , settings(loggedSettings(configuration, connections, tweak))
    , logger(logTo(directory))
    , service(sampleAccount(hangUps))
    , engine(engineSettings(1))
    , handler(settings)
{
    handler.registerListener(listener);
    handler.registerMarketDataListener(listener);
    handler.registerSecurityListener(listener);
    handler.bindFeedEngine(engine);
    handler.bindLogger(logger);
    if (tcp)
        handler.bindTcpRecovery(service);
}

bool recordLiveSession(const std::string& directory, unsigned portBase,
                       const std::vector<std::vector<char>>& packets, const std::set<std::uint32_t>& lost,
                       LineRecorder& listener)
{
    LoggedHandler live(directory, portBase, packets, lost, 1, true, listener);
    SessionSettings session;
    session.joinRecovery = JoinRecoveryOptions::Disabled;
    session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
    // The handler starts before the exchange exists, so its feeds are up when packet 1 is sent;
    // join recovery is off and would not make up for a late start.
    if (!live.handler.start(session))
    {
        ADD_FAILURE() << "the live session did not start";
        return false;
    }
    FakeExchange exchange({live.connections[0].ip, static_cast<int>(live.connections[0].port)},
                          {live.connections[1].ip, static_cast<int>(live.connections[1].port)});
    FakeExchange::Faults faults;
    faults.lostOnA = lost;
    faults.lostOnB = lost;
    exchange.publish(packets, faults);
    const bool ended = listener.waitForPacket(static_cast<std::uint32_t>(packets.size()));
    // Stops before the result is judged, so a stalled run leaves a stopped handler too.
    live.handler.stop();
    EXPECT_TRUE(ended) << "the live session stalled";
    return ended;
}

}
