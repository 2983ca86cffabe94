/*
 * Checks LogReader from the outside: which records it hands out, in what order, and what it
 * reports for input it cannot read or parse. The usual path is to build text with line(), store it
 * in a TempDirectory file or feed it through a StringLogStream, add parsing rules, then drain the
 * reader with one of three helpers. The helpers differ in how they treat exceptions: readAll lets
 * them through, readUntilFailure stops at an IOFailure, and readTelling notes them and reads on.
 * Rules have to be added before the first read, since a line that no rule or handler takes is
 * dropped. Many expectations compare whole message texts, so rewording a message in the reader
 * breaks tests here.
 */
#include "ice/handler-core/LogReader.h"

#include "foundation/UtilException.h"

#include "ice/handler-core/tests/support/LogStreams.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <cerrno>

#include <memory>
#include <string>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::LogDataType;
using Quarn::HandlerCore::Common::LogEntry;
using Quarn::HandlerCore::Common::LogReader;
using Quarn::Testing::StringLogStream;
using Quarn::Testing::TempDirectory;

// Three groups: the text before the first blank, the word in brackets, and the rest of the line.
// For "20261214-09:37:02 [s] x" they are "20261214-09:37:02", "s" and "x".
const char* const s_readerRule = "(\\S+) \\[(\\S+)\\] (.*)";

// Builds a line that s_readerRule matches, without a line break, so that each case picks its own
// ending: "\n", "\r\n", or none at the end of an input.
std::string line(const std::string& data)
{
    return "20261214-09:37:02 [s] " + data;
}

// Takes the lines made by line() as plain text, so the data of the record equals the argument
// given to line(). A reader without this rule passes such lines over, and the lists compared in
// the tests would come out empty.
void addRule(LogReader& reader)
{
    reader.addParser(s_readerRule, 1, 0, 1, 2, LogDataType::Text);
}

// The data of every record up to the end of the input.
std::vector<std::string> readAll(LogReader& reader)
{
    // A false return from read is the only way out of this loop. An exception of any kind leaves
    // the helper and fails the calling test, which suits inputs expected to be read without
    // trouble.
    std::vector<std::string> data;
    LogEntry entry;
    while (reader.read(entry))
        data.push_back(entry.data);
    return data;
}

// Reads until the reader throws IOFailure; returns its text and the data read.
std::string readUntilFailure(LogReader& reader, std::vector<std::string>* data)
{
    // Only IOFailure is caught, so an exception of an unrelated type, such as one for data that
    // does not decode, still fails the test. Records are appended to the caller's vector before
    // the failure is known, which lets a test check what came out first. The vector is not cleared
    // here: a caller that reads twice has to clear it in between.
    LogEntry entry;
    try
    {
        while (reader.read(entry))
            data->push_back(entry.data);
    }
    catch (const LogReader::IOFailure& e)
    {
        return e.toString();
    }
    // Reached when read returns false. Tests compare against this text to assert a normal end of
    // input.
    return "no failure";
}

// The data of every record up to the end of the input, and "! <text>" for
// every line told as one the replay cannot use.
std::vector<std::string> readTelling(LogReader& reader)
{
    std::vector<std::string> data;
    LogEntry entry;
    // The bound keeps a reader that throws for the same line again and again from hanging the
    // test. Such a run ends with "..." as its last item, which matches no expected list. An input
    // for this helper must therefore need fewer than 100 reads, the final one that returns false
    // included.
    for (int reads = 0; reads < 100; ++reads)
    {
        try
        {
            if (!reader.read(entry))
                return data;
            data.push_back(entry.data);
        }
        catch (const Quarn::Util::Exception& e)
        {
            // Messages go into the same vector as the data, so one comparison also checks their
            // order relative to the records around them.
            data.push_back("! " + e.toString());
        }
    }
    data.push_back("...");
    return data;
}

// The numbers jump about instead of counting up: i = 1 gives 7919 and i = 13 gives 102947 % 100003
// = 2944. As 100003 is prime, no number repeats for counts up to 100003, so a lost, doubled or
// swapped line shows in a comparison. The product is an int and stays in range for i up to 271181;
// the callers use 300 and 5000.
std::string numberedLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line("record " + std::to_string(i * 7919 % 100003)) + "\n";
    return text;
}

