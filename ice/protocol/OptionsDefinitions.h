// Options product and strategy definitions, the replies of the TCP session to
// a definitions request for an options market type: one
// OptionsProductDefinition ('p') per options market and one
// OptionsStrategyDefinition ('q') per options strategy.
//
// Both are variable-length: fixed stretches, length-prefixed lists and the
// tagged optional fields (DefinitionLayout.h). Prices, quantities and amounts
// are the integers received; denominators are the characters received.
//
// Every class offers the default constructor, a constructor from (data, size)
// that decodes at once, reset() (optional members absent, lists empty, fixed
// fields kept), deserialize(data, size) on the whole message (data at the
// type byte, size the bytes that may be read), and toString(). The nested
// entry classes have toString(). Beside each: the internal append operator
// into a text builder; the two definitions also have the public stream
// operator.
//
// deserialize throws only:
//   Error (source "FieldParser", code Generic) "Not enough data to parse
//     <Class> message body. Got <n> bytes, but expected [at least ]<m>." for a
//     message too short for its stretches, lists, entries or fields ("at
//     least" for a stretch, a list or an entry, the fixed wording for the
//     trailer and the optional fields);
//   Error "Unexpected length for optional field <field> in <Class> message
//     body. Got <l> bytes, but expected <w>." for a known tag of the wrong
//     length;
//   std::length_error for a list count byte of 128 or more;
//   Quarn::OutOfRangeException for an optionsExpirationDate holding an
//     impossible date.
// After a failure the object holds what was decoded before it.
//
// Thread safety: plain values; one object is decoded into by one thread at a
// time.
#pragma once

#include "ice/protocol/DefinitionLayout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// clang-format off

// 'p', head (339 bytes up to and including the block-detail count); the block
// details follow from 339.
// |3 requestSeqId|7 requestMarketType|9 (2 unused)|11 marketId|15 underlyingMarketId|19 contractSymbol (35)
// |54 tradingStatus|55 orderPriceDenominator|56 incrementQty|60 lotSize|64 marketDesc (120)|184 optionType
// |185 strikePrice|193 dealPriceDenominator|194 minQty|198 currency (20)|218 numDecimalsStrikePrice
// |219 minOptionsPrice|227 maxOptionsPrice|235 incrementPremiumPrice|239 optionsExpirationYear
// |241 optionsExpirationMonth|243 optionsExpirationDay|245 optionsStyle|246 optionsExpirationType
// |247 numOfMarkets|251 hedgeMarketId|255 contractSymbolExtra (35)|290 settlePriceDenominator
// |291 unitQtyDenominator|292 tickValue|300 flexAllowed|301 settlementType|302 isBlockOnly|303 gtAllowed
// |304 crossOrderSupported|305 guaranteedCrossSupported|306 unitOfMeasure (30)|336 miFIDRegulatedMarket
// |337 testMarketIndicator|338 block-detail count|339 block details
#define QUARN_ICE_OPTIONS_PRODUCT_HEAD_FIELDS(F)                                                                       \
    F(requestSeqId, Int32, 3)                                                                                          \
    F(requestMarketType, Int16, 7)                                                                                     \
    F(marketId, Int32, 11)                                                                                             \
    F(underlyingMarketId, Int32, 15)                                                                                   \
    F(contractSymbol, Text<35>, 19)                                                                                    \
    F(tradingStatus, CharEnum<TradingStatus>, 54)                                                                      \
    F(orderPriceDenominator, Char, 55)                                                                                 \
    F(incrementQty, Int32, 56)                                                                                         \
    F(lotSize, Int32, 60)                                                                                              \
    F(marketDesc, Text<120>, 64)                                                                                       \
    F(optionType, CharEnum<OptionType>, 184)                                                                           \
    F(strikePrice, Int64, 185)                                                                                         \
    F(dealPriceDenominator, Char, 193)                                                                                 \
    F(minQty, Int32, 194)                                                                                              \
    F(currency, Text<20>, 198)                                                                                         \
    F(numDecimalsStrikePrice, Char, 218)                                                                               \
    F(minOptionsPrice, Int64, 219)                                                                                     \
    F(maxOptionsPrice, Int64, 227)                                                                                     \
    F(incrementPremiumPrice, Int32, 235)                                                                               \
    F(optionsExpirationYear, Int16, 239)                                                                               \
    F(optionsExpirationMonth, Int16, 241)                                                                              \
    F(optionsExpirationDay, Int16, 243)                                                                                \
    F(optionsStyle, CharEnum<OptionsStyle>, 245)                                                                       \
    F(optionsExpirationType, CharEnum<OptionsExpirationType>, 246)                                                     \
    F(numOfMarkets, Int32, 247)                                                                                        \
    F(hedgeMarketId, Int32, 251)                                                                                       \
    F(contractSymbolExtra, Text<35>, 255)                                                                              \
    F(settlePriceDenominator, Char, 290)                                                                               \
    F(unitQtyDenominator, Char, 291)                                                                                   \
    F(tickValue, Int64, 292)                                                                                           \
    F(flexAllowed, Flag, 300)                                                                                          \
    F(settlementType, CharEnum<SettlementType>, 301)                                                                   \
    F(isBlockOnly, Flag, 302)                                                                                          \
    F(gtAllowed, Flag, 303)                                                                                            \
    F(crossOrderSupported, Flag, 304)                                                                                  \
    F(guaranteedCrossSupported, Flag, 305)                                                                             \
    F(unitOfMeasure, Text<30>, 306)                                                                                    \
    F(miFIDRegulatedMarket, Flag, 336)                                                                                 \
    F(testMarketIndicator, Flag, 337)

