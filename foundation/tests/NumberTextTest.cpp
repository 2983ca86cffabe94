/*
 * Checks the text and number conversions of Util. The integer parsers never report an error: they
 * read as many digits as they can, wrap on overflow and give 0 when there is nothing to read, so 0
 * does not tell a caller whether the text was a number. Formatting is strict instead, and f2str
 * and d2str throw when the value or the buffer does not suit the precision. Each parser is tried
 * with a pointer and length or a string, several with both.
 */
#include "foundation/NumberText.h"

#include "foundation/tests/support/UtilExceptionText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace
{

using namespace Quarn::Util;
using Quarn::Testing::utilExceptionText;

TEST(NumberText, LenientSignedParse)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::size_t length;
        int expected;
    };
    const Case cases[] = {
        {"blanks, sign, trailing junk", "  -42abc", 8, -42},
        {"plus", "+7", 2, 7},
        {"blank after sign", "- 7", 3, 0},
        {"letter first", "x1", 2, 0},
        {"null pointer", nullptr, 5, 0},
        {"empty", "", 0, 0},
        {"white space only", " \t\r\n\v\f", 6, 0},
        {"sign only", "-", 1, 0},
        {"every white-space character", "\t\n\v\f\r 9", 7, 9},
        {"wraps past max", "2147483648", 10, INT_MIN},
        {"min", "-2147483648", 11, INT_MIN},
        {"wraps modulo 2^32", "4294967297", 10, 1},
        {"length bounds the text", "12345", 2, 12},
        {"stops at a point", "3.9", 3, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str2i(c.text, c.length), c.expected);
        // The string form reads the whole text, so it can agree only where the row's length covers
        // all of it; "12345" with length 2 is left out. The null test comes first because strlen
        // must not see a null pointer.
        if (c.text != nullptr && std::strlen(c.text) == c.length)
        {
            EXPECT_EQ(str2i(std::string(c.text)), c.expected);
        }
    }
    // Comparing with LONG_MIN, and below with ULONG_MAX, expects a 64-bit long.
    EXPECT_EQ(str2i64(std::string("-9223372036854775808")), LONG_MIN);
    EXPECT_EQ(str2i64(std::string("9223372036854775808")), LONG_MIN) << "wraps modulo 2^64";
    EXPECT_EQ(str2i64(" +123456789012", 14), 123456789012L);
    EXPECT_EQ(str2i64(nullptr, 3), 0);
}

TEST(NumberText, LenientUnsignedParse)
{
    struct Case
    {
        const char* name;
        std::string text;
        unsigned int expected;
    };
    // Unlike the signed parser, this one accepts no sign at all: "+7" gives 0, not 7. 4294967296
    // also gives 0, but by wrapping modulo 2^32.
    const Case cases[] = {
        {"plus refused", "+7", 0},
        {"minus refused", "-1", 0},
        {"stops at blank", " 12 34", 12},
        {"max", "4294967295", UINT_MAX},
        {"wraps", "4294967296", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str2ui(c.text), c.expected);
        EXPECT_EQ(str2ui(c.text.data(), c.text.size()), c.expected);
    }
    EXPECT_EQ(str2ui(nullptr, 4), 0u);
    EXPECT_EQ(str2ui64(std::string("18446744073709551615")), ULONG_MAX);
    EXPECT_EQ(str2ui64(std::string("18446744073709551616")), 0u);
    EXPECT_EQ(str2ui64(nullptr, 4), 0u);
}

TEST(NumberText, StrtodOfAtMost349Characters)
{
    EXPECT_EQ(str2d(std::string("1.5e3")), 1500.0);
    EXPECT_EQ(str2d(std::string(" -0.25xyz")), -0.25);
    EXPECT_EQ(str2d(std::string("abc")), 0.0);
    EXPECT_EQ(str2d("12", 1), 1.0) << "the length bounds the text";
    EXPECT_EQ(str2d(nullptr, 10), 0.0);
    // 348 blanks and a 7 make the first 349 characters; the digits after
    // them must not be read.
    const std::string longText = std::string(348, ' ') + "7" + std::string(51, '9');
    ASSERT_EQ(longText.size(), 400u);
    // A limit one shorter would see only blanks and give 0; one longer would read 79.
    EXPECT_EQ(str2d(longText), 7.0);
}

