#include "ice/feeds/DumpMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace Quarn::debug
{
namespace
{

std::string address(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

std::vector<unsigned char> counting(std::size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

std::string dumped(const void* p, std::size_t n)
{
    std::ostringstream out;
    out << dump_memory(p, n);
    return out.str();
}

TEST(DumpMemory, Lines)
{
    const std::vector<unsigned char> bytes = counting(20);
    const std::string first
        = address(bytes.data()) + ": 00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F | " + std::string(16, '.');

    EXPECT_EQ(dumped(bytes.data(), 0), "");
    EXPECT_EQ(dumped(nullptr, 4), "");
    EXPECT_EQ(dumped(bytes.data(), 16), first);
    EXPECT_EQ(
        dumped(bytes.data(), 17), first + "\n" + address(bytes.data() + 16) + ": 10 " + std::string(48, ' ') + "| .");
    EXPECT_EQ(dumped(bytes.data(), 20),
        first + "\n" + address(bytes.data() + 16) + ": 10 11 12 13 " + std::string(39, ' ') + "| ....");

    // The last byte of the block gets no group blank, and every short line
    // brings the character column to the same place.
    EXPECT_EQ(dumped(bytes.data(), 4), address(bytes.data()) + ": 00 01 02 03 " + std::string(39, ' ') + "| ....");
    EXPECT_EQ(dumped(bytes.data(), 5), address(bytes.data()) + ": 00 01 02 03  04 " + std::string(35, ' ') + "| .....");
    EXPECT_EQ(dumped(bytes.data(), 12),
        address(bytes.data()) + ": 00 01 02 03  04 05 06 07  08 09 0A 0B " + std::string(13, ' ') + "| "
            + std::string(12, '.'));
    for (std::size_t n = 1; n <= 16; ++n)
    {
        SCOPED_TRACE(n);
        const std::string line = dumped(bytes.data(), n);
        const std::string prefix = address(bytes.data()) + ": ";
        ASSERT_EQ(line.size(), prefix.size() + 51 + 2 + n);
        EXPECT_EQ(line.substr(prefix.size() + 51, 2), "| ");
    }
}

TEST(DumpMemory, PrintableCharacters)
{
    const std::string text = std::string("Ab 9~", 5) + std::string("\x00\x7F\x80\xFF\t\n", 6);
    EXPECT_EQ(dumped(text.data(), text.size()),
        address(text.data()) + ": 41 62 20 39  7E 00 7F 80  FF 09 0A " + std::string(16, ' ') + "| Ab 9~......");
}

TEST(DumpMemory, RestoresTheStreamState)
{
    const std::vector<unsigned char> bytes = counting(20);
    std::ostringstream expected;
    expected << dump_memory(bytes.data(), bytes.size());

    std::ostringstream tied;
    std::ostringstream out;
    const std::locale custom(std::locale::classic(), new std::numpunct<char>());
    out.imbue(custom);
    out.tie(&tied);
    out << std::hex << std::uppercase << std::showbase << std::left << std::setprecision(3) << std::setfill('#');
    out.width(30);
    out.exceptions(std::ios_base::badbit);
    const std::ios_base::fmtflags flags = out.flags();
    std::streambuf* const buffer = out.rdbuf();

    out << dump_memory(bytes.data(), bytes.size());
    // Flags and width set by the caller do not change the dump.
    EXPECT_EQ(out.str(), expected.str());
    EXPECT_EQ(out.flags(), flags);
    EXPECT_EQ(out.precision(), 3);
    EXPECT_EQ(out.width(), 30);
    EXPECT_EQ(out.fill(), '#');
    EXPECT_EQ(out.getloc(), custom);
    EXPECT_EQ(out.tie(), &tied);
    EXPECT_EQ(out.rdbuf(), buffer);
    EXPECT_EQ(out.exceptions(), std::ios_base::badbit);
    EXPECT_EQ(out.rdstate(), std::ios_base::goodbit);

    // An error state the caller had stays.
    std::ostringstream eof;
    eof.setstate(std::ios_base::eofbit);
    eof << dump_memory(bytes.data(), 16);
    EXPECT_EQ(eof.rdstate(), std::ios_base::eofbit);
}

// A stream buffer that accepts `room` characters and then fails every write.
class FullBuffer : public std::streambuf
{
public:
    explicit FullBuffer(std::size_t room)
        : room_(room)
    {
    }

    std::string text;

protected:
    int_type overflow(int_type c) override
    {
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

TEST(DumpMemory, WriteFailure)
{
    const std::vector<unsigned char> bytes = counting(20);

    // The failure stays visible, and the format is restored.
    FullBuffer full(10);
    std::ostream quiet(&full);
    quiet << std::hex << std::setfill('#');
    quiet << dump_memory(bytes.data(), bytes.size());
    EXPECT_TRUE(quiet.bad());
    EXPECT_EQ(full.text.size(), 10u);
    EXPECT_EQ(quiet.flags(), std::ios_base::skipws | std::ios_base::hex);
    EXPECT_EQ(quiet.fill(), '#');

    // With the failure in the exception mask the exception leaves the
    // operator and the stream is restored all the same.
    FullBuffer fuller(30);
    std::ostream loud(&fuller);
    const std::locale custom(std::locale::classic(), new std::numpunct<char>());
    loud.imbue(custom);
    loud << std::oct << std::setprecision(2) << std::setfill('@');
    loud.width(7);
    loud.exceptions(std::ios_base::badbit);
    EXPECT_THROW(loud << dump_memory(bytes.data(), bytes.size()), std::ios_base::failure);
    EXPECT_TRUE(loud.bad());
    EXPECT_EQ(loud.flags(), std::ios_base::skipws | std::ios_base::oct);
    EXPECT_EQ(loud.precision(), 2);
    EXPECT_EQ(loud.width(), 7);
    EXPECT_EQ(loud.fill(), '@');
    EXPECT_EQ(loud.getloc(), custom);
    EXPECT_EQ(loud.exceptions(), std::ios_base::badbit);
    EXPECT_EQ(loud.rdbuf(), &fuller);
}

}
}
