/*
 * Runs real file loggers in temporary directories and compares the resulting files byte for byte.
 * The clock stands still, so each line carries the same time and archives made in one test compete
 * for the same name. Most records go through log(), where the entry holds the logger's lock until
 * LogEvent commits it at scope end; the file can be read right after that, with the logger still
 * open. Listener and entry doubles record issues and calls as text, so their order is checked as
 * well.
 */
#include "cme/base/FileLogger.h"
#include "cme/base/LogReader.h"
#include "cme/base/PacketRecord.h"
#include "cme/base/tests/support/ManualWatch.h"
#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "foundation/RefPtr.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::ManualWatch;

// The time the manual watch gives, as each log line shows it. Its 27 characters also enter the
// size arithmetic of the rollover tests.
const std::string s_time = "20240102-10:11:12.123456789";
// The same time with colons and point replaced by underscores; the leading point joins it to the
// log's file name.
const std::string s_archiveSuffix = ".20240102-10_11_12_123456789";

// One line per issue reported.
class RecordingListener : public FileLoggerListener
{
public:
    void onFileLoggerIssue(const FileLogger&, const char* description) override
    {
        lines += description;
        lines += '\n';
    }

    // Has no lock of its own, so the threaded test reads it after joining its threads. Empty means
    // no issue was reported.
    std::string lines;
};

// The default limit of 1 << 20 bytes is far above what the tests using it write, so they see no
// rollover they did not ask for. The settings hold just the watch's address, so declare the watch
// before the logger.
FileLoggerSettings settingsFor(const std::string& path, ManualWatch& watch,
                               LogSeverity::Enum level = LogSeverity::Regular, std::uint64_t limit = 1 << 20)
{
    FileLoggerSettings settings;
    settings.filename = path;
    settings.fileSizeLimit = limit;
    settings.severityLevel = level;
    settings.watch = &watch;
    return settings;
}

// Writes one record; false when the logger did not want it.
bool log(Logger& logger, LogSeverity::Enum severity, LogCategory::Enum category, const std::string& source,
         const std::string& text)
{
    LogEntry* entry = logger.addEntry(severity);
    if (entry == nullptr)
        return false;
    // Commits when log() returns, which releases the lock; a second log() on the same thread
    // depends on that.
    LogEvent event(*entry, category, source);
    event.message() += text;
    return true;
}

// Runs `work` on another thread and tells whether it finished within a
// generous bound (a lock left held would keep it waiting for ever).
template <typename Work>
bool finishesOnAnotherThread(Work work)
{
    // std::launch::async forces a new thread. A deferred task would not start during wait_for, and
    // run on the caller it would not test the lock from outside.
    auto done = std::async(std::launch::async, work);
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Info lines carry no tag, while the other categories put theirs between time and source. Message
// text is written as it is, so an inner line feed starts a continuation line without a time, and
// empty source and text still give a line.
TEST(FileLoggerTest, OneLinePerCategoryShape)
{
    struct Case
    {
        LogCategory::Enum category;
        const char* source;
        const char* text;
        std::string line;
    };
    const Case cases[] = {
        {LogCategory::Info, "Feed-A", "hello", s_time + " Feed-A: hello\n"},
        {LogCategory::Warning, "Feed-A", "Gap detected. ", s_time + " [WARNING] Feed-A: Gap detected. \n"},
        {LogCategory::Error, "Handler", "Failed. ", s_time + " [ERROR] Handler: Failed. \n"},
        {LogCategory::Debug, "310IA", "two\nlines", s_time + " [DEBUG] 310IA: two\nlines\n"},
        {LogCategory::Info, "", "", s_time + " : \n"},
    };
    Testing::TempDirectory directory;
    ManualWatch watch;
    FileLogger logger(settingsFor(directory / "a.log", watch, LogSeverity::Debug));
    std::string expected;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(log(logger, LogSeverity::Debug, c.category, c.source, c.text));
        // The expected text accumulates, so each turn also checks that earlier lines stayed
        // intact.
        expected += c.line;
        EXPECT_EQ(expected, Testing::readWholeFile(directory / "a.log"));
    }
}

