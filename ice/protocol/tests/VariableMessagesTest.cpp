/*
 * Decodes hand-written wire messages into SpecialField and FragmentWrapper and compares the
 * resulting text, or the exact error text when the bytes don't fit. Each table case decodes into
 * an object that already holds an earlier message, so leftovers would show. The two types differ
 * after a failure: SpecialField has dropped its old members and keeps those decoded before the
 * error, while FragmentWrapper stays as it was.
 */
#include "ice/protocol/FragmentWrapper.h"
#include "ice/protocol/SpecialField.h"

#include "ice/protocol/Error.h"

#include "ice/protocol/tests/support/WireBuilder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Testing::WireBuilder;

// A message from its hex bytes, with the body length set from its size.
WireBuilder message(const std::string& hex)
{
    // The size passed is the current one, so no byte is added or cut. The call matters for the
    // body length, which is why the hex texts can leave 0000 after the type byte.
    WireBuilder wire = WireBuilder::fromHex(hex);
    return wire.resize(wire.size());
}

// The expected size is passed as text because some messages state a minimum, such as "at least
// 14", and others a plain number.
std::string shortOf(const char* name, std::size_t offered, const std::string& expected)
{
    return "Not enough data to parse " + std::string(name) + " message body. Got " + std::to_string(offered)
        + " bytes, but expected " + expected + ".";
}

TEST(SpecialField, Decode)
{
    struct Case
    {
        const char* name;
        WireBuilder wire;
        // Checked after failed decodes too, where it shows which members the object is left with.
        const char* text;
        // Empty when the decode succeeds.
        std::string failure;
    };
    // The head takes 4 bytes: type, two length bytes and a signed count, so 0x80 and 0xFF are
    // negative and mean no fields. Each field is a tag byte, a two-byte length and its value. In
    // "value cut" the field needs 4 + 3 + 8 = 15 bytes and 12 are there; an unknown tag of length
    // 0x0064 needs 7 + 100 = 107. A negative length is refused with 7 as the expected size, the
    // end of the length itself, even when more bytes follow. A known tag must have exactly its
    // member's length.
    const Case cases[] = {
        {"no fields, whatever follows", message("62 0000 00 01 0008 0000000000000001"), "SpecialField []", ""},
        {"count 0x80 means none", message("62 0000 80 01 0008 0000000000000001"), "SpecialField []", ""},
        {"count -1 means none", message("62 0000 FF"), "SpecialField []", ""},
        {"alternative VWAP and aon", message("62 0000 02 04 0008 0000000000003039 06 0001 4E"),
            "SpecialField [; altVWAP=12345; aon=false]", ""},
        {"all six, printed in member order",
            message("62 0000 06 06 0001 59 05 0008 0000000000000005 04 0008 0000000000000004"
                    " 03 0008 0000000000000003 02 0008 0000000000000002 01 0008 FFFFFFFFFFFFFFFF"),
            "SpecialField [; altPrice=-1; altHighPrice=2; altLowPrice=3; altVWAP=4; altLastTradePrice=5; aon=true]",
            ""},
        {"a repeated tag keeps the later value",
            message("62 0000 02 01 0008 0000000000000007 01 0008 FFFFFFFFFFFFFFF8"), "SpecialField [; altPrice=-8]",
            ""},
        {"unknown tag skipped by its length", message("62 0000 01 09 0005 0102030405"), "SpecialField []", ""},
        {"field after an unknown tag", message("62 0000 02 09 0005 0102030405 02 0008 0000000000000063"),
            "SpecialField [; altHighPrice=99]", ""},
        {"unknown tag of length 0", message("62 0000 02 07 0000 06 0001 59"), "SpecialField [; aon=true]", ""},
        {"bytes after the last field ignored", message("62 0000 01 03 0008 000000000000000A 02 0004"),
            "SpecialField [; altLowPrice=10]", ""},
        {"head cut", message("62 0000"), "SpecialField []", shortOf("SpecialField", 3, "4")},
        {"tag missing", message("62 0000 01"), "SpecialField []", shortOf("SpecialField", 4, "5")},
        {"length cut", message("62 0000 01 01 00"), "SpecialField []", shortOf("SpecialField", 6, "7")},
        {"negative length", message("62 0000 01 01 FFFF 0000000000000001"), "SpecialField []",
            shortOf("SpecialField", 15, "7")},
        {"value cut", message("62 0000 01 01 0008 0000000000"), "SpecialField []", shortOf("SpecialField", 12, "15")},
        {"unknown tag runs past the message", message("62 0000 01 09 0064 0102"), "SpecialField []",
            shortOf("SpecialField", 9, "107")},
        {"unknown tag with a negative length", message("62 0000 01 09 8000"), "SpecialField []",
            shortOf("SpecialField", 7, "7")},
        {"price of length 4", message("62 0000 01 01 0004 00000001"), "SpecialField []",
            "Unexpected length for optional field altPrice in SpecialField message body. Got 4 bytes, but expected 8."},
        {"aon of length 2", message("62 0000 01 06 0002 5959"), "SpecialField []",
            "Unexpected length for optional field aon in SpecialField message body. Got 2 bytes, but expected 1."},
        {"last trade price of length 9", message("62 0000 01 05 0009 000000000000000001"), "SpecialField []",
            "Unexpected length for optional field altLastTradePrice in SpecialField message body. Got 9 bytes, "
            "but expected 8."},
        {"members before a failure stay present",
            message("62 0000 03 02 0008 0000000000000005 04 0008 0000000000000006 01 0004 00000001"),
            "SpecialField [; altHighPrice=5; altVWAP=6]",
            "Unexpected length for optional field altPrice in SpecialField message body. Got 4 bytes, but expected 8."},
    };
    const WireBuilder allSix = message("62 0000 06 01 0008 0000000000000001 02 0008 0000000000000002"
                                       " 03 0008 0000000000000003 04 0008 0000000000000004"
                                       " 05 0008 0000000000000005 06 0001 59");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The object held every member before: each decode starts from none.
        SpecialField field(allSix.data(), allSix.size());
        // The decoder gets a vector holding just this message, so a read beyond the offered size
        // would leave the vector rather than land in spare bytes of the builder.
        const std::vector<char> exact = c.wire.exact(c.wire.size());
        if (c.failure.empty())
        {
            field.deserialize(exact.data(), exact.size());
            // Decoding in the constructor must give the same text as deserialize() on the filled
            // object checked below.
            EXPECT_EQ(SpecialField(exact.data(), exact.size()).toString(), c.text);
        }
        else
        {
            try
            {
                field.deserialize(exact.data(), exact.size());
                // Reached only when nothing was thrown. It records the failure without ending the
                // test, so the remaining cases still run.
                ADD_FAILURE() << "decoded";
            }
            catch (const Error& error)
            {
                EXPECT_EQ(error.what(), c.failure);
                EXPECT_STREQ(error.source, "FieldParser");
            }
        }
        // Runs for both outcomes. Even "head cut" expects no members here, so the old ones have to
        // be cleared before the head's size is checked.
        EXPECT_EQ(field.toString(), c.text);
    }
}

