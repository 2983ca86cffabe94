/*
 * Exercises the instrument cache through real files in a temporary directory. Packets are written
 * as one Base64 line each and read back with advance() and packet(), often summed up as a short
 * text by readAll. clear() sets the file aside under a time-stamped name, which a hand-set clock
 * makes predictable. Damaged, cut-off and missing files are covered too, including a write stopped
 * by a file size limit in a child process. The last test checks the file names and the archiving
 * step by themselves.
 */
#include "cme/base/InstrumentCache.h"
#include "cme/base/LogFileNames.h"
#include "cme/base/tests/support/ManualWatch.h"
#include "foundation/UtilException.h"
#include "system/SystemException.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::ManualWatch;

// The sequence number goes into the first byte, and the rest of the 12-byte minimum stays zero.
// From index 12 the filler starts at 0xFC and wraps to 0x00 at index 16, so longer packets put
// both high bytes and zeros through the encoding. size must be at least 1.
std::string packetBytes(unsigned char seq, std::size_t size)
{
    std::string bytes(size, '\0');
    bytes[0] = static_cast<char>(seq);
    for (std::size_t i = 12; i < size; ++i)
        bytes[i] = static_cast<char>(0xF0 + i);
    return bytes;
}

Packet view(const std::string& bytes)
{
    return Packet(bytes.data(), bytes.size());
}

// Each packet read as "<seq>/<size>", then "end"; a failure as "! <text>".
std::string readAll(const std::string& path)
{
    std::string out;
    try
    {
        InstrumentCacheReader reader(path);
        while (reader.advance())
        {
            // A failure in packet() is noted and reading goes on with the next line. One from
            // opening the file or from advance() lands in the outer handler and ends the text
            // without "end".
            try
            {
                const Packet packet = reader.packet();
                out += std::to_string(packet.seqNumber()) + "/" + std::to_string(packet.size()) + " ";
            }
            catch (const std::exception& e)
            {
                out += std::string("! ") + e.what() + " ";
            }
        }
        out += "end";
    }
    catch (const std::exception& e)
    {
        out += std::string("! ") + e.what();
    }
    return out;
}

TEST(InstrumentCacheTest, RoundTrip)
{
    Testing::TempDirectory directory;
    const std::string path = directory / makeInstrumentCacheFilename(310);
    EXPECT_EQ(directory / "InstrumentDefinition-Channel_310.cache", path);
    {
        InstrumentCache cache(path);
        cache.cache(view(packetBytes(1, 13)));
        cache.cache(view(packetBytes(2, 200)));
    }
    const std::string text = Testing::readWholeFile(path);
    // 13 bytes: 20 characters, the last two padding, and the line feed.
    ASSERT_EQ(21u, text.find('\n') + 1);
    EXPECT_EQ("==\n", text.substr(18, 3));

    InstrumentCacheReader reader(path);
    ASSERT_TRUE(reader.advance());
    // packet() does not move the reader, so it can be called twice for one line. The length is
    // passed along because the bytes contain zeros.
    EXPECT_EQ(packetBytes(1, 13), std::string(reader.packet().data(), reader.packet().size()));
    ASSERT_TRUE(reader.advance());
    EXPECT_EQ(packetBytes(2, 200), std::string(reader.packet().data(), reader.packet().size()));
    EXPECT_FALSE(reader.advance());

    // Opening again appends.
    {
        InstrumentCache cache(path);
        cache.cache(view(packetBytes(3, 12)));
    }
    EXPECT_EQ("1/13 2/200 3/12 end", readAll(path));
}

