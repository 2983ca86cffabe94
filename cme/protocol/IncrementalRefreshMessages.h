// The incremental refresh views of both generations, and ChannelReset4.
//
// The older template of a pair (32, 33, 34, 35, 42, 43) and the newer one
// (46, 47, 48, 49, 50, 51) share one layout table: their prices carry
// exponent -7 or -9 by the generation, and NumberOfOrders of a trade summary
// entry is optional in 42 and required in 48. IncrementalRefreshVolume37
// exists once. Every view is made by typify; the table syntax is that of
// MessageLayout.h.
//
// Thread safety: immutable views; see BinaryMessage.h for their lifetime.
#pragma once

#include "cme/protocol/BitSets.h"
#include "cme/protocol/Enumerations.h"
#include "cme/protocol/MessageLayout.h"

// Root block of every incremental refresh and of ChannelReset4:
// |0 SBE header |8 TransactTime u64 |16 MatchEventIndicator u8 |17 ...
#define QUARN_CME_INCREMENTAL_ROOT(F, G)                                                                           \
    F(transactTime, TransactTime, 60, 8, Sbe::UtcTimestamp)                                                        \
    F(matchEventIndicator, MatchEventIndicator, 5799, 16, Sbe::BitSet<MatchEventIndicator>)

// Book entry, 27 bytes:
// |0 MDEntryPx i64 |8 MDEntrySize i32 |12 SecurityID i32 |16 RptSeq u32 |20 NumberOfOrders i32
// |24 MDPriceLevel u8 |25 MDUpdateAction u8 |26 MDEntryType char |
#define QUARN_CME_BOOK_ENTRY(F, G)                                                                                 \
    F(entryPx, MDEntryPx, 270, 0, Sbe::Optional<Sbe::Price<G>>)                                                    \
    F(entrySize, MDEntrySize, 271, 8, Sbe::Optional<Sbe::Int32>)                                                   \
    F(securityId, SecurityID, 48, 12, Sbe::Int32)                                                                  \
    F(rptSeq, RptSeq, 83, 16, Sbe::UInt32)                                                                         \
    F(numberOfOrders, NumberOfOrders, 346, 20, Sbe::Optional<Sbe::Int32>)                                          \
    F(priceLevel, MDPriceLevel, 1023, 24, Sbe::UInt8)                                                              \
    F(updateAction, MDUpdateAction, 279, 25, Sbe::Enumeration<UpdateAction>)                                       \
    F(entryType, MDEntryType, 269, 26, Sbe::Enumeration<EntryTypeBook>)

// Order entry of a book refresh, 22 bytes:
// |0 OrderID u64 |8 MDOrderPriority u64 |16 MDDisplayQty i32 |20 ReferenceID u8 |21 OrderUpdateAction u8 |
// ReferenceID is the 1-based position of the price entry of the same message
// the order belongs to.
#define QUARN_CME_BOOK_ORDER_ENTRY(F, G)                                                                           \
    F(orderId, OrderID, 37, 0, Sbe::UInt64)                                                                        \
    F(orderPriority, MDOrderPriority, 37707, 8, Sbe::Optional<Sbe::UInt64>)                                        \
    F(displayQty, MDDisplayQty, 37706, 16, Sbe::Optional<Sbe::Int32>)                                              \
    F(referenceId, ReferenceID, 9633, 20, Sbe::Optional<Sbe::UInt8>)                                               \
    F(orderUpdateAction, OrderUpdateAction, 37708, 21, Sbe::Enumeration<OrderUpdateAction>)

#define QUARN_CME_BOOK_GROUPS(X, M, G)                                                                             \
    X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_BOOK_ENTRY)                                      \
    X(M, G, 2, orderIds, OrderIDEntries, OrderIDEntry, 37705, GroupSize8Byte, QUARN_CME_BOOK_ORDER_ENTRY)

