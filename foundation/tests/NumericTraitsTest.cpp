/*
 * Checks parsing and formatting for the integer and floating-point traits, and the CharArray they
 * can append to. Integer parsing is strict: the whole text must be a number in range, and flags
 * decide on leading blanks and signs. Floating-point parsing treats the sign flags and the range
 * differently, which its table spells out. The helper templates parsed and formatted turn outcomes
 * into text, so that one table can hold rows for several integer widths. Outputs are preset to
 * values the checks can recognise, to show that a refusal writes nothing.
 */
#include "foundation/NumericTraits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{

using namespace Quarn;

constexpr std::uint32_t kNoFlags = 0;
constexpr std::uint32_t kAll =
    NumberParseFlags::SkipWhiteSpace | NumberParseFlags::AllowPlus | NumberParseFlags::AllowMinus;

// Parses text with the three-argument form (flags < 0) or the given flags;
// returns "fail" or the value's decimal text.
template <typename Traits>
std::string parsed(const std::string& text, long long flags = -1)
{
    typename Traits::ValueType value {};
    const bool ok = flags < 0 ? Traits::parse(text.data(), text.size(), value)
                              : Traits::parse(text.data(), text.size(), static_cast<std::uint32_t>(flags), value);
    if (!ok)
        return "fail";
    // A compile-time choice, so that only the branch for the value's kind is built. Widening to
    // long long or unsigned long long keeps the 64-bit limits intact and makes the 8-bit types
    // print as numbers.
    if constexpr (std::is_floating_point_v<typename Traits::ValueType>)
        return std::to_string(value);
    else
        return std::is_signed_v<typename Traits::ValueType> ? std::to_string(static_cast<long long>(value))
                                                            : std::to_string(static_cast<unsigned long long>(value));
}

TEST(IntegerTraits, ParseBoundariesOfEveryWidth)
{
    struct Case
    {
        const char* name;
        // The instances of parsed share one signature, so a plain function pointer can hold any of
        // them. The default for flags is not part of that type, which is why the call below passes
        // -1 itself.
        std::string (*parse)(const std::string&, long long);
        const char* text;
        const char* expected;
    };
    // Limits come in pairs, the last value accepted and the first refused. 1000 for uint8 wraps to
    // 232, which is larger than the 100 before it, so an overflow test that only looks for a
    // shrinking value would let it through. Leading zeros do not count against the width.
    const Case cases[] = {
        {"int8 min", parsed<Int8Traits>, "-128", "-128"},
        {"int8 max", parsed<Int8Traits>, "127", "127"},
        {"int8 max+1", parsed<Int8Traits>, "128", "fail"},
        {"int8 min-1", parsed<Int8Traits>, "-129", "fail"},
        {"uint8 max", parsed<UInt8Traits>, "255", "255"},
        {"uint8 max+1", parsed<UInt8Traits>, "256", "fail"},
        {"uint8 four digits", parsed<UInt8Traits>, "1000", "fail"},
        {"int16 min", parsed<Int16Traits>, "-32768", "-32768"},
        {"int16 max+1", parsed<Int16Traits>, "32768", "fail"},
        {"uint16 max", parsed<UInt16Traits>, "65535", "65535"},
        {"uint16 max+1", parsed<UInt16Traits>, "65536", "fail"},
        {"uint16 leading zeros", parsed<UInt16Traits>, "0000065535", "65535"},
        {"int32 min", parsed<Int32Traits>, "-2147483648", "-2147483648"},
        {"int32 max+1", parsed<Int32Traits>, "2147483648", "fail"},
        {"int32 min-1", parsed<Int32Traits>, "-2147483649", "fail"},
        {"uint32 max", parsed<UInt32Traits>, "4294967295", "4294967295"},
        {"uint32 max+1", parsed<UInt32Traits>, "4294967296", "fail"},
        {"int64 min", parsed<Int64Traits>, "-9223372036854775808", "-9223372036854775808"},
        {"int64 max", parsed<Int64Traits>, "9223372036854775807", "9223372036854775807"},
        {"int64 max+1", parsed<Int64Traits>, "9223372036854775808", "fail"},
        {"int64 min-1", parsed<Int64Traits>, "-9223372036854775809", "fail"},
        {"uint64 max", parsed<UInt64Traits>, "18446744073709551615", "18446744073709551615"},
        {"uint64 max+1", parsed<UInt64Traits>, "18446744073709551616", "fail"},
        {"uint64 far over", parsed<UInt64Traits>, "99999999999999999999999", "fail"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.parse(c.text, -1), c.expected);
    }
}

