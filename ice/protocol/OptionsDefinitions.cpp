/*
 * Decodes the two options definitions and writes them as text, both driven by the field and tag
 * tables of the header. Decoding has two phases: a sizing pass goes through the stretches and
 * lists in wire order and notes where each one starts, then the fields and entries are read at
 * those offsets, and the tagged optional fields come last. The text has its own order, with the
 * lists after all the fields.
 */
#include "ice/protocol/OptionsDefinitions.h"

#include "ice/protocol/DefinitionCodec.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// The four decoders share one name and differ by entry class. The two BlockDetail classes use the
// same table but are separate types, so each needs its own.
QUARN_ICE_DEFINE_ENTRY(decodeEntry, OptionsProductDefinition, BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)
QUARN_ICE_DEFINE_ENTRY(decodeEntry, OptionsStrategyDefinition, Leg, QUARN_ICE_OPTIONS_STRATEGY_LEG_FIELDS)
QUARN_ICE_DEFINE_ENTRY(decodeEntry, OptionsStrategyDefinition, Hedge, QUARN_ICE_OPTIONS_STRATEGY_HEDGE_FIELDS)
QUARN_ICE_DEFINE_ENTRY(decodeEntry, OptionsStrategyDefinition, BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)

namespace
{

QUARN_ICE_DEFINE_TAG_DECODER(decodeProductTag, OptionsProductDefinition, QUARN_ICE_OPTIONS_PRODUCT_TAGS)
QUARN_ICE_DEFINE_TAG_DECODER(decodeStrategyTag, OptionsStrategyDefinition, QUARN_ICE_OPTIONS_STRATEGY_TAGS)

}

void OptionsProductDefinition::reset() noexcept
{
    blockDetails.clear();
    QUARN_ICE_OPTIONS_PRODUCT_TAGS(QUARN_ICE_CLEAR_TAG)
}

void OptionsProductDefinition::deserialize(const char* data, std::size_t size)
{
    // If the sizing pass below fails, the lists are empty and the optional members absent, while
    // the fixed fields still hold what an earlier decode left.
    reset();
    SizingPass sizing(messageName_, data, size);
    sizing.stretch(headSize_);
    const EntryList details = sizing.byteCountedList();
    // Taken before the trailer is counted, so this is the trailer's first byte: 339 without block
    // details, 359 when they fill 20 bytes.
    const std::size_t trailer = sizing.needed();
    sizing.trailer(trailerSize_);

    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_OPTIONS_PRODUCT_HEAD_FIELDS, *this, data);
    decodeEntries(data, details, blockDetails);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_OPTIONS_PRODUCT_TRAILER_FIELDS, *this, data + trailer);

    // The optional-field count is the last two bytes of the trailer, hence the - 2: without block
    // details it lies at 339 + 21 - 2 = 358.
    decodeOptionalFields(messageName_, data, size, trailer + trailerSize_ - 2,
        [this, data](std::int16_t tag, std::size_t valueOffset, std::size_t length)
        { decodeProductTag(*this, messageName_, tag, data + valueOffset, length); });
}

std::string OptionsProductDefinition::toString() const
{
    return textOf(*this);
}

void OptionsStrategyDefinition::reset() noexcept
{
    legs.clear();
    hedges.clear();
    blockDetails.clear();
    QUARN_ICE_OPTIONS_STRATEGY_TAGS(QUARN_ICE_CLEAR_TAG)
}

