// What the product and strategy definitions of the TCP session share: the
// length-prefixed list entries (legs, hedges, block details) and the tagged
// optional fields that end every definition.
//
// A list entry begins with one length byte n that counts the whole entry, the
// length byte included; the next entry begins n bytes further on. An entry
// table lists its fields as F(member, Kind, offset) for the fields every entry
// has and O(member, Kind, offset) for those that become present, offsets
// counted from the length byte. A field is decoded only when n covers it
// whole; a field that n does not cover keeps its default (0, or absent).
//
// The optional-field block is a signed 16-bit count, then that many fields,
// each a signed 16-bit tag, a signed 16-bit length l and l bytes of value.
// A tag table lists the tags one message knows as T(tag, member, Kind) in tag
// order; each becomes an OptionalField member. A Kind of fixed width accepts
// only that length; FieldKinds::TagText takes any length.
//
// Thread safety: plain values.
#pragma once

#include "ice/protocol/Date.h"
#include "ice/protocol/MessageLayout.h"

#include <cstddef>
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
namespace FieldKinds
{

// A character code in two bytes, the low-order byte first: "K" and a zero
// byte is 'K', "AA" is 0x4141. 0 by default.
template <typename E> struct Code2
{
    using Type = typename E::Enum;
    static constexpr std::size_t WIDTH = 2;
    static constexpr Type initial() noexcept { return static_cast<Type>(0); }
};

// The value of a tagged text field: its width is the announced length (WIDTH
// 0 stands for any length). The bytes up to the first NUL.
struct TagText
{
    using Type = std::string;
    static constexpr std::size_t WIDTH = 0;
    static Type initial() { return Type(); }
};

// A date as three unsigned 16-bit numbers, year, month and day. When all
// three are non-zero it is the checked Date of them (an impossible date throws
// Quarn::OutOfRangeException naming "year", "month" or "day"); otherwise the
// default Date. Prints YYYYMMDD.
struct TagDate
{
    using Type = ::Quarn::ICE::iMpact::MarketData::Date;
    static constexpr std::size_t WIDTH = 6;
    static Type initial() { return Type(); }
};

}

// Row expanders: the optional member of an entry row O(...) or a tag row.
#define QUARN_ICE_OPTIONAL_FIELD_MEMBER(name, Kind, offset)                                                            \
    ::Quarn::ICE::iMpact::MarketData::OptionalField<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::Type> name;
#define QUARN_ICE_TAG_MEMBER(tag, name, Kind) QUARN_ICE_OPTIONAL_FIELD_MEMBER(name, Kind, tag)

// Tags that several definitions carry.
#define QUARN_ICE_TAG_NUM_OF_CYCLES(T) T(38, numOfCycles, Int16)
#define QUARN_ICE_TAG_OVERRIDE_BLOCK_MIN(T) T(42, overrideBlockMin, Flag)

// Block detail entry of every definition. 12 bytes.
// |0 length|1 blockType|2 tradeType (low-order byte first)|4 minQty|12
#define QUARN_ICE_BLOCK_DETAIL_FIELDS(F, O)                                                                            \
    F(blockType, ByteEnum<BlockType>, 1)                                                                               \
    F(tradeType, Code2<OffMarketTradeType>, 2)                                                                         \
    F(minQty, Int64, 4)

// Declares, inside a definition class, the nested entry class Entry from its
// entry table: the members at their defaults and toString, which gives
// "<Outer>::<Entry> [<field>=<value>; ...]" with every F field and the
// present O fields, in table order. Its append operator is declared with
// QUARN_ICE_DECLARE_APPEND(Outer::Entry).
#define QUARN_ICE_DECLARE_ENTRY(Entry, FIELDS)                                                                         \
    class QUARN_API Entry                                                                                              \
    {                                                                                                                  \
    public:                                                                                                            \
        static constexpr FieldSpan layout_[] = {FIELDS(QUARN_ICE_FIELD_SPAN, QUARN_ICE_FIELD_SPAN)};                   \
        static_assert(layoutIsOrdered(layout_, 1), #Entry ": fields overlap, are out of order or start before 1");     \
                                                                                                                       \
        std::string toString() const;                                                                                  \
                                                                                                                       \
        FIELDS(QUARN_ICE_FIELD_MEMBER, QUARN_ICE_OPTIONAL_FIELD_MEMBER)                                                \
    };

}
}
}
}
