// The channel-group list: groups of every length, their values, and each way
// a group or count can break the message.
#include "ice/protocol/MulticastChannelGroups.h"

#include "ice/protocol/Error.h"

#include "ice/protocol/tests/support/WireBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Testing::WireBuilder;

// One group with every field set, `valueCount` announced and `values`
// written, cut (or padded with zeros) to `length`; at least the two length
// bytes are kept.
std::string group(
    std::int16_t length, std::int16_t id, std::int16_t valueCount = 0, const std::vector<std::int16_t>& values = {})
{
    // The buffer covers the larger of two needs: the full layout with its values, or the announced
    // length. The inner max turns a negative length into 2 before it meets the unsigned type,
    // where -4 would become a huge size. With two values and a length of 190, the layout ends at
    // 179 and the last 11 bytes are padding.
    const std::size_t full = std::max<std::size_t>(175 + 2 * values.size(), std::max<std::int16_t>(length, 2));
    WireBuilder w('\0', full);
    // The fields follow one another without gaps: the name fills 4 to 103, the type byte is at
    // 104, then four pairs of a 15-byte address and a 2-byte port run up to 173, where the value
    // count stands. The negative last port tells a signed read from an unsigned one.
    w.int16(0, length)
        .int16(2, id)
        .text(4, "ICE Futures Europe group " + std::to_string(id), 100)
        .byte(104, '2')
        .text(105, "233.156.208.255", 15)
        .int16(120, 20001)
        .text(122, "233.156.208.1", 15)
        .int16(137, 20002)
        .text(139, "233.156.209.2", 15)
        .int16(154, 20003)
        .text(156, "233.156.209.3", 15)
        .int16(171, -20004)
        .int16(173, valueCount);
    for (std::size_t i = 0; i < values.size(); ++i)
        w.int16(175 + 2 * i, values[i]);
    // Cutting after all fields are written makes a short group the exact beginning of a full one.
    // Lengths of 0, 1 or -4 still yield two bytes, which carry the bad length to the decoder.
    return std::string(w.data(), std::max<std::int16_t>(length, 2));
}

// The count is written as given, not taken from `groups`, so a test can announce more groups than
// it sends, or a negative number. It stands at offset 3, and the groups follow back to back from
// offset 5.
WireBuilder message(std::int16_t count, const std::vector<std::string>& groups)
{
    std::string all;
    for (const std::string& g : groups)
        all += g;
    WireBuilder w('G', 5 + all.size());
    w.int16(3, count);
    if (!all.empty())
        w.bytes(5, all);
    return w;
}

// Matches a group() of 173 bytes or more with this id. A group's text leaves out its values, so
// the tests compare those separately.
std::string fullText(std::int16_t id)
{
    return "MulticastChannelGroups::ChannelGroup [id=" + std::to_string(id) + "; name=ICE Futures Europe group "
        + std::to_string(id)
        + "; type=FuturesFullImplied; fodLiveUpdateIPAddress=233.156.208.255; fodLiveUpdatePort=20001; "
          "fodSnapshotIPAddress=233.156.208.1; fodSnapshotPort=20002; plLiveUpdateIPAddress=233.156.209.2; "
          "plLiveUpdatePort=20003; plSnapshotIPAddress=233.156.209.3; plSnapshotPort=-20004]";
}

// `expected` is counted from the start of the message, not of the group: it is the end of the
// piece the decoder needed next.
std::string sizeFailure(std::size_t offered, std::size_t expected)
{
    return "Not enough data to parse MulticastChannelGroups message body. Got " + std::to_string(offered)
        + " bytes, but expected at least " + std::to_string(expected) + ".";
}

