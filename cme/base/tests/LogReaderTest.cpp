/*
 * Replays log files written to a temporary directory through LogReader and compares a text
 * transcript with the expected one. The helpers build packet bytes, their Base64 form and complete
 * record lines; readAll then calls advance repeatedly on one packet and turns each packet,
 * exception or end into text. Further tests check that a refused record leaves the packet as it
 * was, that a file which cannot be read is reported and then passed, and that readRecordTime
 * agrees with fromStr on good and damaged times.
 */
#include "cme/base/LogReader.h"
#include "cme/base/PacketRecord.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/Timestamp.h"
#include "foundation/Base64Encoding.h"
#include "foundation/RefPtr.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

// A packet of 64 bytes must still fit; the refusal cases use 65, one byte past it.
constexpr std::size_t s_capacity = 64;

// A packet of `size` bytes (at least the header): sequence number `seq`,
// sending time 1, then filler.
std::string logPacketBytes(std::uint32_t seq, std::size_t size)
{
    std::string bytes(size, '\0');
    // The number is stored in the byte order of the machine. The copy is cut to the buffer when
    // size is below 4, so it cannot run past the end.
    std::memcpy(&bytes[0], &seq, size < 4 ? size : 4);
    // Each filler byte holds its own index, so a payload that was shifted would differ. For sizes
    // up to 12 the loop does not run, which allows packets shorter than a header, such as the
    // 11-byte one below.
    for (std::size_t i = 12; i < size; ++i)
        bytes[i] = static_cast<char>(i);
    return bytes;
}

std::string base64(const std::string& bytes)
{
    return Util::Base64Encoding::encode(bytes.data(), bytes.size());
}

const std::string s_logTime = "20240102-10:11:12.123456789";
const std::string s_receiveTime = "20240102-10:11:12.000000001";

// The common start of the error for an unterminated record; each case adds the file and line
// number after it.
const std::string s_cut = "The file ends inside a packet record, with no line feed after it (a writer that "
                          "stopped or a cut file), so the record is not replayed. ";

// A current-form record of a packet with sequence number seq and size bytes.
std::string record(const std::string& source, std::uint32_t seq, std::size_t size = 20)
{
    // The line feed is the very last character, so a case that drops one character gets a record
    // that is complete except for its line feed.
    return s_logTime + " " + source + ": Packet [" + s_receiveTime + "," + base64(logPacketBytes(seq, size)) + "]. \n";
}

// One line per advance: "<source> seq=<n> size=<n> at=<receive time>", or
// "! <error text>"; "end" when it returns false.
std::string readAll(LogReader& reader, SharedPacket& packet)
{
    std::string out;
    // The cap stops a reader that never reaches its end; the transcript then closes with "..." and
    // matches no row.
    for (int i = 0; i < 20; ++i)
    {
        // The try block sits inside the loop because a failure must not end the replay: the next
        // advance has to carry on after the failed line or file.
        try
        {
            std::string source;
            if (!reader.advance(source, packet))
                return out + "end";
            std::string time;
            toStrAsYYYYMMDDHHMMSSnsec(time, packet.receiveTime());
            out += source + " seq=" + std::to_string(packet.seqNumber()) + " size=" + std::to_string(packet.size()) +
                " at=" + time + "\n";
        }
        catch (const std::exception& e)
        {
            std::string text = e.what();
            // Only the first line of the message is kept. Without a line feed in it, find returns
            // npos and substr keeps the whole text.
            out += "! " + text.substr(0, text.find('\n')) + "\n";
        }
    }
    return out + "...";
}