void OptionsStrategyDefinition::deserialize(const char* data, std::size_t size)
{
    reset();
    SizingPass sizing(messageName_, data, size);
    sizing.stretch(headSize_);
    const EntryList firstLegs = sizing.byteCountedList();
    // This stretch holds nothing but the hedge count, so no field table is decoded for it below.
    sizing.stretch(hedgeCountSize_);
    const EntryList hedgeList = sizing.byteCountedList();
    // Each start offset must be taken before its own stretch is added. With all lists empty, the
    // middle starts at 69 + 1 = 70, the extra part at 70 + 32 = 102 and the trailer at 102 + 37 =
    // 139, so the message needs 143 bytes.
    const std::size_t middle = sizing.needed();
    sizing.stretch(middleSize_);
    const EntryList details = sizing.byteCountedList();
    const std::size_t extra = sizing.needed();
    sizing.stretch(extraSize_);
    // The count of this list is 16 bits wide, unlike the one-byte counts of the other three lists.
    const EntryList secondLegs = sizing.shortCountedList();
    const std::size_t trailer = sizing.needed();
    sizing.trailer(trailerSize_);

    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_OPTIONS_STRATEGY_HEAD_FIELDS, *this, data);
    // Both leg lists go into the same vector, so room is made for their sum. The second list must
    // be decoded after the first to keep the legs in wire order.
    legs.reserve(firstLegs.count + secondLegs.count);
    decodeEntries(data, firstLegs, legs);
    decodeEntries(data, hedgeList, hedges);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_OPTIONS_STRATEGY_MIDDLE_FIELDS, *this, data + middle);
    decodeEntries(data, details, blockDetails);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_OPTIONS_STRATEGY_EXTRA_FIELDS, *this, data + extra);
    decodeEntries(data, secondLegs, legs);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_OPTIONS_STRATEGY_TRAILER_FIELDS, *this, data + trailer);

    decodeOptionalFields(messageName_, data, size, trailer + trailerSize_ - 2,
        [this, data](std::int16_t tag, std::size_t valueOffset, std::size_t length)
        { decodeStrategyTag(*this, messageName_, tag, data + valueOffset, length); });
}

std::string OptionsStrategyDefinition::toString() const
{
    return textOf(*this);
}

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::OptionsProductDefinition& message)
{
    using namespace ICE::iMpact::MarketData;
    MessageText text(builder, message.messageName_);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_OPTIONS_PRODUCT_HEAD_FIELDS, text, message);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_OPTIONS_PRODUCT_TRAILER_FIELDS, text, message);
    QUARN_ICE_APPEND_TAGS(QUARN_ICE_OPTIONS_PRODUCT_TAGS, text, message);
    appendEntryList(text, "; BlockDetail=[", message.blockDetails);
    return text.close();
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::OptionsStrategyDefinition& message)
{
    using namespace ICE::iMpact::MarketData;
    MessageText text(builder, message.messageName_);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_OPTIONS_STRATEGY_HEAD_FIELDS, text, message);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_OPTIONS_STRATEGY_MIDDLE_FIELDS, text, message);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_OPTIONS_STRATEGY_EXTRA_FIELDS, text, message);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_OPTIONS_STRATEGY_TRAILER_FIELDS, text, message);
    QUARN_ICE_APPEND_TAGS(QUARN_ICE_OPTIONS_STRATEGY_TAGS, text, message);
    // The legs of both lists appear under this one label, with nothing to mark where the second
    // list begins.
    appendEntryList(text, "; Leg=[", message.legs);
    appendEntryList(text, "; Hedge=[", message.hedges);
    appendEntryList(text, "; BlockDetail=[", message.blockDetails);
    return text.close();
}

// These use the same tables as the entry decoders above, so a row added to a table reaches both
// decoding and text.
QUARN_ICE_DEFINE_ENTRY_APPEND(OptionsProductDefinition, BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)
QUARN_ICE_DEFINE_ENTRY_APPEND(OptionsStrategyDefinition, Leg, QUARN_ICE_OPTIONS_STRATEGY_LEG_FIELDS)
QUARN_ICE_DEFINE_ENTRY_APPEND(OptionsStrategyDefinition, Hedge, QUARN_ICE_OPTIONS_STRATEGY_HEDGE_FIELDS)
QUARN_ICE_DEFINE_ENTRY_APPEND(OptionsStrategyDefinition, BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)

}
}
