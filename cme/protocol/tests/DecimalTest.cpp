/*
 * Checks how integers and decimals (a mantissa times ten to an exponent) are turned into text and
 * put in order. The text tables render into a string that already holds a prefix, so a renderer
 * that overwrites instead of appending fails too. Ordering is first checked on hand-picked edge
 * pairs, then on random pairs against two independent references: exact 128-bit integers for a
 * narrow range and Quarn::Decimal for a wide one. Both random tests use a fixed seed, so a failing
 * pair comes back on the next run.
 */
#include "cme/protocol/Decimal.h"
#include "cme/protocol/IntegerText.h"
#include "foundation/Decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace
{

using namespace Quarn::CME::Telq;

// The magnitude of kMin is one more than kMax, so negating it overflows a long. That is why the
// tables below keep returning to it: code that takes a plain absolute value first would break on
// it.
constexpr long kMin = std::numeric_limits<long>::min();
constexpr long kMax = std::numeric_limits<long>::max();

TEST(IntegerText, EveryWidth)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each lambda
        // fixes the integer type and with it the toStr overload under test.
        void (*render)(std::string&);
        const char* expected;
    };
    // The casts choose the overload, and the one-byte types must come out as numbers: a signed
    // char of -128 gives "-128", not a character.
    const Case cases[] = {
        {"signed char min", [](std::string& s) { toStr(s, static_cast<signed char>(-128)); }, "-128"},
        {"signed char max", [](std::string& s) { toStr(s, static_cast<signed char>(127)); }, "127"},
        {"unsigned char max", [](std::string& s) { toStr(s, static_cast<unsigned char>(255)); }, "255"},
        {"short min", [](std::string& s) { toStr(s, static_cast<short>(-32768)); }, "-32768"},
        {"unsigned short max", [](std::string& s) { toStr(s, static_cast<unsigned short>(65535)); }, "65535"},
        {"int min", [](std::string& s) { toStr(s, std::numeric_limits<int>::min()); }, "-2147483648"},
        {"int zero", [](std::string& s) { toStr(s, 0); }, "0"},
        {"unsigned int max", [](std::string& s) { toStr(s, 4294967295u); }, "4294967295"},
        {"long min", [](std::string& s) { toStr(s, kMin); }, "-9223372036854775808"},
        {"long max", [](std::string& s) { toStr(s, kMax); }, "9223372036854775807"},
        {"unsigned long max", [](std::string& s) { toStr(s, 18446744073709551615ul); }, "18446744073709551615"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out = "x=";
        c.render(out);
        EXPECT_EQ(out, std::string("x=") + c.expected);
    }
}