TEST(MulticastChannelGroups, GroupsAndText)
{
    // The first group is 175 bytes plus two values of 2 bytes. The second stops at 104, just
    // before its type byte, so its name decodes while the type, addresses and ports keep their
    // defaults.
    const WireBuilder wire = message(2, {group(179, 7, 2, {-1, 300}), group(104, 8)});
    const std::vector<char> exact = wire.exact(wire.size());
    const MulticastChannelGroups groups(exact.data(), exact.size());
    EXPECT_EQ(groups.toString(),
        "MulticastChannelGroups [; ChannelGroup=[" + fullText(7)
            + "; MulticastChannelGroups::ChannelGroup [id=8; name=ICE Futures Europe group 8; type=Unknown; "
              "fodLiveUpdateIPAddress=; fodLiveUpdatePort=0; fodSnapshotIPAddress=; fodSnapshotPort=0; "
              "plLiveUpdateIPAddress=; plLiveUpdatePort=0; plSnapshotIPAddress=; plSnapshotPort=0]; ]]");
    ASSERT_EQ(groups.channelGroups.size(), 2u);
    EXPECT_EQ(groups.channelGroups[0].values, (std::vector<std::int16_t> {-1, 300}));
    EXPECT_EQ(groups.channelGroups[1].type, static_cast<MulticastChannelGroupType::Enum>(0));
    EXPECT_TRUE(groups.channelGroups[1].values.empty());

    // The list has a text but, unlike the definitions, no stream operator.
    EXPECT_FALSE(HasStreamOutput<MulticastChannelGroups>::value);
    EXPECT_FALSE(HasStreamOutput<MulticastChannelGroups::ChannelGroup>::value);

    // Three bytes come before the count and two hold it, so 5 bytes are the smallest complete
    // message.
    const WireBuilder empty = message(0, {});
    ASSERT_EQ(empty.size(), 5u);
    EXPECT_EQ(
        MulticastChannelGroups(empty.data(), empty.size()).toString(), "MulticastChannelGroups [; ChannelGroup=[]]");
}

