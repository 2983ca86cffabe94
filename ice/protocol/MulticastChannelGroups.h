// The list of multicast channel groups with the addresses and ports of their
// live and snapshot feeds, by book kind.
//
// Each group is an entry led by a 16-bit length that counts the whole entry,
// its own two bytes included; a field is decoded only when that length covers
// it whole, else it keeps its default (0, empty text, `type` 0, no values).
//
// deserialize throws:
//   - Error (source "FieldParser", code Generic) "Not enough data to parse
//     MulticastChannelGroups message body. Got <size> bytes, but expected at
//     least <n>." when the head, a group's length field or the end of the
//     groups lies beyond the message, or a group announces a length below 2
//     (it could not hold its own length; <n> is then its offset plus two);
//   - std::length_error for a negative group count, before anything is
//     decoded, or a negative count of a group's values.
//
// Thread safety: plain values; an object must not be decoded into by two
// threads at once.
#pragma once

#include "ice/protocol/DefinitionLayout.h"
#include "ice/protocol/MessageLayout.h"

#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// clang-format off

// The message: |3 group count|5 groups ...
// A group, offsets from its first byte:
// |0 length|2 id|4 name (100)|104 type|105 fodLiveUpdateIPAddress (15)|120 fodLiveUpdatePort
// |122 fodSnapshotIPAddress (15)|137 fodSnapshotPort|139 plLiveUpdateIPAddress (15)|154 plLiveUpdatePort
// |156 plSnapshotIPAddress (15)|171 plSnapshotPort|173 value count c|175 values (2 bytes each)|175 + 2c
#define QUARN_ICE_CHANNEL_GROUP_FIELDS(F, O)                                                                           \
    F(id, Int16, 2)                                                                                                    \
    F(name, Text<100>, 4)                                                                                              \
    F(type, ByteEnum<MulticastChannelGroupType>, 104)                                                                  \
    F(fodLiveUpdateIPAddress, Text<15>, 105)                                                                           \
    F(fodLiveUpdatePort, Int16, 120)                                                                                   \
    F(fodSnapshotIPAddress, Text<15>, 122)                                                                             \
    F(fodSnapshotPort, Int16, 137)                                                                                     \
    F(plLiveUpdateIPAddress, Text<15>, 139)                                                                            \
    F(plLiveUpdatePort, Int16, 154)                                                                                    \
    F(plSnapshotIPAddress, Text<15>, 156)                                                                              \
    F(plSnapshotPort, Int16, 171)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API MulticastChannelGroups
{
public:
    static constexpr const char* messageName_ = "MulticastChannelGroups";
    // The head up to and including the group count at 3.
    static constexpr std::size_t headSize_ = 5;

    class QUARN_API ChannelGroup
    {
    public:
        static constexpr FieldSpan layout_[]
            = {QUARN_ICE_CHANNEL_GROUP_FIELDS(QUARN_ICE_FIELD_SPAN, QUARN_ICE_FIELD_SPAN)};
        // Where the count of `values` lies in a group, and the values after it.
        static constexpr std::size_t valueCountOffset_ = 173;
        static constexpr std::size_t valuesOffset_ = 175;

        // "MulticastChannelGroups::ChannelGroup [id=<n>; name=<text>; type=<name>;
        // ... plSnapshotPort=<n>]"; the values are not written.
        std::string toString() const;

        QUARN_ICE_CHANNEL_GROUP_FIELDS(QUARN_ICE_FIELD_MEMBER, QUARN_ICE_OPTIONAL_FIELD_MEMBER)
        std::vector<std::int16_t> values;
    };

    MulticastChannelGroups() = default;
    MulticastChannelGroups(const char* data, std::size_t size) { deserialize(data, size); }

    void reset() noexcept { channelGroups.clear(); }
    // `data` points at the first byte of the message (its type byte), `size`
    // counts the bytes that may be read from there. Throws as the file
    // comment says.
    void deserialize(const char* data, std::size_t size);
    // "MulticastChannelGroups [; ChannelGroup=[" each group's text and "; ",
    // then "]]".
    std::string toString() const;

    std::vector<ChannelGroup> channelGroups;
};
static_assert(layoutIsOrdered(MulticastChannelGroups::ChannelGroup::layout_, 2)
        && layoutEnd(MulticastChannelGroups::ChannelGroup::layout_)
            == MulticastChannelGroups::ChannelGroup::valueCountOffset_,
    "channel group fields overlap or reach the value count");

}
}
}

namespace Util
{

QUARN_ICE_DECLARE_APPEND(MulticastChannelGroups)
QUARN_ICE_DECLARE_APPEND(MulticastChannelGroups::ChannelGroup)

}
}
