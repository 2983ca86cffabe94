#include "ice/protocol/MulticastChannelGroups.h"

#include "ice/protocol/EntryCodec.h"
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

std::int16_t checkedCount(const char* what, const char* at)
{
    const auto count = Wire::load<std::int16_t>(at);
    if (count < 0)
    {
        throw std::length_error(
            std::string(MulticastChannelGroups::messageName_) + ": " + what + " " + std::to_string(count) + " is negative");
    }
    return count;
}

void decodeGroup(MulticastChannelGroups::ChannelGroup& group, const char* at, std::size_t length)
{
    using ChannelGroup = MulticastChannelGroups::ChannelGroup;
    QUARN_ICE_DECODE_ENTRY_FIELDS(QUARN_ICE_CHANNEL_GROUP_FIELDS, group, at, length);
    if (length < ChannelGroup::valuesOffset_)
        return;
    const std::size_t count =
        static_cast<std::size_t>(checkedCount("value count", at + ChannelGroup::valueCountOffset_));
    // Values the group does not cover whole stay out, as every uncovered field.
    if (length < ChannelGroup::valuesOffset_ + 2 * count)
        return;
    group.values.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        group.values[i] = Wire::load<std::int16_t>(at + ChannelGroup::valuesOffset_ + 2 * i);
}

}

void MulticastChannelGroups::deserialize(const char* data, std::size_t size)
{
    reset();
    const SizeWalk walk(messageName_, data, size);
    walk.require(headSize_);
    const std::size_t count = static_cast<std::size_t>(checkedCount("group count", data + 3));

    // Every group must hold at least its own length, so the walk only goes
    // forward and ends inside the message.
    std::size_t at = headSize_;
    for (std::size_t i = 0; i < count; ++i)
    {
        walk.require(at + s_groupHeaderSize);
        const auto length = Wire::load<std::int16_t>(data + at);
        if (length < static_cast<std::int16_t>(s_groupHeaderSize))
            throwInvalidSize(messageName_, size, at + s_groupHeaderSize, true);
        at += static_cast<std::size_t>(length);
    }
    walk.require(at);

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
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

std::string MulticastChannelGroups::ChannelGroup::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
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

TextBuilder& operator<<(TextBuilder& builder, const MulticastChannelGroups::ChannelGroup& group)
{
    MessageText text(builder, "MulticastChannelGroups::ChannelGroup");
    QUARN_ICE_APPEND_ENTRY_FIELDS(QUARN_ICE_CHANNEL_GROUP_FIELDS, text, group);
    return text.close();
}

}
}
