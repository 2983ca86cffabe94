/*
 * Builds HandlerLogger objects from a directory and a set of flag bits, then checks which logger,
 * outputs and clock result and what text reaches files, console and standard error. Most checks of
 * text let the logger go out of scope first, because asynchronous records may still be pending
 * while it lives. The helper classes change state of the whole process (time zone, descriptors,
 * file size limit) and put it back in their destructors, so the order in which a test declares
 * them matters.
 */
#include "ice/handler-core/HandlerLogger.h"

#include "ice/handler-core/AsyncLogger.h"
#include "ice/handler-core/ConsoleOutput.h"
#include "ice/handler-core/FileOutput.h"
#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/tests/support/WorkingDirectory.h"
#include "system/Directory.h"
#include "tests/support/TempDirectory.h"
#include "time/Clocks.h"
#include "time/Formatters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::HandlerLogger;
using Quarn::HandlerCore::Common::HandlerLoggerSettings;
using Quarn::Logging::ConsoleOutput;
using Quarn::Logging::DefaultAsyncLoggerTraits;
using Quarn::Logging::DefaultLoggerTraits;
using Quarn::Logging::DefaultLogTraits;
using Quarn::Logging::FileOutput;
using Quarn::Logging::GenericAsyncLogger;
using Quarn::Logging::GenericLogOutput;
using Quarn::Logging::GenericMulticastLogger;
using Quarn::Logging::GenericMulticastLogOutput;
using Quarn::Logging::LogFacility;
using Quarn::Logging::Logger;
using Quarn::Logging::LogLevels;
using Quarn::Logging::NullLogger;
using Quarn::Testing::readWholeFile;
using Quarn::Testing::TempDirectory;
using Quarn::Testing::WorkingDirectory;

using AsyncLogger = GenericAsyncLogger<DefaultAsyncLoggerTraits>;
using MulticastLogger = GenericMulticastLogger<DefaultLoggerTraits>;

const std::string s_handlerLogRule(80, '*');
// The header is 182 bytes long: 80 + 20 + 80 + 2. Later tests use this size to skip to the first
// record, and the file size limit test depends on it.
const std::string s_part1Header = s_handlerLogRule + "\n* Log file part #1\n" + s_handlerLogRule + "\n\n";

