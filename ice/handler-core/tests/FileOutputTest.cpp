/*
 * Checks the log file output against real files in temporary directories: how parts are named,
 * when a full part gives way to the next, how earlier runs are rotated into numbered histories,
 * and what each failure leaves behind. Expected contents are built by hand from small helpers for
 * the header block and for lines of an exact length, so sizes can be worked out to the byte. The
 * file size limit is tested in a child process. The last test joins the output with a logger and a
 * second output.
 */
#include "ice/handler-core/FileOutput.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"
#include "ice/handler-core/tests/support/ManualClock.h"
#include "ice/handler-core/tests/support/RecordingLogOutput.h"
#include "ice/handler-core/tests/support/WorkingDirectory.h"
#include "system/Directory.h"
#include "system/SystemException.h"
#include "system/Timestamp.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using Quarn::Logging::DefaultLogTraits;
using Quarn::Logging::FileOutput;
using Quarn::System::SystemException;
using Quarn::Testing::entryExists;
using Quarn::Testing::modeOf;
using Quarn::Testing::readWholeFile;
using Quarn::Testing::TempDirectory;
using Quarn::Testing::WorkingDirectory;

const std::string s_rule(80, '*');

// The header block of a part, written out by hand.
std::string header(unsigned part, const std::string& previous = std::string())
{
    // Part 1 without a predecessor takes 81 bytes for the rule, 19 for the title line and 82 for
    // the closing rule with its blank line: 182 in all. The size limits in the tests build on this
    // number.
    std::string text = s_rule + "\n* Log file part #" + std::to_string(part) + "\n";
    if (!previous.empty())
        text += "* Previous log file part is " + previous + "\n";
    return text + s_rule + "\n\n";
}

DefaultLogTraits::LogEntry record(const std::string& text)
{
    DefaultLogTraits::LogEntry entry;
    // Severity 3 carries no tag. The text is the complete line, newline included, as the file is
    // expected to hold it.
    entry.level = 3;
    entry.text = text;
    return entry;
}

// A line of exactly `length` bytes, its "\n" included, that tells `tag`.
std::string line(std::size_t length, char tag)
{
    // `length` must be at least 1, because 0 would wrap around to a huge count.
    return std::string(length - 1, tag) + "\n";
}

