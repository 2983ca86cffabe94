/*
 * Checks the exact bytes the console output writes: which severities pass its range, how the
 * colour and whole-line options shape a record, and that a failed write throws nothing. A helper
 * sends one record through a logger on the manual clock into a pipe and reads the pipe back, so
 * the expected stamp is constant. Only the last test hands an entry to the output directly.
 */
#include "ice/handler-core/ConsoleOutput.h"

#include "ice/handler-core/Logger.h"
#include "ice/handler-core/tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{

using Quarn::Logging::ConsoleOutput;
using Quarn::Logging::DefaultLogFormatter;
using Quarn::Logging::DefaultLoggerTraits;
using Quarn::Logging::GenericLogger;
using Quarn::Logging::LogLevels;
using Quarn::Logging::LogMsg;
using Quarn::Testing::ManualClock;

// The time at which the manual clock starts. Its 21 characters also enter the message offset in
// the last test.
const std::string s_stamp = "20240305-06:07:08.009";
// Indexed by severity, 0 to 5. Severity 3 has no tag, so a single space separates stamp and
// message.
const std::string s_tags[6] = {" <FATAL> ", " <ERROR> ", " <WARNING> ", " ", " <TRACE> ", " <DEBUG> "};
// The sequences written out by hand, independently of the output's tables.
const std::string s_colours[6] = {
    "\x1b[5;41;1;33m\x1b[K", "\x1b[40;31m\x1b[K", "\x1b[40;1;33m\x1b[K", "", "\x1b[40;32m\x1b[K", "\x1b[40;32m\x1b[K"};
const std::string s_reset = "\x1b[0m\x1b[K";

// A pipe whose read end never blocks.
class Pipe
{
public:
    Pipe()
    {
        if (::pipe(fds_) != 0)
            throw std::runtime_error("pipe failed");
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe()
    {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // A copy would close the same two descriptors a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int writeEnd() const noexcept { return fds_[1]; }

    // Everything written so far.
    std::string drain() const
    {
        std::string text;
        char buffer[4096];
        for (;;)
        {
            // An empty pipe gives -1 here, which ends the loop. The write end is still open in
            // this process, so a blocking read would wait for ever instead.
            const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
            if (n <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fds_[2];
};

// Writes one record of the level from source "A" with text "x" to the
// console, through a logger on the manual clock, and returns the bytes.
std::string consoleBytes(int minLevel, int maxLevel, int options, int level)
{
    Pipe pipe;
    ManualClock clock;
    ConsoleOutput console(pipe.writeEnd(), minLevel, maxLevel, options);
    GenericLogger<DefaultLoggerTraits> logger(1, LogLevels::Debug, DefaultLogFormatter(clock.watch()), &console);
    logger.forceLog(LogMsg(level, "A") << "x");
    return pipe.drain();
}

TEST(ConsoleOutputTest, OptionsPerLevel)
{
    for (int level = 0; level <= 5; ++level)
    {
        const std::string head = s_stamp + s_tags[level];
        const std::string message = "[A] x\n";
        struct Case
        {
            const char* name;
            int options;
            std::string expected;
        };
        // Option 1 colours the message, option 2 puts stamp and tag in front, and 3 does both.
        // Colour begins only after the tag, and severity 3 gets neither a colour nor a reset.
        const Case cases[] = {
            {"plain message", 0, message},
            {"whole line", 2, head + message},
            {"coloured message", 1, level == LogLevels::Info ? message : s_colours[level] + message + s_reset},
            {"coloured whole line", 3,
                level == LogLevels::Info ? head + message : head + s_colours[level] + message + s_reset},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            EXPECT_EQ(consoleBytes(0, 5, c.options, level), c.expected);
        }
    }
}

TEST(ConsoleOutputTest, InvalidSeverityIsShownAsError)
{
    const std::string head = s_stamp + " <### invalid record severity: 7###> ";
    // Severity 7 is treated as 1: the range 1 to 1 shows it in the error colour, the range 2 to 5
    // drops it. The tag still tells the number passed in.
    EXPECT_EQ(consoleBytes(1, 1, 3, 7), head + s_colours[1] + "[A] x\n" + s_reset);
    EXPECT_EQ(consoleBytes(2, 5, 3, 7), "");
}

TEST(ConsoleOutputTest, RangeIsClampedAndOrdered)
{
    struct Case
    {
        const char* name;
        int minLevel;
        int maxLevel;
        int expectedMin;
        int expectedMax;
    };
    // Limits end up within 0 to 5 and in ascending order: 9 and -3 become 5 and 0, then 0 and 5.
    const Case cases[] = {
        {"exchanged", 5, 0, 0, 5},
        {"clamped", -3, 9, 0, 5},
        {"clamped then exchanged", 9, -3, 0, 5},
        {"narrow", 2, 3, 2, 3},
        {"handler console", 0, 4, 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ConsoleOutput console(1, c.minLevel, c.maxLevel, 0);
        EXPECT_EQ(console.minLevel(), c.expectedMin);
        EXPECT_EQ(console.maxLevel(), c.expectedMax);
        EXPECT_STREQ(console.id(), "Console");
        for (int level = 0; level <= 5; ++level)
        {
            SCOPED_TRACE(level);
            const bool shown = level >= c.expectedMin && level <= c.expectedMax;
            EXPECT_EQ(consoleBytes(c.minLevel, c.maxLevel, 0, level), shown ? "[A] x\n" : "");
        }
    }
}

TEST(ConsoleOutputTest, WriteErrorsAreIgnored)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    // The descriptor is already closed, so the write to it fails.
    ConsoleOutput console(fds[1], 0, 5, 3);
    Quarn::Logging::DefaultLogTraits::LogEntry entry;
    entry.level = LogLevels::Error;
    entry.text = s_stamp + " <ERROR> [A] x\n";
    // 21 characters of stamp and 9 of " <ERROR> " put the "[" at index 30.
    entry.messageStart = 30;
    EXPECT_NO_THROW(console.write(entry));
    ::close(fds[0]);
}

}