TEST(IntegerTraits, ParseSignAndWhiteSpaceRules)
{
    struct Case
    {
        const char* name;
        std::string (*parse)(const std::string&, long long);
        const char* text;
        long long flags;
        const char* expected;
    };
    // Blanks are accepted only in front of the number, and only with SkipWhiteSpace; kAll does not
    // help a trailing one. The unsigned default takes "+" but not "-". With AllowMinus an unsigned
    // type accepts "-0" as 0 and still refuses "-1". The literal "\xA0" "1" is split because a hex
    // escape would otherwise take in the 1 as well.
    const Case cases[] = {
        {"leading blanks default", parsed<Int32Traits>, "  42", -1, "42"},
        {"leading tab/newline", parsed<Int32Traits>, "\t\n\v\f\r42", -1, "42"},
        {"leading blanks no flags", parsed<Int32Traits>, "  42", kNoFlags, "fail"},
        {"trailing blank", parsed<Int32Traits>, "42 ", -1, "fail"},
        {"trailing blank all flags", parsed<Int32Traits>, "42 ", kAll, "fail"},
        {"blanks only", parsed<Int32Traits>, "   ", -1, "fail"},
        {"empty", parsed<Int32Traits>, "", -1, "fail"},
        {"plus default", parsed<Int32Traits>, "+42", -1, "42"},
        {"plus disallowed", parsed<Int32Traits>, "+42", NumberParseFlags::AllowMinus, "fail"},
        {"plus unsigned", parsed<UInt32Traits>, "+42", -1, "42"},
        {"lone minus", parsed<Int32Traits>, "-", -1, "fail"},
        {"lone plus", parsed<Int32Traits>, "+", -1, "fail"},
        {"sign then blank", parsed<Int32Traits>, "- 1", -1, "fail"},
        {"minus disallowed", parsed<Int32Traits>, "-1", NumberParseFlags::AllowPlus, "fail"},
        {"signed minus zero", parsed<Int32Traits>, "-0", -1, "0"},
        {"unsigned minus zero default", parsed<UInt32Traits>, "-0", -1, "fail"},
        {"unsigned minus zero allowed", parsed<UInt32Traits>, "-0", NumberParseFlags::AllowMinus, "0"},
        {"unsigned minus one allowed", parsed<UInt32Traits>, "-1", NumberParseFlags::AllowMinus, "fail"},
        {"unsigned minus one default", parsed<UInt32Traits>, "-1", -1, "fail"},
        {"point", parsed<Int32Traits>, "1.0", -1, "fail"},
        {"exponent", parsed<Int32Traits>, "1e3", -1, "fail"},
        {"letter first", parsed<Int32Traits>, "x1", -1, "fail"},
        {"high byte is not blank", parsed<Int32Traits>, "\xA0" "1", -1, "fail"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.parse(c.text, c.flags), c.expected);
    }
    // An embedded NUL within the given length is a non-digit.
    std::int32_t v = 99;
    // Split for the same reason: "\02" would be a single octal escape. The text is '1', NUL, '2',
    // and reading must not stop at the NUL and report 1.
    EXPECT_FALSE(Int32Traits::parse("1\0" "2", 3, v));
    EXPECT_EQ(v, 99);
}

