// Markets announced on the multicast feed during the trading day, after the
// product definitions were fetched over the TCP session: a new expiry of a
// product ('R'), a new options market ('l'), a new futures strategy ('9') and
// a new options strategy ('U').
//
// The expiry and the options market are fixed layouts (MessageLayout.h
// describes the generated members and operations). The two strategies carry
// lists of length-prefixed legs (and hedges), so their size is known only
// once the lists have been walked; their classes are written out here from a
// head table, the entry tables (DefinitionLayout.h) and a trailer table whose
// offsets count from the first byte after the lists. Prices are raw mantissas
// and denominators the digit characters as sent.
//
// Decoding a strategy first walks its lists, bounding every entry by the
// message, and changes nothing but the emptied lists when the message is too
// short. deserialize throws:
//   - Error (source "FieldParser", code Generic) "Not enough data to parse
//     <Class> message body. Got <size> bytes, but expected at least <n>." when
//     a stretch, a length byte or an entry lies beyond the message, or an
//     entry announces a length of 0 (<n> is then its offset plus one); the
//     last check, of the trailer, names its end without "at least ";
//   - std::length_error when a leg or hedge count is 128 or more (a negative
//     signed byte), found while the lists are walked, before anything is
//     stored.
//
// Thread safety: plain values; an object must not be decoded into by two
// threads at once.
#pragma once

#include "ice/protocol/DefinitionLayout.h"
#include "ice/protocol/MessageLayout.h"

#include "foundation/Export.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

// clang-format off

// 'R'. 514 bytes.
// |3 marketId|7 marketTypeId|9 orderPriceDenominator|10 incrementPrice|14 incrementQty|18 lotSize
// |22 marketDesc (120)|142 maturityYear|144 maturityMonth|146 maturityDay|148 dealPriceDenominator
// |149 minQty|153 unitQuantity|157 currency (20)|177 clearedAlias (15)|192 minPrice|200 maxPrice
// |208 productId|212 productName (62)|274 hubId|278 hubAlias (80)|358 stripId|362 stripName (39)
// |401 settlePriceDenominator|402 micCode (4)|406 unitQtyDenominator|407 offExchangeIncrementQtyDenominator
// |408 offExchangeIncrementQty|412 offExchangeIncrementPrice|416 offExchangeIncrementOptionPrice
// |420 contractSymbol (35)|455 underlyingISIN (12)|467 numDecimalsOptionsPrice|468 hedgeMarketId
// |472 settlementType|473 gtAllowed|474 crossOrderSupported|475 unitOfMeasure (30)|505 miFIDRegulatedMarket
// |506 screenLastTradeYear|508 screenLastTradeMonth|510 screenLastTradeDay|512 numOfCycles|514
#define QUARN_ICE_NEW_EXPIRY_FIELDS(F)                                                                                 \
    F(marketId, Int32, 3)                                                                                              \
    F(marketTypeId, Int16, 7)                                                                                          \
    F(orderPriceDenominator, Char, 9)                                                                                  \
    F(incrementPrice, Int32, 10)                                                                                       \
    F(incrementQty, Int32, 14)                                                                                         \
    F(lotSize, Int32, 18)                                                                                              \
    F(marketDesc, Text<120>, 22)                                                                                       \
    F(maturityYear, Int16, 142)                                                                                        \
    F(maturityMonth, Int16, 144)                                                                                       \
    F(maturityDay, Int16, 146)                                                                                         \
    F(dealPriceDenominator, Char, 148)                                                                                 \
    F(minQty, Int32, 149)                                                                                              \
    F(unitQuantity, Int32, 153)                                                                                        \
    F(currency, Text<20>, 157)                                                                                         \
    F(clearedAlias, Text<15>, 177)                                                                                     \
    F(minPrice, Int64, 192)                                                                                            \
    F(maxPrice, Int64, 200)                                                                                            \
    F(productId, Int32, 208)                                                                                           \
    F(productName, Text<62>, 212)                                                                                      \
    F(hubId, Int32, 274)                                                                                               \
    F(hubAlias, Text<80>, 278)                                                                                         \
    F(stripId, Int32, 358)                                                                                             \
    F(stripName, Text<39>, 362)                                                                                        \
    F(settlePriceDenominator, Char, 401)                                                                               \
    F(micCode, Text<4>, 402)                                                                                           \
    F(unitQtyDenominator, Char, 406)                                                                                   \
    F(offExchangeIncrementQtyDenominator, Char, 407)                                                                   \
    F(offExchangeIncrementQty, Int32, 408)                                                                             \
    F(offExchangeIncrementPrice, Int32, 412)                                                                           \
    F(offExchangeIncrementOptionPrice, Int32, 416)                                                                     \
    F(contractSymbol, Text<35>, 420)                                                                                   \
    F(underlyingISIN, Text<12>, 455)                                                                                   \
    F(numDecimalsOptionsPrice, Char, 467)                                                                              \
    F(hedgeMarketId, Int32, 468)                                                                                       \
    F(settlementType, CharEnum<SettlementType>, 472)                                                                   \
    F(gtAllowed, Flag, 473)                                                                                            \
    F(crossOrderSupported, Flag, 474)                                                                                  \
    F(unitOfMeasure, Text<30>, 475)                                                                                    \
    F(miFIDRegulatedMarket, Flag, 505)                                                                                 \
    F(screenLastTradeYear, Int16, 506)                                                                                 \
    F(screenLastTradeMonth, Int16, 508)                                                                                \
    F(screenLastTradeDay, Int16, 510)                                                                                  \
    F(numOfCycles, Int16, 512)

