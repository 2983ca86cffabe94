/*
 * Checks the text a TextBuilder collects through its << operators and the indentation it puts in
 * front of insertions. Inserting indent(n) only changes a level; the blanks are written by a later
 * insertion, if the text so far ends in a line feed. The tables store insertions as functions to
 * run on a new builder, so operand type and starting state can vary from row to row. The last test
 * overrides the way indentation is written and checks that the base operators reach the override.
 */
#include "foundation/Base64Encoding.h"
#include "foundation/TextBuilder.h"
#include "foundation/ValuePtr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

using Quarn::Util::Base64Source;
using Quarn::Util::indent;
using Quarn::Util::TextBuilder;
using Quarn::Util::ValuePtr;

// Runs the insertion on a new builder at level 0 and returns the text by value, since the builder
// ends with this call.
std::string built(const std::function<void(TextBuilder&)>& insert)
{
    TextBuilder b;
    insert(b);
    return b.text();
}

TEST(TextBuilder, InsertionsOfEveryOperand)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Typed as const char*, so the insertion below goes through the text overload although the
    // pointer is null.
    const char* nullText = nullptr;
    struct Case
    {
        const char* name;
        std::function<void(TextBuilder&)> insert;
        std::string expected;
    };
    // The static type of the operand picks the overload, hence the casts: a plain 65 would test
    // int, not unsigned char. Doubles show at most 15 significant digits, as in 0.333333333333333.
    // A whole double such as 100.0 keeps one decimal, but 1e15 has none, and from 1e16 on the
    // exponent form is expected. The text with an inner zero needs its length of 3 given, or it
    // would end after the "a".
    const Case cases[] = {
        {"true", [](TextBuilder& b) { b << true; }, "true"},
        {"false", [](TextBuilder& b) { b << false; }, "false"},
        {"unsigned char is a number", [](TextBuilder& b) { b << static_cast<unsigned char>(65); }, "65"},
        {"unsigned char max", [](TextBuilder& b) { b << static_cast<unsigned char>(255); }, "255"},
        {"short min", [](TextBuilder& b) { b << static_cast<short>(SHRT_MIN); }, "-32768"},
        {"unsigned short max", [](TextBuilder& b) { b << static_cast<unsigned short>(USHRT_MAX); }, "65535"},
        {"int zero", [](TextBuilder& b) { b << 0; }, "0"},
        {"int single digit", [](TextBuilder& b) { b << 7; }, "7"},
        {"int min", [](TextBuilder& b) { b << INT_MIN; }, "-2147483648"},
        {"int ten", [](TextBuilder& b) { b << -10; }, "-10"},
        {"unsigned int max", [](TextBuilder& b) { b << UINT_MAX; }, "4294967295"},
        {"long min", [](TextBuilder& b) { b << LONG_MIN; }, "-9223372036854775808"},
        {"unsigned long max", [](TextBuilder& b) { b << ULONG_MAX; }, "18446744073709551615"},
        {"long long min", [](TextBuilder& b) { b << LLONG_MIN; }, "-9223372036854775808"},
        {"long long max", [](TextBuilder& b) { b << LLONG_MAX; }, "9223372036854775807"},
        {"unsigned long long max", [](TextBuilder& b) { b << ULLONG_MAX; }, "18446744073709551615"},
        {"hundreds", [](TextBuilder& b) { b << 100 << ' ' << 999 << ' ' << 1000 << ' ' << 1001; }, "100 999 1000 1001"},
        {"double 0.1", [](TextBuilder& b) { b << 0.1; }, "0.1"},
        {"double 100", [](TextBuilder& b) { b << 100.0; }, "100.0"},
        {"double 0", [](TextBuilder& b) { b << 0.0; }, "0.0"},
        {"double -0.5", [](TextBuilder& b) { b << -0.5; }, "-0.5"},
        {"double 1/3", [](TextBuilder& b) { b << 1.0 / 3; }, "0.333333333333333"},
        {"double price", [](TextBuilder& b) { b << 101.25; }, "101.25"},
        {"double 10^15 still fixed", [](TextBuilder& b) { b << 1e15; }, "1000000000000000"},
        {"double 10^16 falls back", [](TextBuilder& b) { b << 1e16; }, "1e+16"},
        {"double large falls back", [](TextBuilder& b) { b << 123456789012345678.0; }, "1.23456789012346e+17"},
        {"double negative large", [](TextBuilder& b) { b << -2.5e20; }, "-2.5e+20"},
        {"double max", [](TextBuilder& b) { b << std::numeric_limits<double>::max(); }, "1.79769313486232e+308"},
        {"float promotes", [](TextBuilder& b) { b << 0.5f; }, "0.5"},
        {"nan", [nan](TextBuilder& b) { b << nan; }, "nan"},
        {"infinity", [inf](TextBuilder& b) { b << inf; }, "inf"},
        {"text", [](TextBuilder& b) { b << "abc"; }, "abc"},
        {"null text appends nothing", [nullText](TextBuilder& b) { b << "a" << nullText << "b"; }, "ab"},
        {"string with zero", [](TextBuilder& b) { b << std::string("a\0b", 3); }, std::string("a\0b", 3)},
        {"view", [](TextBuilder& b) { b << ValuePtr("abcdef", 3); }, "abc"},
        {"null view", [](TextBuilder& b) { b << ValuePtr(nullptr, 5); }, ""},
        {"char", [](TextBuilder& b) { b << 'x'; }, "x"},
        {"base64", [](TextBuilder& b) { b << Base64Source("Man", 3); }, "TWFu"},
        {"base64 of nothing", [](TextBuilder& b) { b << Base64Source(nullptr, 0); }, ""},
        {"chain", [](TextBuilder& b) { b << "seq=" << 42u << "; px=" << 99.5 << "; ok=" << true << ']'; },
         "seq=42; px=99.5; ok=true]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(built(c.insert), c.expected);
    }
}

