/*
 * Runs LogReader over temporary files and in-memory streams and compares the records, failures and
 * counts it gives with tables of expected ones. Most tests write or wrap a text, add the shared
 * rule with addRule, then drain the reader with readAll, or with readUntilFailure where an
 * IOFailure is due. The rule has to be added before the first read, since a line without a
 * matching rule is passed over silently. The order of records and failures matters as much as
 * their content: what precedes a fault must come out before it.
 */
#include "handler-core/LogReader.h"

#include "foundation/UtilException.h"

#include "handler-core/tests/support/LogStreams.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <cerrno>

#include <string>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::LogDataType;
using Quarn::HandlerCore::Common::LogEntry;
using Quarn::HandlerCore::Common::LogReader;
using Quarn::Testing::StringLogStream;
using Quarn::Testing::TempDirectory;

// Three groups: time, source and data. The source group admits no blank, so a line from "[Feed
// 'a:1']" does not fit, which the counting test relies on.
const char* const s_rule = "(\\S+) \\[(\\S+)\\] (.*)";

// Gives a line that s_rule takes, with data as its third group. No newline is added, so that a
// test can leave the last line of an input open.
std::string line(const std::string& data)
{
    return "20261214-09:37:02 [s] " + data;
}

void addRule(LogReader& reader)
{
    // The indexes count the capture groups from 0: for line("a") group 0 is the time, group 1 is
    // "s" and group 2 is "a".
    reader.addParser(s_rule, 1, 0, 1, 2, LogDataType::Text);
}

// The data of every record up to the end of the input.
std::vector<std::string> readAll(LogReader& reader)
{
    std::vector<std::string> data;
    LogEntry entry;
    // Exceptions are not caught here, so an unexpected failure ends the calling test instead of
    // passing for a short input.
    while (reader.read(entry))
        data.push_back(entry.data);
    return data;
}

// Reads until the reader throws IOFailure; returns its text and the data read.
std::string readUntilFailure(LogReader& reader, std::vector<std::string>* data)
{
    // Records are appended to data without clearing it first, so a caller that reuses the vector
    // clears it between calls. Only IOFailure is turned into text; a parsing error goes through to
    // the test.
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
    // The end of the input was reached. This text stands for success in the comparisons and
    // differs from every message expected of a failure.
    return "no failure";
}

std::string numberedLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line("record " + std::to_string(i * 7919 % 100003)) + "\n";
    return text;
}

