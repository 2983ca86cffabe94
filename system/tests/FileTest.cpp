/*
 * Takes File through opening, reading, writing, seeking and closing on real files and fixes its
 * results and error texts. A read that returns 0 may have met the end, a failure or an immediate
 * delimiter, so the tests consult endOfFile() and failed() to tell them apart. Written data can
 * wait in a buffer, and its error then appears first at flush(), close() or a reopen; /dev/full
 * provokes this. A closed File still answers questions about its state, but reading, writing,
 * tell() and seek() throw.
 */
#include "system/File.h"

#include "foundation/ByteBuffer.h"
#include "foundation/tests/support/UtilExceptionText.h"
#include "system/SystemException.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

using Quarn::System::File;
using Quarn::System::SystemException;
using Quarn::Testing::noException_;
using Quarn::Testing::readWholeFile;
using Quarn::Testing::TempDirectory;
using Quarn::Testing::utilExceptionText;

// The tail that errno ENOENT adds to an exception text.
const std::string s_fileNoEntry = " : No such file or directory : System error code = 2";
// The tail for ENOSPC, the error with which /dev/full answers a write.
const std::string s_noSpace = " : No space left on device : System error code = 28";

// The error number of the SystemException a call throws, or -1.
int errorNumberOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const SystemException& e)
    {
        return e.errorNumber();
    }
    // Error numbers are positive, so -1 cannot be mistaken for one.
    return -1;
}

TEST(File, OpenFailures)
{
    TempDirectory dir;
    const std::string missing = dir / "no/such";
    dir.writeFile("present", "p");

    // The constructor has no result to report by, so it throws; open() throws only when its third
    // argument is true and otherwise returns false.
    EXPECT_EQ(utilExceptionText([&] { File f(missing, "r"); }),
              "File(" + missing + ", r) failed - cannot open the file" + s_fileNoEntry);
    EXPECT_EQ(errorNumberOf([&] { File f(missing, "r"); }), 2);

    File file(dir / "present", "r");
    EXPECT_FALSE(file.isClosed());
    EXPECT_EQ(file.path(), dir / "present");

    // The former file is closed before the new one is known to open, so after a failure the object
    // holds no file at all, although path() still names the old one.
    EXPECT_FALSE(file.open(missing, "r"));
    EXPECT_TRUE(file.isClosed());
    EXPECT_EQ(file.path(), dir / "present") << "a failed open keeps the previous path";

    EXPECT_EQ(utilExceptionText([&] { file.open(missing, "r", true); }), "Cannot open file '" + missing + "'" + s_fileNoEntry);
    EXPECT_FALSE(file.open(missing, "r", false));
    // A failed open leaves the object usable: the same File opens the next path and reads from its
    // start.
    EXPECT_TRUE(file.open(dir / "present", "r", true));
    EXPECT_EQ(file.getc(), 'p');

    // A null mode is refused with EINVAL, and the text shows it as empty.
    EXPECT_EQ(utilExceptionText([&] { File f(dir / "present", nullptr); }),
              "File(" + (dir / "present") + ", ) failed - cannot open the file : Invalid argument : System error code = 22");
    EXPECT_FALSE(file.open(dir / "present", nullptr));
}

TEST(File, GetLineBoundaries)
{
    TempDirectory dir;
    // The file has an empty third line and no newline at its end, the two places where a line and
    // the end of file are easily confused.
    dir.writeFile("lines", "one\ntwo\n\nlast");
    File file(dir / "lines", "rb");

    std::string line = "kept:";
    // The delimiter is read but not stored. True means that it was found, so an empty line still
    // gives true.
    EXPECT_TRUE(file.getLine(&line, '\n'));
    EXPECT_EQ(line, "kept:one") << "the string is not emptied first";

    line.clear();
    EXPECT_TRUE(file.getLine(&line, '\n'));
    EXPECT_EQ(line, "two");
    line.clear();
    EXPECT_TRUE(file.getLine(&line, '\n'));
    EXPECT_EQ(line, "");
    // Three lines are read and "last" is still waiting, so the end has not been met.
    EXPECT_FALSE(file.endOfFile());

    line.clear();
    // False can still bring text: a caller that drops the string on false loses the last line of a
    // file without a final newline.
    EXPECT_FALSE(file.getLine(&line, '\n')) << "end of file before the delimiter";
    EXPECT_EQ(line, "last");
    EXPECT_TRUE(file.endOfFile());
    EXPECT_FALSE(file.getLine(&line, '\n'));
    EXPECT_EQ(line, "last") << "nothing more appended";
}

