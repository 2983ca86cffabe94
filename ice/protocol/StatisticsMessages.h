// The multicast messages that carry a market's statistics and reference
// prices: running statistics, open interest of futures and options, opening,
// settlement and closing prices, option settlement with volatility and delta,
// the end-of-day summary, the pre-open indicative price and marker index
// prices. The tagged alternative prices are SpecialField (SpecialField.h).
//
// Each class is declared from its layout table (MessageLayout.h describes the
// generated members and operations). Prices are raw mantissas and date-times
// raw numbers, as sent; volatility and delta are raw integers.
//
// Thread safety: plain values (MessageLayout.h).
#pragma once

#include "ice/protocol/MessageLayout.h"

// clang-format off

// 'J': running statistics of a market. 55 bytes.
// |3 marketId|7 volume|11 blockVolume|15 efsVolume|19 efpVolume|23 high|31 low|39 vwap|47 dateTime|55
#define QUARN_ICE_MARKET_STATISTICS_FIELDS(F)                                                                          \
    F(marketId, Int32, 3)                                                                                              \
    F(volume, Int32, 7)                                                                                                \
    F(blockVolume, Int32, 11)                                                                                          \
    F(efsVolume, Int32, 15)                                                                                            \
    F(efpVolume, Int32, 19)                                                                                            \
    F(high, Int64, 23)                                                                                                 \
    F(low, Int64, 31)                                                                                                  \
    F(vwap, Int64, 39)                                                                                                 \
    F(dateTime, Int64, 47)

// 'M': open interest of a futures market. 33 bytes.
// |3 marketId|7 openInterest|11 openInterestChange|15 dateTime|23 openInterestDate|33
#define QUARN_ICE_OPEN_INTEREST_FIELDS(F)                                                                              \
    F(marketId, Int32, 3)                                                                                              \
    F(openInterest, Int32, 7)                                                                                          \
    F(openInterestChange, Int32, 11)                                                                                   \
    F(dateTime, Int64, 15)                                                                                             \
    F(openInterestDate, Text<10>, 23)

// 'v': open interest of an options market. 29 bytes.
// |3 marketId|7 openInterest|11 dateTime|19 openInterestDate|29
#define QUARN_ICE_OPTION_OPEN_INTEREST_FIELDS(F)                                                                       \
    F(marketId, Int32, 3)                                                                                              \
    F(openInterest, Int32, 7)                                                                                          \
    F(dateTime, Int64, 11)                                                                                             \
    F(openInterestDate, Text<10>, 19)

// 'N': the opening price. 23 bytes.
// |3 marketId|7 openPrice|15 dateTime|23
#define QUARN_ICE_OPEN_PRICE_FIELDS(F)                                                                                 \
    F(marketId, Int32, 3)                                                                                              \
    F(openPrice, Int64, 7)                                                                                             \
    F(dateTime, Int64, 15)

// 'c': the closing price; the layout of OpenPrice. 23 bytes.
// |3 marketId|7 closePrice|15 dateTime|23
#define QUARN_ICE_CLOSE_PRICE_FIELDS(F)                                                                                \
    F(marketId, Int32, 3)                                                                                              \
    F(closePrice, Int64, 7)                                                                                            \
    F(dateTime, Int64, 15)

// 'O': a settlement price. 40 bytes.
// |3 marketId|7 settlementPriceWithDealPricePrecision|15 dateTime|23 isOfficial|24 valuationDateTime
// |32 settlementPrice|40
#define QUARN_ICE_SETTLEMENT_PRICE_FIELDS(F)                                                                           \
    F(marketId, Int32, 3)                                                                                              \
    F(settlementPriceWithDealPricePrecision, Int64, 7)                                                                 \
    F(dateTime, Int64, 15)                                                                                             \
    F(isOfficial, Flag, 23)                                                                                            \
    F(valuationDateTime, Int64, 24)                                                                                    \
    F(settlementPrice, Int64, 32)

// 'w': the settlement of an options market. 56 bytes.
// |3 marketId|7 settlementPriceWithDealPricePrecision|15 dateTime|23 isOfficial|24 valuationDateTime|32 volatility
// |40 settlementPrice|48 delta|56
#define QUARN_ICE_OPTION_SETTLEMENT_PRICE_FIELDS(F)                                                                    \
    F(marketId, Int32, 3)                                                                                              \
    F(settlementPriceWithDealPricePrecision, Int64, 7)                                                                 \
    F(dateTime, Int64, 15)                                                                                             \
    F(isOfficial, Flag, 23)                                                                                            \
    F(valuationDateTime, Int64, 24)                                                                                    \
    F(volatility, Int64, 32)                                                                                           \
    F(settlementPrice, Int64, 40)                                                                                      \
    F(delta, Int64, 48)