std::string repeat(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// Fixes the process's umask for the test, so permission bits are exact.
class Umask
{
public:
    // umask() returns the mask it replaces, and the destructor puts that one back. The mask
    // belongs to the whole process, so leaving it changed would affect later tests.
    explicit Umask(mode_t mask)
        : previous_(::umask(mask))
    {
    }
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

constexpr int s_rotate = FileOutput::RotateByRun;
constexpr int s_append = FileOutput::Append;

TEST(FileOutputTest, PartNames)
{
    TempDirectory temp;
    WorkingDirectory cwd(temp.path());
    // Read after the change of directory: the output turns relative paths into absolute ones, and
    // the expected names are built on what the system reports as current.
    const std::string w = Quarn::System::Directory::current();
    struct Case
    {
        const char* name;
        std::string path;
        std::string directory;
        std::string extension;
        std::string part1;
        std::string part2;
        std::string part1000;
    };
    // The extension starts at the last dot of the last path component: "y.tar.gz" gives ".gz",
    // while the dot in "a.b/x" does not count. Missing directories such as "logs" are created on
    // the way.
    const Case cases[] = {
        {"relative", "logs/x.log", w + "/logs", ".log", w + "/logs/x.log", w + "/logs/x-part002.log",
            w + "/logs/x-part1000.log"},
        {"no dot", "x", w, "", w + "/x", w + "/x-part002", w + "/x-part1000"},
        {"dot only in a directory", "a.b/x", w + "/a.b", "", w + "/a.b/x", w + "/a.b/x-part002", w + "/a.b/x-part1000"},
        {"two dots", "y.tar.gz", w, ".gz", w + "/y.tar.gz", w + "/y.tar-part002.gz", w + "/y.tar-part1000.gz"},
        {"folded", "./logs/sub/../z.log", w + "/logs", ".log", w + "/logs/z.log", w + "/logs/z-part002.log",
            w + "/logs/z-part1000.log"},
        {"absolute", temp / "abs/q.txt", temp / "abs", ".txt", temp / "abs/q.txt", temp / "abs/q-part002.txt",
            temp / "abs/q-part1000.txt"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FileOutput output(c.path, 0, 0, 5, 0644);
        EXPECT_EQ(output.directory(), c.directory);
        EXPECT_EQ(output.extension(), c.extension);
        // Numbers 0 and 1 both mean the plain name. From 2 on the number goes before the
        // extension, padded to three digits, and 1000 simply takes four.
        EXPECT_EQ(output.makePartName(0), c.part1);
        EXPECT_EQ(output.makePartName(1), c.part1);
        EXPECT_EQ(output.makePartName(2), c.part2);
        EXPECT_EQ(output.makePartName(1000), c.part1000);
        EXPECT_STREQ(output.id(), c.part1.c_str());
        EXPECT_EQ(output.partNumber(), 1u);
        // Part 1 is created empty: the header comes with the first line.
        EXPECT_EQ(readWholeFile(c.part1), "");
    }
}

TEST(FileOutputTest, DateInTheName)
{
    TempDirectory temp;
    // The date is read before and after the construction, so a run across midnight still matches
    // one of the two.
    const std::string before
        = Quarn::System::Timestamp(Quarn::System::TimestampFormat::Default).toString().substr(0, 8);
    const FileOutput output(temp / "x.log", 0, FileOutput::DateInName, 5, 0644);
    const std::string after = Quarn::System::Timestamp(Quarn::System::TimestampFormat::Default).toString().substr(0, 8);
    EXPECT_TRUE(output.currentPath() == temp / ("x-" + before + ".log")
        || output.currentPath() == temp / ("x-" + after + ".log"))
        << output.currentPath();
    // The stem is "x-" and the date, so substr(2) yields the date the output really used.
    EXPECT_EQ(output.makePartName(2), temp / ("x-" + output.stem().substr(2) + "-part002.log"));
}

TEST(FileOutputTest, SplitsBySize)
{
    TempDirectory temp;
    Umask umask(022);
    const std::string part1 = temp / "x.log";
    const std::string part2 = temp / "x-part002.log";
    const std::string part3 = temp / "x-part003.log";
    struct Case
    {
        const char* name;
        std::size_t maxPartSize;
        std::vector<std::string> lines;
        std::vector<std::string> expectedParts;
    };
    const std::string l100 = line(100, 'a');
    // A new part is opened when the bytes already written plus the next line exceed the maximum.
    // With 1000, a header of 182 and eight lines make 982, and a ninth would make 1082. With 382,
    // the header and two lines fit exactly. With 50, even an empty part 1 is too small for 100
    // bytes, so it stays empty and the line goes whole into part 2.
    const Case cases[] = {
        {"nine lines of 100 bytes in parts of 1000", 1000, std::vector<std::string>(9, l100),
            {header(1) + repeat(l100, 8), header(2, part1) + l100}},
        {"a line exactly filling the part stays", 382, {l100, line(100, 'b'), line(100, 'c')},
            {header(1) + l100 + line(100, 'b'), header(2, part1) + line(100, 'c')}},
        {"a line over the maximum opens a new part, even from an empty one", 50, {l100, line(60, 'd')},
            {"", header(2, part1) + l100, header(3, part2) + line(60, 'd')}},
        {"unlimited", 0, std::vector<std::string>(20, l100), {header(1) + repeat(l100, 20)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // The inner block closes the file before its contents are compared. History depth 0
            // means that nothing is rotated away.
            FileOutput output(part1, c.maxPartSize, s_rotate, 0, 0644);
            for (const std::string& text : c.lines)
                output.write(record(text));
            EXPECT_EQ(output.partNumber(), c.expectedParts.size());
        }
        // No case opens more than three parts; names beyond the expected ones must not exist.
        const std::string paths[] = {part1, part2, part3};
        for (std::size_t k = 0; k < 3; ++k)
        {
            SCOPED_TRACE(k + 1);
            if (k >= c.expectedParts.size())
            {
                EXPECT_FALSE(entryExists(paths[k]));
                continue;
            }
            EXPECT_EQ(readWholeFile(paths[k]), c.expectedParts[k]);
            EXPECT_EQ(modeOf(paths[k]) & 0777, 0644u);
            ::unlink(paths[k].c_str());
        }
    }
}

TEST(FileOutputTest, WorkedSplitCase)
{
    TempDirectory temp;
    FileOutput output(temp / "x.log", 1000, 0, 5, 0644);
    for (int i = 0; i < 8; ++i)
        output.write(record(line(100, static_cast<char>('0' + i))));
    EXPECT_EQ(header(1).size(), 182u);
    EXPECT_EQ(output.written(), 982u);
    // The file already has its full size while the output is still open, so no written line is
    // waiting in a buffer.
    EXPECT_EQ(readWholeFile(temp / "x.log").size(), 982u);
    // 982 + 100 is over 1000, so this line opens part 2, whose header names part 1 by its full
    // path.
    output.write(record(line(100, '8')));
    EXPECT_EQ(output.partNumber(), 2u);
    EXPECT_EQ(output.previousPath(), temp / "x.log");
    EXPECT_STREQ(output.id(), (temp / "x-part002.log").c_str());
    EXPECT_EQ(readWholeFile(temp / "x-part002.log"),
        s_rule + "\n* Log file part #2\n* Previous log file part is " + temp / "x.log" + "\n" + s_rule + "\n\n"
            + line(100, '8'));
}

TEST(FileOutputTest, AppendKeepsOldContentAndStillWritesTheHeader)
{
    TempDirectory temp;
    Umask umask(022);
    temp.writeFile("x.log", "old\n");
    {
        FileOutput output(temp / "x.log", 0, s_append, 5, 0644);
        output.write(record("new\n"));
    }
    // The header goes between the old content and the first new line, so each run can be told
    // apart in the file.
    EXPECT_EQ(readWholeFile(temp / "x.log"), "old\n" + header(1) + "new\n");
    {
        FileOutput output(temp / "fresh.log", 0, s_append, 5, 0644);
        output.write(record("first\n"));
    }
    EXPECT_EQ(readWholeFile(temp / "fresh.log"), header(1) + "first\n");
    // A part 1 created for appending gets 0600, not the 0644 passed in.
    EXPECT_EQ(modeOf(temp / "fresh.log") & 0777, 0600u);
    // Later parts are created exclusively with the given permissions.
    {
        // The header is not yet counted when the first line is measured: 0 + 100 fits into 200.
        // Part 1 then holds 282 bytes, so the second line opens part 2.
        FileOutput output(temp / "y.log", 200, s_append, 5, 0640);
        output.write(record(line(100, 'a')));
        output.write(record(line(100, 'b')));
    }
    EXPECT_EQ(readWholeFile(temp / "y-part002.log"), header(2, temp / "y.log") + line(100, 'b'));
    EXPECT_EQ(modeOf(temp / "y-part002.log") & 0777, 0640u);
}

TEST(FileOutputTest, RotatesEveryPartIntoItsRunHistory)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> existing;
        std::size_t depth;
        // name -> content after the rotation; "" for absent.
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Each file is filled with its own name, so the content found after the rotation tells where a
    // file came from: "x.log.4" inside x.log.5 means a move by one. Only numbers written as
    // makePartName() would write them count as parts, which leaves out "part02" and "part0002".
    const Case cases[] = {
        {"depth 5 drops the oldest run",
            {"x.log", "x.log.1", "x.log.2", "x.log.3", "x.log.4", "x.log.5", "x-part002.log"}, 5,
            {{"x.log.5", "x.log.4"}, {"x.log.4", "x.log.3"}, {"x.log.3", "x.log.2"}, {"x.log.2", "x.log.1"},
                {"x.log.1", "x.log"}, {"x-part002.log.1", "x-part002.log"}, {"x-part002.log", ""}}},
        {"gaps in the history are kept", {"x.log", "x.log.2"}, 5,
            {{"x.log.1", "x.log"}, {"x.log.2", ""}, {"x.log.3", "x.log.2"}}},
        {"parts after a missing part", {"x-part002.log", "x-part003.log", "x-part003.log.1", "x-part1000.log"}, 5,
            {{"x-part002.log.1", "x-part002.log"}, {"x-part003.log.1", "x-part003.log"},
                {"x-part003.log.2", "x-part003.log.1"}, {"x-part1000.log.1", "x-part1000.log"}, {"x-part002.log", ""},
                {"x-part003.log", ""}}},
        {"names of other files are left alone", {"x-part02.log", "x-part0002.log", "x-partABC.log", "y.log", "x.txt"},
            5,
            {{"x-part02.log", "x-part02.log"}, {"x-part0002.log", "x-part0002.log"}, {"x-partABC.log", "x-partABC.log"},
                {"y.log", "y.log"}, {"x.txt", "x.txt"}}},
        {"depth 1 keeps one run", {"x.log", "x.log.1"}, 1, {{"x.log.1", "x.log"}, {"x.log.2", ""}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDirectory temp;
        for (const std::string& name : c.existing)
            temp.writeFile(name, name);
        // The rotation is done by the constructor; no line has to be written for it.
        FileOutput output(temp / "x.log", 300, s_rotate, c.depth, 0644);
        for (const auto& e : c.expected)
        {
            SCOPED_TRACE(e.first);
            if (e.second.empty())
                EXPECT_FALSE(entryExists(temp / e.first));
            else
                EXPECT_EQ(readWholeFile(temp / e.first), e.second);
        }
        // The new run starts with an empty part 1 and can split into every
        // part number without meeting a stale part.
        EXPECT_EQ(readWholeFile(temp / "x.log"), "");
        // Header and line take at least 282 of the 300 bytes, so every line needs a part of its
        // own and the run ends in part 4.
        for (int i = 0; i < 4; ++i)
            output.write(record(line(100, 'n')));
        EXPECT_EQ(output.partNumber(), 4u);
        EXPECT_EQ(readWholeFile(temp / "x-part003.log"), header(3, temp / "x-part002.log") + line(100, 'n'));
    }
}

TEST(FileOutputTest, RotationLeavesNonRegularHistoryNamesAlone)
{
    TempDirectory temp;
    temp.writeFile("x.log", "run0");
    temp.writeFile("x.log.1", "run1");
    temp.writeFile("target", "kept");
    // A link and a directory occupy two of the history names, with regular files below them.
    temp.makeLink(temp / "target", "x.log.2");
    temp.makeDirectory("x.log.4");
    temp.writeFile("x.log.4/inside", "inside");
    const FileOutput output(temp / "x.log", 0, s_rotate, 5, 0644);
    EXPECT_EQ(readWholeFile(temp / "x.log.1"), "run0");
    // The link was the target of a move: the name is reused, what it pointed
    // to is untouched.
    EXPECT_EQ(readWholeFile(temp / "x.log.2"), "run1");
    EXPECT_EQ(readWholeFile(temp / "target"), "kept");
    // The directory was neither moved nor counted.
    EXPECT_EQ(readWholeFile(temp / "x.log.4/inside"), "inside");
    // Moves stop at what is not a regular file: neither did the directory go from .4 to .5 nor the
    // link from .2 to .3.
    EXPECT_FALSE(entryExists(temp / "x.log.5"));
    EXPECT_FALSE(entryExists(temp / "x.log.3"));
    EXPECT_EQ(readWholeFile(temp / "x.log"), "");
}

TEST(FileOutputTest, ConstructionFailures)
{
    TempDirectory temp;
    temp.writeFile("existing.log", "keep");
    temp.writeFile("file", "not a directory");
    temp.makeDirectory("dir.log");
    temp.writeFile("d.log", "keep");
    temp.makeDirectory("d.log.1");
    // Gives the directory some content, so that it is not empty when the rotation meets it.
    temp.writeFile("d.log.1/inside", "");

    struct Case
    {
        const char* name;
        std::string path;
        int options;
        std::size_t depth;
        int expectedError;
        std::string expectedText;
    };
    // Depth 0 switches rotation off even with the option set, so an existing part is an error as
    // it is without the option. A directory is not rotated either, and creating part 1 over it
    // fails with EEXIST.
    const Case cases[] = {
        {"existing part without rotation", temp / "existing.log", 0, 5, EEXIST, ""},
        {"existing part with depth 0", temp / "existing.log", s_rotate, 0, EEXIST, ""},
        {"a directory where part 1 goes", temp / "dir.log", s_rotate, 5, EEXIST, ""},
        {"a path component is a file", temp / "file/sub/x.log", 0, 5, ENOTDIR,
            "Cannot create directory '" + temp / "file/sub" + "' : '" + temp / "file" + "' is not a directory"},
        {"a history target is a directory", temp / "d.log", s_rotate, 5, EISDIR,
            "Cannot delete file '" + temp / "d.log.1" + "'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            FileOutput output(c.path, 0, c.options, c.depth, 0644);
            ADD_FAILURE() << "no exception";
        }
        catch (const SystemException& e)
        {
            EXPECT_EQ(e.errorNumber(), c.expectedError) << e.what();
            // rfind() with position 0 tests whether the message starts with the text; an empty
            // expected text accepts every message.
            EXPECT_EQ(std::string(e.what()).rfind(c.expectedText, 0), 0u) << e.what();
        }
    }
    // The refused constructions must not have touched the file that was in the way.
    EXPECT_EQ(readWholeFile(temp / "existing.log"), "keep");

    // Bad arguments are reported as std::invalid_argument, unlike failed system calls, which come
    // as SystemException.
    struct Refusal
    {
        const char* name;
        std::string path;
        std::size_t depth;
        std::string expected;
    };
    const Refusal refusals[] = {
        {"empty path", "", 5, "Log file name is not set"},
        {"depth above 100", temp / "z.log", 101, "Log history depth can not be more than 100"},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.name);
        try
        {
            FileOutput output(r.path, 0, 0, r.depth, 0644);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), r.expected.c_str());
        }
    }
    // 100 is the greatest depth accepted.
    EXPECT_NO_THROW(FileOutput(temp / "hundred.log", 0, 0, 100, 0644));
}

TEST(FileOutputTest, FailedSplitLeavesTheOutputClosed)
{
    TempDirectory temp;
    FileOutput output(temp / "x.log", 200, 0, 5, 0644);
    // Leaves part 1 at 192 bytes, so the 100 bytes that follow cannot stay within 200.
    output.write(record(line(10, 'a')));
    // A stranger's file takes the next part's name after the start.
    temp.writeFile("x-part002.log", "stranger");
    try
    {
        // Part 2 is created exclusively, so a file that already has its name is an error and is
        // not overwritten.
        output.write(record(line(100, 'b')));
        ADD_FAILURE() << "no exception";
    }
    catch (const SystemException& e)
    {
        EXPECT_EQ(e.errorNumber(), EEXIST);
    }
    // Part 1 is not reopened after the failed split. Later writes fail with a domain_error, even a
    // line as short as the next one.
    EXPECT_FALSE(output.isOpen());
    EXPECT_EQ(readWholeFile(temp / "x-part002.log"), "stranger");
    try
    {
        output.write(record("c\n"));
        ADD_FAILURE() << "no exception";
    }
    catch (const std::domain_error& e)
    {
        EXPECT_STREQ(e.what(), "Log file is not open.");
    }
    EXPECT_THROW(output.writeToFile("c", 1), std::domain_error);
}

TEST(FileOutputTest, History)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> existing;
        std::size_t depth;
        std::vector<std::string> expected;
        std::string error;
    };
    // The depth counts the current run: 3 covers x.2, x.1 and x, listed oldest first. Missing runs
    // at the old end are fine, but a hole below an existing run is an error that names the missing
    // file. A directory counts as missing.
    const Case cases[] = {
        {"full", {"x", "x.1", "x.2"}, 3, {"x.2", "x.1", "x"}, ""},
        {"older runs beyond the depth are not listed", {"x", "x.1", "x.2", "x.3"}, 3, {"x.2", "x.1", "x"}, ""},
        {"only the current run", {"x"}, 3, {"x"}, ""},
        {"oldest missing", {"x", "x.1"}, 3, {"x.1", "x"}, ""},
        {"gap", {"x", "x.2"}, 3, {}, "x.1"},
        {"current run missing", {"x.1"}, 3, {}, "x"},
        {"nothing", {}, 3, {}, ""},
        {"depth 0", {"x"}, 0, {}, ""},
        {"a directory is not a run", {"x", "x.1/", "x.2"}, 3, {}, "x.1"},
        {"nor is it listed", {"x", "x.1/"}, 3, {"x"}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDirectory temp;
        for (const std::string& name : c.existing)
        {
            // A trailing slash in the table asks for a directory in place of a file.
            if (name.back() == '/')
                temp.makeDirectory(name.substr(0, name.size() - 1));
            else
                temp.writeFile(name, name);
        }
        // The old entry shows that the list is replaced and not added to.
        std::vector<std::string> history = {"stale"};
        if (!c.error.empty())
        {
            try
            {
                FileOutput::getLogFilesHistory(temp / "x", c.depth, &history);
                ADD_FAILURE() << "no exception";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(std::string(e.what()), "Can not find file \"" + temp / c.error + "\".");
            }
            // What the list holds after a failure is left unchecked.
            continue;
        }
        FileOutput::getLogFilesHistory(temp / "x", c.depth, &history);
        std::vector<std::string> expected;
        for (const std::string& name : c.expected)
            expected.push_back(temp / name);
        EXPECT_EQ(history, expected);
    }

    std::vector<std::string> history;
    try
    {
        FileOutput::getLogFilesHistory("x", 101, &history);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "FileOutput::rotateByRun: invalid argument \"historyDepth\" (101), value is too big.");
    }
    try
    {
        FileOutput::getLogFilesHistory("x", 3, nullptr);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Parameter outBuff can not be NULL.");
    }
}

