// The multicast message classes that reach the feed client, one per type
// character (internal). FragmentWrapper ('Z') is not among them: the feed
// reassembles fragments before dispatch.
//
// QUARN_ICE_DISPATCHED_MESSAGES(X) expands X(Class) once per class; each
// class names its type character as Class::messageType_.
#pragma once

#include "ice/protocol/MarketDefinitions.h"
#include "ice/protocol/MulticastMessages.h"

// clang-format off
#define QUARN_ICE_DISPATCHED_MESSAGES(X)                                                                               \
    X(AddModifyOrder) X(DeleteOrder) X(AddPriceLevel) X(ChangePriceLevel) X(DeletePriceLevel) X(MarketSnapshot)        \
    X(MarketSnapshotOrder) X(MarketSnapshotPriceLevel) X(BundleMarker)                                                 \
    X(Trade) X(CancelledTrade) X(InvestigatedTrade) X(SpotMarketTrade) X(OldStyleOptionsTradeAndMarketStats)           \
    X(MarketStatistics) X(OpenInterest) X(OptionOpenInterest) X(OpenPrice) X(ClosePrice) X(SettlementPrice)            \
    X(OptionSettlementPrice) X(EndOfDayMarketSummary) X(PreOpenPriceIndicator) X(MarkerIndexPrices)                    \
    X(MarketStateChange) X(MarketEvent) X(IntervalPriceLimitNotification) X(FixingIndicativePrice)                     \
    X(FixingTransition) X(FixingLockdown) X(SystemText) X(Rfq)                                                         \
    X(SpecialField)                                                                                                    \
    X(NewExpiry) X(NewOptionsMarketDefinition) X(NewFuturesStrategyDefinition) X(NewOptionsStrategyDefinition)
// clang-format on