// Order book entry, 34 bytes:
// |0 OrderID u64 |8 MDOrderPriority u64 |16 MDEntryPx i64 |24 MDDisplayQty i32 |28 SecurityID i32
// |32 MDUpdateAction u8 |33 MDEntryType char |
#define QUARN_CME_ORDER_BOOK_ENTRY(F, G)                                                                           \
    F(orderId, OrderID, 37, 0, Sbe::Optional<Sbe::UInt64>)                                                         \
    F(orderPriority, MDOrderPriority, 37707, 8, Sbe::Optional<Sbe::UInt64>)                                        \
    F(entryPx, MDEntryPx, 270, 16, Sbe::Optional<Sbe::Price<G>>)                                                   \
    F(displayQty, MDDisplayQty, 37706, 24, Sbe::Optional<Sbe::Int32>)                                              \
    F(securityId, SecurityID, 48, 28, Sbe::Int32)                                                                  \
    F(updateAction, MDUpdateAction, 279, 32, Sbe::Enumeration<UpdateAction>)                                       \
    F(entryType, MDEntryType, 269, 33, Sbe::Enumeration<EntryTypeBook>)

#define QUARN_CME_ORDER_BOOK_GROUPS(X, M, G)                                                                       \
    X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_ORDER_BOOK_ENTRY)

// Trade summary entry, 30 bytes (MDEntryType is the constant '2', trade):
// |0 MDEntryPx i64 |8 MDEntrySize i32 |12 SecurityID i32 |16 RptSeq u32 |20 NumberOfOrders i32
// |24 AggressorSide u8 |25 MDUpdateAction u8 |26 MDTradeEntryID u32 |
#define QUARN_CME_TRADE_SUMMARY_ENTRY(F, G)                                                                        \
    F(entryPx, MDEntryPx, 270, 0, Sbe::Price<G>)                                                                   \
    F(entrySize, MDEntrySize, 271, 8, Sbe::Int32)                                                                  \
    F(securityId, SecurityID, 48, 12, Sbe::Int32)                                                                  \
    F(rptSeq, RptSeq, 83, 16, Sbe::UInt32)                                                                         \
    F(numberOfOrders, NumberOfOrders, 346, 20, Sbe::OptionalIf<G::first_, Sbe::Int32>)                             \
    F(aggressorSide, AggressorSide, 5797, 24, Sbe::Optional<Sbe::Enumeration<AggressorSide>>)                      \
    F(updateAction, MDUpdateAction, 279, 25, Sbe::Enumeration<UpdateAction>)                                       \
    F(entryType, MDEntryType, 269, Sbe::noOffset, Sbe::Constant<char, '2'>)                                        \
    F(tradeEntryId, MDTradeEntryID, 37711, 26, Sbe::Optional<Sbe::UInt32>)

// Order entry of a trade summary, 12 bytes: |0 OrderID u64 |8 LastQty i32 |
#define QUARN_CME_TRADE_SUMMARY_ORDER_ENTRY(F, G)                                                                  \
    F(orderId, OrderID, 37, 0, Sbe::UInt64)                                                                        \
    F(lastQty, LastQty, 32, 8, Sbe::Int32)

#define QUARN_CME_TRADE_SUMMARY_GROUPS(X, M, G)                                                                    \
    X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_TRADE_SUMMARY_ENTRY)                             \
    X(M, G, 2, orderIds, OrderIDEntries, OrderIDEntry, 37705, GroupSize8Byte, QUARN_CME_TRADE_SUMMARY_ORDER_ENTRY)

