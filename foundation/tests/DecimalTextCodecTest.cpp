/*
 * Checks the conversion between text and 128-bit decimals in both directions, first against tables
 * of fixed cases and then against random input. Tables state expected values in a readable
 * spelling: parsed results go through parse and describe, while values to be printed are built bit
 * by bit with make and printed through format. This keeps expectations independent of the codec,
 * since describe and make work directly on the two words of the encoding. The random tests compare
 * parsing with the decimal library's own bid128_from_string, word by word, and check that printed
 * text reads back as an equal value. Their generators use fixed seeds, so a failing case comes up
 * again on the next run.
 */
#include "foundation/DecimalTextCodec.h"

#include "foundation/DecimalLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace Quarn;
using Uint128 = unsigned __int128;

// Status bits used throughout: 0x01 invalid, 0x08 overflow, 0x10 underflow, 0x20 inexact. The two
// constants below each combine a range flag with 0x20, for example 0x08 | 0x20 = 0x28, because the
// tables compare the whole status word.
constexpr std::uint32_t kInvalid = 0x01;
constexpr std::uint32_t kOverflow = 0x28; // with inexact
constexpr std::uint32_t kUnderflow = 0x30; // with inexact

// Peels off decimal digits from the low end and puts each in front, because std::to_string has no
// overload for 128-bit integers. The loop body runs before the test so that zero yields "0" and
// not an empty string.
std::string digitsOf(Uint128 v)
{
    std::string s;
    do
    {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

// The encoding spelled as the decimal library prints it: sign, coefficient,
// 'E', exponent ("+15E-1"), or +Inf, -NaN, +SNaN.
std::string describe(const Decimal& d)
{
    // The order of the tests below matters: in the decimal128 encoding the infinity bits are also
    // set in a NaN, and the NaN bits are also set in a signalling NaN. The most specific pattern
    // has to be tried first, or SNaN would be printed as NaN or Inf.
    const std::uint64_t high = d.highWord();
    std::string s = (high >> 63) ? "-" : "+";
    if ((high & Decimal::signallingNanBits_) == Decimal::signallingNanBits_)
        return s + "SNaN";
    if ((high & Decimal::nanBits_) == Decimal::nanBits_)
        return s + "NaN";
    if ((high & Decimal::specialBits_) == Decimal::specialBits_)
        return s + "Inf";
    const Uint128 coefficient = (static_cast<Uint128>(high & Decimal::coefficientHighMask_) << 64) | d.lowWord();
    // The exponent field starts at bit 49 and is stored with 6176 added, so a stored 6175 prints
    // as E-1. Coefficient and exponent are shown as encoded, which keeps 150E-2 distinct from
    // 15E-1.
    const int exponent = static_cast<int>((high & Decimal::exponentMask_) >> 49) - 6176;
    return s + digitsOf(coefficient) + "E" + (exponent < 0 ? "" : "+") + std::to_string(exponent);
}

// Inverse of describe for finite values. Nothing is range checked: the coefficient must stay below
// 2^113, or it runs into the exponent field, and the exponent must lie in -6176..6111. An exponent
// of 6112 would store 12288, which sets the two top exponent bits and selects another form.
// Coefficients from 10^34 upwards still fit below 2^113 by a small margin, and the formatting test
// uses that to build non-canonical values.
Decimal make(bool negative, Uint128 coefficient, int exponent)
{
    return Decimal::fromWords(static_cast<std::uint64_t>(coefficient),
        (negative ? Decimal::signBit_ : 0) | (static_cast<std::uint64_t>(exponent + 6176) << 49)
            | static_cast<std::uint64_t>(coefficient >> 64));
}

// Fits in 128 bits up to n = 38; zero or a negative n gives 1.
Uint128 pow10(int n)
{
    Uint128 v = 1;
    while (n-- > 0)
        v *= 10;
    return v;
}

// Result of one parse: the value as spelled by describe, and the flags raised by that call alone.
struct Parsed
{
    std::string value;
    std::uint32_t status;
};

Parsed parse(const std::string& text, std::uint32_t rounding = DecimalRounding::NearestEven)
{
    // Starts from zero because fromText adds flags to what is already there; otherwise the exact
    // status comparisons would see leftovers. The text is passed with its length, so an embedded
    // NUL reaches the parser.
    std::uint32_t status = 0;
    const Decimal d = DecimalTextCodec::fromText(text.data(), text.size(), rounding, &status);
    return {describe(d), status};
}

// Prints into a buffer of the given size and returns the text, or "<0>" when toText reports 0, a
// string that no expected text equals.
std::string format(const Decimal& d, std::size_t size = DecimalTextCodec::maxTextSize_)
{
    // The extra byte keeps buffer[n] readable even if n came back equal to size. It would then
    // still hold '#', and the terminator check below would fail.
    std::vector<char> buffer(size + 1, '#');
    const std::size_t n = DecimalTextCodec::toText(buffer.data(), size, d);
    if (n == 0)
        return "<0>";
    EXPECT_EQ(buffer[n], '\0') << "terminator";
    return std::string(buffer.data(), n);
}

TEST(DecimalTextCodec, ParsesTheGrammar)
{
    // Exactly 100 digits, 70 and 30. Keeping 34 of them leaves 66 dropped digits, hence the
    // expected exponent +66, and the first dropped digit is a 5 followed by more digits, so the
    // last kept digit goes from 4 to 5.
    const std::string hundred = "1234567890123456789012345678901234567890123456789012345678901234567890"
                                "123456789012345678901234567890";
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
        std::uint32_t status;
    };
    // Rounding to 34 digits in the normal range is expected to leave the status at 0; inexact
    // shows up only together with overflow or underflow. An exponent above 6111 is lowered by
    // appending zeros while the coefficient has room: 12e6113 is two too high and becomes
    // 1200E+6111, whereas a 34-digit coefficient with e6112 has no room left and overflows. Zeros
    // have nothing to lose, so their exponent is clamped to the range without a flag.
    const Case cases[] = {
        {"point inside", "1.5", "+15E-1", 0},
        {"leading point", ".5", "+5E-1", 0},
        {"trailing point", "5.", "+5E+0", 0},
        {"zeros after point lower the exponent", "0.0012", "+12E-4", 0},
        {"quantum kept", "1.50", "+150E-2", 0},
        {"negative zero", "-0", "-0E+0", 0},
        {"lone point", ".", "+0E+0", 0},
        {"signed lone point", "-.", "-0E+0", 0},
        {"zero with decimals", "0.000", "+0E-3", 0},
        {"zero with exponent", "00.00e5", "+0E+3", 0},
        {"point then exponent", ".e5", "+0E+5", 0},
        {"exponent", "1.5e3", "+15E+2", 0},
        {"capital exponent, negative", "1E-2", "+1E-2", 0},
        {"exponent plus sign", "7e+0000012", "+7E+12", 0},
        {"leading white space", " \t\n\v\f\r12", "+12E+0", 0},
        {"plus sign", "+7", "+7E+0", 0},
        {"leading zeros", "000123", "+123E+0", 0},
        {"34 digits exact", "1234567890123456789012345678901234", "+1234567890123456789012345678901234E+0", 0},
        {"36 ones round to 34 digits", "0.111111111111111111111111111111111111",
            "+1111111111111111111111111111111111E-34", 0},
        {"rounding carries to 10^33", "9999999999999999999999999999999999.5", "+1000000000000000000000000000000000E+1",
            0},
        {"100 digits", hundred, "+1234567890123456789012345678901235E+66", 0},
        {"100 digits and a point", hundred + ".", "+1234567890123456789012345678901235E+66", 0},
        {"exponent scaled into range", "1e6112", "+10E+6111", 0},
        {"top of range", "12e6110", "+12E+6110", 0},
        {"scaled by two", "12e6113", "+1200E+6111", 0},
        {"overflow", "1e6200", "+Inf", kOverflow},
        {"seven exponent digits overflow", "-1e1234567", "-Inf", kOverflow},
        {"34 digits above range", "1234567890123456789012345678901234e6112", "+Inf", kOverflow},
        {"underflow to zero", "1e-6200", "+0E-6176", kUnderflow},
        {"smallest subnormal", "1e-6176", "+1E-6176", 0},
        {"exact subnormal with trailing zero", "10e-6177", "+1E-6176", 0},
        {"subnormal rounding", "1.5e-6176", "+2E-6176", kUnderflow},
        {"zero far below range is exact", "0e-7000", "+0E-6176", 0},
        {"zero above range clamps", "-0e9999999", "-0E+6111", 0},
        {"zero with many point zeros", "0.0000e-6180", "+0E-6176", 0},
        {"inf", "inf", "+Inf", 0},
        {"INF", "INF", "+Inf", 0},
        {"-Infinity", "-Infinity", "-Inf", 0},
        {"sNaN", "sNaN", "+SNaN", 0},
        {"-snan", "  -snan", "-SNaN", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.value, c.expected);
        EXPECT_EQ(p.status, c.status);
    }
}

TEST(DecimalTextCodec, RejectsWhatIsNotANumberWithASignedNaN)
{
    // One hundred digits is the limit for the parser. A bare trailing point after them is still
    // accepted in the grammar test, but one more digit or an exponent is refused here.
    const std::string hundred(100, '7');
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
    };
    // The sign of the NaN shows how far parsing came. A minus is kept when the text is refused
    // before a nonzero digit, so "-0.0.1" gives -NaN, but it is dropped afterwards, so "-1.2.3"
    // gives +NaN. The embedded NUL case needs the explicit length 2, or std::string would stop at
    // the NUL. The 0xA0 literal is split in two because the hexadecimal escape would otherwise
    // take in the following 1.
    const Case cases[] = {
        {"empty", "", "+NaN"},
        {"white space only", " \t ", "+NaN"},
        {"lone minus", "-", "-NaN"},
        {"lone plus", "+", "+NaN"},
        {"minus then letter", "-x", "-NaN"},
        {"minus then space", "- 5", "-NaN"},
        {"minus then nan", "-nan", "-NaN"},
        {"minus, second point among leading zeros", "-0.0.1", "-NaN"},
        {"minus, second point among digits", "-1.2.3", "+NaN"},
        {"second point", "1.2.3", "+NaN"},
        {"exponent without digits before", "e5", "+NaN"},
        {"e at the end", "1e", "+NaN"},
        {"exponent sign at the end", "1e+", "+NaN"},
        {"letters after digits", "12abc", "+NaN"},
        {"trailing space", "1e5 ", "+NaN"},
        {"trailing space after digits", "1 ", "+NaN"},
        {"eight exponent digits", "1e12345678", "+NaN"},
        {"exponent then point", "1e5.", "+NaN"},
        {"nan is not a word", "nan", "+NaN"},
        {"NaN is not a word", "NaN", "+NaN"},
        {"word with trailing text", "-inf ", "-NaN"},
        {"infinit", "infinit", "+NaN"},
        {"hexadecimal", "0x10", "+NaN"},
        {"101 digits", hundred + "7", "+NaN"},
        {"100 digits then exponent", hundred + "e0", "+NaN"},
        {"100 digits, point, digit", hundred + ".1", "+NaN"},
        {"100 digits, point, exponent", hundred + ".e1", "+NaN"},
        {"embedded NUL", std::string("1\0", 2), "+NaN"},
        {"byte above 0x7F",
            "\xA0"
            "1",
            "+NaN"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.value, c.expected);
        // Compared as a whole, so a refused text must raise invalid and no other flag.
        EXPECT_EQ(p.status, kInvalid);
    }
    std::uint32_t status = 0x04; // flags are OR-ed in, never cleared
    // A null pointer with a nonzero length must be reported as invalid without being read. The
    // earlier 0x04 has to survive, giving 0x04 | 0x01 = 0x05.
    DecimalTextCodec::fromText(nullptr, 3, 0, &status);
    EXPECT_EQ(status, 0x05u);
}