// 'p', trailer at K, the first byte after the block details (21 bytes up to
// and including the optional-field count at K+19).
// |K isin (12)|+12 screenLastTradeYear|+14 screenLastTradeMonth|+16 screenLastTradeDay|+18 isTradable
// |+19 optional-field count|+21 optional fields
#define QUARN_ICE_OPTIONS_PRODUCT_TRAILER_FIELDS(F)                                                                    \
    F(isin, Text<12>, 0)                                                                                               \
    F(screenLastTradeYear, Int16, 12)                                                                                  \
    F(screenLastTradeMonth, Int16, 14)                                                                                 \
    F(screenLastTradeDay, Int16, 16)                                                                                   \
    F(isTradable, Flag, 18)

// The tags of 'p' in tag order.
#define QUARN_ICE_OPTIONS_PRODUCT_TAGS(T)                                                                              \
    QUARN_ICE_TAG_NUM_OF_CYCLES(T)                                                                                     \
    QUARN_ICE_TAG_OVERRIDE_BLOCK_MIN(T)

// 'q', head (69 bytes up to and including the first leg count); the first leg
// list follows from 69. At H, after it: the hedge count and the hedges from
// H+1.
// |3 requestSeqId|7 requestMarketType|9 (2 unused)|11 marketId|15 underlyingMarketId|19 contractSymbol (35)
// |54 tradingStatus|55 orderPriceDenominator|56 incrementPrice|60 incrementQty|64 minQty|68 leg count|69 legs
#define QUARN_ICE_OPTIONS_STRATEGY_HEAD_FIELDS(F)                                                                      \
    F(requestSeqId, Int32, 3)                                                                                          \
    F(requestMarketType, Int16, 7)                                                                                     \
    F(marketId, Int32, 11)                                                                                             \
    F(underlyingMarketId, Int32, 15)                                                                                   \
    F(contractSymbol, Text<35>, 19)                                                                                    \
    F(tradingStatus, CharEnum<TradingStatus>, 54)                                                                      \
    F(orderPriceDenominator, Char, 55)                                                                                 \
    F(incrementPrice, Int32, 56)                                                                                       \
    F(incrementQty, Int32, 60)                                                                                         \
    F(minQty, Int32, 64)

