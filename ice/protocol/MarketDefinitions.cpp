#include "ice/protocol/MarketDefinitions.h"

#include "ice/protocol/EntryCodec.h"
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

void decodeEntry(NewFuturesStrategyDefinition::Leg& leg, const char* at)
{
    QUARN_ICE_DECODE_ENTRY_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_LEG_FIELDS, leg, at, entryLength(at));
}

void decodeEntry(NewOptionsStrategyDefinition::Leg& leg, const char* at)
{
    QUARN_ICE_DECODE_ENTRY_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_LEG_FIELDS, leg, at, entryLength(at));
}

void decodeEntry(NewOptionsStrategyDefinition::Hedge& hedge, const char* at)
{
    QUARN_ICE_DECODE_ENTRY_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_HEDGE_FIELDS, hedge, at, entryLength(at));
}

void NewFuturesStrategyDefinition::deserialize(const char* data, std::size_t size)
{
    reset();
    const SizeWalk walk(messageName_, data, size);
    walk.require(headSize_);
    const unsigned legCount = checkedByteCount(messageName_, "leg", data + headSize_ - 1);
    const std::size_t legsEnd = walk.walkByteEntries(headSize_, legCount);
    walk.requireAll(legsEnd + trailerSize_);

    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_HEAD_FIELDS, *this, data);
    const char* const trailer = decodeByteEntries(legs, data + headSize_, legCount);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_TRAILER_FIELDS, *this, trailer);
}

std::string NewFuturesStrategyDefinition::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

std::string NewFuturesStrategyDefinition::Leg::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

void NewOptionsStrategyDefinition::deserialize(const char* data, std::size_t size)
{
    reset();
    const SizeWalk walk(messageName_, data, size);
    walk.require(headSize_);
    const unsigned legCount = checkedByteCount(messageName_, "leg", data + headSize_ - 1);
    const std::size_t hedgeCountAt = walk.walkByteEntries(headSize_, legCount);
    walk.require(hedgeCountAt + 1);
    const unsigned hedgeCount = checkedByteCount(messageName_, "hedge", data + hedgeCountAt);
    const std::size_t hedgesEnd = walk.walkByteEntries(hedgeCountAt + 1, hedgeCount);
    walk.requireAll(hedgesEnd + trailerSize_);

    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_HEAD_FIELDS, *this, data);
    decodeByteEntries(legs, data + headSize_, legCount);
    const char* const trailer = decodeByteEntries(hedges, data + hedgeCountAt + 1, hedgeCount);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_TRAILER_FIELDS, *this, trailer);
}

std::string NewOptionsStrategyDefinition::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

std::string NewOptionsStrategyDefinition::Leg::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

std::string NewOptionsStrategyDefinition::Hedge::toString() const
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

QUARN_ICE_FIXED_MARKET_DEFINITIONS(QUARN_ICE_DEFINE_MESSAGE_APPEND)

TextBuilder& operator<<(TextBuilder& builder, const NewFuturesStrategyDefinition& message)
{
    MessageText text(builder, NewFuturesStrategyDefinition::messageName_);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_HEAD_FIELDS, text, message);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_TRAILER_FIELDS, text, message);
    appendEntryList(text, "; Leg=", message.legs);
    return text.close();
}

TextBuilder& operator<<(TextBuilder& builder, const NewFuturesStrategyDefinition::Leg& leg)
{
    MessageText text(builder, "numberOfLegDefinition");
    QUARN_ICE_APPEND_ENTRY_FIELDS(QUARN_ICE_NEW_FUTURES_STRATEGY_LEG_FIELDS, text, leg);
    return text.close();
}

TextBuilder& operator<<(TextBuilder& builder, const NewOptionsStrategyDefinition& message)
{
    MessageText text(builder, NewOptionsStrategyDefinition::messageName_);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_HEAD_FIELDS, text, message);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_TRAILER_FIELDS, text, message);
    appendEntryList(text, "; Leg=", message.legs);
    appendEntryList(text, "; Hedge=", message.hedges);
    return text.close();
}

TextBuilder& operator<<(TextBuilder& builder, const NewOptionsStrategyDefinition::Leg& leg)
{
    MessageText text(builder, "NewOptionsStrategyDefinition::Leg");
    QUARN_ICE_APPEND_ENTRY_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_LEG_FIELDS, text, leg);
    return text.close();
}

TextBuilder& operator<<(TextBuilder& builder, const NewOptionsStrategyDefinition::Hedge& hedge)
{
    MessageText text(builder, "NewOptionsStrategyDefinition::Hedge");
    QUARN_ICE_APPEND_ENTRY_FIELDS(QUARN_ICE_NEW_OPTIONS_STRATEGY_HEDGE_FIELDS, text, hedge);
    return text.close();
}

}
}
