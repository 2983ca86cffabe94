// A price as an integer mantissa over a denominator.
//
// Thread safety: a plain value.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API Rational
{
public:
    // A mantissa equal to this marks an absent price.
    static constexpr std::int64_t NO_VALUE = std::numeric_limits<std::int64_t>::min();

    // An absent price: NO_VALUE over 1.
    Rational() noexcept
        : mantissa(NO_VALUE)
        , denominator(1)
    {
    }

    Rational(std::int64_t priceMantissa, std::uint32_t priceDenominator) noexcept
        : mantissa(priceMantissa)
        , denominator(priceDenominator)
    {
    }

    // "NoValue" for an absent price; otherwise the quotient in fixed notation
    // with up to 15 digits (12345 over 100 gives 123.45, 5 over 1 gives 5.0).
    // A zero denominator, or a quotient above 10^15 in magnitude, gives
    // "<mantissa>/<denominator>". Throws only std::bad_alloc.
    std::string toString() const;

    // The price in units of 1/denominator.
    std::int64_t mantissa;
    std::uint32_t denominator;
};

// The order of prices (the key order of price-level maps): by the mantissas
// when the denominators are equal, otherwise by the cross products, computed
// in 128 bits so that no pair of values can overflow. NO_VALUE takes part as
// the number it is.
inline bool operator<(const Rational& a, const Rational& b) noexcept
{
    __extension__ typedef __int128 Wide;
    if (a.denominator == b.denominator)
        return a.mantissa < b.mantissa;
    return static_cast<Wide>(a.mantissa) * b.denominator < static_cast<Wide>(b.mantissa) * a.denominator;
}

inline bool operator>(const Rational& a, const Rational& b) noexcept
{
    return b < a;
}

// Writes toString() to the stream.
QUARN_API std::ostream& operator<<(std::ostream& out, const Rational& value);

}
}
}

namespace Util
{

class TextBuilder;

// "NoValue" or the quotient; never throws (see Rational::toString).
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::Rational& value);

}
}
