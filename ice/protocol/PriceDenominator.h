// The price denominator of a definition: a digit character d that stands for
// the divisor 10^d of every price of the market.
//
// Computed in integers, so each digit gives its exact power of ten (no
// rounding through floating point).
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// 10 to the power of the digit '0' to '9' into `power`, and true; false (with
// `power` untouched) for any other character.
inline bool priceDenominatorOfDigit(char digit, std::int32_t& power) noexcept
{
    if (digit < '0' || digit > '9')
        return false;
    std::int32_t value = 1;
    for (char d = '0'; d < digit; ++d)
        value *= 10;
    power = value;
    return true;
}

}
}
}
}