// 'l'. 336 bytes.
// |3 marketId|7 underlyingMarketId|11 contractSymbol (70)|81 tradingStatus|82 orderPriceDenominator
// |83 incrementQty|87 lotSize|91 marketDesc (120)|211 optionType|212 strikePrice|220 dealPriceDenominator
// |221 minQty|225 currency (20)|245 numDecimalsStrikePrice|246 minOptionsPrice|254 maxOptionsPrice
// |262 incrementPremiumPrice|266 optionsExpirationYear|268 optionsExpirationMonth|270 optionsExpirationDay
// |272 optionsStyle|273 optionsExpirationType|274 hedgeMarketId|278 settlePriceDenominator
// |279 unitQtyDenominator|280 tickValue|288 flexAllowed|289 settlementType|290 isBlockOnly|291 gtAllowed
// |292 crossOrderSupported|293 guaranteedCrossSupported|294 unitOfMeasure (30)|324 miFIDRegulatedMarket
// |325 screenLastTradeYear|327 screenLastTradeMonth|329 screenLastTradeDay|331 isTradable|332 numOfCycles
// |334 marketTypeId|336
#define QUARN_ICE_NEW_OPTIONS_MARKET_DEFINITION_FIELDS(F)                                                              \
    F(marketId, Int32, 3)                                                                                              \
    F(underlyingMarketId, Int32, 7)                                                                                    \
    F(contractSymbol, Text<70>, 11)                                                                                    \
    F(tradingStatus, CharEnum<TradingStatus>, 81)                                                                      \
    F(orderPriceDenominator, Char, 82)                                                                                 \
    F(incrementQty, Int32, 83)                                                                                         \
    F(lotSize, Int32, 87)                                                                                              \
    F(marketDesc, Text<120>, 91)                                                                                       \
    F(optionType, CharEnum<OptionType>, 211)                                                                           \
    F(strikePrice, Int64, 212)                                                                                         \
    F(dealPriceDenominator, Char, 220)                                                                                 \
    F(minQty, Int32, 221)                                                                                              \
    F(currency, Text<20>, 225)                                                                                         \
    F(numDecimalsStrikePrice, Char, 245)                                                                               \
    F(minOptionsPrice, Int64, 246)                                                                                     \
    F(maxOptionsPrice, Int64, 254)                                                                                     \
    F(incrementPremiumPrice, Int32, 262)                                                                               \
    F(optionsExpirationYear, Int16, 266)                                                                               \
    F(optionsExpirationMonth, Int16, 268)                                                                              \
    F(optionsExpirationDay, Int16, 270)                                                                                \
    F(optionsStyle, CharEnum<OptionsStyle>, 272)                                                                       \
    F(optionsExpirationType, CharEnum<OptionsExpirationType>, 273)                                                     \
    F(hedgeMarketId, Int32, 274)                                                                                       \
    F(settlePriceDenominator, Char, 278)                                                                               \
    F(unitQtyDenominator, Char, 279)                                                                                   \
    F(tickValue, Int64, 280)                                                                                           \
    F(flexAllowed, Flag, 288)                                                                                          \
    F(settlementType, CharEnum<SettlementType>, 289)                                                                   \
    F(isBlockOnly, Flag, 290)                                                                                          \
    F(gtAllowed, Flag, 291)                                                                                            \
    F(crossOrderSupported, Flag, 292)                                                                                  \
    F(guaranteedCrossSupported, Flag, 293)                                                                             \
    F(unitOfMeasure, Text<30>, 294)                                                                                    \
    F(miFIDRegulatedMarket, Flag, 324)                                                                                 \
    F(screenLastTradeYear, Int16, 325)                                                                                 \
    F(screenLastTradeMonth, Int16, 327)                                                                                \
    F(screenLastTradeDay, Int16, 329)                                                                                  \
    F(isTradable, Flag, 331)                                                                                           \
    F(numOfCycles, Int16, 332)                                                                                         \
    F(marketTypeId, Int16, 334)