// Daily statistics entry, 25 bytes:
// |0 MDEntryPx i64 |8 MDEntrySize i32 |12 SecurityID i32 |16 RptSeq u32 |20 TradingReferenceDate u16
// |22 SettlPriceType u8 |23 MDUpdateAction u8 |24 MDEntryType char |
#define QUARN_CME_DAILY_STATISTICS_ENTRY(F, G)                                                                     \
    F(entryPx, MDEntryPx, 270, 0, Sbe::Optional<Sbe::Price<G>>)                                                    \
    F(entrySize, MDEntrySize, 271, 8, Sbe::Optional<Sbe::Int32>)                                                   \
    F(securityId, SecurityID, 48, 12, Sbe::Int32)                                                                  \
    F(rptSeq, RptSeq, 83, 16, Sbe::UInt32)                                                                         \
    F(tradingReferenceDate, TradingReferenceDate, 5796, 20, Sbe::Optional<Sbe::LocalMktDate>)                      \
    F(settlPriceType, SettlPriceType, 731, 22, Sbe::BitSet<SettlPriceType>)                                        \
    F(updateAction, MDUpdateAction, 279, 23, Sbe::Enumeration<UpdateAction>)                                       \
    F(entryType, MDEntryType, 269, 24, Sbe::Enumeration<EntryTypeDailyStatistics>)

#define QUARN_CME_DAILY_STATISTICS_GROUPS(X, M, G)                                                                 \
    X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_DAILY_STATISTICS_ENTRY)

// Limits and banding entry, 32 bytes (MDUpdateAction 0 and MDEntryType 'g'
// are constants):
// |0 HighLimitPrice i64 |8 LowLimitPrice i64 |16 MaxPriceVariation i64 |24 SecurityID i32 |28 RptSeq u32 |
#define QUARN_CME_LIMITS_BANDING_ENTRY(F, G)                                                                       \
    F(highLimitPrice, HighLimitPrice, 1149, 0, Sbe::Optional<Sbe::Price<G>>)                                       \
    F(lowLimitPrice, LowLimitPrice, 1148, 8, Sbe::Optional<Sbe::Price<G>>)                                         \
    F(maxPriceVariation, MaxPriceVariation, 1143, 16, Sbe::Optional<Sbe::Price<G>>)                                \
    F(securityId, SecurityID, 48, 24, Sbe::Int32)                                                                  \
    F(rptSeq, RptSeq, 83, 28, Sbe::UInt32)                                                                         \
    F(updateAction, MDUpdateAction, 279, Sbe::noOffset, Sbe::Constant<signed char, 0>)                             \
    F(entryType, MDEntryType, 269, Sbe::noOffset, Sbe::Constant<char, 'g'>)

#define QUARN_CME_LIMITS_BANDING_GROUPS(X, M, G)                                                                   \
    X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_LIMITS_BANDING_ENTRY)

// Session statistics entry, 23 bytes (MDEntrySize sits unaligned at 19):
// |0 MDEntryPx i64 |8 SecurityID i32 |12 RptSeq u32 |16 OpenCloseSettlFlag u8 |17 MDUpdateAction u8
// |18 MDEntryType char |19 MDEntrySize i32 |
#define QUARN_CME_SESSION_STATISTICS_ENTRY(F, G)                                                                   \
    F(entryPx, MDEntryPx, 270, 0, Sbe::Price<G>)                                                                   \
    F(securityId, SecurityID, 48, 8, Sbe::Int32)                                                                   \
    F(rptSeq, RptSeq, 83, 12, Sbe::UInt32)                                                                         \
    F(openCloseSettlFlag, OpenCloseSettlFlag, 286, 16, Sbe::Optional<Sbe::Enumeration<OpenCloseSettlFlag>>)        \
    F(updateAction, MDUpdateAction, 279, 17, Sbe::Enumeration<UpdateAction>)                                       \
    F(entryType, MDEntryType, 269, 18, Sbe::Enumeration<EntryTypeStatistics>)                                      \
    F(entrySize, MDEntrySize, 271, 19, Sbe::Optional<Sbe::Int32>)

#define QUARN_CME_SESSION_STATISTICS_GROUPS(X, M, G)                                                               \
    X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_SESSION_STATISTICS_ENTRY)