TEST(InstrumentCacheTest, ReadsFilesOfEveryShape)
{
    const std::string b13 = "AQAAAAAAAAAAAAAAAA==";
    struct Case
    {
        const char* name;
        std::string content;
        const char* expected;
    };
    // The longest line decodes without padding: 65535 bytes are 21845 groups of three, hence 87380
    // characters. The letter A stands for zero bits, so the sequence number is 0.
    const Case cases[] = {
        {"empty file", "", "end"},
        {"empty line", "\n" + b13 + "\n", "! Cannot construct packet over given buffer because it doesn't meet "
                                          "requirements on minimal size. Size of buffer is 0 byte(s), whereas "
                                          "packet must have at least 12 bytes.  1/13 end"},
        {"last line without a line feed", b13 + "\n" + b13, "1/13 end"},
        {"not Base64", "AQAA*AAA\n", "! Data is corrupted or not base64-encoded (AQAA*AAA)."},
        {"longest line", std::string(InstrumentCacheReader::maxLineLength_, 'A') + "\n", "0/65535 end"},
    };
    Testing::TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile("x.cache", c.content);
        std::string got = readAll(directory / "x.cache");
        EXPECT_EQ(c.expected, got.substr(0, got.find('\n')));
    }

    // One character over the limit makes advance() throw, but the reader must also get past that
    // line, so that the next advance() finds the good one.
    directory.writeFile("long.cache", std::string(InstrumentCacheReader::maxLineLength_ + 1, 'A') + "\n" + b13 + "\n");
    InstrumentCacheReader reader(directory / "long.cache");
    try
    {
        reader.advance();
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ("Instrument cache line exceeds the size of any packet [filepath=" + (directory / "long.cache") +
                      "]. ",
                  e.what());
    }
    ASSERT_TRUE(reader.advance());
    EXPECT_EQ(13u, reader.packet().size());
}

TEST(InstrumentCacheTest, OpenFailures)
{
    Testing::TempDirectory directory;
    EXPECT_EQ("! Cannot open instrument cache for reading [filepath=" + (directory / "missing") +
                  "]. No such file or directory. [errorCode=2]. ",
              readAll(directory / "missing"));
    try
    {
        InstrumentCache cache(directory / "no/such/dir");
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ("Cannot open instrument cache for updating [filepath=" + (directory / "no/such/dir") +
                      "]. No such file or directory. [errorCode=2]. ",
                  e.what());
    }
}

TEST(InstrumentCacheTest, ClearSetsTheContentAside)
{
    Testing::TempDirectory directory;
    ManualWatch watch;
    const std::string path = directory / "c.cache";
    const std::string archive = path + ".20240102-10_11_12_123456789";

    // No file yet: an empty one, nothing renamed.
    InstrumentCache cache(path, watch);
    // Deletes the file under the open cache, so clear() has nothing to rename and must create a
    // new one.
    std::remove(path.c_str());
    cache.clear();
    EXPECT_TRUE(Testing::entryExists(path));
    EXPECT_FALSE(Testing::entryExists(archive));

    cache.cache(view(packetBytes(1, 12)));
    cache.clear();
    // Must land in the new file. On POSIX an open descriptor follows a renamed file, so if clear()
    // did not reopen the path, this packet would join the first one in the archive.
    cache.cache(view(packetBytes(2, 12)));
    // Two clears within one tick of the clock keep both archives.
    cache.clear();
    cache.cache(view(packetBytes(3, 12)));
    cache.clear();

    EXPECT_EQ("1/12 end", readAll(archive));
    EXPECT_EQ("2/12 end", readAll(archive + "-1"));
    EXPECT_EQ("3/12 end", readAll(archive + "-2"));
    EXPECT_EQ("end", readAll(path));

    // The cache reads the watch when clearing, so one nanosecond more turns the final 789 into 790
    // and no numbered suffix is needed.
    watch.time = Timestamp(watch.time.ticks() + 1);
    cache.cache(view(packetBytes(4, 12)));
    cache.clear();
    EXPECT_EQ("4/12 end", readAll(path + ".20240102-10_11_12_123456790"));
}

