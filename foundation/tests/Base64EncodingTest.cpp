/*
 * Pins the Base64 encoder and decoder to fixed texts, to each other and to a slow reading of the
 * alphabet written out in the test. Refusals are compared by their whole message, which quotes the
 * complete input, so a decoder that reports only the bad group fails. The vector form of decode
 * sets the standard for bad input and the pointer form must give the same message. Random bytes
 * come from generators with constant seeds, so a failing length fails again on the next run.
 */
#include "foundation/Base64Encoding.h"

#include "foundation/tests/support/UtilExceptionText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using Quarn::Testing::noException_;
using Quarn::Testing::utilExceptionText;
using Quarn::Util::Base64Encoding;

// Converting char to unsigned char wraps modulo 256, so a negative char such as '\xFB' becomes 251
// and compares equal to the decoded byte.
std::vector<unsigned char> bytesOf(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The bytes and text are std::string rather than char pointers so that an entry can hold zero
// bytes with its true length.
struct Vector
{
    const char* name;
    std::string bytes;
    std::string text;
};

// The zero-byte entries give a count because a plain literal would end at the first zero. The
// entry for + and / works out as FB FF BF = 111110 111111 111110 111111, the values 62, 63, 62,
// 63.
const Vector s_vectors[] = {
    // RFC 4648, section 10.
    {"rfc empty", "", ""},
    {"rfc f", "f", "Zg=="},
    {"rfc fo", "fo", "Zm8="},
    {"rfc foo", "foo", "Zm9v"},
    {"rfc foob", "foob", "Zm9vYg=="},
    {"rfc fooba", "fooba", "Zm9vYmE="},
    {"rfc foobar", "foobar", "Zm9vYmFy"},
    {"one zero byte", std::string(1, '\0'), "AA=="},
    {"two zero bytes", std::string(2, '\0'), "AAA="},
    {"Man", "Man", "TWFu"},
    {"Ma", "Ma", "TWE="},
    {"M", "M", "TQ=="},
    {"high bytes use + and /", "\xFB\xFF\xBF", "+/+/"},
    {"all ones", "\xFF\xFF\xFF\xFF", "/////w=="},
};

TEST(Base64Encoding, StandardVectorsBothWays)
{
    for (const auto& v : s_vectors)
    {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Base64Encoding::encode(v.bytes.data(), v.bytes.size()), v.text);
        // Starting with three stale bytes shows that decode replaces the content instead of
        // appending to it; the empty vector must leave nothing behind.
        std::vector<unsigned char> decoded {9, 9, 9};
        Base64Encoding::decode(&decoded, v.text);
        EXPECT_EQ(decoded, bytesOf(v.bytes));
    }
}

// The string form of encode adds to what the target holds, and each call pads its own input. "Man"
// fills a whole group without padding, so the second call continues cleanly; had "M" come first,
// its "==" would stand in the middle of the text.
TEST(Base64Encoding, EncodeAppends)
{
    std::string text = "packet ";
    Base64Encoding::encode(&text, "Man", 3);
    Base64Encoding::encode(&text, "M", 1);
    EXPECT_EQ(text, "packet TWFuTQ==");
}

TEST(Base64Encoding, TrailingBitsBeyondTheOutputAreIgnored)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::string expected;
    };
    // "TR==" carries 010011 010001: the first eight bits are 'M' (01001101) and the leftover 0001
    // is dropped, where the encoder would write 'Q' with 0000. "TWF=" likewise leaves 01 after
    // sixteen bits, where the encoder writes 'E'.
    const Case cases[] = {
        {"one byte", "TR==", "M"},
        {"two bytes", "TWF=", "Ma"},
        {"after full groups", "TWFuTR==", "ManM"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> decoded;
        Base64Encoding::decode(&decoded, c.text);
        EXPECT_EQ(decoded, bytesOf(c.expected));
    }
}

TEST(Base64Encoding, BadTextIsRefusedWithTheWholeText)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    // Apart from lengths 1, 3 and 5 and the line feed case (9 characters), the texts are whole
    // groups of four, so the length alone cannot refuse them: the padding or a character must. The
    // zero character needs an explicit count, or the string would end at "TW".
    const Case cases[] = {
        {"length 3", "TWF"},
        {"length 5", "TWFuA"},
        {"length 1", "T"},
        {"only padding", "===="},
        {"eight pads", "========"},
        {"more than two pads", "TQ======"},
        {"three pads", "T==="},
        {"pad inside data", "TW=u"},
        {"pad first", "=TWF"},
        {"pad inside earlier group", "TQ==TWFu"},
        {"line feed", "TWFu\nTWE="},
        {"blank", "TW u"},
        {"dollar", "TWF$"},
        {"bad in partial group", "T$=="},
        {"bad third of partial group", "TW$="},
        {"zero character", std::string("TW\0u", 4)},
        {"byte above 127", "TW\xC3\xA9"},
        {"url-safe alphabet", "-_-_"},
        {"bad in second group", "TWFuTW$u"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> decoded;
        EXPECT_EQ(utilExceptionText([&] { Base64Encoding::decode(&decoded, c.text); }),
                  "Data is corrupted or not base64-encoded (" + c.text + ").");
    }
}

