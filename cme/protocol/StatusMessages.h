// The security status (SecurityStatus30) and request for quote
// (QuoteRequest39) views of the incremental feed.
//
// A status whose SecurityID is absent addresses the security group and asset
// named in it rather than one security. The table syntax is that of
// MessageLayout.h.
//
// Thread safety: immutable views; see BinaryMessage.h for their lifetime.
#pragma once

#include "cme/protocol/BitSets.h"
#include "cme/protocol/Enumerations.h"
#include "cme/protocol/MessageLayout.h"

// Security status root, 30 bytes, no groups:
// |8 TransactTime u64 |16 SecurityGroup char[6] |22 Asset char[6] |28 SecurityID i32 |32 TradeDate u16
// |34 MatchEventIndicator u8 |35 SecurityTradingStatus u8 |36 HaltReason u8 |37 SecurityTradingEvent u8 |
#define QUARN_CME_SECURITY_STATUS_ROOT(F, G)                                                                       \
    F(transactTime, TransactTime, 60, 8, Sbe::UtcTimestamp)                                                        \
    F(securityGroup, SecurityGroup, 1151, 16, Sbe::Text<6>)                                                        \
    F(asset, Asset, 6937, 22, Sbe::Text<6>)                                                                        \
    F(securityId, SecurityID, 48, 28, Sbe::Optional<Sbe::Int32>)                                                   \
    F(tradeDate, TradeDate, 75, 32, Sbe::Optional<Sbe::LocalMktDate>)                                              \
    F(matchEventIndicator, MatchEventIndicator, 5799, 34, Sbe::BitSet<MatchEventIndicator>)                        \
    F(securityTradingStatus, SecurityTradingStatus, 326, 35,                                                       \
      Sbe::Optional<Sbe::Enumeration<SecurityTradingStatus>>)                                                      \
    F(haltReason, HaltReason, 327, 36, Sbe::Enumeration<HaltReason>)                                               \
    F(securityTradingEvent, SecurityTradingEvent, 1174, 37, Sbe::Enumeration<SecurityTradingEvent>)

// Request for quote root, 32 bytes:
// |8 TransactTime u64 |16 QuoteReqID char[23] |39 MatchEventIndicator u8 |40 ...
#define QUARN_CME_QUOTE_REQUEST_ROOT(F, G)                                                                         \
    F(transactTime, TransactTime, 60, 8, Sbe::UtcTimestamp)                                                        \
    F(quoteReqId, QuoteReqID, 131, 16, Sbe::Text<23>)                                                              \
    F(matchEventIndicator, MatchEventIndicator, 5799, 39, Sbe::BitSet<MatchEventIndicator>)

// Related symbol entry, 30 bytes:
// |0 Symbol char[20] |20 SecurityID i32 |24 OrderQty i32 |28 QuoteType i8 |29 Side i8 |
#define QUARN_CME_RELATED_SYM_ENTRY(F, G)                                                                          \
    F(symbol, Symbol, 55, 0, Sbe::Text<20>)                                                                        \
    F(securityId, SecurityID, 48, 20, Sbe::Int32)                                                                  \
    F(orderQty, OrderQty, 38, 24, Sbe::Optional<Sbe::Int32>)                                                       \
    F(quoteType, QuoteType, 537, 28, Sbe::Int8)                                                                    \
    F(side, Side, 54, 29, Sbe::Optional<Sbe::Int8>)

#define QUARN_CME_QUOTE_REQUEST_GROUPS(X, M, G)                                                                    \
    X(M, G, 1, relatedSym, RelatedSym, RelatedSymEntry, 146, GroupSize, QUARN_CME_RELATED_SYM_ENTRY)

namespace Quarn::CME::Telq
{

QUARN_CME_MESSAGE_VIEW(SecurityStatus30, 30, "f", FirstGeneration, QUARN_CME_SECURITY_STATUS_ROOT,
                       QUARN_CME_NO_GROUPS)

QUARN_CME_MESSAGE_VIEW(QuoteRequest39, 39, "R", FirstGeneration, QUARN_CME_QUOTE_REQUEST_ROOT,
                       QUARN_CME_QUOTE_REQUEST_GROUPS)

}