// In a child process whose files may grow to `limit` bytes (SIGXFSZ
// ignored, so a write past it is short and then fails with EFBIG, as on a
// full disk), does what the channel does when a recording fails: caches
// `first`, fails to cache `second`, clears (every recording begins so) and
// caches `third`. The exit status says how far it came as expected.
int recordUnderSizeLimit(const std::string& path, std::size_t limit, const std::string& first,
                         const std::string& second, const std::string& third)
{
    // Empties the stdio buffers first, or the child would inherit a copy of pending output that
    // could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The limit is set in a child because it would also hit the test program's own files, and a
    // lowered hard limit cannot be raised again without privilege. Leaving by _exit keeps the
    // child out of the remaining tests and exit handlers.
    if (pid == 0)
    {
        // The codes: 10 stopped before the cache was open, 11 while caching first, 12 when second
        // did not fail with a SystemException, 13 when it failed with EFBIG but clear() or third
        // then threw, 14 for another error number, 0 for the full sequence.
        int result = 10;
        try
        {
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit size = {limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &size) == 0)
            {
                ManualWatch watch;
                InstrumentCache cache(path, watch);
                result = 11;
                cache.cache(view(first));
                result = 12;
                try
                {
                    cache.cache(view(second));
                }
                catch (const System::SystemException& e)
                {
                    result = e.errorNumber() == EFBIG ? 13 : 14;
                }
                if (result == 13)
                {
                    cache.clear();
                    cache.cache(view(third));
                    result = 0;
                }
            }
        }
        catch (...)
        {
        }
        ::_exit(result);
    }
    int status = 0;
    // pid is tested first, since waitpid(-1) would wait for any child. -1 cannot be an exit
    // status, so it marks a failed fork or wait, or a child ended by a signal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A write cut short leaves the start of a line without its line feed. The
// reader takes only whole lines, so the piece never becomes a packet, and the
// clear() that begins the next recording moves it out of the cache.
TEST(InstrumentCacheTest, AWriteCutShortLeavesNoPacketBehind)
{
    Testing::TempDirectory directory;
    const std::string path = directory / "c.cache";
    // 200 bytes: a line of 268 characters and its line feed.
    const std::size_t limit = 269 + 100;
    // Of the second line's 269 bytes, 100 fit. The limit counts per file, so the 21 bytes of the
    // third packet have room in the fresh one.
    ASSERT_EQ(0, recordUnderSizeLimit(path, limit, packetBytes(1, 200), packetBytes(2, 200), packetBytes(3, 13)));

    const std::string archive = path + ".20240102-10_11_12_123456789";
    const std::string cut = Testing::readWholeFile(archive);
    ASSERT_EQ(limit, cut.size());
    EXPECT_EQ('\n', cut[268]);
    EXPECT_EQ(std::string::npos, cut.find('\n', 269));
    EXPECT_EQ("1/200 end", readAll(archive));
    EXPECT_EQ("3/13 end", readAll(path));
}

TEST(LogFileNamesTest, Names)
{
    EXPECT_EQ("Halvorn-Channel_310.log", makeLogFilename(310));
    // The timestamp counts nanoseconds since 1970: 1704190272 seconds are 2024-01-02 10:11:12 UTC,
    // and the remaining 123456789 form the nine-digit fraction.
    EXPECT_EQ("Halvorn-Channel_310.log.20240102-10_11_12_123456789",
              timestampFilename(makeLogFilename(310), Timestamp(1704190272123456789ull)));
    EXPECT_EQ("a.b.19700101-00_00_00_000000000", timestampFilename("a.b", Timestamp()));

    Testing::TempDirectory directory;
    // A file that is not there is no error; the empty result says that nothing was moved.
    EXPECT_EQ("", archiveFile(directory / "none", Timestamp()));
    directory.writeFile("f", "x");
    const std::string archived = archiveFile(directory / "f", Timestamp());
    EXPECT_EQ(directory / "f.19700101-00_00_00_000000000", archived);
    EXPECT_FALSE(Testing::entryExists(directory / "f"));
    EXPECT_EQ("x", Testing::readWholeFile(archived));
}

}
}