TEST(Base64Encoding, WhatAFailedDecodeLeavesBehind)
{
    // Refused before decoding: empty.
    std::vector<unsigned char> bytes {1, 2, 3};
    EXPECT_NE(utilExceptionText([&] { Base64Encoding::decode(&bytes, "TWF"); }), noException_);
    EXPECT_TRUE(bytes.empty());
    // Refilled because the call before emptied it. "A===" passes the length test with four
    // characters and is refused for its three pads, still before any byte is written.
    bytes = {1, 2, 3};
    EXPECT_NE(utilExceptionText([&] { Base64Encoding::decode(&bytes, "A==="); }), noException_);
    EXPECT_TRUE(bytes.empty());

    // Refused in the fourth of five groups: sized for all groups, holding
    // the first two (groups are checked two at a time).
    EXPECT_NE(utilExceptionText([&] { Base64Encoding::decode(&bytes, "TWFuTWFuTWFuTW$uTWFu"); }), noException_);
    // Twenty characters without padding declare 20 / 4 * 3 = 15 bytes. The size is asserted first
    // because the next line reads six bytes from the start. Groups three and four fail as a pair,
    // so nothing is expected of the bytes from the seventh on.
    ASSERT_EQ(bytes.size(), 15u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "ManMan");
}

// The pointer form writes exactly decodedSize() bytes (the buffers are sized
// exactly, so the sanitizers see any store beyond) and refuses what the
// vector form refuses, with the same text.
TEST(Base64Encoding, DecodingIntoABufferOfTheExactSize)
{
    std::mt19937 rng(11);
    for (std::size_t length = 0; length < 100; ++length)
    {
        SCOPED_TRACE(length);
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rng());
        const std::string text = Base64Encoding::encode(bytes.data(), bytes.size());
        ASSERT_EQ(Base64Encoding::decodedSize(text.data(), text.size()), length);
        // Length 0 still allocates one byte; for every other length the allocation ends where the
        // output must end.
        std::unique_ptr<unsigned char[]> out(new unsigned char[length == 0 ? 1 : length]);
        ASSERT_EQ(Base64Encoding::decode(text.data(), text.size(), out.get()), length);
        EXPECT_EQ(std::vector<unsigned char>(out.get(), out.get() + length), bytes);
        // A bad character in every position in turn (one in place of a '='
        // makes the text longer to decode: room for the size it declares).
        for (std::size_t at = 0; at < text.size(); ++at)
        {
            // Overwriting a pad changes the declared size: "TQ==" stands for one byte, "TQ$="
            // declares two and "TQ=$" three. The room is therefore computed from the full text
            // length, with one byte to spare so that empty input would fit too.
            std::string bad = text;
            bad[at] = '$';
            std::vector<unsigned char> decoded;
            // The message of the vector form becomes the expectation for the pointer form, after
            // making sure that the vector form did refuse.
            const std::string expected = utilExceptionText([&] { Base64Encoding::decode(&decoded, bad); });
            ASSERT_NE(expected, noException_);
            std::unique_ptr<unsigned char[]> room(new unsigned char[bad.size() / 4 * 3 + 1]);
            EXPECT_EQ(expected, utilExceptionText([&] {
                Base64Encoding::decode(bad.data(), bad.size(), room.get());
            }));
        }
    }
    // Every byte value at every position but the last group (where '=' is
    // padding) of texts long enough for the steps of several characters:
    // decoded as a plain reading of the alphabet decodes it, or refused.
    const std::string alphabet(Base64Encoding::codingTable_.begin(), Base64Encoding::codingTable_.end());
    // 57 + 7 + 20 = 84 characters, or 21 groups. The alphabet is rotated to start at 'H', so no
    // position in the first 64 holds the character whose value equals its index.
    const std::string longest = alphabet.substr(7) + alphabet.substr(0, 7) + alphabet.substr(30, 20);
    ASSERT_EQ(longest.size(), 84u);
    // 84 characters take two 32-character steps where the processor has
    // them; 56 one 32-character and one 16-character step.
    for (const std::string& base : {longest, longest.substr(0, 56)})
    {
        // The bound leaves out the last four characters: for 84 characters the last position tried
        // is 79.
        for (std::size_t at = 0; at + 4 < base.size(); ++at)
        {
            for (unsigned c = 0; c < 256; ++c)
            {
                std::string text = base;
                text[at] = static_cast<char>(c);
                std::vector<unsigned char> out(text.size() / 4 * 3);
                const std::string error =
                    utilExceptionText([&] { Base64Encoding::decode(text.data(), text.size(), out.data()); });
                // '=' is not in the alphabet and takes this branch as well: ahead of the last
                // group it is refused like any other bad character.
                if (alphabet.find(static_cast<char>(c)) == std::string::npos)
                {
                    ASSERT_EQ(error, "Data is corrupted or not base64-encoded (" + text + ").") << at << ' ' << c;
                    continue;
                }
                ASSERT_EQ(error, noException_) << at << ' ' << c;
                std::vector<unsigned char> expected;
                // Four 6-bit values are packed into 24 bits and taken out from the top byte down.
                // "HIJK" has the values 7, 8, 9, 10, which gives 0x1C824A and the bytes 1C, 82,
                // 4A.
                for (std::size_t i = 0; i < text.size(); i += 4)
                {
                    std::uint32_t group = 0;
                    for (std::size_t k = 0; k < 4; ++k)
                        group = group << 6 | static_cast<std::uint32_t>(alphabet.find(text[i + k]));
                    expected.push_back(static_cast<unsigned char>(group >> 16));
                    expected.push_back(static_cast<unsigned char>(group >> 8));
                    expected.push_back(static_cast<unsigned char>(group));
                }
                ASSERT_EQ(out, expected) << at << ' ' << c;
            }
        }
    }

    struct Case
    {
        const char* name;
        std::string text;
        std::size_t size;
    };
    // The size follows from the length and the trailing pads alone, so "$$$$" declares three bytes
    // although decoding it would fail. A caller can size a buffer from it but cannot take it as
    // proof that the text is valid.
    const Case sizes[] = {
        {"empty", "", 0},
        {"one byte", "TQ==", 1},
        {"two bytes", "TWE=", 2},
        {"three bytes", "TWFu", 3},
        {"bad characters are not looked at", "$$$$", 3},
    };
    for (const Case& c : sizes)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Base64Encoding::decodedSize(c.text.data(), c.text.size()), c.size);
    }
    // A bad length or too many pads leave no size to report, so these are refused here with the
    // same message that decode gives.
    for (const char* bad : {"TWF", "====", "T===", "TQ======"})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(utilExceptionText([&] { Base64Encoding::decodedSize(bad, std::strlen(bad)); }),
            std::string("Data is corrupted or not base64-encoded (") + bad + ").");
    }
}

