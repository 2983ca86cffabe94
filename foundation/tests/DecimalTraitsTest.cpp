/*
 * Checks how DecimalTraits classifies, parses and formats 128-bit decimals. Inputs and most
 * expected values are built straight from the two 64-bit words, by make or fromWords, so the tests
 * do not lean on the parser for their own data. Parse results are compared bit for bit, because
 * one number can have several encodings. The classification and parse tests walk tables whose row
 * name is traced on failure; the formatting test takes a bounded buffer, a standard string and a
 * CharArray in turn.
 */
#include "foundation/DecimalTraits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace DecimalTraitsTestLocal
{
namespace
{

using namespace Quarn;

// coefficient (below 2^64) x 10^exponent, packed as the encoding lays it out.
Decimal make(bool negative, std::uint64_t coefficient, int exponent)
{
    // The exponent is stored with 6176 added, from bit 49 of the high word: exponent 0 gives
    // 0x3040000000000000 and -6176 gives 0. A lower exponent would be negative before the cast and
    // spill into the sign bit.
    return Decimal::fromWords(
        coefficient, (negative ? Decimal::signBit_ : 0) | (static_cast<std::uint64_t>(exponent + 6176) << 49));
}

bool sameBits(const Decimal& a, const Decimal& b)
{
    // 15 x 10^-1 and 150 x 10^-2 are one number in different words; comparing words pins the
    // exponent as well as the value.
    return a.lowWord() == b.lowWord() && a.highWord() == b.highWord();
}

TEST(DecimalTraits, Classification)
{
    // 10^34 as coefficient: non-canonical, counts as zero.
    const Decimal nonCanonical = Decimal::fromWords(0x378D8E6400000000ull, 0x3041ED09BEAD87C0ull);
    struct Case
    {
        const char* name;
        Decimal value;
        bool zero;
        bool nan;
        bool finite;
        bool infinity;
    };
    // Two rows count as zero although their coefficient bits are not: 10^34 is one past the
    // largest 34-digit coefficient, and the second finite form has a low word of 1. Both still
    // count as finite.
    const Case cases[] = {
        {"zero", make(false, 0, 0), true, false, true, false},
        {"negative zero with exponent", make(true, 0, -40), true, false, true, false},
        {"one", make(false, 1, 0), false, false, true, false},
        {"non-canonical coefficient", nonCanonical, true, false, true, false},
        {"second finite form", Decimal::fromWords(1, 0x6000000000000000ull), true, false, true, false},
        {"infinity", Decimal::fromWords(0, Decimal::specialBits_), false, false, false, true},
        {"negative infinity", Decimal::fromWords(0, Decimal::signBit_ | Decimal::specialBits_), false, false, false,
            true},
        {"quiet NaN", Decimal::fromWords(0, Decimal::nanBits_), false, true, false, false},
        {"signalling NaN", Decimal::fromWords(0, Decimal::signallingNanBits_), false, true, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecimalTraits::isZero(c.value), c.zero);
        EXPECT_EQ(DecimalTraits::isNaN(c.value), c.nan);
        EXPECT_EQ(DecimalTraits::isFinite(c.value), c.finite);
        EXPECT_EQ(DecimalTraits::isInfinity(c.value), c.infinity);
    }
}

TEST(DecimalTraits, ParseAcceptsCleanAndInexactResultsOnly)
{
    // A refused parse must leave its output alone, so the failing rows expect this value back; no
    // accepted row yields it.
    const Decimal sentinel = make(false, 424242, -3);
    const std::uint32_t noFlags = 0;
    const std::uint32_t skip = NumberParseFlags::SkipWhiteSpace;
    struct Case
    {
        const char* name;
        std::string text;
        long long flags; // -1: the three-argument form
        bool ok;
        Decimal expected;
    };
    // Losing digits is accepted, leaving the range is not. The 36 ones come back as 34 ones x
    // 10^-34, while 1.5e-6176 would need 15 x 10^-6177, below the smallest exponent, and fails
    // instead of being rounded.
    const Case cases[] = {
        {"plain", "1.5", -1, true, make(false, 15, -1)},
        {"leading white space, three-argument form", "  -1.5", -1, true, make(true, 15, -1)},
        {"leading white space with SkipWhiteSpace", " 1.5", skip, true, make(false, 15, -1)},
        {"leading white space without SkipWhiteSpace", " 1.5", noFlags, false, sentinel},
        {"sign bits are not consulted", "-2", noFlags, true, make(true, 2, 0)},
        {"36 digits round silently", "0.111111111111111111111111111111111111", -1, true,
            Decimal::fromWords(0x77F348B5C71C71C7ull, 0x2FFC36C831A180DCull)},
        {"overflow fails", "1e6200", -1, false, sentinel},
        {"underflow fails", "1e-6200", -1, false, sentinel},
        {"rounding below the range fails", "1.5e-6176", -1, false, sentinel},
        {"garbage fails", "12abc", -1, false, sentinel},
        {"empty fails", "", noFlags, false, sentinel},
        {"infinity", "-inf", -1, true, Decimal::fromWords(0, Decimal::signBit_ | Decimal::specialBits_)},
        {"nan fails", "nan", -1, false, sentinel},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Decimal value = sentinel;
        const bool ok = c.flags < 0
            ? DecimalTraits::parse(c.text.data(), c.text.size(), value)
            : DecimalTraits::parse(c.text.data(), c.text.size(), static_cast<std::uint32_t>(c.flags), value);
        EXPECT_EQ(ok, c.ok);
        EXPECT_TRUE(sameBits(value, c.expected)) << std::hex << value.highWord() << " " << value.lowWord();
    }
}

TEST(DecimalTraits, ToStringIntoEveryTarget)
{
    char buffer[8];
    // The returned count leaves out the terminator, but the size must have room for it: four
    // digits are refused at 4 and fit at 5.
    EXPECT_EQ(DecimalTraits::toString(make(false, 1234, 0), buffer, 4), 0u);
    EXPECT_EQ(DecimalTraits::toString(make(false, 1234, 0), buffer, 5), 4u);
    EXPECT_STREQ(buffer, "1234");

    // A standard string keeps what it holds and grows as often as needed.
    std::string text = "ab";
    DecimalTraits::toString(make(true, 12345, -2), text);
    EXPECT_EQ(text, "ab-123.45");
    std::string tiny;
    DecimalTraits::toString(make(false, 1, -6176), tiny);
    EXPECT_EQ(tiny, "0." + std::string(6175, '0') + "1");

    // A CharArray is formatted in place; when full it grows to 3 x capacity + 3.
    CharArray array;
    array.append("x=", 2);
    DecimalTraits::toString(make(false, 15, 2), array);
    EXPECT_EQ(array.toString(), "x=1500");
    EXPECT_EQ(array.capacity(), CharArray::inlineCapacity_);
    CharArray grown;
    DecimalTraits::toString(make(false, 7, -100), grown); // 102 characters and a terminator
    EXPECT_EQ(grown.toString(), "0." + std::string(99, '0') + "7");
    EXPECT_EQ(grown.capacity(), 3 * CharArray::inlineCapacity_ + 3);
}

}
}  // namespace DecimalTraitsTestLocal