TEST(DecimalTextCodec, RoundsOnceInEveryMode)
{
    // Expected results for the modes 0 (nearest even), 1 (down), 2 (up),
    // 3 (toward zero), 4 (nearest away).
    struct Case
    {
        const char* name;
        const char* text;
        const char* expected[5];
        std::uint32_t status;
    };
    const char* ones = "+1111111111111111111111111111111111E-33";
    const char* onesUp = "+1111111111111111111111111111111112E-33";
    // Largest finite magnitude. On overflow, the modes that round toward zero for the given sign
    // stop here and do not go on to infinity.
    const char* max = "+9999999999999999999999999999999999E+6111";
    const char* negMax = "-9999999999999999999999999999999999E+6111";
    // Modes 1 and 2 are directed by value, not by magnitude, so they swap roles for negative
    // numbers: the negative tie ending in 1|5 becomes ...2 in mode 1 and stays ...1 in mode 2.
    // Nearest even and nearest away differ only on ties with an even last digit: 2.5e-6176 gives 2
    // in mode 0 and 3 in mode 4. Any nonzero remainder, however small, must still move a directed
    // mode, so 9e-6300 becomes 1E-6176 in mode 2.
    const Case cases[] = {
        {"tie, odd last digit", "1.1111111111111111111111111111111115", {onesUp, ones, onesUp, ones, onesUp}, 0},
        {"tie, even last digit", "1.1111111111111111111111111111111125",
            {"+1111111111111111111111111111111112E-33", "+1111111111111111111111111111111112E-33",
                "+1111111111111111111111111111111113E-33", "+1111111111111111111111111111111112E-33",
                "+1111111111111111111111111111111113E-33"},
            0},
        {"tie broken by a far digit", "1.111111111111111111111111111111112500000000000001",
            {"+1111111111111111111111111111111113E-33", "+1111111111111111111111111111111112E-33",
                "+1111111111111111111111111111111113E-33", "+1111111111111111111111111111111112E-33",
                "+1111111111111111111111111111111113E-33"},
            0},
        {"negative tie", "-1.1111111111111111111111111111111115",
            {"-1111111111111111111111111111111112E-33", "-1111111111111111111111111111111112E-33",
                "-1111111111111111111111111111111111E-33", "-1111111111111111111111111111111111E-33",
                "-1111111111111111111111111111111112E-33"},
            0},
        {"carry to a new digit", "9999999999999999999999999999999999.5",
            {"+1000000000000000000000000000000000E+1", "+9999999999999999999999999999999999E+0",
                "+1000000000000000000000000000000000E+1", "+9999999999999999999999999999999999E+0",
                "+1000000000000000000000000000000000E+1"},
            0},
        // Rounding to 34 digits first would give 1.5 and then 2.
        {"no double rounding below the range", "1.4999999999999999999999999999999999999e-6176",
            {"+1E-6176", "+1E-6176", "+2E-6176", "+1E-6176", "+1E-6176"}, kUnderflow},
        {"subnormal tie", "2.5e-6176", {"+2E-6176", "+2E-6176", "+3E-6176", "+2E-6176", "+3E-6176"}, kUnderflow},
        {"half of the smallest", "5e-6177", {"+0E-6176", "+0E-6176", "+1E-6176", "+0E-6176", "+1E-6176"}, kUnderflow},
        {"negative tenth of the smallest", "-1e-6177", {"-0E-6176", "-1E-6176", "-0E-6176", "-0E-6176", "-0E-6176"},
            kUnderflow},
        {"far below the range", "9e-6300", {"+0E-6176", "+0E-6176", "+1E-6176", "+0E-6176", "+0E-6176"}, kUnderflow},
        // Found by the differential test: the library drops the digits after
        // the 35th in directed rounding below the range and gives 6 for the
        // upward mode. Checked against an exact decimal reference.
        {"sticky digits far behind a five below the range",
            "600000000000000000.000000000000000050000000000000000000000000010E-6193",
            {"+6E-6176", "+6E-6176", "+7E-6176", "+6E-6176", "+6E-6176"}, kUnderflow},
        {"negative sticky digits far behind a five below the range",
            "-600000000000000000.000000000000000050000000000000000000000000010E-6193",
            {"-6E-6176", "-7E-6176", "-6E-6176", "-6E-6176", "-6E-6176"}, kUnderflow},
        {"overflow", "1e6145", {"+Inf", max, "+Inf", max, "+Inf"}, kOverflow},
        {"negative overflow", "-1e6145", {"-Inf", "-Inf", negMax, negMax, "-Inf"}, kOverflow},
        {"overflow after rounding", "99999999999999999999999999999999995e6111", {"+Inf", max, "+Inf", max, "+Inf"},
            kOverflow},
    };
    for (const auto& c : cases)
    {
        // The mode number doubles as the index into the expected array, so the columns must stay
        // in the order 0 to 4.
        for (std::uint32_t mode = 0; mode < 5; ++mode)
        {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            const Parsed p = parse(c.text, mode);
            EXPECT_EQ(p.value, c.expected[mode]);
            EXPECT_EQ(p.status, c.status);
        }
    }
}

