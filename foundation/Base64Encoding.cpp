#include "foundation/Base64Encoding.h"

#include "foundation/UtilException.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUARN_BASE64_SSSE3 1
#endif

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

#ifdef QUARN_BASE64_SSSE3
// Sixteen characters at a time into twelve bytes, with SSSE3, which every
// x86-64 processor of the last fifteen years has (checked at run time).
//
// A character's high nibble picks, by table, the offset that turns it into
// its 6-bit value (-65 for 'A'..'Z', -71 for 'a'..'z', +4 for digits, +19
// for '+', +16 for '/'). It is in the alphabet exactly when the bit of its
// high nibble is set in the mask that its low nibble picks: mask[l] has bit
// h set when the character 16h + l is in the alphabet (bytes above 127 have
// no bit). Two multiply-adds then pack each group's four values into 24
// bits and a shuffle puts the groups' bytes in order.
//
// Decodes while at least four groups remain before `groups` and the 16-byte
// store stays within outSize; returns the groups done, or ~0 at the first
// character outside the alphabet.
__attribute__((target("ssse3"))) std::size_t decodeGroupsSsse3(
    const unsigned char* in, std::size_t groups, unsigned char* out, std::size_t outSize)
{
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i shiftTable = _mm_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i maskTable = _mm_setr_epi8(static_cast<char>(0xA8), static_cast<char>(0xF8), static_cast<char>(0xF8),
        static_cast<char>(0xF8), static_cast<char>(0xF8), static_cast<char>(0xF8), static_cast<char>(0xF8),
        static_cast<char>(0xF8), static_cast<char>(0xF8), static_cast<char>(0xF8), static_cast<char>(0xF0), 0x54,
        0x50, 0x50, 0x50, 0x54);
    const __m128i bitTable = _mm_setr_epi8(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, static_cast<char>(0x80), 0, 0,
        0, 0, 0, 0, 0, 0);
    const __m128i slash = _mm_set1_epi8('/');
    // '/' takes +16, not the +19 of its nibble.
    const __m128i slashCorrection = _mm_set1_epi8(-3);
    const __m128i pairs = _mm_set1_epi32(0x01400140);
    const __m128i quads = _mm_set1_epi32(0x00011000);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t g = 0;
    for (; g + 4 <= groups && 3 * g + 16 <= outSize; g += 4, in += 16, out += 12)
    {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
        const __m128i low = _mm_and_si128(text, nibble);
        const __m128i allowed = _mm_and_si128(_mm_shuffle_epi8(maskTable, low), _mm_shuffle_epi8(bitTable, high));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(allowed, _mm_setzero_si128())) != 0)
            return ~std::size_t{0};
        const __m128i shift = _mm_add_epi8(_mm_shuffle_epi8(shiftTable, high),
            _mm_and_si128(_mm_cmpeq_epi8(text, slash), slashCorrection));
        const __m128i values = _mm_add_epi8(text, shift);
        // (a << 6) | b and (c << 6) | d, then (ab << 12) | cd: the group's
        // three bytes, first byte highest.
        const __m128i packed = _mm_madd_epi16(_mm_maddubs_epi16(values, pairs), quads);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(packed, order));
    }
    return g;
}

// The same in both 16-byte lanes of AVX2, thirty-two characters a step; the
// lanes' twelve bytes each are then moved together.
__attribute__((target("avx2"))) std::size_t decodeGroupsAvx2(
    const unsigned char* in, std::size_t groups, unsigned char* out, std::size_t outSize)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i shiftTable = _mm256_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 4,
        -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const char f8 = static_cast<char>(0xF8);
    const __m256i maskTable = _mm256_setr_epi8(static_cast<char>(0xA8), f8, f8, f8, f8, f8, f8, f8, f8, f8,
        static_cast<char>(0xF0), 0x54, 0x50, 0x50, 0x50, 0x54, static_cast<char>(0xA8), f8, f8, f8, f8, f8, f8, f8, f8,
        f8, static_cast<char>(0xF0), 0x54, 0x50, 0x50, 0x50, 0x54);
    const __m256i bitTable = _mm256_setr_epi8(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, static_cast<char>(0x80), 0, 0,
        0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, static_cast<char>(0x80), 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i slashCorrection = _mm256_set1_epi8(-3);
    const __m256i pairs = _mm256_set1_epi32(0x01400140);
    const __m256i quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
        10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t g = 0;
    for (; g + 8 <= groups && 3 * g + 32 <= outSize; g += 8, in += 32, out += 24)
    {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
        const __m256i low = _mm256_and_si256(text, nibble);
        const __m256i allowed =
            _mm256_and_si256(_mm256_shuffle_epi8(maskTable, low), _mm256_shuffle_epi8(bitTable, high));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(allowed, _mm256_setzero_si256())) != 0)
            return ~std::size_t{0};
        const __m256i shift = _mm256_add_epi8(_mm256_shuffle_epi8(shiftTable, high),
            _mm256_and_si256(_mm256_cmpeq_epi8(text, slash), slashCorrection));
        const __m256i values = _mm256_add_epi8(text, shift);
        const __m256i packed = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, order), lanes));
    }
    return g;
}

