/*
 * Drives loggers with a recording output and compares what arrives there with spelled-out lines.
 * Tests built on LoggerFileRig log through its multicast logger and read the result back as whole
 * lines, bare messages or entries with level, time and message start. Covered are severity tags,
 * part formatting, level filtering, escaping, timestamps, and the state left after a part or an
 * output throws. Many expected lines share one fixed timestamp, so they hold only while the manual
 * clock stands at that moment.
 */
#include "ice/handler-core/Logger.h"
#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/tests/support/ManualClock.h"
#include "ice/handler-core/tests/support/RecordingLogOutput.h"
#include "time/Formatters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace LoggerTestLocal
{
namespace
{

using Quarn::Logging::DefaultLogFormatter;
using Quarn::Logging::DefaultLoggerTraits;
using Quarn::Logging::DefaultWatch;
using Quarn::Logging::EscapedText;
using Quarn::Logging::GenericMulticastLogger;
using Quarn::Logging::LogFacility;
using Quarn::Logging::Logger;
using Quarn::Logging::LogLevels;
using Quarn::Logging::LogMsg;
using Quarn::Logging::NullLogger;
using Quarn::Logging::SourceInfo;
using Quarn::Testing::ManualClock;
using Quarn::Testing::RecordingLogOutput;
using Quarn::Time::DateTime;
using Quarn::Time::Months;

using MulticastLogger = GenericMulticastLogger<DefaultLoggerTraits>;

// Matches the manual clock's starting time, with the fraction cut to milliseconds. Its 21
// characters are the base of the message offsets checked further down.
const std::string s_stamp = "20240305-06:07:08.009";

// A logger at `level`, in mode 1, on the manual clock, writing into `output`.
struct LoggerFileRig
{
    explicit LoggerFileRig(int level = LogLevels::Debug)
        : logger(1, level, DefaultLogFormatter(clock.watch()))
    {
        logger.multicastOutput().add(&output);
    }

    // The order of these members matters: the logger is built from the clock and holds the address
    // of the output, so it comes last and is destroyed first.
    ManualClock clock;
    RecordingLogOutput output;
    MulticastLogger logger;
};

// Streams as a part but throws, as a part whose formatting fails would.
struct ThrowingPart
{
};

Quarn::Util::TextBuilder& operator<<(Quarn::Util::TextBuilder& builder, const ThrowingPart&)
{
    // Text is written before the throw so that a half-formatted part exists when the exception
    // leaves; a formatter that kept it would show it in the next line.
    builder << "half";
    throw std::runtime_error("part failed");
}

TEST(LoggerTest, LinesAreWrittenByteForByte)
{
    const LogFacility a("A");
    const LogFacility b("B", &a);
    const std::string text = "x";
    // The NUL at index 3 has to end the text, so no Z appears; the array after it has no NUL at
    // all, so only its size of 3 can stop the reading.
    const char fixed[8] = {'A', 'B', 'C', '\0', 'Z', 'Z', 'Z', 'Z'};
    const char full[3] = {'x', 'y', 'z'};
    const std::int64_t big = -9000000000LL;
    const unsigned short small = 65535;

    struct Case
    {
        const char* name;
        std::function<void(Logger&)> log;
        std::string expected;
    };
    // Severity 7 needs forceLog(), since log() would drop it as above the rig's DEBUG level, while
    // -1 lies below that level and passes log(). A SourceInfo without its second text writes
    // nothing, even when the first is given.
    const Case cases[] = {
        {"fatal", [&](Logger& l) { l.log(a.msg(LogLevels::Fatal) << "x"); }, s_stamp + " <FATAL> [A] x\n"},
        {"error", [&](Logger& l) { l.log(a.msg(LogLevels::Error) << "x"); }, s_stamp + " <ERROR> [A] x\n"},
        {"warning", [&](Logger& l) { l.log(a.msg(LogLevels::Warning) << "x"); }, s_stamp + " <WARNING> [A] x\n"},
        {"info is one blank", [&](Logger& l) { l.log(a.msg(LogLevels::Info) << text); }, s_stamp + " [A] x\n"},
        {"trace", [&](Logger& l) { l.log(a.msg(LogLevels::Trace) << "x"); }, s_stamp + " <TRACE> [A] x\n"},
        {"debug", [&](Logger& l) { l.log(a.msg(LogLevels::Debug) << "x"); }, s_stamp + " <DEBUG> [A] x\n"},
        {"info without source", [&](Logger& l) { l.log(LogMsg(LogLevels::Info, nullptr) << "x"); }, s_stamp + " x\n"},
        {"error without source", [&](Logger& l) { l.log(LogMsg(LogLevels::Error, nullptr) << "x"); },
            s_stamp + " <ERROR> x\n"},
        {"no parts", [&](Logger& l) { l.log(a.msg(LogLevels::Info)); }, s_stamp + " [A] \n"},
        {"qualified name", [&](Logger& l) { l.log(b.msg(LogLevels::Info) << "x"); }, s_stamp + " [A.B] x\n"},
        {"severity 7", [&](Logger& l) { l.forceLog(LogMsg(7, "A") << "x"); },
            s_stamp + " <### invalid record severity: 7###> [A] x\n"},
        {"severity -1", [&](Logger& l) { l.log(LogMsg(-1, "A") << "x"); },
            s_stamp + " <### invalid record severity: -1###> [A] x\n"},
        {"numbers and texts",
            [&](Logger& l) { l.log(a.msg(LogLevels::Info) << "n=" << 42 << ' ' << big << '/' << small << true); },
            s_stamp + " [A] n=42 -9000000000/65535true\n"},
        {"character arrays stop at NUL or the end",
            [&](Logger& l) { l.log(a.msg(LogLevels::Info) << fixed << "|" << full); }, s_stamp + " [A] ABC|xyz\n"},
        {"null text part",
            [&](Logger& l) { l.log(a.msg(LogLevels::Info) << static_cast<const char*>(nullptr) << "x"); },
            s_stamp + " [A] x\n"},
        {"part after a line feed is marked",
            [&](Logger& l)
            {
                // Two separate parts: because the first ends in a line feed, the second is
                // prefixed with an asterisk and three blanks. One literal with the same line feed
                // inside gets no mark.
                l.log(a.msg(LogLevels::Info) << "one\n"
                                             << "two");
            },
            s_stamp + " [A] one\n*   two\n"},
        {"line feed inside a part is not", [&](Logger& l) { l.log(a.msg(LogLevels::Info) << "one\ntwo"); },
            s_stamp + " [A] one\ntwo\n"},
        {"trailing line feed gets no mark", [&](Logger& l) { l.log(a.msg(LogLevels::Info) << "one\n"); },
            s_stamp + " [A] one\n\n"},
        {"every following part is checked",
            [&](Logger& l)
            {
                l.log(a.msg(LogLevels::Info) << "a\n"
                                             << "b\n"
                                             << 3);
            },
            s_stamp + " [A] a\n*   b\n*   3\n"},
        {"source info", [&](Logger& l) { l.log(a.msg(LogLevels::Info) << SourceInfo("first", "second", 'S')); },
            s_stamp + " [A] first(S) second\n"},
        {"source info without first",
            [&](Logger& l) { l.log(a.msg(LogLevels::Info) << SourceInfo(nullptr, "second", 'S') << "."); },
            s_stamp + " [A] second.\n"},
        {"source info without second",
            [&](Logger& l) { l.log(a.msg(LogLevels::Info) << SourceInfo("first", nullptr, 'S') << "."); },
            s_stamp + " [A] .\n"},
        {"explicit time",
            [&](Logger& l)
            { l.log(a.msg(LogLevels::Info) << "x", DateTime(1999, Months::December, 31, 23, 59, 59, 999999999)); },
            "19991231-23:59:59.999 [A] x\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerFileRig rig;
        c.log(rig.logger);
        ASSERT_EQ(rig.output.lines(), std::vector<std::string> {c.expected});
    }
}

TEST(LoggerTest, RecordsCarryLevelTimeAndMessageStart)
{
    struct Case
    {
        const char* name;
        int level;
        const char* source;
        int expectedLevel;
        std::size_t expectedStart;
    };
    // Offsets count the 21 stamp characters plus what stands before the message: one blank for
    // INFO, 11 characters for a blank, the WARNING tag and a blank, 9 for DEBUG. The severity note
    // with its two blanks takes 37 characters for 7 and 38 for -1, one more for the minus sign.
    const Case cases[] = {
        {"info", LogLevels::Info, "A", LogLevels::Info, 22},
        {"warning", LogLevels::Warning, "A", LogLevels::Warning, 32},
        {"no source", LogLevels::Debug, nullptr, LogLevels::Debug, 30},
        {"invalid is error", 7, "A", LogLevels::Error, 21 + 37},
        {"negative is error", -1, "A", LogLevels::Error, 21 + 38},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerFileRig rig;
        rig.logger.forceLog(LogMsg(c.level, c.source) << "x");
        const auto entries = rig.output.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, c.expectedLevel);
        EXPECT_EQ(entries[0].messageStart, c.expectedStart);
        EXPECT_EQ(entries[0].time, rig.clock.now());
        // The message begins with the bracketed source, not with the text after it; without a
        // source it begins at the text itself.
        EXPECT_EQ(entries[0].text.substr(c.expectedStart, 1), c.source == nullptr ? "x" : "[");
    }
}

TEST(LoggerTest, WrittenOnlyWhenFacilityAndLoggerLevelsAllowIt)
{
    for (int facilityLevel = 0; facilityLevel <= 5; ++facilityLevel)
    {
        for (int loggerLevel = 0; loggerLevel <= 5; ++loggerLevel)
        {
            LoggerFileRig rig(loggerLevel);
            LogFacility facility("F");
            facility.setLevel(facilityLevel);
            std::vector<std::string> expected;
            // All 216 combinations of three values from 0 to 5 are tried. With facility 2 and
            // logger 4, levels 0, 1 and 2 are written: the lower of the two limits decides, and a
            // level equal to it still passes.
            for (int level = 0; level <= 5; ++level)
            {
                rig.logger.log(facility.msg(level) << level);
                if (level <= facilityLevel && level <= loggerLevel)
                    expected.push_back("[F] " + std::to_string(level));
            }
            SCOPED_TRACE("facility " + std::to_string(facilityLevel) + ", logger " + std::to_string(loggerLevel));
            EXPECT_EQ(rig.output.messages(), expected);
        }
    }
}

TEST(LoggerTest, InvalidSeverityIsLoggedAsErrorAndForceLogSkipsTheLevelTest)
{
    // A logger at ERROR writes severity 7 only through forceLog (the level
    // test of log() compares 1 >= 7); the record then counts as an ERROR one.
    LoggerFileRig rig(LogLevels::Error);
    rig.logger.log(LogMsg(7, "A") << "dropped");
    rig.logger.log(LogMsg(LogLevels::Debug, "A") << "dropped");
    rig.logger.forceLog(LogMsg(7, "A") << "kept");
    rig.logger.forceLog(LogMsg(LogLevels::Debug, "A") << "forced");
    EXPECT_EQ(rig.output.messages(), (std::vector<std::string> {"[A] kept", "[A] forced"}));
    EXPECT_EQ(rig.output.entries().at(0).level, LogLevels::Error);
    EXPECT_TRUE(rig.logger.isEnabled(LogLevels::Error));
    EXPECT_FALSE(rig.logger.isEnabled(LogLevels::Warning));
    EXPECT_TRUE(rig.logger.isEnabled(-1));
}

TEST(LoggerTest, FailingPartCancelsTheRecordAndReleasesTheLock)
{
    LoggerFileRig rig;
    const LogFacility a("A");
    // The failing part has a part before it and one after it; neither they nor its own "half" may
    // reach the output, which must hold no record at all.
    EXPECT_THROW(rig.logger.log(a.msg(LogLevels::Info) << "before " << ThrowingPart() << " after"), std::runtime_error);
    EXPECT_EQ(rig.output.size(), 0u);
    // The lock was released and the formatter starts afresh.
    rig.logger.log(a.msg(LogLevels::Info) << "next");
    EXPECT_EQ(rig.output.lines(), std::vector<std::string> {s_stamp + " [A] next\n"});
}

// An output that throws from a plain GenericLogger: the exception reaches the
// caller, the lock is free again and the formatter keeps working.
TEST(LoggerTest, OutputFailureReachesTheCallerWithTheLockReleased)
{
    ManualClock clock;
    RecordingLogOutput output;
    Quarn::Logging::GenericLogger<DefaultLoggerTraits> logger(
        1, LogLevels::Debug, DefaultLogFormatter(clock.watch()), &output);
    const LogFacility a("A");
    output.failWith("disk full");
    EXPECT_THROW(logger.log(a.msg(LogLevels::Info) << "lost"), std::runtime_error);
    output.failWith("");
    logger.log(a.msg(LogLevels::Info) << "written");
    // Only the second message is recorded, so the write that threw left nothing in the output.
    EXPECT_EQ(output.lines(), std::vector<std::string> {s_stamp + " [A] written\n"});
}

TEST(LoggerTest, NullLoggerFormatsAndDiscards)
{
    NullLogger logger(1, LogLevels::Info, DefaultLogFormatter());
    EXPECT_EQ(logger.output(), &Quarn::Logging::NullLogOutput::instance);
    EXPECT_STREQ(logger.output()->id(), "NullLogOutput");
    // INFO equals the logger's level, so the level test does not drop the record early. Nothing
    // can be read back, so the call only has to return.
    logger.log(LogMsg(LogLevels::Info, "A") << "nothing");
    EXPECT_EQ(logger.level(), LogLevels::Info);
}

TEST(LoggerTest, FacilityNames)
{
    const LogFacility a("A");
    const LogFacility b("B", &a);
    // Names are joined with dots from the outermost parent inward. Parents are passed by address
    // and declared first, so they outlive their children here.
    const LogFacility c("C", &b);
    EXPECT_EQ(a.qualifiedName(), "A");
    EXPECT_EQ(b.qualifiedName(), "A.B");
    EXPECT_EQ(c.qualifiedName(), "A.B.C");
    EXPECT_EQ(c.name(), "C");
    EXPECT_EQ(c.parent(), &b);
    EXPECT_EQ(c.level(), LogLevels::Debug);
}

TEST(LoggerTest, EscapedTextCannotForgeALine)
{
    const LogFacility a("Feed");
    // A wire text holding a line break followed by a complete packet line of
    // replay's shape.
    const std::string forged = "name\n" + s_stamp + " <DEBUG> [239.255.0.1:5000] Received AAEC.";
    // Control characters and DEL become a backslash, an x and two uppercase hex digits. The
    // backslash already in the text and the two UTF-8 bytes pass through unchanged.
    const std::string controls = "tab\there\r\x01\x1f\x7f\\x41 \xc3\xa9";
    struct Case
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"forged packet line", forged,
            s_stamp + " [Feed] reply: name\\x0A" + s_stamp + " <DEBUG> [239.255.0.1:5000] Received AAEC.\n"},
        {"controls, DEL, backslash and UTF-8", controls,
            s_stamp + " [Feed] reply: tab\\x09here\\x0D\\x01\\x1F\\x7F\\x41 \xc3\xa9\n"},
        {"empty", "", s_stamp + " [Feed] reply: \n"},
        {"leading line feed", "\nx", s_stamp + " [Feed] reply: \\x0Ax\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerFileRig rig;
        rig.logger.log(a.msg(LogLevels::Info) << "reply: " << EscapedText(c.text));
        const std::string text = rig.output.text();
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
    // After a part ending in a line feed, the escaped part is marked like any
    // other part, once.
    LoggerFileRig rig;
    // The line feed that ends "head" brings the mark; the one inside the escaped text turns into
    // \x0A and starts no new line, so no second mark follows.
    rig.logger.log(a.msg(LogLevels::Info) << "head\n" << EscapedText("a\nb", 3));
    EXPECT_EQ(rig.output.text(), s_stamp + " [Feed] head\n*   a\\x0Ab\n");
}

// The formatter keeps the text of the last second it wrote; every timestamp
// must still read exactly as the time formatter writes it.
TEST(LoggerTest, TimestampsMatchTheTimeFormatter)
{
    LoggerFileRig rig;
    // The fixed seed gives the same times on each run, so a failing index can be reproduced.
    std::mt19937_64 random(20240305);
    // The order matters, as each time meets the cached text of the one before. It goes from second
    // 8 to 9 and back, then to the same time of day on March 4, so a cache that compared only the
    // time of day would fail.
    std::vector<DateTime> times = {
        DateTime(2024, Months::March, 5, 6, 7, 8, 999999999),
        DateTime(2024, Months::March, 5, 6, 7, 9, 0),
        DateTime(2024, Months::March, 5, 6, 7, 8, 1000000),
        DateTime(2024, Months::March, 4, 6, 7, 8, 1000000),
        DateTime(1, Months::January, 1, 0, 0, 0, 1),
        DateTime::max(),
        DateTime(2023, Months::December, 31, 23, 59, 59, 999000000),
        DateTime(2024, Months::January, 1, 0, 0, 0, 0),
    };
    for (int i = 0; i < 2000; ++i)
    {
        // Runs of records within one second, then a jump anywhere.
        DateTime t(Quarn::Time::TimeSpan(static_cast<long>(random() % 315537897599LL) + 1, 0));
        // random() % 4 is 0 to 3, so the loop runs one to four times. Starting again from t each
        // time keeps the run inside one second, as t has no fraction and less than a full second
        // is added.
        for (int k = random() % 4; k >= 0; --k)
        {
            DateTime within = t;
            within += Quarn::Time::TimeSpan(0, static_cast<int>(random() % 1000000000));
            times.push_back(within);
        }
    }
    for (const DateTime& t : times)
        rig.logger.log(LogMsg(LogLevels::Info, nullptr) << "x", t);
    const auto lines = rig.output.lines();
    ASSERT_EQ(lines.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(lines[i], Quarn::Time::YYYYMMDDHHMMSSmsecFormatter()(times[i]) + " x\n");
    }
}

TEST(LoggerTest, WatchClocks)
{
    // A cast, so that no compiler reads the statement as a declaration.
    EXPECT_THROW(static_cast<void>(DefaultWatch(DefaultWatch::Clock())), std::invalid_argument);
    // These are real clocks whose value cannot be predicted, so only a rough lower bound on the
    // year is checked.
    const DateTime utc = DefaultWatch::utc().now();
    const DateTime local = DefaultWatch::local().now();
    EXPECT_GT(utc.year(), 2000u);
    EXPECT_GT(local.year(), 2000u);
}

}
}  // namespace LoggerTestLocal