TEST(LogReaderTest, ReadsPacketRecords)
{
    struct Case
    {
        const char* name;
        // Files in order; nullptr content: no such file.
        std::vector<const char*> files;
        // Runs parallel to files, so a missing file still needs an empty entry here to keep the
        // later contents at their own index.
        std::vector<std::string> contents;
        std::string expected;
    };
    // This form carries no receive time, so the row expects the log time in its place.
    const std::string older = s_logTime + " Feed-B: Packet [" + base64(logPacketBytes(8, 30)) + "]\n";
    // The Base64 part alone is 2097152 characters. The row that uses it expects no error for this
    // line, just the record after it.
    const std::string twoMiB = s_logTime + " Feed-A: Packet [" + s_receiveTime + "," +
        std::string(2 << 20, 'A') + "]. \n";
    const Case cases[] = {
        {"current and older forms", {"a.log"}, {record("Feed-A", 7) + older},
         "Feed-A seq=7 size=20 at=" + s_receiveTime + "\nFeed-B seq=8 size=30 at=" + s_logTime + "\nend"},
        {"other lines are passed over",
         {"a.log"},
         {s_logTime + " Handler: Session settings [maxPacketSize=1420]. \n" + s_logTime +
          " [WARNING] Feed-A: Packet loss detected. \n" + s_logTime +
          " [DEBUG] Feed-A: Packet messages [seqNumber=7]: \n[SBE] text Packet [" + s_receiveTime + "," +
          base64(logPacketBytes(66, 20)) + "]\n[FIX] 35=X|Packet [AAAA]\n" + s_logTime +
          " Feed-A: Packet received [seqNumber=7]. \nPacket [" + base64(logPacketBytes(67, 20)) + "]\n" + s_logTime +
          " : Packet [" +
          base64(logPacketBytes(69, 20)) + "]\n" + "20240102-10:11:12.12345678 Feed-A: Packet [" +
          base64(logPacketBytes(70, 20)) + "]\n" + "\n" + record("Feed-A", 9)},
         "Feed-A seq=9 size=20 at=" + s_receiveTime + "\nend"},
        {"a tagged record keeps its tag in the source", {"a.log"}, {s_logTime + " [DEBUG] Feed-A: Packet [" +
                                                                       base64(logPacketBytes(3, 12)) + "]\n"},
         "[DEBUG] Feed-A seq=3 size=12 at=" + s_logTime + "\nend"},
        {"files in order, empty and missing ones",
         {"a.log", "empty.log", "b.log", nullptr, "c.log"},
         {record("A", 1), "", record("B", 2), "", record("C", 3)},
         "A seq=1 size=20 at=" + s_receiveTime + "\nB seq=2 size=20 at=" + s_receiveTime +
             "\n! Cannot open log file [missing] for replay. No such file or directory. [errorCode=2]. \nC seq=3 "
             "size=20 at=" +
             s_receiveTime + "\nend"},
        {"a last line without a line feed is told when it holds a packet record", {"a.log"},
         {record("A", 1) + record("A", 2).substr(0, record("A", 2).size() - 1)},
         "A seq=1 size=20 at=" + s_receiveTime + "\n! " + s_cut + "Log file [<dir>/a.log], line 2. \nend"},
        {"a packet record cut inside its Base64", {"a.log", "b.log"},
         {record("A", 1) + record("A", 2).substr(0, 80), record("B", 3)},
         "A seq=1 size=20 at=" + s_receiveTime + "\n! " + s_cut + "Log file [<dir>/a.log], line 2. \nB seq=3 size=20 at=" +
             s_receiveTime + "\nend"},
        {"a last line of another kind without a line feed is passed over", {"a.log"},
         {record("A", 1) + s_logTime + " 310: Market data", }, "A seq=1 size=20 at=" + s_receiveTime + "\nend"},
        {"compressed files are told", {"a.gz", "b.log", "c.z"},
         {std::string("\x1F\x8B\x08\x00", 4) + record("A", 1), record("B", 2), "\x78\x9C" + record("C", 3)},
         "! Log file [<dir>/a.gz] is compressed with gzip: a replay reads plain log files, so decompress it first. \n"
         "B seq=2 size=20 at=" + s_receiveTime +
             "\n! Log file [<dir>/c.z] is compressed with zlib: a replay reads plain log files, so decompress it "
             "first. \nend"},
        {"every record of a file before the next file fails to open", {"a.log", nullptr}, {record("A", 1), ""},
         "A seq=1 size=20 at=" + s_receiveTime +
             "\n! Cannot open log file [missing] for replay. No such file or directory. [errorCode=2]. \nend"},
        {"a last line without a line feed is told, whatever follows", {"a.log", nullptr},
         {record("A", 1) + record("A", 2).substr(0, record("A", 2).size() - 1), ""},
         "A seq=1 size=20 at=" + s_receiveTime + "\n! " + s_cut + "Log file [<dir>/a.log], line 2. " +
             "\n! Cannot open log file [missing] for replay. No such file or directory. [errorCode=2]. \nend"},
        {"a line over the limit is passed over", {"a.log"}, {twoMiB + record("A", 4)},
         "A seq=4 size=20 at=" + s_receiveTime + "\nend"},
        {"failures, each after its line",
         {"a.log"},
         {s_logTime + " A: Packet [" + s_receiveTime + "," + base64(logPacketBytes(1, 20)) + "\n" + s_logTime +
          " A: Packet [2024," + base64(logPacketBytes(1, 20)) + "]\n" + s_logTime + " A: Packet [" + s_receiveTime +
          ",AAA]\n" + s_logTime + " A: Packet [" + base64(logPacketBytes(1, 11)) + "]\n" + record("A", 5)},
         "! Cannot extract packet bytes. Log file [<dir>/a.log], line 1. \n! Cannot extract packet receive time. "
         "Log file [<dir>/a.log], line 2. \n! Data is corrupted or not base64-encoded (AAA). Log file [<dir>/a.log], "
         "line 3. \n! Cannot construct packet over given buffer because it doesn't meet requirements on minimal size. "
         "Size of buffer is 11 byte(s), whereas packet must have at least 12 bytes. Log file [<dir>/a.log], line 4. "
         "\nA seq=5 size=20 at=" +
             s_receiveTime + "\nend"},
        {"capacity", {"a.log"}, {record("A", 1, s_capacity) + record("A", 2, s_capacity + 1)},
         "A seq=1 size=64 at=" + s_receiveTime +
             "\n! Cannot receive packet due to lack of capacity [incomingPacketSize=65,packetMaxSize=64]. Log file "
             "[<dir>/a.log], line 2. \nend"},
        {"no files", {}, {}, "end"},
    };

    SharedPacketFactory factory(s_capacity);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps files of an earlier case out of the way, since many
        // rows reuse the name a.log.
        Testing::TempDirectory directory;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.files.size(); ++i)
        {
            if (c.files[i] == nullptr)
            {
                // The bare name is looked up in the working directory, which must hold no file
                // called "missing". The error text quotes the path as it was given.
                paths.push_back("missing");
                continue;
            }
            directory.writeFile(c.files[i], c.contents[i]);
            paths.push_back(directory / c.files[i]);
        }
        LogReader reader(paths);
        RefPtr<SharedPacket> packet(factory.construct(), false);
        std::string expected = c.expected;
        // The directory's path is known only at run time, so the rows carry a marker that is
        // replaced here, once for each error that names a file. The search resumes at the replaced
        // spot, so it relies on the path not containing the marker itself.
        for (std::size_t at = expected.find("<dir>"); at != std::string::npos; at = expected.find("<dir>", at))
            expected.replace(at, 5, directory.path());
        EXPECT_EQ(expected, readAll(reader, *packet));
    }
}