// Volume entry, 13 bytes (MDEntryType is the constant 'e', electronic volume):
// |0 MDEntrySize i32 |4 SecurityID i32 |8 RptSeq u32 |12 MDUpdateAction u8 |
#define QUARN_CME_VOLUME_ENTRY(F, G)                                                                               \
    F(entrySize, MDEntrySize, 271, 0, Sbe::Int32)                                                                  \
    F(securityId, SecurityID, 48, 4, Sbe::Int32)                                                                   \
    F(rptSeq, RptSeq, 83, 8, Sbe::UInt32)                                                                          \
    F(updateAction, MDUpdateAction, 279, 12, Sbe::Enumeration<UpdateAction>)                                       \
    F(entryType, MDEntryType, 269, Sbe::noOffset, Sbe::Constant<char, 'e'>)

#define QUARN_CME_VOLUME_GROUPS(X, M, G) X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_VOLUME_ENTRY)

// Channel reset entry, 2 bytes (MDUpdateAction 0 and MDEntryType 'J', book
// reset, are constants): |0 ApplID i16 |
#define QUARN_CME_CHANNEL_RESET_ENTRY(F, G)                                                                        \
    F(updateAction, MDUpdateAction, 279, Sbe::noOffset, Sbe::Constant<signed char, 0>)                             \
    F(entryType, MDEntryType, 269, Sbe::noOffset, Sbe::Constant<char, 'J'>)                                        \
    F(applId, ApplID, 1180, 0, Sbe::Int16)

#define QUARN_CME_CHANNEL_RESET_GROUPS(X, M, G)                                                                    \
    X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_CHANNEL_RESET_ENTRY)

namespace Quarn::CME::Telq
{

QUARN_CME_MESSAGE_VIEW(ChannelReset4, 4, "X", FirstGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_CHANNEL_RESET_GROUPS)

QUARN_CME_MESSAGE_VIEW(IncrementalRefreshBook32, 32, "X", FirstGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_BOOK_GROUPS)
QUARN_CME_MESSAGE_VIEW(IncrementalRefreshBook46, 46, "X", SecondGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_BOOK_GROUPS)

QUARN_CME_MESSAGE_VIEW(IncrementalRefreshOrderBook43, 43, "X", FirstGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_ORDER_BOOK_GROUPS)
QUARN_CME_MESSAGE_VIEW(IncrementalRefreshOrderBook47, 47, "X", SecondGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_ORDER_BOOK_GROUPS)

QUARN_CME_MESSAGE_VIEW(IncrementalRefreshTradeSummary42, 42, "X", FirstGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_TRADE_SUMMARY_GROUPS)
QUARN_CME_MESSAGE_VIEW(IncrementalRefreshTradeSummary48, 48, "X", SecondGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_TRADE_SUMMARY_GROUPS)

QUARN_CME_MESSAGE_VIEW(IncrementalRefreshDailyStatistics33, 33, "X", FirstGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_DAILY_STATISTICS_GROUPS)
QUARN_CME_MESSAGE_VIEW(IncrementalRefreshDailyStatistics49, 49, "X", SecondGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_DAILY_STATISTICS_GROUPS)

QUARN_CME_MESSAGE_VIEW(IncrementalRefreshLimitsBanding34, 34, "X", FirstGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_LIMITS_BANDING_GROUPS)
QUARN_CME_MESSAGE_VIEW(IncrementalRefreshLimitsBanding50, 50, "X", SecondGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_LIMITS_BANDING_GROUPS)

QUARN_CME_MESSAGE_VIEW(IncrementalRefreshSessionStatistics35, 35, "X", FirstGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_SESSION_STATISTICS_GROUPS)
QUARN_CME_MESSAGE_VIEW(IncrementalRefreshSessionStatistics51, 51, "X", SecondGeneration,
                       QUARN_CME_INCREMENTAL_ROOT, QUARN_CME_SESSION_STATISTICS_GROUPS)

QUARN_CME_MESSAGE_VIEW(IncrementalRefreshVolume37, 37, "X", FirstGeneration, QUARN_CME_INCREMENTAL_ROOT,
                       QUARN_CME_VOLUME_GROUPS)

}
