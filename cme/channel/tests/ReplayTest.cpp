// Replay of hand-written log files: the settings of the head, records routed
// by their feeds, files in order, the logged TCP recovery and its failure,
// the current log of the bound file logger skipped, and refusals.
#include "cme/base/FileLogger.h"
#include "cme/channel/ChannelModel.h"
#include "cme/channel/tests/support/RealtimeRig.h"
#include "cme/channel/tests/support/ReplaySession.h"
#include "foundation/Base64Encoding.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;

// Twenty-seven characters of date, time and nanoseconds, then a space that separates the stamp
// from the text after it. It is defined before s_feeds and s_tcp because both are built from it
// during static initialization, which follows the order of definition within a file.
const std::string s_time = "20240102-10:11:12.000000000 ";
// Feed 310IB is left out of this list on purpose: the tests use records from it as records of a
// source the head does not name.
const std::string s_feeds = s_time + "310: Used feeds [id=310IA,type=Incremental,role=A][id=310HA,type=Historical,"
                                     "role=A][id=310NA,type=Instrument,role=A]. \n";
// Adding this line to a head is what makes a replay treat a gap as recovered over TCP. With the
// same records and no such line, the gap goes straight to gap handling.
const std::string s_tcp = s_time + "310: TCP recovery settings [username=u,password=p]. \n";

// The keys stand in the order the replay reads them; SessionSettingsComeFromTheHeadOrTheCaller
// shows that another order is refused. The values are pasted in as given, so a test can also pass
// text that names no valid option.
std::string settingsLine(const char* join, const char* gap, const char* market)
{
    return s_time + "310: Session settings [joinRecovery=" + join + ",gapAndErrorHandling=" + gap
           + ",marketRecovery=" + market + "]. \n";
}

// The record of a heartbeat packet of `seqNumber` received on `feed`.
std::string record(const char* feed, std::uint32_t seqNumber)
{
    // Heartbeats are enough here because the tests compare sequence numbers and issues, not the
    // messages inside a packet.
    const std::vector<char> bytes = Testing::heartbeatPacket(seqNumber);
    // The stamp inside the brackets is cut to 27 characters to lose the trailing space of s_time,
    // so the comma follows the last digit directly. The encoder gets the line itself, and the
    // Base64 text has to end up behind that comma.
    std::string line = s_time + feed + ": Packet [" + s_time.substr(0, 27) + ",";
    Util::Base64Encoding::encode(&line, bytes.data(), bytes.size());
    return line + "]. \n";
}

// Packets (by number) and issues, without the messages and the notices of
// realtime processing ending and resuming.
class Recorder : public Testing::LineRecorder
{
public:
    // Start and stop are kept as flags rather than lines, so expected lists need not mention them.
    // Nothing resets the flags: with a recorder used for several replays, they tell only that the
    // event happened at least once.
    void onStarted(Handler&) override { started = true; }
    void onStopped(Handler&) override { stopped = true; }
    // Works on the lines taken from the base recorder, so a second call covers only what came
    // after the first. TheLogBeingWrittenIsSkipped relies on this to check two replays with one
    // recorder.
    Lines summary()
    {
        Lines kept;
        for (std::string line : take())
        {
            // Calling rfind with position 0 can match only at the start of the line, so this tests
            // a prefix. The prefixes are narrow enough to keep "onEndOfTcpRecovery", which the
            // recovery cases check.
            if (line.rfind("onMessage", 0) == 0 || line.rfind("onEndOfPacket", 0) == 0
                || line.rfind("onRealtimeProcessing", 0) == 0 || line.rfind("onEndOfRealtimeProcessing", 0) == 0)
                continue;
            // "onPacket <seqNumber> <feed>": the number is enough here.
            if (line.rfind("onPacket ", 0) == 0)
                line = line.substr(0, line.find(' ', 9));
            // A packet line has been shortened by now: the search for a space starts at index 9,
            // just past "onPacket ", so "onPacket 12 310IA" becomes "onPacket 12". Without a
            // second space the line would stay whole.
            kept.push_back(line);
        }
        return kept;
    }
    bool started = false;
    bool stopped = false;
};