TEST(LogReaderTest, RefusedPacketsLeaveThePacketUntouched)
{
    Testing::TempDirectory directory;
    // One record that fits, then one of 65 bytes, over the capacity of 64, and one of 11, under
    // the header size of 12. They cover both ways a size can be refused.
    directory.writeFile("a.log", record("A", 1, 30) + record("A", 2, 65) + record("A", 3, 11));
    SharedPacketFactory factory(s_capacity);
    RefPtr<SharedPacket> packet(factory.construct(), false);
    LogReader reader({directory / "a.log"});
    std::string source;
    ASSERT_TRUE(reader.advance(source, *packet));
    const std::string before(packet->payload(), s_capacity);
    // Marks the 34 bytes behind the accepted packet, so that a refused record that writes anywhere
    // in the buffer, even past the current size, shows up in the comparison below.
    std::memset(packet->payload() + 30, 0x77, s_capacity - 30);
    const std::string filled(packet->payload(), s_capacity);

    EXPECT_THROW(reader.advance(source, *packet), std::runtime_error);
    EXPECT_THROW(reader.advance(source, *packet), std::runtime_error);
    // The whole capacity is compared, not just the 30 bytes in use; the size and sequence number
    // must also still be those of the first record.
    EXPECT_EQ(filled, std::string(packet->payload(), s_capacity));
    EXPECT_EQ(30u, packet->size());
    EXPECT_EQ(1u, packet->seqNumber());
    EXPECT_EQ("A", source);
    // Both refused lines have been consumed, so the reader is at the end and does not report them
    // again.
    EXPECT_FALSE(reader.advance(source, *packet));
}