TEST(DecimalText, Plain)
{
    struct Case
    {
        long mantissa;
        int exponent;
        const char* expected;
    };
    // The plain form has no trailing zeros and no more digits than the value needs. 1200e-2 loses
    // its whole fraction and gives "12", 5e-3 gains leading zeros as "0.005", 5e2 is filled up to
    // "500", and zero is "0" whatever its exponent. With kMin and -19 all 19 digits fall behind
    // the point, so a single 0 has to be put before it.
    const Case cases[] = {
        {12345, -2, "123.45"},
        {1200, -2, "12"},
        {5, -3, "0.005"},
        {5, 2, "500"},
        {-15, -1, "-1.5"},
        {0, -7, "0"},
        {0, 5, "0"},
        {7, 0, "7"},
        {-7, -9, "-0.000000007"},
        {kMin, 0, "-9223372036854775808"},
        {kMin, -19, "-0.9223372036854775808"},
        {kMin, -2, "-92233720368547758.08"},
        {kMax, -9, "9223372036.854775807"},
        {4500250000000, -9, "4500.25"},
        {1000000000, -9, "1"},
        {100, 3, "100000"},
        {-120, -1, "-12"},
        {10, -1, "1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mantissa) + "e" + std::to_string(c.exponent));
        std::string out = "p=";
        decimalToStr(out, c.mantissa, c.exponent);
        EXPECT_EQ(out, std::string("p=") + c.expected);
    }
}

TEST(DecimalText, FixedColumns)
{
    struct Case
    {
        long mantissa;
        int exponent;
        // A minimum only: 123456789 in width 4 is written in full, not cut.
        unsigned long width;
        // The exact number of fraction digits; 0 drops the point as well.
        unsigned long precision;
        char filler;
        const char* expected;
    };
    // Digits beyond the precision are cut, not rounded: 19e-1 with precision 0 gives "1", and kMin
    // at exponent -20, about -0.0922, gives "-0.092" with precision 3. The sign survives even when
    // only zeros are left, as in "-0.00" for -5e-3. Filler goes on the left, before the sign:
    // "-1.50" has 5 characters, so width 8 puts three fillers in front of it.
    const Case cases[] = {
        {12345, -2, 8, 3, '#', "#123.450"},
        {12345, -2, 8, 1, '#', "###123.4"},
        {12345, -2, 8, 0, '#', "#####123"},
        {5, -3, 8, 2, '#', "####0.00"},
        {5, -3, 8, 3, '#', "###0.005"},
        {5, -3, 8, 5, '#', "#0.00500"},
        {-15, -1, 8, 2, '#', "###-1.50"},
        {19, -1, 0, 0, ' ', "1"},
        {-19, -1, 0, 0, ' ', "-1"},
        {0, -2, 6, 2, '#', "##0.00"},
        {0, 0, 3, 0, '*', "**0"},
        {0, 4, 0, 0, '*', "0"},
        {123456789, 0, 4, 0, '#', "123456789"},
        {123456789, -2, 4, 2, '#', "1234567.89"},
        {5, 2, 6, 1, ' ', " 500.0"},
        {kMin, 0, 22, 0, ' ', "  -9223372036854775808"},
        {kMin, -20, 0, 3, ' ', "-0.092"},
        {-5, -3, 0, 2, ' ', "-0.00"},
        {1, -1, 2, 0, '0', "00"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mantissa) + "e" + std::to_string(c.exponent) + " w"
                     + std::to_string(c.width) + " p" + std::to_string(c.precision));
        FormatSpec spec;
        spec.width = c.width;
        spec.precision = c.precision;
        spec.filler = c.filler;
        std::string out = "|";
        decimalToStr(out, spec, c.mantissa, c.exponent);
        EXPECT_EQ(out, std::string("|") + c.expected);
    }
}

TEST(DecimalText, MeasureMatchesThePlainText)
{
    struct Case
    {
        long mantissa;
        int exponent;
        // A count of sign characters, 0 or 1, so that it can be added straight into the text
        // length.
        unsigned long negative;
        unsigned long integerDigits;
        unsigned long fractionDigits;
    };
    // The integer part counts at least one digit, the 0 before the point. kMin at exponent -25 has
    // 19 digits but needs 25 places, so it measures 1, 1 and 25, the fraction being padded with
    // six zeros.
    const Case cases[] = {
        {12345, -2, 0, 3, 2}, {1200, -2, 0, 2, 0}, {5, -3, 0, 1, 3},  {5, 2, 0, 3, 0},
        {-15, -1, 1, 1, 1},   {0, -7, 0, 1, 0},    {-7, -9, 1, 1, 9}, {kMin, 0, 1, 19, 0},
        {kMin, -25, 1, 1, 25},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mantissa) + "e" + std::to_string(c.exponent));
        // No row expects 9 for the sign or the integer digits, so an output that is never written
        // shows up as a mismatch.
        unsigned long negative = 9, integerDigits = 9, fractionDigits = 9;
        measureDecimal(c.mantissa, c.exponent, negative, integerDigits, fractionDigits);
        EXPECT_EQ(negative, c.negative);
        EXPECT_EQ(integerDigits, c.integerDigits);
        EXPECT_EQ(fractionDigits, c.fractionDigits);
        std::string text;
        decimalToStr(text, c.mantissa, c.exponent);
        // The point takes a character only when a fraction follows. For 12345e-2 that is 0 + 3 + 2
        // + 1 = 6, the length of "123.45"; for 1200e-2 it is 0 + 2 + 0 = 2.
        EXPECT_EQ(text.size(), negative + integerDigits + (fractionDigits > 0 ? fractionDigits + 1 : 0));
    }
}