TEST(MulticastChannelGroups, EachGroupLengthDecodesWhatItCovers)
{
    struct Case
    {
        const char* name;
        std::int16_t length;
        std::int16_t valueCount;
        std::vector<std::int16_t> values;
        // The fields covered, as the group's text, and the values decoded.
        std::string text;
        std::vector<std::int16_t> expectedValues;
    };
    // Lengths 4 and 103 share this text. The name ends at 104, so at 103 it lacks one byte and is
    // left empty rather than shortened.
    const std::string idOnly = "MulticastChannelGroups::ChannelGroup [id=3; name=; type=Unknown; "
                               "fodLiveUpdateIPAddress=; fodLiveUpdatePort=0; fodSnapshotIPAddress=; "
                               "fodSnapshotPort=0; plLiveUpdateIPAddress=; plLiveUpdatePort=0; "
                               "plSnapshotIPAddress=; plSnapshotPort=0]";
    // The lengths sit around the field ends: 173 ends the last port, 175 the count and 177 the
    // first value. A count of 3 needs 175 + 6 = 181 bytes, so at 179 the list stays empty instead
    // of keeping the two values that fit.
    const Case cases[] = {
        {"length only", 2, 0, {},
            "MulticastChannelGroups::ChannelGroup [id=0; name=; type=Unknown; fodLiveUpdateIPAddress=; "
            "fodLiveUpdatePort=0; fodSnapshotIPAddress=; fodSnapshotPort=0; plLiveUpdateIPAddress=; "
            "plLiveUpdatePort=0; plSnapshotIPAddress=; plSnapshotPort=0]",
            {}},
        {"id", 4, 0, {}, idOnly, {}},
        {"name cut", 103, 0, {}, idOnly, {}},
        {"up to the last port", 173, 1, {5}, fullText(3), {}},
        {"count without values", 175, 1, {5}, fullText(3), {}},
        {"value half covered", 176, 1, {5}, fullText(3), {}},
        {"one value", 177, 1, {5}, fullText(3), {5}},
        // Values the group does not cover whole stay out.
        {"count above the group", 179, 3, {5, 6, 7}, fullText(3), {}},
        {"longer group", 190, 2, {5, 6}, fullText(3), {5, 6}},
        {"zero values", 175, 0, {}, fullText(3), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The group after the one under test shows that it was stepped over
        // by its own length.
        const WireBuilder wire = message(2, {group(c.length, 3, c.valueCount, c.values), group(4, 99)});
        const MulticastChannelGroups groups(wire.data(), wire.size());
        ASSERT_EQ(groups.channelGroups.size(), 2u);
        EXPECT_EQ(groups.channelGroups[0].toString(), c.text);
        EXPECT_EQ(groups.channelGroups[0].values, c.expectedValues);
        EXPECT_EQ(groups.channelGroups[1].id, 99);
    }
}

TEST(MulticastChannelGroups, MalformedMessagesFail)
{
    struct Case
    {
        const char* name;
        WireBuilder wire;
        // Zero stands for the whole wire; another number cuts the message to that many bytes.
        std::size_t size;
        bool lengthError;
        std::string expected;
    };
    const WireBuilder two = message(2, {group(177, 1, 1, {4}), group(110, 2)});
    // The whole of `two` is 5 + 177 + 110 = 292 bytes, so a third group's length field would need
    // 294. For a length below 2 the expected figure is the end of that length field: 5 + 2 = 7 in
    // the first group, or 5 + 4 + 2 = 11 after a group of 4.
    const Case cases[] = {
        {"head cut", message(0, {}), 4, false, sizeFailure(4, 5)},
        {"second length missing", two, 5 + 177 + 1, false, sizeFailure(183, 184)},
        {"second group cut", two, 5 + 177 + 109, false, sizeFailure(291, 292)},
        {"more groups than sent", message(3, {group(177, 1, 1, {4}), group(110, 2)}), 0, false, sizeFailure(292, 294)},
        // A length that cannot hold itself would walk in place or backwards.
        {"group length 0", message(2, {group(0, 1), group(4, 2)}), 0, false, sizeFailure(11, 7)},
        {"group length 1", message(2, {group(4, 1), group(1, 2)}), 0, false, sizeFailure(11, 11)},
        {"negative group length", message(1, {group(-4, 1) + std::string(10, '\0')}), 0, false, sizeFailure(17, 7)},
        {"negative group count", message(-1, {group(177, 1, 1, {4})}), 0, true, ""},
        {"negative value count", message(1, {group(177, 1, -1, {4})}), 0, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starting from two decoded groups gives the emptiness check at the end its meaning: a
        // failed decode must not leave the earlier list behind.
        MulticastChannelGroups groups(two.data(), two.size());
        const std::size_t size = c.size == 0 ? c.wire.size() : c.size;
        const std::vector<char> bytes = c.wire.exact(size);
        if (c.lengthError)
        {
            EXPECT_THROW(groups.deserialize(bytes.data(), bytes.size()), std::length_error);
            continue;
        }
        try
        {
            groups.deserialize(bytes.data(), bytes.size());
            ADD_FAILURE() << "decoded";
        }
        catch (const Error& error)
        {
            EXPECT_EQ(std::string(error.what()), c.expected);
            EXPECT_STREQ(error.source, "FieldParser");
        }
        EXPECT_TRUE(groups.channelGroups.empty());
    }
}

TEST(MulticastChannelGroups, EveryPrefixFailsCleanlyAndExtraBytesAreIgnored)
{
    // The size is 5 + 181 + 2 + 120 = 308 bytes. The middle group consists of its length alone,
    // which is the shortest valid group.
    const WireBuilder wire = message(3, {group(181, 1, 3, {1, 2, 3}), group(2, 2), group(120, 3)});
    MulticastChannelGroups groups;
    for (std::size_t size = 0; size < wire.size(); ++size)
    {
        SCOPED_TRACE(size);
        const std::vector<char> prefix = wire.exact(size);
        // Prefixes that end exactly between two groups fail as well: at 186 bytes the first group
        // is whole, but the count still promises two more.
        EXPECT_THROW(groups.deserialize(prefix.data(), prefix.size()), Error);
    }
    WireBuilder longer = wire;
    longer.resize(wire.size() + 4).bytes(wire.size(), "\xFF\xFF\xFF\xFF");
    groups.deserialize(longer.data(), longer.size());
    ASSERT_EQ(groups.channelGroups.size(), 3u);
    EXPECT_EQ(groups.channelGroups[0].values, (std::vector<std::int16_t> {1, 2, 3}));
    EXPECT_EQ(groups.channelGroups[2].id, 3);

    // A second decode replaces the list.
    const WireBuilder one = message(1, {group(4, 42)});
    groups.deserialize(one.data(), one.size());
    ASSERT_EQ(groups.channelGroups.size(), 1u);
    EXPECT_EQ(groups.channelGroups[0].id, 42);
    EXPECT_TRUE(groups.channelGroups[0].values.empty());
}

}
}
