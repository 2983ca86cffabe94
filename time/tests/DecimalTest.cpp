/*
 * Checks the 128-bit Decimal from its bit encoding up to arithmetic, rounding, conversion and
 * comparison. Results are mostly compared as text: the raw sign, coefficient and exponent where
 * the representation matters, the printed number where only the value does. NaNs and infinities
 * are built directly from their words. Random tests use fixed seeds, so a failure repeats, and the
 * comparison operators are measured against the decimal library itself.
 */
#include "foundation/Decimal.h"

#include "foundation/DecimalLibrary.h"
#include "foundation/DecimalTraits.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace
{

using namespace Quarn;

// Uses the printed form, for tests in which the value counts and not the coefficient and exponent
// that hold it.
std::string text(const Decimal& d)
{
    std::string s;
    DecimalTraits::toString(d, s);
    return s;
}

// "sign coefficientHigh:coefficientLow E exponent" of unpack.
std::string unpacked(const Decimal& d)
{
    signed char sign = 0;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    int exponent = 0;
    d.unpack(&sign, &high, &low, &exponent);
    // The high coefficient word is printed in hexadecimal and the low one in decimal, so the two
    // halves do not read as one number. The longest text is about 50 characters and fits.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%d %llx:%llu E%d", sign, static_cast<unsigned long long>(high),
        static_cast<unsigned long long>(low), exponent);
    return buffer;
}

// Compares the words because == will not do here: it treats 1.50 and 1.5 as equal and a NaN as
// unequal to itself.
bool sameBits(const Decimal& a, const Decimal& b)
{
    return a.lowWord() == b.lowWord() && a.highWord() == b.highWord();
}

// fromWords takes the low word first and the high word, with sign and special bits, second.
const Decimal kQuietNaN = Decimal::fromWords(0, Decimal::nanBits_);
const Decimal kSignallingNaN = Decimal::fromWords(0, Decimal::signallingNanBits_);
const Decimal kInfinity = Decimal::fromWords(0, Decimal::specialBits_);

TEST(Decimal, UnpacksEveryEncodingKind)
{
    struct Case
    {
        const char* name;
        Decimal value;
        const char* expected;
    };
    // Finite values keep the exponent they were given. A coefficient of 10^34, one above 34 nines,
    // is non-canonical and reads as zero with its sign and exponent kept. The second finite form
    // reads as zero too, with exponent 6186 - 6176 = 10. For infinities and NaNs the high part is
    // the raw high word, sign bit included, the low part is the payload and the exponent comes out
    // as -6176. A payload too large to be canonical is cleared.
    const Case cases[] = {
        {"default is zero", Decimal(), "1 0:0 E0"},
        {"zero", Decimal(0L, 0), "1 0:0 E0"},
        {"negative", Decimal(-5L, 0), "-1 0:5 E0"},
        {"keeps the representation", Decimal(150L, -2), "1 0:150 E-2"},
        {"most negative mantissa", Decimal(LONG_MIN, -9), "-1 0:9223372036854775808 E-9"},
        {"largest mantissa", Decimal(LONG_MAX, 6111), "1 0:9223372036854775807 E6111"},
        {"smallest exponent", Decimal(1L, -6176), "1 0:1 E-6176"},
        {"34-digit coefficient", Decimal(1, 0x1ED09BEAD87C0ul, 0x378D8E63FFFFFFFFul, 3),
            "1 1ed09bead87c0:4003012203950112767 E3"},
        {"non-canonical coefficient", Decimal(-1, 0x1ED09BEAD87C0ul, 0x378D8E6400000000ul, 3), "-1 0:0 E3"},
        {"second finite form", Decimal::fromWords(99, 0x6000000000000000ull | (6186ull << 47)), "1 0:0 E10"},
        {"infinity", kInfinity, "1 7800000000000000:0 E-6176"},
        {"negative infinity", -kInfinity, "-1 f800000000000000:0 E-6176"},
        {"quiet NaN with payload", Decimal::fromWords(123, Decimal::nanBits_ | 5), "1 7c00000000000005:123 E-6176"},
        {"negative signalling NaN", Decimal::fromWords(7, Decimal::signBit_ | Decimal::signallingNanBits_),
            "-1 fe00000000000000:7 E-6176"},
        {"NaN with non-canonical payload", Decimal::fromWords(0, Decimal::nanBits_ | 0x314DC6448D94ull),
            "1 7c00000000000000:0 E-6176"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unpacked(c.value), c.expected);
    }
}

