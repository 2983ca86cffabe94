// IntegralConstant<T, v>: a value fixed by its type.
//
// Fields that a template defines as constant occupy no wire bytes; their
// accessors return an IntegralConstant, and fixed-exponent decimals carry
// their exponent as one.
#pragma once

namespace Quarn::CME::Telq
{

template <typename T, T v>
struct IntegralConstant
{
    using ValueType = T;
    static constexpr T value_ = v;

    constexpr operator T() const noexcept { return v; }
    constexpr T operator()() const noexcept { return v; }
};

}