TEST(File, GetLineDelimiters)
{
    TempDirectory dir;
    // Long enough that the line has to be gathered in several steps if the reader works with a
    // buffer of common size.
    std::string longLine(10000, 'x');
    dir.writeFile("data", longLine + "\xff" + "a;b\r\n");
    File file(dir / "data", "rb");

    std::string line;
    // Where char is signed, '\xff' has the value -1, the same as EOF. The delimiter must be taken
    // as an unsigned char, or it would not equal the 255 that the stream delivers.
    EXPECT_TRUE(file.getLine(&line, '\xff')) << "a delimiter above 127 given as a char";
    EXPECT_EQ(line, longLine);
    line.clear();
    EXPECT_TRUE(file.getLine(&line, ';'));
    EXPECT_EQ(line, "a");
    line.clear();
    EXPECT_TRUE(file.getLine(&line, '\n'));
    // Only the given delimiter is taken off, so the carriage return of a CR LF ending stays in the
    // line.
    EXPECT_EQ(line, "b\r");
}

TEST(File, GetBufferAndIgnoreWithDelimiter)
{
    TempDirectory dir;
    dir.writeFile("data", "abc;defgh;12345;6789");
    File file(dir / "data", "rb");
    char buffer[16] = {};

    // The delimiter is consumed but not counted: the result is 3 and the next read starts at 'd'.
    EXPECT_EQ(file.getBuffer(buffer, sizeof buffer, ';'), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(file.getBuffer(buffer, 2, ';'), 2u) << "stops at n without reading the delimiter";
    EXPECT_EQ(std::string(buffer, 2), "de");
    EXPECT_EQ(file.getc(), 'f');
    // Takes "gh" and stops at the limit, with the semicolon still unread. The next call therefore
    // finds it first and returns 0.
    EXPECT_EQ(file.getBuffer(buffer, 2, ';'), 2u);
    EXPECT_EQ(file.getBuffer(buffer, 5, ';'), 0u) << "the delimiter right away";

    // Skips 12345 together with its semicolon, which is why the next character is '6'.
    EXPECT_EQ(file.ignore(10, ';'), 5u) << "count before the delimiter";
    EXPECT_EQ(file.getc(), '6');
    // Skips 7 and 8. A result equal to n means the limit was reached, and a delimiter directly
    // after it would still be unread.
    EXPECT_EQ(file.ignore(2, ';'), 2u) << "neither delimiter nor end: n";
    EXPECT_EQ(file.getc(), '9');
    EXPECT_EQ(file.ignore(5, ';'), 0u) << "end of file";
    EXPECT_EQ(file.getBuffer(buffer, 5, ';'), 0u);
    EXPECT_EQ(file.getc(), EOF);
}

TEST(File, IgnoreInPieces)
{
    TempDirectory dir;
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content.push_back(static_cast<char>('a' + i % 26));
    dir.writeFile("data", content);
    File file(dir / "data", "rb");

    EXPECT_EQ(file.ignore(2500), 2500u);
    EXPECT_EQ(file.tell(), 2500);
    // getc() gives the byte as an unsigned value, like the C function. Index 2500 leaves 4 when
    // divided by 26, so the byte is 'e'.
    EXPECT_EQ(file.getc(), static_cast<unsigned char>(content[2500]));
    // Steps back over the byte just read, so that exactly 2500 of the 5000 bytes remain.
    file.seek(2500, File::BeginningOfFile);
    EXPECT_EQ(file.ignore(3000), 2500u) << "stops at the end";
    EXPECT_EQ(file.ignore(10), 0u);
    EXPECT_EQ(file.ignore(0), 0u);
}

TEST(File, ReadAndGets)
{
    TempDirectory dir;
    dir.writeFile("data", "first line\nsecond");
    File file(dir / "data", "r");

    char buffer[64] = {};
    EXPECT_EQ(file.gets(buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "first line\n");
    // A size of 4 includes the terminating NUL, so three characters are taken and "ond" is left
    // for read().
    EXPECT_EQ(file.gets(buffer, 4), buffer);
    EXPECT_STREQ(buffer, "sec");
    EXPECT_EQ(file.read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "ond");
    EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
    // A null result means that nothing was read before the end; a partial line gives the buffer
    // instead.
    EXPECT_EQ(file.gets(buffer, sizeof buffer), nullptr);
    EXPECT_TRUE(file.endOfFile());
}

TEST(File, ReadFailureIsNotTheEnd)
{
    TempDirectory dir;
    dir.writeFile("data", "line\n");
    File file(dir / "data", "rb");
    char buffer[8];
    EXPECT_EQ(file.getBuffer(buffer, sizeof buffer, '\n'), 4u);
    EXPECT_FALSE(file.failed());
    // Same count as in the folder case below; endOfFile() and failed() make the difference.
    EXPECT_EQ(file.getBuffer(buffer, sizeof buffer, '\n'), 0u);
    EXPECT_TRUE(file.endOfFile());
    EXPECT_FALSE(file.failed());

    // A directory opens for reading, and every read of it fails.
    dir.makeDirectory("folder");
    ASSERT_TRUE(file.open(dir / "folder", "rb"));
    EXPECT_EQ(file.getBuffer(buffer, sizeof buffer, '\n'), 0u);
    EXPECT_TRUE(file.failed());
    EXPECT_FALSE(file.endOfFile());
    file.close();
    // The failure belongs to the stream and goes with it, so a closed file is not failed.
    EXPECT_FALSE(file.failed());
}

TEST(File, ReadToEnd)
{
    TempDirectory dir;
    // Longer than one piece of the read loop, and an empty file.
    const std::string big(40000, 'x');
    dir.writeFile("big", big + "end");
    dir.writeFile("empty", "");
    dir.makeDirectory("folder");
    struct Case
    {
        const char* name;
        const char* file;
        bool reachesTheEnd;
        std::string content;
    };
    const Case cases[] = {
        {"larger than a piece", "big", true, "seen:" + big + "end"},
        {"empty", "empty", true, "seen:"},
        {"a directory fails to read", "folder", false, "seen:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        File file;
        ASSERT_TRUE(file.open(dir / c.file, "rb"));
        // The text put in first shows that the content is appended and that a failed read leaves
        // the string as it was.
        std::string content = "seen:";
        // Cleared so that EISDIR below can only come from this read.
        errno = 0;
        EXPECT_EQ(file.readToEnd(&content), c.reachesTheEnd);
        EXPECT_EQ(content, c.content);
        if (!c.reachesTheEnd)
        {
            EXPECT_EQ(errno, EISDIR);
        }
    }
}

TEST(File, WritesAndReadBack)
{
    TempDirectory dir;
    const std::string path = dir / "out";
    {
        File file(path, "wb");
        file.write('A');
        file.write("bc", 2);
        file.write(Quarn::Util::ByteBuffer("de\0f", 4));
        // A buffer built from a size alone contributes no bytes, as the position below shows.
        file.write(Quarn::Util::ByteBuffer(2));
        file.write(std::string("g\nh", 3));
        file.write(nullptr, 0);
        // The writes add 1, 2, 4, 0, 3 and 0 bytes, which makes 10. A null pointer is accepted
        // with length 0.
        EXPECT_EQ(file.tell(), 10);
        file.close();
        EXPECT_TRUE(file.isClosed());
        // Closing twice is harmless.
        file.close();
    }
    // The explicit length carries the expected text past its NUL; without it the string would end
    // after "Abcde".
    EXPECT_EQ(readWholeFile(path), std::string("Abcde\0fg\nh", 10));
    EXPECT_EQ(File::readTextFile(path), std::string("Abcde\0fg\nh", 10));
}

TEST(File, ReopenClosesTheFormerFile)
{
    TempDirectory dir;
    dir.writeFile("second", "2");
    File file(dir / "first", "w");
    file.write(std::string("unflushed"));
    EXPECT_TRUE(file.open(dir / "second", "r"));
    // The file object is still alive here, so it is the reopen, not the destructor, that has
    // written the buffered text out.
    EXPECT_EQ(readWholeFile(dir / "first"), "unflushed");
    EXPECT_EQ(file.getc(), '2');
}

TEST(File, TellAndSeek)
{
    TempDirectory dir;
    dir.writeFile("data", "0123456789");
    File file(dir / "data", "rb");

    // Position 10 - 2 = 8. Reading '8' moves on to 9, and five back from there is 4.
    file.seek(-2, File::EndOfFile);
    EXPECT_EQ(file.tell(), 8);
    EXPECT_EQ(file.getc(), '8');
    file.seek(-5, File::CurrentPosition);
    EXPECT_EQ(file.getc(), '4');
    file.seek(1, File::BeginningOfFile);
    EXPECT_EQ(file.getc(), '1');

    struct Case
    {
        const char* name;
        std::int64_t offset;
        File::SeekOrigin origin;
        const char* expected;
    };
    // The origin 7 fits no enumerator, and an offset of -11 from the end of ten bytes leads to -1.
    // Each is refused with EINVAL, and the text gives the offset and the name of the origin.
    const Case cases[] = {
        {"unknown origin", 5, static_cast<File::SeekOrigin>(7),
         "Cannot move the file pointer to a specified location (5, Unknown SeekOrigin) : Invalid argument : System "
         "error code = 22"},
        {"before the beginning", -1, File::BeginningOfFile,
         "Cannot move the file pointer to a specified location (-1, BeginningOfFile) : Invalid argument : System "
         "error code = 22"},
        {"before the beginning from the end", -11, File::EndOfFile,
         "Cannot move the file pointer to a specified location (-11, EndOfFile) : Invalid argument : System error "
         "code = 22"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utilExceptionText([&] { file.seek(c.offset, c.origin); }), c.expected);
    }
    // The position is still where reading '1' left it, after three failed seeks.
    EXPECT_EQ(file.tell(), 2) << "a failed seek does not move";
}

TEST(File, TellOfAPipeFails)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        // Opening the descriptor's entry under /proc gives the File a stream of its own on the
        // pipe. The write end is still open, so the open does not wait for a writer, and the inner
        // block closes the stream before the descriptors.
        File piped("/proc/self/fd/" + std::to_string(fds[0]), "r");
        EXPECT_EQ(utilExceptionText([&] { piped.tell(); }),
                  "Cannot get the current position of a file pointer : Illegal seek : System error code = 29");
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(File, SeekOriginNames)
{
    struct Case
    {
        // An int, so that values outside the enumeration can be put in the table and cast.
        int origin;
        const char* expected;
    };
    const Case cases[] = {{0, "BeginningOfFile"}, {1, "CurrentPosition"}, {2, "EndOfFile"},
                          {3, "Unknown SeekOrigin"}, {-1, "Unknown SeekOrigin"}, {7, "Unknown SeekOrigin"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.origin);
        EXPECT_STREQ(File::seekOrigin2string(static_cast<File::SeekOrigin>(c.origin)), c.expected);
    }
}

TEST(File, EnsureCanonicalName)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Dot, colon, angle brackets, at sign and NUL each become one underscore, so the length stays
    // the same. Slashes stay, so a whole path keeps its directories. The row with NULs gives its
    // length of 4, as a plain literal would end at the first one.
    const Case cases[] = {
        {"each replaced character once", "a.b:c<d>e@f", "a_b_c_d_e_f"},
        {"NUL characters", std::string("x\0y\0", 4), "x_y_"},
        {"time stamp", "20240302-09:05:07.042", "20240302-09_05_07_042"},
        {"others stay", "A-z_0 9/\\,;!", "A-z_0 9/\\,;!"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        File::ensureCanonicalName(&text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(File, WriteErrorsAreReported)
{
    {
        File file("/dev/full", "w");
        // 65536 bytes are more than the stream's buffer holds, so the write itself reaches the
        // device and fails at once.
        EXPECT_EQ(utilExceptionText([&] { file.write(std::string(1 << 16, 'x')); }), "Cannot write to a file. " + s_noSpace);
    }
    {
        File file("/dev/full", "w");
        // A short text fits into the buffer, so this write succeeds and the error waits for the
        // flush.
        file.write(std::string("buffered"));
        EXPECT_EQ(utilExceptionText([&] { file.flush(); }), "Cannot flush file '/dev/full'" + s_noSpace);
    }
    {
        File file("/dev/full", "w");
        file.write('x');
        // Closing writes out the pending byte first, so its failure carries the text of a flush.
        EXPECT_EQ(utilExceptionText([&] { file.close(); }), "Cannot flush file '/dev/full'" + s_noSpace);
        EXPECT_TRUE(file.isClosed()) << "the stream is released even so";
        // Nothing is pending any more, so the error is reported once and not again.
        EXPECT_EQ(utilExceptionText([&] { file.close(); }), noException_);
    }
    {
        File file("/dev/full", "w");
        file.write('x');
        // The new path could be opened, so the exception can only come from writing out the former
        // file.
        EXPECT_EQ(utilExceptionText([&] { file.open("/dev/null", "r"); }), "Cannot flush file '/dev/full'" + s_noSpace)
            << "a pending write error is not dropped by a reopen";
    }
    {
        // The destructor cannot report; it must not throw either.
        File file("/dev/full", "w");
        // Leaves a byte that cannot be written when the block ends. An exception leaving the
        // destructor would terminate the whole test program.
        file.write('x');
    }
}

TEST(File, ClosedFileRefusesAccess)
{
    File file;
    EXPECT_TRUE(file.isClosed());
    EXPECT_EQ(file.path(), "");
    // True without a file, so a loop that runs until the end of file stops at once.
    EXPECT_TRUE(file.endOfFile());
    // Nothing is buffered, so flush() succeeds and, like close(), does not count as an access.
    EXPECT_EQ(file.flush(), 0);
    file.close();

    std::string line;
    char buffer[4];
    struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* expected;
    };
    // The calls are stored as functions so that one loop can run them; they refer to file, line
    // and buffer of this test. All of them give EBADF, with the name of the refused operation in
    // front.
    const Case cases[] = {
        {"getc", [&] { file.getc(); }, "File::getc() failed - the file is not open : Bad file descriptor : System error code = 9"},
        {"read", [&] { file.read(buffer, 4); }, "File::read() failed - the file is not open : Bad file descriptor : System error code = 9"},
        {"getLine", [&] { file.getLine(&line, '\n'); },
         "File::getLine() failed - the file is not open : Bad file descriptor : System error code = 9"},
        {"write", [&] { file.write('x'); }, "File::write() failed - the file is not open : Bad file descriptor : System error code = 9"},
        {"tell", [&] { file.tell(); }, "File::tell() failed - the file is not open : Bad file descriptor : System error code = 9"},
        {"seek", [&] { file.seek(0, File::BeginningOfFile); },
         "File::seek() failed - the file is not open : Bad file descriptor : System error code = 9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utilExceptionText(c.call), c.expected);
    }
}

TEST(File, StaticOperations)
{
    TempDirectory dir;
    dir.writeFile("a", "content");
    dir.makeLink("nowhere", "dangling");

    EXPECT_TRUE(File::exist(dir / "a"));
    // Any kind of entry counts, so a directory exists too; Directory::exists() is the narrower
    // question.
    EXPECT_TRUE(File::exist(dir.path()));
    EXPECT_FALSE(File::exist(dir / "b"));
    EXPECT_FALSE(File::exist(dir / "dangling")) << "access follows the link";

    File::rename(dir / "a", dir / "b");
    EXPECT_FALSE(File::exist(dir / "a"));
    EXPECT_EQ(File::readTextFile(dir / "b"), "content");
    // The first rename took "a" away, so the same source is now missing. The text names both
    // paths.
    EXPECT_EQ(utilExceptionText([&] { File::rename(dir / "a", dir / "c"); }),
              "Cannot rename file '" + (dir / "a") + "' into '" + (dir / "c") + "'" + s_fileNoEntry);

    File::remove(dir / "b");
    EXPECT_FALSE(File::exist(dir / "b"));
    EXPECT_EQ(utilExceptionText([&] { File::remove(dir / "b"); }), "Cannot delete file '" + (dir / "b") + "'" + s_fileNoEntry);

    EXPECT_EQ(utilExceptionText([&] { File::readTextFile(dir / "b"); }), "Cannot open file '" + (dir / "b") + "'" + s_fileNoEntry);
    // A directory can be opened for reading and fails at the first read, so the text says "read"
    // where the missing file above says "open".
    EXPECT_EQ(utilExceptionText([&] { File::readTextFile(dir.path()); }),
              "Cannot read file '" + dir.path() + "' : Is a directory : System error code = 21")
        << "a read error is not an empty file";

    // The marker at the end would be lost or misplaced if a long file were joined wrongly from
    // several reads.
    std::string big(3000, 'z');
    big += "tail";
    dir.writeFile("big", big);
    EXPECT_EQ(File::readTextFile(dir / "big"), big);
    dir.writeFile("empty", "");
    EXPECT_EQ(File::readTextFile(dir / "empty"), "");
}

TEST(File, RaisesTheOpenFilesLimit)
{
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // Raises the soft limit to the hard one, which needs no privilege. The limit belongs to the
    // process and is not put back here, so later tests in the same program run with it too.
    File::setNumberOfStdioFilesToMaximum();
    struct rlimit after;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    // The hard limit must stay as it was, since an ordinary process that lowers it cannot raise it
    // again.
    EXPECT_EQ(after.rlim_max, before.rlim_max);
}

}