// Decompression is chosen by the whole extension, in either letter case. The names that merely end
// in the same letters, such as "c.log.tgz" and "c.loggz", hold plain text, so a reader that
// matched too loosely would try to inflate them and fail.
TEST(LogReaderTest, ExtensionsChooseTheDecompressor)
{
    const std::string text = line("x") + "\n" + line("y") + "\n";
    struct Case
    {
        const char* name;
        const char* file;
        std::string content;
    };
    // The two-member case puts one record in each gzip member, so stopping at the end of the first
    // member would lose "y".
    const Case cases[] = {
        {"gz", "a.log.gz", Quarn::Testing::gzipOf(text)},
        {"GZ", "a.log.GZ", Quarn::Testing::gzipOf(text)},
        {"gZ", "a.gZ", Quarn::Testing::gzipOf(text)},
        {"z", "b.log.z", Quarn::Testing::zlibOf(text)},
        {"Z", "b.log.Z", Quarn::Testing::zlibOf(text)},
        {"two gzip members", "m.gz", Quarn::Testing::gzipOf(line("x") + "\n") + Quarn::Testing::gzipOf(line("y") + "\n")},
        {"longer extension ending in gz", "c.log.tgz", text},
        {"longer extension ending in z", "c.log.xz", text},
        {"gz without the dot", "c.loggz", text},
        {"plain", "d.log", text},
        {"no extension", "e", text},
    };
    TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile(c.file, c.content);
        LogReader reader(std::vector<std::string>{directory / c.file});
        addRule(reader);
        EXPECT_EQ((std::vector<std::string>{"x", "y"}), readAll(reader));
        // One more read after the end has been reported must report the end again, without
        // throwing or starting over.
        LogEntry entry;
        EXPECT_FALSE(reader.read(entry)) << "the end is not sticky";
    }
}

TEST(LogReaderTest, LinesSplitTheSameFromFilesAndStreams)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> expected;
    };
    // Carriage returns vanish wherever they stand, so "a\rb" comes out as "ab", and lines left
    // empty yield no record. In the case of a file ending inside a CRLF, the "\n" that opens the
    // second file is just an empty line of that file. A file's last line ends with the file and is
    // not joined to the start of the next one.
    const Case cases[] = {
        {"CRLF", {line("a") + "\r\n" + line("b") + "\r\n"}, {"a", "b"}},
        {"lone CR and lines of CR", {"\r\n\r\r\n" + line("a\rb") + "\r\r\n\n\n" + line("c")}, {"ab", "c"}},
        {"last line without newline, then the next file", {line("a") + "\n" + line("b"), line("c") + "\n"},
            {"a", "b", "c"}},
        {"a file ending inside a CRLF", {line("a") + "\r", "\n" + line("b")}, {"a", "b"}},
        {"empty files", {"", line("a"), "", "\n\n"}, {"a"}},
        {"lines no rule takes are skipped", {"junk\n" + line("a") + "\nmore junk\n"}, {"a"}},
    };
    TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        std::string joined;
        // Later cases overwrite f0.log, f1.log and so on in the shared directory. Longer cases may
        // leave files behind, but the reader gets only the paths collected for the current case.
        for (std::size_t i = 0; i < c.files.size(); ++i)
        {
            const std::string name = std::string("f") + std::to_string(i) + ".log";
            directory.writeFile(name, c.files[i]);
            paths.push_back(directory / name);
            joined += c.files[i];
        }
        LogReader files(paths);
        addRule(files);
        EXPECT_EQ(c.expected, readAll(files)) << "files";

        // A stream is one text: lines may span the file boundaries, which
        // only matters where a file does not end in a newline.
        if (c.files.size() == 1)
        {
            // Small pieces make a CR and its LF, or the two halves of a record, arrive in
            // different reads. The result must not depend on where the cuts fall.
            for (const std::vector<std::uint64_t>& pieces :
                std::vector<std::vector<std::uint64_t>>{{}, {1}, {1, 2, 3}, {3, 1}})
            {
                StringLogStream stream(joined, pieces);
                LogReader reader(stream);
                addRule(reader);
                EXPECT_EQ(c.expected, readAll(reader)) << "stream in " << pieces.size() << " piece sizes";
            }
        }
    }
}