// Severities are numbers that fall with importance (Important 10, Regular 50, Debug 100), and a
// record is wanted when its number is not above the level. At level Regular, Debug fails because
// 100 is above 50.
TEST(FileLoggerTest, FiltersBySeverity)
{
    struct Case
    {
        LogSeverity::Enum level;
        LogSeverity::Enum severity;
        bool wanted;
    };
    const Case cases[] = {
        {LogSeverity::Regular, LogSeverity::Important, true}, {LogSeverity::Regular, LogSeverity::Regular, true},
        {LogSeverity::Regular, LogSeverity::Debug, false},    {LogSeverity::Important, LogSeverity::Important, true},
        {LogSeverity::Important, LogSeverity::Regular, false}, {LogSeverity::Debug, LogSeverity::Debug, true},
    };
    Testing::TempDirectory directory;
    ManualWatch watch;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.severity));
        FileLogger logger(settingsFor(directory / "a.log", watch, c.level));
        EXPECT_EQ(c.wanted, log(logger, c.severity, LogCategory::Info, "s", "x"));
    }

    // An unwanted record is refused without the lock, even while another
    // thread holds it.
    FileLogger logger(settingsFor(directory / "b.log", watch));
    // The entry is kept open on purpose: the logger's lock stays with this thread until commit().
    LogEntry* held = logger.addEntry(LogSeverity::Regular);
    ASSERT_NE(nullptr, held);
    EXPECT_TRUE(finishesOnAnotherThread([&] { EXPECT_EQ(nullptr, logger.addEntry(LogSeverity::Debug)); }));
    // No LogEvent owns this entry, so it has to be committed by hand to release the lock.
    held->commit();
}

