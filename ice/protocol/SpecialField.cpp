/*
 * Decodes a run of tagged fields into optional members and writes the present ones as text. One
 * table of tags, expanded three times here, drives clearing, decoding and printing, so a row added
 * to it reaches all three. Decoding moves an offset from field to field and checks each part
 * against the received size before reading it.
 */
#include "ice/protocol/SpecialField.h"

#include "ice/protocol/FieldCodec.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

void SpecialField::reset() noexcept
{
#define QUARN_ICE_SPECIAL_FIELD_CLEAR(tag, name, Kind) name.clear();
    QUARN_ICE_SPECIAL_FIELD_TAGS(QUARN_ICE_SPECIAL_FIELD_CLEAR)
#undef QUARN_ICE_SPECIAL_FIELD_CLEAR
}

void SpecialField::deserialize(const char* data, std::size_t size)
{
    // Cleared before the size check, so that even input too short for its head leaves no values of
    // an earlier message.
    reset();
    if (size < minimumSize_)
        throwInvalidSize(messageName_, size, minimumSize_, false);
    // The cast keeps the sign: 0xFF becomes -1 and the loop does not run, where an unsigned read
    // would ask for 255 fields.
    const auto count = static_cast<std::int8_t>(data[3]);
    // Each step adds at most 3 + 32767 to `offset`, so with at most 127
    // steps it cannot wrap.
    std::size_t offset = minimumSize_;
    for (std::int32_t index = 0; index < count; ++index)
    {
        if (size < offset + 1)
            throwInvalidSize(messageName_, size, offset + 1, false);
        const std::uint8_t tag = Wire::loadByte(data + offset);
        // One tag byte and two length bytes precede the value. A first tag at 4 puts the value at
        // 7, and 8 bytes of it end at 15, the next tag.
        const std::size_t valueOffset = offset + 3;
        if (size < valueOffset)
            throwInvalidSize(messageName_, size, valueOffset, false);
        const std::int16_t length = Wire::load<std::int16_t>(data + offset + 1);
        // Must precede the cast below: with valueOffset 7, a length of -1 would wrap to an end of
        // 6 and move the walk backwards.
        if (length < 0)
            throwInvalidSize(messageName_, size, valueOffset, false);
        const std::size_t end = valueOffset + static_cast<std::size_t>(length);
        switch (tag)
        {
// The width is checked before the bounds, so a known tag of wrong length reports that even when
// its value is also cut off. The member is assigned last, so a failed check leaves it unchanged.
#define QUARN_ICE_SPECIAL_FIELD_DECODE(tagValue, name, Kind)                                                           \
    case tagValue:                                                                                                     \
    {                                                                                                                  \
        using Field = FieldKinds::Kind;                                                                                \
        if (static_cast<std::size_t>(length) != Field::WIDTH)                                                          \
            throwInvalidOptionalFieldSize(#name, messageName_, static_cast<std::uint64_t>(length), Field::WIDTH);      \
        if (size < end)                                                                                                \
            throwInvalidSize(messageName_, size, end, false);                                                          \
        Field::Type value = Field::initial();                                                                          \
        FieldCodec<Field>::decode(data + valueOffset, value);                                                          \
        name.assign(value);                                                                                            \
        break;                                                                                                         \
    }
            QUARN_ICE_SPECIAL_FIELD_TAGS(QUARN_ICE_SPECIAL_FIELD_DECODE)
#undef QUARN_ICE_SPECIAL_FIELD_DECODE
        default:
            // Skipped, but never beyond what was received.
            if (size < end)
                throwInvalidSize(messageName_, size, end, false);
            break;
        }
        offset = end;
    }
}

std::string SpecialField::toString() const
{
    return textOf(*this);
}

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::SpecialField& message)
{
    using namespace ICE::iMpact::MarketData;
    builder << "SpecialField [";
// The member's name is also its label in the text, so renaming it in the table changes the output.
#define QUARN_ICE_SPECIAL_FIELD_APPEND(tag, name, Kind)                                                                \
    if (message.name.isPresent)                                                                                        \
    {                                                                                                                  \
        builder << "; " #name "=";                                                                                     \
        FieldCodec<FieldKinds::Kind>::append(builder, message.name.value);                                             \
    }
    QUARN_ICE_SPECIAL_FIELD_TAGS(QUARN_ICE_SPECIAL_FIELD_APPEND)
#undef QUARN_ICE_SPECIAL_FIELD_APPEND
    return builder << ']';
}

}
}