TEST(LogReaderTest, PiecesOfOneToThreeBytes)
{
    const std::string text = numberedLines(300);
    StringLogStream stream(text, {1, 2, 3});
    LogReader reader(stream);
    addRule(reader);
    // The same text read without forced piece sizes serves as the reference. Its count is checked
    // against 300 first, so that two equally short results cannot pass.
    StringLogStream whole(text);
    LogReader wholeReader(whole);
    addRule(wholeReader);
    const std::vector<std::string> expected = readAll(wholeReader);
    EXPECT_EQ(300u, expected.size());
    EXPECT_EQ(expected, readAll(reader));
    // With at most three bytes a read, the text needs at least a third of its size in reads. This
    // proves that the stream really delivered small pieces and that the comparison above tested
    // something.
    EXPECT_GT(stream.reads(), text.size() / 3);
}

// Despite its name, setDefaultHandler adds a handler and keeps the earlier ones. A line goes to
// them in the order they were set until one returns true. "first" never reaches the second
// handler, "parsed" reaches neither because a rule took it, and "nobody" is refused by both and
// gives no record.
TEST(LogReaderTest, DefaultHandlersInConnectionOrder)
{
    StringLogStream stream("first\n" + line("parsed") + "\nsecond\nnobody\n");
    LogReader reader(stream);
    addRule(reader);
    std::vector<std::string> calls;
    reader.setDefaultHandler([&](const std::string& text, LogEntry& entry) {
        calls.push_back("1:" + text);
        if (text != "first")
            return false;
        // The handler fills in the entry itself; returning true is what turns the line into a
        // record with this data.
        entry.data = "handled by 1";
        return true;
    });
    reader.setDefaultHandler([&](const std::string& text, LogEntry& entry) {
        calls.push_back("2:" + text);
        if (text != "second")
            return false;
        entry.data = "handled by 2";
        return true;
    });
    EXPECT_EQ((std::vector<std::string>{"handled by 1", "parsed", "handled by 2"}), readAll(reader));
    EXPECT_EQ((std::vector<std::string>{"1:first", "1:second", "2:second", "1:nobody", "2:nobody"}), calls);
}

// Lines passed over: non-empty, taken by no rule and no handler; a line
// whose data does not decode was taken by its rule.
TEST(LogReaderTest, LinesPassedOverAreCounted)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool handler;
        std::uint64_t passedOver;
        // Those laid out as the library's log lines.
        std::uint64_t logLines = 0;
    };
    // The last line counts even without a line break, as "z" does. In the undecodable case only
    // "q" counts. Lines of no rule are counted in both totals when they look like log lines, with
    // fractions of a second and a level being optional. The line with month 13 fits the shape of
    // the rule and is still expected among the six passed over, so a matching shape alone does not
    // make a record.
    const Case cases[] = {
        {"nothing", "", false, 0},
        {"records and empty lines", line("a") + "\n\n\r\n" + line("b") + "\n", false, 0},
        {"other lines", "x\n" + line("a") + "\ny\nz", false, 3},
        {"a handler takes one", "first\n" + line("a") + "\nsecond\n", true, 1},
        {"data that does not decode", "20261214-09:37:02 [b] AQI\nq\n", false, 1},
        {"log lines of no rule",
            "20261214-21:45:38.555 [Feed 'a:1'] Joined.\n20261214-21:45:38 <DEBUG> [L] Set\n"
            "20261214-21:45:38.555123 [Feed 'b:2'] Left.\n",
            false, 3, 3},
        {"lines that only begin like log lines",
            "20261214-21:45:38.555 Handler\n20261314-21:45:38.555 [H] month 13\n2026121-21:45:38 [H] short\n"
            "********\n* Log file part #1\n20261214-21:45:38.555[H] no blank\n",
            false, 6, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StringLogStream stream(c.text);
        LogReader reader(stream);
        // This rule is narrower than the one from addRule, which would also match a "[b]" line,
        // but as text. Base64 data is what lets a line be taken by its rule and still fail to
        // decode.
        reader.addParser("(\\S+) \\[(b)\\] (.*)", 2, 0, 1, 2, LogDataType::Base64);
        addRule(reader);
        if (c.handler)
            reader.setDefaultHandler([](const std::string& text, LogEntry&) { return text == "first"; });
        LogEntry entry;
        // An exception must not end the loop, because the lines after an undecodable one still
        // have to be counted. Ten reads are enough: the longest text has six lines, and the reads
        // stop at the end of the input.
        for (int reads = 0; reads < 10; ++reads)
        {
            try
            {
                if (!reader.read(entry))
                    break;
            }
            catch (const Quarn::Util::Exception&)
            {
            }
        }
        EXPECT_EQ(c.passedOver, reader.linesPassedOver());
        EXPECT_EQ(c.logLines, reader.logLinesPassedOver());
    }
}