TEST(DecimalTextCodec, FormatsPlainDecimalText)
{
    // The largest canonical coefficient, 34 nines.
    const Uint128 maxCoefficient = pow10(34) - 1;
    struct Case
    {
        const char* name;
        Decimal value;
        std::string expected;
    };
    // Text is written without an exponent, so its length follows from the exponent. The longest is
    // "-0." plus 6142 zeros plus 34 nines: 3 + 6176 = 6179 characters. A coefficient of 10^34 or
    // more, or the form with both top exponent bits set, reads as zero and keeps its sign. The NaN
    // with 12 in its low word checks that the payload is not printed.
    const Case cases[] = {
        {"integer with positive exponent", make(false, 15, 2), "1500"},
        {"trailing zeros dropped", make(false, 150, -2), "1.5"},
        {"integral after dropping zeros", make(false, 1500, -2), "15"},
        {"leading zeros after point", make(false, 1, -3), "0.001"},
        {"point inside", make(false, 12345, -2), "123.45"},
        {"negative", make(true, 5, 0), "-5"},
        {"zero with exponent", make(false, 0, 5), "0"},
        {"negative zero", make(true, 0, -3), "-0"},
        {"34 nines", make(false, maxCoefficient, 0), std::string(34, '9')},
        {"largest value", make(false, maxCoefficient, 6111), std::string(34, '9') + std::string(6111, '0')},
        {"smallest value", make(false, 1, -6176), "0." + std::string(6175, '0') + "1"},
        {"longest text", make(true, maxCoefficient, -6176), "-0." + std::string(6142, '0') + std::string(34, '9')},
        {"non-canonical coefficient", make(false, pow10(34), 0), "0"},
        {"negative non-canonical", make(true, pow10(34) + 5, -2), "-0"},
        {"second finite form", Decimal::fromWords(7, 0x6000000000000000ull), "0"},
        {"infinity", Decimal::fromWords(0, Decimal::specialBits_), "Inf"},
        {"negative infinity", Decimal::fromWords(0, Decimal::signBit_ | Decimal::specialBits_), "-Inf"},
        {"NaN", Decimal::fromWords(12, Decimal::nanBits_), "NaN"},
        {"negative NaN", Decimal::fromWords(0, Decimal::signBit_ | Decimal::nanBits_), "-NaN"},
        {"signalling NaN", Decimal::fromWords(0, Decimal::signallingNanBits_), "SNaN"},
        {"negative signalling NaN", Decimal::fromWords(0, Decimal::signBit_ | Decimal::signallingNanBits_), "-SNaN"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format(c.value), c.expected);
    }
}

