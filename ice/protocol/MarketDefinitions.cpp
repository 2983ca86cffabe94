/*
 * Turns four kinds of market announcement from raw message bytes into objects and writes them out
 * as text. The two fixed layouts come wholly from field tables expanded by macros, while the two
 * strategies are decoded by hand because their lists move everything behind them. Each strategy
 * decode runs in two passes: the first measures the lists against the message size, the second
 * stores fields and entries at the offsets found. The stream operators in Util walk the same field
 * tables, so a field added to a table is both decoded and printed.
 */
#include "ice/protocol/MarketDefinitions.h"

#include "ice/protocol/DefinitionCodec.h"
#include "ice/protocol/FieldCodec.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_FIXED_MARKET_DEFINITIONS(QUARN_ICE_DEFINE_FIXED_MESSAGE)

QUARN_ICE_DEFINE_ENTRY(decodeEntry, NewFuturesStrategyDefinition, Leg, QUARN_ICE_NEW_FUTURES_STRATEGY_LEG_FIELDS)
QUARN_ICE_DEFINE_ENTRY(decodeEntry, NewOptionsStrategyDefinition, Leg, QUARN_ICE_NEW_OPTIONS_STRATEGY_LEG_FIELDS)
QUARN_ICE_DEFINE_ENTRY(decodeEntry, NewOptionsStrategyDefinition, Hedge, QUARN_ICE_NEW_OPTIONS_STRATEGY_HEDGE_FIELDS)

void NewFuturesStrategyDefinition::deserialize(const char* data, std::size_t size)
{
    reset();
    SizingPass sizing(messageName_, data, size);
    sizing.stretch(headSize_);
    const EntryList legList = sizing.byteCountedList();
    // Must be taken before the trailer is added to the walk, as it is the offset where the trailer
    // starts. With one leg of 26 bytes it is 92 + 26 = 118, and the message needs 118 + 426 = 544
    // bytes.
    const std::size_t trailer = sizing.needed();
    sizing.trailer(trailerSize_);

    // Storing starts only here, after the last size check, so a message that is too short leaves
    // the head and trailer fields as they were.
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_HEAD_FIELDS, *this, data);
    decodeEntries(data, legList, legs);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_TRAILER_FIELDS, *this, data + trailer);
}

std::string NewFuturesStrategyDefinition::toString() const
{
    return textOf(*this);
}

void NewOptionsStrategyDefinition::deserialize(const char* data, std::size_t size)
{
    reset();
    SizingPass sizing(messageName_, data, size);
    sizing.stretch(headSize_);
    const EntryList legList = sizing.byteCountedList();
    // Steps over the hedge count, which no head size covers; the leg count is already part of
    // headSize_. Without legs the count sits at 61, hedges start at 62, and with no hedges either
    // the message needs 62 + 75 = 137 bytes.
    sizing.stretch(1);
    const EntryList hedgeList = sizing.byteCountedList();
    const std::size_t trailer = sizing.needed();
    sizing.trailer(trailerSize_);

    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_HEAD_FIELDS, *this, data);
    decodeEntries(data, legList, legs);
    decodeEntries(data, hedgeList, hedges);
    // Trailer table offsets count from 0, hence the shifted base; the head table counts from the
    // type byte.
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_TRAILER_FIELDS, *this, data + trailer);
}

std::string NewOptionsStrategyDefinition::toString() const
{
    return textOf(*this);
}

}
}
}

namespace Util
{

QUARN_ICE_FIXED_MARKET_DEFINITIONS(QUARN_ICE_DEFINE_MESSAGE_APPEND)

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::NewFuturesStrategyDefinition& message)
{
    using namespace ICE::iMpact::MarketData;
    MessageText text(builder, message.messageName_);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_HEAD_FIELDS, text, message);
    // The trailer is printed before the legs, although it follows them in the message.
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_TRAILER_FIELDS, text, message);
    appendEntryList(text, "; Leg=[", message.legs);
    return text.close();
}

// The exchange's own name for a leg of this message, not "<Outer>::Leg".
QUARN_ICE_DEFINE_NAMED_ENTRY_APPEND(
    NewFuturesStrategyDefinition, Leg, "numberOfLegDefinition", QUARN_ICE_NEW_FUTURES_STRATEGY_LEG_FIELDS)

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::NewOptionsStrategyDefinition& message)
{
    using namespace ICE::iMpact::MarketData;
    MessageText text(builder, message.messageName_);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_HEAD_FIELDS, text, message);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_TRAILER_FIELDS, text, message);
    appendEntryList(text, "; Leg=[", message.legs);
    appendEntryList(text, "; Hedge=[", message.hedges);
    return text.close();
}

QUARN_ICE_DEFINE_ENTRY_APPEND(NewOptionsStrategyDefinition, Leg, QUARN_ICE_NEW_OPTIONS_STRATEGY_LEG_FIELDS)
QUARN_ICE_DEFINE_ENTRY_APPEND(NewOptionsStrategyDefinition, Hedge, QUARN_ICE_NEW_OPTIONS_STRATEGY_HEDGE_FIELDS)

}
}
