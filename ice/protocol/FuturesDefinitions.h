// Futures product and strategy definitions, the replies of the TCP session to
// a definitions request for a futures market type: one FuturesProductDefinition
// ('B') per futures market and one FuturesStrategyDefinition ('d') per
// strategy built from legs.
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
//     message too short for its stretches, lists, entries or fields;
//   Error "Unexpected length for optional field <field> in <Class> message
//     body. Got <l> bytes, but expected <w>." for a known tag of the wrong
//     length;
//   std::length_error for a list count byte of 128 or more;
//   Quarn::OutOfRangeException for a date tag holding an impossible date.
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

// 'B', fixed part (575 bytes up to and including the optional-field count).
// |3 requestSeqId|7 requestMarketType|11 marketId|15 contractSymbol|50 tradingStatus|51 orderPriceDenominator
// |52 incrementPrice|56 incrementQty|60 lotSize|64 marketDesc|184 maturityYear|186 maturityMonth|188 maturityDay
// |190 isSpread|191 isCrackSpread|192 primaryMarketId|196 secondaryMarketId|218 dealPriceDenominator|219 minQty
// |223 unitQuantity|227 currency|288 numDecimalsOptionsPrice|289 tickValue|297 allowOptions|298 clearedAlias
// |313 allowsImplied|314 optionsExpirationYear|316 optionsExpirationMonth|318 optionsExpirationDay|320 minPrice
// |328 maxPrice|338 productName|402 hubAlias|484 stripName|524 isSerialOptionsSupported|525 isTradable
// |526 settlePriceDenominator|527 micCode|531 unitQtyDenominator|532 securitySubType|534 hedgeOnly
// |535 exchangeSilo|536 offExchangeIncrementQtyDenominator|537 offExchangeIncrementQty
// |541 offExchangeIncrementPrice|545 offExchangeIncrementOptionPrice|549 productId|553 hubId|557 stripId
// |561 underlyingISIN|573 optional-field count|575 optional fields
#define QUARN_ICE_FUTURES_PRODUCT_FIELDS(F)                                                                            \
    F(requestSeqId, Int32, 3)                                                                                          \
    F(requestMarketType, Int16, 7)                                                                                     \
    F(marketId, Int32, 11)                                                                                             \
    F(contractSymbol, Text<35>, 15)                                                                                    \
    F(tradingStatus, CharEnum<TradingStatus>, 50)                                                                      \
    F(orderPriceDenominator, Char, 51)                                                                                 \
    F(incrementPrice, Int32, 52)                                                                                       \
    F(incrementQty, Int32, 56)                                                                                         \
    F(lotSize, Int32, 60)                                                                                              \
    F(marketDesc, Text<120>, 64)                                                                                       \
    F(maturityYear, Int16, 184)                                                                                        \
    F(maturityMonth, Int16, 186)                                                                                       \
    F(maturityDay, Int16, 188)                                                                                         \
    F(isSpread, Flag, 190)                                                                                             \
    F(isCrackSpread, Flag, 191)                                                                                        \
    F(primaryMarketId, Int32, 192)                                                                                     \
    F(secondaryMarketId, Int32, 196)                                                                                   \
    F(dealPriceDenominator, Char, 218)                                                                                 \
    F(minQty, Int32, 219)                                                                                              \
    F(unitQuantity, Int32, 223)                                                                                        \
    F(currency, Text<20>, 227)                                                                                         \
    F(numDecimalsOptionsPrice, Char, 288)                                                                              \
    F(tickValue, Int64, 289)                                                                                           \
    F(allowOptions, Flag, 297)                                                                                         \
    F(clearedAlias, Text<15>, 298)                                                                                     \
    F(allowsImplied, Flag, 313)                                                                                        \
    F(optionsExpirationYear, Int16, 314)                                                                               \
    F(optionsExpirationMonth, Int16, 316)                                                                              \
    F(optionsExpirationDay, Int16, 318)                                                                                \
    F(minPrice, Int64, 320)                                                                                            \
    F(maxPrice, Int64, 328)                                                                                            \
    F(productName, Text<62>, 338)                                                                                      \
    F(hubAlias, Text<80>, 402)                                                                                         \
    F(stripName, Text<39>, 484)                                                                                        \
    F(isSerialOptionsSupported, Flag, 524)                                                                             \
    F(isTradable, Flag, 525)                                                                                           \
    F(settlePriceDenominator, Char, 526)                                                                               \
    F(micCode, Text<4>, 527)                                                                                           \
    F(unitQtyDenominator, Char, 531)                                                                                   \
    F(securitySubType, Enum16<SecuritySubType>, 532)                                                                   \
    F(hedgeOnly, Flag, 534)                                                                                            \
    F(exchangeSilo, CharEnum<ExchangeSilo>, 535)                                                                       \
    F(offExchangeIncrementQtyDenominator, Char, 536)                                                                   \
    F(offExchangeIncrementQty, Int32, 537)                                                                             \
    F(offExchangeIncrementPrice, Int32, 541)                                                                           \
    F(offExchangeIncrementOptionPrice, Int32, 545)                                                                     \
    F(productId, Int32, 549)                                                                                           \
    F(hubId, Int32, 553)                                                                                               \
    F(stripId, Int32, 557)                                                                                             \
    F(underlyingISIN, Text<12>, 561)

