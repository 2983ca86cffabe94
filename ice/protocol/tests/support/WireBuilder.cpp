/*
 * Builds test messages in one byte vector that the constructor or fromHex fills and the writers
 * then patch in place. The field writers get their address from at(), which checks the range
 * first, and return the builder so that calls chain. The constructor and resize() both set the
 * length bytes, so a deliberately different bodyLength() has to come after the last resize().
 */
#include "ice/protocol/tests/support/WireBuilder.h"

#include "ice/protocol/FieldCodec.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{

namespace
{

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    throw std::invalid_argument(std::string("WireBuilder::fromHex: not a hexadecimal digit: ") + c);
}

}

WireBuilder::WireBuilder(char type, std::size_t size)
    : bytes_(size, '\0')
{
    if (size > 0)
        bytes_[0] = type;
    resize(size);
}

WireBuilder WireBuilder::fromHex(const std::string& hex)
{
    // The private default constructor gives an empty message without a header, so the pairs alone
    // decide the bytes.
    WireBuilder wire;
    // Holds the first digit of a pair until the second arrives; -1 means none is pending. "46"
    // keeps 4, then stores 4 << 4 | 6 = 0x46, while "4 6" throws at the blank.
    int high = -1;
    for (const char c : hex)
    {
        if (c == ' ')
        {
            if (high >= 0)
                throw std::invalid_argument("WireBuilder::fromHex: blank inside a pair");
            continue;
        }
        const int digit = hexDigit(c);
        if (high < 0)
        {
            high = digit;
            continue;
        }
        wire.bytes_.push_back(static_cast<char>(high << 4 | digit));
        high = -1;
    }
    if (high >= 0)
        throw std::invalid_argument("WireBuilder::fromHex: odd number of digits");
    return wire;
}

char* WireBuilder::at(std::size_t offset, std::size_t width)
{
    // The offset is compared first so that the unsigned subtraction cannot wrap. In 35 bytes,
    // offset 33 with width 4 fails because only 2 bytes remain.
    if (offset > bytes_.size() || width > bytes_.size() - offset)
    {
        throw std::out_of_range("WireBuilder: field at " + std::to_string(offset) + " of width " + std::to_string(width)
            + " does not fit a message of " + std::to_string(bytes_.size()) + " bytes");
    }
    return bytes_.data() + offset;
}

WireBuilder& WireBuilder::int8(std::size_t offset, std::int8_t value)
{
    *at(offset, 1) = static_cast<char>(value);
    return *this;
}

WireBuilder& WireBuilder::int16(std::size_t offset, std::int16_t value)
{
    // The width given to at() must match the size of the stored value, or the check covers the
    // wrong span.
    Wire::store(at(offset, 2), value);
    return *this;
}

WireBuilder& WireBuilder::uint16(std::size_t offset, std::uint16_t value)
{
    Wire::store(at(offset, 2), value);
    return *this;
}

WireBuilder& WireBuilder::int32(std::size_t offset, std::int32_t value)
{
    Wire::store(at(offset, 4), value);
    return *this;
}

WireBuilder& WireBuilder::int64(std::size_t offset, std::int64_t value)
{
    Wire::store(at(offset, 8), value);
    return *this;
}

WireBuilder& WireBuilder::byte(std::size_t offset, char value)
{
    *at(offset, 1) = value;
    return *this;
}

WireBuilder& WireBuilder::flag(std::size_t offset, bool value)
{
    return byte(offset, value ? 'Y' : 'N');
}

WireBuilder& WireBuilder::text(std::size_t offset, const std::string& value, std::size_t width)
{
    if (value.size() > width)
        throw std::invalid_argument("WireBuilder::text: \"" + value + "\" is wider than " + std::to_string(width));
    char* field = at(offset, width);
    // Clearing the whole field first removes the tail of a longer text written earlier.
    std::fill(field, field + width, '\0');
    std::copy(value.begin(), value.end(), field);
    return *this;
}

WireBuilder& WireBuilder::bytes(std::size_t offset, const std::string& raw)
{
    char* field = at(offset, raw.size());
    if (!raw.empty())
        std::memcpy(field, raw.data(), raw.size());
    return *this;
}

WireBuilder& WireBuilder::resize(std::size_t size)
{
    bytes_.resize(size, '\0');
    // A 35-byte message gets 32; below 3 bytes the subtraction would wrap, hence the 0.
    const std::uint16_t length = size >= 3 ? static_cast<std::uint16_t>(size - 3) : 0;
    char header[2];
    Wire::store(header, length);
    for (std::size_t i = 1; i < 3 && i < size; ++i)
        bytes_[i] = header[i - 1];
    return *this;
}

WireBuilder& WireBuilder::bodyLength(std::uint16_t length)
{
    Wire::store(at(1, 2), length);
    return *this;
}

std::vector<char> WireBuilder::exact(std::size_t size) const
{
    std::vector<char> copy(size, '\0');
    // Copies the smaller of both sizes; the rest of a longer buffer keeps its zeros.
    const std::size_t kept = size < bytes_.size() ? size : bytes_.size();
    if (kept > 0)
        std::memcpy(copy.data(), bytes_.data(), kept);
    return copy;
}

}
}
}
}
}