TEST(SpecialField, MembersHoldValueAndPresence)
{
    const WireBuilder wire = message("62 0000 02 04 0008 0000000000003039 06 0001 59");
    const SpecialField field(wire.data(), wire.size());
    // A member that was not sent is recognised by isPresent, not by its value; the text form
    // leaves such members out.
    EXPECT_FALSE(field.altPrice.isPresent);
    EXPECT_FALSE(field.altHighPrice.isPresent);
    EXPECT_FALSE(field.altLowPrice.isPresent);
    EXPECT_TRUE(field.altVWAP.isPresent);
    EXPECT_EQ(field.altVWAP.value, 12345);
    EXPECT_FALSE(field.altLastTradePrice.isPresent);
    EXPECT_TRUE(field.aon.isPresent);
    EXPECT_TRUE(field.aon.value);
    EXPECT_EQ(SpecialField().toString(), "SpecialField []");

    std::ostringstream out;
    out << field;
    EXPECT_EQ(out.str(), "SpecialField [; altVWAP=12345; aon=true]");
}

TEST(SpecialField, EveryPrefixFailsCleanly)
{
    // The message has 4 + 11 + 6 + 4 = 25 bytes: the head, a price, an unknown tag and the aon
    // flag. Sizes 0 to 24 must all throw. A cut at 15 falls exactly between two fields and fails
    // only because the count still promises two more. The unknown tag in the middle makes sure
    // that skipping a field checks its size too.
    const WireBuilder wire = message("62 0000 03 01 0008 0000000000000001 09 0003 010203 06 0001 59");
    for (std::size_t size = 0; size < wire.size(); ++size)
    {
        SCOPED_TRACE(size);
        const std::vector<char> prefix = wire.exact(size);
        EXPECT_THROW(SpecialField(prefix.data(), prefix.size()), Error);
    }
    // The whole message decodes, which shows that the failures above come from the cuts alone.
    EXPECT_EQ(SpecialField(wire.data(), wire.size()).toString(), "SpecialField [; altPrice=1; aon=true]");
}