TEST(LogReaderTest, ParsingErrorsPassAndReadingGoesOn)
{
    StringLogStream stream("20261214-09:37:02 <DEBUG> [Feed 'a'] Received AQI.\n"
                           "20261214-09:37:02 <DEBUG> [Feed 'a'] Received AQID.\n");
    LogReader reader(stream);
    // The final dot lies outside the third group, so the data is "AQI" on the first line and
    // "AQID" on the second. Base64 comes in groups of four characters: "AQI" is one short and
    // throws, while "AQID" decodes to the bytes 1, 2, 3. The failed line is used up, so the next
    // read moves on to the second one.
    reader.addParser("(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.", 101, 0, 1, 2, LogDataType::Base64);
    LogEntry entry;
    EXPECT_THROW(reader.read(entry), Quarn::Util::Exception);
    ASSERT_TRUE(reader.read(entry));
    EXPECT_EQ("\x01\x02\x03", entry.data);
    EXPECT_FALSE(reader.read(entry));
}

// An empty list or a missing first file already fails in the constructor. A later file is opened
// only when reading gets to it, so its failure comes out of read, after the records of the files
// before it.
TEST(LogReaderTest, OpeningFailures)
{
    TempDirectory directory;
    directory.writeFile("a.log", line("a") + "\n");
    const std::string missing = directory / "missing.log";

    try
    {
        LogReader reader(std::vector<std::string>{});
        // Runs only if the constructor did not throw; without it, a missing exception would let
        // the block pass silently.
        ADD_FAILURE() << "no exception";
    }
    catch (const Quarn::DomainException& e)
    {
        EXPECT_EQ("error: empty logs list", e.toString());
        ASSERT_EQ(1u, e.frames.size());
        EXPECT_EQ("MultiFileLineReader", e.frames[0].function);
    }

    try
    {
        LogReader reader(std::vector<std::string>{missing, directory / "a.log"});
        ADD_FAILURE() << "no exception";
    }
    catch (const LogReader::IOFailure& e)
    {
        EXPECT_EQ("can't open file \"" + missing + "\": No such file or directory", e.toString());
        // The facts travel beside the text.
        EXPECT_EQ(missing, e.unopenedPath());
        EXPECT_EQ(ENOENT, e.openErrorNumber());
        // The frames run from the innermost function outwards: the one that failed to open the
        // file comes first, then the constructor that called it.
        ASSERT_EQ(2u, e.frames.size());
        EXPECT_EQ("openNextFile", e.frames[0].function);
        EXPECT_EQ("MultiFileLineReader", e.frames[1].function);
    }

    // A later file fails from read, after the records before it.
    LogReader reader(std::vector<std::string>{directory / "a.log", missing});
    addRule(reader);
    std::vector<std::string> data;
    EXPECT_EQ("can't open file \"" + missing + "\": No such file or directory", readUntilFailure(reader, &data));
    EXPECT_EQ(std::vector<std::string>{"a"}, data);

    // A directory opens but cannot be read.
    directory.makeDirectory("folder.log");
    // This constructor stands outside any try block, so it also checks that opening a directory
    // succeeds and that the error appears only on the first read.
    LogReader folder(std::vector<std::string>{directory / "folder.log"});
    data.clear();
    EXPECT_EQ("reading failure: cannot read file \"" + (directory / "folder.log") + "\": Is a directory",
        readUntilFailure(folder, &data));

    // reset keeps the rules.
    directory.writeFile("b.log", line("b") + "\n");
    // This reader has just failed on the missing file. A reset with new paths makes it usable
    // again, and the rule added before the failure still parses the new file.
    reader.reset(std::vector<std::string>{directory / "b.log"});
    EXPECT_EQ(std::vector<std::string>{"b"}, readAll(reader));
}