// Outcomes a child reports through its exit status.
enum ChildResult : int
{
    ChildFailedAsExpected = 0,
    ChildNoException = 1,
    ChildWrongException = 2,
    ChildSetupFailed = 3,
};

// In a child process limited to `limit` bytes per file (SIGXFSZ ignored, so
// the system call reports EFBIG), writes the lines and reports how it ended.
int runLimitedChild(const std::string& path, std::size_t limit, const std::vector<std::string>& lines)
{
    // Without this, text still buffered in stdio would be copied into the child and might be
    // printed twice.
    std::fflush(nullptr);
    // A process of its own keeps the limit away from the test program, where an unprivileged
    // process could not raise the hard limit again.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Stays in place if setrlimit() fails, so a missing limit is not mistaken for a successful
        // run.
        int result = ChildSetupFailed;
        try
        {
            // By default the signal would end the child before the output could report the error.
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit size = {limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &size) == 0)
            {
                FileOutput output(path, 0, 0, 5, 0644);
                // Set before the writes: if none of them throws, this is the result the child
                // reports.
                result = ChildNoException;
                for (const std::string& text : lines)
                    output.write(record(text));
            }
        }
        catch (const SystemException& e)
        {
            result = e.errorNumber() == EFBIG ? ChildFailedAsExpected : ChildWrongException;
        }
        catch (...)
        {
            result = ChildWrongException;
        }
        ::_exit(result);
    }
    int status = 0;
    // -1 matches no ChildResult, so a failed fork or a child ended by a signal fails the test.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(FileOutputTest, WritesUpToTheFileSizeLimitThenReports)
{
    struct Case
    {
        const char* name;
        std::size_t limit;
        std::vector<std::string> lines;
        int expectedResult;
        std::size_t expectedSize;
    };
    const std::string l100 = line(100, 'a');
    // The header takes 182 bytes. A limit of 250 therefore cuts the first line after 68 bytes, 100
    // cuts the header itself, and 382 is exactly the header and two lines.
    const Case cases[] = {
        // The line crosses the limit: the first write is short, the retry
        // for the rest makes no progress and is reported.
        {"short write then failure", 250, {l100}, ChildFailedAsExpected, 250},
        {"header crosses the limit", 100, {l100}, ChildFailedAsExpected, 100},
        {"limit reached exactly, next line fails", 382, {l100, l100, l100}, ChildFailedAsExpected, 382},
        {"everything fits", 382, {l100, l100}, ChildNoException, 382},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDirectory temp;
        EXPECT_EQ(runLimitedChild(temp / "x.log", c.limit, c.lines), c.expectedResult);
        const std::string content = readWholeFile(temp / "x.log");
        EXPECT_EQ(content.size(), c.expectedSize);
        std::string full = header(1);
        for (const std::string& text : c.lines)
            full += text;
        // Whatever was written must be an unbroken beginning of the full text, which shows that
        // the retry after a short write neither repeats nor skips bytes.
        EXPECT_EQ(content, full.substr(0, content.size()));
    }
}

