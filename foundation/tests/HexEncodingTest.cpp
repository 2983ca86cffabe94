/*
 * Checks the conversion between bytes and upper-case hex pairs joined by "-". Encoding is tested
 * through both the pointer and the vector form; decoding writes into a buffer of stated capacity
 * and returns the number of bytes. The decode tests put a guard character behind the permitted
 * room to catch a write too far. Refusals are compared by their full text, position included, and
 * a last test sends all 256 byte values through both directions.
 */
#include "foundation/HexEncoding.h"

#include "foundation/tests/support/UtilExceptionText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Quarn::Testing::utilExceptionText;
using Quarn::Util::HexEncoding;

TEST(HexEncoding, Encode)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // The explicit length 3 keeps the final zero byte, which a plain literal would lose as its
    // terminator. 0xFF is negative where char is signed, so it shows up a missing conversion to
    // unsigned.
    const Case cases[] = {
        {"three bytes", std::string("\x01\xAB\x00", 3), "01-AB-00"},
        {"one byte", "\x7F", "7F"},
        {"high byte", "\xFF", "FF"},
        {"none", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexEncoding::encode(c.bytes.data(), c.bytes.size()), c.expected);
        EXPECT_EQ(HexEncoding::encode(std::vector<char>(c.bytes.begin(), c.bytes.end())), c.expected);
    }
}

TEST(HexEncoding, Decode)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"separated", "01-AB-00", std::string("\x01\xAB\x00", 3)},
        {"joined", "01AB00", std::string("\x01\xAB\x00", 3)},
        {"separators at start, doubled and at end", "-01--AB-", "\x01\xAB"},
        {"empty", "", ""},
        {"separator only", "-", ""},
        {"every digit", "0123456789ABCDEF", "\x01\x23\x45\x67\x89\xAB\xCD\xEF"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A byte takes at least two characters, so half the text's length is enough room.
        // "01-AB-00" has 8 characters: capacity 4, 3 bytes decoded, and out[3] must still be the
        // guard.
        std::vector<char> out(c.text.size() / 2 + 1, '#');
        const std::size_t n = HexEncoding::decode(c.text, out.data(), c.text.size() / 2);
        EXPECT_EQ(std::string(out.data(), n), c.expected);
        EXPECT_EQ(out[n], '#') << "nothing written past the result";
    }
}

TEST(HexEncoding, DecodeFailures)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t capacity;
        std::string expected;
    };
    // Positions count from 0 in the whole text, separators included. A missing second digit is
    // noticed before the first is looked at, and reports the text's length: "01G" fails at 3, not
    // at the G at 2. Separators need no capacity, so "-AA" with none fails at 1.
    const Case cases[] = {
        {"lone digit", "0", 8, "HexEncoding::fromString(0) failed: truncated string at position 1"},
        {"truncated before looked at", "01G", 8, "HexEncoding::fromString(01G) failed: truncated string at position 3"},
        {"bad second digit", "0G", 8, "HexEncoding::fromString(0G) failed: unexpected character (G) at position 1"},
        {"lower case", "ab", 8, "HexEncoding::fromString(ab) failed: unexpected character (a) at position 0"},
        {"separator inside a pair", "0-1", 8,
         "HexEncoding::fromString(0-1) failed: unexpected character (-) at position 1"},
        {"byte above 127", "0\xE9", 8,
         "HexEncoding::fromString(0\xE9) failed: unexpected character (\xE9) at position 1"},
        {"blank", "01 02", 8, "HexEncoding::fromString(01 02) failed: unexpected character ( ) at position 2"},
        {"capacity too small", "0102", 1,
         "HexEncoding::fromString(0102) failed: output capacity of 1 bytes exceeded at position 2"},
        {"no capacity", "-AA", 0, "HexEncoding::fromString(-AA) failed: output capacity of 0 bytes exceeded at position 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<char> out(c.capacity + 1, '#');
        EXPECT_EQ(utilExceptionText([&] { HexEncoding::decode(c.text, out.data(), c.capacity); }), c.expected);
        // Only the guard is checked; bytes decoded before the failure may already be in the
        // buffer.
        EXPECT_EQ(out[c.capacity], '#') << "nothing written past the capacity";
    }
}

TEST(HexEncoding, RoundTripOfEveryByte)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    const std::string text = HexEncoding::encode(bytes.data(), bytes.size());
    // Two digits per byte and 255 separators make 767 characters. Half of that is 383, more than
    // the 256 bytes decoded, hence the substr below.
    EXPECT_EQ(text.size(), 256u * 3 - 1);
    // Half the text's length is the room every caller gives.
    std::string decoded(text.size() / 2, '\0');
    ASSERT_EQ(HexEncoding::decode(text, &decoded[0], decoded.size()), 256u);
    EXPECT_EQ(decoded.substr(0, 256), bytes);
}

}
