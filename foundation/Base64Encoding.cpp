#include "foundation/Base64Encoding.h"

#include "foundation/UtilException.h"

#include <cstring>

// Decoded groups are stored as one 32-bit word whose low three bytes are the
// group's bytes in order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Base64 decoding stores little-endian words");

namespace Quarn
{
namespace Util
{
namespace
{

constexpr char s_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<char, 64> makeCodingTable()
{
    std::array<char, 64> table {};
    for (std::size_t v = 0; v < 64; ++v)
        table[v] = s_alphabet[v];
    return table;
}

// The bits a character of 6-bit value v contributes at each group position.
constexpr std::uint32_t groupBits(std::size_t position, std::uint32_t v)
{
    switch (position)
    {
    case 0:
        return v << 2;
    case 1:
        return (v >> 4) | ((v & 0x0F) << 12);
    case 2:
        return ((v >> 2) << 8) | ((v & 0x03) << 22);
    default:
        return v << 16;
    }
}

constexpr Base64Encoding::DecodingTable makeDecodingTable(std::size_t position)
{
    Base64Encoding::DecodingTable table {};
    for (auto& entry : table)
        entry = Base64Encoding::badChunk_;
    for (std::uint32_t v = 0; v < 64; ++v)
        table[static_cast<unsigned char>(s_alphabet[v])] = groupBits(position, v);
    return table;
}

inline std::uint32_t decodeGroup(const unsigned char* in) noexcept
{
    return Base64Encoding::decodingTable0_[in[0]] | Base64Encoding::decodingTable1_[in[1]] |
           Base64Encoding::decodingTable2_[in[2]] | Base64Encoding::decodingTable3_[in[3]];
}

}

const std::array<char, 64> Base64Encoding::codingTable_ = makeCodingTable();
const Base64Encoding::DecodingTable Base64Encoding::decodingTable0_ = makeDecodingTable(0);
const Base64Encoding::DecodingTable Base64Encoding::decodingTable1_ = makeDecodingTable(1);
const Base64Encoding::DecodingTable Base64Encoding::decodingTable2_ = makeDecodingTable(2);
const Base64Encoding::DecodingTable Base64Encoding::decodingTable3_ = makeDecodingTable(3);

void Base64Encoding::encode(std::string* text, const void* bytes, std::size_t count)
{
    if (count == 0)
        return;
    const std::size_t groups = count / binaryChunkSize_ + (count % binaryChunkSize_ != 0 ? 1 : 0);
    const std::size_t start = text->size();
    if (groups > (text->max_size() - start) / encodedChunkSize_)
        throw Exception("Base64Encoding::encode(" + std::to_string(count) + ") failed - text too long");
    text->resize(start + groups * encodedChunkSize_);

    const char* const table = codingTable_.data();
    const auto* in = static_cast<const unsigned char*>(bytes);
    char* out = &(*text)[start];
    std::size_t left = count;
    for (; left >= binaryChunkSize_; left -= binaryChunkSize_, in += binaryChunkSize_, out += encodedChunkSize_)
    {
        const std::uint32_t group = (std::uint32_t {in[0]} << 16) | (std::uint32_t {in[1]} << 8) | in[2];
        out[0] = table[group >> 18];
        out[1] = table[(group >> 12) & 0x3F];
        out[2] = table[(group >> 6) & 0x3F];
        out[3] = table[group & 0x3F];
    }
    if (left == 1)
    {
        out[0] = table[in[0] >> 2];
        out[1] = table[(in[0] & 0x03) << 4];
        out[2] = padChar_;
        out[3] = padChar_;
    }
    else if (left == 2)
    {
        out[0] = table[in[0] >> 2];
        out[1] = table[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        out[2] = table[(in[1] & 0x0F) << 2];
        out[3] = padChar_;
    }
}

std::string Base64Encoding::encode(const void* bytes, std::size_t count)
{
    std::string text;
    encode(&text, bytes, count);
    return text;
}

void Base64Encoding::decode(std::vector<unsigned char>* bytes, const std::string& text)
{
    bytes->clear();
    const std::size_t size = text.size();
    if (size == 0)
        return;
    if (size < encodedChunkSize_ || size % encodedChunkSize_ != 0)
        reportBadEncodingException(text);
    std::size_t dataLength = size;
    while (dataLength != 0 && text[dataLength - 1] == padChar_)
        --dataLength;
    if (dataLength == 0 || size - dataLength > 2)
        reportBadEncodingException(text);

    const std::size_t fullGroups = dataLength / encodedChunkSize_;
    const std::size_t tail = dataLength % encodedChunkSize_;
    // Two spare bytes take the fourth byte of the last word stored.
    bytes->resize(fullGroups * binaryChunkSize_ + 2);

    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char* out = bytes->data();
    // With no partial group, the last full group is written byte by byte below
    // so that the output can end exactly.
    const std::size_t wordGroups = tail == 0 ? fullGroups - 1 : fullGroups;
    for (std::size_t g = 0; g < wordGroups; ++g, in += encodedChunkSize_, out += binaryChunkSize_)
    {
        const std::uint32_t chunk = decodeGroup(in);
        if (chunk > badChunk_ - 1)
            reportBadEncodingException(text);
        std::memcpy(out, &chunk, sizeof chunk);
    }

    std::uint32_t chunk = 0;
    std::size_t lastBytes = 0;
    switch (tail)
    {
    case 0:
        chunk = decodeGroup(in);
        lastBytes = 3;
        break;
    case 2:
        chunk = decodingTable0_[in[0]] | decodingTable1_[in[1]];
        lastBytes = 1;
        break;
    default: // 3: one '=' at the end.
        chunk = decodingTable0_[in[0]] | decodingTable1_[in[1]] | decodingTable2_[in[2]];
        lastBytes = 2;
        break;
    }
    checkDecodedChunk(chunk, text);
    for (std::size_t b = 0; b < lastBytes; ++b)
        out[b] = static_cast<unsigned char>(chunk >> (8 * b));
    bytes->resize(static_cast<std::size_t>(out - bytes->data()) + lastBytes);
}

void Base64Encoding::checkDecodedChunk(unsigned int chunk, const std::string& text)
{
    if (chunk > badChunk_ - 1)
        reportBadEncodingException(text);
}

void Base64Encoding::reportBadEncodingException(const std::string& text)
{
    throw Exception("Data is corrupted or not base64-encoded (" + text + ").");
}

}
}
