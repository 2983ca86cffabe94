// SpecialField ('b'): alternative prices and the all-or-none flag of a
// market, sent as tagged fields. It carries no market id.
//
//   |0 'b'|1 body length|3 count|4 tag|5 length l|7 value (l bytes)|7+l tag|...
//
// The count is a signed byte (0 or negative: no fields). Every field is a tag
// byte, a signed 16-bit big-endian length and that many bytes of value. The
// tags of the table below fill their member and make it present; any other
// tag is skipped by its length.
//
// Thread safety: a plain value (MessageLayout.h).
#pragma once

#include "ice/protocol/MessageLayout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// clang-format off
// X(tag, member, kind): the value of each tag is exactly one field of its kind.
#define QUARN_ICE_SPECIAL_FIELD_TAGS(X)                                                                                \
    X(1, altPrice, Int64)                                                                                              \
    X(2, altHighPrice, Int64)                                                                                          \
    X(3, altLowPrice, Int64)                                                                                           \
    X(4, altVWAP, Int64)                                                                                               \
    X(5, altLastTradePrice, Int64)                                                                                     \
    X(6, aon, Flag)
// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

#define QUARN_ICE_SPECIAL_FIELD_MEMBER(tag, name, Kind) OptionalField<FieldKinds::Kind::Type> name;

class QUARN_API SpecialField
{
public:
    static constexpr char messageType_ = 'b';
    static constexpr const char* messageName_ = "SpecialField";
    // Type, body length and count.
    static constexpr std::size_t minimumSize_ = 4;

    // No member present.
    SpecialField() = default;
    // Decodes at once, throwing as deserialize.
    SpecialField(const char* data, std::size_t size) { deserialize(data, size); }

    // Makes every member absent.
    void reset() noexcept;

    // `data` points at the type byte; `size` counts the bytes that may be
    // read from there. Makes every member absent, then reads the count and
    // walks that many fields; bytes after them are ignored, and a tag that
    // comes twice leaves the later value. Throws Error (source "FieldParser",
    // code Generic):
    //   "Not enough data to parse SpecialField message body. Got <size> bytes,
    //   but expected <n>." when the head (n = 4), a tag (n = its offset + 1),
    //   a length (n = its offset + 2 + 1) or a value, of any tag (n = the end
    //   of the value), lies beyond size; also for a negative length (n = the
    //   offset after the length);
    //   "Unexpected length for optional field <member> in SpecialField message
    //   body. Got <l> bytes, but expected <8 or 1>." for a known tag of
    //   another length.
    // Members made present before a failure stay present.
    void deserialize(const char* data, std::size_t size);

    // "SpecialField [" then "; <member>=<value>" for each present member in
    // tag order, then "]": the separator stands before the first member too.
    std::string toString() const;

    QUARN_ICE_SPECIAL_FIELD_TAGS(QUARN_ICE_SPECIAL_FIELD_MEMBER)
};

#undef QUARN_ICE_SPECIAL_FIELD_MEMBER

template <> struct HasStreamOutput<SpecialField> : std::true_type
{
};

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::SpecialField& message);

}
}
