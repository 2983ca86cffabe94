/*
 * Turns log records and handler callbacks into text lines a test can compare, and sets up a
 * handler for channel 310 over the loopback interface. The logger and the listener each keep their
 * lines under their own mutex. The settings helpers build on one another: fullChannel lists the
 * connections, writeConnectivity puts them in a file, loopbackSettings points at that file, and
 * HandlerRig joins the result with an engine, a logger and a recorder. HandlerRig only wires these
 * up; the test starts the handler itself.
 */
#include "cme/channel/tests/support/ChannelRecorders.h"

#include <algorithm>
#include <chrono>

namespace Quarn::CME::Telq::Testing
{

LogEntry* CapturingLogger::addEntry(LogSeverity::Enum severity)
{
    // Runs before the lock is taken, so a hook that throws leaves the mutex free.
    if (entryHook)
        entryHook(severity);
    // Higher values are less important. The null return comes before the lock, so a refused record
    // needs no commit.
    if (severity > level)
        return nullptr;
    // Held until commit: one record at a time, as a file logger does.
    mutex_.lock();
    category_ = LogCategory::Info;
    source_.clear();
    message_.clear();
    return this;
}

// Ends what addEntry began and releases the mutex it locked, so the same thread must make both
// calls. Until then take and other writers wait.
void CapturingLogger::commit()
{
    std::string line;
    toStr(line, category_);
    lines_.push_back(line + " " + source_ + " " + message_);
    mutex_.unlock();
}

std::vector<std::string> CapturingLogger::take()
{
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> taken;
    // The swap empties lines_, so a line is handed out once.
    taken.swap(lines_);
    return taken;
}

std::vector<std::string> RecordingListener::take()
{
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
}

bool RecordingListener::waitForLine(const std::string& line)
{
    std::unique_lock<std::mutex> hold(mutex_);
    // Matches the whole line, and also one recorded before the call, since the list is searched
    // before the first wait.
    return added_.wait_for(
        hold, std::chrono::seconds(5), [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

// The lock ends with this method, so the hooks, which run after it, find the mutex free and can
// call take.
void RecordingListener::add(const std::string& line)
{
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(line);
    added_.notify_all();
}

void RecordingListener::onStarted(Handler& handler)
{
    add("onStarted");
    if (startedHook)
        startedHook(handler);
}

void RecordingListener::onStopped(Handler& handler)
{
    add("onStopped");
    if (stoppedHook)
        stoppedHook(handler);
}

void RecordingListener::completion(const char* operation, const RecoveryCompletionArgs& args)
{
    // The status is written as its number, not its name.
    add(std::string(operation) + " " + std::to_string(args.status()) + " " + args.details());
}

void RecordingListener::onEndOfInstrumentRecovery(Handler&, const RecoveryCompletionArgs& args)
{
    completion("onEndOfInstrumentRecovery", args);
}

void RecordingListener::onEndOfMarketRecovery(Handler&, const RecoveryCompletionArgs& args)
{
    completion("onEndOfMarketRecovery", args);
}

void RecordingListener::onEndOfTcpRecovery(Handler&, const RecoveryCompletionArgs& args)
{
    completion("onEndOfTcpRecovery", args);
}

void RecordingListener::issue(const char* operation, Handler& handler, const IssueArgs& args)
{
    add(std::string(operation) + " " + std::to_string(args.id()) + " " + args.source() + " " + args.text());
    if (issueHook)
        issueHook(handler, args);
}

void RecordingListener::onWarning(Handler& handler, const IssueArgs& args)
{
    issue("onWarning", handler, args);
}

void RecordingListener::onError(Handler& handler, const IssueArgs& args)
{
    issue("onError", handler, args);
}

void RecordingListener::onFeedPacket(Handler&, const NetPacket& packet)
{
    add("onFeedPacket " + std::to_string(packet.seqNumber()));
}

std::string writeConnectivity(const Quarn::Testing::TempDirectory& directory, unsigned channel,
                              const std::vector<TestConnection>& connections)
{
    std::string text = "<?xml version=\"1.0\"?>\n<configuration environment=\"Cert\" updated=\"20261201\">\n"
                       "<channel id=\""
        + std::to_string(channel) + "\"><connections>\n";
    for (const TestConnection& c : connections)
    {
        text += "<connection id=\"" + c.id + "\"><type feed-type=\"" + c.feedType + "\"/><ip>" + c.ip
            + "</ip><host-ip>" + c.hostIp + "</host-ip><port>" + std::to_string(c.port) + "</port><feed>" + c.role
            + "</feed></connection>\n";
    }
    text += "</connections></channel>\n</configuration>\n";
    directory.writeFile("config.xml", text);
    return directory / "config.xml";
}

std::vector<TestConnection> fullChannel(unsigned portBase)
{
    std::vector<TestConnection> connections;
    unsigned next = 1;
    for (const char* type : {"I", "N", "S", "SMBO"})
    {
        for (char role : {'A', 'B'})
        {
            TestConnection c;
            c.id = std::string("310") + type + role;
            c.feedType = type;
            c.role = role;
            // next runs from 1 to 8 and gives both the last address byte and the port: with
            // portBase 20000, 310IA gets byte 1 and port 20001, 310SMBOB byte 8 and port 20008.
            c.ip = "239.255.38." + std::to_string(next);
            c.port = portBase + next;
            connections.push_back(c);
            ++next;
        }
    }
    TestConnection tcp;
    tcp.id = "310HA";
    tcp.feedType = "H";
    tcp.hostIp = "127.0.0.1";
    // Clear of the multicast ports, which end at portBase + 8.
    tcp.port = portBase + 100;
    connections.push_back(tcp);
    return connections;
}

HandlerSettings loopbackSettings(const std::string& connectivity)
{
    HandlerSettings settings;
    settings.channel = 310;
    FeedSettings& feeds = settings.feedSettings;
    feeds.connectivityConfigurationFile = connectivity;
    // The casts give the list one element type, the base the three recovery groups share; the
    // incremental feeds are set on their own below.
    for (FeedSettingsBase<RecoveryFeedLayout::Enum>* group :
         {static_cast<FeedSettingsBase<RecoveryFeedLayout::Enum>*>(&feeds.instrumentFeeds),
          static_cast<FeedSettingsBase<RecoveryFeedLayout::Enum>*>(&feeds.snapshotFeeds),
          static_cast<FeedSettingsBase<RecoveryFeedLayout::Enum>*>(&feeds.mboSnapshotFeeds)})
    {
        group->feedANetworkInterfaces = "127.0.0.1";
        group->feedBNetworkInterfaces = "127.0.0.1";
    }
    feeds.incrementalFeeds.feedANetworkInterfaces = "127.0.0.1";
    feeds.incrementalFeeds.feedBNetworkInterfaces = "127.0.0.1";
    feeds.incrementalFeeds.heartbeatInterval = 7;
    feeds.instrumentFeeds.heartbeatInterval = 11;
    feeds.snapshotFeeds.heartbeatInterval = 13;
    feeds.mboSnapshotFeeds.heartbeatInterval = 17;
    return settings;
}

FeedEngineSettings engineSettings(std::uint32_t threadCount)
{
    FeedEngineSettings settings;
    settings.threadCount = threadCount;
    return settings;
}

SessionSettings session(JoinRecoveryOptions::Enum join, GapAndErrorHandlingOptions::Enum gap,
                        MarketRecoveryOptions::Enum market)
{
    SessionSettings settings;
    settings.joinRecovery = join;
    settings.gapAndErrorHandling = gap;
    settings.marketRecovery = market;
    return settings;
}

namespace
{

HandlerSettings rigSettings(const Quarn::Testing::TempDirectory& directory, unsigned portBase,
                            const std::function<void(HandlerSettings&)>& tweak)
{
    HandlerSettings settings = loopbackSettings(writeConnectivity(directory, 310, fullChannel(portBase)));
    // Runs last, so it can override what was set above; the connectivity file is already written
    // by then and keeps the ports from portBase.
    if (tweak)
        tweak(settings);
    return settings;
}

}

// Members are built in the order the struct declares them: the directory before settings, which
// writes a file into it, and the handler last. They go in reverse, so the handler is destroyed
// before the recorder, logger and engine it was given.
HandlerRig::HandlerRig(unsigned portBase, const std::function<void(HandlerSettings&)>& tweak,
                       std::uint32_t threadCount)
    : settings(rigSettings(directory, portBase, tweak))
    , engine(engineSettings(threadCount))
    , handler(settings)
{
    handler.registerListener(recorder);
    handler.registerFeedListener(recorder);
    handler.bindFeedEngine(engine);
    handler.bindLogger(logger);
}

}