// The tags of 'B' in tag order; tag 29, the block details, is decoded apart
// (a count byte and entries, length not checked).
#define QUARN_ICE_FUTURES_PRODUCT_TAGS(T)                                                                              \
    T(1, altPriceDenominator, Char)                                                                                    \
    T(2, couponRate, Int64)                                                                                            \
    T(3, couponRateDenominator, Char)                                                                                  \
    T(4, datedDate, Int64)                                                                                             \
    T(5, interestAccrualDate, Int64)                                                                                   \
    T(6, issueDate, Int64)                                                                                             \
    T(7, repurchaseRate, Int64)                                                                                        \
    T(8, repurchaseDate, Int64)                                                                                        \
    T(9, factor, Int64)                                                                                                \
    T(10, interpolationFactor, Int64)                                                                                  \
    T(11, interpolationFactorDenominator, Char)                                                                        \
    T(12, instrRegistry, Text<2>)                                                                                      \
    T(13, creditRating, Text<8>)                                                                                       \
    T(14, accruedPremiumAmt, Int64)                                                                                    \
    T(15, eventPaymentAmt, Int64)                                                                                      \
    T(16, alignmentInterestRate, Int64)                                                                                \
    T(17, settlementType, CharEnum<SettlementType>)                                                                    \
    T(18, isBlockOnly, Flag)                                                                                           \
    T(19, flexAllowed, Flag)                                                                                           \
    T(20, hedgeMarketId, Int32)                                                                                        \
    T(21, numOfMarkets, Int32)                                                                                         \
    T(22, contractSymbolExtra, TagText)                                                                                \
    T(23, unitOfMeasure, TagText)                                                                                      \
    T(24, gtAllowed, Flag)                                                                                             \
    T(25, crossOrderSupported, Flag)                                                                                   \
    T(26, aonAllowed, Flag)                                                                                            \
    T(27, miFIDRegulatedMarket, Flag)                                                                                  \
    T(28, testMarketIndicator, Flag)                                                                                   \
    T(30, refSpreadProductId, Int32)                                                                                   \
    T(31, isin, Text<12>)                                                                                              \
    T(32, marketTransparencyType, ByteEnum<MarketTransparencyType>)                                                    \
    T(33, screenLastTradeDate, TagDate)                                                                                \
    T(34, isDividendAdjusted, Flag)                                                                                    \
    QUARN_ICE_TAG_NUM_OF_CYCLES(T)                                                                                     \
    QUARN_ICE_TAG_OVERRIDE_BLOCK_MIN(T)