// 'q', middle at M, the first byte after the hedges (32 bytes up to and
// including the block-detail count); the block details follow from M+32.
// |M securitySubType|+2 isBlockOnly|+3 numOfMarkets|+7 strategySymbol (18)|+25 gtAllowed
// |+26 miFIDRegulatedMarket|+27 dealPriceDenominator|+28 settlePriceDenominator|+29 unitQtyDenominator
// |+30 testMarketIndicator|+31 block-detail count|+32 block details
#define QUARN_ICE_OPTIONS_STRATEGY_MIDDLE_FIELDS(F)                                                                    \
    F(securitySubType, Enum16<SecuritySubType>, 0)                                                                     \
    F(isBlockOnly, Flag, 2)                                                                                            \
    F(numOfMarkets, Int32, 3)                                                                                          \
    F(strategySymbol, Text<18>, 7)                                                                                     \
    F(gtAllowed, Flag, 25)                                                                                             \
    F(miFIDRegulatedMarket, Flag, 26)                                                                                  \
    F(dealPriceDenominator, Char, 27)                                                                                  \
    F(settlePriceDenominator, Char, 28)                                                                                \
    F(unitQtyDenominator, Char, 29)                                                                                    \
    F(testMarketIndicator, Flag, 30)

// 'q' at B, the first byte after the block details (37 bytes up to and
// including the signed 16-bit count of the second leg list); its legs follow
// from B+37.
// |B contractSymbolExtra (35)|+35 second leg count|+37 legs
#define QUARN_ICE_OPTIONS_STRATEGY_EXTRA_FIELDS(F) F(contractSymbolExtra, Text<35>, 0)

// 'q', trailer at T, the first byte after the second leg list (4 bytes up to
// and including the optional-field count at T+2).
// |T legDealSuppressed|+1 isTradable|+2 optional-field count|+4 optional fields
#define QUARN_ICE_OPTIONS_STRATEGY_TRAILER_FIELDS(F)                                                                   \
    F(legDealSuppressed, Flag, 0)                                                                                      \
    F(isTradable, Flag, 1)

// The tags of 'q' in tag order.
#define QUARN_ICE_OPTIONS_STRATEGY_TAGS(T)                                                                             \
    QUARN_ICE_TAG_NUM_OF_CYCLES(T)                                                                                     \
    T(41, optionsExpirationDate, TagDate)                                                                              \
    QUARN_ICE_TAG_OVERRIDE_BLOCK_MIN(T)

// Leg entry of 'q'. Up to 30 bytes.
// |0 length|1 marketId|5 underlyingMarketId|9 ratio|11 side|12 strategyCode|14 ratioQtyNumerator
// |18 ratioQtyDenominator|22 ratioPriceNumerator|26 ratioPriceDenominator|30
#define QUARN_ICE_OPTIONS_STRATEGY_LEG_FIELDS(F, O)                                                                    \
    F(marketId, Int32, 1)                                                                                              \
    F(underlyingMarketId, Int32, 5)                                                                                    \
    F(ratio, Int16, 9)                                                                                                 \
    F(side, ByteEnum<Side>, 11)                                                                                        \
    O(strategyCode, Int16, 12)                                                                                         \
    O(ratioQtyNumerator, Int32, 14)                                                                                    \
    O(ratioQtyDenominator, Int32, 18)                                                                                  \
    O(ratioPriceNumerator, Int32, 22)                                                                                  \
    O(ratioPriceDenominator, Int32, 26)