TEST(NumberText, EqualIsAnAbsoluteEpsilonTest)
{
    // 0.1 + 0.2 misses 0.3 by about 5.6e-17 and passes, while a gap of 1e-15 does not. The gap
    // near 1e20 is tiny in proportion but about 1e5 in absolute terms, so the numbers count as
    // different.
    EXPECT_TRUE(equal(0.1 + 0.2, 0.3));
    EXPECT_TRUE(equal(1.0, 1.0));
    EXPECT_FALSE(equal(1e20, 1e20 + 1e5));
    EXPECT_FALSE(equal(0.0, 1e-15));
}

TEST(NumberText, F2strFixedNotation)
{
    struct Case
    {
        const char* name;
        double value;
        std::size_t precision;
        const char* expected;
    };
    // Precision is shared between integer and fraction digits: 123.456 at 15 leaves 12 for the
    // fraction. Trailing zeros go, but one digit stays after the point, as in "1.0". When the
    // integer digits use up the precision there is no point at all, so 99.99 at 2 rounds to "100".
    // A value that rounds to zero keeps its sign, as in "-0.0".
    const Case cases[] = {
        {"zero", 0.0, 15, "0.0"},
        {"negative half", -0.5, 15, "-0.5"},
        {"one third", 1.0 / 3, 15, "0.333333333333333"},
        {"two thirds rounds", 2.0 / 3, 15, "0.666666666666667"},
        {"one", 1.0, 15, "1.0"},
        {"hundred", 100.0, 15, "100.0"},
        {"12 fraction digits", 123.456, 15, "123.456"},
        {"price", 99.515625, 15, "99.515625"},
        {"2e14 all digits no point", 2e14, 15, "200000000000000"},
        {"rounding carries to 16 digits", 999999999999999.9, 15, "1000000000000000"},
        {"10^15", 1e15, 15, "1000000000000000"},
        {"tiny is zero", 1e-20, 15, "0.0"},
        {"tiny negative", -1e-20, 15, "-0.0"},
        {"nan", std::numeric_limits<double>::quiet_NaN(), 15, "nan"},
        {"infinity", std::numeric_limits<double>::infinity(), 15, "inf"},
        {"minus infinity", -std::numeric_limits<double>::infinity(), 15, "-inf"},
        {"precision 2 no point", 99.99, 2, "100"},
        {"precision 2 one digit", 9.94, 2, "9.9"},
        {"precision 0", 0.4, 0, "0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        char buffer[349];
        // Filled so that a terminator found in the buffer must have been written by f2str.
        std::memset(buffer, 'Z', sizeof buffer);
        const std::size_t length = f2str(c.value, buffer, sizeof buffer, c.precision);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(length, std::strlen(c.expected));
        if (c.precision == 15)
        {
            EXPECT_EQ(d2str(c.value), c.expected);
        }
    }
}

TEST(NumberText, F2strRefusals)
{
    char buffer[349];
    char small[8];
    struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* expected;
    };
    // 10^15 still passes at precision 15, and 1.01e15 is the first row above it to be refused. For
    // 123.5 the message names 12, what 15 leaves after three integer digits. "123.5" itself would
    // fit in 8 characters; the text with its trailing zeros does not.
    const Case cases[] = {
        {"16 integer digits", [&] { f2str(1e16, buffer, sizeof buffer, 15); },
         "Cannot convert 1.000000e+16 to a string with precision 15"},
        {"just above 10^15", [&] { f2str(1.01e15, buffer, sizeof buffer, 15); },
         "Cannot convert 1.010000e+15 to a string with precision 15"},
        {"precision 2", [&] { f2str(123.0, buffer, sizeof buffer, 2); },
         "Cannot convert 1.230000e+02 to a string with precision 2"},
        {"d2str", [] { d2str(-5e17); }, "Cannot convert -5.000000e+17 to a string with precision 15"},
        // The buffer cannot hold 0.333333333333333: the number is then the
        // count of fraction digits asked for.
        {"buffer too small", [&] { f2str(1.0 / 3, small, sizeof small, 15); },
         "Cannot convert 3.333333e-01 to a string with precision 15"},
        {"buffer too small with integer digits", [&] { f2str(123.5, small, sizeof small, 15); },
         "Cannot convert 1.235000e+02 to a string with precision 12"},
        {"no buffer", [] { f2str(1.0, nullptr, 0, 15); }, "Cannot convert 1.000000e+00 to a string with precision 15"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utilExceptionText(c.call), c.expected);
    }
}

}