// 'u': the summary of a market's day. 83 bytes.
// |3 marketId|7 volume|11 blockVolume|15 efsVolume|19 efpVolume|23 openingPrice|31 high|39 low|47 vwap
// |55 settlementPriceWithDealPricePrecision|63 openInterest|67 dateTime|75 settlementPrice|83
#define QUARN_ICE_END_OF_DAY_MARKET_SUMMARY_FIELDS(F)                                                                  \
    F(marketId, Int32, 3)                                                                                              \
    F(volume, Int32, 7)                                                                                                \
    F(blockVolume, Int32, 11)                                                                                          \
    F(efsVolume, Int32, 15)                                                                                            \
    F(efpVolume, Int32, 19)                                                                                            \
    F(openingPrice, Int64, 23)                                                                                         \
    F(high, Int64, 31)                                                                                                 \
    F(low, Int64, 39)                                                                                                  \
    F(vwap, Int64, 47)                                                                                                 \
    F(settlementPriceWithDealPricePrecision, Int64, 55)                                                                \
    F(openInterest, Int32, 63)                                                                                         \
    F(dateTime, Int64, 67)                                                                                             \
    F(settlementPrice, Int64, 75)

// 'g': the indicative opening price (and volume when hasPreOpenVolume). 28 bytes.
// |3 marketId|7 preOpenPrice|15 dateTime|23 hasPreOpenVolume|24 preOpenVolume|28
#define QUARN_ICE_PRE_OPEN_PRICE_INDICATOR_FIELDS(F)                                                                   \
    F(marketId, Int32, 3)                                                                                              \
    F(preOpenPrice, Int64, 7)                                                                                          \
    F(dateTime, Int64, 15)                                                                                             \
    F(hasPreOpenVolume, Flag, 23)                                                                                      \
    F(preOpenVolume, Int32, 24)

// 'z': an index price; indexPriceDenominator is its decimal digit as a character. 69 bytes.
// |3 marketId|7 price|15 shortName|45 publishedDateTime|53 valuationDate|63 status|64 (4 unused)
// |68 indexPriceDenominator|69
#define QUARN_ICE_MARKER_INDEX_PRICES_FIELDS(F)                                                                        \
    F(marketId, Int32, 3)                                                                                              \
    F(price, Int64, 7)                                                                                                 \
    F(shortName, Text<30>, 15)                                                                                         \
    F(publishedDateTime, Int64, 45)                                                                                    \
    F(valuationDate, Text<10>, 53)                                                                                     \
    F(status, CharEnum<MarkerIndexPricesStatus>, 63)                                                                   \
    F(indexPriceDenominator, Char, 68)

// Every class of this header: X(Class, type character, layout table).
#define QUARN_ICE_STATISTICS_MESSAGES(X)                                                                               \
    X(MarketStatistics, 'J', QUARN_ICE_MARKET_STATISTICS_FIELDS)                                                       \
    X(OpenInterest, 'M', QUARN_ICE_OPEN_INTEREST_FIELDS)                                                               \
    X(OptionOpenInterest, 'v', QUARN_ICE_OPTION_OPEN_INTEREST_FIELDS)                                                  \
    X(OpenPrice, 'N', QUARN_ICE_OPEN_PRICE_FIELDS)                                                                     \
    X(ClosePrice, 'c', QUARN_ICE_CLOSE_PRICE_FIELDS)                                                                   \
    X(SettlementPrice, 'O', QUARN_ICE_SETTLEMENT_PRICE_FIELDS)                                                         \
    X(OptionSettlementPrice, 'w', QUARN_ICE_OPTION_SETTLEMENT_PRICE_FIELDS)                                            \
    X(EndOfDayMarketSummary, 'u', QUARN_ICE_END_OF_DAY_MARKET_SUMMARY_FIELDS)                                          \
    X(PreOpenPriceIndicator, 'g', QUARN_ICE_PRE_OPEN_PRICE_INDICATOR_FIELDS)                                           \
    X(MarkerIndexPrices, 'z', QUARN_ICE_MARKER_INDEX_PRICES_FIELDS)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_STATISTICS_MESSAGES(QUARN_ICE_DECLARE_FIXED_MESSAGE)

}
}
}

namespace Util
{

QUARN_ICE_STATISTICS_MESSAGES(QUARN_ICE_DECLARE_MESSAGE_APPEND)

}
}