// Every line of a file, its last one with or without a newline, comes
// before anything about the next file, which may fail to open.
TEST(LogReaderTest, LastLineOfAFileComesBeforeTheNextFile)
{
    struct Case
    {
        const char* name;
        const char* file;
        std::string content;
        bool nextExists;
    };
    const std::string withNewline = line("a") + "\n" + line("b") + "\n";
    const std::string withoutNewline = line("a") + "\n" + line("b");
    const Case cases[] = {
        {"newline at the end, next file there", "a.log", withNewline, true},
        {"newline at the end, next file missing", "a.log", withNewline, false},
        {"no newline at the end, next file there", "a.log", withoutNewline, true},
        {"no newline at the end, next file missing", "a.log", withoutNewline, false},
        {"CR at the end, next file missing", "a.log", withoutNewline + "\r", false},
        {"compressed, no newline at the end, next file missing", "a.log.gz", Quarn::Testing::gzipOf(withoutNewline),
            false},
    };
    TempDirectory directory;
    directory.writeFile("next.log", line("c") + "\n");
    const std::string missing = directory / "missing.log";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile(c.file, c.content);
        // The missing path is in second place, so the constructor succeeds. Any sign of it before
        // "b" has been delivered would mean that the reader looked ahead too early.
        LogReader reader(std::vector<std::string>{directory / c.file, c.nextExists ? directory / "next.log" : missing});
        addRule(reader);
        std::vector<std::string> data;
        const std::string failure = readUntilFailure(reader, &data);
        if (c.nextExists)
        {
            EXPECT_EQ("no failure", failure);
            EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), data);
        }
        else
        {
            EXPECT_EQ("can't open file \"" + missing + "\": No such file or directory", failure);
            EXPECT_EQ((std::vector<std::string>{"a", "b"}), data);
        }
    }
}

TEST(LogReaderTest, BoundsOfLinesAndStreams)
{
    // One byte more than the longest line accepted. The messages below spell the limit out as
    // 16777216, so changing the constant means changing these texts too.
    const std::string longLine(LogReader::maxLineSize_ + 1, 'x');
    {
        StringLogStream stream(line("a") + "\n" + longLine + "\n" + line("b") + "\n");
        LogReader reader(stream);
        addRule(reader);
        std::vector<std::string> data;
        EXPECT_EQ("reading failure: a line is longer than 16777216 bytes", readUntilFailure(reader, &data));
        EXPECT_EQ(std::vector<std::string>{"a"}, data);
    }
    {
        TempDirectory directory;
        // The file has no line break, so the limit must apply while the line is still growing. No
        // rule is needed because the failure comes before any line is complete. Unlike for a
        // stream, the message names the file.
        directory.writeFile("long.log", longLine);
        LogReader reader(std::vector<std::string>{directory / "long.log"});
        std::vector<std::string> data;
        EXPECT_EQ("reading failure: a line is longer than 16777216 bytes in file \"" + (directory / "long.log") + "\"",
            readUntilFailure(reader, &data));
    }
    {
        // The longest line accepted.
        StringLogStream stream(std::string(LogReader::maxLineSize_, 'x') + "\n" + line("a") + "\n");
        // The long line matches no rule and yields no record. That it was accepted shows in the
        // read going on to "a" instead of throwing.
        LogReader reader(stream);
        addRule(reader);
        EXPECT_EQ(std::vector<std::string>{"a"}, readAll(reader));
    }
    {
        // A stream that breaks after a good piece: the failure does not
        // bring the lines before it back.
        struct BreakingStream : Quarn::HandlerCore::Common::ILogStream
        {
            // The first call delivers two whole lines. Each later call claims one byte more than
            // the buffer holds, which gives the 65537 against 65536 in the message. The reader has
            // to check the returned size before using it, or it would run past its buffer.
            std::uint64_t read(char* buffer, std::uint64_t size) override
            {
                if (reads++ > 0)
                    return size + 1;
                const std::string text = line("a") + "\n" + line("b") + "\n";
                std::copy(text.begin(), text.end(), buffer);
                return text.size();
            }
            int reads = 0;
        };
        BreakingStream stream;
        LogReader reader(stream);
        addRule(reader);
        std::vector<std::string> data;
        EXPECT_EQ("reading failure: the log stream returned 65537 bytes where at most 65536 were asked",
            readUntilFailure(reader, &data));
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), data);
        // Cleared so that the second round shows only what the reader hands out after its failure.
        // The stream goes on misbehaving, so the same message is expected again, with no records.
        data.clear();
        EXPECT_EQ("reading failure: the log stream returned 65537 bytes where at most 65536 were asked",
            readUntilFailure(reader, &data));
        EXPECT_TRUE(data.empty()) << "lines handed out again after a failure";
    }
    {
        StringLogStream stream(line("a") + "\n", {}, 1);
        LogReader reader(stream);
        addRule(reader);
        std::vector<std::string> data;
        EXPECT_EQ("reading failure: the log stream returned 65537 bytes where at most 65536 were asked",
            readUntilFailure(reader, &data));
    }
}