// One handler for channel 310 with its listener, logger and a directory for log files. A test that
// needs another channel or listener replaces the handler and must register its listeners again;
// the replacement is not bound to the logger unless the test does so, and then logged() cannot
// find its messages.
struct ReplayRig
{
    ReplayRig()
    {
        settings.channel = 310;
        handler = std::make_unique<Handler>(settings);
        handler->registerListener(recorder);
        handler->registerMarketDataListener(recorder);
        handler->bindLogger(logger);
    }
    // Writes the contents as log0, log1 and so on, and lists them in that order, which is the
    // order of the replay. Without a session argument the settings have to come from the head of
    // the first file.
    bool replay(const std::vector<std::string>& contents, std::optional<SessionSettings> session = std::nullopt)
    {
        ReplaySettings replay;
        for (std::size_t i = 0; i < contents.size(); ++i)
        {
            const std::string name = "log" + std::to_string(i);
            directory.writeFile(name, contents[i]);
            replay.logFiles.push_back(directory / name);
        }
        replay.sessionSettings = session;
        return handler->replay(replay);
    }
    // The log line that holds `text`, or "".
    std::string logged(const std::string& text)
    {
        // The first matching line wins. The empty string means that no line matched, which is why
        // callers compare the result with "" using EXPECT_NE.
        for (const std::string& line : logger.take())
        {
            if (line.find(text) != std::string::npos)
                return line;
        }
        return "";
    }

    // The order of the members matters: they are destroyed in reverse, so the handler goes first,
    // while the recorder, the logger and the directory it was given still exist.
    Quarn::Testing::TempDirectory directory;
    HandlerSettings settings;
    Testing::CapturingLogger logger;
    Recorder recorder;
    std::unique_ptr<Handler> handler;
};

TEST(Replay, RecordsTable)
{
    // The upper bound is the packet that revealed the gap, not a missing one: after 1 and 2, the
    // arrival of 5 gives [3,5], with 3 and 4 missing. Cases that begin at packet 2 get the same
    // text.
    const std::string gapWarning = "onWarning 6 Gap [3,5] detected in incremental data. ";
    // A failed recovery reports this text twice, in the error and again in the end of the
    // recovery, so both expectations share it.
    const std::string tcpFailed = "Cannot recover missed packets using TCP recovery. ";
    struct Case
    {
        const char* name;
        std::vector<std::string> files;
        Lines expected;
    };
    // With join recovery disabled, processing begins at whichever packet comes first, so the cases
    // that start at 2 report no gap before it. ContinueProcessing lets packets after an
    // unrecovered gap through without waiting for snapshots.
    const std::string continuing = settingsLine("Disabled", "ContinueProcessing", "BothMboAndMbp");
    // In the recovery cases packet 5 opens the gap and is held. With 310HA records 4, 3, 4 the
    // first 4 is dropped because 3 is due; then 3 and 4 are delivered, 5 follows, and the recovery
    // ends with 0. If 310IA 6 comes while 4 is still missing, the recovery ends with 1: packet 3
    // stays delivered, and 5 and 6 come only after the error and the end notice. A successful
    // recovery thus releases 5 before its end notice, a failed one after it.
    const Case cases[] = {
        {"records in order, other feeds' and unknown sources' skipped",
         {continuing + s_feeds + record("310IA", 1) + record("310IB", 2) + record("310NA", 2) + record("310IA", 2)},
         {"onPacket 1", "onPacket 2"}},
        {"two files: the second follows the first, its head is not read",
         {continuing + s_feeds + record("310IA", 1),
          settingsLine("Instruments", "RecoverMarketState", "BothMboAndMbp") + record("310IA", 2)},
         {"onPacket 1", "onPacket 2"}},
        {"a gap without TCP recovery goes to gap handling",
         {continuing + s_feeds + record("310IA", 1) + record("310IA", 2) + record("310IA", 5)},
         {"onPacket 1", "onPacket 2", gapWarning, "onPacket 5"}},
        {"the logged TCP recovery: its retry replays, an out-of-sequence packet is dropped",
         {continuing + s_tcp + s_feeds + record("310IA", 1) + record("310IA", 2) + record("310IA", 5)
          + record("310HA", 3) + record("310HA", 4) + record("310HA", 3) + record("310HA", 4) + record("310IA", 6)},
         {"onPacket 1", "onPacket 2", gapWarning, "onTcpRecovery", "onPacket 3", "onPacket 4", "onPacket 5",
          "onEndOfTcpRecovery 0 ", "onPacket 6"}},
        {"an out-of-sequence logged packet is dropped",
         {continuing + s_tcp + s_feeds + record("310IA", 2) + record("310IA", 5) + record("310HA", 4)
          + record("310HA", 3) + record("310HA", 4)},
         {"onPacket 2", gapWarning, "onTcpRecovery", "onPacket 3", "onPacket 4", "onPacket 5",
          "onEndOfTcpRecovery 0 "}},
        {"an incremental record before the recovery is complete fails it",
         {continuing + s_tcp + s_feeds + record("310IA", 2) + record("310IA", 5) + record("310HA", 3)
          + record("310IA", 6)},
         {"onPacket 2", gapWarning, "onTcpRecovery", "onPacket 3", "onError 7 " + tcpFailed,
          "onEndOfTcpRecovery 1 " + tcpFailed, "onPacket 5", "onPacket 6"}},
        {"a recovery asked for and never served begins and fails",
         {continuing + s_tcp + s_feeds + record("310IA", 2) + record("310IA", 5) + record("310IA", 6)},
         {"onPacket 2", gapWarning, "onTcpRecovery", "onError 7 " + tcpFailed, "onEndOfTcpRecovery 1 " + tcpFailed,
          "onPacket 5", "onPacket 6"}},
    };
    // Each case gets its own rig, so files, recorded lines and flags of one case cannot leak into
    // the next.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReplayRig rig;
        // Success here means that the log was replayed, not that the session went well: the cases
        // whose TCP recovery fails also return true.
        EXPECT_TRUE(rig.replay(c.files));
        EXPECT_EQ(c.expected, rig.recorder.summary());
        EXPECT_TRUE(rig.recorder.started);
        EXPECT_TRUE(rig.recorder.stopped);
        EXPECT_NE("", rig.logged("Market data replay accomplished. "));
    }
}