// The logger and the fan-out together: once the file fails, the console (a
// recording output here) keeps receiving every record.
TEST(FileOutputTest, FailingFileIsDroppedFromTheFanOut)
{
    TempDirectory temp;
    Quarn::Testing::ManualClock clock;
    Quarn::Testing::RecordingLogOutput console("Console");
    // Small enough for the second record to force a split: the header and "one" take 212 bytes,
    // and the next line of 227 would make 439.
    FileOutput file(temp / "x.log", 300, 0, 5, 0644);
    Quarn::Logging::GenericMulticastLogger<Quarn::Logging::DefaultLoggerTraits> logger(
        1, 5, Quarn::Logging::DefaultLogFormatter(clock.watch()));
    logger.multicastOutput().add(&file);
    logger.multicastOutput().add(&console);
    const Quarn::Logging::LogFacility facility("F");
    logger.log(facility.msg(3) << "one");
    // Occupies the name of part 2 before the logger needs it, so the split fails while a record is
    // being written.
    temp.writeFile("x-part002.log", "stranger");
    testing::internal::CaptureStderr();
    logger.log(facility.msg(3) << std::string(200, 'b'));
    logger.log(facility.msg(3) << "three");
    const std::string report = testing::internal::GetCapturedStderr();
    // The report already names part 2, because the output takes the new name before it tries to
    // create the file.
    EXPECT_EQ(
        report.rfind("Error during attempt to write a log message to " + temp / "x-part002.log" + ": File exists", 0),
        0u)
        << report;
    EXPECT_NE(report.find("\nRemoved invalid log output: " + temp / "x-part002.log" + "\n"), std::string::npos);
    // The console, added after the file, also received the very record on which the file failed.
    EXPECT_EQ(console.size(), 3u);
    EXPECT_EQ(logger.multicastOutput().outputs().size(), 1u);
}

}