const bool s_ssse3 = __builtin_cpu_supports("ssse3");
const bool s_avx2 = __builtin_cpu_supports("avx2");
#endif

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
    const std::size_t count = decodedSize(text.data(), text.size());
    bytes->resize(count);
    if (count != 0)
        decode(text.data(), text.size(), bytes->data());
}

std::size_t Base64Encoding::decodedSize(const char* text, std::size_t size)
{
    if (size == 0)
        return 0;
    if (size < encodedChunkSize_ || size % encodedChunkSize_ != 0)
        reportBadEncodingException(text, size);
    std::size_t dataLength = size;
    while (dataLength != 0 && text[dataLength - 1] == padChar_)
        --dataLength;
    if (dataLength == 0 || size - dataLength > 2)
        reportBadEncodingException(text, size);
    const std::size_t tail = dataLength % encodedChunkSize_;
    return dataLength / encodedChunkSize_ * binaryChunkSize_ + (tail == 0 ? 0 : tail - 1);
}

std::size_t Base64Encoding::decode(const char* text, std::size_t size, unsigned char* out)
{
    const std::size_t count = decodedSize(text, size);
    if (count == 0)
        return 0;
    const std::size_t fullGroups = count / binaryChunkSize_;
    const std::size_t lastBytes = count % binaryChunkSize_ == 0 ? binaryChunkSize_ : count % binaryChunkSize_;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    unsigned char* const begin = out;
    // Every group but the last is stored as a whole word: its fourth byte
    // lands on the first byte of the next group, so no store reaches past
    // the output. The last group is written byte by byte below.
    const std::size_t wordGroups = lastBytes == binaryChunkSize_ ? fullGroups - 1 : fullGroups;
    std::size_t g = 0;
#ifdef QUARN_BASE64_SSSE3
    if (s_avx2)
    {
        g = decodeGroupsAvx2(in, wordGroups, out, count);
        if (g == ~std::size_t{0})
            reportBadEncodingException(text, size);
        in += g * encodedChunkSize_;
        out += g * binaryChunkSize_;
    }
    if (s_ssse3)
    {
        const std::size_t done = decodeGroupsSsse3(in, wordGroups - g, out, count - g * binaryChunkSize_);
        if (done == ~std::size_t{0})
            reportBadEncodingException(text, size);
        g += done;
        in += done * encodedChunkSize_;
        out += done * binaryChunkSize_;
    }
#endif
    // Two groups a round, their checks joined: the bad-character bit of
    // either lands in the OR.
    for (; g + 2 <= wordGroups; g += 2, in += 2 * encodedChunkSize_, out += 2 * binaryChunkSize_)
    {
        const std::uint32_t first = decodeGroup(in);
        const std::uint32_t second = decodeGroup(in + encodedChunkSize_);
        if ((first | second) > badChunk_ - 1)
            reportBadEncodingException(text, size);
        std::memcpy(out, &first, sizeof first);
        std::memcpy(out + binaryChunkSize_, &second, sizeof second);
    }
    for (; g < wordGroups; ++g, in += encodedChunkSize_, out += binaryChunkSize_)
    {
        const std::uint32_t chunk = decodeGroup(in);
        if (chunk > badChunk_ - 1)
            reportBadEncodingException(text, size);
        std::memcpy(out, &chunk, sizeof chunk);
    }

    std::uint32_t chunk = 0;
    switch (lastBytes)
    {
    case 3:
        chunk = decodeGroup(in);
        break;
    case 1:
        chunk = decodingTable0_[in[0]] | decodingTable1_[in[1]];
        break;
    default: // 2: one '=' at the end.
        chunk = decodingTable0_[in[0]] | decodingTable1_[in[1]] | decodingTable2_[in[2]];
        break;
    }
    if (chunk > badChunk_ - 1)
        reportBadEncodingException(text, size);
    for (std::size_t b = 0; b < lastBytes; ++b)
        out[b] = static_cast<unsigned char>(chunk >> (8 * b));
    return static_cast<std::size_t>(out - begin) + lastBytes;
}

void Base64Encoding::checkDecodedChunk(unsigned int chunk, const std::string& text)
{
    if (chunk > badChunk_ - 1)
        reportBadEncodingException(text);
}

void Base64Encoding::reportBadEncodingException(const std::string& text)
{
    reportBadEncodingException(text.data(), text.size());
}

void Base64Encoding::reportBadEncodingException(const char* text, std::size_t size)
{
    throw Exception("Data is corrupted or not base64-encoded (" + std::string(text, size) + ").");
}

}
}