#define QUARN_ICE_FIXED_MARKET_DEFINITIONS(X)                                                                          \
    X(NewExpiry, 'R', QUARN_ICE_NEW_EXPIRY_FIELDS)                                                                     \
    X(NewOptionsMarketDefinition, 'l', QUARN_ICE_NEW_OPTIONS_MARKET_DEFINITION_FIELDS)

// '9': head, legs, trailer. L is the first byte after the legs (92 without
// legs); the message needs L + 426 bytes.
// |3 marketId|7 contractSymbol (70)|77 tradingStatus|78 orderPriceDenominator|79 incrementPrice
// |83 incrementQty|87 minQty|91 leg count|92 legs ...|L trailer
#define QUARN_ICE_NEW_FUTURES_STRATEGY_HEAD_FIELDS(F)                                                                  \
    F(marketId, Int32, 3)                                                                                              \
    F(contractSymbol, Text<70>, 7)                                                                                     \
    F(tradingStatus, CharEnum<TradingStatus>, 77)                                                                      \
    F(orderPriceDenominator, Char, 78)                                                                                 \
    F(incrementPrice, Int32, 79)                                                                                       \
    F(incrementQty, Int32, 83)                                                                                         \
    F(minQty, Int32, 87)

// Trailer of '9', offsets from L. 426 bytes.
// |0 securitySubType|2 isBlockOnly|3 strategySymbol (18)|21 gtAllowed|22 (4 unused)|26 miFIDRegulatedMarket
// |27 marketDesc (120)|147 maturityYear|149 maturityMonth|151 maturityDay|153 dealPriceDenominator
// |154 unitQuantity|158 numDecimalsOptionsPrice|159 allowOptions|160 clearedAlias (15)|175 allowsImplied
// |176 minPrice|184 maxPrice|192 productName (62)|254 hubAlias (80)|334 stripName (39)|373 isTradable
// |374 settlePriceDenominator|375 micCode (4)|379 unitQtyDenominator|380 hedgeOnly|381 exchangeSilo
// |382 offExchangeIncrementQtyDenominator|383 offExchangeIncrementQty|387 offExchangeIncrementPrice
// |391 offExchangeIncrementOptionPrice|395 productId|399 hubId|403 stripId|407 underlyingISIN (12)
// |419 testMarketIndicator|420 legDealSuppressed|421 numOfCycles|423 marketTypeId|425 overrideBlockMin|426
#define QUARN_ICE_NEW_FUTURES_STRATEGY_TRAILER_FIELDS(F)                                                               \
    F(securitySubType, Enum16<SecuritySubType>, 0)                                                                     \
    F(isBlockOnly, Flag, 2)                                                                                            \
    F(strategySymbol, Text<18>, 3)                                                                                     \
    F(gtAllowed, Flag, 21)                                                                                             \
    F(miFIDRegulatedMarket, Flag, 26)                                                                                  \
    F(marketDesc, Text<120>, 27)                                                                                       \
    F(maturityYear, Int16, 147)                                                                                        \
    F(maturityMonth, Int16, 149)                                                                                       \
    F(maturityDay, Int16, 151)                                                                                         \
    F(dealPriceDenominator, Char, 153)                                                                                 \
    F(unitQuantity, Int32, 154)                                                                                        \
    F(numDecimalsOptionsPrice, Char, 158)                                                                              \
    F(allowOptions, Flag, 159)                                                                                         \
    F(clearedAlias, Text<15>, 160)                                                                                     \
    F(allowsImplied, Flag, 175)                                                                                        \
    F(minPrice, Int64, 176)                                                                                            \
    F(maxPrice, Int64, 184)                                                                                            \
    F(productName, Text<62>, 192)                                                                                      \
    F(hubAlias, Text<80>, 254)                                                                                         \
    F(stripName, Text<39>, 334)                                                                                        \
    F(isTradable, Flag, 373)                                                                                           \
    F(settlePriceDenominator, Char, 374)                                                                               \
    F(micCode, Text<4>, 375)                                                                                           \
    F(unitQtyDenominator, Char, 379)                                                                                   \
    F(hedgeOnly, Flag, 380)                                                                                            \
    F(exchangeSilo, CharEnum<ExchangeSilo>, 381)                                                                       \
    F(offExchangeIncrementQtyDenominator, Char, 382)                                                                   \
    F(offExchangeIncrementQty, Int32, 383)                                                                             \
    F(offExchangeIncrementPrice, Int32, 387)                                                                           \
    F(offExchangeIncrementOptionPrice, Int32, 391)                                                                     \
    F(productId, Int32, 395)                                                                                           \
    F(hubId, Int32, 399)                                                                                               \
    F(stripId, Int32, 403)                                                                                             \
    F(underlyingISIN, Text<12>, 407)                                                                                   \
    F(testMarketIndicator, Flag, 419)                                                                                  \
    F(legDealSuppressed, Flag, 420)                                                                                    \
    F(numOfCycles, Int16, 421)                                                                                         \
    F(marketTypeId, Int16, 423)                                                                                        \
    F(overrideBlockMin, Flag, 425)

