/*
 * Checks the free text functions for trimming, case change, formatting, splitting and
 * number-to-text conversion against literal expected texts. The larger groups walk a local table
 * of cases, and SCOPED_TRACE adds the row's name to a failure, since all rows share the same
 * EXPECT lines. Functions that change their argument or append to a vector get a new copy or
 * vector for each row, so no row sees the result of another.
 */
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <set>
#include <string>
#include <vector>

// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace StringUtilsTestLocal
{
namespace
{

using namespace Quarn::Util;

TEST(StringUtils, TrimWhiteSpace)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"both ends", " \t a b \r ", "a b"},
        {"line feed stays", "  x\n", "x\n"},
        {"leading line feed stays", "\n x ", "\n x"},
        {"only blanks tabs and returns", " \t\r \r", ""},
        {"empty", "", ""},
        {"nothing to trim", "abc", "abc"},
        {"inner blanks kept", "a  b", "a  b"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        // The change happens in place, so the const row is copied first. A line feed is not
        // trimmed and also shields what lies behind it: "\n x " loses only its last blank.
        trimWhiteSpace(&text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(StringUtils, CaseConversionLeavesBytesAbove127Alone)
{
    // Bytes above 0x7F are negative as plain char; they must reach toupper as
    // unsigned char values and come back unchanged in the default locale.
    std::string upper = "abc-XyZ_09 \xE9\xFF";
    toUpperCase(&upper);
    EXPECT_EQ(upper, "ABC-XYZ_09 \xE9\xFF");
    std::string lower = "ABC-XyZ_09 \xC9\x80";
    // \xC9 is an upper-case letter in Latin-1, so its staying as it is shows that only ASCII
    // letters are mapped.
    toLowerCase(&lower);
    EXPECT_EQ(lower, "abc-xyz_09 \xC9\x80");
}

TEST(StringUtils, TrimTrailingZero)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The cut is made only if the first ".0" is also the end of the text. In "1.05.0" the first
    // one is at index 1, followed by "5.0", so nothing is cut, and "2.00" stays whole for the same
    // reason.
    const Case cases[] = {
        {"point zero at end", "2.0", "2"},
        {"two zeros", "2.00", "2.00"},
        {"not zero", "2.05", "2.05"},
        {"first occurrence only", "1.05.0", "1.05.0"},
        {"empty", "", ""},
        {"just point zero", ".0", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimTrailingZero(c.text), c.expected);
    }
}

// Turns a variable argument list into the va_list that vformat takes. The result is held in a
// local so that va_end runs before the return.
std::string viaVformat(const char* pattern, ...)
{
    va_list arguments;
    va_start(arguments, pattern);
    std::string text = vformat(pattern, arguments);
    va_end(arguments);
    return text;
}

TEST(StringUtils, FormatMeasuresThenPrints)
{
    EXPECT_EQ(format("%d-%s-%.2f", -5, "x", 1.5), "-5-x-1.50");
    EXPECT_EQ(format("%s", ""), "");
    // 5000 characters and the two brackets make 5002, so a result cut to a small fixed buffer
    // would show in both size and text.
    const std::string longText(5000, 'q');
    const std::string formatted = format("<%s>", longText.c_str());
    EXPECT_EQ(formatted.size(), 5002u);
    EXPECT_EQ(formatted, "<" + longText + ">");
    EXPECT_EQ(viaVformat("%u:%c", 7u, 'z'), "7:z");
    EXPECT_EQ(viaVformat(nullptr), "");
}

TEST(StringUtils, SplitOnOneCharacter)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool skipEmpty;
        std::vector<std::string> expected;
    };
    // Without skipEmpty, n delimiters give n + 1 tokens: ",," gives three empty ones and an empty
    // text gives one. With it, empty tokens are dropped at the start, in the middle and at the
    // end, and an empty text gives no token.
    const Case cases[] = {
        {"final delimiter kept", "a,b,", false, {"a", "b", ""}},
        {"final delimiter skipped", "a,b,", true, {"a", "b"}},
        {"leading delimiter", ",a", false, {"", "a"}},
        {"leading delimiter skipped", ",a", true, {"a"}},
        {"empty text", "", false, {""}},
        {"empty text skipped", "", true, {}},
        {"adjacent delimiters", "a,,b", false, {"a", "", "b"}},
        {"adjacent delimiters skipped", "a,,b", true, {"a", "b"}},
        {"no delimiter", "abc", false, {"abc"}},
        {"only delimiters", ",,", false, {"", "", ""}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> tokens;
        EXPECT_EQ(split(c.text, ',', &tokens, c.skipEmpty), c.expected.size());
        EXPECT_EQ(tokens, c.expected);
    }

    std::vector<std::string> tokens {"held"};
    EXPECT_EQ(split("x;y", ';', &tokens, false), 3u) << "the count includes what tokens held before";
    EXPECT_EQ(tokens, (std::vector<std::string> {"held", "x", "y"}));
}

TEST(StringUtils, SplitOnAnyOfSeveralCharacters)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // Each character of the delimiter text splits on its own, and runs such as ";;" or " ;" leave
    // no empty tokens.
    const Case cases[] = {
        {"mixed delimiters", "a;;b c", {"a", "b", "c"}},
        {"leading and trailing", " ;a; ", {"a"}},
        {"only delimiters", "; ;", {}},
        {"empty", "", {}},
        {"none", "abc", {"abc"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> tokens;
        EXPECT_EQ(split(c.text, std::string("; "), &tokens), c.expected.size());
        EXPECT_EQ(tokens, c.expected);
    }
}

TEST(StringUtils, ContainerToString)
{
    // The separator follows every element, the last one included.
    EXPECT_EQ(container2string(std::vector<std::string> {"a", "b"}, ", "), "a, b, ");
    EXPECT_EQ(container2string(std::vector<std::string> {"a", "b"}, nullptr), "ab");
    EXPECT_EQ(container2string(std::vector<std::string> {}, ", "), "");
    // A set iterates in ascending order, so the order of the initializer does not matter.
    EXPECT_EQ(container2string(std::set<int> {3, -1, 2}, " "), "-1 2 3 ");
}

TEST(StringUtils, IntegerAndBoolText)
{
    EXPECT_EQ(i2str(0), "0");
    EXPECT_EQ(i2str(-7), "-7");
    EXPECT_EQ(i2str(INT_MIN), "-2147483648");
    // The expected texts for LONG_MIN and ULONG_MAX need a 64-bit long; with a 32-bit one these
    // checks would fail.
    EXPECT_EQ(i2str(LONG_MIN), "-9223372036854775808");
    EXPECT_EQ(i2str(1234567890123L), "1234567890123");
    EXPECT_EQ(i2str(ULONG_MAX), "18446744073709551615");
    EXPECT_EQ(i2str(0UL), "0");
    EXPECT_EQ(b2str(true), "true");
    EXPECT_EQ(b2str(false), "false");
}

}
}  // namespace StringUtilsTestLocal
