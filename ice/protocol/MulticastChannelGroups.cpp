/*
 * Turns the bytes of one message into a list of channel groups, and such a list into text.
 * Decoding walks the groups twice: the first walk proves that each announced length stays inside
 * the message, the second appends one group per entry and fills it, relying on those checks. A
 * negative value count is met only in the second walk, so the groups before it and the one being
 * filled then remain in the list.
 */
#include "ice/protocol/MulticastChannelGroups.h"

#include "ice/protocol/DefinitionCodec.h"
#include "ice/protocol/FieldCodec.h"

#include <stdexcept>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

constexpr std::size_t s_groupHeaderSize = 2;

// The sign is tested before callers widen the count to std::size_t, where -1 would become a huge
// number.
std::int16_t checkedCount(const char* what, const char* at)
{
    const auto count = Wire::load<std::int16_t>(at);
    if (count < 0)
    {
        throw std::length_error(std::string(MulticastChannelGroups::messageName_) + ": " + what + " "
            + std::to_string(count) + " is negative");
    }
    return count;
}

void decodeGroup(MulticastChannelGroups::ChannelGroup& quarnTarget_, const char* quarnEntry_, std::size_t quarnLength_)
{
    using ChannelGroup = MulticastChannelGroups::ChannelGroup;
    QUARN_ICE_CHANNEL_GROUP_FIELDS(QUARN_ICE_DECODE_ENTRY_FIELD, QUARN_ICE_DECODE_ENTRY_OPTIONAL_FIELD)
    if (quarnLength_ < ChannelGroup::valuesOffset_)
        return;
    // Three values need a length of at least 175 + 2 * 3 = 181; at 180 the group keeps none of
    // them.
    const std::size_t count
        = static_cast<std::size_t>(checkedCount("value count", quarnEntry_ + ChannelGroup::valueCountOffset_));
    // Values the group does not cover whole stay out, as every uncovered field.
    if (quarnLength_ < ChannelGroup::valuesOffset_ + 2 * count)
        return;
    quarnTarget_.values.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        quarnTarget_.values[i] = Wire::load<std::int16_t>(quarnEntry_ + ChannelGroup::valuesOffset_ + 2 * i);
}

}

void MulticastChannelGroups::deserialize(const char* data, std::size_t size)
{
    reset();
    SizingPass sizing(messageName_, data, size);
    sizing.stretch(headSize_);
    const std::size_t count = static_cast<std::size_t>(checkedCount("group count", data + 3));

    // Every group must hold at least its own length, so the walk only goes
    // forward, and lie inside the message.
    std::size_t at = headSize_;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (size < at + s_groupHeaderSize)
            throwInvalidSize(messageName_, size, at + s_groupHeaderSize, true);
        const auto length = Wire::load<std::int16_t>(data + at);
        // The signed comparison also rejects negative lengths, which would pass as large values if
        // compared unsigned.
        if (length < static_cast<std::int16_t>(s_groupHeaderSize))
            throwInvalidSize(messageName_, size, at + s_groupHeaderSize, true);
        // The subtraction cannot wrap, since at + 2 <= size was checked above. With size 20, a
        // group at 15 announcing 6 fails because 6 > 5, and 21 is reported as needed.
        if (static_cast<std::size_t>(length) > size - at)
            throwInvalidSize(messageName_, size, at + static_cast<std::size_t>(length), true);
        at += static_cast<std::size_t>(length);
    }

    at = headSize_;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto length = static_cast<std::size_t>(Wire::load<std::int16_t>(data + at));
        channelGroups.emplace_back();
        decodeGroup(channelGroups.back(), data + at, length);
        at += length;
    }
}

std::string MulticastChannelGroups::toString() const
{
    return textOf(*this);
}

std::string MulticastChannelGroups::ChannelGroup::toString() const
{
    return textOf(*this);
}

}
}
}

namespace Util
{

using namespace ::Quarn::ICE::iMpact::MarketData;

TextBuilder& operator<<(TextBuilder& builder, const MulticastChannelGroups& message)
{
    // The list label keeps its separator although nothing precedes it.
    builder << MulticastChannelGroups::messageName_ << " [; ChannelGroup=[";
    for (const MulticastChannelGroups::ChannelGroup& group : message.channelGroups)
        builder << group << "; ";
    return builder << "]]";
}

// The values stay out of the text because they have no row in the field table.
QUARN_ICE_DEFINE_ENTRY_APPEND(MulticastChannelGroups, ChannelGroup, QUARN_ICE_CHANNEL_GROUP_FIELDS)

}
}