// A leg of '9', offsets from its length byte; the side is blank when not
// covered.
// |0 length|1 marketId|5 ratio|7 side|8 strategyCode|10 ratioQtyNumerator|14 ratioQtyDenominator
// |18 ratioPriceNumerator|22 ratioPriceDenominator|26
#define QUARN_ICE_NEW_FUTURES_STRATEGY_LEG_FIELDS(F, O)                                                                \
    F(marketId, Int32, 1)                                                                                              \
    F(ratio, Int16, 5)                                                                                                 \
    F(side, CharEnum<Side>, 7)                                                                                         \
    O(strategyCode, Int16, 8)                                                                                          \
    O(ratioQtyNumerator, Int32, 10)                                                                                    \
    O(ratioQtyDenominator, Int32, 14)                                                                                  \
    O(ratioPriceNumerator, Int32, 18)                                                                                  \
    O(ratioPriceDenominator, Int32, 22)

// 'U': head, legs, hedge count at H, hedges, trailer at T (the first byte
// after the hedges); the message needs T + 75 bytes.
// |3 marketId|7 underlyingMarketId|11 contractSymbol (35)|46 tradingStatus|47 orderPriceDenominator
// |48 incrementPrice|52 incrementQty|56 minQty|60 leg count|61 legs ...|H hedge count|H+1 hedges ...|T trailer
#define QUARN_ICE_NEW_OPTIONS_STRATEGY_HEAD_FIELDS(F)                                                                  \
    F(marketId, Int32, 3)                                                                                              \
    F(underlyingMarketId, Int32, 7)                                                                                    \
    F(contractSymbol, Text<35>, 11)                                                                                    \
    F(tradingStatus, CharEnum<TradingStatus>, 46)                                                                      \
    F(orderPriceDenominator, Char, 47)                                                                                 \
    F(incrementPrice, Int32, 48)                                                                                       \
    F(incrementQty, Int32, 52)                                                                                         \
    F(minQty, Int32, 56)

// Trailer of 'U', offsets from T. 75 bytes.
// |0 securitySubType|2 isBlockOnly|3 strategySymbol (18)|21 gtAllowed|22 miFIDRegulatedMarket
// |23 dealPriceDenominator|24 settlePriceDenominator|25 unitQtyDenominator|26 testMarketIndicator
// |27 contractSymbolExtra (35)|62 legDealSuppressed|63 isTradable|64 numOfCycles|66 optionsExpirationYear
// |68 optionsExpirationMonth|70 optionsExpirationDay|72 marketTypeId|74 overrideBlockMin|75
#define QUARN_ICE_NEW_OPTIONS_STRATEGY_TRAILER_FIELDS(F)                                                               \
    F(securitySubType, Enum16<SecuritySubType>, 0)                                                                     \
    F(isBlockOnly, Flag, 2)                                                                                            \
    F(strategySymbol, Text<18>, 3)                                                                                     \
    F(gtAllowed, Flag, 21)                                                                                             \
    F(miFIDRegulatedMarket, Flag, 22)                                                                                  \
    F(dealPriceDenominator, Char, 23)                                                                                  \
    F(settlePriceDenominator, Char, 24)                                                                                \
    F(unitQtyDenominator, Char, 25)                                                                                    \
    F(testMarketIndicator, Flag, 26)                                                                                   \
    F(contractSymbolExtra, Text<35>, 27)                                                                               \
    F(legDealSuppressed, Flag, 62)                                                                                     \
    F(isTradable, Flag, 63)                                                                                            \
    F(numOfCycles, Int16, 64)                                                                                          \
    F(optionsExpirationYear, Int16, 66)                                                                                \
    F(optionsExpirationMonth, Int16, 68)                                                                               \
    F(optionsExpirationDay, Int16, 70)                                                                                 \
    F(marketTypeId, Int16, 72)                                                                                         \
    F(overrideBlockMin, Flag, 74)

