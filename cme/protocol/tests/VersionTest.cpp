/*
 * Checks the three-part protocol version: its current value, its text form and the parser that
 * reads it back. The parser takes a pointer and a length, and must either fill all three parts or
 * leave the target as it was.
 */
#include "cme/protocol/Version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

using namespace Quarn::CME::Telq;

TEST(Version, CurrentAndItsText)
{
    const Version v = Version::current();
    EXPECT_EQ(v.major, 4);
    EXPECT_EQ(v.minor, 8);
    EXPECT_EQ(v.build, 0);
    std::string out = "Version ";
    // The prefix must remain, as toStr appends to the string.
    toStr(out, v);
    EXPECT_EQ(out, "Version 4.8.0");
}

TEST(Version, FromText)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ok;
        Version expected;
    };
    const Version untouched {9, 9, 9};
    const Case cases[] = {
        {"plain", "4.8.0", true, {4, 8, 0}},
        {"largest parts", "65535.65535.65535", true, {65535, 65535, 65535}},
        {"white space and plus", " 1.+2.\t3", true, {1, 2, 3}},
        {"one point only", "4.8", false, untouched},
        {"no point", "480", false, untouched},
        {"letter in a part", "4.8a.0", false, untouched},
        {"empty part", "4..0", false, untouched},
        {"empty build", "4.8.", false, untouched},
        {"third point belongs to the build", "4.8.0.1", false, untouched},
        {"part above 65535", "4.65536.0", false, untouched},
        {"minus sign", "4.-8.0", false, untouched},
        {"trailing blank", "4.8.0 ", false, untouched},
        {"empty", "", false, untouched},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Version v = untouched;
        EXPECT_EQ(fromStr(c.text, std::strlen(c.text), v), c.ok);
        EXPECT_EQ(v.major, c.expected.major);
        EXPECT_EQ(v.minor, c.expected.minor);
        EXPECT_EQ(v.build, c.expected.build);
    }
}

TEST(Version, ReadsOnlyTheGivenLength)
{
    // The text continues past the length; only "1.2.3" counts.
    const char text[] = "1.2.34";
    Version v {0, 0, 0};
    ASSERT_TRUE(fromStr(text, 5, v));
    // Reading on to the terminating NUL would give 34.
    EXPECT_EQ(v.build, 3);
}

}