// 'd', head (100 bytes up to and including the first leg count), then the
// first leg list from 100.
// |3 requestSeqId|7 requestMarketType|11 marketId|15 contractSymbol|85 tradingStatus|86 orderPriceDenominator
// |87 incrementPrice|91 incrementQty|95 minQty|99 leg count|100 legs
#define QUARN_ICE_FUTURES_STRATEGY_HEAD_FIELDS(F)                                                                      \
    F(requestSeqId, Int32, 3)                                                                                          \
    F(requestMarketType, Int16, 7)                                                                                     \
    F(marketId, Int32, 11)                                                                                             \
    F(contractSymbol, Text<70>, 15)                                                                                    \
    F(tradingStatus, CharEnum<TradingStatus>, 85)                                                                      \
    F(orderPriceDenominator, Char, 86)                                                                                 \
    F(incrementPrice, Int32, 87)                                                                                       \
    F(incrementQty, Int32, 91)                                                                                         \
    F(minQty, Int32, 95)

// 'd', middle at E, the first byte after the first leg list (425 bytes up to
// and including the block-detail count); the block details follow from
// E+425. At B, after them: the signed 16-bit count of the second leg list and
// its legs from B+2. At T, after those: legDealSuppressed, then the
// optional-field count at T+1.
// |E securitySubType|+2 isBlockOnly|+3 numOfMarkets|+7 strategySymbol|+25 gtAllowed|+30 miFIDRegulatedMarket
// |+31 marketDesc|+151 maturityYear|+153 maturityMonth|+155 maturityDay|+157 dealPriceDenominator
// |+158 unitQuantity|+162 numDecimalsOptionsPrice|+163 allowOptions|+164 clearedAlias|+179 allowsImplied
// |+180 minPrice|+188 maxPrice|+196 productName|+258 hubAlias|+338 stripName|+377 isTradable
// |+378 settlePriceDenominator|+379 micCode|+383 unitQtyDenominator|+384 hedgeOnly|+385 exchangeSilo
// |+386 offExchangeIncrementQtyDenominator|+387 offExchangeIncrementQty|+391 offExchangeIncrementPrice
// |+395 offExchangeIncrementOptionPrice|+399 productId|+403 hubId|+407 stripId|+411 underlyingISIN
// |+423 testMarketIndicator|+424 block-detail count|+425
#define QUARN_ICE_FUTURES_STRATEGY_MIDDLE_FIELDS(F)                                                                    \
    F(securitySubType, Enum16<SecuritySubType>, 0)                                                                     \
    F(isBlockOnly, Flag, 2)                                                                                            \
    F(numOfMarkets, Int32, 3)                                                                                          \
    F(strategySymbol, Text<18>, 7)                                                                                     \
    F(gtAllowed, Flag, 25)                                                                                             \
    F(miFIDRegulatedMarket, Flag, 30)                                                                                  \
    F(marketDesc, Text<120>, 31)                                                                                       \
    F(maturityYear, Int16, 151)                                                                                        \
    F(maturityMonth, Int16, 153)                                                                                       \
    F(maturityDay, Int16, 155)                                                                                         \
    F(dealPriceDenominator, Char, 157)                                                                                 \
    F(unitQuantity, Int32, 158)                                                                                        \
    F(numDecimalsOptionsPrice, Char, 162)                                                                              \
    F(allowOptions, Flag, 163)                                                                                         \
    F(clearedAlias, Text<15>, 164)                                                                                     \
    F(allowsImplied, Flag, 179)                                                                                        \
    F(minPrice, Int64, 180)                                                                                            \
    F(maxPrice, Int64, 188)                                                                                            \
    F(productName, Text<62>, 196)                                                                                      \
    F(hubAlias, Text<80>, 258)                                                                                         \
    F(stripName, Text<39>, 338)                                                                                        \
    F(isTradable, Flag, 377)                                                                                           \
    F(settlePriceDenominator, Char, 378)                                                                               \
    F(micCode, Text<4>, 379)                                                                                           \
    F(unitQtyDenominator, Char, 383)                                                                                   \
    F(hedgeOnly, Flag, 384)                                                                                            \
    F(exchangeSilo, CharEnum<ExchangeSilo>, 385)                                                                       \
    F(offExchangeIncrementQtyDenominator, Char, 386)                                                                   \
    F(offExchangeIncrementQty, Int32, 387)                                                                             \
    F(offExchangeIncrementPrice, Int32, 391)                                                                           \
    F(offExchangeIncrementOptionPrice, Int32, 395)                                                                     \
    F(productId, Int32, 399)                                                                                           \
    F(hubId, Int32, 403)                                                                                               \
    F(stripId, Int32, 407)                                                                                             \
    F(underlyingISIN, Text<12>, 411)                                                                                   \
    F(testMarketIndicator, Flag, 423)