// The size a record would give the file is compared with the limit before it is written, and a
// size equal to the limit still fits. With limit 84 the third record would make 126, so two are
// archived first. With limit 83 the second and third each cause a rollover, leaving one record in
// the first archive, one in a second archive and one in the current file.
TEST(FileLoggerTest, RollsOverAboveTheLimit)
{
    // Each record is 27 + 1 + "s: " + 10 + line feed = 42 bytes.
    const std::string text = "0123456789";
    const std::uint64_t record = 42;
    struct Case
    {
        std::uint64_t limit;
        // Records in the first archive and in the current file after three.
        int archived;
        int current;
    };
    const Case cases[] = {
        {3 * record, 0, 3},
        {2 * record, 2, 1},
        {2 * record + 1, 2, 1},
        {2 * record - 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        // A new directory per case, since an archive left by an earlier case would change the
        // names and sizes found.
        Testing::TempDirectory directory;
        ManualWatch watch;
        FileLogger logger(settingsFor(directory / "a.log", watch, LogSeverity::Regular, c.limit));
        for (int i = 0; i < 3; ++i)
            log(logger, LogSeverity::Regular, LogCategory::Info, "s", text);
        const std::string archive = directory / ("a.log" + s_archiveSuffix);
        // A missing archive counts as 0 bytes, which is what the first case expects.
        EXPECT_EQ(c.archived * record, Testing::entryExists(archive) ? Testing::readWholeFile(archive).size() : 0u);
        EXPECT_EQ(c.current * record, Testing::readWholeFile(directory / "a.log").size());
    }
}

TEST(FileLoggerTest, ArchivesWithoutOverwriting)
{
    Testing::TempDirectory directory;
    ManualWatch watch;
    // Must exist before the logger is built: construction is what archives a leftover file and
    // starts an empty one.
    directory.writeFile("a.log", "old\n");
    FileLogger logger(settingsFor(directory / "a.log", watch));
    EXPECT_EQ("old\n", Testing::readWholeFile(directory / ("a.log" + s_archiveSuffix)));
    EXPECT_EQ("", Testing::readWholeFile(directory / "a.log"));

    // Two more archives within the same tick of the clock.
    log(logger, LogSeverity::Regular, LogCategory::Info, "s", "first");
    // The plain archive name was taken at construction and the clock has not moved, so a counter
    // is appended, -1 here and -2 next.
    EXPECT_EQ(directory / ("a.log" + s_archiveSuffix + "-1"), logger.rollover());
    log(logger, LogSeverity::Regular, LogCategory::Info, "s", "second");
    EXPECT_EQ(directory / ("a.log" + s_archiveSuffix + "-2"), logger.rollover());
    EXPECT_EQ("old\n", Testing::readWholeFile(directory / ("a.log" + s_archiveSuffix)));
    EXPECT_EQ(s_time + " s: first\n", Testing::readWholeFile(directory / ("a.log" + s_archiveSuffix + "-1")));
    EXPECT_EQ(s_time + " s: second\n", Testing::readWholeFile(directory / ("a.log" + s_archiveSuffix + "-2")));
    EXPECT_EQ("", Testing::readWholeFile(directory / "a.log"));

    // A deleted file: nothing to archive, and a new file.
    std::remove((directory / "a.log").c_str());
    // The name is gone although the logger still has the file open. An empty result says no
    // archive was made, yet logging continues in a new file.
    EXPECT_EQ("", logger.rollover());
    log(logger, LogSeverity::Regular, LogCategory::Info, "s", "third");
    EXPECT_EQ(s_time + " s: third\n", Testing::readWholeFile(directory / "a.log"));
}

// The time alone takes 27 bytes, above the limit of 10, so each record asks for a rollover first.
// While that fails the record is lost and the listener is told, but logging goes on and the next
// record tries again.
TEST(FileLoggerTest, FailedRolloverIsReportedAndRetried)
{
    Testing::TempDirectory directory;
    directory.makeDirectory("logs");
    ManualWatch watch;
    RecordingListener listener;
    const std::string path = directory / "logs/a.log";
    FileLogger logger(settingsFor(path, watch, LogSeverity::Regular, 10), &listener);

    // The directory goes away with the open file, so reopening fails.
    ASSERT_EQ(0, std::rename((directory / "logs").c_str(), (directory / "moved").c_str()));
    // True although the text is lost: it just says that the logger handed out an entry.
    EXPECT_TRUE(log(logger, LogSeverity::Regular, LogCategory::Info, "s", "lost one"));
    EXPECT_TRUE(log(logger, LogSeverity::Regular, LogCategory::Info, "s", "lost two"));
    const std::string failure =
        "Cannot open the log file [" + path + "]. No such file or directory. [errorCode=2]. \n";
    // One report per lost record shows that the second record made its own attempt.
    EXPECT_EQ(failure + failure, listener.lines);
    EXPECT_THROW(logger.rollover(), std::runtime_error) << "rollover() reports to its caller";

    // With the path valid again, the next record recovers the same logger without a new one being
    // built.
    directory.makeDirectory("logs");
    EXPECT_TRUE(log(logger, LogSeverity::Regular, LogCategory::Info, "s", "kept"));
    EXPECT_EQ(failure + failure, listener.lines);
    EXPECT_EQ(s_time + " s: kept\n", Testing::readWholeFile(path));
}

// Four threads log at once while the file rolls over: every record lands
// whole, on its own line, in one of the files. Run under ThreadSanitizer too.
TEST(FileLoggerTest, ThreadsNeverInterleave)
{
    Testing::TempDirectory directory;
    ManualWatch watch;
    RecordingListener listener;
    // The 2000 records come to about 160,000 bytes, so a limit of 20000 spreads them over at least
    // nine files, named within one tick of the clock.
    FileLogger logger(settingsFor(directory / "a.log", watch, LogSeverity::Regular, 20000), &listener);
    constexpr int threads = 4;
    constexpr int records = 500;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
    {
        pool.emplace_back([&logger, t] {
            for (int i = 0; i < records; ++i)
            {
                LogEntry* entry = logger.addEntry(LogSeverity::Regular);
                if (entry == nullptr)
                    continue;
                // Built inside the loop so that each turn commits and frees the lock before asking
                // for the next entry.
                LogEvent event(*entry, LogCategory::Info, "thread" + std::to_string(t));
                event.message() += std::to_string(i);
                // Forty copies of a letter belonging to the thread make foreign text inside a line
                // visible.
                event.message() += std::string(40, static_cast<char>('a' + t));
            }
        });
    }
    for (std::thread& thread : pool)
        thread.join();
    EXPECT_EQ("", listener.lines);

    std::string all;
    // The order in which files are listed does not matter, as lines are checked one by one and
    // counted. Joining the files is harmless because each ends with a line feed.
    for (const auto& entry : std::filesystem::directory_iterator(directory.path()))
        all += Testing::readWholeFile(entry.path().string());
    std::size_t lines = 0;
    for (std::size_t begin = 0; begin < all.size();)
    {
        const std::size_t end = all.find('\n', begin);
        ASSERT_NE(std::string::npos, end);
        const std::string line = all.substr(begin, end - begin);
        const char letter = line.back();
        // The last letter tells which thread wrote the line, and the source must agree: 'c'
        // requires thread2.
        const std::string expected = s_time + " thread" + std::to_string(letter - 'a') + ": ";
        EXPECT_EQ(expected, line.substr(0, expected.size()));
        EXPECT_EQ(std::string(40, letter), line.substr(line.size() - 40));
        ++lines;
        begin = end + 1;
    }
    EXPECT_EQ(static_cast<std::size_t>(threads * records), lines);
}

TEST(FileLoggerTest, ARecordIsEndedWhateverHappens)
{
    Testing::TempDirectory directory;
    ManualWatch watch;
    RecordingListener listener;
    FileLogger logger(settingsFor(directory / "a.log", watch), &listener);

    // A throw while the text is composed: the record is committed as far as
    // it got, and the lock is free for other threads.
    try
    {
        // Dereferenced without a test because the logger's level is Regular, so this entry is
        // wanted. Unwinding destroys the event, and that commits "partial".
        LogEvent event(*logger.addEntry(LogSeverity::Regular), LogCategory::Info, "s");
        event.message() += "partial";
        throw std::runtime_error("composing failed");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_TRUE(finishesOnAnotherThread([&] { log(logger, LogSeverity::Regular, LogCategory::Info, "t", "next"); }));
    EXPECT_EQ(s_time + " s: partial\n" + s_time + " t: next\n", Testing::readWholeFile(directory / "a.log"));

    // A watch that fails: reported, no record, the lock released.
    watch.failing = true;
    // The watch's exception does not reach the caller: the logger passes its text to the listener
    // and returns null.
    EXPECT_EQ(nullptr, logger.addEntry(LogSeverity::Regular));
    EXPECT_EQ("The watch has stopped. \n", listener.lines);
    watch.failing = false;
    // Finishing is the point here; a lock kept by the failed call would block the other thread.
    EXPECT_TRUE(finishesOnAnotherThread([&] { log(logger, LogSeverity::Regular, LogCategory::Info, "u", "x"); }));
}

// Records each call as a line; throws from the operation named by failIn.
class RecordingEntry : public LogEntry
{
public:
    explicit RecordingEntry(std::string failIn)
        : failIn_(std::move(failIn))
    {
    }

    void category(LogCategory::Enum category) override { call("category " + std::to_string(category)); }
    void source(const StrRef& source) override { call("source " + std::string(source.data(), source.size())); }
    std::string& message() override
    {
        call("message");
        return message_;
    }
    // Adds the message as it stands at commit, so the recorded line shows how much text had been
    // composed.
    void commit() override { call("commit " + message_); }

    std::string lines;

private:
    void call(const std::string& line)
    {
        lines += line + "\n";
        // The line is recorded before the throw, so a failing call still appears. The match is by
        // prefix: "commit" matches "commit text", "none" matches no call, and an empty failIn
        // would make each call throw.
        if (line.compare(0, failIn_.size(), failIn_) == 0)
            throw std::runtime_error("failed in " + failIn_);
    }

    std::string failIn_;
    std::string message_;
};

// The constructor calls message, category and source in that order, and the end of scope calls
// commit. C++ runs no destructor for an object whose constructor threw, so the constructor has to
// commit before letting the exception out. A failing commit is swallowed, as an exception leaving
// a destructor would normally end the program. "message" appears once although the test asks the
// event for its text, so the event keeps the reference.
TEST(FileLoggerTest, LogEventCommitsOnEveryPath)
{
    struct Case
    {
        const char* failIn;
        const char* lines;
        // Whether the failure reaches the code that creates the event.
        bool throws;
    };
    const Case cases[] = {
        {"none", "message\ncategory 1\nsource Feed-A\ncommit text\n", false},
        {"message", "message\ncommit \n", true},
        {"category", "message\ncategory 1\ncommit \n", true},
        {"source", "message\ncategory 1\nsource Feed-A\ncommit \n", true},
        {"commit", "message\ncategory 1\nsource Feed-A\ncommit text\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.failIn);
        RecordingEntry entry(c.failIn);
        bool threw = false;
        try
        {
            LogEvent event(entry, LogCategory::Warning, "Feed-A");
            event.message() += "text";
        }
        catch (const std::runtime_error&)
        {
            threw = true;
        }
        EXPECT_EQ(c.throws, threw);
        EXPECT_EQ(c.lines, entry.lines);
    }
}

TEST(FileLoggerTest, PacketRecordsReadBack)
{
    Testing::TempDirectory directory;
    ManualWatch watch;
    FileLogger logger(settingsFor(directory / "a.log", watch));

    NetFeed feed;
    feed.id = "310IA";
    SharedPacketFactory factory(64);
    RefPtr<SharedPacket> packet(factory.construct(), false);
    // 13 bytes are one more than the 12-byte minimum the reader accepts. They also leave one byte
    // over after four groups of three, so the Base64 text is 20 characters long and ends in two
    // padding signs.
    const unsigned char bytes[13] = {7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    std::memcpy(packet->payload(), bytes, sizeof bytes);
    packet->setData(packet->payload(), sizeof bytes);
    packet->setSource(&feed);
    // Differs from the log time in its fraction, so a reader taking the wrong one of the two times
    // would fail the comparison below.
    packet->setReceiveTime(Timestamp(1704190272000000001ull));
    // The channel id differs from the feed's id, so the expected line proves that the feed's id
    // wins.
    logPacketRecord(logger, *packet, "310");
    EXPECT_EQ(s_time + " 310IA: Packet [20240102-10:11:12.000000001,BwAAAAEAAAAAAAAA/w==]. \n",
              Testing::readWholeFile(directory / "a.log"));

    LogReader reader({directory / "a.log"});
    RefPtr<SharedPacket> read(factory.construct(), false);
    std::string source;
    ASSERT_TRUE(reader.advance(source, *read));
    EXPECT_EQ("310IA", source);
    // Both strings are built with explicit lengths because the packet contains zero bytes, which
    // would end a C string early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes), std::string(read->data(), read->size()));
    EXPECT_EQ(packet->receiveTime(), read->receiveTime());
    EXPECT_FALSE(reader.advance(source, *read));

    // Not wanted below Regular: nothing written.
    FileLogger quiet(settingsFor(directory / "b.log", watch, LogSeverity::Important));
    // The logger refuses the Regular entry, so logPacketRecord returns before composing anything.
    logPacketRecord(quiet, *packet, "310");
    EXPECT_EQ("", Testing::readWholeFile(directory / "b.log"));
}

TEST(FileLoggerTest, ConstructionFailures)
{
    Testing::TempDirectory directory;
    ManualWatch watch;
    // The directory "none" does not exist and the logger does not create it.
    FileLoggerSettings settings = settingsFor(directory / "none/a.log", watch);
    try
    {
        FileLogger logger(settings);
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        // At construction the failure is thrown to the caller, with the same text that a failed
        // rollover gives the listener.
        EXPECT_EQ("Cannot open the log file [" + settings.filename + "]. No such file or directory. [errorCode=2]. ",
                  e.what());
    }
    settings.filename = directory / "a.log";
    settings.watch = nullptr;
    EXPECT_THROW(FileLogger logger(settings), std::runtime_error);
    // The null watch is refused before the log file is opened, so no empty file is left behind.
    EXPECT_FALSE(Testing::entryExists(settings.filename));

    const FileLoggerSettings defaults;
    EXPECT_EQ("", defaults.filename);
    // 1 << 30 is 1,073,741,824 bytes.
    EXPECT_EQ(1ull << 30, defaults.fileSizeLimit);
    EXPECT_EQ(LogSeverity::Regular, defaults.severityLevel);
    EXPECT_EQ(&UtcWatch::service(), defaults.watch);

    // The same settings work once a watch is set, which shows that the null watch alone caused the
    // failure.
    settings.watch = &watch;
    FileLogger logger(settings);
    EXPECT_EQ(settings.filename, logger.settings().filename);
    NullLogger null;
    // Important is the most urgent severity, yet it gets no entry either.
    EXPECT_EQ(nullptr, null.addEntry(LogSeverity::Important));
}

// The value's name and its parse back, or the range error when name is null.
template <typename E>
void checkText(E value, const char* name)
{
    std::string out;
    if (name == nullptr)
    {
        EXPECT_THROW(toStr(out, value), std::out_of_range);
        return;
    }
    toStr(out, value);
    EXPECT_EQ(name, out);
    // Starts from a value that names no enumerator, so a parse that reports success without
    // storing its result is noticed.
    E parsed = static_cast<E>(-1);
    EXPECT_TRUE(fromStr(parsed, name, std::strlen(name)));
    EXPECT_EQ(value, parsed);
}

// Each row tests one number in both enumerations, and a null name means the number does not belong
// to that one. Thus 10 must throw as a category, 0 as a severity, and 4 as both.
TEST(FileLoggerTest, SeverityAndCategoryTexts)
{
    struct Case
    {
        int value;
        const char* severity;
        const char* category;
    };
    const Case cases[] = {
        {10, "Important", nullptr}, {50, "Regular", nullptr}, {100, "Debug", nullptr}, {0, nullptr, "Error"},
        {1, nullptr, "Warning"},    {2, nullptr, "Info"},     {3, nullptr, "Debug"},   {4, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        checkText(static_cast<LogSeverity::Enum>(c.value), c.severity);
        checkText(static_cast<LogCategory::Enum>(c.value), c.category);
    }
    // Wrong case, a trailing blank, empty text and a longer word beginning with a valid name must
    // all be refused, which rules out prefix matching.
    for (const char* bad : {"debug", "DEBUG", "Info ", "", "Regularly"})
    {
        SCOPED_TRACE(bad);
        LogSeverity::Enum severity = LogSeverity::Important;
        LogCategory::Enum category = LogCategory::Error;
        EXPECT_FALSE(fromStr(severity, bad, std::strlen(bad)));
        EXPECT_FALSE(fromStr(category, bad, std::strlen(bad)));
        // A refused text has to leave the caller's value alone, so a default set beforehand
        // survives.
        EXPECT_EQ(LogSeverity::Important, severity);
        EXPECT_EQ(LogCategory::Error, category);
    }
}

}
}