// A leg of 'U', offsets from its length byte.
// |0 length|1 marketId|5 underlyingMarketId|9 ratio|11 side|12 strategyCode|14 ratioQtyNumerator
// |18 ratioQtyDenominator|22 ratioPriceNumerator|26 ratioPriceDenominator|30
#define QUARN_ICE_NEW_OPTIONS_STRATEGY_LEG_FIELDS(F, O)                                                                \
    F(marketId, Int32, 1)                                                                                              \
    F(underlyingMarketId, Int32, 5)                                                                                    \
    F(ratio, Int16, 9)                                                                                                 \
    F(side, CharEnum<Side>, 11)                                                                                        \
    O(strategyCode, Int16, 12)                                                                                         \
    O(ratioQtyNumerator, Int32, 14)                                                                                    \
    O(ratioQtyDenominator, Int32, 18)                                                                                  \
    O(ratioPriceNumerator, Int32, 22)                                                                                  \
    O(ratioPriceDenominator, Int32, 26)

// A hedge of 'U', offsets from its length byte; bytes 16 and 17 are not read.
// |0 length|1 marketId|5 securityType|6 side|7 price|15 priceDenominator|16 (2 unused)|18 strategyCode|20
#define QUARN_ICE_NEW_OPTIONS_STRATEGY_HEDGE_FIELDS(F, O)                                                              \
    F(marketId, Int32, 1)                                                                                              \
    F(securityType, CharEnum<SecurityType>, 5)                                                                         \
    F(side, CharEnum<Side>, 6)                                                                                         \
    F(price, Int64, 7)                                                                                                 \
    F(priceDenominator, Char, 15)                                                                                      \
    F(strategyCode, Int16, 18)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_FIXED_MARKET_DEFINITIONS(QUARN_ICE_DECLARE_FIXED_MESSAGE)

class QUARN_API NewFuturesStrategyDefinition
{
public:
    static constexpr char messageType_ = '9';
    static constexpr const char* messageName_ = "NewFuturesStrategyDefinition";
    static constexpr FieldSpan headLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_NEW_FUTURES_STRATEGY_HEAD_FIELDS);
    static constexpr FieldSpan trailerLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_NEW_FUTURES_STRATEGY_TRAILER_FIELDS);
    // The head up to and including the leg count at 91.
    static constexpr std::size_t headSize_ = 92;
    static constexpr std::size_t trailerSize_ = layoutEnd(trailerLayout_);

    // marketId, ratio, side; strategyCode and the four ratio numbers when the
    // entry is long enough to hold them. Its text is "numberOfLegDefinition
    // [marketId=<n>; ratio=<n>; side=<name>", the present optional members,
    // "]".
    QUARN_ICE_DECLARE_ENTRY(Leg, QUARN_ICE_NEW_FUTURES_STRATEGY_LEG_FIELDS)

    NewFuturesStrategyDefinition() = default;
    NewFuturesStrategyDefinition(const char* data, std::size_t size) { deserialize(data, size); }

    // Empties the legs; the other fields keep their values until a decode
    // overwrites them.
    void reset() noexcept { legs.clear(); }
    // `data` points at the type byte, `size` counts the bytes that may be read
    // from there. Throws as the file comment says.
    void deserialize(const char* data, std::size_t size);
    // "NewFuturesStrategyDefinition [marketId=<n>; ..." every head and trailer
    // field in table order, then "; Leg=[" each leg's text and "; ", "]]".
    std::string toString() const;

    QUARN_ICE_NEW_FUTURES_STRATEGY_HEAD_FIELDS(QUARN_ICE_FIELD_MEMBER)
    QUARN_ICE_NEW_FUTURES_STRATEGY_TRAILER_FIELDS(QUARN_ICE_FIELD_MEMBER)
    std::vector<Leg> legs;
};
static_assert(layoutIsOrdered(NewFuturesStrategyDefinition::headLayout_, 3)
        && layoutEnd(NewFuturesStrategyDefinition::headLayout_) < NewFuturesStrategyDefinition::headSize_,
    "NewFuturesStrategyDefinition: head fields overlap or reach the leg count");