// The tags of 'd' in tag order.
#define QUARN_ICE_FUTURES_STRATEGY_TAGS(T)                                                                             \
    T(35, hubName, TagText)                                                                                            \
    T(36, stripType, TagText)                                                                                          \
    QUARN_ICE_TAG_NUM_OF_CYCLES(T)                                                                                     \
    T(39, stripBeginDate, TagDate)                                                                                     \
    T(40, stripEndDate, TagDate)                                                                                       \
    QUARN_ICE_TAG_OVERRIDE_BLOCK_MIN(T)

// Leg entry of 'd'. Up to 26 bytes.
// |0 length|1 marketId|5 ratio|7 side|8 strategyCode|10 ratioQtyNumerator|14 ratioQtyDenominator
// |18 ratioPriceNumerator|22 ratioPriceDenominator|26
#define QUARN_ICE_FUTURES_STRATEGY_LEG_FIELDS(F, O)                                                                    \
    F(marketId, Int32, 1)                                                                                              \
    F(ratio, Int16, 5)                                                                                                 \
    F(side, ByteEnum<Side>, 7)                                                                                         \
    O(strategyCode, Int16, 8)                                                                                          \
    O(ratioQtyNumerator, Int32, 10)                                                                                    \
    O(ratioQtyDenominator, Int32, 14)                                                                                  \
    O(ratioPriceNumerator, Int32, 18)                                                                                  \
    O(ratioPriceDenominator, Int32, 22)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API FuturesProductDefinition
{
public:
    static constexpr char messageType_ = 'B';
    static constexpr const char* messageName_ = "FuturesProductDefinition";
    static constexpr FieldSpan layout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_FUTURES_PRODUCT_FIELDS);
    // Where the optional-field count stands; the fixed part ends after it.
    static constexpr std::size_t optionalCountOffset_ = 573;
    static constexpr std::size_t minimumSize_ = optionalCountOffset_ + 2;
    // The tag of the block details: a count byte, then entries that must lie
    // inside the field.
    static constexpr std::int16_t blockDetailsTag_ = 29;

    // blockType, tradeType (an off-market trade type), minQty.
    QUARN_ICE_DECLARE_ENTRY(BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)

    FuturesProductDefinition() = default;
    FuturesProductDefinition(const char* data, std::size_t size) { deserialize(data, size); }

    void reset() noexcept;
    // Fails with the fixed-size wording and 575 below 575 bytes; see the file
    // comment for the other failures.
    void deserialize(const char* data, std::size_t size);
    // The fixed fields in table order, the present optional members in tag
    // order, then "; BlockDetail=[...]" when tag 29 is present.
    std::string toString() const;

    QUARN_ICE_FUTURES_PRODUCT_FIELDS(QUARN_ICE_FIELD_MEMBER)
    // Tag 29: present, possibly empty, when the message carries it.
    OptionalField<std::vector<BlockDetail>> blockDetails;
    QUARN_ICE_FUTURES_PRODUCT_TAGS(QUARN_ICE_TAG_MEMBER)
};
static_assert(layoutIsOrdered(FuturesProductDefinition::layout_, 3)
        && layoutEnd(FuturesProductDefinition::layout_) <= FuturesProductDefinition::optionalCountOffset_,
    "FuturesProductDefinition: fields overlap or run into the optional-field count");

