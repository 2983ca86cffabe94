/*
 * Checks a set of CPU numbers that is read from and written as comma-separated text. Reading drops
 * empty pieces and trims the others, but refuses the whole text if one piece is not a whole number
 * in int range. Output is ascending without repeats, so "3, 1,3,,2" comes back as "1,2,3".
 */
#include "ice/protocol/ThreadAffinity.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

std::string text(const ThreadAffinity& affinity)
{
    std::string result;
    affinity.toString(result);
    return result;
}

TEST(ThreadAffinity, DeserializeReadsWholeNumbers)
{
    struct Case
    {
        const char* name;
        const char* input;
        const char* text;
    };
    const Case cases[] = {
        {"pieces trimmed, repeated and empty", "3, 1,3,,2", "1,2,3"},
        {"empty text", "", ""},
        {"commas only", ",,,", ""},
        {"tabs and carriage returns", "\t5\r,\r 4 \t", "4,5"},
        {"signs", "-1,+2", "-1,2"},
        {"int range", "-2147483648,2147483647", "-2147483648,2147483647"},
        {"single", "7", "7"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(ThreadAffinity::deserialize(c.input)), c.text);
    }
}

// An empty piece is skipped but a piece holding just a blank is refused, so ",,," passes and "1,
// ,2" does not. A newline is not trimmed, unlike tabs and carriage returns. 2147483648 is one
// above the int maximum.
TEST(ThreadAffinity, DeserializeRefusesPiecesThatAreNoWholeNumber)
{
    // Read leniently, each of these would bind CPU 0 or a prefix of the piece.
    const char* const inputs[] = {
        "x",
        "3x",
        "1,x",
        " ",
        "1, ,2",
        "1 2",
        "--1",
        "+",
        "2147483648",
        "0x1",
        "1.5",
        "1;2",
        "\n1",
    };
    for (const char* input : inputs)
    {
        SCOPED_TRACE(input);
        try
        {
            ThreadAffinity::deserialize(input);
            ADD_FAILURE() << "accepted";
        }
        catch (const DomainException& failure)
        {
            EXPECT_EQ(failure.message(),
                "Cannot deserialize thread affinity from text presentation [text=" + std::string(input) + "].");
        }
    }
}

TEST(ThreadAffinity, SetOperations)
{
    ThreadAffinity affinity;
    EXPECT_TRUE(affinity.empty());
    EXPECT_EQ(text(affinity), "");
    EXPECT_TRUE(affinity.insert(4));
    EXPECT_FALSE(affinity.insert(4));
    EXPECT_TRUE(affinity.insert(-2));
    EXPECT_FALSE(affinity.erase(7));
    EXPECT_TRUE(affinity.erase(-2));
    EXPECT_FALSE(affinity.empty());

    std::set<int> cpus = {9};
    // The target is added to, not cleared: the 9 stays. toString below likewise appends to the
    // text it is given.
    affinity.copyTo(cpus);
    EXPECT_EQ(cpus, (std::set<int> {4, 9}));

    std::string prefixed = "cpus=";
    affinity.insert(1);
    affinity.toString(prefixed);
    EXPECT_EQ(prefixed, "cpus=1,4");

    affinity.clear();
    EXPECT_TRUE(affinity.empty());
}

TEST(ThreadAffinity, CopiesAreDeep)
{
    ThreadAffinity original;
    original.insert(1);
    ThreadAffinity copy(original);
    ThreadAffinity assigned;
    assigned.insert(8);
    assigned = original;
    // Changing original and copy afterwards shows whether storage is shared: the 2 must stay out
    // of the other two sets, and the 3 goes only into copy.
    original.insert(2);
    copy.insert(3);
    EXPECT_EQ(text(original), "1,2");
    EXPECT_EQ(text(copy), "1,3");
    EXPECT_EQ(text(assigned), "1");

    const ThreadAffinity& self = original;
    original = self;
    EXPECT_EQ(text(original), "1,2");
}

}
}
