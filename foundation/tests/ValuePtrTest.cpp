/*
 * Checks ValuePtr, a view made of a pointer and a length, in comparison, number conversion, search
 * and text output. Null pointers, zero lengths and lengths that differ from the text behind the
 * pointer are mixed into the cases, because results must follow the given length and not a
 * terminating zero. The compare table also runs <, == and != on the same rows, so that the
 * operators and the static compare agree.
 */
#include "foundation/ValuePtr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace
{

using Quarn::Util::ValuePtr;

// Each comparison yields 1 or 0, so -3 becomes 0 - 1 = -1 and the table needs to state only the
// direction.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

// The length is measured up to the terminating zero, so text must not be null. Null views and
// views with an inner zero are built with the constructor directly.
ValuePtr view(const char* text)
{
    return ValuePtr(text, std::char_traits<char>::length(text));
}

TEST(ValuePtr, CompareOrdersBytesThenLengthsAndNeverReadsNull)
{
    // Needs a 64-bit std::size_t, since shifting a 32-bit one by 32 is undefined.
    const std::size_t fourGiB = std::size_t {1} << 32;
    struct Case
    {
        const char* name;
        const char* lhs;
        std::size_t lhsLength;
        const char* rhs;
        std::size_t rhsLength;
        int expectedSign;
    };
    // A null pointer sorts before a text, even an empty one, and two nulls are ordered by length.
    // Bytes compare as unsigned, so \x80 comes after \x7F. In the rows with fourGiB + 2 only the
    // first two bytes may be read, as the shorter length sets the limit and the lengths then
    // decide.
    const Case cases[] = {
        {"equal", "abc", 3, "abc", 3, 0},
        {"byte decides", "abc", 3, "abd", 3, -1},
        {"byte decides reversed", "abd", 3, "abc", 3, 1},
        {"prefix is smaller", "abc", 3, "abcd", 4, -1},
        {"longer is larger", "abcd", 4, "abc", 3, 1},
        {"unsigned bytes", "\x80", 1, "\x7F", 1, 1},
        {"both empty", "", 0, "", 0, 0},
        {"null before text", nullptr, 0, "a", 1, -1},
        {"null before empty text", nullptr, 0, "", 0, -1},
        {"text after null, null not read", "a", 1, nullptr, 5, 1},
        {"both null same length", nullptr, 3, nullptr, 3, 0},
        {"both null shorter", nullptr, 2, nullptr, 3, -1},
        // Lengths 2^32 apart: a difference cut to 32 bits would read as equal.
        {"both null lengths 2^32 apart", nullptr, 0, nullptr, fourGiB, -1},
        {"lengths 2^32 apart", "ab", 2, "ab", fourGiB + 2, -1},
        {"lengths 2^32 apart reversed", "ab", fourGiB + 2, "ab", 2, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sign(ValuePtr::compare(c.lhs, c.lhsLength, c.rhs, c.rhsLength)), c.expectedSign);
        EXPECT_EQ(ValuePtr(c.lhs, c.lhsLength) < ValuePtr(c.rhs, c.rhsLength), c.expectedSign < 0);
        EXPECT_EQ(ValuePtr(c.lhs, c.lhsLength) == ValuePtr(c.rhs, c.rhsLength), c.expectedSign == 0);
        EXPECT_EQ(ValuePtr(c.lhs, c.lhsLength) != ValuePtr(c.rhs, c.rhsLength), c.expectedSign != 0);
    }
    // The sign taken in the table hides the size of the result, so it is checked here: 1 - 4 = -3.
    EXPECT_EQ(ValuePtr::compare(nullptr, 1, nullptr, 4), -3) << "the length difference itself when it fits";
}

TEST(ValuePtr, EqualityWithTextsCharactersAndNumbers)
{
    // No terminating zero follows, and a conversion that ran past a view of length 1 would give 78
    // instead of 7.
    const char digits[] = {'7', '8'};
    EXPECT_TRUE(view("abc") == "abc");
    EXPECT_FALSE(view("abc") == "abcd");
    EXPECT_FALSE(view("abcd") == "abc");
    EXPECT_TRUE(ValuePtr("abcd", 3) == "abc");
    EXPECT_FALSE(ValuePtr("a\0c", 3) == "a") << "a zero inside the view is not the text's end";
    EXPECT_TRUE(view("") == "");
    EXPECT_FALSE(ValuePtr() == "") << "a null view never equals a text";
    EXPECT_TRUE(ValuePtr() != "");
    EXPECT_FALSE(view("a") == static_cast<const char*>(nullptr));

    EXPECT_TRUE(view("abc") == std::string("abc"));
    EXPECT_TRUE(view("abc") != std::string("ab"));
    // A null view is unequal even to an empty std::string, while a view of length 0 on a real
    // pointer equals it.
    EXPECT_FALSE(ValuePtr() == std::string());
    EXPECT_TRUE(ValuePtr("x", 0) == std::string());

    EXPECT_TRUE(view("x") == 'x');
    EXPECT_FALSE(view("xy") == 'x');
    EXPECT_FALSE(ValuePtr(nullptr, 1) == '\0');

    EXPECT_TRUE(ValuePtr(digits, 1) == 7);
    EXPECT_TRUE(ValuePtr(digits, 1) == 7.0);
    EXPECT_TRUE(ValuePtr(digits, 2) == 78) << "only the viewed characters count";
    EXPECT_FALSE(ValuePtr() == 0.0) << "an empty view has no double";
    // NaN compares unequal to everything, itself included, so this holds whatever the text
    // converts to.
    EXPECT_FALSE(view("nan") == std::numeric_limits<double>::quiet_NaN());
}

TEST(ValuePtr, Conversions)
{
    EXPECT_EQ(view(" -12x").toInt(), -12);
    // A negative text gives 0 here, not a wrapped large number.
    EXPECT_EQ(view("-12").toUnsignedInt(), 0u);
    EXPECT_EQ(view("4000000000").toUnsignedInt(), 4000000000u);
    EXPECT_EQ(ValuePtr().toInt(), 0);

    // Starts at a value that no conversion below produces, so an untouched target can be told from
    // a written one.
    double value = 42;
    EXPECT_FALSE(ValuePtr("1", 0).getDouble(&value));
    EXPECT_EQ(value, 42) << "an empty view leaves the value alone";
    EXPECT_TRUE(view("2.5e1").getDouble(&value));
    EXPECT_EQ(value, 25);
    EXPECT_TRUE(view("abc").getDouble(&value)) << "true also without digits";
    EXPECT_EQ(value, 0);
    EXPECT_EQ(view("-0.125").toDouble(), -0.125);
    EXPECT_EQ(ValuePtr().toDouble(), 0);

    // Only the first 348 characters are converted.
    const std::string longText = std::string(347, ' ') + "78";
    // The 347 blanks and the 7 make up the 348 characters; the 8 is the 349th and is left out, so
    // the result is 7, not 78.
    EXPECT_EQ(ValuePtr(longText.data(), longText.size()).toDouble(), 7);

}

TEST(ValuePtr, Find)
{
    struct Case
    {
        const char* name;
        ValuePtr value;
        char c;
        std::size_t start;
        std::size_t expected;
    };
    // Positions count from the beginning of the view, not from start: searching "a/b/c" from 2
    // gives 3.
    const Case cases[] = {
        {"first", view("a/b/c"), '/', 0, 1},
        {"from start", view("a/b/c"), '/', 2, 3},
        {"at start", view("a/b/c"), '/', 3, 3},
        {"none after start", view("a/b/c"), '/', 4, std::string::npos},
        {"absent", view("abc"), 'x', 0, std::string::npos},
        // Not even the pointer is read: the view points at nothing valid.
        {"start at length", ValuePtr(reinterpret_cast<const char*>(16), 5), 'x', 5, std::string::npos},
        {"beyond the view", ValuePtr("abcxx", 3), 'x', 0, std::string::npos},
        {"null", ValuePtr(), 'x', 0, std::string::npos},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.find(c.c, c.start), c.expected);
    }
}

TEST(ValuePtr, TextOfTheView)
{
    EXPECT_EQ(ValuePtr("abcdef", 4).toString(), "abcd");
    EXPECT_EQ(ValuePtr(nullptr, 4).toString(), "");

    std::ostringstream out;
    // The stream must get four characters from the first view and none from the null one, so the
    // bar comes last.
    out << ValuePtr("hello", 4) << '|' << ValuePtr();
    EXPECT_EQ(out.str(), "hell|");
}

}
