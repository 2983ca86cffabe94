// The remaining fixed-layout multicast messages: changes of a market's
// trading status and market events, interval price limit (hold)
// notifications, the three messages of a fixing auction (indicative price,
// status transition, lockdown), free-text system messages of the exchange and
// requests for quote.
//
// Each class is declared from its layout table (MessageLayout.h describes the
// generated members and operations). Prices are raw mantissas and date-times
// raw numbers, as sent. holdType and the decimal-count characters are the
// received bytes, printed as characters (\xHH when not printable).
//
// Thread safety: plain values (MessageLayout.h).
#pragma once

#include "ice/protocol/MessageLayout.h"

// clang-format off

// 'K': a market's trading status changed. 16 bytes.
// |3 marketId|7 tradingStatus|8 dateTime|16
#define QUARN_ICE_MARKET_STATE_CHANGE_FIELDS(F)                                                                        \
    F(marketId, Int32, 3)                                                                                              \
    F(tradingStatus, CharEnum<TradingStatus>, 7)                                                                       \
    F(dateTime, Int64, 8)

// 'f': an event of a market. 16 bytes.
// |3 marketId|7 eventType|8 dateTime|16
#define QUARN_ICE_MARKET_EVENT_FIELDS(F)                                                                               \
    F(marketId, Int32, 3)                                                                                              \
    F(eventType, CharEnum<MarketEventType>, 7)                                                                         \
    F(dateTime, Int64, 8)

// 'V': a hold of a market at its interval price limits. 37 bytes.
// |3 marketId|7 holdType|8 notificationDateTime|16 isUp|17 holdDuration|21 up|29 down|37
#define QUARN_ICE_INTERVAL_PRICE_LIMIT_NOTIFICATION_FIELDS(F)                                                          \
    F(marketId, Int32, 3)                                                                                              \
    F(holdType, Char, 7)                                                                                               \
    F(notificationDateTime, Int64, 8)                                                                                  \
    F(isUp, Flag, 16)                                                                                                  \
    F(holdDuration, Int32, 17)                                                                                         \
    F(up, Int64, 21)                                                                                                   \
    F(down, Int64, 29)

// '0': the indicative price of a fixing auction. 28 bytes.
// |3 marketId|7 currency|10 price|18 priceInGram|26 numDecimalsPrice|27 numDecimalsPriceInGram|28
#define QUARN_ICE_FIXING_INDICATIVE_PRICE_FIELDS(F)                                                                    \
    F(marketId, Int32, 3)                                                                                              \
    F(currency, Text<3>, 7)                                                                                            \
    F(price, Int64, 10)                                                                                                \
    F(priceInGram, Int64, 18)                                                                                          \
    F(numDecimalsPrice, Char, 26)                                                                                      \
    F(numDecimalsPriceInGram, Char, 27)

// '3': a fixing auction changed its status. 28 bytes.
// |3 marketId|7 status|8 auctionEndTime|16 thresholdImbalanceQty|20 dateTime|28
#define QUARN_ICE_FIXING_TRANSITION_FIELDS(F)                                                                          \
    F(marketId, Int32, 3)                                                                                              \
    F(status, CharEnum<FixingTransitionStatus>, 7)                                                                     \
    F(auctionEndTime, Int64, 8)                                                                                        \
    F(thresholdImbalanceQty, Int32, 16)                                                                                \
    F(dateTime, Int64, 20)

// '4': a round of a fixing auction was locked down. 81 bytes.
// |3 marketId|7 auctionDate|17 time|25 description|45 round|47 aggBidQty|51 aggOfferQty|55 usdPrice|63 isBalanced
// |64 isFinal|65 gbpPrice|73 eurPrice|81
#define QUARN_ICE_FIXING_LOCKDOWN_FIELDS(F)                                                                            \
    F(marketId, Int32, 3)                                                                                              \
    F(auctionDate, Text<10>, 7)                                                                                        \
    F(time, Int64, 17)                                                                                                 \
    F(description, Text<20>, 25)                                                                                       \
    F(round, Int16, 45)                                                                                                \
    F(aggBidQty, Int32, 47)                                                                                            \
    F(aggOfferQty, Int32, 51)                                                                                          \
    F(usdPrice, Int64, 55)                                                                                             \
    F(isBalanced, Flag, 63)                                                                                            \
    F(isFinal, Flag, 64)                                                                                               \
    F(gbpPrice, Int64, 65)                                                                                             \
    F(eurPrice, Int64, 73)

// 'L': a text message of the exchange. 1011 bytes.
// |3 textMessage|203 dateTime|211 textMessageExtraFld|1011
#define QUARN_ICE_SYSTEM_TEXT_FIELDS(F)                                                                                \
    F(textMessage, Text<200>, 3)                                                                                       \
    F(dateTime, Int64, 203)                                                                                            \
    F(textMessageExtraFld, Text<800>, 211)

// 'k': a request for quote. 34 bytes.
// |3 marketId|7 messageTimestamp|15 rfqSystemId|23 marketTypeId|25 underlyingMarketId|29 quantity|33 side|34
#define QUARN_ICE_RFQ_FIELDS(F)                                                                                        \
    F(marketId, Int32, 3)                                                                                              \
    F(messageTimestamp, Int64, 7)                                                                                      \
    F(rfqSystemId, Int64, 15)                                                                                          \
    F(marketTypeId, Int16, 23)                                                                                         \
    F(underlyingMarketId, Int32, 25)                                                                                   \
    F(quantity, Int32, 29)                                                                                             \
    F(side, CharEnum<Side>, 33)

// Every class of this header: X(Class, type character, layout table).
#define QUARN_ICE_STATUS_MESSAGES(X)                                                                                   \
    X(MarketStateChange, 'K', QUARN_ICE_MARKET_STATE_CHANGE_FIELDS)                                                    \
    X(MarketEvent, 'f', QUARN_ICE_MARKET_EVENT_FIELDS)                                                                 \
    X(IntervalPriceLimitNotification, 'V', QUARN_ICE_INTERVAL_PRICE_LIMIT_NOTIFICATION_FIELDS)                         \
    X(FixingIndicativePrice, '0', QUARN_ICE_FIXING_INDICATIVE_PRICE_FIELDS)                                            \
    X(FixingTransition, '3', QUARN_ICE_FIXING_TRANSITION_FIELDS)                                                       \
    X(FixingLockdown, '4', QUARN_ICE_FIXING_LOCKDOWN_FIELDS)                                                           \
    X(SystemText, 'L', QUARN_ICE_SYSTEM_TEXT_FIELDS)                                                                   \
    X(Rfq, 'k', QUARN_ICE_RFQ_FIELDS)

// clang-format on

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_STATUS_MESSAGES(QUARN_ICE_DECLARE_FIXED_MESSAGE)

}
}
}

namespace Util
{

QUARN_ICE_STATUS_MESSAGES(QUARN_ICE_DECLARE_MESSAGE_APPEND)

}
}
