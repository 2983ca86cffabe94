// The snapshot views of both generations: market by price
// (SnapshotFullRefresh38/52) and market by order
// (SnapshotFullRefreshOrderBook44/53).
//
// Within a pair the layouts are the same; prices carry exponent -7 in 38 and
// 44, -9 in 52 and 53. The table syntax is that of MessageLayout.h.
//
// Thread safety: immutable views; see BinaryMessage.h for their lifetime.
#pragma once

#include "cme/protocol/BitSets.h"
#include "cme/protocol/Enumerations.h"
#include "cme/protocol/MessageLayout.h"

// Market-by-price snapshot root, 59 bytes (the three prices sit unaligned):
// |8 LastMsgSeqNumProcessed u32 |12 TotNumReports u32 |16 SecurityID i32 |20 RptSeq u32
// |24 TransactTime u64 |32 LastUpdateTime u64 |40 TradeDate u16 |42 MDSecurityTradingStatus u8
// |43 HighLimitPrice i64 |51 LowLimitPrice i64 |59 MaxPriceVariation i64 |67 ...
#define QUARN_CME_SNAPSHOT_ROOT(F, G)                                                                              \
    F(lastMsgSeqNumProcessed, LastMsgSeqNumProcessed, 369, 8, Sbe::UInt32)                                         \
    F(totNumReports, TotNumReports, 911, 12, Sbe::UInt32)                                                          \
    F(securityId, SecurityID, 48, 16, Sbe::Int32)                                                                  \
    F(rptSeq, RptSeq, 83, 20, Sbe::UInt32)                                                                         \
    F(transactTime, TransactTime, 60, 24, Sbe::UtcTimestamp)                                                       \
    F(lastUpdateTime, LastUpdateTime, 779, 32, Sbe::UtcTimestamp)                                                  \
    F(tradeDate, TradeDate, 75, 40, Sbe::Optional<Sbe::LocalMktDate>)                                              \
    F(securityTradingStatus, MDSecurityTradingStatus, 1682, 42,                                                    \
      Sbe::Optional<Sbe::Enumeration<SecurityTradingStatus>>)                                                      \
    F(highLimitPrice, HighLimitPrice, 1149, 43, Sbe::Optional<Sbe::Price<G>>)                                      \
    F(lowLimitPrice, LowLimitPrice, 1148, 51, Sbe::Optional<Sbe::Price<G>>)                                        \
    F(maxPriceVariation, MaxPriceVariation, 1143, 59, Sbe::Optional<Sbe::Price<G>>)

// Market-by-price snapshot entry, 22 bytes; MDPriceLevel is signed here, null 127:
// |0 MDEntryPx i64 |8 MDEntrySize i32 |12 NumberOfOrders i32 |16 MDPriceLevel i8
// |17 TradingReferenceDate u16 |19 OpenCloseSettlFlag u8 |20 SettlPriceType u8 |21 MDEntryType char |
#define QUARN_CME_SNAPSHOT_ENTRY(F, G)                                                                             \
    F(entryPx, MDEntryPx, 270, 0, Sbe::Optional<Sbe::Price<G>>)                                                    \
    F(entrySize, MDEntrySize, 271, 8, Sbe::Optional<Sbe::Int32>)                                                   \
    F(numberOfOrders, NumberOfOrders, 346, 12, Sbe::Optional<Sbe::Int32>)                                          \
    F(priceLevel, MDPriceLevel, 1023, 16, Sbe::Optional<Sbe::Int8>)                                                \
    F(tradingReferenceDate, TradingReferenceDate, 5796, 17, Sbe::Optional<Sbe::LocalMktDate>)                      \
    F(openCloseSettlFlag, OpenCloseSettlFlag, 286, 19, Sbe::Optional<Sbe::Enumeration<OpenCloseSettlFlag>>)        \
    F(settlPriceType, SettlPriceType, 731, 20, Sbe::BitSet<SettlPriceType>)                                        \
    F(entryType, MDEntryType, 269, 21, Sbe::Enumeration<EntryType>)

#define QUARN_CME_SNAPSHOT_GROUPS(X, M, G)                                                                         \
    X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_SNAPSHOT_ENTRY)

// Market-by-order snapshot root, 28 bytes:
// |8 LastMsgSeqNumProcessed u32 |12 TotNumReports u32 |16 SecurityID i32 |20 NoChunks u32
// |24 CurrentChunk u32 |28 TransactTime u64 |36 ...
#define QUARN_CME_ORDER_SNAPSHOT_ROOT(F, G)                                                                        \
    F(lastMsgSeqNumProcessed, LastMsgSeqNumProcessed, 369, 8, Sbe::UInt32)                                         \
    F(totNumReports, TotNumReports, 911, 12, Sbe::UInt32)                                                          \
    F(securityId, SecurityID, 48, 16, Sbe::Int32)                                                                  \
    F(noChunks, NoChunks, 37709, 20, Sbe::UInt32)                                                                  \
    F(currentChunk, CurrentChunk, 37710, 24, Sbe::UInt32)                                                          \
    F(transactTime, TransactTime, 60, 28, Sbe::UtcTimestamp)

// Market-by-order snapshot entry, 29 bytes:
// |0 OrderID u64 |8 MDOrderPriority u64 |16 MDEntryPx i64 |24 MDDisplayQty i32 |28 MDEntryType char |
#define QUARN_CME_ORDER_SNAPSHOT_ENTRY(F, G)                                                                       \
    F(orderId, OrderID, 37, 0, Sbe::UInt64)                                                                        \
    F(orderPriority, MDOrderPriority, 37707, 8, Sbe::Optional<Sbe::UInt64>)                                        \
    F(entryPx, MDEntryPx, 270, 16, Sbe::Price<G>)                                                                  \
    F(displayQty, MDDisplayQty, 37706, 24, Sbe::Int32)                                                             \
    F(entryType, MDEntryType, 269, 28, Sbe::Enumeration<EntryTypeBook>)

#define QUARN_CME_ORDER_SNAPSHOT_GROUPS(X, M, G)                                                                   \
    X(M, G, 1, entries, Entries, Entry, 268, GroupSize, QUARN_CME_ORDER_SNAPSHOT_ENTRY)

namespace Quarn::CME::Telq
{

QUARN_CME_MESSAGE_VIEW(SnapshotFullRefresh38, 38, "W", FirstGeneration, QUARN_CME_SNAPSHOT_ROOT,
                       QUARN_CME_SNAPSHOT_GROUPS)
QUARN_CME_MESSAGE_VIEW(SnapshotFullRefresh52, 52, "W", SecondGeneration, QUARN_CME_SNAPSHOT_ROOT,
                       QUARN_CME_SNAPSHOT_GROUPS)

QUARN_CME_MESSAGE_VIEW(SnapshotFullRefreshOrderBook44, 44, "W", FirstGeneration, QUARN_CME_ORDER_SNAPSHOT_ROOT,
                       QUARN_CME_ORDER_SNAPSHOT_GROUPS)
QUARN_CME_MESSAGE_VIEW(SnapshotFullRefreshOrderBook53, 53, "W", SecondGeneration, QUARN_CME_ORDER_SNAPSHOT_ROOT,
                       QUARN_CME_ORDER_SNAPSHOT_GROUPS)

}
