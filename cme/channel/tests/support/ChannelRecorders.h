// Recorders for channel tests: a logger that keeps each record as one line,
// a handler and feed listener that write each callback as one line (with
// hooks that run inside chosen callbacks), and a connectivity file written
// into a temporary directory.
//
//   onStarted
//   onError 7 310 Cannot start market data processing. ...
//   onFeedConnected 310IA
#pragma once

#include "cme/base/Logger.h"
#include "cme/channel/Handler.h"
#include "tests/support/TempDirectory.h"

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// Keeps every record as "<Category> <source> <text>".
class CapturingLogger : public Logger, private LogEntry
{
public:
    LogEntry* addEntry(LogSeverity::Enum severity) override;

    // The lines recorded since the last call.
    std::vector<std::string> take();

    // Records less important than this are not wanted. Default Debug (all).
    LogSeverity::Enum level = LogSeverity::Debug;
    // Runs first in each addEntry, with the severity asked for; may throw,
    // as a client's logger may (a full disk, no memory).
    std::function<void(LogSeverity::Enum)> entryHook;

private:
    void category(LogCategory::Enum category) override { category_ = category; }
    void source(const StrRef& source) override { source_ = source.str(); }
    std::string& message() override { return message_; }
    void commit() override;

    std::mutex mutex_;
    std::vector<std::string> lines_;
    LogCategory::Enum category_ = LogCategory::Info;
    std::string source_;
    std::string message_;
};

// Writes every HandlerListener and FeedListener callback as one line. A hook
// set for a callback runs inside it, after the line is written.
class RecordingListener : public HandlerListener, public FeedListener
{
public:
    std::vector<std::string> take();
    // Waits until `line` is recorded (not taken yet); false when it does
    // not come within 5 s.
    bool waitForLine(const std::string& line);

    std::function<void(Handler&)> startedHook;
    std::function<void(Handler&)> stoppedHook;
    std::function<void(Handler&, const IssueArgs&)> issueHook;

    void onStarted(Handler& handler) override;
    void onStopped(Handler& handler) override;
    void onInstrumentRecovery(Handler&) override { add("onInstrumentRecovery"); }
    void onEndOfInstrumentRecovery(Handler&, const RecoveryCompletionArgs& args) override;
    void onMarketRecovery(Handler&) override { add("onMarketRecovery"); }
    void onEndOfMarketRecovery(Handler&, const RecoveryCompletionArgs& args) override;
    void onTcpRecovery(Handler&) override { add("onTcpRecovery"); }
    void onEndOfTcpRecovery(Handler&, const RecoveryCompletionArgs& args) override;
    void onRealtimeProcessing(Handler&) override { add("onRealtimeProcessing"); }
    void onEndOfRealtimeProcessing(Handler&) override { add("onEndOfRealtimeProcessing"); }
    void onWarning(Handler& handler, const IssueArgs& args) override;
    void onError(Handler& handler, const IssueArgs& args) override;

    void onFeedConnected(Handler&, const NetFeed& feed) override { add("onFeedConnected " + feed.id); }
    void onFeedDisconnected(Handler&, const NetFeed& feed) override { add("onFeedDisconnected " + feed.id); }
    void onFeedPacket(Handler&, const NetPacket& packet) override;

private:
    void add(const std::string& line);
    void completion(const char* operation, const RecoveryCompletionArgs& args);
    void issue(const char* operation, Handler& handler, const IssueArgs& args);

    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

// One connection of a connectivity file.
struct TestConnection
{
    std::string id;
    // "I", "N", "S", "SMBO" or "H".
    std::string feedType;
    char role = 'A';
    std::string ip;
    unsigned port = 0;
    std::string hostIp;
};

// Writes a connectivity file holding channel `channel` with the
// connections into `directory`; returns its path.
std::string writeConnectivity(const Quarn::Testing::TempDirectory& directory, unsigned channel,
                              const std::vector<TestConnection>& connections);

// The A and B connections of every multicast feed type of channel 310 on
// groups 239.255.38.x (port base + 1 to 8), and one TCP connection.
std::vector<TestConnection> fullChannel(unsigned portBase);

// Feed engine settings with `threadCount` workers (0: sockets are joined
// but never read).
FeedEngineSettings engineSettings(std::uint32_t threadCount);

SessionSettings session(JoinRecoveryOptions::Enum join, GapAndErrorHandlingOptions::Enum gap,
                        MarketRecoveryOptions::Enum market);

// Settings of channel 310 reading `connectivity`, whose feeds join on
// 127.0.0.1 with heartbeats of 7 (incremental), 11 (instrument), 13
// (snapshot) and 17 (MBO snapshot) seconds.
HandlerSettings loopbackSettings(const std::string& connectivity);

// A handler of channel 310 over a connectivity file of fullChannel(portBase)
// with loopbackSettings (changed by `tweak` when given), on an engine of
// `threadCount` workers; the recorder is its handler and feed listener and
// the logger its logger.
struct HandlerRig
{
    explicit HandlerRig(unsigned portBase, const std::function<void(HandlerSettings&)>& tweak = nullptr,
                        std::uint32_t threadCount = 0);

    Quarn::Testing::TempDirectory directory;
    HandlerSettings settings;
    FeedEngine engine;
    CapturingLogger logger;
    RecordingListener recorder;
    Handler handler;
};

}
