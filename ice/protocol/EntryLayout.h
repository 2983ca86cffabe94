// Layout tables of the length-prefixed list entries of the definition
// messages (legs, hedges).
//
// An entry on the wire starts with a length byte that counts the whole entry,
// itself included; its fields follow at fixed places, and a field is decoded
// only when the length covers it whole. The table of an entry is an X-macro
// taking two row expanders, F for the plain fields and O for the optional
// ones, with rows F(member, Kind, offset) in wire order, offsets counted from
// the length byte:
//
//   #define MY_LEG_FIELDS(F, O) F(marketId, Int32, 1) F(side, CharEnum<Side>, 5) O(strategyCode, Int16, 6)
//
// A plain member keeps its kind's default when the entry does not cover it;
// an optional member (OptionalField) becomes present only when it is covered.
// The decoding and text walks over such a table are in EntryCodec.h.
//
// Thread safety: entries are plain values.
#pragma once

#include "ice/protocol/MessageLayout.h"

// Declares the member of an optional row.
#define QUARN_ICE_OPTIONAL_FIELD_MEMBER(name, Kind, offset)                                                            \
    ::Quarn::ICE::iMpact::MarketData::OptionalField<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::Type> name;

// Declares every member of an entry table, in table order.
#define QUARN_ICE_ENTRY_MEMBERS(FIELDS) FIELDS(QUARN_ICE_FIELD_MEMBER, QUARN_ICE_OPTIONAL_FIELD_MEMBER)

// The spans of an entry table as a braced list, for a constexpr FieldSpan
// array.
#define QUARN_ICE_ENTRY_SPANS(FIELDS) {FIELDS(QUARN_ICE_FIELD_SPAN, QUARN_ICE_FIELD_SPAN)}
