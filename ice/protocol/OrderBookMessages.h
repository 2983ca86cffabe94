// The multicast messages from which the order books are built: the snapshot
// of a market with its order or price-level entries, the live changes of
// full-order-depth books (orders added, changed, deleted) and of price-level
// books (levels added, changed, deleted by position), and the marker that
// groups changes into one bundle.
//
// Each class is declared from its layout table (MessageLayout.h describes the
// generated members and operations). Prices are raw mantissas and date-times
// raw numbers, as sent; a price-level position counts from 1.
//
// Thread safety: plain values (MessageLayout.h).
#pragma once

#include "ice/protocol/MessageLayout.h"

// clang-format off

// 'E': an order added to a full-order-depth book, or changed. 61 bytes.
// |3 marketId|7 orderId|15 orderSequenceId|17 side|18 price|26 quantity|30 isImplied|31 isRFQ
// |32 orderEntryDateTime|40 extraFlags|41 sequenceWithinMillis|45 modificationTimestamp
// |53 requestTradingEngineReceivedTimestamp|61
#define QUARN_ICE_ADD_MODIFY_ORDER_FIELDS(F)                                                                           \
    F(marketId, Int32, 3)                                                                                              \
    F(orderId, Int64, 7)                                                                                               \
    F(orderSequenceId, Int16, 15)                                                                                      \
    F(side, CharEnum<Side>, 17)                                                                                        \
    F(price, Int64, 18)                                                                                                \
    F(quantity, Int32, 26)                                                                                             \
    F(isImplied, Flag, 30)                                                                                             \
    F(isRFQ, Flag, 31)                                                                                                 \
    F(orderEntryDateTime, Int64, 32)                                                                                   \
    F(extraFlags, ByteEnum<AddModifyOrderExtraFlags>, 40)                                                              \
    F(sequenceWithinMillis, Int32, 41)                                                                                 \
    F(modificationTimestamp, Int64, 45)                                                                                \
    F(requestTradingEngineReceivedTimestamp, Int64, 53)

// 'F': an order left a full-order-depth book. 35 bytes.
// |3 marketId|7 orderId|15 dateTime|23 sequenceWithinMillis|27 requestTradingEngineReceivedTimestamp|35
#define QUARN_ICE_DELETE_ORDER_FIELDS(F)                                                                               \
    F(marketId, Int32, 3)                                                                                              \
    F(orderId, Int64, 7)                                                                                               \
    F(dateTime, Int64, 15)                                                                                             \
    F(sequenceWithinMillis, Int32, 23)                                                                                 \
    F(requestTradingEngineReceivedTimestamp, Int64, 27)

// 't' and 's': a level inserted at, or changed at, a position. 37 bytes.
// |3 marketId|7 side|8 priceLevelPosition|9 price|17 quantity|21 orderCount|23 impliedQuantity
// |27 impliedOrderCount|29 timestamp|37
// The fields of a snapshot level ('m', below), then the timestamp.
#define QUARN_ICE_PRICE_LEVEL_FIELDS(F)                                                                                \
    QUARN_ICE_MARKET_SNAPSHOT_PRICE_LEVEL_FIELDS(F)                                                                    \
    F(timestamp, Int64, 29)

// 'r': the level at a position was removed. 17 bytes.
// |3 marketId|7 side|8 priceLevelPosition|9 timestamp|17
#define QUARN_ICE_DELETE_PRICE_LEVEL_FIELDS(F)                                                                         \
    F(marketId, Int32, 3)                                                                                              \
    F(side, CharEnum<Side>, 7)                                                                                         \
    F(priceLevelPosition, Int8, 8)                                                                                     \
    F(timestamp, Int64, 9)

// 'C': head of a market's snapshot; numOfBookEntries entries follow. 136 bytes.
// |3 marketId|7 marketType|9 tradingStatus|10 volume|14 blockVolume|18 efsVolume|22 efpVolume
// |26 openInterest|30 openingPrice|38 settlementPriceWithDealPricePrecision|46 high|54 low|62 vwap
// |70 numOfBookEntries|74 lastTradePrice|82 lastTradeQuantity|86 lastTradeDateTime|94 settlePriceDateTime
// |102 lastMessageSequenceId|106 (2 unused)|108 openInterestDate (10)|118 isSettlePriceOfficial
// |119 settlementPrice|127 hasPreviousDaySettlementPrice|128 previousDaySettlementPrice|136
#define QUARN_ICE_MARKET_SNAPSHOT_FIELDS(F)                                                                            \
    F(marketId, Int32, 3)                                                                                              \
    F(marketType, Int16, 7)                                                                                            \
    F(tradingStatus, CharEnum<TradingStatus>, 9)                                                                       \
    F(volume, Int32, 10)                                                                                               \
    F(blockVolume, Int32, 14)                                                                                          \
    F(efsVolume, Int32, 18)                                                                                            \
    F(efpVolume, Int32, 22)                                                                                            \
    F(openInterest, Int32, 26)                                                                                         \
    F(openingPrice, Int64, 30)                                                                                         \
    F(settlementPriceWithDealPricePrecision, Int64, 38)                                                                \
    F(high, Int64, 46)                                                                                                 \
    F(low, Int64, 54)                                                                                                  \
    F(vwap, Int64, 62)                                                                                                 \
    F(numOfBookEntries, Int32, 70)                                                                                     \
    F(lastTradePrice, Int64, 74)                                                                                       \
    F(lastTradeQuantity, Int32, 82)                                                                                    \
    F(lastTradeDateTime, Int64, 86)                                                                                    \
    F(settlePriceDateTime, Int64, 94)                                                                                  \
    F(lastMessageSequenceId, Int32, 102)                                                                               \
    F(openInterestDate, Text<10>, 108)                                                                                 \
    F(isSettlePriceOfficial, Flag, 118)                                                                                \
    F(settlementPrice, Int64, 119)                                                                                     \
    F(hasPreviousDaySettlementPrice, Flag, 127)                                                                        \
    F(previousDaySettlementPrice, Int64, 128)

