/*
 * Checks that a Rational orders by value across different denominators and that the absent value
 * sorts below real prices. Each pair is tested with both operators and both operand orders, so <
 * and > cannot disagree.
 */
#include "ice/protocol/Rational.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t MAX_DENOMINATOR = std::numeric_limits<std::uint32_t>::max();

TEST(Rational, DefaultIsAbsent)
{
    const Rational absent;
    EXPECT_EQ(absent.mantissa, Rational::NO_VALUE);
    EXPECT_EQ(absent.denominator, 1u);
    EXPECT_EQ(Rational::NO_VALUE, std::numeric_limits<std::int64_t>::min());
}

TEST(Rational, Ordering)
{
    struct Case
    {
        const char* name;
        Rational a;
        Rational b;
        bool less;
        bool greater;
    };
    // With positive denominators a/b < c/d amounts to a*d < c*b: 3/4 against 6/8 gives 24 on both
    // sides, so neither is less. Two absent values tie only over the same denominator; otherwise
    // the one over 1 is lower, as -2^63 is below -2^63 / 100.
    const Case cases[] = {
        {"same denominator", {149, 100}, {150, 100}, true, false},
        {"different denominators", {150, 100}, {2, 1}, true, false},
        {"equal value, different denominators", {3, 4}, {6, 8}, false, false},
        {"equal", {5, 1}, {5, 1}, false, false},
        {"negative against positive", {-25, 10}, {1, 1000}, true, false},
        {"both negative", {-3, 2}, {-1, 1}, true, false},
        // The cross products below overflow 64 bits.
        {"large mantissas", {MAX, 3}, {MAX / 2, 1}, true, false},
        {"large mantissas, near equal", {MAX, MAX_DENOMINATOR}, {MAX - 1, MAX_DENOMINATOR - 1}, true, false},
        {"absent below a price", {Rational::NO_VALUE, 1}, {5, 100}, true, false},
        {"absent below the lowest price", {Rational::NO_VALUE, 1}, {-MAX, 1}, true, false},
        {"absent against absent, different denominators", {Rational::NO_VALUE, 1}, {Rational::NO_VALUE, 100}, true,
            false},
        {"absent against absent", Rational(), Rational(), false, false},
        {"largest against largest", {MAX, 1}, {MAX, MAX_DENOMINATOR}, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.a > c.b, c.greater);
        EXPECT_EQ(c.b > c.a, c.less);
        EXPECT_EQ(c.b < c.a, c.greater);
    }
}

}
}