// Sets the local time zone (TZ) for the test's duration.
class LocalZone
{
public:
    explicit LocalZone(const char* zone)
    {
        // The value is copied into a string because setenv may invalidate the pointer from getenv.
        // The separate flag tells a TZ that was set but empty from one that was not set, so the
        // destructor can restore either state.
        const char* previous = std::getenv("TZ");
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_)
            previous_ = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (hadPrevious_)
            ::setenv("TZ", previous_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the zone a second time, possibly after another object had changed it.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    bool hadPrevious_ = false;
    std::string previous_;
};

// The resulting log file is "N.log" in the given directory. In the flags, as the cases below use
// them, 0x01 asks for a file, 0x02 the console, 0x04 asynchronous writing, 0x08 standard error,
// 0x10 colour, 0x20 whole lines and 0x40 local time.
HandlerLoggerSettings settings(const std::string& directory, int flags, int level = LogLevels::Debug)
{
    HandlerLoggerSettings s;
    s.directory = directory;
    s.fileName = "N";
    s.fileSuffix = "log";
    s.level = level;
    s.flags = flags;
    return s;
}

// The fan-out list of the handler's logger.
const std::vector<GenericLogOutput<DefaultLogTraits>*>* fanOut(Logger* logger)
{
    // A multicast logger exposes its outputs directly, while an asynchronous one keeps them behind
    // the output its records are handed to. Any other logger gives null, which the caller takes to
    // mean that there is no list to compare.
    if (auto* multicast = dynamic_cast<MulticastLogger*>(logger))
        return &multicast->multicastOutput().outputs();
    if (auto* async = dynamic_cast<AsyncLogger*>(logger))
        return &dynamic_cast<GenericMulticastLogOutput<DefaultLogTraits>*>(async->asyncOutput())->outputs();
    return nullptr;
}

// Seconds between the logger's clock and UTC, rounded to the hour.
long clockOffsetHours(Logger* logger)
{
    const auto utc = Quarn::Time::Accurate::utcNow().sinceOrigin().totalSeconds();
    const auto clock = logger->formatter().watch().now().sinceOrigin().totalSeconds();
    // The two clocks are read one after the other, so the difference can be slightly off. Rounding
    // absorbs that: 18001 seconds still gives 5.
    return std::lround(static_cast<double>(clock - utc) / 3600.0);
}

TEST(HandlerLoggerTest, FlagsChooseLoggerOutputsAndClock)
{
    // One row per combination of flags. A consoleFd of -1 means that no console output is
    // expected, in which case consoleOptions is not looked at.
    struct Case
    {
        const char* name;
        int flags;
        const char* loggerClass;
        int expectedLevel;
        bool file;
        int consoleFd;
        int consoleOptions;
        long offsetHours;
    };
    // Without a file or console bit the result is a null logger at level Info, even though the
    // settings ask for Debug. Colour and whole lines together (0x10 and 0x20) must arrive at the
    // console as options 3.
    const Case cases[] = {
        {"nothing", 0x00, "null", LogLevels::Info, false, -1, 0, 0},
        {"local time alone changes nothing", 0x40, "null", LogLevels::Info, false, -1, 0, 0},
        {"console", 0x02, "multicast", LogLevels::Debug, false, 1, 0, 0},
        {"console, colour, whole lines", 0x32, "multicast", LogLevels::Debug, false, 1, 3, 0},
        {"console on standard error", 0x0A, "multicast", LogLevels::Debug, false, 2, 0, 0},
        {"file in local time", 0x41, "multicast", LogLevels::Debug, true, -1, 0, 5},
        {"asynchronous file in local time", 0x45, "async", LogLevels::Debug, true, -1, 0, 5},
        {"asynchronous file and console", 0x07, "async", LogLevels::Debug, true, 1, 0, 0},
    };
    // POSIX zone strings count hours west of Greenwich as positive, so "UTC-5" is five hours ahead
    // of UTC. That is why the local time rows expect an offset of 5.
    LocalZone zone("UTC-5");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDirectory temp;
        // Declared after the temporary directory and so destroyed before it, which lets the logger
        // finish with its file while the directory object is still alive.
        const HandlerLogger handlerLogger(settings(temp / "logs", c.flags));
        Logger* logger = handlerLogger.getLogger();
        ASSERT_NE(logger, nullptr);
        EXPECT_EQ(logger->level(), c.expectedLevel);
        EXPECT_EQ(logger->mode(), 1);
        const std::string loggerClass = dynamic_cast<NullLogger*>(logger) != nullptr ? "null"
            : dynamic_cast<AsyncLogger*>(logger) != nullptr                          ? "async"
            : dynamic_cast<MulticastLogger*>(logger) != nullptr                      ? "multicast"
                                                                                     : "other";
        EXPECT_EQ(loggerClass, c.loggerClass);
        EXPECT_EQ(clockOffsetHours(logger), c.offsetHours);

        // Collected in the order file, then console, since the comparison with the logger's own
        // list below is sensitive to order.
        std::vector<GenericLogOutput<DefaultLogTraits>*> expectedOutputs;
        const FileOutput* file = handlerLogger.fileOutput();
        EXPECT_EQ(file != nullptr, c.file);
        if (file != nullptr)
        {
            expectedOutputs.push_back(const_cast<FileOutput*>(file));
            EXPECT_EQ(file->currentPath(), temp / "logs/N.log");
        }
        // The directory must appear only when a file is wanted; a logger with just a console
        // leaves the disk untouched.
        EXPECT_EQ(Quarn::System::Directory::exists(temp / "logs"), c.file);
        const ConsoleOutput* console = handlerLogger.consoleOutput();
        EXPECT_EQ(console != nullptr, c.consoleFd >= 0);
        if (console != nullptr)
        {
            expectedOutputs.push_back(const_cast<ConsoleOutput*>(console));
            EXPECT_EQ(console->fd(), c.consoleFd);
            EXPECT_EQ(console->options(), c.consoleOptions);
            EXPECT_EQ(console->minLevel(), 0);
            EXPECT_EQ(console->maxLevel(), 4);
        }
        const auto* outputs = fanOut(logger);
        if (outputs != nullptr)
            EXPECT_EQ(*outputs, expectedOutputs);
        else
            EXPECT_EQ(logger->output(), &Quarn::Logging::NullLogOutput::instance);
    }
}

