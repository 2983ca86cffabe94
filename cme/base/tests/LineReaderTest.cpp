/*
 * Runs LineReader over small files and compares the whole series of outcomes as one string. The
 * test writes each row's content to a temporary file, readAll reads it with a limit of 10000 bytes
 * until the reader reports the end or a failure, and a directory stands in for a file that cannot
 * be read.
 */
#include "cme/base/LineReader.h"
#include "system/File.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <string>

namespace Quarn::CME::Telq
{
namespace
{

// Reads a whole file: "<length>" per line, "long" per line over the limit,
// "end" at the end.
std::string readAll(const std::string& path, std::size_t maxLength)
{
    System::File file(path, "rb");
    LineReader reader(maxLength);
    std::string out;
    // Twenty reads are more than any row needs, so a reader that never reports its end gives a
    // mismatch instead of a hang.
    for (int i = 0; i < 20; ++i)
    {
        switch (reader.read(file))
        {
        case LineReader::Status::Line:
            out += std::to_string(reader.size()) + " ";
            // The size test comes first because an empty line has no last byte to look at.
            if (reader.size() != 0 && reader.data()[reader.size() - 1] != 'x')
                out += "(bad content) ";
            break;
        case LineReader::Status::TooLong:
            out += "long ";
            break;
        case LineReader::Status::End:
            return out + "end";
        case LineReader::Status::Failed:
            return out + "failed";
        }
    }
    return out;
}

TEST(LineReaderTest, BoundsEveryLine)
{
    struct Case
    {
        const char* name;
        std::string content;
        const char* expected;
    };
    const auto line = [](std::size_t n) { return std::string(n, 'x') + "\n"; };
    // Text after the last line feed is not a line, whatever its length: five bytes, a line feed
    // and "xxx" give "5 end".
    const Case cases[] = {
        {"empty file", "", "end"},
        {"empty lines", "\n\n", "0 0 end"},
        {"around the first growth", line(4095) + line(4096) + line(4097), "4095 4096 4097 end"},
        {"at and over the limit", line(10000) + line(10001) + line(30000) + line(3), "10000 long long 3 end"},
        {"unterminated last line", line(5) + "xxx", "5 end"},
        {"unterminated long last line", line(5) + std::string(20000, 'x'), "5 end"},
    };
    Testing::TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile("f", c.content);
        EXPECT_EQ(c.expected, readAll(directory / "f", 10000));
    }
    // A directory can be opened but not read, which is what leads to Failed.
    directory.makeDirectory("folder");
    EXPECT_EQ("failed", readAll(directory / "folder", 10000));
}

}
}
