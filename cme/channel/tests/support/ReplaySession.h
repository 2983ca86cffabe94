// A session to record and replay: a listener that writes every callback replay must reproduce
// as one line, and a live run of the script through the fake exchange with a
// gap the channel recovers over TCP from a scripted replay server, logged by
// a FileLogger.
//
//   LineRecorder live;
//   recordLiveSession(directory.path(), 38800, bookSession(60, 3), {20, 21, 22}, live);
//   ... replay gatherLogFiles(files, 310, directory.path()) into a fresh handler ...
#pragma once

#include "cme/base/FileLogger.h"
#include "cme/channel/Handler.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/MarketDataListener.h"
#include "cme/channel/SecurityListener.h"
#include "cme/channel/tests/support/BookSession.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/network/TcpRecoveryService.h"
#include "cme/network/tests/support/FakeReplayServer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// Writes as one line each packet, recovery begin and end, message (template id and the message's
// bytes in hexadecimal), definition, direct book update (brief and table),
// TCP recovery begin and end, and every warning and error except those
// replay does not reproduce: failed TCP attempts (warning 7) and the
// incremental receiver giving up on a packet.
class LineRecorder : public HandlerListener, public MarketDataListener, public SecurityListener
{
public:
    // Waits (at most 30 s) until incremental packet `seqNumber` (or a later
    // one) has ended.
    bool waitForPacket(std::uint32_t seqNumber);
    // Waits (at most 30 s) until `line` is recorded (not taken yet).
    bool waitForLine(const std::string& line);
    std::vector<std::string> take();

    void onTcpRecovery(Handler&) override { add("onTcpRecovery"); }
    void onEndOfTcpRecovery(Handler&, const RecoveryCompletionArgs& args) override;
    void onInstrumentRecovery(Handler&) override { add("onInstrumentRecovery"); }
    void onEndOfInstrumentRecovery(Handler&, const RecoveryCompletionArgs& args) override;
    void onMarketRecovery(Handler&) override { add("onMarketRecovery"); }
    void onEndOfMarketRecovery(Handler&, const RecoveryCompletionArgs& args) override;
    void onRealtimeProcessing(Handler&) override { add("onRealtimeProcessing"); }
    void onEndOfRealtimeProcessing(Handler&) override { add("onEndOfRealtimeProcessing"); }
    void onWarning(Handler&, const IssueArgs& args) override;
    void onError(Handler&, const IssueArgs& args) override;
    void onPacket(Handler&, const NetPacket& packet) override;
    void onEndOfPacket(Handler&, const NetPacket& packet) override;
#define QUARN_CME_LINE_RECORDER_PAIR(Message)                                                                         \
    void onMessage(Handler&, const MessageArgs<Message>& args) override { message(Message::templateId_, args.message); } \
    void onEndOfMessage(Handler&, const MessageArgs<Message>&) override {}
    QUARN_CME_MARKET_DATA_MESSAGES(QUARN_CME_LINE_RECORDER_PAIR)
#undef QUARN_CME_LINE_RECORDER_PAIR
    void onDefinition(Handler&, const Security& security,
                      const MessageArgs<InstrumentDefinitionFuture54>& args) override;
    void onBookUpdate(Handler&, const Security& security,
                      const MbpBook<DirectPriceLevel, unsigned char>& book) override;
    void onBookUpdate(Handler&, const Security& security, const MboBook& book) override;

protected:
    void add(std::string line);
    // The packet being processed (set by onPacket), for checks of what it
    // reports.
    const NetFeed* currentSource_ = nullptr;
    std::uint32_t currentSeqNumber_ = 0;

private:
    void message(unsigned templateId, const BinaryMessage& message);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::uint32_t lastEnded_ = 0;
};

// A live handler of channel 310 and what it is logged and recovered with:
// a FileLogger writing <directory>/Halvorn-Channel_310.log; the feeds of
// fullChannel(portBase), whose TCP connection leads to a replay server that
// hangs up after the logon `hangUps` times, then answers one replay request
// with the packets numbered in `lost`; with `tcp`, a TCP recovery service
// (hangUps + 1 attempts) bound to it; an engine of one worker; `listener`
// registered for everything. A lost packet is given up at once, so the
// packets behind it are all sent. `tweak` changes the settings.
struct LoggedHandler
{
    LoggedHandler(const std::string& directory, unsigned portBase, const std::vector<std::vector<char>>& packets,
                  const std::set<std::uint32_t>& lost, int hangUps, bool tcp, LineRecorder& listener,
                  const std::function<void(HandlerSettings&)>& tweak = nullptr);

    FakeReplayServer server;
    std::vector<TestConnection> connections;
    Quarn::Testing::TempDirectory configuration;
    HandlerSettings settings;
    FileLogger logger;
    TcpRecoveryService service;
    FeedEngine engine;
    Handler handler;
};

// Runs `packets` live on channel 310: a FileLogger writing
// <directory>/Halvorn-Channel_310.log, the fake exchange publishing on the
// A and B incremental feeds on groups of `portBase`, join recovery
// disabled, ContinueProcessing. The packets of `lost` never reach either
// feed; the channel fetches them from a replay server whose first
// connection hangs up after the logon (a failed attempt) and whose second
// replays them. `listener` is registered for everything; the run ends
// once the last packet has been processed, with the handler stopped and
// the log closed. False (with a test failure) when the run stalls.
bool recordLiveSession(const std::string& directory, unsigned portBase,
                       const std::vector<std::vector<char>>& packets, const std::set<std::uint32_t>& lost,
                       LineRecorder& listener);

}
