// The MDP 3.0 field encodings as types, for the layout tables of the message
// views (MessageLayout.h).
//
// A row of a layout table names its encoding; the encoding says what the
// accessor hands out and how many wire bytes the field takes:
//
//   Value                 the type handed out (int, Decimal, Timestamp, StrRef, ...)
//   size_                 wire bytes; 0 for a constant, which has none
//   optional_             whether the accessor reports absence
//   read(p)               the value of a required field at p
//   read(p, value)        for encodings with a null value: false (value
//                         untouched) when p holds the null, else true and the value
//
// Optional<E> marks a field of encoding E as optional; OptionalIf chooses per
// schema generation. The generation of a message fixes the exponent of its
// PRICE fields: -7 for the older templates (27 to 44), -9 for the newer ones
// (46 to 56). The readers are those of FieldReaders.h; nothing here checks
// bounds, the views do that where a block is entered.
//
// Thread safety: types and pure functions.
#pragma once

#include "cme/protocol/BitSets.h"
#include "cme/protocol/Decimal.h"
#include "cme/protocol/FieldReaders.h"
#include "cme/protocol/IntegralConstant.h"
#include "cme/protocol/MaturityMonthYear.h"
#include "cme/protocol/StrRef.h"
#include "cme/protocol/Timestamp.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Quarn::CME::Telq::Sbe
{

// Templates 4 to 44: PRICE fields carry exponent -7.
struct FirstGeneration
{
    static constexpr std::int32_t priceExponent_ = priceExponent;
    static constexpr bool first_ = true;
};

// Templates 46 to 56: PRICE9 fields carry exponent -9.
struct SecondGeneration
{
    static constexpr std::int32_t priceExponent_ = price9Exponent;
    static constexpr bool first_ = false;
};

// An integer of the wire type T (handed out as T); null is T's maximum
// (127, 255, INT32_MAX, UINT32_MAX, UINT64_MAX).
template <typename T>
struct Integer
{
    static_assert(std::is_integral_v<T>);
    using Value = T;
    static constexpr std::size_t size_ = sizeof(T);
    static constexpr bool optional_ = false;
    static constexpr T null_ = std::numeric_limits<T>::max();

    static Value read(const char* p) noexcept { return required<T>(p); }
    static bool read(const char* p, Value& value) noexcept { return optional<T>(p, null_, value); }
};

using Int8 = Integer<signed char>;
using UInt8 = Integer<unsigned char>;
using Int16 = Integer<short>;
using Int32 = Integer<int>;
using UInt32 = Integer<unsigned int>;
using UInt64 = Integer<unsigned long>;
static_assert(Int16::size_ == 2 && Int32::size_ == 4 && UInt32::size_ == 4 && UInt64::size_ == 8);

// PRICE or PRICE9: an int64 mantissa with the generation's exponent.
template <typename Generation>
struct Price
{
    using Value = Decimal;
    static constexpr std::size_t size_ = 8;
    static constexpr bool optional_ = false;
    static constexpr std::int32_t exponent_ = Generation::priceExponent_;

    static Value read(const char* p) noexcept { return price(p, exponent_); }
    static bool read(const char* p, Value& value) noexcept { return price(p, exponent_, value); }
};

// DecimalQty: an int32 mantissa with exponent -4.
struct DecimalQuantity
{
    using Value = Decimal;
    static constexpr std::size_t size_ = 4;
    static constexpr bool optional_ = false;
    static constexpr std::int32_t exponent_ = decimalQtyExponent;

    static Value read(const char* p) noexcept { return decimalQty(p); }
    static bool read(const char* p, Value& value) noexcept { return decimalQty(p, value); }
};

// UTCTimestamp: nanoseconds since 1970; never optional.
struct UtcTimestamp
{
    using Value = Timestamp;
    static constexpr std::size_t size_ = 8;
    static constexpr bool optional_ = false;

    static Value read(const char* p) noexcept { return utcTimestamp(p); }
};

// LocalMktDate: days since 1970 as the Timestamp of that midnight; every
// field of this encoding is optional.
struct LocalMktDate
{
    using Value = Timestamp;
    static constexpr std::size_t size_ = 2;
    static constexpr bool optional_ = false;

    static bool read(const char* p, Value& value) noexcept { return localMktDate(p, value); }
};

// MaturityMonthYear: five bytes, absent when the year is 65535; every field
// of this encoding is optional.
struct Maturity
{
    using Value = MaturityMonthYear;
    static constexpr std::size_t size_ = 5;
    static constexpr bool optional_ = false;

    static bool read(const char* p, Value& value) noexcept { return maturityMonthYear(p, value); }
};

// One plain character.
struct Char
{
    using Value = char;
    static constexpr std::size_t size_ = 1;
    static constexpr bool optional_ = false;

    static Value read(const char* p) noexcept { return required<char>(p); }
};

// Text of Width bytes: the bytes before the first NUL, at most Width.
template <std::size_t Width>
struct Text
{
    using Value = StrRef;
    static constexpr std::size_t size_ = Width;
    static constexpr bool optional_ = false;

    static Value read(const char* p) noexcept { return text(p, Width); }
};

// A one-byte enumeration (the struct E of Enumerations.h), integer- or
// character-coded; null 255 where optional.
template <typename E>
struct Enumeration
{
    using Value = typename E::Enum;
    static constexpr std::size_t size_ = 1;
    static constexpr bool optional_ = false;

    static Value read(const char* p) noexcept { return enumeration<E>(p); }
    static bool read(const char* p, Value& value) noexcept { return enumeration<E>(p, value); }
};

// A bit set (the class B of BitSets.h); never optional.
template <typename B>
struct BitSet
{
    using Value = B;
    static constexpr std::size_t size_ = sizeof(typename B::ValueType);
    static constexpr bool optional_ = false;

    static Value read(const char* p) noexcept { return bitSet<B>(p); }
};

// A value fixed by the template; no wire bytes.
template <typename T, T v>
struct Constant
{
    using Value = IntegralConstant<T, v>;
    static constexpr std::size_t size_ = 0;
    static constexpr bool optional_ = false;

    static Value read(const char*) noexcept { return Value(); }
};

// A field of encoding E that may hold E's null value.
template <typename E>
struct Optional : E
{
    static constexpr bool optional_ = true;
};

// A field optional in one generation and required in the other.
template <bool isOptional, typename E>
using OptionalIf = std::conditional_t<isOptional, Optional<E>, E>;

}