TEST(IntegerTraits, FailedParseLeavesValueUntouched)
{
    std::int16_t v = 1234;
    // 99999 runs past 32767 only at its last digit, after part of the value has been read; nothing
    // of that may reach v.
    EXPECT_FALSE(Int16Traits::parse("99999", 5, v));
    // A null pointer with length 0 is an empty text and is refused like one.
    EXPECT_FALSE(Int16Traits::parse(nullptr, 0, v));
    EXPECT_EQ(v, 1234);
}

template <typename Traits>
std::string formatted(typename Traits::ValueType value, std::size_t size)
{
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    // The size handed on may be smaller than the buffer but must not exceed its 32 characters.
    const std::size_t n = Traits::toString(value, buffer, size);
    // A return of 0 means refused; the number zero returns 1, for its single digit. The text is
    // taken by length because no terminator is promised.
    return n == 0 ? "<0>" : std::string(buffer, n);
}

TEST(IntegerTraits, ToStringBoundedBuffer)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
    };
    // Unlike the decimal and floating-point forms, the integer form needs no room for a
    // terminator: 123 fits in 3, and the smallest int64, 19 digits and a sign, fits in exactly 20.
    const Case cases[] = {
        {"zero", formatted<Int32Traits>(0, 32), "0"},
        {"int8 min", formatted<Int8Traits>(-128, 32), "-128"},
        {"uint8 max", formatted<UInt8Traits>(255, 32), "255"},
        {"int16 min", formatted<Int16Traits>(-32768, 32), "-32768"},
        {"uint16 max", formatted<UInt16Traits>(65535, 32), "65535"},
        {"int32 min", formatted<Int32Traits>(std::numeric_limits<std::int32_t>::min(), 32), "-2147483648"},
        {"uint32 max", formatted<UInt32Traits>(4294967295u, 32), "4294967295"},
        {"int64 min in exactly 20", formatted<Int64Traits>(std::numeric_limits<std::int64_t>::min(), 20),
            "-9223372036854775808"},
        {"int64 min in 19", formatted<Int64Traits>(std::numeric_limits<std::int64_t>::min(), 19), "<0>"},
        {"uint64 max", formatted<UInt64Traits>(std::numeric_limits<std::uint64_t>::max(), 32),
            "18446744073709551615"},
        {"no room for sign", formatted<Int32Traits>(-5, 1), "<0>"},
        {"exact fit", formatted<Int32Traits>(123, 3), "123"},
        {"one short", formatted<Int32Traits>(123, 2), "<0>"},
        {"zero size", formatted<Int32Traits>(0, 0), "<0>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(IntegerTraits, ToStringAppendsToStringAndCharArray)
{
    std::string s = "ab";
    Int32Traits::toString(7, s);
    Int32Traits::toString(-12, s);
    EXPECT_EQ(s, "ab7-12");

    CharArray a;
    a.append("x=", 2);
    // The smallest int64 has no positive counterpart in its type, so formatting cannot simply
    // negate it.
    Int64Traits::toString(std::numeric_limits<std::int64_t>::min(), a);
    EXPECT_EQ(a.toString(), "x=-9223372036854775808");

    // Round trip of every boundary through text.
    for (std::int64_t v : {std::numeric_limits<std::int64_t>::min(), std::int64_t(-1), std::int64_t(0),
             std::numeric_limits<std::int64_t>::max()})
    {
        std::string t;
        Int64Traits::toString(v, t);
        // 1 is none of the values tried, so a parse that reports success without writing is
        // noticed.
        std::int64_t back = 1;
        ASSERT_TRUE(Int64Traits::parse(t.data(), t.size(), back)) << t;
        EXPECT_EQ(back, v);
    }
}

TEST(CharArray, GrowsByHalfAndMovesOffInlineStore)
{
    CharArray a;
    const std::size_t initial = a.capacity();
    EXPECT_TRUE(a.isInline());
    for (std::size_t i = 0; i < initial; ++i)
        a.append('x');
    // Full to the last character and still inline: the array moves to the heap only when one more
    // is appended.
    EXPECT_TRUE(a.isInline());
    a.append('y');
    EXPECT_FALSE(a.isInline());
    // Growth starts from the size needed, not from the old capacity: initial + 1, then half as
    // much again.
    EXPECT_EQ(a.capacity(), (initial + 1) * 3 / 2);
    EXPECT_EQ(a.size(), initial + 1);
    EXPECT_EQ(a.toString(), std::string(initial, 'x') + "y");

    // Appending from its own storage survives the reallocation it causes.
    CharArray self;
    self.append("0123456789", 10);
    for (int i = 0; i < 6; ++i)
        self.append(self.data(), self.size());
    EXPECT_EQ(self.size(), 640u);
    EXPECT_EQ(self.toString().substr(630), "0123456789");

    // Copies are deep; moves leave the source empty and usable.
    CharArray copy(a);
    copy.append('z');
    EXPECT_EQ(a.size(), initial + 1);
    CharArray moved(std::move(copy));
    EXPECT_EQ(moved.size(), initial + 2);
    // Reading the moved-from array is intended here: CharArray promises that it is empty and can
    // be appended to again.
    EXPECT_EQ(copy.size(), 0u);
    copy.append('q');
    EXPECT_EQ(copy.toString(), "q");
    CharArray assigned;
    assigned = moved;
    EXPECT_EQ(assigned.toString(), moved.toString());
}

std::string doubleText(double v)
{
    std::string s;
    DoubleTraits::toString(v, s);
    return s;
}

TEST(FloatingPointTraits, ToStringFixedNotationTrimmed)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
    };
    // Values are written with 15 significant digits, then trailing zeros and a bare point are cut,
    // so 100 has no ".0" as d2str would give. 123456.789012345678 has six integer digits, which
    // leaves nine for the fraction and rounds to .789012346. 1e-16 is below the last digit written
    // and becomes "0".
    const Case cases[] = {
        {"zero", doubleText(0.0), "0"},
        {"1.5", doubleText(1.5), "1.5"},
        {"100", doubleText(100), "100"},
        {"1e15", doubleText(1e15), "1000000000000000"},
        {"0.001234", doubleText(0.001234), "0.001234"},
        {"1e-16", doubleText(1e-16), "0"},
        {"-2.5", doubleText(-2.5), "-2.5"},
        {"15 significant digits", doubleText(123456.789012345678), "123456.789012346"},
        {"float 0.1 widened", [] {
             std::string s;
             // The float nearest to 0.1 is 0.10000000149..., and the digits show that value rather
             // than a shortened 0.1.
             FloatTraits::toString(0.1f, s);
             return s;
         }(),
            "0.100000001490116"},
        {"1e300", doubleText(1e300).substr(0, 4), "1000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
    EXPECT_EQ(doubleText(1e300).size(), 301u);
}

TEST(FloatingPointTraits, ToStringBufferAndCharArray)
{
    char buffer[8];
    EXPECT_EQ(DoubleTraits::toString(1.5, buffer, sizeof buffer), 0u); // "1.50000000000000" does not fit
    char big[32];
    const std::size_t n = DoubleTraits::toString(1.5, big, sizeof big);
    EXPECT_EQ(std::string(big, n), "1.5");
    // The untrimmed "1.50000000000000" plus terminator needs exactly 17.
    char exact[17];
    // The room is needed for the untrimmed text, 16 characters and a terminator, though only 3
    // characters are returned.
    EXPECT_EQ(DoubleTraits::toString(1.5, exact, 17), 3u);
    EXPECT_EQ(DoubleTraits::toString(1.5, exact, 16), 0u);

    CharArray a;
    a.append("p=", 2);
    DoubleTraits::toString(1e300, a);
    // Two characters were there already, and 1e300 adds its 301 digits.
    EXPECT_EQ(a.size(), 303u);
    EXPECT_EQ(a.toString().substr(0, 4), "p=10");
}

TEST(FloatingPointTraits, Parse)
{
    double v = 0;
    struct Case
    {
        const char* name;
        const char* text;
        std::uint32_t flags;
        bool ok;
        double value;
    };
    // Sign flags have no effect here: "-2" passes with no flags, where an integer would be
    // refused. Hexadecimal text is accepted. A result too small for the type is a failure, but a
    // plain "0" is not mistaken for one.
    const Case cases[] = {
        {"plain", "1.5", NumberParseFlags::SkipWhiteSpace, true, 1.5},
        {"underflow", "1e-400", NumberParseFlags::SkipWhiteSpace, false, 0},
        {"trailing letter", "1.5x", NumberParseFlags::SkipWhiteSpace, false, 0},
        {"blank no skip", " 1.5", kNoFlags, false, 0},
        {"blank skip", " 1.5", NumberParseFlags::SkipWhiteSpace, true, 1.5},
        {"sign without sign flags", "-2", kNoFlags, true, -2},
        {"hex", "0x10", NumberParseFlags::SkipWhiteSpace, true, 16},
        {"trailing blank", "1.5 ", NumberParseFlags::SkipWhiteSpace, false, 0},
        {"empty", "", NumberParseFlags::SkipWhiteSpace, false, 0},
        {"zero", "0", NumberParseFlags::SkipWhiteSpace, true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No row expects -99, so finding it afterwards proves that the failed parse left the value
        // alone.
        double value = -99;
        EXPECT_EQ(DoubleTraits::parse(c.text, std::strlen(c.text), c.flags, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : -99);
    }
    // Too large is not a failure, unlike too small: the parse succeeds and gives infinity.
    ASSERT_TRUE(DoubleTraits::parse("1e400", 5, v));
    EXPECT_TRUE(DoubleTraits::isInfinity(v));
    ASSERT_TRUE(DoubleTraits::parse("nan", 3, v));
    EXPECT_TRUE(DoubleTraits::isNaN(v));

    // Long texts take the heap path.
    const std::string longText = std::string(200, '0') + "2.25";
    ASSERT_TRUE(DoubleTraits::parse(longText.data(), longText.size(), v));
    EXPECT_EQ(v, 2.25);

    float f = 0;
    // 1e39 is an ordinary double but lies above the largest float, about 3.4e38, so the limit
    // applied is that of the float type.
    ASSERT_TRUE(FloatTraits::parse("1e39", 4, f));
    EXPECT_TRUE(FloatTraits::isInfinity(f));
    // Length delimits the text: the characters after it are not read.
    ASSERT_TRUE(FloatTraits::parse("2.5junk", 3, f));
    EXPECT_EQ(f, 2.5f);
}

TEST(FloatingPointTraits, Classification)
{
    std::uint64_t bits = 0;
    const double n = DoubleTraits::nan();
    // Compared as bits, because a NaN is not equal even to itself and EXPECT_EQ on the values
    // would fail.
    std::memcpy(&bits, &n, sizeof bits);
    EXPECT_EQ(bits, 0x7FF8000000000000ull);
    std::uint32_t fbits = 0;
    const float fn = FloatTraits::nan();
    std::memcpy(&fbits, &fn, sizeof fbits);
    EXPECT_EQ(fbits, 0x7FC00000u);

    EXPECT_TRUE(DoubleTraits::isZero(-0.0));
    // The zero test is exact, without a tolerance: negative zero counts, 1e-300 does not.
    EXPECT_FALSE(DoubleTraits::isZero(1e-300));
    EXPECT_TRUE(DoubleTraits::isInfinity(-DoubleTraits::infinity()));
    EXPECT_FALSE(DoubleTraits::isInfinity(DoubleTraits::nan()));
    EXPECT_FALSE(DoubleTraits::isInfinity(std::numeric_limits<double>::max()));
    EXPECT_TRUE(FloatTraits::isNaN(FloatTraits::nan()));
}

}