TEST(LogReaderTest, DamagedCompressedFilesFailAfterTheRecordsBeforeTheDamage)
{
    const std::string text = numberedLines(5000);
    const std::string gzip = Quarn::Testing::gzipOf(text);
    const std::string zlib = Quarn::Testing::zlibOf(text);
    // The byte in the middle is XORed with a nonzero value, so it is sure to change, whatever it
    // was. Where inflating notices this depends on the data, which is why that case leaves its
    // detail empty.
    std::string flipped = gzip;
    flipped[gzip.size() / 2] = static_cast<char>(flipped[gzip.size() / 2] ^ 0x55);
    // A gzip member ends in eight bytes, a four-byte CRC-32 and a four-byte length. The sixth byte
    // from the end belongs to the CRC, so all the text inflates well and only the final check
    // fails.
    std::string badChecksum = gzip;
    badChecksum[gzip.size() - 6] = static_cast<char>(badChecksum[gzip.size() - 6] ^ 0x01);

    struct Case
    {
        const char* name;
        const char* file;
        std::string content;
        // The zlib setting for the inflate helper: 15 stands for the largest window with a zlib
        // header, and 16 more, giving 31, selects the gzip format.
        int windowBits;
        // Truncation: the records are exactly the whole lines zlib recovers.
        bool truncated;
        // What the failure says after "is damaged or truncated "; empty
        // where the damage may show in more than one way.
        const char* detail;
    };
    // Cutting off 8 bytes removes the whole gzip trailer and cutting off 4 removes the zlib
    // checksum. All the text can still be inflated then, but the file must be reported as ending
    // early.
    const Case cases[] = {
        {"gzip cut in half", "half.gz", gzip.substr(0, gzip.size() / 2), 31, true, "(the compressed data ends early)"},
        {"gzip without its trailer", "trailer.gz", gzip.substr(0, gzip.size() - 8), 31, true,
            "(the compressed data ends early)"},
        {"zlib cut in half", "half.z", zlib.substr(0, zlib.size() / 2), 15, true, "(the compressed data ends early)"},
        {"zlib without its checksum", "sum.z", zlib.substr(0, zlib.size() - 4), 15, true,
            "(the compressed data ends early)"},
        {"gzip damaged in the middle", "flipped.gz", flipped, 31, false, ""},
        {"gzip with a wrong checksum", "crc.gz", badChecksum, 31, false, "(incorrect data check)"},
        {"plain text named gz", "plain.gz", text, 31, false, "(incorrect header check)"},
        {"empty file named gz", "empty.gz", "", 31, false, "(the compressed data ends early)"},
    };
    TempDirectory directory;
    directory.writeFile("next.log", line("next") + "\n");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile(c.file, c.content);
        LogReader reader(std::vector<std::string>{directory / c.file, directory / "next.log"});
        addRule(reader);
        std::vector<std::string> data;
        const std::string failure = readUntilFailure(reader, &data);
        const std::string prefix = "reading failure: file \"" + (directory / c.file) + "\" is damaged or truncated ";
        // Finding the prefix at position 0 means that the message starts with it. That is all that
        // is checked for cases without a detail.
        EXPECT_EQ(0u, failure.find(prefix)) << failure;
        if (*c.detail != '\0')
        {
            EXPECT_EQ(prefix + c.detail, failure);
        }
        EXPECT_TRUE(data.empty() || data.back() != "next") << "the next file was read as if this one had ended";
        if (c.truncated)
        {
            // Every whole line before the cut was delivered.
            const std::string recovered = Quarn::Testing::inflatePrefix(c.content, c.windowBits);
            // The cut may fall inside a line, so everything after the last "\n" is dropped. If
            // there were no "\n" at all, npos + 1 wraps around to 0 and the text becomes empty.
            // The next check, for more than 1000 lines, keeps such an empty result from passing.
            StringLogStream stream(recovered.substr(0, recovered.rfind('\n') + 1));
            LogReader expected(stream);
            addRule(expected);
            const std::vector<std::string> lines = readAll(expected);
            EXPECT_GT(lines.size(), 1000u);
            EXPECT_EQ(lines.size(), data.size());
            EXPECT_EQ(lines, data);
        }
    }
}

