// FragmentWrapper ('Z'): one piece of a message too long for one packet. The
// feed collects the pieces and decodes the whole message when the last one
// has arrived; the first piece (offset 0) begins with the wrapped message's
// own type byte.
//
//   |0 'Z'|1 body length|3 totalLength|5 fragmentOffset|7 fragmentLength|9 fragmentBytes (fragmentLength)
//
// The three lengths are signed 16-bit big-endian numbers.
//
// Thread safety: a plain value (MessageLayout.h). There is no stream operator.
#pragma once

#include "ice/protocol/MessageLayout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// clang-format off
#define QUARN_ICE_FRAGMENT_WRAPPER_FIELDS(F)                                                                           \
    F(totalLength, Int16, 3)                                                                                           \
    F(fragmentOffset, Int16, 5)                                                                                        \
    F(fragmentLength, Int16, 7)
// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API FragmentWrapper
{
public:
    static constexpr char messageType_ = 'Z';
    static constexpr const char* messageName_ = "FragmentWrapper";
    static constexpr FieldSpan layout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_FRAGMENT_WRAPPER_FIELDS);
    // The head up to the fragment's bytes.
    static constexpr std::size_t minimumSize_ = layoutEnd(layout_);

    // All lengths 0, no bytes.
    FragmentWrapper() = default;
    // Decodes at once, throwing as deserialize.
    FragmentWrapper(const char* data, std::size_t size) { deserialize(data, size); }

    // Nothing: every decode overwrites every field.
    void reset() noexcept { }

    // `data` points at the type byte; `size` counts the bytes that may be
    // read from there. Reads the three lengths and copies fragmentLength
    // bytes from offset 9 into fragmentBytes, which takes exactly that size
    // (its capacity is kept for the next piece). Throws Error (source
    // "FieldParser", code Generic), changing nothing:
    //   "Not enough data to parse FragmentWrapper message body. Got <size>
    //   bytes, but expected 9." for fewer than 9 bytes;
    //   "... but expected at least <9 + fragmentLength>." when the piece runs
    //   beyond size, and for a negative fragmentLength (the top bit of the
    //   field set), where the length is named as the unsigned number.
    void deserialize(const char* data, std::size_t size);

    // "FragmentWrapper [totalLength=<n>; fragmentOffset=<n>; fragmentLength=<n>;
    // fragmentBytes=<Base64 of the bytes>]".
    std::string toString() const;

    QUARN_ICE_FRAGMENT_WRAPPER_FIELDS(QUARN_ICE_FIELD_MEMBER)
    std::vector<unsigned char> fragmentBytes;
};

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::FragmentWrapper& message);

}
}