TEST(Decimal, PackingRefusesWhatTheEncodingCannotHold)
{
    // Exponents run from -6176 to 6111; these lines try one step past each end.
    EXPECT_THROW(Decimal(1L, -6177), OutOfRangeException);
    EXPECT_THROW(Decimal(1L, 6112), OutOfRangeException);
    EXPECT_THROW(Decimal(1L, INT_MIN), OutOfRangeException);
    EXPECT_THROW(Decimal(1, 0ul, 1ul, 6112), OutOfRangeException);
    // The high part of the coefficient has 49 bits, and this value is 2^49.
    EXPECT_THROW(Decimal(1, 0x2000000000000ul, 0ul, 0), OutOfRangeException); // 50 bits
    try
    {
        Decimal(7L, 7000);
        FAIL() << "no exception";
    }
    catch (const OutOfRangeException& e)
    {
        // The exception must also name the offending argument.
        EXPECT_EQ(e.valueName(), "exponent");
    }
    // The unsigned long selects the constructor that takes a number of decimal places, not an
    // exponent. It refuses 6112 although -6112 would be a valid exponent.
    EXPECT_THROW(Decimal(1.0, 6112ul), OutOfRangeException);

    // The packing constructor is the inverse of unpack for finite values.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 1000; ++i)
    {
        const signed char sign = (rng() & 1) ? -1 : 1;
        // Staying strictly below the high word of 34 nines keeps the coefficient canonical for
        // every low word. Otherwise unpack would return zero and the round trip would fail.
        const unsigned long high = rng() % 0x1ED09BEAD87C0ul;
        const unsigned long low = rng();
        // 12288 exponents starting at -6176 end at -6176 + 12287 = 6111, so the whole range can
        // occur.
        const int exponent = -6176 + static_cast<int>(rng() % 12288);
        const Decimal d(sign, high, low, exponent);
        signed char s = 0;
        std::uint64_t h = 0;
        std::uint64_t l = 0;
        int e = 0;
        d.unpack(&s, &h, &l, &e);
        ASSERT_EQ(s, sign);
        ASSERT_EQ(h, high);
        ASSERT_EQ(l, low);
        ASSERT_EQ(e, exponent);
    }
}