// Each file must yield the same two records whichever way it is stored. A wrong choice shows at
// once: plain text fails in the inflater, and compressed bytes read as plain text match no rule.
TEST(LogReaderTest, ExtensionsChooseTheDecompressor)
{
    const std::string text = line("x") + "\n" + line("y") + "\n";
    struct Case
    {
        const char* name;
        const char* file;
        std::string content;
    };
    // The whole extension is compared, without regard to case. The last five rows hold plain text,
    // so ".tgz", ".xz" and ".loggz" must not be taken for ".gz" or ".z". The row with two members
    // needs the inflater to start again after the first one ends, or "y" would be lost.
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
        LogEntry entry;
        // A read after the end looks for a next file again, finds none and must return false again
        // rather than repeat records.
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
    // Carriage returns are dropped wherever they stand, so "a\rb" gives "ab" and a line made only
    // of them becomes empty and is skipped. Each file starts a fresh line: in the row split inside
    // a CRLF, the first file ends with the record "a", and the newline opening the second is just
    // an empty line.
    const Case cases[] = {
        {"CRLF", {line("a") + "\r\n" + line("b") + "\r\n"}, {"a", "b"}},
        {"lone CR and lines of CR", {"\r\n\r\r\n" + line("a\rb") + "\r\r\n\n\n" + line("c")}, {"ab", "c"}},
        {"last line without newline, then the next file", {line("a") + "\n" + line("b"), line("c") + "\n"},
            {"a", "b", "c"}},
        {"a file ending inside a CRLF", {line("a") + "\r", "\n" + line("b")}, {"a", "b"}},
        {"empty files", {"", line("a"), "", "\n\n"}, {"a"}},
        {"lines no rule takes are skipped", {"junk\n" + line("a") + "\nmore junk"}, {"a"}},
    };
    TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        std::string joined;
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
            // Small pieces make the buffer run out inside lines and between a carriage return and
            // its newline, so lines have to be put together across several fills. The result must
            // not depend on where the breaks fall.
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

// The same text is read whole and in small pieces, and both readers must give the same records in
// the same order.
TEST(LogReaderTest, PiecesOfOneToThreeBytes)
{
    const std::string text = numberedLines(300);
    StringLogStream stream(text, {1, 2, 3});
    LogReader reader(stream);
    addRule(reader);
    StringLogStream whole(text);
    LogReader wholeReader(whole);
    addRule(wholeReader);
    const std::vector<std::string> expected = readAll(wholeReader);
    // Keeps the comparison below from succeeding on two equally short or empty results.
    EXPECT_EQ(300u, expected.size());
    EXPECT_EQ(expected, readAll(reader));
    // Shows that the text really came in small pieces: with at most three bytes a read, the text
    // takes at least a third of its size in reads, and the read that finds the end comes on top.
    // One large read would fail here.
    EXPECT_GT(stream.reads(), text.size() / 3);
}

// Handlers see only the lines no rule took, and the first one to return true ends the calls for
// that line. What it wrote into the entry becomes the record.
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
    // "first" stops at handler 1, "second" is declined by 1 and taken by 2, and "nobody" is
    // declined by both and yields no record. "parsed" is absent because the rule took it before
    // any handler was asked. The calls are complete only after readAll above has drained the
    // stream.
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
    // The expected counts also fix when a rule takes a line. "20261314-21:45:38.555 [H] month 13"
    // fits the pattern of s_rule but has no valid time, so it counts as passed over; "AQI" from
    // source b has a valid time but bad data, so only "q" counts in its row. A log line needs an
    // exact time, one blank, then "[" or "<": a 13th month, a seven-digit date or a missing blank
    // keeps it out of the second count.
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
        // The data of source b is decoded as Base64. "AQI" has three characters where a group of
        // four is due, so it cannot be decoded.
        reader.addParser("(\\S+) \\[(b)\\] (.*)", 2, 0, 1, 2, LogDataType::Base64);
        addRule(reader);
        if (c.handler)
            reader.setDefaultHandler([](const std::string& text, LogEntry&) { return text == "first"; });
        LogEntry entry;
        // A parsing error does not end the input, so the loop goes on after one and stops at the
        // first false. The limit of ten exceeds the lines of the longest row, six, and keeps a
        // reader that throws without advancing from looping forever.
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

// A line is consumed before it is parsed, so an error in its data costs that line only and the
// next read starts on the following one.
TEST(LogReaderTest, ParsingErrorsPassAndReadingGoesOn)
{
    StringLogStream stream("20261214-09:37:02 <DEBUG> [Feed 'a'] Received AQI.\n"
                           "20261214-09:37:02 <DEBUG> [Feed 'a'] Received AQID.\n");
    LogReader reader(stream);
    reader.addParser("(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.", 101, 0, 1, 2, LogDataType::Base64);
    LogEntry entry;
    EXPECT_THROW(reader.read(entry), Quarn::Util::Exception);
    ASSERT_TRUE(reader.read(entry));
    // "AQID" is the sextets 0, 16, 8 and 3, which join into the bytes 1, 2 and 3.
    EXPECT_EQ("\x01\x02\x03", entry.data);
    EXPECT_FALSE(reader.read(entry));
}

// The first file is opened by the constructor and the later ones by read, so the same missing file
// fails at a different moment depending on its place in the list.
TEST(LogReaderTest, OpeningFailures)
{
    TempDirectory directory;
    directory.writeFile("a.log", line("a") + "\n");
    const std::string missing = directory / "missing.log";

    try
    {
        LogReader reader(std::vector<std::string>{});
        ADD_FAILURE() << "no exception";
    }
    catch (const Quarn::DomainException& e)
    {
        EXPECT_EQ("error: empty logs list", e.toString());
        // The empty list is refused before any file is opened, so the frame of openNextFile is
        // missing and only the one added by reset is there.
        ASSERT_EQ(1u, e.frames.size());
        EXPECT_EQ("MultiFileLineReader", e.frames[0].function);
    }

    try
    {
        // The readable second file does not help: the list is taken in order, and a missing first
        // file makes construction fail.
        LogReader reader(std::vector<std::string>{missing, directory / "a.log"});
        ADD_FAILURE() << "no exception";
    }
    catch (const LogReader::IOFailure& e)
    {
        EXPECT_EQ("can't open file \"" + missing + "\": No such file or directory", e.toString());
        // The facts travel beside the text.
        EXPECT_EQ(missing, e.unopenedPath());
        EXPECT_EQ(ENOENT, e.openErrorNumber());
        // Frames are appended while the exception travels outwards, so the innermost function
        // comes first.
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
    // Opening a directory for reading succeeds on Linux and the first read of it fails, so the
    // constructor passes and the error comes from read. No rule is needed, as no line is ever
    // reached.
    LogReader folder(std::vector<std::string>{directory / "folder.log"});
    data.clear();
    EXPECT_EQ("reading failure: cannot read file \"" + (directory / "folder.log") + "\": Is a directory",
        readUntilFailure(folder, &data));

    // reset keeps the rules.
    directory.writeFile("b.log", line("b") + "\n");
    // This reader has just failed on the missing file. A reset replaces only the source of lines,
    // so it is usable again and the rule added earlier still takes "b".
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
    // Without a final newline, "b" is known to be complete only when its file ends, and it must go
    // out before the next file is opened. Otherwise the failed opening would swallow it. The
    // carriage return in the fifth row is dropped from the record, and the compressed row takes
    // the same path through the helper thread.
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
        // The first file always exists, so construction succeeds and a missing second file can
        // only show up while reading.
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
    // One byte over the limit of 16777216; the limit itself is still accepted, as a block below
    // checks.
    const std::string longLine(LogReader::maxLineSize_ + 1, 'x');
    {
        StringLogStream stream(line("a") + "\n" + longLine + "\n" + line("b") + "\n");
        LogReader reader(stream);
        addRule(reader);
        std::vector<std::string> data;
        // A stream has no name to report, so the text ends after the size; the file case below
        // adds the path.
        EXPECT_EQ("reading failure: a line is longer than 16777216 bytes", readUntilFailure(reader, &data));
        EXPECT_EQ(std::vector<std::string>{"a"}, data);
    }
    {
        TempDirectory directory;
        // There is no newline at all, so the length has to be checked while the line grows. With
        // full blocks of 262144 bytes, 64 of them make exactly 16777216, which passes, and the one
        // byte after them fails.
        directory.writeFile("long.log", longLine);
        LogReader reader(std::vector<std::string>{directory / "long.log"});
        std::vector<std::string> data;
        EXPECT_EQ("reading failure: a line is longer than 16777216 bytes in file \"" + (directory / "long.log") + "\"",
            readUntilFailure(reader, &data));
    }
    {
        // The longest line accepted.
        StringLogStream stream(std::string(LogReader::maxLineSize_, 'x') + "\n" + line("a") + "\n");
        LogReader reader(stream);
        addRule(reader);
        // The long line fits no rule and is skipped without an error, and the record after it is
        // still found.
        EXPECT_EQ(std::vector<std::string>{"a"}, readAll(reader));
    }
    {
        // A stream that breaks after a good piece: the failure does not
        // bring the lines before it back.
        struct BreakingStream : Quarn::HandlerCore::Common::ILogStream
        {
            std::uint64_t read(char* buffer, std::uint64_t size) override
            {
                // Every call after the first claims one byte more than was asked: 65537 for a
                // block of 65536.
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
        data.clear();
        EXPECT_EQ("reading failure: the log stream returned 65537 bytes where at most 65536 were asked",
            readUntilFailure(reader, &data));
        // The reader empties its buffer before it asks for more, so a second attempt meets the
        // failure again with nothing left from the first piece.
        EXPECT_TRUE(data.empty()) << "lines handed out again after a failure";
    }
    {
        StringLogStream stream(line("a") + "\n", {}, 1);
        LogReader reader(stream);
        addRule(reader);
        std::vector<std::string> data;
        // The reported count alone decides: the text has just 24 bytes, but a count above the size
        // of the block is refused before any of it is used.
        EXPECT_EQ("reading failure: the log stream returned 65537 bytes where at most 65536 were asked",
            readUntilFailure(reader, &data));
    }
}

TEST(LogReaderTest, DamagedCompressedFilesFailAfterTheRecordsBeforeTheDamage)
{
    const std::string text = numberedLines(5000);
    const std::string gzip = Quarn::Testing::gzipOf(text);
    const std::string zlib = Quarn::Testing::zlibOf(text);
    // Changes one byte in the middle of the compressed data. Depending on what it hits, the
    // inflater may stop there or only find a wrong checksum at the end, so no exact detail is
    // expected.
    std::string flipped = gzip;
    flipped[gzip.size() / 2] = static_cast<char>(flipped[gzip.size() / 2] ^ 0x55);
    std::string badChecksum = gzip;
    // A gzip file ends in eight bytes, the checksum and then the length, four each. The sixth byte
    // from the end lies in the checksum, so all the text inflates before the mismatch is found.
    badChecksum[gzip.size() - 6] = static_cast<char>(badChecksum[gzip.size() - 6] ^ 0x01);

    struct Case
    {
        const char* name;
        const char* file;
        std::string content;
        // Window bits as zlib takes them: 15 for the zlib format, and 16 more, 31, for gzip. Used
        // only in the truncated rows, to inflate the same bytes independently.
        int windowBits;
        // Truncation: the records are exactly the whole lines zlib recovers.
        bool truncated;
        // What the failure says after "is damaged or truncated "; empty
        // where the damage may show in more than one way.
        const char* detail;
    };
    // Cutting eight bytes off gzip or four off zlib removes just the trailer: the text is whole,
    // yet the file must still be reported. An empty file is no valid gzip either, so it fails
    // instead of counting as an empty log.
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
        // The message has to begin with the prefix; finding it further on is not enough.
        EXPECT_EQ(0u, failure.find(prefix)) << failure;
        if (*c.detail != '\0')
        {
            EXPECT_EQ(prefix + c.detail, failure);
        }
        // Damage must stop the reading at this file. Going on to the next one would hide the gap
        // in the records.
        EXPECT_TRUE(data.empty() || data.back() != "next") << "the next file was read as if this one had ended";
        if (c.truncated)
        {
            // Every whole line before the cut was delivered.
            const std::string recovered = Quarn::Testing::inflatePrefix(c.content, c.windowBits);
            // The cut usually falls inside a line. That partial line is dropped here, because the
            // reader meets the failure while still putting it together and never hands it out.
            StringLogStream stream(recovered.substr(0, recovered.rfind('\n') + 1));
            LogReader expected(stream);
            addRule(expected);
            const std::vector<std::string> lines = readAll(expected);
            // Makes sure the cut leaves a good part of the 5000 records, so that the comparison
            // covers many blocks of lines and not an almost empty result.
            EXPECT_GT(lines.size(), 1000u);
            EXPECT_EQ(lines.size(), data.size());
            EXPECT_EQ(lines, data);
        }
    }
}

}