TEST(HandlerLoggerTest, ConsoleLines)
{
    const LogFacility facility("S");
    struct Case
    {
        const char* name;
        int flags;
        std::string expected;
    };
    const std::string warningColour = "\x1b[40;1;33m\x1b[K";
    const std::string reset = "\x1b[0m\x1b[K";
    // Only the warning is wrapped in colour codes; the info line stays plain even with colour on.
    // The debug record is logged in each case but expected in none.
    const Case cases[] = {
        {"plain", 0x02, "[S] warning\n[S] info\n[S] trace\n"},
        {"asynchronous", 0x06, "[S] warning\n[S] info\n[S] trace\n"},
        {"coloured", 0x12, warningColour + "[S] warning\n" + reset + "[S] info\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        {
            // Created after the capture starts and destroyed before it is read, so that the
            // asynchronous case has written its records by then.
            const HandlerLogger handlerLogger(settings("", c.flags));
            Logger* logger = handlerLogger.getLogger();
            logger->log(facility.msg(LogLevels::Warning) << "warning");
            logger->log(facility.msg(LogLevels::Info) << "info");
            if ((c.flags & 0x10) == 0)
                logger->log(facility.msg(LogLevels::Trace) << "trace");
            logger->log(facility.msg(LogLevels::Debug) << "debug");
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }

    // Whole lines in colour: timestamp and tag plain, colour from "[" on.
    testing::internal::CaptureStdout();
    {
        const HandlerLogger handlerLogger(settings("", 0x32));
        handlerLogger.getLogger()->log(facility.msg(LogLevels::Warning) << "w");
    }
    const std::string text = testing::internal::GetCapturedStdout();
    // The timestamp takes 21 characters and changes from run to run, so the comparison starts just
    // after it. The length check keeps substr from throwing on text that is too short.
    ASSERT_GT(text.size(), 21u);
    EXPECT_EQ(text.substr(21), " <WARNING> " + warningColour + "[S] w\n" + reset);
}

TEST(HandlerLoggerTest, DirectoryForms)
{
    TempDirectory temp;
    WorkingDirectory cwd(temp.path());
    // Asking the system for the current directory gives the spelling to expect; it can differ from
    // the temporary path, for instance where a symbolic link is involved.
    const std::string w = Quarn::System::Directory::current();
    struct Case
    {
        const char* name;
        std::string directory;
        std::string expected;
    };
    // The first two rows name the same file, so the second run starts on a directory that already
    // holds a log. The header check still expects part #1.
    const Case cases[] = {
        {"relative", "logs", w + "/logs/N.log"},
        {"trailing slash", "logs/", w + "/logs/N.log"},
        {"nested, created", "a/b/c", w + "/a/b/c/N.log"},
        {"empty", "", w + "/N.log"},
        {"absolute", temp / "abs", temp / "abs/N.log"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            const HandlerLogger handlerLogger(settings(c.directory, 0x01));
            ASSERT_NE(handlerLogger.fileOutput(), nullptr);
            EXPECT_EQ(handlerLogger.fileOutput()->currentPath(), c.expected);
            handlerLogger.getLogger()->log(LogFacility("S").msg(LogLevels::Info) << "x");
        }
        // The record logged above is needed here, because the header is written along with the
        // first record and not on construction.
        EXPECT_EQ(readWholeFile(c.expected).substr(0, s_part1Header.size()), s_part1Header);
    }
}

TEST(HandlerLoggerTest, SecondRunRotatesTheFirstRunsFile)
{
    TempDirectory temp;
    const LogFacility facility("S");
    // Each pass destroys its logger before the next one starts, so every run finds the finished
    // file of the run before.
    for (int run = 1; run <= 7; ++run)
    {
        SCOPED_TRACE(run);
        const HandlerLogger handlerLogger(settings(temp.path(), 0x01));
        // Right after construction the earlier run's text has been moved away and the new header
        // is not yet written, so the file reads as empty.
        EXPECT_EQ(readWholeFile(temp / "N.log"), "");
        handlerLogger.getLogger()->log(facility.msg(LogLevels::Info) << "run " << run);
    }
    const std::string log = readWholeFile(temp / "N.log");
    EXPECT_EQ(log.substr(0, s_part1Header.size()), s_part1Header);
    EXPECT_NE(log.find("[S] run 7\n"), std::string::npos);
    for (int n = 1; n <= 5; ++n)
    {
        SCOPED_TRACE(n);
        // The number in the suffix counts runs back from the latest: N.log.1 holds run 6 and
        // N.log.5 holds run 2.
        EXPECT_NE(readWholeFile(temp / ("N.log." + std::to_string(n))).find("[S] run " + std::to_string(7 - n) + "\n"),
            std::string::npos);
    }
    // Five old files are kept, so after seven runs the text of run 1 is gone.
    EXPECT_FALSE(Quarn::Testing::entryExists(temp / "N.log.6"));
}

TEST(HandlerLoggerTest, PendingRecordsReachTheFileBeforeItCloses)
{
    TempDirectory temp;
    const LogFacility facility("S");
    {
        const HandlerLogger handlerLogger(settings(temp.path(), 0x05));
        for (int i = 0; i < 100; ++i)
            handlerLogger.getLogger()->log(facility.msg(LogLevels::Info) << i);
    }
    const std::string log = readWholeFile(temp / "N.log");
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "[S] " + std::to_string(i) + "\n";
    std::string messages;
    // Each line starts with a 21-character timestamp and a space, 22 characters that are cut off
    // before comparing. For the first record, 28 characters long, this leaves "[S] 0" and its line
    // feed.
    for (std::size_t start = s_part1Header.size(); start < log.size();)
    {
        const std::size_t end = log.find('\n', start);
        messages += log.substr(start + 22, end + 1 - start - 22);
        start = end + 1;
    }
    EXPECT_EQ(messages, expected);
}

// With local time five hours ahead, a writer that aged records on the UTC
// clock would hold them for five hours; on the logger's own clock they come
// out within the ordering window, while the logger lives.
TEST(HandlerLoggerTest, AsynchronousLocalTimeIsReleasedOnTheSameClock)
{
    // Set before the logger is built and restored after it is gone, so the logger sees one zone
    // for its whole life.
    LocalZone zone("UTC-5");
    TempDirectory temp;
    const HandlerLogger handlerLogger(settings(temp.path(), 0x45));
    const auto before = Quarn::Time::Accurate::now();
    handlerLogger.getLogger()->log(LogFacility("S").msg(LogLevels::Info) << "local");
    const std::string expectedEnd = "[S] local\n";
    // Twenty seconds leaves room for a slow machine yet is far below the five hours that a wrong
    // clock would cost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string log;
    while (std::chrono::steady_clock::now() < deadline)
    {
        log = readWholeFile(temp / "N.log");
        // A file holding no more than the header does not count as released, so the loop goes on
        // until some of the record is there.
        if (log.size() > s_part1Header.size())
            break;
        std::this_thread::yield();
    }
    // The total is 182 for the header, 21 for the timestamp, 1 for the space and 10 for the
    // message: 214 bytes.
    ASSERT_EQ(log.size(), s_part1Header.size() + 21 + 1 + expectedEnd.size());
    const std::string stamp = log.substr(s_part1Header.size(), 21);
    const std::string expectedStamp = Quarn::Time::YYYYMMDDHHMMSSmsecFormatter()(before);
    // Same local hour (allowing for a change of hour in between).
    EXPECT_EQ(stamp.substr(0, 11), expectedStamp.substr(0, 11));
}

// Sends what a descriptor receives into a pipe until restore(); the pipe
// holds up to 64 KiB, plenty for a few lines.
class Redirect
{
public:
    explicit Redirect(int fd)
        : fd_(fd)
        , saved_(::dup(fd))
    {
        // Once the pipe's write end is copied onto fd_, the extra descriptor is closed, leaving
        // fd_ as the write end this object holds. restore() depends on this to see the end of the
        // data.
        if (::pipe(pipe_) != 0)
            throw std::runtime_error("pipe failed");
        ::dup2(pipe_[1], fd_);
        ::close(pipe_[1]);
    }

    ~Redirect() { restore(); }

    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

    // Puts the descriptor back and returns everything it received.
    std::string restore()
    {
        // A negative saved_ marks a redirect that was already undone, so the destructor does
        // nothing after an explicit restore().
        if (saved_ < 0)
            return std::string();
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
        std::string text;
        char buffer[4096];
        ssize_t n;
        // Putting the old descriptor back first has closed the write end, so read returns 0 once
        // the pipe is empty. Reading before that step would block forever.
        while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_[0]);
        return text;
    }

private:
    int fd_;
    int saved_;
    int pipe_[2];
};

