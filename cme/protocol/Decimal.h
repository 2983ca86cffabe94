// Decimal numbers as the exchange sends them, and their text.
//
// Decimal is a mantissa and a power-of-ten exponent, not normalised, compared
// by value. FixedPointDecimal carries the exponent in its type (PRICE9 and
// DecimalQty fields). The text routines append to a caller's string and never
// clear it; they allocate nothing beyond the string's growth.
//
// Thread safety: values and reentrant functions.
#pragma once

#include "cme/protocol/IntegralConstant.h"
#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

struct QUARN_API Decimal
{
    constexpr Decimal() noexcept
        : mantissa(0)
        , exponent(0)
    {
    }

    constexpr Decimal(std::int64_t mantissaValue, std::int32_t exponentValue) noexcept
        : mantissa(mantissaValue)
        , exponent(exponentValue)
    {
    }

    // Orders two values exactly, whatever their exponents: negative when
    // left < right, zero when equal, positive when left > right. Never fails.
    static int compare(const Decimal& left, const Decimal& right) noexcept;

    // value = mantissa × 10^exponent
    std::int64_t mantissa;
    std::int32_t exponent;
};

// Comparisons by value: 1200 × 10^-2 equals 12 × 10^0. Prices of one
// message generation share their exponent, so that case skips the scaling.
inline bool operator==(const Decimal& left, const Decimal& right) noexcept
{
    if (left.exponent == right.exponent)
        return left.mantissa == right.mantissa;
    return Decimal::compare(left, right) == 0;
}

inline bool operator!=(const Decimal& left, const Decimal& right) noexcept
{
    return !(left == right);
}

inline bool operator<(const Decimal& left, const Decimal& right) noexcept
{
    if (left.exponent == right.exponent)
        return left.mantissa < right.mantissa;
    return Decimal::compare(left, right) < 0;
}

inline bool operator<=(const Decimal& left, const Decimal& right) noexcept
{
    if (left.exponent == right.exponent)
        return left.mantissa <= right.mantissa;
    return Decimal::compare(left, right) <= 0;
}

// A decimal whose exponent is fixed by the type (Exponent is an
// IntegralConstant); only the mantissa is stored.
template <typename Mantissa, typename Exponent>
class FixedPointDecimal
{
public:
    using MantissaType = Mantissa;
    using ExponentType = Exponent;

    constexpr FixedPointDecimal() noexcept
        : mantissa_(0)
    {
    }

    constexpr explicit FixedPointDecimal(Mantissa mantissa) noexcept
        : mantissa_(mantissa)
    {
    }

    constexpr Mantissa mantissa() const noexcept { return mantissa_; }
    static constexpr typename Exponent::ValueType exponent() noexcept { return Exponent::value_; }
    constexpr Decimal toDecimal() const noexcept { return Decimal(mantissa_, Exponent::value_); }

private:
    Mantissa mantissa_;
};

// PRICE9: 64-bit mantissa, exponent -9.
using Price9 = FixedPointDecimal<long, IntegralConstant<signed char, -9>>;
// DecimalQty: 32-bit mantissa, exponent -4.
using DecimalQty = FixedPointDecimal<int, IntegralConstant<signed char, -4>>;

// How a number is laid out in a fixed-width column.
struct QUARN_API FormatSpec
{
    // Minimum characters of the whole rendering; shorter ones are filled in front.
    unsigned long width = 0;
    // Decimals: exact fraction digits (0: no point). Integers: minimum digits.
    unsigned long precision = 0;
    char filler = ' ';
};

// Appends the plain text of mantissa × 10^exponent: no exponent notation, no
// trailing fraction zeros, "0" for zero ((12345, -2) gives 123.45, (5, 2) 500).
QUARN_API void decimalToStr(std::string& out, long mantissa, int exponent);

// Appends the text with exactly spec.precision fraction digits (cut off,
// never rounded), filled in front with spec.filler up to spec.width
// characters; a longer text is written whole.
QUARN_API void decimalToStr(std::string& out, const FormatSpec& spec, long mantissa, int exponent);

// The dimensions of the plain text: 1 when negative, the integer digits (at
// least 1) and the significant fraction digits (0 when there is no point).
QUARN_API void measureDecimal(long mantissa, int exponent, unsigned long& negative, unsigned long& integerDigits,
                              unsigned long& fractionDigits);

}
