/*
 * Runs the whole player over texts, files and failing streams, and compares what it did with an
 * expected list of lines. Subscribers, the error and end signals and the manual clock's waits
 * write into one recorder, so a single list shows the order of deliveries, waits, errors and the
 * end. The player works on its own thread: a test sets up rules and subscribers, starts it, waits
 * for a recorded line and joins before it compares. Records without a subscriber are held in a
 * pipe for each source and tag, and many tests follow what happens to them when a subscriber
 * comes, goes, throws or stops the player.
 */
#include "ice/handler-core/LogPlayer.h"

#include "ice/handler-core/tests/support/LogStreams.h"
#include "ice/handler-core/tests/support/ReplayRecorder.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <ios>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace LogPlayerTestLocal
{
namespace
{

using Quarn::HandlerCore::Common::LogDataType;
using Quarn::HandlerCore::Common::LogEntry;
using Quarn::HandlerCore::Common::LogPlayer;
using Quarn::HandlerCore::Common::LogPlayerPipe;
using Quarn::Testing::ManualPlayerClock;
using Quarn::Testing::ReplayRecorder;
using Quarn::Testing::StringLogStream;
using Lines = std::vector<std::string>;

// The source group may be empty, so that a line with "[]" still parses and the refusal of an empty
// source comes from the player and not from the rule.
const char* const s_rule = "(\\S+) \\[(\\S*)\\] (.*)";
// One millisecond in microseconds, the unit of the recorded times. Delays on the clock are in
// nanoseconds, hence the further factor of 1000 where a test advances it.
constexpr std::int64_t s_ms = 1000;
constexpr std::int64_t s_hour = 3600LL * 1000000;

// A line of `source` carrying `data`, logged offsetUs after 2026-12-14 09:00:00.
std::string record(const std::string& source, std::int64_t offsetUs, const std::string& data)
{
    // Expects an offset from 0 to below 15 hours, as the hours start at 9 and do not run over into
    // the next day. An offset of 1500 gives "20261214-09:00:00.001500", and one of 10 hours gives
    // 19:00:00.
    const std::int64_t seconds = offsetUs / 1000000;
    char time[32];
    std::snprintf(time, sizeof(time), "20261214-%02d:%02d:%02d.%06d", static_cast<int>(9 + seconds / 3600),
        static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60), static_cast<int>(offsetUs % 1000000));
    return std::string(time) + " [" + source + "] " + data + "\n";
}

// Records the records of "A", the errors and the end of a run of the
// player; false when the run did not end.
bool runWithRecordingOfA(LogPlayer& player, ReplayRecorder& recorder)
{
    // The rule and all handlers are in place before start(), so no early record can go out unseen.
    player.addParser(s_rule, 1, 0, 1, 2, LogDataType::Text);
    player.subscribeOnReplayError([&](const std::string& text) { recorder.add("error " + text); });
    player.subscribeOnReplayFinished([&] { recorder.add("finished"); });
    player.subscribeOnReplayData("A", 1, [&](const std::string& source, int, const std::string& data, const timeval&) {
        recorder.add(source + " " + data);
    });
    player.start();
    const bool ended = recorder.waitFor("finished");
    // Joined after the end line was seen, so the player's thread no longer writes when the caller
    // reads the recorder.
    player.join();
    return ended;
}

// A player over a text, on a manual clock, whose error and end signals and
// subscribers write into one recorder.
struct Rig
{
    // Members are built in the order of their declaration and destroyed in reverse: the clock
    // needs the recorder, and the player needs both the stream and the clock. The player goes
    // first at the end, while everything its handlers use still exists. Keep that order when
    // adding members. The handlers hold a pointer to this object, so a rig must stay where it was
    // made.
    Rig(const std::string& text, float speedMultiplier, unsigned auxDelayMs, bool autoAdvance = true)
        : stream(text)
        , clock(std::make_shared<ManualPlayerClock>(recorder, autoAdvance))
        , player(stream, speedMultiplier, auxDelayMs, clock)
    {
        player.addParser(s_rule, 1, 0, 1, 2, LogDataType::Text);
        player.subscribeOnReplayError([this](const std::string& text) { recorder.add("error " + text); });
        player.subscribeOnReplayFinished([this] { recorder.add("finished"); });
    }

    LogPlayer::DataHandler recording()
    {
        return [this](const std::string& source, int, const std::string& data, const timeval&) {
            recorder.add(source + " " + data);
        };
    }

    void subscribe(const std::string& source) { player.subscribeOnReplayData(source, 1, recording()); }

    // Runs the replay to its end and returns the recorded lines.
    Lines run()
    {
        player.start();
        // An EXPECT and not an ASSERT, since gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE(recorder.waitFor("finished"));
        player.join();
        return recorder.lines();
    }

    ReplayRecorder recorder;
    StringLogStream stream;
    std::shared_ptr<ManualPlayerClock> clock;
    LogPlayer player;
};

TEST(LogPlayerTest, Pacing)
{
    // The error for the record on `line` of the stream, recorded at `record`
    // after one recorded at `previous` (seconds after 09:00 of the test day).
    const auto misordered = [](int line, const char* record, const char* previous) {
        // The texts hold the seconds part only, such as "00.005000", because all these records lie
        // in the first second after 09:00.
        return "error Incorrectly ordered log record at line " + std::to_string(line)
            + " of the input stream: recorded at 20261214-09:00:" + record
            + ", before the record read before it (recorded at 20261214-09:00:" + previous + ").";
    };
    struct Case
    {
        const char* name;
        float multiplier;
        unsigned auxDelayMs;
        std::vector<std::int64_t> timesUs;
        Lines expected;
    };
    const Case cases[] = {
        {"multiplier 0 without extra delay: no waits, no order check", 0.0f, 0, {0, 1000 * s_ms, 500 * s_ms},
            {"A 0", "A 1", "A 2", "finished"}},
        {"multiplier 0 with extra delay 5: 5 ms after each delivery, order checked", 0.0f, 5,
            {0, 10 * s_ms, 5 * s_ms, 20 * s_ms},
            {"A 0", "wait 5 ms", "A 1", misordered(3, "00.005000", "00.010000"), "wait 5 ms", "A 3", "finished"}},
        {"multiplier within epsilon of 0 counts as 0", 1e-8f, 0, {0, 10 * s_ms, 5 * s_ms},
            {"A 0", "A 1", "A 2", "finished"}},
        {"1,500 us count as 1 ms", 1.0f, 0, {0, 1500, 3000}, {"A 0", "wait 1 ms", "A 1", "wait 1 ms", "A 2", "finished"}},
        {"multiplier 2 doubles the gaps", 2.0f, 0, {0, 10 * s_ms}, {"A 0", "wait 20 ms", "A 1", "finished"}},
        {"multiplier 0.5 halves and rounds up", 0.5f, 1, {0, 3 * s_ms}, {"A 0", "wait 3 ms", "A 1", "finished"}},
        {"negative multiplier: no waits, order checked", -1.0f, 0, {0, 10 * s_ms, 5 * s_ms},
            {"A 0", "A 1", misordered(3, "00.005000", "00.010000"), "finished"}},
        {"the first record is not delayed", 1.0f, 100, {3 * s_hour}, {"A 0", "finished"}},
        {"the record after a misordered one is paced from its time", 1.0f, 0, {0, 10 * s_ms, 4 * s_ms, 6 * s_ms},
            {"A 0", "wait 10 ms", "A 1", misordered(3, "00.004000", "00.010000"), "wait 2 ms", "A 3", "finished"}},
        {"equal times are in order", 1.0f, 0, {5 * s_ms, 5 * s_ms}, {"A 0", "A 1", "finished"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text;
        for (std::size_t i = 0; i < c.timesUs.size(); ++i)
            text += record("A", c.timesUs[i], std::to_string(i));
        Rig rig(text, c.multiplier, c.auxDelayMs);
        rig.subscribe("A");
        EXPECT_EQ(c.expected, rig.run());
    }
}

// Records of an unpaced tag ("[S]" lines here) go out in read order but take
// no time: no wait, no order check, and the paced records are paced as if
// they were not there.
TEST(LogPlayerTest, UnpacedTagsTakeNoTime)
{
    struct Line
    {
        const char* source;
        std::int64_t timeUs;
    };
    struct Case
    {
        const char* name;
        float multiplier;
        unsigned auxDelayMs;
        bool sPaced;
        // Whether a line is delivered with tag 2 or tag 1 follows from its source, S or A.
        std::vector<Line> lines;
        Lines expected;
    };
    // In the third case the second A is 10 ms after the first and waits that long; the S record at
    // 50 ms between them neither shifts the gap nor makes the A record misordered. In the last
    // case the S record is older than the one before it, and the wait is still 12 - 10 = 2 ms.
    const Case cases[] = {
        {"unpaced lines first: the first paced record is not delayed", 0.0f, 100, false,
            {{"S", 0}, {"S", 1 * s_ms}, {"A", 2 * s_ms}, {"A", 3 * s_ms}},
            {"S 0", "S 1", "A 2", "wait 100 ms", "A 3", "finished"}},
        {"the same lines paced", 0.0f, 100, true, {{"S", 0}, {"S", 1 * s_ms}, {"A", 2 * s_ms}, {"A", 3 * s_ms}},
            {"S 0", "wait 100 ms", "S 1", "wait 100 ms", "A 2", "wait 100 ms", "A 3", "finished"}},
        {"between paced records: the gap counts from the paced record before", 1.0f, 0, false,
            {{"A", 0}, {"S", 50 * s_ms}, {"A", 10 * s_ms}}, {"A 0", "S 1", "wait 10 ms", "A 2", "finished"}},
        {"an unpaced record older than the one before it is no error", 1.0f, 0, false,
            {{"A", 10 * s_ms}, {"S", 0}, {"A", 12 * s_ms}}, {"A 0", "S 1", "wait 2 ms", "A 2", "finished"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            text += record(c.lines[i].source, c.lines[i].timeUs, std::to_string(i));
        ReplayRecorder recorder;
        StringLogStream stream(text);
        LogPlayer player(stream, c.multiplier, c.auxDelayMs, std::make_shared<ManualPlayerClock>(recorder, true));
        // Registered before the general rule, which matches the "[S]" lines too. In the other
        // order those lines would get tag 1 and would not be unpaced.
        player.addParser("(\\S+) \\[(S)\\] (.*)", 2, 0, 1, 2, LogDataType::Text);
        player.addParser(s_rule, 1, 0, 1, 2, LogDataType::Text);
        player.setPaced(2, false);
        // The paced case first sets the tag to unpaced as well, so it also proves that the setting
        // can be taken back.
        if (c.sPaced)
            player.setPaced(2, true);
        player.subscribeOnReplayError([&](const std::string& error) { recorder.add("error " + error); });
        player.subscribeOnReplayFinished([&] { recorder.add("finished"); });
        const auto recording = [&](const std::string& source, int, const std::string& data, const timeval&) {
            recorder.add(source + " " + data);
        };
        player.subscribeOnReplayData("A", 1, recording);
        player.subscribeOnReplayData("S", 2, recording);
        player.start();
        EXPECT_TRUE(recorder.waitFor("finished"));
        player.join();
        EXPECT_EQ(c.expected, recorder.lines());
    }
}

TEST(LogPlayerTest, RecordsCarrySourceTagDataAndTime)
{
    Rig rig(record("239.0.0.1:5000", 1500, "x y"), 0.0f, 0);
    std::vector<std::string> seen;
    rig.player.subscribeOnReplayData(
        "239.0.0.1:5000", 1, [&](const std::string& source, int tag, const std::string& data, const timeval& time) {
            seen.push_back(source + "|" + std::to_string(tag) + "|" + data + "|" + std::to_string(time.tv_sec) + "." +
                std::to_string(time.tv_usec));
        });
    rig.run();
    // 1797238800 is 09:00:00 of the test day. The microseconds are written without leading zeros,
    // so 1500 appears as ".1500" and does not mean a fraction of 0.15.
    EXPECT_EQ(std::vector<std::string>{"239.0.0.1:5000|1|x y|1797238800.1500"}, seen);
}

TEST(LogPlayerTest, HeldPairsGoOutMergedInReadOrderWithoutDelay)
{
    // The records of A and B alternate, so handing out one pipe after the other would give a1, a2,
    // b1, b2 and fail.
    Rig rig(record("A", 0, "a1") + record("B", 1 * s_ms, "b1") + record("A", 2 * s_ms, "a2") +
            record("B", 3 * s_ms, "b2") + record("C", 4 * s_ms, "c1") + record("C", 10 * s_ms, "c2"),
        1.0f, 0);
    // C's first record brings the subscribers of A and B.
    rig.player.subscribeOnReplayData("C", 1, [&](const std::string&, int, const std::string& data, const timeval&) {
        rig.recorder.add("C " + data);
        // B is subscribed before A on purpose: the held records must follow the read order and not
        // the order of the subscriptions.
        rig.subscribe("B");
        rig.subscribe("A");
    });
    // Only the wait before c2 is listed: 10 - 4 = 6 ms, counted from c1. The held records, with
    // times from 0 to 3 ms, go out after c1 without being reported as misordered.
    EXPECT_EQ((Lines{"C c1", "A a1", "B b1", "A a2", "B b2", "wait 6 ms", "C c2", "finished"}), rig.run());
}

// A pair that gets its subscriber on another thread while a record of a
// subscribed pair waits for its time has its held records, all read before
// that record, go out first; a new pair that holds nothing changes nothing.
TEST(LogPlayerTest, ASubscriptionWhileARecordWaitsServesTheHeldRecordsFirst)
{
    struct Case
    {
        const char* name;
        // Subscribed while B's record waits.
        std::string late;
        Lines expected;
    };
    // The wait is 5 ms and not 10, because the gap counts from A's record at 5 ms, which was read
    // before b1 although it was only held.
    const Case cases[] = {
        {"the pair with a held record", "A", {"B b0", "wait 5 ms", "A a1", "B b1", "finished"}},
        {"a pair that holds nothing", "C", {"B b0", "wait 5 ms", "B b1", "finished"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The clock does not advance by itself here, so b1 stays waiting until the test has made
        // its late subscription.
        Rig rig(record("B", 0, "b0") + record("A", 5 * s_ms, "a1") + record("B", 10 * s_ms, "b1"), 1.0f, 0, false);
        rig.subscribe("B");
        rig.player.start();
        // A's record is held; B's second waits for its time.
        ASSERT_TRUE(rig.clock->waitForSleeper());
        rig.subscribe(c.late);
        // 5 ms in nanoseconds, just enough to reach the target of the waiting record.
        rig.clock->advance(5 * s_ms * 1000);
        EXPECT_TRUE(rig.recorder.waitFor("finished"));
        rig.player.join();
        EXPECT_EQ(c.expected, rig.recorder.lines());
    }
}

TEST(LogPlayerTest, HeldDeliveriesWaitForTheReleaseOrEndWithAStop)
{
    struct Case
    {
        const char* name;
        bool stop;
        Lines lines;
    };
    // A stop keeps the held record: the next run delivers it.
    const Case cases[] = {
        {"released", false, {"A a1", "A a2", "finished", "finished"}},
        {"stopped while held", true, {"finished", "A a1", "A a2", "finished"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Multiplier 0 and no extra delay, so the hold is the only thing that can keep these
        // records back.
        Rig rig(record("A", 0, "a1") + record("A", 1 * s_ms, "a2"), 0.0f, 0);
        rig.subscribe("A");
        // Set before start(), otherwise a1 could go out before the hold takes effect.
        rig.player.holdDeliveries(true);
        rig.player.start();
        if (c.stop)
            rig.player.stop();
        else
            rig.player.holdDeliveries(false);
        EXPECT_TRUE(rig.recorder.waitFor("finished"));
        rig.player.join();
        // Needed after the stopped run, where the hold is still in force and would keep the second
        // run from delivering.
        rig.player.holdDeliveries(false);
        // In the released case the input is already used up, so the second run adds only its end
        // line. In the stopped case it delivers both records.
        rig.player.start();
        EXPECT_TRUE(rig.recorder.waitUntilCount("finished", 2));
        rig.player.join();
        EXPECT_EQ(c.lines, rig.recorder.lines());
    }
}

TEST(LogPlayerTest, HeldRecordsAreBounded)
{
    Rig rig(record("A", 0, "a1") + record("A", 1, "a2") + record("A", 2, "a3") + record("B", 3, "b1") +
            record("A", 4, "a4") + record("C", 5, "c1") + record("C", 6, "c2"),
        0.0f, 0);
    // The limit counts the held records of all pairs together. a1 and a2 fill it, so b1 is dropped
    // although B holds nothing yet.
    rig.player.setMaxHeldRecords(2);
    rig.player.subscribeOnReplayData("C", 1, [&](const std::string&, int, const std::string& data, const timeval&) {
        rig.recorder.add("C " + data);
        rig.subscribe("A");
        rig.subscribe("B");
    });
    // a3 and a4 are both dropped but A is reported only once, and B gets its own message. When C's
    // subscriber brings in A, the two records that were kept go out in order.
    EXPECT_EQ((Lines{"error Held records limit (2) reached: records of source 'A' tag 1 without a subscriber are "
                     "dropped",
                  "error Held records limit (2) reached: records of source 'B' tag 1 without a subscriber are "
                  "dropped",
                  "C c1", "A a1", "A a2", "C c2", "finished"}),
        rig.run());
    // The delivered records have left the pipe, and the dropped ones were not put into it later.
    EXPECT_TRUE(rig.player.getPipe("A", 1)->empty());
}

TEST(LogPlayerTest, FailuresAreReportedAndReplayGoesOn)
{
    struct Case
    {
        const char* name;
        std::string text;
        Lines expected;
    };
    // After each of the first four failures the record of A still goes out. The last one is
    // different: a line one byte above 16 MiB ends the reading, so the record "b" behind it is not
    // delivered.
    const Case cases[] = {
        {"empty source", record("", 0, "x") + record("A", 1, "a"),
            {"error Data source must be non empty string", "A a", "finished"}},
        {"data that does not decode", "20261214-09:00:00 hex 0G\n" + record("A", 1, "a"),
            {"error Cannot replay line 1 of the input stream: HexEncoding::fromString(0G) failed: unexpected "
             "character (G) at position 1",
                "A a", "finished"}},
        {"a subscriber that throws", record("T", 0, "t") + record("A", 1, "a"),
            {"error thrown by T", "A a", "finished"}},
        {"a default handler that throws something else", "odd line\n" + record("A", 1, "a"),
            {"error Unresolved exception occurred while replay logs.", "A a", "finished"}},
        {"a line too long ends the reading", record("A", 0, "a") + std::string(16 * 1024 * 1024 + 1, 'x') + "\n" +
                record("A", 1, "b"),
            {"A a", "error I/O error: reading failure: a line is longer than 16777216 bytes", "finished"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(c.text, 0.0f, 0);
        // The word "hex" is itself the source of this rule. The failure comes from decoding the
        // data, before a subscriber could matter.
        rig.player.addParser("(\\S+) (hex) (.*)", 1, 0, 1, 2, LogDataType::Hex);
        // Called with a line that no rule takes. Throwing an int checks that the player also
        // catches what is not a std::exception; returning false means that the line gives no
        // record.
        rig.player.setDefaultHandler([](const std::string& line, LogEntry&) -> bool {
            if (line == "odd line")
                throw 42;
            return false;
        });
        rig.subscribe("A");
        rig.player.subscribeOnReplayData("T", 1, [](const std::string&, int, const std::string&, const timeval&) {
            throw std::runtime_error("thrown by T");
        });
        EXPECT_EQ(c.expected, rig.run());
    }
}

// A stream whose read throws ends the reading with one error, as a file
// that cannot be read does, and is not read again, in this run or a later.
TEST(LogPlayerTest, StreamFailuresEndTheReading)
{
    struct FailingStream : Quarn::HandlerCore::Common::ILogStream
    {
        explicit FailingStream(std::function<void()> fail)
            : fail(std::move(fail))
        {
        }
        std::uint64_t read(char* buffer, std::uint64_t size) override
        {
            // The counter goes up at each read, whichever way it ends, so the test can tell
            // whether the player came back after the failure.
            if (calls++ == 0 && withRecord)
            {
                const std::string text = record("A", 0, "a");
                std::copy(text.begin(), text.end(), buffer);
                return std::min<std::uint64_t>(size, text.size());
            }
            fail();
            // Not reached in these cases, as each function passed in throws.
            return 0;
        }
        std::function<void()> fail;
        bool withRecord = true;
        int calls = 0;
    };
    struct Case
    {
        const char* name;
        bool withRecord;
        std::function<void()> fail;
        Lines expected;
    };
    // The reported text keeps the exception's own message where there is one. For the thrown int
    // it says instead that this was no std::exception.
    const Case cases[] = {
        {"a standard exception at the first read", false, [] { throw std::runtime_error("no more text"); },
            {"error I/O error: reading failure: the input stream's read failed: no more text", "finished"}},
        {"a standard exception after a record", true, [] { throw std::runtime_error("no more text"); },
            {"A a", "error I/O error: reading failure: the input stream's read failed: no more text", "finished"}},
        {"an exception of the house", false, [] { throw Quarn::DomainException("link lost"); },
            {"error I/O error: reading failure: the input stream's read failed: link lost", "finished"}},
        {"something that is no exception", false, [] { throw 7; },
            {"error I/O error: reading failure: the input stream's read failed: it threw an exception that is no "
             "std::exception",
                "finished"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FailingStream stream(c.fail);
        // Has to be set before the run, since the first read decides by it.
        stream.withRecord = c.withRecord;
        ReplayRecorder recorder;
        LogPlayer player(stream, 0.0f, 0, std::make_shared<ManualPlayerClock>(recorder, true));
        ASSERT_TRUE(runWithRecordingOfA(player, recorder));
        EXPECT_EQ(c.expected, recorder.lines());
        // Kept before the second run, to show that this run does not touch the stream again.
        const int calls = stream.calls;
        // A later run finds the input at its end.
        player.start();
        ASSERT_TRUE(recorder.waitUntilCount("finished", 2));
        player.join();
        // The second run may add one line only, its end signal. The failure itself is not reported
        // a second time.
        EXPECT_EQ(c.expected.size() + 1, recorder.lines().size()) << "told again";
        EXPECT_EQ(calls, stream.calls) << "read again after it threw";
        // With a record the first read succeeds and the second throws; without one the first read
        // throws already.
        EXPECT_EQ(c.withRecord ? 2 : 1, calls);
    }

    // A std::ios_base::failure keeps its own text.
    FailingStream stream([] { throw std::ios_base::failure("disk gone"); });
    ReplayRecorder recorder;
    LogPlayer player(stream, 0.0f, 0, std::make_shared<ManualPlayerClock>(recorder, true));
    ASSERT_TRUE(runWithRecordingOfA(player, recorder));
    ASSERT_EQ(3u, recorder.lines().size());
    EXPECT_EQ("A a", recorder.lines()[0]);
    // Only the beginning is compared, because what() of this exception may add the text of its
    // error code after "disk gone".
    EXPECT_EQ(0u, recorder.lines()[1].find("error I/O error: disk gone")) << recorder.lines()[1];
    EXPECT_EQ(2, stream.calls) << "reading went on after the failure";
}

TEST(LogPlayerTest, FilesThatCannotBeOpened)
{
    Quarn::Testing::TempDirectory directory;
    directory.writeFile("a.log", record("A", 0, "a"));
    ReplayRecorder recorder;
    // A missing second file does not stop the construction. It is reported during the run, after
    // the records of the first file have gone out.
    LogPlayer player(std::vector<std::string>{directory / "a.log", directory / "missing.log"}, 0.0f, 0,
        std::make_shared<ManualPlayerClock>(recorder, true));
    ASSERT_TRUE(runWithRecordingOfA(player, recorder));
    EXPECT_EQ((Lines{"A a",
                  "error I/O error: can't open file \"" + (directory / "missing.log") +
                      "\": No such file or directory",
                  "finished"}),
        recorder.lines());

    // No files at all, or a first file that cannot be opened, is refused in the constructor, so
    // the caller learns of it before any run.
    EXPECT_THROW(LogPlayer(std::vector<std::string>{}, 0.0f, 0), Quarn::DomainException);
    EXPECT_THROW(LogPlayer(std::vector<std::string>{directory / "missing.log"}, 0.0f, 0),
        Quarn::HandlerCore::Common::LogReader::IOFailure);
}

// A misordered record is named by its file, its line in that file (every
// line counts: blank ones, ones no rule takes, carriage-return line ends)
// and both recorded times.
TEST(LogPlayerTest, AMisorderedRecordIsNamedByFileLineAndTimes)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> contents;
        // "%1", "%2": the paths of the first and second file.
        std::string error;
    };
    const std::string late = record("A", 10 * s_ms, "a");
    const std::string early = record("A", 5 * s_ms, "b");
    const std::string times
        = ": recorded at 20261214-09:00:00.005000, before the record read before it (recorded at "
          "20261214-09:00:00.010000).";
    const Case cases[] = {
        {"second line of one file", {late + early},
            "error Incorrectly ordered log record at line 2 of log file '%1'" + times},
        {"after a blank line and a line of no record", {"\n" + late + "not a record\n\n" + early},
            "error Incorrectly ordered log record at line 5 of log file '%1'" + times},
        {"carriage returns", {"x\r\n" + late.substr(0, late.size() - 1) + "\r\n" + early},
            "error Incorrectly ordered log record at line 3 of log file '%1'" + times},
        {"first line of the second file", {"x\n" + late, early},
            "error Incorrectly ordered log record at line 1 of log file '%2'" + times},
        {"third line of the second file, the first without a final line break",
            {late.substr(0, late.size() - 1), "\n\n" + early},
            "error Incorrectly ordered log record at line 3 of log file '%2'" + times},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        std::vector<std::string> files;
        for (std::size_t i = 0; i < c.contents.size(); ++i)
        {
            const std::string name = "f" + std::to_string(i + 1) + ".log";
            directory.writeFile(name, c.contents[i]);
            files.push_back(directory / name);
        }
        ReplayRecorder recorder;
        // Multiplier 1 is needed here: with multiplier 0 and no extra delay the order is not
        // checked and no error would come.
        LogPlayer player(files, 1.0f, 0, std::make_shared<ManualPlayerClock>(recorder, true));
        ASSERT_TRUE(runWithRecordingOfA(player, recorder));
        // The paths differ for each case's directory, so the marks are replaced only now, when the
        // files exist.
        std::string error = c.error;
        for (std::size_t i = 0; i < files.size(); ++i)
        {
            const std::string mark = "%" + std::to_string(i + 1);
            const std::size_t at = error.find(mark);
            if (at != std::string::npos)
                error.replace(at, mark.size(), files[i]);
        }
        // Deliveries and waits are left out, as this test is about the message alone.
        Lines errors;
        for (const std::string& line : recorder.lines())
            if (line.compare(0, 6, "error ") == 0)
                errors.push_back(line);
        EXPECT_EQ(Lines {error}, errors);
    }
}

TEST(LogPlayerTest, HeldRecordWhoseSubscriberThrowsIsDroppedOnce)
{
    Rig rig(record("A", 0, "a1") + record("A", 1, "a2") + record("C", 2, "c1") + record("C", 3, "c2"), 0.0f, 0);
    int calls = 0;
    rig.player.subscribeOnReplayData("C", 1, [&](const std::string&, int, const std::string& data, const timeval&) {
        rig.recorder.add("C " + data);
        // This runs for c2 as well and subscribes A a second time. A record that had been kept
        // after its subscriber threw would then be offered again, and the count of calls would be
        // above 2.
        rig.player.subscribeOnReplayData("A", 1, [&](const std::string&, int, const std::string& d, const timeval&) {
            ++calls;
            throw std::runtime_error("A refuses " + d);
        });
    });
    EXPECT_EQ((Lines{"C c1", "error A refuses a1", "error A refuses a2", "C c2", "finished"}), rig.run());
    EXPECT_EQ(2, calls);
    // Each held record leaves the pipe even though its delivery failed.
    EXPECT_TRUE(rig.player.getPipe("A", 1)->empty());
}

TEST(LogPlayerTest, UnsubscribedPairsAreHeldAgain)
{
    Rig rig(record("A", 0, "a1") + record("A", 1, "a2") + record("A", 2, "a3"), 0.0f, 0);
    rig.player.subscribeOnReplayData("A", 1, [&](const std::string&, int, const std::string& data, const timeval&) {
        rig.recorder.add("A " + data);
        // An empty handler takes the subscription away. Here the subscriber does so from within
        // its own call, which must not block although that call is still running.
        rig.player.subscribeOnReplayData("A", 1, LogPlayer::DataHandler());
    });
    EXPECT_EQ((Lines{"A a1", "finished"}), rig.run());
    EXPECT_EQ(2u, rig.player.getPipe("A", 1)->size());
    // a1 was delivered and is gone, so the records held again start with a2, in read order.
    EXPECT_EQ("a2", rig.player.getPipe("A", 1)->front().data);
}

TEST(LogPlayerTest, StopDuringALongGap)
{
    Rig rig(record("A", 0, "a1") + record("A", 10 * s_hour, "a2") + record("A", 10 * s_hour + 1, "a3"), 1.0f, 0,
        false);
    rig.subscribe("A");
    rig.player.start();
    ASSERT_TRUE(rig.recorder.waitFor("A a1"));
    // The player must really be in its wait before stop() is called, or the test would not show
    // that a wait of ten hours can be broken off.
    ASSERT_TRUE(rig.clock->waitForSleeper());
    rig.player.stop();
    // stop() returned: the thread has ended, its end signal included.
    EXPECT_EQ((Lines{"A a1", "wait 36000000 ms", "finished"}), rig.recorder.lines());
    // Calling stop() and join() once more after the end is allowed and gives no second end signal.
    rig.player.stop();
    rig.player.join();
    EXPECT_EQ(1u, rig.recorder.count("finished"));
    // The record the wait was for is kept: the next run starts with it.
    rig.player.start();
    ASSERT_TRUE(rig.recorder.waitUntilCount("finished", 2));
    rig.player.join();
    // a2 goes out at once in the second run, with no new wait. a3 is one microsecond later, which
    // counts as a gap of 0 ms.
    EXPECT_EQ((Lines{"A a1", "wait 36000000 ms", "finished", "A a2", "A a3", "finished"}), rig.recorder.lines());
}

// The road of a handler restarted by a record: a held record's subscriber
// stops the player while another record is in hand. That record is not lost:
// the next run delivers it first.
TEST(LogPlayerTest, StopFromAHeldRecordKeepsTheRecordInHand)
{
    Rig rig(record("A", 0, "a1") + record("B", 1, "b1") + record("B", 2, "b2") + record("B", 3, "b3"), 0.0f, 0);
    rig.player.subscribeOnReplayData("B", 1, [&](const std::string&, int, const std::string& data, const timeval&) {
        rig.recorder.add("B " + data);
        // Only b1 brings in the subscriber of A. Without this check b2 and b3 would subscribe it
        // again in the second run.
        if (data != "b1")
            return;
        rig.player.subscribeOnReplayData("A", 1, [&](const std::string&, int, const std::string& d, const timeval&) {
            rig.recorder.add("A " + d);
            // stopRequest() only asks for the stop, as the call comes from the player's own
            // thread, so the delivery of a1 can still finish.
            rig.player.stopRequest();
        });
    });
    EXPECT_EQ((Lines{"B b1", "A a1", "finished"}), rig.run());
    // b2 had been read when a1 asked for the stop, so it is put into B's pipe. b3 is still in the
    // stream, which is why the size is 1 and not 2.
    EXPECT_EQ(1u, rig.player.getPipe("B", 1)->size());
    rig.player.start();
    ASSERT_TRUE(rig.recorder.waitUntilCount("finished", 2));
    rig.player.join();
    EXPECT_EQ((Lines{"B b1", "A a1", "finished", "B b2", "B b3", "finished"}), rig.recorder.lines());
}

// An unsubscription made on another thread while the subscriber runs
// returns only after that call: then its owner may go.
TEST(LogPlayerTest, UnsubscribingWaitsForTheCallInProgress)
{
    Rig rig(record("A", 0, "a1"), 0.0f, 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool unsubscribing = false;
    bool unsubscribed = false;
    rig.player.subscribeOnReplayData("A", 1, [&](const std::string&, int, const std::string& data, const timeval&) {
        rig.recorder.add("A " + data);
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting gives the mutex back, so the other thread can set its flag. The limit of 20
        // seconds keeps a failing test from hanging.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return unsubscribing; }));
        // The unsubscription must not return before this call does; the
        // bound is the window in which it would be caught.
        if (changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return unsubscribed; }))
            rig.recorder.add("unsubscribed during the call");
        rig.recorder.add("call ends");
    });
    rig.player.start();
    // Ensures that the subscriber is inside its call before the unsubscription starts.
    ASSERT_TRUE(rig.recorder.waitFor("A a1"));
    std::thread unsubscriber([&] {
        {
            // The lock is held in this inner block only. If it were kept during the unsubscription
            // below, the subscriber could not wake from its wait, and each thread would wait for
            // the other.
            std::lock_guard<std::mutex> lock(mutex);
            unsubscribing = true;
            changed.notify_all();
        }
        rig.player.subscribeOnReplayData("A", 1, LogPlayer::DataHandler());
        rig.recorder.add("unsubscribe returned");
        std::lock_guard<std::mutex> lock(mutex);
        unsubscribed = true;
        changed.notify_all();
    });
    unsubscriber.join();
    ASSERT_TRUE(rig.recorder.waitFor("finished"));
    rig.player.join();
    Lines lines = rig.recorder.lines();
    // The end line is taken out because it comes from the player's thread and may stand before or
    // after "unsubscribe returned". The order of the other three lines is fixed.
    lines.erase(std::remove(lines.begin(), lines.end(), "finished"), lines.end());
    EXPECT_EQ((Lines{"A a1", "call ends", "unsubscribe returned"}), lines);
}

TEST(LogPlayerTest, StopFromASubscriberOnlyRequestsIt)
{
    Rig rig(record("A", 0, "a1") + record("A", 1, "a2"), 0.0f, 0);
    rig.player.subscribeOnReplayData("A", 1, [&](const std::string&, int, const std::string& data, const timeval&) {
        rig.recorder.add("A " + data);
        // On the player's own thread stop() and join() cannot wait for that thread to end, so both
        // return at once. The run ends after this call, and a2 is not delivered.
        rig.player.stop();
        rig.player.join();
        rig.recorder.add("stop returned");
    });
    EXPECT_EQ((Lines{"A a1", "stop returned", "finished"}), rig.run());
}

TEST(LogPlayerTest, EndPhaseWaitsWhileTheFinishFlagIsCleared)
{
    Rig rig(record("A", 0, "a1") + record("B", 1, "b1"), 0.0f, 0);
    // While this flag is cleared the run does not end with the input. The player stays ready to
    // serve held records to subscribers that come late, as A and B do here.
    rig.player.enableOnLogReplayFinished(false);
    rig.player.start();
    rig.subscribe("A");
    ASSERT_TRUE(rig.recorder.waitFor("A a1"));
    rig.subscribe("B");
    ASSERT_TRUE(rig.recorder.waitFor("B b1"));
    // Both records are out and nothing is left to read, yet the end signal has to wait for the
    // flag.
    EXPECT_EQ(0u, rig.recorder.count("finished"));
    rig.player.enableOnLogReplayFinished(true);
    ASSERT_TRUE(rig.recorder.waitFor("finished"));
    rig.player.join();
    EXPECT_EQ((Lines{"A a1", "B b1", "finished"}), rig.recorder.lines());
}

TEST(LogPlayerTest, InputExhaustedComesAfterTheHeldRecordsOfSubscribedPairs)
{
    Rig rig(record("A", 0, "a1") + "not a record\n" + record("B", 1, "b1"), 0.0f, 0);
    rig.player.subscribeOnInputExhausted([&] { rig.recorder.add("exhausted"); });
    // A has no subscriber at first, so a1 is held and does not keep the first "exhausted" back:
    // only the pairs with a subscriber count.
    rig.subscribe("B");
    rig.player.enableOnLogReplayFinished(false);
    rig.player.start();
    ASSERT_TRUE(rig.recorder.waitFor("exhausted"));
    rig.subscribe("A");
    ASSERT_TRUE(rig.recorder.waitUntilCount("exhausted", 2));
    rig.player.enableOnLogReplayFinished(true);
    ASSERT_TRUE(rig.recorder.waitFor("finished"));
    rig.player.join();
    const Lines lines = rig.recorder.lines();
    // Each state event of the end phase may tell again; what matters is
    // what comes before the first and the second time.
    const Lines expected{"B b1", "exhausted", "A a1", "exhausted"};
    // Ends the test if the list is too short, since the next line takes its first four entries by
    // iterator.
    ASSERT_LE(expected.size(), lines.size());
    EXPECT_EQ(expected, Lines(lines.begin(), lines.begin() + 4));
    EXPECT_EQ("finished", lines.back());
    // The line that no rule takes is not counted as a record.
    EXPECT_EQ(2u, rig.player.recordsRead());
}

TEST(LogPlayerTest, StopEndsTheWaitForLateSubscribers)
{
    Rig rig(record("A", 0, "a1") + record("B", 1, "b1"), 0.0f, 0);
    rig.subscribe("B");
    rig.player.enableOnLogReplayFinished(false);
    rig.player.start();
    ASSERT_TRUE(rig.recorder.waitFor("B b1"));
    // Ends the run although the finish flag is still cleared. The signal is sent all the same, so
    // code that waits for the end does not hang.
    rig.player.stop();
    EXPECT_EQ((Lines{"B b1", "finished"}), rig.recorder.lines());
    EXPECT_EQ(1u, rig.player.getPipe("A", 1)->size()) << "held records stay in their pipe";
}

TEST(LogPlayerTest, OneEndSignalPerRun)
{
    Rig rig(record("A", 0, "a1"), 0.0f, 0);
    rig.subscribe("A");
    EXPECT_EQ((Lines{"A a1", "finished"}), rig.run());
    // The run is over by now, so this stop() must not send an end signal of its own.
    rig.player.stop();
    rig.player.start();
    ASSERT_TRUE(rig.recorder.waitFor("finished"));
    // The join is needed here, as the recorder already holds the end line of the first run and the
    // wait above may be satisfied by it.
    rig.player.join();
    rig.player.stop();
    EXPECT_EQ((Lines{"A a1", "finished", "finished"}), rig.recorder.lines());
}

TEST(LogPlayerTest, EmptySourcesAreRefused)
{
    Rig rig("", 0.0f, 0);
    // Refused by getPipe() and by the subscription alike, before any record is read.
    EXPECT_THROW(rig.player.getPipe("", 1), LogPlayer::Exception::EmptyDataSource);
    try
    {
        rig.subscribe("");
        ADD_FAILURE() << "no exception";
    }
    catch (const LogPlayer::Exception::EmptyDataSource& e)
    {
        EXPECT_EQ("Data source must be non empty string", e.toString());
    }
}

TEST(LogPlayerPipeTest, WaitsForEntries)
{
    LogPlayerPipe pipe;
    EXPECT_TRUE(pipe.empty());
    // Nothing is pushed, so the limited wait runs out and gives false with an empty entry.
    const std::pair<bool, LogEntry> none = pipe.tryGetFront(1000);
    EXPECT_FALSE(none.first);
    EXPECT_TRUE(none.second.source.empty());
    // Taking from an empty pipe is allowed and must leave it usable for the pushes below.
    pipe.pop();

    LogEntry entry;
    entry.source = "late";
    std::thread pusher([&] { pipe.push(entry); });
    // Timeout 0 waits without limit.
    const std::pair<bool, LogEntry> found = pipe.tryGetFront(0);
    // Joined before the entry is changed, since the pushing thread reads it by reference.
    pusher.join();
    EXPECT_TRUE(found.first);
    EXPECT_EQ("late", found.second.source);
    entry.source = "second";
    pipe.push(entry);
    // Both entries are still there, so tryGetFront() only looked at the first and did not take it
    // out. The first still says "late" although the local entry was changed, which shows that the
    // pipe keeps a copy.
    EXPECT_EQ(2u, pipe.size());
    EXPECT_EQ("late", pipe.front().source);
    pipe.pop();
    EXPECT_EQ("second", pipe.tryGetFront(1).second.source);
}

}
}  // namespace LogPlayerTestLocal
