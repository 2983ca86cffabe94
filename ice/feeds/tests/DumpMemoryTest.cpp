/*
 * Pins down, character by character, what streaming a dump_memory value writes, and checks that
 * the stream is left as it was found. The expected text is built by hand from the block's real
 * address, so the helpers for the address, the test bytes and the dump are shared by the layout
 * tests. The last test drives the same dump through a stream with unusual settings, into a buffer
 * that accepts it all or one that stops part way, and compares the result with a dump made on a
 * plain stream.
 */
#include "ice/feeds/DumpMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace Quarn
{
namespace debug
{
namespace DumpMemoryTestLocal
{
namespace
{

// The pointer as the standard streams write it.
std::string address(const void* p)
{
    // A 64-bit pointer written as 0x and 16 digits takes 18 characters and the terminator, so 32
    // leave room to spare.
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

std::string dumped(const void* p, std::size_t n)
{
    // A new stream for each call has default format and no error bits, so the text depends on the
    // arguments alone.
    std::ostringstream out;
    out << dump_memory(p, n);
    return out.str();
}

// The block 00 01 02 ... of `n` bytes.
std::vector<unsigned char> counting(std::size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

const std::string s_firstRow = "00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F | ................";

// Each case dumps the first `length` bytes of `bytes`; each expected line is
// the offset of its first byte (whose address starts the line) and the text
// after the address's ": ".
TEST(DumpMemory, Lines)
{
    struct Line
    {
        std::size_t offset;
        std::string text;
    };
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        std::size_t length;
        std::vector<Line> expected;
    };
    const std::string printable = "Ab 9~";
    std::vector<unsigned char> mixed(printable.begin(), printable.end());
    // 0x7F is the first code past the printable ASCII range; 0x80 and 0xFF are negative where char
    // is signed, so a dump that forgot to go through unsigned char would show here. The tab and
    // line feed must come out as dots, or they would break the layout.
    for (const unsigned char c : {0x00, 0x7F, 0x80, 0xFF, 0x09, 0x0A})
        mixed.push_back(c);
    // The hex part is 51 characters wide in each expected line: 16 bytes of three characters plus
    // three group blanks. The padding follows from that: five bytes take 15 + 1 = 16 characters,
    // which leaves 35 blanks.
    const Case cases[] = {
        {"no bytes", counting(20), 0, {}},
        {"one byte", counting(1), 1, {{0, "00 " + std::string(48, ' ') + "| ."}}},
        {"one group, the block's last byte gets no group blank", counting(4), 4,
            {{0, "00 01 02 03 " + std::string(39, ' ') + "| ...."}}},
        {"the first byte of a second group", counting(5), 5,
            {{0, "00 01 02 03  04 " + std::string(35, ' ') + "| ....."}}},
        {"three groups", counting(12), 12,
            {{0, "00 01 02 03  04 05 06 07  08 09 0A 0B " + std::string(13, ' ') + "| ............"}}},
        {"fifteen bytes", counting(15), 15,
            {{0, "00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E " + std::string(3, ' ') + "| ..............."}}},
        {"one full line and no line feed", counting(16), 16, {{0, s_firstRow}}},
        {"one byte on a second line", counting(17), 17, {{0, s_firstRow}, {16, "10 " + std::string(48, ' ') + "| ."}}},
        {"twenty bytes", counting(20), 20, {{0, s_firstRow}, {16, "10 11 12 13 " + std::string(39, ' ') + "| ...."}}},
        {"two full lines", counting(32), 32,
            {{0, s_firstRow}, {16, "10 11 12 13  14 15 16 17  18 19 1A 1B  1C 1D 1E 1F | ................"}}},
        {"printable and not", mixed, mixed.size(),
            {{0, "41 62 20 39  7E 00 7F 80  FF 09 0A " + std::string(16, ' ') + "| Ab 9~......"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string expected;
        for (const Line& line : c.expected)
        {
            // The line feed goes between lines and not after the last one, so a dump of 16 bytes
            // has none and a dump of no bytes is expected to be empty.
            if (!expected.empty())
                expected += '\n';
            expected += address(c.bytes.data() + line.offset) + ": " + line.text;
        }
        EXPECT_EQ(dumped(c.bytes.data(), c.length), expected);
    }
}

TEST(DumpMemory, NullAddressWritesNothing)
{
    // The length is 4 on purpose: a null address must suppress the whole line, the address
    // included, and must not be read.
    EXPECT_EQ(dumped(nullptr, 4), "");
}

// Every short line brings the character column to where a full line has it.
TEST(DumpMemory, CharacterColumnAligned)
{
    // One block serves all lengths, so the address prefix has the same size in every line.
    const std::vector<unsigned char> bytes = counting(16);
    const std::string prefix = address(bytes.data()) + ": ";
    for (std::size_t n = 1; n <= 16; ++n)
    {
        SCOPED_TRACE(n);
        const std::string line = dumped(bytes.data(), n);
        // This must be an ASSERT, because substr below throws when its start lies past the end of
        // a line that is too short.
        ASSERT_EQ(line.size(), prefix.size() + 51 + 2 + n);
        EXPECT_EQ(line.substr(prefix.size() + 51, 2), "| ");
    }
}

// A stream buffer that takes `room` characters and then fails every write.
class FullBuffer : public std::streambuf
{
public:
    explicit FullBuffer(std::size_t room)
        : room_(room)
    {
    }

    std::string text;

protected:
    // No put area is ever set, so every character written to the buffer arrives here one at a
    // time, which makes the limit exact.
    int_type overflow(int_type c) override
    {
        // An end-of-file argument carries no character to store; the answer must be something
        // other than end-of-file, which would mean failure.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (text.size() >= room_)
            return traits_type::eof();
        text.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t room_;
};

// The caller's format does not change the dump, and is found again after it:
// after a dump that succeeds, one whose write fails, and one that a stream
// exception leaves.
TEST(DumpMemory, RestoresTheStreamState)
{
    enum class Sink
    {
        Good,
        FailsQuietly,
        Throws
    };
    struct Case
    {
        const char* name;
        Sink sink;
        std::ios_base::iostate stateBefore;
        std::ios_base::iostate expectedState;
    };
    const Case cases[] = {
        {"written whole", Sink::Good, std::ios_base::goodbit, std::ios_base::goodbit},
        {"the caller's end-of-file bit stays", Sink::Good, std::ios_base::eofbit, std::ios_base::eofbit},
        // The writes after the first failure are refused too.
        {"a failed write stays visible", Sink::FailsQuietly, std::ios_base::goodbit,
            std::ios_base::badbit | std::ios_base::failbit},
        {"a stream exception leaves the operator", Sink::Throws, std::ios_base::goodbit, std::ios_base::badbit},
    };
    const std::vector<unsigned char> bytes = counting(20);
    const std::string whole = dumped(bytes.data(), bytes.size());
    // The locale owns the facet and deletes it. A locale built this way has no name and equals
    // only its copies, so the getloc check below can tell it from the classic one.
    const std::locale custom(std::locale::classic(), new std::numpunct<char>());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::stringbuf text;
        FullBuffer full(30);
        std::ostringstream tied;
        std::ostream out(c.sink == Sink::Good ? static_cast<std::streambuf*>(&text) : &full);
        std::streambuf* const buffer = out.rdbuf();
        out.imbue(custom);
        out.tie(&tied);
        out << std::hex << std::uppercase << std::showbase << std::left << std::setprecision(3) << std::setfill('#');
        // Most formatted writes reset the width to 0, so finding 30 again shows that it was put
        // back and not just left alone.
        out.width(30);
        out.setstate(c.stateBefore);
        const std::ios_base::iostate mask = c.sink == Sink::Throws ? std::ios_base::badbit : std::ios_base::goodbit;
        out.exceptions(mask);
        const std::ios_base::fmtflags flags = out.flags();

        if (c.sink == Sink::Throws)
        {
            // The exception ends the dump at the first refused character, so no later write adds
            // failbit and the expected state is badbit alone.
            EXPECT_THROW(out << dump_memory(bytes.data(), bytes.size()), std::ios_base::failure);
        }
        else
        {
            out << dump_memory(bytes.data(), bytes.size());
        }

        // What reached the buffer: all of it, nothing after an end-of-file
        // bit, or what the full buffer took.
        if (c.sink != Sink::Good)
        {
            // The first line of the dump is longer than 30 characters, so the buffer fills up
            // within it.
            EXPECT_EQ(full.text, whole.substr(0, 30));
        }
        else
        {
            EXPECT_EQ(text.str(), c.stateBefore == std::ios_base::goodbit ? whole : "");
        }
        EXPECT_EQ(out.rdstate(), c.expectedState);
        EXPECT_EQ(out.flags(), flags);
        EXPECT_EQ(out.precision(), 3);
        EXPECT_EQ(out.width(), 30);
        EXPECT_EQ(out.fill(), '#');
        EXPECT_EQ(out.getloc(), custom);
        EXPECT_EQ(out.tie(), &tied);
        EXPECT_EQ(out.rdbuf(), buffer);
        EXPECT_EQ(out.exceptions(), mask);
    }
}

}
}
}
}
