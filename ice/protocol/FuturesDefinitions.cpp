/*
 * Decodes the two futures definition messages and renders them as text, with the header's field
 * tables driving both steps. The product has one fixed part, so a single size check precedes its
 * fields; the strategy has lists between its fixed stretches, so a sizing pass first finds where
 * each stretch begins. Both then pass their tagged fields to a lambda that reads from the same
 * buffer. reset() must run first, because entries are appended to the lists and a tag missing from
 * the new message writes nothing.
 */
#include "ice/protocol/FuturesDefinitions.h"

#include "ice/protocol/DefinitionCodec.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_DEFINE_ENTRY(decodeEntry, FuturesProductDefinition, BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)
QUARN_ICE_DEFINE_ENTRY(decodeEntry, FuturesStrategyDefinition, BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)
QUARN_ICE_DEFINE_ENTRY(decodeEntry, FuturesStrategyDefinition, Leg, QUARN_ICE_FUTURES_STRATEGY_LEG_FIELDS)

namespace
{

QUARN_ICE_DEFINE_TAG_DECODER(decodeProductTag, FuturesProductDefinition, QUARN_ICE_FUTURES_PRODUCT_TAGS)
QUARN_ICE_DEFINE_TAG_DECODER(decodeStrategyTag, FuturesStrategyDefinition, QUARN_ICE_FUTURES_STRATEGY_TAGS)

}

void FuturesProductDefinition::reset() noexcept
{
    // Tag 29 is not in the tag table, so the block details are cleared by hand.
    blockDetails.clear();
    blockDetails.value.clear();
    QUARN_ICE_FUTURES_PRODUCT_TAGS(QUARN_ICE_CLEAR_TAG)
}

void FuturesProductDefinition::deserialize(const char* data, std::size_t size)
{
    reset();
    if (size < minimumSize_)
        throwInvalidSize(messageName_, size, minimumSize_, false);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_FUTURES_PRODUCT_FIELDS, *this, data);

    decodeOptionalFields(messageName_, data, size, optionalCountOffset_,
        [this, data](std::int16_t tag, std::size_t valueOffset, std::size_t length)
        {
            if (tag != blockDetailsTag_)
            {
                decodeProductTag(*this, messageName_, tag, data + valueOffset, length);
                return;
            }
            const std::size_t fieldEnd = valueOffset + length;
            // An empty field has no count byte to read. With the value at offset 600 and length 0,
            // the error reports 600 bytes got and at least 601 expected.
            if (length == 0)
                throwInvalidSize(messageName_, fieldEnd, valueOffset + 1, true);
            const std::size_t count = byteListCount(messageName_, Wire::loadByte(data + valueOffset));
            // The walk is bounded by the end of this field, not of the message, so entries cannot
            // run into the next field.
            const EntryList list = walkEntries(messageName_, data, valueOffset + 1, count, fieldEnd);
            // A repeated tag 29 replaces the earlier entries; without the clear it would add to
            // them.
            blockDetails.value.clear();
            decodeEntries(data, list, blockDetails.value);
            blockDetails.isPresent = true;
        });
}

std::string FuturesProductDefinition::toString() const
{
    return textOf(*this);
}

void FuturesStrategyDefinition::reset() noexcept
{
    legs.clear();
    blockDetails.clear();
    QUARN_ICE_FUTURES_STRATEGY_TAGS(QUARN_ICE_CLEAR_TAG)
}

void FuturesStrategyDefinition::deserialize(const char* data, std::size_t size)
{
    reset();
    SizingPass sizing(messageName_, data, size);
    sizing.stretch(headSize_);
    const EntryList firstLegs = sizing.byteCountedList();
    // needed() is read between the steps because it then gives the offset just after the list
    // sized last. With 52 bytes of first legs, middle is 152 and the details start at 577; with 10
    // bytes of details and 26 of second legs, trailer is 615.
    const std::size_t middle = sizing.needed();
    sizing.stretch(middleSize_);
    const EntryList details = sizing.byteCountedList();
    sizing.stretch(secondLegCountSize_);
    const EntryList secondLegs = sizing.shortCountedList();
    const std::size_t trailer = sizing.needed();
    sizing.trailer(trailerSize_);

    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_FUTURES_STRATEGY_HEAD_FIELDS, *this, data);
    // One reservation covers both lists; the second is decoded after the first to keep wire order.
    legs.reserve(firstLegs.count + secondLegs.count);
    decodeEntries(data, firstLegs, legs);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_FUTURES_STRATEGY_MIDDLE_FIELDS, *this, data + middle);
    decodeEntries(data, details, blockDetails);
    decodeEntries(data, secondLegs, legs);
    FieldCodec<FieldKinds::Flag>::decode(data + trailer, legDealSuppressed);

    decodeOptionalFields(messageName_, data, size, trailer + 1,
        [this, data](std::int16_t tag, std::size_t valueOffset, std::size_t length)
        { decodeStrategyTag(*this, messageName_, tag, data + valueOffset, length); });
}

std::string FuturesStrategyDefinition::toString() const
{
    return textOf(*this);
}

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::FuturesProductDefinition& message)
{
    using namespace ICE::iMpact::MarketData;
    MessageText text(builder, message.messageName_);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_FUTURES_PRODUCT_FIELDS, text, message);
    QUARN_ICE_APPEND_TAGS(QUARN_ICE_FUTURES_PRODUCT_TAGS, text, message);
    if (message.blockDetails.isPresent)
        appendEntryList(text, "; BlockDetail=[", message.blockDetails.value);
    return text.close();
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::FuturesStrategyDefinition& message)
{
    using namespace ICE::iMpact::MarketData;
    MessageText text(builder, message.messageName_);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_FUTURES_STRATEGY_HEAD_FIELDS, text, message);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_FUTURES_STRATEGY_MIDDLE_FIELDS, text, message);
    appendField<FieldKinds::Flag>(text, "; legDealSuppressed=", message.legDealSuppressed);
    QUARN_ICE_APPEND_TAGS(QUARN_ICE_FUTURES_STRATEGY_TAGS, text, message);
    // Legs of both wire lists print as one, with no mark where the second began.
    appendEntryList(text, "; Leg=[", message.legs);
    appendEntryList(text, "; BlockDetail=[", message.blockDetails);
    return text.close();
}

QUARN_ICE_DEFINE_ENTRY_APPEND(FuturesProductDefinition, BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)
QUARN_ICE_DEFINE_ENTRY_APPEND(FuturesStrategyDefinition, BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)
QUARN_ICE_DEFINE_ENTRY_APPEND(FuturesStrategyDefinition, Leg, QUARN_ICE_FUTURES_STRATEGY_LEG_FIELDS)

}
}