static_assert(layoutIsOrdered(NewFuturesStrategyDefinition::trailerLayout_, 0)
        && NewFuturesStrategyDefinition::trailerSize_ == 426,
    "NewFuturesStrategyDefinition: trailer fields overlap or are not 426 bytes");
template <> struct HasStreamOutput<NewFuturesStrategyDefinition> : std::true_type
{
};

class QUARN_API NewOptionsStrategyDefinition
{
public:
    static constexpr char messageType_ = 'U';
    static constexpr const char* messageName_ = "NewOptionsStrategyDefinition";
    static constexpr FieldSpan headLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_NEW_OPTIONS_STRATEGY_HEAD_FIELDS);
    static constexpr FieldSpan trailerLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_NEW_OPTIONS_STRATEGY_TRAILER_FIELDS);
    // The head up to and including the leg count at 60.
    static constexpr std::size_t headSize_ = 61;
    static constexpr std::size_t trailerSize_ = layoutEnd(trailerLayout_);

    // marketId, underlyingMarketId, ratio, side; strategyCode and the four
    // ratio numbers when the entry is long enough to hold them.
    QUARN_ICE_DECLARE_ENTRY(Leg, QUARN_ICE_NEW_OPTIONS_STRATEGY_LEG_FIELDS)
    // marketId, securityType, side, price, priceDenominator, strategyCode.
    QUARN_ICE_DECLARE_ENTRY(Hedge, QUARN_ICE_NEW_OPTIONS_STRATEGY_HEDGE_FIELDS)

    NewOptionsStrategyDefinition() = default;
    NewOptionsStrategyDefinition(const char* data, std::size_t size) { deserialize(data, size); }

    // Empties the legs and hedges; the other fields keep their values until a
    // decode overwrites them.
    void reset() noexcept
    {
        legs.clear();
        hedges.clear();
    }
    // As NewFuturesStrategyDefinition::deserialize.
    void deserialize(const char* data, std::size_t size);
    // "NewOptionsStrategyDefinition [marketId=<n>; ..." every head and trailer
    // field in table order, then "; Leg=[...]" and "; Hedge=[...]", each
    // entry's text followed by "; ", and "]".
    std::string toString() const;

    QUARN_ICE_NEW_OPTIONS_STRATEGY_HEAD_FIELDS(QUARN_ICE_FIELD_MEMBER)
    QUARN_ICE_NEW_OPTIONS_STRATEGY_TRAILER_FIELDS(QUARN_ICE_FIELD_MEMBER)
    std::vector<Leg> legs;
    std::vector<Hedge> hedges;
};
static_assert(layoutIsOrdered(NewOptionsStrategyDefinition::headLayout_, 3)
        && layoutEnd(NewOptionsStrategyDefinition::headLayout_) < NewOptionsStrategyDefinition::headSize_,
    "NewOptionsStrategyDefinition: head fields overlap or reach the leg count");
static_assert(layoutIsOrdered(NewOptionsStrategyDefinition::trailerLayout_, 0)
        && NewOptionsStrategyDefinition::trailerSize_ == 75,
    "NewOptionsStrategyDefinition: trailer fields overlap or are not 75 bytes");
template <> struct HasStreamOutput<NewOptionsStrategyDefinition> : std::true_type
{
};

}
}
}

namespace Util
{

QUARN_ICE_FIXED_MARKET_DEFINITIONS(QUARN_ICE_DECLARE_MESSAGE_APPEND)
QUARN_ICE_DECLARE_APPEND(NewFuturesStrategyDefinition)
QUARN_ICE_DECLARE_APPEND(NewFuturesStrategyDefinition::Leg)
QUARN_ICE_DECLARE_APPEND(NewOptionsStrategyDefinition)
QUARN_ICE_DECLARE_APPEND(NewOptionsStrategyDefinition::Leg)
QUARN_ICE_DECLARE_APPEND(NewOptionsStrategyDefinition::Hedge)

}
}
