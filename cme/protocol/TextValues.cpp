/*
 * Appends the text of single values to a caller's string. The integer overloads share one template
 * over std::to_chars, while characters and texts share one printable test and one escape writer,
 * so a byte is escaped alike in both. Decimals and timestamps go to their own converters. No state
 * is kept between calls.
 */
#include "cme/protocol/TextValues.h"

#include <charconv>
#include <cstddef>

namespace Quarn::CME::Telq
{

namespace
{

constexpr char s_hexDigits[] = "0123456789ABCDEF";

bool isPrintable(unsigned char byte) noexcept
{
    // The range runs from space (0x20) to tilde (0x7E). DEL and every byte from 0x80 up fall
    // outside it, whatever the locale.
    return byte >= 0x20 && byte < 0x7F;
}

// Digits formed in a buffer and appended at once: a character at a time
// costs the string's capacity check per digit, and these are most of a text.
template <typename Integer> void appendInteger(std::string& out, Integer value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its error code needs no check.
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

void appendEscaped(std::string& out, unsigned char byte)
{
    // High nibble first: byte 0x0A becomes \x0A. An unsigned byte keeps both indexes within 0 to
    // 15.
    const char escape[] = {'\\', 'x', s_hexDigits[byte >> 4], s_hexDigits[byte & 0xF]};
    out.append(escape, sizeof escape);
}

}

namespace TextValues
{

void appendValue(std::string& out, signed char value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, unsigned char value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, short value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, unsigned short value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, int value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, unsigned int value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, long value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, unsigned long value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, char value)
{
    const auto byte = static_cast<unsigned char>(value);
    if (isPrintable(byte))
        out.push_back(value);
    else
        appendEscaped(out, byte);
}

void appendValue(std::string& out, const Decimal& value)
{
    decimalToStr(out, value.mantissa, value.exponent);
}

void appendValue(std::string& out, const Timestamp& value)
{
    toStrAsYYYYMMDDHHMMSSnsec(out, value);
}

void appendValue(std::string& out, const StrRef& value)
{
    // Wire text is nearly always printable: copy runs of printable bytes whole.
    const char* run = value.begin();
    for (const char* p = value.begin(); p != value.end(); ++p)
    {
        const auto byte = static_cast<unsigned char>(*p);
        if (isPrintable(byte))
            continue;
        // The pending run must go out before the escape to keep the order: for A, B, 0x0A, C this
        // appends AB, then \x0A, and the next run starts at C.
        out.append(run, static_cast<std::size_t>(p - run));
        appendEscaped(out, byte);
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(value.end() - run));
}

}

}