TEST(Replay, SessionSettingsComeFromTheHeadOrTheCaller)
{
    const std::string head = settingsLine("Instruments", "ContinueProcessing", "MboOnly") + s_feeds;
    {
        // The handler logs the settings it works with in the same format as the head, so the text
        // of the head can be looked for in the new log.
        ReplayRig rig;
        EXPECT_TRUE(rig.replay({head + record("310IA", 1)}));
        EXPECT_NE("", rig.logged("Session settings [joinRecovery=Instruments,gapAndErrorHandling=ContinueProcessing,"
                                 "marketRecovery=MboOnly]. "));
    }
    {
        // The settings line in this head has no closing bracket and no valid value, yet the replay
        // succeeds because the caller's settings take its place. Only joinRecovery is assigned, so
        // the other two values in the logged line are the defaults of SessionSettings.
        ReplayRig rig;
        SessionSettings given;
        given.joinRecovery = JoinRecoveryOptions::Disabled;
        EXPECT_TRUE(rig.replay({s_time + "310: Session settings [joinRecovery=x. \n" + s_feeds + record("310IA", 1)},
                               given));
        EXPECT_NE("", rig.logged("Session settings [joinRecovery=Disabled,gapAndErrorHandling=RecoverMarketState,"
                                 "marketRecovery=BothMboAndMbp]. "));
    }
    {
        // Each key and value here is valid, but gapAndErrorHandling comes before joinRecovery, and
        // that order alone gets the line refused. The head is read before processing begins, so
        // onStopped comes without an onStarted.
        ReplayRig rig;
        EXPECT_FALSE(rig.replay({s_time + "310: Session settings [gapAndErrorHandling=ContinueProcessing,"
                                          "joinRecovery=Disabled,marketRecovery=MboOnly]. \n"}));
        EXPECT_EQ((Lines {"onError 8 Cannot replay market data. Cannot extract market data processing settings used "
                          "by the Handler when log files were produced. Either log file is corrupted or doesn't "
                          "start from the beginning of processing session. Log file ["
                          + (rig.directory / "log0") + "], line 1. "}),
                  rig.recorder.summary());
        EXPECT_FALSE(rig.recorder.started) << "failed before processing began";
        EXPECT_TRUE(rig.recorder.stopped);
    }
    {
        // The line of the TCP settings in the new log carries a fixed text in place of the user
        // name and password found in the replayed head.
        ReplayRig rig;
        EXPECT_TRUE(rig.replay(
            {settingsLine("Disabled", "ContinueProcessing", "BothMboAndMbp") + s_tcp + s_feeds + record("310IA", 1)}));
        EXPECT_NE("", rig.logged("TCP recovery settings [<Use of TCP recovery detected while replaying data from "
                                 "log>]. "));
    }
}