// Limits the size of every file the process writes, with SIGXFSZ ignored so
// that the system call reports EFBIG; restored when the object goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
        : previousHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // Only the soft limit is lowered. With the hard limit unchanged, the process can raise the
        // soft one again without special rights.
        const struct rlimit limit = {bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back before the signal handler does; in the other order, a write in between
    // could still raise SIGXFSZ with its default action, which ends the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit previous_;
    void (*previousHandler_)(int);
};

// Files may not grow beyond 250 bytes: the log file fails on the second
// record and is dropped for good; the console keeps every record.
TEST(HandlerLoggerTest, FailingFileIsDroppedWhileTheConsoleGoesOn)
{
    TempDirectory temp;
    std::string console;
    std::string errors;
    {
        // Both captures surround the logger's scope and are undone before the first check, so that
        // test failure messages go to the real output. The size limit applies to regular files and
        // leaves these pipes alone.
        Redirect consoleCapture(1);
        Redirect errorCapture(2);
        {
            FileSizeLimit limit(250);
            const HandlerLogger handlerLogger(settings(temp.path(), 0x07));
            const LogFacility facility("S");
            for (int i = 0; i < 4; ++i)
                handlerLogger.getLogger()->log(facility.msg(LogLevels::Info) << "record " << i << std::string(30, '.'));
        }
        errors = errorCapture.restore();
        console = consoleCapture.restore();
    }
    std::string expectedConsole;
    for (int i = 0; i < 4; ++i)
        expectedConsole += "[S] record " + std::to_string(i) + std::string(30, '.') + "\n";
    EXPECT_EQ(console, expectedConsole);
    const std::string path = temp / "N.log";
    // The exact text also shows that the failure is reported once, although two more records
    // follow. 27 is the Linux value of EFBIG.
    EXPECT_EQ(errors,
        "Error during attempt to write a log message to " + path
            + ": File too large : System error code = 27\nRemoved invalid log output: " + path + "\n");
    const std::string log = readWholeFile(path);
    // Header and first record take 182 + 65 = 247 bytes, so three bytes of the second record still
    // fit before the limit stops the write.
    EXPECT_EQ(log.size(), 250u);
    EXPECT_EQ(log.substr(0, s_part1Header.size()), s_part1Header);
}

TEST(HandlerLoggerTest, ConstructionFailureLeavesNothingRunning)
{
    TempDirectory temp;
    temp.writeFile("file", "x");
    // The path runs through "file", a regular file, so no directory can be made there. Every flag
    // set includes the file bit; with 0x07 the constructor must throw as well and not carry on
    // with the console alone, unlike a write that fails later.
    for (int flags : {0x01, 0x05, 0x07})
    {
        SCOPED_TRACE(flags);
        EXPECT_THROW(HandlerLogger(settings(temp / "file/sub", flags)), Quarn::System::SystemException);
    }
}

}