// Hedge entry of 'q'. Up to 20 bytes.
// |0 length|1 marketId|5 securityType|6 side|7 price|15 priceDenominator|16 delta|18 strategyCode|20
#define QUARN_ICE_OPTIONS_STRATEGY_HEDGE_FIELDS(F, O)                                                                  \
    F(marketId, Int32, 1)                                                                                              \
    F(securityType, ByteEnum<SecurityType>, 5)                                                                         \
    F(side, ByteEnum<Side>, 6)                                                                                         \
    F(price, Int64, 7)                                                                                                 \
    F(priceDenominator, Char, 15)                                                                                      \
    F(delta, Int16, 16)                                                                                                \
    O(strategyCode, Int16, 18)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API OptionsProductDefinition
{
public:
    static constexpr char messageType_ = 'p';
    static constexpr const char* messageName_ = "OptionsProductDefinition";
    static constexpr FieldSpan headLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_OPTIONS_PRODUCT_HEAD_FIELDS);
    static constexpr FieldSpan trailerLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_OPTIONS_PRODUCT_TRAILER_FIELDS);
    // The head up to and including the block-detail count, and the trailer up
    // to and including the optional-field count.
    static constexpr std::size_t headSize_ = 339;
    static constexpr std::size_t trailerSize_ = 21;

    // blockType, tradeType (an off-market trade type), minQty.
    QUARN_ICE_DECLARE_ENTRY(BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)

    OptionsProductDefinition() = default;
    OptionsProductDefinition(const char* data, std::size_t size) { deserialize(data, size); }

    void reset() noexcept;
    // Runs the sizing pass (at-least wording for a cut head or list, fixed
    // wording for a cut trailer: 360 bytes at least without block details)
    // before it decodes; see the file comment for the other failures.
    void deserialize(const char* data, std::size_t size);
    // The fields of the head and the trailer in table order, the present
    // optional members in tag order, then "; BlockDetail=[...]".
    std::string toString() const;

    QUARN_ICE_OPTIONS_PRODUCT_HEAD_FIELDS(QUARN_ICE_FIELD_MEMBER)
    QUARN_ICE_OPTIONS_PRODUCT_TRAILER_FIELDS(QUARN_ICE_FIELD_MEMBER)
    std::vector<BlockDetail> blockDetails;
    QUARN_ICE_OPTIONS_PRODUCT_TAGS(QUARN_ICE_TAG_MEMBER)
};
static_assert(layoutIsOrdered(OptionsProductDefinition::headLayout_, 3)
        && layoutEnd(OptionsProductDefinition::headLayout_) == OptionsProductDefinition::headSize_ - 1,
    "OptionsProductDefinition: head fields overlap or do not end at the block-detail count");
static_assert(layoutIsOrdered(OptionsProductDefinition::trailerLayout_, 0)
        && layoutEnd(OptionsProductDefinition::trailerLayout_) == OptionsProductDefinition::trailerSize_ - 2,
    "OptionsProductDefinition: trailer fields overlap or do not end at the optional-field count");

