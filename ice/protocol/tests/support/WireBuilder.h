// Test encoder of ICE messages: a zero-filled message with its header, into
// which fields are written big-endian at the offsets of the layout tables.
//
//   const WireBuilder wire = WireBuilder('F', 35).int32(3, 7).int64(7, -2);
//   DeleteOrder message(wire.data(), wire.size());
//
// Offsets count from the type byte, as in the layouts. A write that would end
// beyond the message throws std::out_of_range, so a fixture cannot silently
// fall short; resize() first to lengthen a variable message. exact() gives a
// copy in a buffer of exactly the asked size, so that a decoder reading one
// byte too far trips AddressSanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

class WireBuilder
{
public:
    // `size` bytes: `type` at 0, size - 3 as the 16-bit body length at 1 (0
    // when size is below 3; the header is cut to what fits), zeros elsewhere.
    WireBuilder(char type, std::size_t size);

    // Raw bytes written as hexadecimal pairs; blanks between pairs are
    // skipped. No header is added. Throws std::invalid_argument for any other
    // character or an odd digit count.
    static WireBuilder fromHex(const std::string& hex);

    WireBuilder& int8(std::size_t offset, std::int8_t value);
    WireBuilder& int16(std::size_t offset, std::int16_t value);
    WireBuilder& uint16(std::size_t offset, std::uint16_t value);
    WireBuilder& int32(std::size_t offset, std::int32_t value);
    WireBuilder& int64(std::size_t offset, std::int64_t value);
    // One byte as given: a character, an enumeration code, a flag byte.
    WireBuilder& byte(std::size_t offset, char value);
    // 'Y' for true, 'N' for false.
    WireBuilder& flag(std::size_t offset, bool value);
    // The text followed by zero bytes up to `width`; a text longer than the
    // width throws std::invalid_argument.
    WireBuilder& text(std::size_t offset, const std::string& value, std::size_t width);
    // The bytes of `raw` as they are.
    WireBuilder& bytes(std::size_t offset, const std::string& raw);
    // Changes the size (new bytes are zero) and rewrites the body length.
    WireBuilder& resize(std::size_t size);
    // Overwrites the body length field only.
    WireBuilder& bodyLength(std::uint16_t length);

    const char* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    const std::vector<char>& buffer() const noexcept { return bytes_; }

    // The first `size` bytes (padded with zeros when size exceeds the message)
    // in a buffer of exactly that size.
    std::vector<char> exact(std::size_t size) const;

private:
    WireBuilder() = default;
    char* at(std::size_t offset, std::size_t width);

    std::vector<char> bytes_;
};

}
}
}
}
}