// 'D': one order of a full-order-depth snapshot. 44 bytes.
// |3 marketId|7 orderId|15 orderSequenceId|17 side|18 price|26 quantity|30 isImplied|31 isRFQ
// |32 orderEntryDateTime|40 sequenceWithinMillis|44
#define QUARN_ICE_MARKET_SNAPSHOT_ORDER_FIELDS(F)                                                                      \
    F(marketId, Int32, 3)                                                                                              \
    F(orderId, Int64, 7)                                                                                               \
    F(orderSequenceId, Int16, 15)                                                                                      \
    F(side, CharEnum<Side>, 17)                                                                                        \
    F(price, Int64, 18)                                                                                                \
    F(quantity, Int32, 26)                                                                                             \
    F(isImplied, Flag, 30)                                                                                             \
    F(isRFQ, Flag, 31)                                                                                                 \
    F(orderEntryDateTime, Int64, 32)                                                                                   \
    F(sequenceWithinMillis, Int32, 40)

// 'm': one level of a price-level snapshot. 29 bytes.
// |3 marketId|7 side|8 priceLevelPosition|9 price|17 quantity|21 orderCount|23 impliedQuantity
// |27 impliedOrderCount|29
#define QUARN_ICE_MARKET_SNAPSHOT_PRICE_LEVEL_FIELDS(F)                                                                \
    F(marketId, Int32, 3)                                                                                              \
    F(side, CharEnum<Side>, 7)                                                                                         \
    F(priceLevelPosition, Int8, 8)                                                                                     \
    F(price, Int64, 9)                                                                                                 \
    F(quantity, Int32, 17)                                                                                             \
    F(orderCount, Int16, 21)                                                                                           \
    F(impliedQuantity, Int32, 23)                                                                                      \
    F(impliedOrderCount, Int16, 27)

// 'T': starts ('S') or ends ('E') a bundle of one transaction. 13 bytes.
// |3 startOrEnd|4 tradeTransactionId|12 isTransactionEnd|13
#define QUARN_ICE_BUNDLE_MARKER_FIELDS(F)                                                                              \
    F(startOrEnd, CharEnum<StartOrEnd>, 3)                                                                             \
    F(tradeTransactionId, Int64, 4)                                                                                    \
    F(isTransactionEnd, Flag, 12)

// Every class of this header: X(Class, type character, layout table).
#define QUARN_ICE_ORDER_BOOK_MESSAGES(X)                                                                               \
    X(AddModifyOrder, 'E', QUARN_ICE_ADD_MODIFY_ORDER_FIELDS)                                                          \
    X(DeleteOrder, 'F', QUARN_ICE_DELETE_ORDER_FIELDS)                                                                 \
    X(AddPriceLevel, 't', QUARN_ICE_PRICE_LEVEL_FIELDS)                                                                \
    X(ChangePriceLevel, 's', QUARN_ICE_PRICE_LEVEL_FIELDS)                                                             \
    X(DeletePriceLevel, 'r', QUARN_ICE_DELETE_PRICE_LEVEL_FIELDS)                                                      \
    X(MarketSnapshot, 'C', QUARN_ICE_MARKET_SNAPSHOT_FIELDS)                                                           \
    X(MarketSnapshotOrder, 'D', QUARN_ICE_MARKET_SNAPSHOT_ORDER_FIELDS)                                                \
    X(MarketSnapshotPriceLevel, 'm', QUARN_ICE_MARKET_SNAPSHOT_PRICE_LEVEL_FIELDS)                                     \
    X(BundleMarker, 'T', QUARN_ICE_BUNDLE_MARKER_FIELDS)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_ORDER_BOOK_MESSAGES(QUARN_ICE_DECLARE_FIXED_MESSAGE)

}
}
}

namespace Util
{

QUARN_ICE_ORDER_BOOK_MESSAGES(QUARN_ICE_DECLARE_MESSAGE_APPEND)

}
}