TEST(DecimalCompare, ByValueAcrossExponents)
{
    struct Case
    {
        const char* name;
        Decimal left;
        Decimal right;
        int expected; // sign of left - right
    };
    // Several rows have exponents so far apart that their difference does not fit an int
    // (2000000000 minus -2000000000 is 4000000000), so neither subtracting exponents nor scaling
    // mantissas blindly can pass. kMin against -922337203685477580e1 differs only in the last
    // digit, 8 units against 0, and must still order as less.
    const Case cases[] = {
        {"1200e-2 vs 12", {1200, -2}, {12, 0}, 0},
        {"12 vs 1201e-2", {12, 0}, {1201, -2}, -1},
        {"-1 vs -10e-1", {-1, 0}, {-10, -1}, 0},
        {"-1 vs -11e-1", {-1, 0}, {-11, -1}, 1},
        {"zeros of any exponent", {0, 9}, {0, -300}, 0},
        {"zero vs tiny negative", {0, 0}, {-1, -2000000000}, 1},
        {"huge vs tiny", {1, 2000000000}, {kMax, -2000000000}, 1},
        {"negatives reverse", {-1, 2000000000}, {-kMax, 0}, -1},
        {"min mantissa vs its scaled twin", {kMin, 0}, {-922337203685477580, 1}, -1},
        {"min mantissa equal", {kMin, -1}, {kMin, -1}, 0},
        {"19 digits vs 1 digit, same magnitude", {1000000000000000000, -18}, {1, 0}, 0},
        {"just above", {1000000000000000001, -18}, {1, 0}, 1},
        {"extreme exponents", {1, std::numeric_limits<int>::min()}, {1, std::numeric_limits<int>::max()}, -1},
        {"price generations", {45002500000, -7}, {4500250000000, -9}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only the sign of compare is relied on, so its result is folded to -1, 0 or 1 before the
        // check.
        const int sign = (Decimal::compare(c.left, c.right) > 0) - (Decimal::compare(c.left, c.right) < 0);
        EXPECT_EQ(sign, c.expected);
        EXPECT_EQ(c.left == c.right, c.expected == 0);
        EXPECT_EQ(c.left != c.right, c.expected != 0);
        EXPECT_EQ(c.left < c.right, c.expected < 0);
        EXPECT_EQ(c.left <= c.right, c.expected <= 0);
        // The operands are swapped here to test the opposite direction with the same two
        // operators.
        EXPECT_EQ(c.right < c.left, c.expected > 0);
        EXPECT_EQ(c.right <= c.left, c.expected >= 0);
    }
}

TEST(DecimalCompare, AgreesWithExactArithmetic)
{
    // Scaled to exponent -9, these values are exact in 128 bits.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i)
    {
        // The magnitude stays below 10^9 and the exponent runs from -9 to 9, which bounds what the
        // scaling below can produce.
        const auto draw = [&rng] {
            const long magnitude = static_cast<long>(rng() % 1000000000);
            const long mantissa = (rng() & 1) ? -magnitude : magnitude;
            return Decimal(mantissa, static_cast<int>(rng() % 19) - 9);
        };
        const Decimal a = draw();
        const Decimal b = draw();
        // Multiplies by ten once for each step from -9 up to the exponent, so 5e-7 takes two steps
        // and becomes 500. At most 18 steps on a mantissa below 10^9 stay under 10^27: too much
        // for 64 bits, but well within 128.
        const auto scaled = [](const Decimal& d) {
            __int128 v = d.mantissa;
            for (int e = -9; e < d.exponent; ++e)
                v *= 10;
            return v;
        };
        const __int128 x = scaled(a);
        const __int128 y = scaled(b);
        // ASSERT ends the test at the first disagreement, instead of repeating a systematic error
        // for thousands of pairs.
        ASSERT_EQ(a == b, x == y) << a.mantissa << "e" << a.exponent << " vs " << b.mantissa << "e" << b.exponent;
        ASSERT_EQ(a < b, x < y) << a.mantissa << "e" << a.exponent << " vs " << b.mantissa << "e" << b.exponent;
        ASSERT_EQ(a <= b, x <= y) << a.mantissa << "e" << a.exponent << " vs " << b.mantissa << "e" << b.exponent;
    }
}

TEST(DecimalCompare, AgreesWithTheDecimalLibrary)
{
    // Any 64-bit mantissa, exponents the 128-bit decimal holds: the ordering
    // must be the one of the same numbers as Quarn::Decimal.
    std::mt19937_64 rng(11);
    const auto draw = [&rng] {
        long mantissa = static_cast<long>(rng());
        // Two draws in four keep the full 64-bit mantissa, one is shortened and one lies between
        // -1000 and 1000, so that long, medium and very short digit counts all meet each other.
        switch (rng() % 4)
        {
        case 0:
            // The shift of 0 to 62 bits keeps the sign and leaves anything from a full mantissa to
            // a tiny one.
            mantissa >>= rng() % 63; // short mantissas
            break;
        case 1:
            mantissa = static_cast<long>(rng() % 2001) - 1000;
            break;
        default:
            break;
        }
        // One draw in eight takes an exponent from -6176 to 6111; the others stay within -20 to
        // 20, where the magnitudes of two values overlap often enough for the digits to decide.
        const int exponent = (rng() % 8 == 0) ? static_cast<int>(rng() % 12288) - 6176
                                              : static_cast<int>(rng() % 41) - 20;
        return Decimal(mantissa, exponent);
    };
    for (int i = 0; i < 200000; ++i)
    {
        const Decimal a = draw();
        // Often a near neighbour of a, so that equal and adjacent values occur.
        Decimal b = draw();
        if (rng() % 2 == 0)
        {
            // The same number written with more digits, then maybe one unit off.
            b = a;
            // Up to three rounds turn, for example, 12e0 into 12000e-3, the same value in another
            // form. The bounds stop the loop before the multiplication could overflow: any
            // mantissa strictly between kMin / 10 and kMax / 10 still fits a long after one more
            // digit.
            for (int s = static_cast<int>(rng() % 4); s > 0 && b.mantissa > kMin / 10 && b.mantissa < kMax / 10; --s)
            {
                b.mantissa *= 10;
                --b.exponent;
            }
            // One copy in three moves up by one unit of its last digit, the smallest step that
            // must break equality. kMax is left alone because the increment would overflow.
            if (rng() % 3 == 0 && b.mantissa != kMax)
                ++b.mantissa;
        }
        const Quarn::Decimal x(a.mantissa, a.exponent);
        const Quarn::Decimal y(b.mantissa, b.exponent);
        const std::string trace = std::to_string(a.mantissa) + "e" + std::to_string(a.exponent) + " vs "
            + std::to_string(b.mantissa) + "e" + std::to_string(b.exponent);
        ASSERT_EQ(a == b, x == y) << trace;
        ASSERT_EQ(a != b, x != y) << trace;
        ASSERT_EQ(a < b, x < y) << trace;
        ASSERT_EQ(a <= b, x <= y) << trace;
    }
}

// The exponent belongs to the type, and the size check proves that a DecimalQty stores nothing but
// its int mantissa.
TEST(FixedPointDecimal, ExponentIsTheType)
{
    constexpr Price9 price(4500250000000);
    static_assert(Price9::exponent() == -9);
    static_assert(DecimalQty::exponent() == -4);
    static_assert(sizeof(DecimalQty) == sizeof(int));
    // Equality is by value, so this passes with different mantissas: 4500250000000e-9 and
    // 450025e-2 are both 4500.25. The next check therefore looks at the mantissa itself.
    EXPECT_EQ(price.toDecimal(), Decimal(450025, -2));
    EXPECT_EQ(DecimalQty(12345).toDecimal().mantissa, 12345);
}

}