TEST(TextBuilder, IndentationBeforeInsertionsAfterLineFeed)
{
    struct Case
    {
        const char* name;
        std::string start;
        int step;
        std::function<void(TextBuilder&)> insert;
        std::string expected;
    };
    // Indentation is due only when the text so far ends in a line feed, so an empty text and
    // "head" get none. The check is made once per insertion: "b\nc" leaves the c at the left edge,
    // while "b\n", "c\n" and "d" inserted one by one are each indented. Base64 output is written
    // without the check.
    const Case cases[] = {
        {"text after line feed", "head\n", 2, [](TextBuilder& b) { b << "x"; }, "head\n  x"},
        {"empty text never indented", "", 2, [](TextBuilder& b) { b << "x"; }, "x"},
        {"middle of a line", "head", 2, [](TextBuilder& b) { b << "x"; }, "headx"},
        {"no indent", "head\n", 0, [](TextBuilder& b) { b << "x"; }, "head\nx"},
        {"char", "a\n", 1, [](TextBuilder& b) { b << ']'; }, "a\n ]"},
        {"int", "a\n", 1, [](TextBuilder& b) { b << 5; }, "a\n 5"},
        {"unsigned char", "a\n", 1, [](TextBuilder& b) { b << static_cast<unsigned char>(5); }, "a\n 5"},
        {"bool", "a\n", 1, [](TextBuilder& b) { b << false; }, "a\n false"},
        {"double", "a\n", 1, [](TextBuilder& b) { b << 2.5; }, "a\n 2.5"},
        {"string", "a\n", 1, [](TextBuilder& b) { b << std::string("s"); }, "a\n s"},
        {"view", "a\n", 1, [](TextBuilder& b) { b << ValuePtr("v", 1); }, "a\n v"},
        {"inner line feeds not indented", "a\n", 2, [](TextBuilder& b) { b << "b\nc"; }, "a\n  b\nc"},
        {"line by line", "a\n", 2, [](TextBuilder& b) { b << "b\n" << "c\n" << "d"; }, "a\n  b\n  c\n  d"},
        {"base64 never indented", "a\n", 2, [](TextBuilder& b) { b << Base64Source("M", 1); }, "a\nTQ=="},
        {"indent step itself writes nothing", "a\n", 2, [](TextBuilder& b) { b << indent(1); }, "a\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextBuilder b;
        // The start text goes in at level 0 and the level is raised after it, so only what the
        // row's insertion adds can be indented.
        b << c.start << indent(c.step);
        c.insert(b);
        EXPECT_EQ(b.text(), c.expected);
    }
}

TEST(TextBuilder, IndentLevelNeverNegativeAndSaturates)
{
    struct Case
    {
        const char* name;
        std::vector<int> steps;
        std::size_t blanks;
    };
    // Clamping happens at each step and the shortfall is forgotten: 2 - 5 gives 0, and the next +1
    // gives 1, not -2.
    const Case cases[] = {
        {"up", {3}, 3},
        {"up and down", {3, -1}, 2},
        {"below zero clamps", {2, -5}, 0},
        {"clamped then up", {2, -5, 1}, 1},
        {"down from zero", {-1}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextBuilder b;
        for (int s : c.steps)
            b << indent(s);
        // A line feed then a letter shows the level.
        b << "\n" << "x";
        // The text is the line feed, the blanks and the x, so its size less 2 is the level. The
        // line feed itself gets no blanks because it goes into an empty text.
        EXPECT_EQ(b.text().size() - 2, c.blanks);
    }

    TextBuilder big;
    // The sum would overflow an int, so the level stays at INT32_MAX. Taking INT32_MAX away then
    // gives 0, and adding 2 gives the two blanks expected. No text is inserted while the level is
    // huge, so no huge run of blanks is built.
    big << indent(INT32_MAX) << indent(INT32_MAX);
    big << indent(-INT32_MAX) << indent(2) << "\n" << "x";
    EXPECT_EQ(big.text(), "\n  x") << "the level saturates instead of wrapping";
}

TEST(TextBuilder, CopyAssignResetAndClearIndent)
{
    TextBuilder source;
    source << "line\n" << indent(4);

    TextBuilder copy(source);
    copy << "x";
    EXPECT_EQ(copy.text(), "line\nx") << "a copy starts at level 0";

    TextBuilder target;
    // The levels differ, 1 here and 4 in source, so the single blank in the result tells which of
    // them counted.
    target << indent(1);
    target = source;
    target << "x";
    EXPECT_EQ(target.text(), "line\n x") << "assignment keeps the target's own level";

    const TextBuilder& self = target;
    // Here both sides are the same object. The text would be lost if assignment emptied the target
    // before reading the source.
    target = self;
    EXPECT_EQ(target.text(), "line\n x");

    TextBuilder cleared;
    cleared << "keep\n" << indent(3);
    // Only the level is dropped; the text stays, so the x directly follows its line feed.
    cleared.clearIndent();
    cleared << "x";
    EXPECT_EQ(cleared.text(), "keep\nx");

    TextBuilder reset(64);
    reset << "gone\n" << indent(3);
    // Text and level both go. If level 3 were left, the "b" after "a\n" would get three blanks.
    reset.reset();
    EXPECT_EQ(reset.text(), "");
    reset << "a\n" << "b";
    EXPECT_EQ(reset.text(), "a\nb") << "reset sets the level to 0";
}

// A formatter that marks continuation lines, as the log formatter does.
class StarFormatter : public TextBuilder
{
public:
    // Counts the runs of the hook, so the test can tell that it runs only where indentation is
    // due.
    int calls = 0;

protected:
    // Writes a star and indent_ - 1 blanks, so the width still equals the level: level 4 gives "*
    // ". The level must be at least 1 here, since -1 cast to std::size_t would be a huge count.
    void writeIndentImpl() override
    {
        ++calls;
        text_.push_back('*');
        text_.append(static_cast<std::size_t>(indent_ - 1), ' ');
    }
};

TEST(TextBuilder, DerivedIndentationIsCalledThroughTheVirtualHook)
{
    StarFormatter f;
    // Inserting through a base reference means that only virtual dispatch can lead to
    // StarFormatter.
    TextBuilder& b = f;
    // "first\n" goes in at level 0. "second" and 12 each follow a line feed and get the star,
    // while the line feeds after them continue a line and get none. The Base64 text follows a line
    // feed too but does not run the hook, which leaves two calls.
    b << "first\n" << indent(4) << "second" << '\n' << 12 << "\n" << Base64Source("M", 1);
    EXPECT_EQ(f.text(), "first\n*   second\n*   12\nTQ==");
    EXPECT_EQ(f.calls, 2);
}

}