class QUARN_API OptionsStrategyDefinition
{
public:
    static constexpr char messageType_ = 'q';
    static constexpr const char* messageName_ = "OptionsStrategyDefinition";
    static constexpr FieldSpan headLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_OPTIONS_STRATEGY_HEAD_FIELDS);
    static constexpr FieldSpan middleLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_OPTIONS_STRATEGY_MIDDLE_FIELDS);
    static constexpr FieldSpan extraLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_OPTIONS_STRATEGY_EXTRA_FIELDS);
    static constexpr FieldSpan trailerLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_OPTIONS_STRATEGY_TRAILER_FIELDS);
    // The fixed stretches of the sizing pass, each up to and including the
    // count of the list after it, and the trailer (legDealSuppressed,
    // isTradable and the optional-field count).
    static constexpr std::size_t headSize_ = 69;
    static constexpr std::size_t hedgeCountSize_ = 1;
    static constexpr std::size_t middleSize_ = 32;
    static constexpr std::size_t extraSize_ = 37;
    static constexpr std::size_t trailerSize_ = 4;

    // marketId, underlyingMarketId, ratio, side; strategyCode and the four
    // ratio numbers when the entry is long enough to hold them.
    QUARN_ICE_DECLARE_ENTRY(Leg, QUARN_ICE_OPTIONS_STRATEGY_LEG_FIELDS)
    // marketId, securityType, side, price, priceDenominator, delta;
    // strategyCode when the entry is long enough to hold it.
    QUARN_ICE_DECLARE_ENTRY(Hedge, QUARN_ICE_OPTIONS_STRATEGY_HEDGE_FIELDS)
    QUARN_ICE_DECLARE_ENTRY(BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)

    OptionsStrategyDefinition() = default;
    OptionsStrategyDefinition(const char* data, std::size_t size) { deserialize(data, size); }

    void reset() noexcept;
    // Runs the sizing pass (at-least wording for a cut stretch or list, fixed
    // wording for a cut trailer) before it decodes; see the file comment for
    // the other failures.
    void deserialize(const char* data, std::size_t size);
    // The head and middle fields, contractSymbolExtra, legDealSuppressed and
    // isTradable, the present optional members in tag order, then
    // "; Leg=[...]", "; Hedge=[...]" and "; BlockDetail=[...]".
    std::string toString() const;

    QUARN_ICE_OPTIONS_STRATEGY_HEAD_FIELDS(QUARN_ICE_FIELD_MEMBER)
    QUARN_ICE_OPTIONS_STRATEGY_MIDDLE_FIELDS(QUARN_ICE_FIELD_MEMBER)
    QUARN_ICE_OPTIONS_STRATEGY_EXTRA_FIELDS(QUARN_ICE_FIELD_MEMBER)
    QUARN_ICE_OPTIONS_STRATEGY_TRAILER_FIELDS(QUARN_ICE_FIELD_MEMBER)
    // The legs of both lists, in wire order.
    std::vector<Leg> legs;
    std::vector<Hedge> hedges;
    std::vector<BlockDetail> blockDetails;
    QUARN_ICE_OPTIONS_STRATEGY_TAGS(QUARN_ICE_TAG_MEMBER)
};
static_assert(layoutIsOrdered(OptionsStrategyDefinition::headLayout_, 3)
        && layoutEnd(OptionsStrategyDefinition::headLayout_) == OptionsStrategyDefinition::headSize_ - 1,
    "OptionsStrategyDefinition: head fields overlap or do not end at the leg count");
static_assert(layoutIsOrdered(OptionsStrategyDefinition::middleLayout_, 0)
        && layoutEnd(OptionsStrategyDefinition::middleLayout_) == OptionsStrategyDefinition::middleSize_ - 1,
    "OptionsStrategyDefinition: middle fields overlap or do not end at the block-detail count");
static_assert(layoutIsOrdered(OptionsStrategyDefinition::extraLayout_, 0)
        && layoutEnd(OptionsStrategyDefinition::extraLayout_) == OptionsStrategyDefinition::extraSize_ - 2,
    "OptionsStrategyDefinition: extra fields overlap or do not end at the second leg count");
static_assert(layoutIsOrdered(OptionsStrategyDefinition::trailerLayout_, 0)
        && layoutEnd(OptionsStrategyDefinition::trailerLayout_) == OptionsStrategyDefinition::trailerSize_ - 2,
    "OptionsStrategyDefinition: trailer fields overlap or do not end at the optional-field count");

template <> struct HasStreamOutput<OptionsProductDefinition> : std::true_type
{
};
template <> struct HasStreamOutput<OptionsStrategyDefinition> : std::true_type
{
};

}
}
}

namespace Util
{

QUARN_ICE_DECLARE_APPEND(OptionsProductDefinition)
QUARN_ICE_DECLARE_APPEND(OptionsProductDefinition::BlockDetail)
QUARN_ICE_DECLARE_APPEND(OptionsStrategyDefinition)
QUARN_ICE_DECLARE_APPEND(OptionsStrategyDefinition::Leg)
QUARN_ICE_DECLARE_APPEND(OptionsStrategyDefinition::Hedge)
QUARN_ICE_DECLARE_APPEND(OptionsStrategyDefinition::BlockDetail)

}
}
