// Standard Base64 (RFC 4648: the standard alphabet, '=' padding, no line
// breaks), the form in which received packets are written to the logs and
// read back on replay.
//
// Decoding is table-driven: the four characters of a group index four tables
// whose entries OR together into the group's three bytes, and any character
// outside the alphabet makes the OR exactly badChunk_, so one comparison per
// group finds it. The decoder accepts nothing but the standard form.
//
// Stateless; all operations are reentrant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{
namespace Util
{

// Bytes to be written as Base64 into a TextBuilder; owns nothing.
struct Base64Source
{
    Base64Source(const void* bytes, std::size_t count) noexcept
        : data(static_cast<const unsigned char*>(bytes))
        , length(count)
    {
    }

    const unsigned char* data;
    std::size_t length;
};

class Base64Encoding
{
public:
    using DecodingTable = std::array<std::uint32_t, 256>;

    // A to Z, a to z, 0 to 9, '+', '/': position = 6-bit value. No terminator.
    static const std::array<char, 64> codingTable_;
    static constexpr char padChar_ = '=';
    static constexpr std::size_t binaryChunkSize_ = 3;
    static constexpr std::size_t encodedChunkSize_ = 4;
    // The OR of a group's table entries when any character is outside the
    // alphabet; every good group is at most 0xFFFFFF.
    static constexpr std::uint32_t badChunk_ = 0x1FFFFFF;

    // Indexed by character code (as unsigned char), one table per position in
    // the group. Byte 0 of the group lands in bits 0 to 7, byte 1 in 8 to 15,
    // byte 2 in 16 to 23.
    static const DecodingTable decodingTable0_;
    static const DecodingTable decodingTable1_;
    static const DecodingTable decodingTable2_;
    static const DecodingTable decodingTable3_;

    // Appends the Base64 text of count bytes to text, reserving the whole
    // output (4 × ceil(count / 3) characters) once.
    static void encode(std::string* text, const void* bytes, std::size_t count);
    static std::string encode(const void* bytes, std::size_t count);

    // Replaces the contents of bytes with the decoded text. Throws
    // Quarn::Util::Exception ("Data is corrupted or not base64-encoded (<text>).")
    // for a length that is not a multiple of 4, more than two '=' at the end,
    // or any other character outside the alphabet.
    static void decode(std::vector<unsigned char>* bytes, const std::string& text);

    // The number of bytes the size characters at text decode to. Throws what
    // decode() throws for a length that is not a multiple of 4 or more than
    // two '=' at the end; the other characters are not looked at.
    static std::size_t decodedSize(const char* text, std::size_t size);
    // Decodes the size characters at text into out, which has room for
    // decodedSize(text, size) bytes (no byte beyond them is written), in one
    // pass; returns that size. Throws as decode() does; out may then hold
    // part of the bytes.
    static std::size_t decode(const char* text, std::size_t size, unsigned char* out);

    // Reports text as bad when chunk is above 0x1FFFFFE.
    static void checkDecodedChunk(unsigned int chunk, const std::string& text);
    [[noreturn]] static void reportBadEncodingException(const std::string& text);
    [[noreturn]] static void reportBadEncodingException(const char* text, std::size_t size);
};

}
}
