// Readers of the MDP 3.0 field encodings, shared by every message view.
//
// Each reads at a pointer inside a block that has been bounds-checked where it
// was entered (message root or group entry), so none checks again. Required
// fields are returned by value; an optional field's reader takes an
// out-parameter and returns false, leaving it untouched, when the wire holds
// the encoding's null value.
//
// Thread safety: pure functions.
#pragma once

#include "cme/protocol/Decimal.h"
#include "cme/protocol/MaturityMonthYear.h"
#include "cme/protocol/StrRef.h"
#include "cme/protocol/Timestamp.h"
#include "cme/protocol/WireFormat.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Quarn::CME::Telq::Sbe
{

// Null values of the optional encodings.
inline constexpr std::uint8_t nullUInt8 = 255;
inline constexpr std::int8_t nullInt8 = 127;
inline constexpr std::int32_t nullInt32 = std::numeric_limits<std::int32_t>::max();
inline constexpr std::uint32_t nullUInt32 = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t nullUInt64 = std::numeric_limits<std::uint64_t>::max();
// PRICE and PRICE9 mantissas.
inline constexpr std::int64_t nullPrice = std::numeric_limits<std::int64_t>::max();
// DecimalQty mantissas.
inline constexpr std::int32_t nullDecimalQty = std::numeric_limits<std::int32_t>::max();
// LocalMktDate day counts.
inline constexpr std::uint16_t nullLocalMktDate = 0xFFFF;
// Optional enumerations.
inline constexpr std::uint8_t nullEnumeration = 255;

inline constexpr std::int32_t priceExponent = -7;
inline constexpr std::int32_t price9Exponent = -9;
inline constexpr std::int32_t decimalQtyExponent = -4;
inline constexpr std::uint64_t nanosecondsPerDay = 86400000000000ull;

template <typename T>
inline T required(const char* p) noexcept
{
    return loadLittleEndian<T>(p);
}

template <typename T>
inline bool optional(const char* p, T null, T& value) noexcept
{
    const T wire = loadLittleEndian<T>(p);
    if (wire == null)
        return false;
    value = wire;
    return true;
}

// PRICE (exponent -7) or PRICE9 (exponent -9).
inline Decimal price(const char* p, std::int32_t exponent) noexcept
{
    return Decimal(loadLittleEndian<std::int64_t>(p), exponent);
}

inline bool price(const char* p, std::int32_t exponent, Decimal& value) noexcept
{
    const std::int64_t mantissa = loadLittleEndian<std::int64_t>(p);
    if (mantissa == nullPrice)
        return false;
    value = Decimal(mantissa, exponent);
    return true;
}

inline Decimal decimalQty(const char* p) noexcept
{
    return Decimal(loadLittleEndian<std::int32_t>(p), decimalQtyExponent);
}

inline bool decimalQty(const char* p, Decimal& value) noexcept
{
    const std::int32_t mantissa = loadLittleEndian<std::int32_t>(p);
    if (mantissa == nullDecimalQty)
        return false;
    value = Decimal(mantissa, decimalQtyExponent);
    return true;
}

inline Timestamp utcTimestamp(const char* p) noexcept
{
    return Timestamp(loadLittleEndian<std::uint64_t>(p));
}

// Days since 1970 as the Timestamp of that day's midnight.
inline bool localMktDate(const char* p, Timestamp& value) noexcept
{
    const std::uint16_t days = loadLittleEndian<std::uint16_t>(p);
    if (days == nullLocalMktDate)
        return false;
    value = Timestamp(days * nanosecondsPerDay);
    return true;
}

// |0 year u16 |2 month u8 |3 day u8 |4 week u8 |; absent when the year is 65535.
inline bool maturityMonthYear(const char* p, MaturityMonthYear& value) noexcept
{
    const std::uint16_t year = loadLittleEndian<std::uint16_t>(p);
    if (year == MaturityMonthYear::nullYear_)
        return false;
    value = MaturityMonthYear(year, loadLittleEndian<std::uint8_t>(p + 2), loadLittleEndian<std::uint8_t>(p + 3),
                              loadLittleEndian<std::uint8_t>(p + 4));
    return true;
}

// A fixed-width text field: its bytes up to the first NUL.
inline StrRef text(const char* p, std::size_t width) noexcept
{
    return StrRef::fixedWidth(p, width);
}

// An enumeration (the struct E) from its one wire byte, integer- or
// character-coded: the byte is widened as unsigned, so every byte gives a
// value of 0 to 255.
template <typename E>
inline typename E::Enum enumeration(const char* p) noexcept
{
    return static_cast<typename E::Enum>(loadLittleEndian<std::uint8_t>(p));
}

// An optional integer-coded enumeration: absent at 255.
template <typename E>
inline bool enumeration(const char* p, typename E::Enum& value) noexcept
{
    const std::uint8_t wire = loadLittleEndian<std::uint8_t>(p);
    if (wire == nullEnumeration)
        return false;
    value = static_cast<typename E::Enum>(wire);
    return true;
}

// A bit set (the class B) from its wire bits.
template <typename B>
inline B bitSet(const char* p) noexcept
{
    return B(loadLittleEndian<typename B::ValueType>(p));
}

}