TEST(DecimalTextCodec, ChecksTheRoomBeforeEveryWrite)
{
    struct Case
    {
        const char* name;
        Decimal value;
        std::size_t size;
        std::size_t expected;
    };
    const Decimal inf = Decimal::fromWords(0, Decimal::specialBits_);
    // The 6179-character value, which needs 6180 bytes with its terminator.
    const Decimal longest = make(true, pow10(34) - 1, -6176);
    // The room demanded is not always the exact length. Zero needs 3 bytes, enough for "-0" and
    // the terminator, even when only "0" is written, and infinity needs 6, which would also hold
    // "-SNaN". Other finite values need exactly their text plus one: 1234 is refused with 4 bytes
    // and fits in 5.
    const Case cases[] = {
        {"zero into 2", make(false, 0, 0), 2, 0},
        {"zero into 3", make(false, 0, 0), 3, 1},
        {"negative zero into 3", make(true, 0, 0), 3, 2},
        {"infinity into 5", inf, 5, 0},
        {"infinity into 6", inf, 6, 3},
        {"negative infinity into 6", -inf, 6, 4},
        {"1234 into 4", make(false, 1234, 0), 4, 0},
        {"1234 into 5", make(false, 1234, 0), 5, 4},
        {"longest into 6179", longest, 6179, 0},
        {"longest into 6180", longest, 6180, 6179},
        {"nothing", make(false, 1, 0), 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The slack lets a small overrun land inside the vector, where the check of the byte at
        // c.size finds it. For size 0 that is the very first byte, so not even a terminator may be
        // written.
        std::vector<char> buffer(c.size + 16, '#');
        EXPECT_EQ(DecimalTextCodec::toText(buffer.data(), c.size, c.value), c.expected);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the end";
    }

    // Every size short of text plus terminator yields 0 and writes nothing
    // beyond the size; the first size that fits yields the full text.
    const Decimal values[]
        = {make(true, 12345, -2), make(false, 1, -12), make(false, 987, 7), make(true, pow10(34) - 1, -17)};
    // These print as -123.45, 0.000000000001, 9870000000 and 17 nines on each side of a point,
    // which covers a point inside, leading zeros, appended zeros and a full coefficient.
    for (const Decimal& v : values)
    {
        const std::string text = format(v);
        SCOPED_TRACE(text);
        // Runs one past the text length, which is the first size with room for the terminator. For
        // -123.45, seven characters long, sizes 0 to 7 must return 0 and size 8 must return 7.
        for (std::size_t size = 0; size <= text.size() + 1; ++size)
        {
            std::vector<char> buffer(size + 8, '#');
            const std::size_t n = DecimalTextCodec::toText(buffer.data(), size, v);
            EXPECT_EQ(n, size <= text.size() ? 0u : text.size()) << "size " << size;
            EXPECT_EQ(buffer[size], '#') << "size " << size;
        }
    }
}

TEST(DecimalTextCodec, DigitRoutines)
{
    char buffer[40];
    struct Case
    {
        const char* name;
        std::uint64_t high;
        std::uint64_t low;
        const char* expected;
    };
    // The two arguments are decimal halves and not binary words: the number is high * 10^18 + low.
    // With a nonzero high part, low is padded to 18 digits, so 5 and 7 give a 5, seventeen zeros
    // and a 7. With high zero, low is printed unpadded and may itself exceed 18 digits, as the
    // 20-digit last case shows.
    const Case cases[] = {
        {"zero", 0, 0, "0"},
        {"low only", 0, 1234567, "1234567"},
        {"low padded to 18", 5, 7, "5000000000000000007"},
        {"full width", 9999999999999999ull, 999999999999999999ull, "9999999999999999999999999999999999"},
        {"largest uint64", 0, 18446744073709551615ull, "18446744073709551615"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::size_t n = DecimalTextCodec::coefficientDigits(c.high, c.low, buffer);
        // The string is built from the returned length, so the routine is not required to
        // terminate the buffer.
        EXPECT_EQ(std::string(buffer, n), c.expected);
    }
}

// Random numeric texts shaped to reach every region: normal values, the
// 34-digit rounding boundary, the subnormal range and the top of the range.
std::string randomNumericText(std::mt19937_64& rng)
{
    std::string text;
    if (rng() % 4 == 0)
        text += (rng() & 1) ? '-' : '+';
    const int digits = 1 + static_cast<int>(rng() % 100);
    // Ranges over -1..digits. The value digits puts the point after the last digit, which the loop
    // never reaches, so it is appended after the loop.
    const int point = static_cast<int>(rng() % (digits + 2)) - 1; // -1: no point
    // Skew toward long runs of 9s, 0s and ties so that carries and ties appear.
    const int style = static_cast<int>(rng() % 4);
    // Index 34 is the 35th digit, the first one that 34-digit rounding drops. Style 1 gives nines,
    // half the time with a 5 there, to provoke carries. Style 2 gives a nonzero digit, zeros and a
    // 5 there, an exact tie unless a later 1 breaks it. Styles 0 and 3 are uniformly random
    // digits, which may include leading zeros.
    for (int i = 0; i < digits; ++i)
    {
        if (i == point)
            text += '.';
        char d;
        if (style == 1)
            d = (i == 34 && rng() % 2) ? '5' : '9';
        else if (style == 2)
            d = i == 0 ? static_cast<char>('1' + rng() % 9) : ((i == 34) ? '5' : '0');
        else
            d = static_cast<char>('0' + rng() % 10);
        if (style == 2 && i > 34 && rng() % 8 == 0)
            d = '1';
        text += d;
    }
    if (point == digits)
        text += '.';
    // Exponents near the limits of the range, adjusted by the digit count.
    static const int anchors[] = {0, -6176, -6143, -6210, 6111, 6144, 6078, -20, 20};
    // Spreads each anchor by -40..+40, so 6111 covers 6071 to 6151 and reaches both sides of the
    // limit.
    int exponent = anchors[rng() % (sizeof anchors / sizeof anchors[0])] + static_cast<int>(rng() % 81) - 40;
    // A zero exponent is written out only half the time, so texts with no exponent part and texts
    // ending in e0 both occur.
    if (exponent != 0 || rng() % 2)
    {
        text += (rng() & 1) ? 'e' : 'E';
        text += std::to_string(exponent);
    }
    return text;
}

// Tells whether the number is zero whatever its exponent: scanning stops at the e, so the 5 in
// 0.00e5 does not count.
bool allZero(const std::string& text)
{
    for (char c : text)
    {
        if (c == 'e' || c == 'E')
            break;
        if (c >= '1' && c <= '9')
            return false;
    }
    return true;
}

TEST(DecimalTextCodec, AgreesWithTheLibraryConversionBitForBit)
{
    std::mt19937_64 rng(20240611);
    std::size_t compared = 0;
    std::size_t refused = 0;
    std::size_t libraryFaults = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const std::string text = randomNumericText(rng);
        const std::uint32_t mode = static_cast<std::uint32_t>(rng() % 5);

        std::uint32_t status = 0;
        const Decimal ours = DecimalTextCodec::fromText(text.data(), text.size(), mode, &status);
        // bid128_from_string takes a mutable, NUL-terminated string without a length, hence the
        // copy. The same mode number goes to both parsers, so the two numberings must agree.
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        _IDEC_flags flags = 0;
        const BID_UINT128 theirs = bid128_from_string(copy.data(), mode, &flags);

        const bool theyAccept = bid128_isNaN(theirs) == 0;
        const bool weAccept = (status & kInvalid) == 0;
        if (!theyAccept || !weAccept)
        {
            // Every generated text is a number to the library; ours refuses
            // only 100 significant digits followed by more text.
            ASSERT_TRUE(theyAccept) << text;
            // A refusal is tolerated only if the text has a point or an exponent; a plain run of
            // up to 100 digits must be accepted.
            ASSERT_NE(text.find_first_of("eE."), std::string::npos) << text;
            ++refused;
            continue;
        }
        // The library flags zeros far below the range as underflow and, in the
        // upward mode, turns them into 1E-6176 ("zero far below range is exact").
        if (allZero(text))
            continue;
        ++compared;
        // Matches only results where ours is one unit larger in magnitude, underflow was raised
        // and the mode is directed. The sign sits in the high word, so the same + 1 covers
        // positive values rounded up and negative values rounded down. Any other difference falls
        // through to the assertions.
        if (ours.highWord() == theirs.w[1] && ours.lowWord() == theirs.w[0] + 1 && (status & 0x10u) != 0
            && (mode == DecimalRounding::Upward || mode == DecimalRounding::Downward))
        {
            // The library's own fault (see "sticky digits far behind a five
            // below the range"): it loses the digits after the 35th and fails
            // to round away from zero.
            ++libraryFaults;
            continue;
        }
        // Comparing the words demands the same coefficient and exponent, not just an equal value:
        // 150E-2 against 15E-1 would fail.
        ASSERT_EQ(ours.lowWord(), theirs.w[0]) << text << " mode " << mode << ": " << describe(ours);
        ASSERT_EQ(ours.highWord(), theirs.w[1]) << text << " mode " << mode << ": " << describe(ours);
        // The library also flags inexact rounding in the normal range; the
        // overflow and underflow flags must agree.
        ASSERT_EQ(status & 0x18u, flags & 0x18u) << text << " mode " << mode;
    }
    // Guards against the skips above hollowing out the test. If the generator or the parser
    // changed so that many texts were refused or excused, these limits would fail even though each
    // single comparison passed. The compared count includes the excused library results.
    EXPECT_GT(compared, 150000u);
    EXPECT_LT(refused, 10000u);
    EXPECT_LT(libraryFaults, 100u);
}

TEST(DecimalTextCodec, TextOfParsedTextRoundTrips)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; ++i)
    {
        // A random canonical value whose text has at most 100 significant
        // digits (the parser's limit): integers with more trailing zeros
        // print more digits than it reads.
        const int digits = 1 + static_cast<int>(rng() % 34);
        Uint128 coefficient = 0;
        for (int d = 0; d < digits; ++d)
            coefficient = coefficient * 10 + rng() % 10;
        // The highest exponent is 100 - digits. With 34 digits that is 66, and 34 digits plus 66
        // appended zeros make exactly 100.
        const int exponent = -6176 + static_cast<int>(rng() % (6176 + 100 - digits + 1));
        const Decimal value = make(rng() & 1, coefficient, exponent);

        const std::string text = format(value);
        std::uint32_t status = 0;
        const Decimal parsed = DecimalTextCodec::fromText(text.data(), text.size(), 0, &status);
        ASSERT_EQ(status, 0u) << text;
        // The encodings may differ, since trailing zeros are dropped: 150E-2 prints as 1.5 and
        // reads back as 15E-1. Texts and numeric values are compared for that reason, not words.
        // The text comparison also catches a lost sign on zero, which the numeric one treats as
        // equal.
        ASSERT_EQ(format(parsed), text) << describe(value);
        _IDEC_flags flags = 0;
        ASSERT_TRUE(bid128_quiet_equal(DecimalLibrary::toBid(parsed), DecimalLibrary::toBid(value), &flags))
            << describe(value) << " read back as " << describe(parsed);
    }
}

}