// Files that deliver no packet of the channel, and heads that cannot be
// read: the replay fails, naming the files and why.
TEST(Replay, FailsWhenNothingOfTheChannelIsReplayed)
{
    // These three fragments are shared by the expected errors below. noRecord ends in a space
    // because the channel number is appended to it.
    const std::string deserialization = "Cannot extract market data processing settings used by the Handler when "
                                        "log files were produced. Either log file is corrupted or doesn't start from "
                                        "the beginning of processing session. ";
    const std::string noRecord = "hold no packet record of channel ";
    const std::string notOurs = ": none of their lines is a packet record or a head line of this library's log, "
                                "so they are not logs of this library (a compressed log is to be decompressed "
                                "first). ";
    // A log of channel 310 compressed by gzip.
    const std::string gzipped("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\x33\x32\x30\x32\x31\x30\x34\x30\xD2\x35"
                              "\x34\xB0\x32\x34\xB4\x32\x34\xD2\x33\x80\x01\x05\x63\xA0\x98\x42\x58\x6A\x51\x71"
                              "\x66\x7E\x9E\x82\xA1\x9E\x81\x9E\x02\x17\x00\xDB\x11\xDA\x8C\x2F\x00\x00\x00",
                              59);
    // A complete log of channel 310, with a record from 310IB that its head does not list.
    // Replayed for channel 311, both feeds are foreign and the error names both.
    const std::string log310 = settingsLine("Disabled", "ContinueProcessing", "BothMboAndMbp") + s_feeds
                               + record("310IA", 1) + record("310IB", 2);
    struct Case
    {
        const char* name;
        unsigned channel;
        std::vector<std::string> files;
        // The error after "Cannot replay market data. "; "<files>" stands
        // for the list of the files, "<file>" for the first.
        std::string error;
        // Whether processing began (onStarted) before the failure.
        bool started;
    };
    const Case cases[] = {
        {"a text file", 310, {"hello\nworld\n"}, "Log files <files> " + noRecord + "310" + notOurs, true},
        {"an ICE log", 310,
         {"20261214-12:54:13.255 [Handler] Network interface(s): 'lo' is used.\n"
          "20261214-12:54:13.276 [Handler] Version is 3.16.0.0.\n"},
         "Log files <files> " + noRecord + "310" + notOurs, true},
        {"a gzip-compressed log", 310, {gzipped},
         "Log file [<file>] is compressed with gzip: a replay reads plain log files, so decompress it first. ", true},
        {"two files, neither a log", 310, {"a\n", "b\n"}, "Log files <files> " + noRecord + "310" + notOurs, true},
        {"channel 310's log replayed with 311's settings", 311, {log310},
         "Log files <files> " + noRecord
             + "311: their packet records come from feeds [310IA, 310IB], which the head of the first file does not "
               "list for the channel. ",
         true},
        {"records without the Used feeds line", 310,
         {settingsLine("Disabled", "ContinueProcessing", "BothMboAndMbp") + record("310IA", 1)},
         "Log files <files> " + noRecord
             + "310: their packet records come from feeds [310IA], which the head of the first file does not list "
               "for the channel. ",
         true},
        {"a head without records", 310, {settingsLine("Disabled", "ContinueProcessing", "BothMboAndMbp") + s_feeds},
         "Log files <files> " + noRecord + "310: the logged session received no packet. ", true},
        {"a settings line longer than the line reader takes", 310,
         {s_time + "310: Session settings [joinRecovery=Disabled," + std::string(1 << 20, 'x') + "]. \n" + log310},
         deserialization + "Log file [<file>], line 1. The line is longer than 1048576 bytes. ", false},
        {"a head line that does not parse names its line", 310,
         {s_time + "310: Version 1.0. \n" + s_time + "310: Used feeds [id=310IA,type=Multicast,role=A]. \n"},
         "Cannot convert constant to/from text because it's out of a valid range [enumType=NetFeedType,"
         "constant=Multicast]. Log file [<file>], line 2. ",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rig's handler is built for channel 310, so it is replaced once the channel is set,
        // and the listeners are registered with the new one.
        ReplayRig rig;
        rig.settings.channel = c.channel;
        rig.handler = std::make_unique<Handler>(rig.settings);
        rig.handler->registerListener(rig.recorder);
        rig.handler->registerMarketDataListener(rig.recorder);
        EXPECT_FALSE(rig.replay(c.files));
        // Builds the list as the error prints it: full paths in replay order, separated by ", "
        // and enclosed in brackets.
        std::string files = "[";
        for (std::size_t i = 0; i < c.files.size(); ++i)
            files += (i == 0 ? "" : ", ") + (rig.directory / ("log" + std::to_string(i)));
        files += "]";
        std::string error = c.error;
        for (const auto& [token, value] : {std::pair<std::string, std::string> {"<files>", files},
                                           std::pair<std::string, std::string> {"<file>", rig.directory / "log0"}})
        {
            const std::size_t at = error.find(token);
            if (at != std::string::npos)
                error.replace(at, token.size(), value);
        }
        EXPECT_EQ(Lines {"onError 8 Cannot replay market data. " + error}, rig.recorder.summary());
        EXPECT_EQ(c.started, rig.recorder.started);
        EXPECT_TRUE(rig.recorder.stopped);
        // Stopped again: configuration is accepted.
        EXPECT_NO_THROW(rig.handler->registerListener(rig.recorder));
    }
}

// A start and a replay asked inside the onStopped that ends a replay (run
// to its end, or failed) or a failed start are refused, and told there,
// before onStopped returns; nothing of the handler comes after it.
TEST(Replay, AStartOrReplayInsideItsOnStoppedIsRefusedAndToldThere)
{
    // Calls start() and replay() from within the callback and marks its entry and return with
    // lines of its own. An error recorded between the two marks was therefore delivered before
    // onStopped returned. This override does not set the stopped flag of Recorder.
    class Restarting : public Recorder
    {
    public:
        void onStopped(Handler& handler) override
        {
            add("onStopped");
            returned.push_back(handler.start(SessionSettings()));
            // The file named here is not created by the test: the expected answer is the refusal,
            // not an error about the file.
            returned.push_back(handler.replay(ReplaySettings {{"channel310.log"}, {}}));
            add("onStopped returns");
        }
        std::vector<bool> returned;
    };
    struct Case
    {
        const char* name;
        // The replay's logs; none: a start without a feed engine.
        std::vector<std::string> contents;
        // Packets delivered before onStopped. An empty list also marks a case that is expected to
        // fail, which the check of the return value relies on.
        Lines before;
    };
    // In the order of the calls in onStopped: first the error of start(), number 7, then that of
    // replay(), number 8.
    const std::string refusals[] = {
        "onError 7 Cannot start market data processing. start() was called from a callback of channel [310] while "
        "the frames that delivered the callback still run; call it once the callback has returned. ",
        "onError 8 Cannot replay market data. replay() was called from a callback of channel [310] while the frames "
        "that delivered the callback still run; call it once the callback has returned. "};
    const Case cases[] = {
        {"a replay run to its end",
         {settingsLine("Disabled", "ContinueProcessing", "BothMboAndMbp") + s_feeds + record("310IA", 1)
          + record("310IA", 2)},
         {"onPacket 1", "onPacket 2"}},
        {"a replay that failed", {"no log\n"}, {}},
        {"a start that failed", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReplayRig rig;
        Restarting restarting;
        rig.handler = std::make_unique<Handler>(rig.settings);
        rig.handler->registerListener(restarting);
        rig.handler->registerMarketDataListener(restarting);
        // Empty contents select start() instead of a replay without files.
        const bool ran = c.contents.empty() ? rig.handler->start(SessionSettings()) : rig.replay(c.contents);
        EXPECT_EQ(!c.before.empty(), ran);
        // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
        // separator of macro arguments.
        EXPECT_EQ((std::vector<bool> {false, false}), restarting.returned);
        // In the failing cases the first line may be the error of the failure itself. It is
        // dropped below, since other tests check such texts; the refusals are not touched because
        // they come after "onStopped".
        Lines lines = restarting.summary();
        // A failure's own error comes before onStopped.
        if (c.before.empty() && !lines.empty() && lines.front().rfind("onError", 0) == 0)
            lines.erase(lines.begin());
        Lines expected = c.before;
        // Nothing may follow "onStopped returns", so a refusal delivered late, or a second
        // onStopped caused by a refused call, would make the lists differ.
        expected.insert(expected.end(), {"onStopped", refusals[0], refusals[1], "onStopped returns"});
        EXPECT_EQ(expected, lines);
    }
}

TEST(Replay, TheLogBeingWrittenIsSkipped)
{
    Quarn::Testing::TempDirectory directory;
    const std::string content = settingsLine("Disabled", "ContinueProcessing", "BothMboAndMbp") + s_feeds
                                + record("310IA", 1) + record("310IA", 2);
    // An older log next to the current one. It shares the base name with the file the logger opens
    // below, so gathering by channel finds both.
    directory.writeFile("Halvorn-Channel_310.log.20240101-1", content);
    FileLoggerSettings logSettings;
    logSettings.filename = directory / "Halvorn-Channel_310.log";
    FileLogger logger(logSettings);
    HandlerSettings settings;
    settings.channel = 310;
    Handler handler(settings);
    Recorder recorder;
    handler.registerListener(recorder);
    handler.registerMarketDataListener(recorder);
    // Binding the file logger is what ties the handler to its current log, the file the replay
    // then has to skip.
    handler.bindLogger(logger);
    ReplaySettings replay;
    gatherLogFiles(replay.logFiles, 310, directory.path());
    ASSERT_EQ(2u, replay.logFiles.size());
    // The replay appends the records it processes to the log it skips.
    EXPECT_TRUE(handler.replay(replay));
    EXPECT_EQ((Lines {"onPacket 1", "onPacket 2"}), recorder.summary());
    // By now the current log holds packets 1 and 2 written by the first replay. The same two lines
    // again show that these copies are not read back as input.
    EXPECT_TRUE(handler.replay(replay));
    EXPECT_EQ((Lines {"onPacket 1", "onPacket 2"}), recorder.summary());
    const std::string written = Quarn::Testing::readWholeFile(directory / "Halvorn-Channel_310.log");
    EXPECT_NE(std::string::npos, written.find("is skipped because the Handler is writing its own log into it. "));
    // That log alone: nothing is replayed, and the replay says why.
    const std::string current = directory / "Halvorn-Channel_310.log";
    // With its own log as the only file the replay fails instead of succeeding with nothing to do,
    // and the error gives this reason rather than calling the file foreign.
    EXPECT_FALSE(handler.replay(ReplaySettings {{current}, {}}));
    EXPECT_EQ((Lines {"onError 8 Cannot replay market data. Log files [" + current + "] hold no packet record of "
                      "channel 310: the Handler writes its own log into them, so none was replayed. "}),
              recorder.summary());
}

TEST(Replay, RefusedWhileStarted)
{
    // The lines of the start are taken away first, so the empty list below speaks for the refusal
    // alone. Unlike a call from within onStopped, this refusal tells the listener nothing: only
    // the return value shows it, and the running session stays in Processing.
    Testing::RealtimeRig rig;
    ASSERT_TRUE(rig.start());
    rig.recorder.take();
    EXPECT_FALSE(rig.channel.replay(ReplaySettings {{"any.log"}, {}}));
    EXPECT_EQ(Lines {}, rig.recorder.take());
    EXPECT_EQ(ChannelModel::State::Processing, rig.channel.state());
}

}
}
