// Replays of odd inputs: a client stream whose read throws, a log with a
// record the replay cannot use, a compressed log with more after its end,
// and a log of two runs. Each odd thing is told once, naming where it is,
// and the replay ends with onReplayFinished.
#include "ice/handler/Handler.h"

#include "ice/handler/tests/support/OutcomeRecorder.h"
#include "ice/settings/LogReplayInputStream.h"

#include "ice/handler-core/tests/support/LogStreams.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{
namespace
{

// A client stream whose every read throws.
class ThrowingInputStream : public LogReplayInputStream
{
public:
    // Counts the call and then throws, so the handler never gets a byte from this stream.
    std::size_t read(char*, std::size_t) override
    {
        // Counted before the throw, because nothing after the throw runs and the test needs the
        // number of attempts.
        ++reads_;
        throw std::runtime_error("the disk is gone");
    }
    int reads() const { return reads_; }

private:
    int reads_ = 0;
};

// Reads the whole bundled log unformatted, with spaces and line breaks kept, so that offsets and
// line numbers taken from the string match those of the file.
std::string sample()
{
    std::ifstream in(s_samples + "/ice-replay.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number (from 1) of the first line of `text` that holds `part`.
std::size_t lineOf(const std::string& text, const std::string& part)
{
    // The position found bounds the loop below, so `part` has to occur in `text`.
    const std::size_t at = text.find(part);
    std::size_t line = 1;
    for (std::size_t i = 0; i < at; ++i)
        line += text[i] == '\n' ? 1 : 0;
    return line;
}

// The text with the `nth` (from 0) packet line changed by `change`, which
// gets the line without its line break.
template <typename Change> std::string withPacketLine(const std::string& text, int nth, Change change)
{
    // Each round searches from one past the previous hit, so `nth` 0 takes one round and ends at
    // the first packet line.
    std::size_t at = 0;
    for (int i = 0; i <= nth; ++i)
        at = text.find("] Received ", at + 1);
    // On the first line of the text rfind finds no break and returns npos; adding 1 wraps it to 0,
    // the right start.
    const std::size_t begin = text.rfind('\n', at) + 1;
    const std::size_t end = text.find('\n', at);
    // The tail begins with the line's own break, so the number of lines stays the same and line
    // numbers taken from the unchanged text still hold.
    return text.substr(0, begin) + change(text.substr(begin, end - begin)) + text.substr(end);
}

// The order matters: a replay gives each subscription the product definitions recorded for the one
// in its place.
const std::vector<MarketSubscription> s_recorded = {
    MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
    MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)};

TEST(HandlerOddLog, EachOddThingIsToldOnceWithItsPlaceThenTheReplayEnds)
{
    const std::string log = sample();
    const std::string finished = "replayFinished" + std::string(s_replayThread);
    const std::string failure = "error LogReplay LogReplayFailure ";
    // Taken from the unchanged log, and right for the changed ones too, as withPacketLine adds and
    // removes no lines.
    const std::size_t firstPacketLine = lineOf(log, "] Received ");
    const std::size_t firstSubscriptionLine = lineOf(log, "[Subscription]");
    const std::size_t logLines = lineOf(log + "\x01", "\x01") - 1;
    const std::string notEnded = "it begins as a packet record (\"<time> <DEBUG> [Feed '<address>'] Received "
                                 "<Base64>.\") but does not end as one, with the \".\" after the Base64 text";
    // The log cut inside its last packet line.
    const std::size_t lastPacket = log.rfind("] Received ");
    // The marker "] Received " takes 11 of the 20 characters, so 9 characters of Base64 remain,
    // without the final "." and without a line break.
    const std::string cut = log.substr(0, lastPacket + 20);
    const std::string laterRun = [&] {
        return "warning LogReplay Generic The replay ends at line " + std::to_string(logLines + firstSubscriptionLine)
            + " of log file '%F', where a second run of the recorded handler begins (its \"[Subscription]\" lines "
              "come again after records of the first run): a replay gives the first run of its input alone, with "
              "that run's subscriptions and books. To replay the second run, replay its lines alone, from line "
            + std::to_string(logLines + firstSubscriptionLine) + " on." + s_replayThread;
    }();
    const std::string gzip = Quarn::Testing::gzipOf(log);
    // Moves from the middle to the start of the next line, so that each of the two zlib streams
    // holds whole lines.
    const std::size_t half = log.find('\n', log.size() / 2) + 1;
    struct Case
    {
        const char* name;
        // The file's name; none: the throwing stream.
        const char* file;
        std::string content;
        // "%F" stands for the file's path.
        Lines calls;
        // The markets expected in the recorder after the replay; empty when no input could be
        // read.
        std::set<MarketId> books;
    };
    // The cases with one bad record still expect both markets, since the replay goes on past that
    // record. The Base64 case swaps the last two data characters and the dot for "*.", and "*" is
    // outside the Base64 alphabet; its expected text stops after the first ten data characters.
    const Case cases[] = {
        {"a stream whose read throws", nullptr, "",
            {failure + "I/O error: reading failure: the input stream's read failed: the disk is gone"
                    + s_replayThread,
                failure + "Cannot replay the input stream: no line could be read from it." + s_sessionThread, finished},
            {}},
        {"a packet record without its final dot", "dot.log",
            withPacketLine(log, 0, [](const std::string& line) { return line.substr(0, line.size() - 1); }),
            {failure + "Cannot replay line " + std::to_string(firstPacketLine) + " of log file '%F': " + notEnded
                    + s_replayThread,
                finished},
            {100, 200}},
        {"a packet record whose data is no Base64", "base64.log",
            withPacketLine(log, 0, [](const std::string& line) { return line.substr(0, line.size() - 3) + "*."; }),
            {failure + "Cannot replay line " + std::to_string(firstPacketLine)
                    + " of log file '%F': Data is corrupted or not base64-encoded ("
                    + log.substr(log.find("] Received ") + 11, 10),
                finished},
            {100, 200}},
        {"a log cut inside its last packet record", "cut.log", cut,
            {failure + "Cannot replay line " + std::to_string(lineOf(cut, cut.substr(cut.rfind('\n') + 1)))
                    + " of log file '%F': the input ends inside it, with no line break after it (a writer that "
                      "stopped or a cut file): "
                    + notEnded + s_replayThread,
                finished},
            {100, 200}},
        {"gzip with zero bytes after it", "zeros.log.gz", gzip + std::string(512, '\0'), {finished}, {100, 200}},
        {"two zlib streams", "two.log.z",
            Quarn::Testing::zlibOf(log.substr(0, half)) + Quarn::Testing::zlibOf(log.substr(half)), {finished},
            {100, 200}},
        {"a log of two runs", "two-runs.log", log + log, {laterRun, finished}, {100, 200}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        HandlerSettings settings = bundledReplay(directory);
        settings.logs.clear();
        // With 0 attempts the books are built from the live feed alone, with no wait for snapshot
        // data.
        settings.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts = 0;
        // The settings keep a pointer to the stream, so it is declared outside the handler's scope
        // and outlives it.
        ThrowingInputStream stream;
        if (c.file == nullptr)
            settings.inputStream = &stream;
        else
        {
            directory.writeFile(c.file, c.content);
            settings.logs.push_back(directory / c.file);
        }
        BookMarketsRecorder recorder;
        // Started before the handler is constructed, so the printed figure includes construction
        // and registration. It is only printed, not checked.
        const auto begin = std::chrono::steady_clock::now();
        {
            Handler handler(settings);
            // The listeners are registered before start, so that callbacks from the very beginning
            // are recorded.
            handler.registerErrorListener(&recorder);
            handler.registerWarningListener(&recorder);
            handler.registerLogReplayListener(&recorder);
            handler.registerOrderBookUpdateListener(&recorder);
            handler.start(s_recorded);
            EXPECT_TRUE(recorder.waitFor("replayFinished"));
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - begin);
            std::printf("[ figure ] %s: %zu callbacks, onReplayFinished %lld us after start\n", c.name,
                recorder.lines().size(), static_cast<long long>(took.count()));
            handler.stop();
        }
        Lines calls;
        for (std::string line : c.calls)
        {
            // The path is known only now, because each case has its own temporary directory.
            const std::size_t at = line.find("%F");
            if (at != std::string::npos)
                line.replace(at, 2, c.file == nullptr ? "" : directory / c.file);
            calls.push_back(line);
        }
        Lines lines = recorder.lines();
        // The decoder's text quotes the whole Base64 text: its start is enough.
        for (std::size_t i = 0; i < lines.size() && i < calls.size(); ++i)
            if (calls[i].find("not base64-encoded") != std::string::npos)
                lines[i] = lines[i].substr(0, calls[i].size());
        // Compares the whole list in order, after the handler is destroyed, so a repeated or late
        // callback fails the case as well.
        EXPECT_EQ(calls, lines);
        EXPECT_EQ(c.books, recorder.markets());
        if (c.file == nullptr)
        {
            EXPECT_EQ(1, stream.reads()) << "the stream was read again after it threw";
        }
    }
}

// The second run of a log of two runs, replayed alone from the line the
// warning names, replays as the first did.
TEST(HandlerOddLog, TheSecondRunReplaysAloneFromTheLineNamed)
{
    const std::string log = sample();
    Quarn::Testing::TempDirectory directory;
    directory.writeFile("first.log", log);
    // The same run again, but as a file of its own: the warning then counts lines within
    // second.log, so the expected number is that of a single log, with no lines of the first
    // added.
    directory.writeFile("second.log", log);
    HandlerSettings settings = bundledReplay(directory);
    settings.logs = {directory / "first.log", directory / "second.log"};
    settings.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts = 0;
    BookMarketsRecorder recorder;
    ASSERT_TRUE(replayUntilFinished(settings, s_recorded, recorder));
    const std::string line = std::to_string(lineOf(log, "[Subscription]"));
    // Stops the test here unless there are exactly the warning and the end of the replay, as the
    // next check reads the first entry.
    ASSERT_EQ(2u, recorder.lines().size());
    // Position 0 means that the entry begins with this text; the rest of the warning is left to
    // the test above.
    EXPECT_EQ(0u,
        recorder.lines()[0].find(
            "warning LogReplay Generic The replay ends at line " + line + " of log file '" + (directory / "second.log") + "'"))
        << recorder.lines()[0];

    // The lines from there on, alone.
    const std::size_t from = log.find("[Subscription]");
    // Goes back from the marker to the start of its line, so that the record keeps what stands
    // before "[Subscription]".
    directory.writeFile("alone.log", log.substr(log.rfind('\n', from) + 1));
    settings.logs = {directory / "alone.log"};
    // A new recorder, so that the callbacks of the first replay do not mix with these.
    BookMarketsRecorder alone;
    ASSERT_TRUE(replayUntilFinished(settings, s_recorded, alone));
    // With a single run in the input no warning comes, only the end.
    EXPECT_EQ(Lines{"replayFinished" + std::string(s_replayThread)}, alone.lines());
    EXPECT_EQ((std::set<MarketId>{100, 200}), alone.markets());
}

}
}
}
}
}
}