class QUARN_API FuturesStrategyDefinition
{
public:
    static constexpr char messageType_ = 'd';
    static constexpr const char* messageName_ = "FuturesStrategyDefinition";
    static constexpr FieldSpan headLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_FUTURES_STRATEGY_HEAD_FIELDS);
    static constexpr FieldSpan middleLayout_[] = QUARN_ICE_LAYOUT_SPANS(QUARN_ICE_FUTURES_STRATEGY_MIDDLE_FIELDS);
    // The fixed stretches of the sizing pass, each up to and including the
    // count of the list after it, and the trailer (legDealSuppressed and the
    // optional-field count).
    static constexpr std::size_t headSize_ = 100;
    static constexpr std::size_t middleSize_ = 425;
    static constexpr std::size_t secondLegCountSize_ = 2;
    static constexpr std::size_t trailerSize_ = 3;

    // marketId, ratio, side; strategyCode and the four ratio numbers when the
    // entry is long enough to hold them.
    QUARN_ICE_DECLARE_ENTRY(Leg, QUARN_ICE_FUTURES_STRATEGY_LEG_FIELDS)
    QUARN_ICE_DECLARE_ENTRY(BlockDetail, QUARN_ICE_BLOCK_DETAIL_FIELDS)

    FuturesStrategyDefinition() = default;
    FuturesStrategyDefinition(const char* data, std::size_t size) { deserialize(data, size); }

    void reset() noexcept;
    // Runs the sizing pass (at-least wording for a cut stretch or list, fixed
    // wording for a cut trailer) before it decodes; see the file comment for
    // the other failures.
    void deserialize(const char* data, std::size_t size);
    // The head and middle fields, legDealSuppressed, the present optional
    // members in tag order, then "; Leg=[...]" and "; BlockDetail=[...]".
    std::string toString() const;

    QUARN_ICE_FUTURES_STRATEGY_HEAD_FIELDS(QUARN_ICE_FIELD_MEMBER)
    QUARN_ICE_FUTURES_STRATEGY_MIDDLE_FIELDS(QUARN_ICE_FIELD_MEMBER)
    bool legDealSuppressed = false;
    // The legs of both lists, in wire order.
    std::vector<Leg> legs;
    std::vector<BlockDetail> blockDetails;
    QUARN_ICE_FUTURES_STRATEGY_TAGS(QUARN_ICE_TAG_MEMBER)
};
static_assert(layoutIsOrdered(FuturesStrategyDefinition::headLayout_, 3)
        && layoutEnd(FuturesStrategyDefinition::headLayout_) < FuturesStrategyDefinition::headSize_,
    "FuturesStrategyDefinition: head fields overlap or run into the leg count");
static_assert(layoutIsOrdered(FuturesStrategyDefinition::middleLayout_, 0)
        && layoutEnd(FuturesStrategyDefinition::middleLayout_) < FuturesStrategyDefinition::middleSize_,
    "FuturesStrategyDefinition: middle fields overlap or run into the block-detail count");

template <> struct HasStreamOutput<FuturesProductDefinition> : std::true_type
{
};
template <> struct HasStreamOutput<FuturesStrategyDefinition> : std::true_type
{
};

}
}
}

namespace Util
{

QUARN_ICE_DECLARE_APPEND(FuturesProductDefinition)
QUARN_ICE_DECLARE_APPEND(FuturesProductDefinition::BlockDetail)
QUARN_ICE_DECLARE_APPEND(FuturesStrategyDefinition)
QUARN_ICE_DECLARE_APPEND(FuturesStrategyDefinition::Leg)
QUARN_ICE_DECLARE_APPEND(FuturesStrategyDefinition::BlockDetail)

}
}