// Each table holds a character's six bits already shifted to their place in the 24-bit group, so
// one OR joins four lookups. A bad character's entry must swamp whatever the other three
// contribute, or the single comparison afterwards would miss it.
TEST(Base64Encoding, TablesAndChunkCheck)
{
    EXPECT_EQ(std::string(Base64Encoding::codingTable_.begin(), Base64Encoding::codingTable_.end()),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    // Every group of four alphabet characters ORs to its three bytes; any
    // other character makes the OR exactly badChunk_.
    for (unsigned c = 0; c < 256; ++c)
    {
        SCOPED_TRACE(c);
        const auto& t0 = Base64Encoding::decodingTable0_;
        const auto& t1 = Base64Encoding::decodingTable1_;
        const auto& t2 = Base64Encoding::decodingTable2_;
        const auto& t3 = Base64Encoding::decodingTable3_;
        const bool inAlphabet = Base64Encoding::codingTable_.end() !=
            std::find(Base64Encoding::codingTable_.begin(), Base64Encoding::codingTable_.end(), static_cast<char>(c));
        // 'A' has the value 0 and adds no bits in any of the four places.
        const std::uint32_t good = t0['A'] | t1['A'] | t2['A'] | t3['A'];
        EXPECT_EQ(good, 0u);
        // The character under test goes through tables 0 and 2, while tables 1 and 3 supply the
        // large values 63 and 62. A good result stays within 24 bits; a bad one must equal the
        // marker even with those bits mixed in.
        const std::uint32_t withC = t0[c] | t1['/'] | t2[c] | t3['+'];
        EXPECT_EQ(withC == Base64Encoding::badChunk_, !inAlphabet);
        EXPECT_EQ(withC > 0xFFFFFFu, !inAlphabet);
    }
    EXPECT_EQ(Base64Encoding::decodingTable0_['='], Base64Encoding::badChunk_);
    // 0x1FFFFFE lies above 24 bits and still passes, while 0x1FFFFFF is refused: the check looks
    // for the exact marker, not for a value out of range.
    EXPECT_EQ(noException_, utilExceptionText([] { Base64Encoding::checkDecodedChunk(0x1FFFFFE, "x"); }));
    EXPECT_EQ(utilExceptionText([] { Base64Encoding::checkDecodedChunk(0x1FFFFFF, "x"); }),
              "Data is corrupted or not base64-encoded (x).");
}

// Lengths 0 to 199 go through every remainder modulo 3, so all three endings occur: no pad, two
// pads and one pad.
TEST(Base64Encoding, RoundTripsOfEveryLengthAndByte)
{
    std::mt19937 rng(7);
    for (std::size_t length = 0; length < 200; ++length)
    {
        SCOPED_TRACE(length);
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rng());
        const std::string text = Base64Encoding::encode(bytes.data(), bytes.size());
        // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and 0 bytes give
        // none.
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        std::vector<unsigned char> decoded;
        Base64Encoding::decode(&decoded, text);
        EXPECT_EQ(decoded, bytes);
    }
    // 256 is 85 * 3 + 1, so all byte values pass through in one text that ends with two pads.
    std::vector<unsigned char> every(256);
    for (unsigned i = 0; i < 256; ++i)
        every[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> decoded;
    Base64Encoding::decode(&decoded, Base64Encoding::encode(every.data(), every.size()));
    EXPECT_EQ(decoded, every);
}

}