TEST(FragmentWrapper, Decode)
{
    struct Case
    {
        const char* name;
        WireBuilder wire;
        // Null in the failure cases, which are compared with the object's earlier text instead.
        const char* text;
        std::string failure;
    };
    // The head takes 9 bytes: type, body length, then total length, offset and piece length of two
    // bytes each. A piece of 5 therefore needs 14. For the size check the piece length counts as
    // unsigned: 0x8000 asks for 9 + 32768 = 32777 bytes and 0xFFFF for 65544. The total length and
    // offset are not checked against anything, and the piece is printed as Base64.
    const Case cases[] = {
        {"empty piece", message("5A 0000 0064 0000 0000"),
            "FragmentWrapper [totalLength=100; fragmentOffset=0; fragmentLength=0; fragmentBytes=]", ""},
        {"five bytes", message("5A 0000 0064 0005 0005 68656C6C6F"),
            "FragmentWrapper [totalLength=100; fragmentOffset=5; fragmentLength=5; fragmentBytes=aGVsbG8=]", ""},
        {"bytes after the piece ignored", message("5A 0000 0003 0000 0003 454647 FFFF"),
            "FragmentWrapper [totalLength=3; fragmentOffset=0; fragmentLength=3; fragmentBytes=RUZH]", ""},
        {"negative offsets are held as they came", message("5A 0000 FFFF FFFE 0001 00"),
            "FragmentWrapper [totalLength=-1; fragmentOffset=-2; fragmentLength=1; fragmentBytes=AA==]", ""},
        {"head cut", message("5A 0000 0064 0000 00"), nullptr, shortOf("FragmentWrapper", 8, "9")},
        {"piece cut", message("5A 0000 0064 0000 0005 686566"), nullptr, shortOf("FragmentWrapper", 12, "at least 14")},
        {"negative length", message("5A 0000 0064 0000 8000"), nullptr,
            shortOf("FragmentWrapper", 9, "at least 32777")},
        {"length -1", message("5A 0000 0064 0000 FFFF 00"), nullptr, shortOf("FragmentWrapper", 10, "at least 65544")},
    };
    // Its 8 bytes are more than any successful case below carries, so bytes left from it would
    // show in the text and in the size.
    const WireBuilder earlier = message("5A 0000 0010 0000 0008 0102030405060708");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FragmentWrapper wrapper(earlier.data(), earlier.size());
        const std::string before = wrapper.toString();
        const std::vector<char> exact = c.wire.exact(c.wire.size());
        if (c.failure.empty())
        {
            wrapper.deserialize(exact.data(), exact.size());
            // The vector is resized, not appended to.
            EXPECT_EQ(wrapper.toString(), c.text);
            EXPECT_EQ(wrapper.fragmentBytes.size(), static_cast<std::size_t>(wrapper.fragmentLength));
            // Keeps successful cases away from the comparison with the earlier text, which holds
            // only for failures.
            continue;
        }
        try
        {
            wrapper.deserialize(exact.data(), exact.size());
            ADD_FAILURE() << "decoded";
        }
        catch (const Error& error)
        {
            EXPECT_EQ(error.what(), c.failure);
        }
        // A failed decode must change nothing, so the sizes have to be checked before the first
        // member is assigned.
        EXPECT_EQ(wrapper.toString(), before);
    }
}

TEST(FragmentWrapper, NegativeLengthFailsWhateverFollows)
{
    WireBuilder wire = message("5A 0000 0064 0000 8000");
    // With 32877 bytes there is room even for 0x8000 read as 32768, which needs 32777. A size
    // check alone would let this message through, so the negative length has to be refused for its
    // sign.
    wire.resize(9 + 0x8000 + 100);
    FragmentWrapper wrapper;
    EXPECT_THROW(wrapper.deserialize(wire.data(), wire.size()), Error);
    // The wrapper was never filled, so unchanged here means no bytes and a length of 0.
    EXPECT_TRUE(wrapper.fragmentBytes.empty());
    EXPECT_EQ(wrapper.fragmentLength, 0);
}

}
}
