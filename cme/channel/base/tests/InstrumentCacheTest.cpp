/*
 * Exercises the instrument cache through real files in a temporary directory: packets go in
 * through InstrumentCache, come back through InstrumentCacheReader, and are compared byte for byte
 * or as a short text. Hand-written files cover shapes the writer would not produce, and a manual
 * clock makes the names of archived files predictable. The file name helpers that the cache tests
 * rely on are checked at the end.
 */
#include "cme/channel/base/InstrumentCache.h"
#include "cme/channel/base/LogFileNames.h"
#include "cme/channel/base/tests/support/ManualWatch.h"
#include "foundation/UtilException.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::ManualWatch;

// The sequence number is little-endian, so setting byte 0 alone gives numbers up to 255. Bytes 1
// to 11 stay zero, and from byte 12 on the values run 0xFC, 0xFD, 0xFE, 0xFF, 0x00 and so on, so
// that a shifted or cut body shows in a comparison. The size must be at least 1, and 12 to make a
// packet.
std::string packetBytes(unsigned char seq, std::size_t size)
{
    std::string bytes(size, '\0');
    bytes[0] = static_cast<char>(seq);
    for (std::size_t i = 12; i < size; ++i)
        bytes[i] = static_cast<char>(0xF0 + i);
    return bytes;
}

// In view(packetBytes(...)) the temporary string lives until the end of the full expression, which
// covers the cache() call around it. Don't keep the returned Packet beyond that.
Packet view(const std::string& bytes)
{
    return Packet(bytes.data(), bytes.size());
}

// Each packet read as "<seq>/<size>", then "end"; a failure as "! <text>".
std::string readAll(const std::string& path)
{
    std::string out;
    // Two levels of failure: what the constructor or advance() throws ends the reading and leaves
    // out "end", while what packet() throws is noted by the inner handler and the loop goes on to
    // the next line.
    try
    {
        InstrumentCacheReader reader(path);
        while (reader.advance())
        {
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
        // The inner block destroys the cache before the file is read, so the checks don't depend
        // on what a live writer still buffers.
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
    EXPECT_EQ(packetBytes(1, 13), std::string(reader.packet().data(), reader.packet().size()));
    ASSERT_TRUE(reader.advance());
    EXPECT_EQ(packetBytes(2, 200), std::string(reader.packet().data(), reader.packet().size()));
    EXPECT_FALSE(reader.advance());

    // Opening again appends.
    {
        InstrumentCache cache(path);
        cache.cache(view(packetBytes(3, 12)));
    }
    // The third packet has 12 bytes, the smallest size a packet may have, and follows the two from
    // the first session instead of replacing them.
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
    // In the longest line, each group of four A's decodes to three zero bytes: 65535 = 3 x 21845
    // bytes take 4 x 21845 = 87380 characters with no padding, and the sequence number reads as 0.
    // The empty line shows that a bad packet does not stop the reader: 1/13 still follows the
    // error.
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
        // Compares the text up to its first line feed; without one, find() gives npos and substr()
        // keeps the whole text.
        EXPECT_EQ(c.expected, got.substr(0, got.find('\n')));
    }

    // One character beyond the limit, followed by a good line to show where reading resumes.
    directory.writeFile("long.cache", std::string(InstrumentCacheReader::maxLineLength_ + 1, 'A') + "\n" + b13 + "\n");
    InstrumentCacheReader reader(directory / "long.cache");
    try
    {
        reader.advance();
        // FAIL() returns from the test body, so when nothing is thrown the checks further down do
        // not run on a reader in an unexpected state.
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ("Instrument cache line exceeds the size of any packet [filepath=" + (directory / "long.cache") +
                      "]. ",
                  e.what());
    }
    // The long line was consumed through its line feed before the throw, so the same reader now
    // stands at the next line.
    ASSERT_TRUE(reader.advance());
    EXPECT_EQ(13u, reader.packet().size());
}

TEST(InstrumentCacheTest, OpenFailures)
{
    Testing::TempDirectory directory;
    // The error comes from the reader's constructor, so readAll returns it alone, without "end".
    EXPECT_EQ("! Cannot open instrument cache for reading [filepath=" + (directory / "missing") +
                  "]. No such file or directory. [errorCode=2]. ",
              readAll(directory / "missing"));
    try
    {
        // Opening for update can create a file but not its parent directories, hence the same
        // error code 2 as for a missing file.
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
    // Deletes the file behind the open cache's back, so that clear() finds nothing to rename and
    // has to create the file anew.
    std::remove(path.c_str());
    cache.clear();
    EXPECT_TRUE(Testing::entryExists(path));
    EXPECT_FALSE(Testing::entryExists(archive));

    cache.cache(view(packetBytes(1, 12)));
    cache.clear();
    cache.cache(view(packetBytes(2, 12)));
    // Two clears within one tick of the clock keep both archives.
    cache.clear();
    cache.cache(view(packetBytes(3, 12)));
    // The clock has not moved since the first clear, so this is the third claim to one archive
    // name: the first took it plain, the second got "-1" and this one gets "-2".
    cache.clear();

    EXPECT_EQ("1/12 end", readAll(archive));
    EXPECT_EQ("2/12 end", readAll(archive + "-1"));
    EXPECT_EQ("3/12 end", readAll(archive + "-2"));
    EXPECT_EQ("end", readAll(path));

    // One tick is one nanosecond: the name's last digits go from 789 to 790, and being a new name
    // it needs no numeric suffix.
    watch.time = Timestamp(watch.time.ticks() + 1);
    cache.cache(view(packetBytes(4, 12)));
    cache.clear();
    EXPECT_EQ("4/12 end", readAll(path + ".20240102-10_11_12_123456790"));
}

TEST(LogFileNamesTest, Names)
{
    EXPECT_EQ("Halvorn-Channel_310.log", makeLogFilename(310));
    // The timestamp counts nanoseconds since the Unix epoch, and the name is in UTC: 1704190272 s
    // lies 36672 s into its day, which is 10:11:12, and the remaining 123456789 ns fill the last
    // nine digits.
    EXPECT_EQ("Halvorn-Channel_310.log.20240102-10_11_12_123456789",
              timestampFilename(makeLogFilename(310), Timestamp(1704190272123456789ull)));
    EXPECT_EQ("a.b.19700101-00_00_00_000000000", timestampFilename("a.b", Timestamp()));

    Testing::TempDirectory directory;
    // A missing source file is told through the return value and not by an exception.
    EXPECT_EQ("", archiveFile(directory / "none", Timestamp()));
    directory.writeFile("f", "x");
    const std::string archived = archiveFile(directory / "f", Timestamp());
    EXPECT_EQ(directory / "f.19700101-00_00_00_000000000", archived);
    // Archiving moves the file: the old name is gone and the content is found under the returned
    // path.
    EXPECT_FALSE(Testing::entryExists(directory / "f"));
    EXPECT_EQ("x", Testing::readWholeFile(archived));
}

}
}