TEST(LogReaderTest, ReadFailureIsReported)
{
    Testing::TempDirectory directory;
    directory.makeDirectory("folder");
    // A directory opens without error and fails at the first read, which reaches the read error
    // rather than the open error. Code 21 is EISDIR on Linux.
    LogReader reader({directory / "folder"});
    SharedPacketFactory factory(s_capacity);
    RefPtr<SharedPacket> packet(factory.construct(), false);
    std::string source;
    try
    {
        reader.advance(source, *packet);
        // Reached only if advance returns normally; without it a missing exception would go
        // unnoticed.
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ("Cannot read log file [" + (directory / "folder") + "] for replay. Is a directory. [errorCode=21]. ",
                  e.what());
    }
    // The failed file is left behind. As it was the only one, the next call reports the end
    // instead of the same error again.
    EXPECT_FALSE(reader.advance(source, *packet));
}

}
}

namespace Quarn::CME::Telq
{
namespace
{

// readRecordTime against fromStr: the same verdict and the same count for
// every day of the years at the edges of its own reading (leap days, month
// ends), times at the edges of the day, random times of the centuries fromStr
// takes, and text that is nearly right.
TEST(LogReaderTest, RecordTimesAreReadAsFromStrReadsThem)
{
    std::vector<std::string> texts;
    char text[64];
    // The years mix leap years such as 2000 and 2024 with 2100, which is none. A signed 64-bit
    // count of nanoseconds from 1970 ends in 2262 and an unsigned one in 2554, so the years around
    // both are here. Months 0 and 13 and days 0 and 32 are included because a refusal has to match
    // as well.
    for (unsigned year : {1969u, 1970u, 1999u, 2000u, 2024u, 2026u, 2099u, 2100u, 2262u, 2263u, 2554u, 2555u})
        for (unsigned month = 0; month <= 13; ++month)
            for (unsigned day = 0; day <= 32; ++day)
            {
                std::snprintf(text, sizeof text, "%04u%02u%02u-23:59:59.999999999", year, month, day);
                texts.push_back(text);
            }
    // Several of these are out of range on purpose, such as second 60 and hour 24. Each is tried
    // on an ordinary day and on a leap day.
    for (const char* time : {"00:00:00.000000000", "23:59:60.000000000", "24:00:00.000000000", "12:60:00.000000000",
             "09:30:00.123456789", "99:99:99.999999999"})
    {
        texts.push_back(std::string("20261214-") + time);
        texts.push_back(std::string("20240229-") + time);
    }
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(142);
    for (int i = 0; i < 20000; ++i)
    {
        // Years run from 1960 to 2609. Days go up to 31 in every month, so impossible dates such
        // as 31 February turn up too.
        std::snprintf(text, sizeof text, "%04u%02u%02u-%02u:%02u:%02u.%09u", 1960 + static_cast<unsigned>(random() % 650),
            1 + static_cast<unsigned>(random() % 12), 1 + static_cast<unsigned>(random() % 31),
            static_cast<unsigned>(random() % 24), static_cast<unsigned>(random() % 60),
            static_cast<unsigned>(random() % 60), static_cast<unsigned>(random() % 1000000000));
        std::string good = text;
        texts.push_back(good);
        // One character changed, one cut off, one added.
        std::string changed = good;
        // The literal has 18 usable characters, the last being the explicit zero byte, so a text
        // may get a zero in its middle. The replacement can equal the old character, in which case
        // the text simply stays good.
        changed[random() % changed.size()] = "0123456789-:. +xA\0"[random() % 18];
        texts.push_back(changed);
        // A good text has 27 characters; this one has 26 and the next 28, so both wrong lengths
        // are tried.
        texts.push_back(good.substr(0, good.size() - 1));
        texts.push_back(good + "0");
    }
    for (const std::string& t : texts)
    {
        SCOPED_TRACE(t);
        // Both start from the same value other than zero, so the comparison of ticks also covers
        // what each function leaves behind when it refuses a text.
        Timestamp expected(7);
        Timestamp actual(7);
        const bool expectedRead = fromStr(expected, t.data(), t.size());
        ASSERT_EQ(expectedRead, readRecordTime(actual, t.data(), t.size()));
        ASSERT_EQ(expected.ticks(), actual.ticks());
    }
}

}
}
