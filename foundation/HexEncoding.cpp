/*
 * Converts bytes to dash-separated hexadecimal pairs and back. Encoding indexes the digit string
 * with each half of a byte; decoding uses a 256-entry table derived from the same string at
 * compile time, so the two directions cannot drift apart. Decoding accepts more layouts than
 * encoding writes.
 */
#include "foundation/HexEncoding.h"

#include "foundation/UtilException.h"

#include <array>

namespace Quarn
{
namespace Util
{
namespace
{

// A digit's value is its position here.
constexpr char hexChars[] = "0123456789ABCDEF";

// Lies outside the digit values 0 to 15, so it cannot be mistaken for one.
constexpr unsigned char s_notHex = 0xFF;

// hexChars inverted, indexed by character code as unsigned char.
constexpr std::array<unsigned char, 256> makeDigitValues()
{
    std::array<unsigned char, 256> values {};
    for (auto& v : values)
        v = s_notHex;
    for (unsigned char d = 0; d < 16; ++d)
        values[static_cast<unsigned char>(hexChars[d])] = d;
    return values;
}

constexpr std::array<unsigned char, 256> s_digitValues = makeDigitValues();

std::string failurePrefix(const std::string& text)
{
    return "HexEncoding::fromString(" + text + ") failed: ";
}

}

std::string HexEncoding::encode(const char* bytes, std::size_t count)
{
    // Without this, count * 3 - 1 would wrap around for zero bytes.
    if (count == 0)
        return std::string();
    if (count > std::string().max_size() / 3)
        throw Exception("HexEncoding::encode(" + std::to_string(count) + ") failed - text too long");
    // Three bytes need 8 characters. The dashes are already in place, so the loop writes only the
    // digits, at 0, 1, 3, 4, 6 and 7.
    std::string text(count * 3 - 1, '-');
    char* out = &text[0];
    for (std::size_t i = 0; i < count; ++i, out += 3)
    {
        // char may be signed; a negative value would index before the digit string.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out[0] = hexChars[byte >> 4];
        out[1] = hexChars[byte & 0x0F];
    }
    return text;
}

std::string HexEncoding::encode(const std::vector<char>& bytes)
{
    return encode(bytes.data(), bytes.size());
}

std::size_t HexEncoding::decode(const std::string& text, char* bytes, std::size_t capacity)
{
    const std::size_t size = text.size();
    std::size_t written = 0;
    std::size_t j = 0;
    while (j < size)
    {
        // Separators are optional and may repeat, so "01AB" and "-01--AB-" decode alike. A dash
        // inside a pair, as in "0-1", is an unexpected character.
        if (text[j] == '-')
        {
            ++j;
            continue;
        }
        if (j + 1 == size)
            throw Exception(failurePrefix(text) + "truncated string at position " + std::to_string(j + 1));
        const unsigned char high = s_digitValues[static_cast<unsigned char>(text[j])];
        const unsigned char low = s_digitValues[static_cast<unsigned char>(text[j + 1])];
        if (high == s_notHex || low == s_notHex)
        {
            const std::size_t bad = high == s_notHex ? j : j + 1;
            throw Exception(failurePrefix(text) + "unexpected character (" + text[bad] + ") at position " +
                            std::to_string(bad));
        }
        // Bytes decoded before a failure stay in the output: "01-AB" with capacity 1 stores 0x01,
        // then throws at position 3.
        if (written == capacity)
            throw Exception(failurePrefix(text) + "output capacity of " + std::to_string(capacity) +
                            " bytes exceeded at position " + std::to_string(j));
        bytes[written++] = static_cast<char>((high << 4) | low);
        j += 2;
    }
    return written;
}

}
}