// What a replay cannot use is told, naming the input and the line: the
// packet record without its final ".", the data that does not decode, the
// last line of an input that ends inside it; the reading goes on after it.
TEST(LogReaderTest, LinesTheReplayCannotUseAreToldWithTheirPlace)
{
    // Everything of a packet record up to its Base64 text. The cases add the data and the final
    // dot, or leave the dot out.
    const std::string packet = "20261214-09:37:02 <DEBUG> [Feed 'a:1'] Received ";
    const std::string notEnded = "it begins as a packet record (\"<time> <DEBUG> [Feed '<address>'] Received "
                                 "<Base64>.\") but does not end as one, with the \".\" after the Base64 text";
    const std::string cut = "the input ends inside it, with no line break after it (a writer that stopped or a cut "
                            "file): ";
    struct Case
    {
        const char* name;
        std::string text;
        // Data of the records, and "! <text>" for each line told;
        // "<input>" stands for the input's name.
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a packet record without its final dot", packet + "AQID\n" + line("b") + "\n",
            {"! Cannot replay line 1 of <input>: " + notEnded, "b"}},
        {"a packet record with text after its dot", line("a") + "\n" + packet + "AQID. \n" + line("b") + "\n",
            {"a", "! Cannot replay line 2 of <input>: " + notEnded, "b"}},
        {"a packet record whose data is no Base64", packet + "AQI.\n" + line("b") + "\n",
            {"! Cannot replay line 1 of <input>: Data is corrupted or not base64-encoded (AQI).", "b"}},
        {"a packet record cut at the end", line("a") + "\n" + packet + "AQ",
            {"a", "! Cannot replay line 2 of <input>: " + cut + notEnded}},
        {"a line of another kind cut at the end", line("a") + "\n\n20261214-09:37:02 <DEBUG> [Handler] Sta",
            {"a", "! Cannot replay line 3 of <input>: " + cut + "it is no whole line of the log"}},
        {"a log cut inside the time of its last line", line("a") + "\n2026121",
            {"a", "! Cannot replay line 2 of <input>: " + cut + "it is no whole line of the log"}},
        {"a whole record without a line break at the end", line("a") + "\n" + packet + "AQID.",
            {"a", std::string("\x01\x02\x03")}},
        {"text that is no log, without a line break at the end", "hello\nworld", {}},
    };
    TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const bool fromFile : {false, true})
        {
            SCOPED_TRACE(fromFile ? "file" : "stream");
            StringLogStream stream(c.text, {7});
            directory.writeFile("a.log", c.text);
            std::unique_ptr<LogReader> reader(fromFile ? new LogReader(std::vector<std::string>{directory / "a.log"})
                                                       : new LogReader(stream));
            reader->addParser("(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.", 101, 0, 1, 2, LogDataType::Base64);
            addRule(*reader);
            // A fresh copy for each kind of input, because the placeholder is replaced below by a
            // name that differs between file and stream.
            std::vector<std::string> expected = c.expected;
            for (std::string& item : expected)
            {
                const std::size_t at = item.find("<input>");
                // Seven is the length of "<input>". Items that are plain data do not contain it
                // and stay as they are.
                if (at != std::string::npos)
                    item.replace(at, 7, fromFile ? "log file '" + (directory / "a.log") + "'" : "the input stream");
            }
            EXPECT_EQ(expected, readTelling(*reader));
        }
    }

    // A file cut inside its last line: the next file goes on from its line 1.
    directory.writeFile("cut.log", line("a") + "\n" + packet + "AQ");
    directory.writeFile("next.log", line("b") + "\n");
    LogReader reader(std::vector<std::string>{directory / "cut.log", directory / "next.log"});
    reader.addParser("(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.", 101, 0, 1, 2, LogDataType::Base64);
    addRule(reader);
    EXPECT_EQ((std::vector<std::string>{"a", "! Cannot replay line 2 of log file '" + (directory / "cut.log") + "': " + cut + notEnded, "b"}),
        readTelling(reader));
}