TEST(Decimal, ConstructsFromIntegersExactly)
{
    struct Case
    {
        const char* name;
        Decimal value;
        const char* expected;
    };
    // The extremes of each type. The magnitude of LONG_MIN, 9223372036854775808, does not fit a
    // long, and ULONG_MAX must not pass through a signed type. Character types count as numbers,
    // not as letters.
    const Case cases[] = {
        {"signed char", Decimal(static_cast<signed char>(-128)), "-1 0:128 E0"},
        {"unsigned char", Decimal(static_cast<unsigned char>(255)), "1 0:255 E0"},
        {"short", Decimal(static_cast<short>(-32768)), "-1 0:32768 E0"},
        {"unsigned short", Decimal(static_cast<unsigned short>(65535)), "1 0:65535 E0"},
        {"int", Decimal(INT_MIN), "-1 0:2147483648 E0"},
        {"unsigned int", Decimal(UINT_MAX), "1 0:4294967295 E0"},
        {"long", Decimal(LONG_MIN), "-1 0:9223372036854775808 E0"},
        {"unsigned long", Decimal(ULONG_MAX), "1 0:18446744073709551615 E0"},
        {"zero", Decimal(0), "1 0:0 E0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unpacked(c.value), c.expected);
    }
}

TEST(Decimal, ConstructsFromBinaryFloatingPoint)
{
    EXPECT_NE(Decimal(0.1), Decimal(1L, -1)); // keeps the binary value's digits
    // The double nearest to 0.1 lies slightly above it; its expansion is cut to the 34 digits a
    // Decimal holds. 0.5 and -2 are exact in binary and so equal their decimal forms.
    EXPECT_EQ(text(Decimal(0.1)), "0.1000000000000000055511151231257827");
    EXPECT_EQ(Decimal(0.5), Decimal(5L, -1));
    EXPECT_EQ(Decimal(-2.0f), Decimal(-2L, 0));
    EXPECT_TRUE(DecimalTraits::isInfinity(Decimal(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(DecimalTraits::isNaN(Decimal(std::numeric_limits<double>::quiet_NaN())));
    // A cast, so that no compiler reads the statement as a declaration.
    EXPECT_THROW(static_cast<void>(Decimal(std::numeric_limits<double>::signaling_NaN())), BadNumberException);

    // Rounded to places, halves away from zero, after the binary conversion.
    struct Case
    {
        const char* name;
        double value;
        unsigned long places;
        const char* expected;
    };
    // 2.675 is stored as 2.67499..., below the half, and so gives 2.67. 0.125 is exact in binary,
    // a true half, and moves away from zero to 0.13; quantize would give 0.12. 101.23456789 has a
    // 9 in the eighth place, so the seventh rises from 8 to 9. A value with fewer places than
    // asked for is not padded in print.
    const Case cases[] = {
        {"binary value just below the half", 2.675, 2, "2.67"},
        {"half away from zero", 0.125, 2, "0.13"},
        {"negative half away from zero", -0.125, 2, "-0.13"},
        {"to an integer", 2.5, 0, "3"},
        {"already short", 1.5, 4, "1.5"},
        {"price", 101.23456789, 7, "101.2345679"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(Decimal(c.value, c.places)), c.expected);
    }
    // 6111 places are accepted, unlike 6112, so the failure appears as an overflow and not as a
    // range error.
    EXPECT_THROW(Decimal(1e300, 6111ul), OverflowException);
}

TEST(Decimal, StatusFlagsBecomeNumericExceptions)
{
    const Decimal one(1L, 0);
    const Decimal zero(0L, 0);
    // 34 nines with the top exponent. The value below it is the least positive one, so a tenth of
    // it cannot be represented.
    const Decimal largest(1, 0x1ED09BEAD87C0ul, 0x378D8E63FFFFFFFFul, 6111);
    const Decimal smallest(1L, -6176);
    struct Case
    {
        const char* name;
        // A plain function pointer; the lambdas below convert to it because they capture nothing.
        Decimal (*operation)(const Decimal&, const Decimal&);
        Decimal a;
        Decimal b;
        const char* expected; // exception name, or the result's text
    };
    const auto add = [](const Decimal& a, const Decimal& b) { return a + b; };
    const auto sub = [](const Decimal& a, const Decimal& b) { return a - b; };
    const auto mul = [](const Decimal& a, const Decimal& b) { return a * b; };
    const auto div = [](const Decimal& a, const Decimal& b) { return a / b; };
    // Zero by zero counts as an invalid operation, not as a division by zero. A rounded result
    // such as 1/3 raises nothing, and a quiet NaN passes through as a result while a signalling
    // one throws.
    const Case cases[] = {
        {"division by zero", div, one, zero, "DivideByZero"},
        {"zero by zero is invalid", div, zero, zero, "BadNumber"},
        {"overflow", mul, largest, Decimal(10L, 0), "Overflow"},
        {"underflow", mul, smallest, Decimal(1L, -1), "Underflow"},
        {"infinity minus infinity", sub, kInfinity, kInfinity, "BadNumber"},
        {"signalling NaN operand", add, kSignallingNaN, one, "BadNumber"},
        {"inexact is silent", div, one, Decimal(3L, 0), "0.3333333333333333333333333333333333"},
        {"sum", add, Decimal(15L, -1), Decimal(225L, -2), "3.75"},
        {"difference", sub, Decimal(15L, -1), Decimal(225L, -2), "-0.75"},
        {"product", mul, Decimal(12L, 0), Decimal(1L, -2), "0.12"},
        {"quiet NaN propagates", add, kQuietNaN, one, "NaN"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Holds either the result or the name of the exception, so a row that ends in the wrong
        // way shows in the failure text what happened instead.
        std::string outcome;
        try
        {
            outcome = text(c.operation(c.a, c.b));
        }
        catch (const DivideByZeroException&)
        {
            outcome = "DivideByZero";
        }
        catch (const OverflowException&)
        {
            outcome = "Overflow";
        }
        catch (const UnderflowException&)
        {
            outcome = "Underflow";
        }
        catch (const BadNumberException&)
        {
            outcome = "BadNumber";
        }
        EXPECT_EQ(outcome, c.expected);
    }
}

TEST(Decimal, QuantizeRoundsTiesToEven)
{
    // A marker value: where quantize returns false, the result must still unpack as 777.
    const Decimal untouched(777L, 0);
    const Decimal full(1, 0x1ED09BEAD87C0ul, 0x378D8E63FFFFFFFFul, 0); // 34 nines
    struct Case
    {
        const char* name;
        Decimal value;
        int exponent;
        bool ok;
        const char* expected;
    };
    // 12.345 and 12.355 are both exact ties at two places and go to the even neighbour: 1234.5
    // becomes 1234 and 1235.5 becomes 1236. Quantizing 1.5 to exponent 1 leaves 0.15 tens, hence a
    // zero that keeps exponent 1. A finer exponent appends zeros, which 34 nines have no room for.
    // NaN and infinity are refused without an exception.
    const Case cases[] = {
        {"tie to even down", Decimal(12345L, -3), -2, true, "1 0:1234 E-2"},
        {"above the tie", Decimal(12355L, -3), -2, true, "1 0:1236 E-2"},
        {"to a coarser quantum", Decimal(15L, -1), 1, true, "1 0:0 E1"},
        {"to a finer quantum", Decimal(15L, -1), -3, true, "1 0:1500 E-3"},
        {"needs more than 34 digits", full, -1, false, "1 0:777 E0"},
        {"quiet NaN", kQuietNaN, 0, false, "1 0:777 E0"},
        {"signalling NaN", kSignallingNaN, 0, false, "1 0:777 E0"},
        {"infinity", kInfinity, 0, false, "1 0:777 E0"},
        {"exponent outside the range", Decimal(1L, 0), 6112, false, "1 0:777 E0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reset for each row, so that a value written by an earlier row cannot hide a missing or
        // unwanted write.
        Decimal result = untouched;
        EXPECT_EQ(Decimal::quantize(c.value, c.exponent, result), c.ok);
        EXPECT_EQ(unpacked(result), c.expected);
    }
}

TEST(Decimal, ToNumberTruncatesAndReportsRange)
{
    int i = 0;
    // The fraction is dropped toward zero, so 2.9 gives 2 and -2.9 gives -2, and losing it still
    // counts as success.
    EXPECT_TRUE(Decimal(29L, -1).toNumber(&i));
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(Decimal(-29L, -1).toNumber(&i));
    EXPECT_EQ(i, -2);
    // 3 * 10^10 exceeds INT_MAX. Range failures and NaN are reported by the return value, not by
    // an exception.
    EXPECT_FALSE(Decimal(3L, 10).toNumber(&i));
    EXPECT_FALSE(kQuietNaN.toNumber(&i));

    unsigned char uc = 0;
    EXPECT_TRUE(Decimal(255L, 0).toNumber(&uc));
    EXPECT_EQ(uc, 255);
    EXPECT_FALSE(Decimal(256L, 0).toNumber(&uc));
    signed char sc = 0;
    EXPECT_TRUE(Decimal(-128L, 0).toNumber(&sc));
    EXPECT_EQ(sc, -128);
    short s = 0;
    EXPECT_FALSE(Decimal(32768L, 0).toNumber(&s));
    unsigned short us = 0;
    EXPECT_TRUE(Decimal(65535L, 0).toNumber(&us));
    EXPECT_EQ(us, 65535);
    unsigned int u = 0;
    // A negative value is refused for an unsigned target and does not wrap around.
    EXPECT_FALSE(Decimal(-1L, 0).toNumber(&u));
    long l = 0;
    EXPECT_TRUE(Decimal(LONG_MIN, 0).toNumber(&l));
    EXPECT_EQ(l, LONG_MIN);
    unsigned long ul = 0;
    EXPECT_TRUE(Decimal(ULONG_MAX).toNumber(&ul));
    EXPECT_EQ(ul, ULONG_MAX);

    double d = 0;
    EXPECT_TRUE(Decimal(1L, -1).toNumber(&d));
    // The conversion must give the double nearest to 0.1, the same one the literal denotes.
    EXPECT_EQ(d, 0.1);
    EXPECT_FALSE(Decimal(1L, -6000).toNumber(&d)); // underflow
    float f = 0;
    // 10^40 is beyond the largest float, about 3.4 * 10^38. The target becomes infinity even
    // though the call returns false, so callers must test the result before using it.
    EXPECT_FALSE(Decimal(1L, 40).toNumber(&f)); // overflow; written anyway
    EXPECT_TRUE(std::isinf(f));
}

TEST(Decimal, ComparesByValueAcrossExponents)
{
    struct Case
    {
        const char* name;
        Decimal a;
        Decimal b;
        bool equal;
        bool less;
        bool greater;
    };
    // Equality is by value: 150E-2 equals 15E-1, and zeros of both signs are equal. With negative
    // numbers the larger coefficient is the smaller value. The wide row compares 2^64 with 2^64 +
    // 1, which differ only in the low word and do not fit a long. A quiet NaN answers false to
    // each comparison but !=, even against itself.
    const Case cases[] = {
        {"same value, other exponent", Decimal(150L, -2), Decimal(15L, -1), true, false, false},
        {"1200e-2 and 12", Decimal(1200L, -2), Decimal(12), true, false, false},
        {"same exponent, smaller", Decimal(100L, -7), Decimal(101L, -7), false, true, false},
        {"same exponent, negatives", Decimal(-100L, -7), Decimal(-101L, -7), false, false, true},
        {"same exponent, signs differ", Decimal(-1L, -9), Decimal(1L, -9), false, true, false},
        {"zeros of both signs", Decimal(0L, -9), -Decimal(0L, -9), true, false, false},
        {"negative against zero", Decimal(-1L, -9), Decimal(0L, -9), false, true, false},
        {"most negative mantissa", Decimal(LONG_MIN, -9), Decimal(LONG_MAX, -9), false, true, false},
        {"other exponents", Decimal(1L, -7), Decimal(99L, -9), false, false, true},
        {"wide coefficient", Decimal(1, 1ul, 0ul, 0), Decimal(1, 1ul, 1ul, 0), false, true, false},
        {"infinity", kInfinity, Decimal(LONG_MAX, 6111), false, false, true},
        {"quiet NaN", kQuietNaN, kQuietNaN, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.a > c.b, c.greater);
        // Built from less and equal, not from "not greater", because for a NaN all three are false
        // and so is <=.
        EXPECT_EQ(c.a <= c.b, c.less || c.equal);
        EXPECT_EQ(c.a >= c.b, c.greater || c.equal);
    }

    EXPECT_FALSE(kSignallingNaN == kSignallingNaN); // quiet: never throws
    EXPECT_TRUE(kSignallingNaN != Decimal(1L, 0));
    // Ordering comparisons throw on a signalling NaN on either side, while == and != stay quiet.
    EXPECT_THROW((void)(kSignallingNaN < Decimal(1L, 0)), BadNumberException);
    EXPECT_THROW((void)(Decimal(1L, 0) >= kSignallingNaN), BadNumberException);
}

TEST(Decimal, FastComparisonsAgreeWithTheLibrary)
{
    // Prices of one exponent take the fast path; the library decides the rest.
    std::mt19937_64 rng(11);
    // The limits of long, where a subtraction would overflow, and 100 beside 1, because 100E-9
    // equals 1E-7 once the exponents differ by two.
    const long edges[] = {0, 1, -1, LONG_MIN, LONG_MAX, LONG_MIN + 1, 100, -100};
    for (int i = 0; i < 100000; ++i)
    {
        const int exponent = (rng() % 4 == 0) ? -7 : -9;
        // One pair in eight gets exponents two apart, so values of unequal exponent are compared
        // as well.
        const int otherExponent = (rng() % 8 == 0) ? exponent + 2 : exponent;
        // Mostly small numbers from -1000 to 999, which makes equal pairs and both signs frequent;
        // one in eight is an edge value.
        const long ma = (rng() % 8 == 0) ? edges[rng() % 8] : static_cast<long>(rng() % 2000) - 1000;
        const long mb = (rng() % 8 == 0) ? edges[rng() % 8] : static_cast<long>(rng() % 2000) - 1000;
        const Decimal a(ma, exponent);
        const Decimal b(mb, otherExponent);
        // The library calls need somewhere to put their status flags. The flags are not examined,
        // since only the truth values are compared.
        _IDEC_flags flags = 0;
        const BID_UINT128 x = DecimalLibrary::toBid(a);
        const BID_UINT128 y = DecimalLibrary::toBid(b);
        ASSERT_EQ(a == b, bid128_quiet_equal(x, y, &flags) != 0) << ma << " " << mb;
        ASSERT_EQ(a < b, bid128_quiet_less(x, y, &flags) != 0) << ma << " " << mb;
        ASSERT_EQ(a <= b, bid128_quiet_less_equal(x, y, &flags) != 0) << ma << " " << mb;
        ASSERT_EQ(a > b, bid128_quiet_greater(x, y, &flags) != 0) << ma << " " << mb;
    }
}

TEST(Decimal, CopiesAndNegation)
{
    const Decimal a(-123L, -4);
    Decimal b;
    b = a;
    EXPECT_TRUE(sameBits(a, b));
    // Self-assignment goes through a reference because writing b = b directly draws a warning from
    // some compilers.
    Decimal& self = b;
    b = self;
    EXPECT_TRUE(sameBits(a, b));
    EXPECT_TRUE(sameBits(+a, a));
    EXPECT_EQ(unpacked(-a), "1 0:123 E-4");
    // Negation flips only the sign bit, turning 7c into fc in the top byte, and does not throw for
    // a NaN.
    EXPECT_EQ(unpacked(-kQuietNaN), "-1 fc00000000000000:0 E-6176");
    // Two 64-bit words with no padding, aligned as a 128-bit unit; another member or a weaker
    // alignment would break this.
    EXPECT_EQ(alignof(Decimal), 16u);
    EXPECT_EQ(sizeof(Decimal), 16u);
}

}
