// The multicast messages that report trades: a trade of a futures or options
// market, its cancellation, its investigation status, a spot-market trade
// with its delivery period, and the older combined options trade with market
// statistics.
//
// Each class is declared from its layout table (MessageLayout.h describes the
// generated members and operations). Prices are raw mantissas and date-times
// raw numbers, as sent. The off-market trade type of Trade, CancelledTrade
// and InvestigatedTrade takes three bytes, the lowest first ("K" and two NULs
// is Block, "AA" and a NUL AssetAllocation); the old-style options message
// carries it in one byte.
//
// Thread safety: plain values (MessageLayout.h).
#pragma once

#include "ice/protocol/MessageLayout.h"

// clang-format off

// 'G': a trade. 57 bytes; the byte at 28 is not decoded.
// |3 marketId|7 tradeId|15 isSystemPricedLeg|16 price|24 quantity|28 (unused)|29 transactDateTime
// |37 systemPricedLegType|38 isImpliedSpreadAtMarketOpen|39 isAdjustedTrade|40 aggressorSide|41 extraFlags
// |42 offMarketTradeType|45 sequenceWithinMillis|49 requestTradingEngineReceivedTimestamp|57
#define QUARN_ICE_TRADE_FIELDS(F)                                                                                      \
    F(marketId, Int32, 3)                                                                                              \
    F(tradeId, Int64, 7)                                                                                               \
    F(isSystemPricedLeg, Flag, 15)                                                                                     \
    F(price, Int64, 16)                                                                                                \
    F(quantity, Int32, 24)                                                                                             \
    F(transactDateTime, Int64, 29)                                                                                     \
    F(systemPricedLegType, CharEnum<SystemPricedLegType>, 37)                                                          \
    F(isImpliedSpreadAtMarketOpen, Flag, 38)                                                                           \
    F(isAdjustedTrade, Flag, 39)                                                                                       \
    F(aggressorSide, CharEnum<AggressorSide>, 40)                                                                      \
    F(extraFlags, ByteEnum<TradeExtraFlags>, 41)                                                                       \
    F(offMarketTradeType, Code3<OffMarketTradeType>, 42)                                                               \
    F(sequenceWithinMillis, Int32, 45)                                                                                 \
    F(requestTradingEngineReceivedTimestamp, Int64, 49)

// 'I': a trade was cancelled. 39 bytes.
// |3 marketId|7 tradeId|15 price|23 quantity|27 (unused)|28 dateTime|36 offMarketTradeType|39
#define QUARN_ICE_CANCELLED_TRADE_FIELDS(F)                                                                            \
    F(marketId, Int32, 3)                                                                                              \
    F(tradeId, Int64, 7)                                                                                               \
    F(price, Int64, 15)                                                                                                \
    F(quantity, Int32, 23)                                                                                             \
    F(dateTime, Int64, 28)                                                                                             \
    F(offMarketTradeType, Code3<OffMarketTradeType>, 36)

// 'H': a trade is under investigation, or its investigation ended. 40 bytes.
// |3 marketId|7 tradeId|15 price|23 quantity|27 (unused)|28 dateTime|36 status|37 offMarketTradeType|40
#define QUARN_ICE_INVESTIGATED_TRADE_FIELDS(F)                                                                         \
    F(marketId, Int32, 3)                                                                                              \
    F(tradeId, Int64, 7)                                                                                               \
    F(price, Int64, 15)                                                                                                \
    F(quantity, Int32, 23)                                                                                             \
    F(dateTime, Int64, 28)                                                                                             \
    F(status, CharEnum<TradeInvestigationStatus>, 36)                                                                  \
    F(offMarketTradeType, Code3<OffMarketTradeType>, 37)

// 'Y': a trade of a spot market with its delivery period. 53 bytes.
// |3 marketId|7 tradeId|15 price|23 quantity|27 transactDateTime|35 (unused)|36 deliveryBeginDateTime
// |44 deliveryEndDateTime|52 isSystemPricedLeg|53
#define QUARN_ICE_SPOT_MARKET_TRADE_FIELDS(F)                                                                          \
    F(marketId, Int32, 3)                                                                                              \
    F(tradeId, Int64, 7)                                                                                               \
    F(price, Int64, 15)                                                                                                \
    F(quantity, Int32, 23)                                                                                             \
    F(transactDateTime, Int64, 27)                                                                                     \
    F(deliveryBeginDateTime, Int64, 36)                                                                                \
    F(deliveryEndDateTime, Int64, 44)                                                                                  \
    F(isSystemPricedLeg, Flag, 52)

// 'W': an options trade with the market's statistics. 86 bytes.
// |3 underlyingMarketId|7 tradeId|15 price|23 quantity|27 offMarketTradeType|28 transactDateTime|36 optionType
// |37 strikePrice|45 eventCode|46 totalVolume|50 blockVolume|54 efsVolume|58 efpVolume|62 high|70 low|78 vwap|86
#define QUARN_ICE_OLD_STYLE_OPTIONS_TRADE_AND_MARKET_STATS_FIELDS(F)                                                   \
    F(underlyingMarketId, Int32, 3)                                                                                    \
    F(tradeId, Int64, 7)                                                                                               \
    F(price, Int64, 15)                                                                                                \
    F(quantity, Int32, 23)                                                                                             \
    F(offMarketTradeType, CharEnum<OffMarketTradeType>, 27)                                                            \
    F(transactDateTime, Int64, 28)                                                                                     \
    F(optionType, CharEnum<OptionType>, 36)                                                                            \
    F(strikePrice, Int64, 37)                                                                                          \
    F(eventCode, CharEnum<EventCode>, 45)                                                                              \
    F(totalVolume, Int32, 46)                                                                                          \
    F(blockVolume, Int32, 50)                                                                                          \
    F(efsVolume, Int32, 54)                                                                                            \
    F(efpVolume, Int32, 58)                                                                                            \
    F(high, Int64, 62)                                                                                                 \
    F(low, Int64, 70)                                                                                                  \
    F(vwap, Int64, 78)

// Every class of this header: X(Class, type character, layout table).
#define QUARN_ICE_TRADE_MESSAGES(X)                                                                                    \
    X(Trade, 'G', QUARN_ICE_TRADE_FIELDS)                                                                              \
    X(CancelledTrade, 'I', QUARN_ICE_CANCELLED_TRADE_FIELDS)                                                           \
    X(InvestigatedTrade, 'H', QUARN_ICE_INVESTIGATED_TRADE_FIELDS)                                                     \
    X(SpotMarketTrade, 'Y', QUARN_ICE_SPOT_MARKET_TRADE_FIELDS)                                                        \
    X(OldStyleOptionsTradeAndMarketStats, 'W', QUARN_ICE_OLD_STYLE_OPTIONS_TRADE_AND_MARKET_STATS_FIELDS)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_TRADE_MESSAGES(QUARN_ICE_DECLARE_FIXED_MESSAGE)

}
}
}

namespace Util
{

QUARN_ICE_TRADE_MESSAGES(QUARN_ICE_DECLARE_MESSAGE_APPEND)

}
}