// A compressed file is read as gzip reads it: members or streams one after
// the other, zero bytes after the last gzip member; other bytes after the
// end are told with their offset, after the text before them.
TEST(LogReaderTest, WhatFollowsACompressedStream)
{
    const std::string text = line("x") + "\n" + line("y") + "\n";
    const std::string gzip = Quarn::Testing::gzipOf(text);
    const std::string zlib = Quarn::Testing::zlibOf(text);
    struct Case
    {
        const char* name;
        const char* file;
        std::string content;
        std::vector<std::string> records;
        // After "reading failure: file \"<path>\" is damaged or truncated (";
        // empty: no failure.
        std::string failure;
    };
    // Zero bytes are accepted as padding after gzip but are an error after a zlib stream.
    // "garbage" has 7 bytes, fewer than the 10 of a gzip header, and counts as data that ends
    // early; the 17 bytes of "not a gzip member" are enough to fail the header check. After
    // padding, the offset is that of the first nonzero byte, here three past the end of the
    // member. In each failing case "x" and "y" are still delivered first.
    const Case cases[] = {
        {"gzip, then zero bytes", "a.gz", gzip + std::string(100, '\0'), {"x", "y"}, ""},
        {"gzip, then zero bytes over more than a read", "b.gz", gzip + std::string(600000, '\0'), {"x", "y"}, ""},
        {"two zlib streams", "c.z", zlib + Quarn::Testing::zlibOf(line("z") + "\n"), {"x", "y", "z"}, ""},
        {"gzip, then bytes that are no member", "d.gz", gzip + "garbage", {"x", "y"},
            "the bytes at offset " + std::to_string(gzip.size()) + ", after the end of gzip member 1, are not another "
            "gzip member: the compressed data ends early)"},
        {"gzip, then more bytes than a member's header that are no member", "h.gz", gzip + "not a gzip member",
            {"x", "y"},
            "the bytes at offset " + std::to_string(gzip.size()) + ", after the end of gzip member 1, are not another "
            "gzip member: incorrect header check)"},
        {"zlib, then bytes that are no stream", "e.z", zlib + "garbage", {"x", "y"},
            "the bytes at offset " + std::to_string(zlib.size()) + ", after the end of zlib stream 1, are not another "
            "zlib stream: unknown compression method)"},
        {"zlib, then zero bytes", "f.z", zlib + std::string(4, '\0'), {"x", "y"},
            "the bytes at offset " + std::to_string(zlib.size()) + ", after the end of zlib stream 1, are not another "
            "zlib stream: "},
        {"gzip, zero bytes, then other bytes", "g.gz", gzip + std::string(3, '\0') + "ab", {"x", "y"},
            "the bytes at offset " + std::to_string(gzip.size() + 3) + " follow zero bytes after the end of gzip "
            "member 1: neither zeros nor another member)"},
    };
    TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile(c.file, c.content);
        LogReader reader(std::vector<std::string>{directory / c.file});
        addRule(reader);
        std::vector<std::string> data;
        const std::string failure = readUntilFailure(reader, &data);
        EXPECT_EQ(c.records, data);
        // The expected text is compared as a beginning only, so a case may leave the end open, as
        // the one with zero bytes after a zlib stream does after "zlib stream: ".
        if (c.failure.empty())
            EXPECT_EQ("no failure", failure);
        else
            EXPECT_EQ(0u, failure.find("reading failure: file \"" + (directory / c.file) + "\" is damaged or truncated (" + c.failure))
                << failure;
    }

    // Streams and members whose ends fall anywhere in the reads of the file,
    // one of them across two.
    for (const bool gzipped : {false, true})
    {
        SCOPED_TRACE(gzipped ? "gzip members" : "zlib streams");
        std::string content;
        std::vector<std::string> expected;
        // Each record becomes a small compressed piece of its own, named r0, r1 and so on from the
        // number collected so far. With 300000 bytes of them, a reader that loses or repeats input
        // where one piece ends and the next begins gives a list that differs from the expected
        // one.
        while (content.size() < 300000)
        {
            const std::string record = "r" + std::to_string(expected.size());
            expected.push_back(record);
            const std::string piece = line(record) + "\n";
            content += gzipped ? Quarn::Testing::gzipOf(piece) : Quarn::Testing::zlibOf(piece);
        }
        const std::string file = gzipped ? "many.gz" : "many.z";
        directory.writeFile(file, content);
        LogReader reader(std::vector<std::string>{directory / file});
        addRule(reader);
        std::vector<std::string> data;
        EXPECT_EQ("no failure", readUntilFailure(reader, &data));
        EXPECT_EQ(expected, data);
    }
}

}
