// The instrument definition views: futures (27, 54), spreads (29, 56) and
// options (41, 55).
//
// The two generations of one kind share the layout table: their PRICE fields
// (LegPrice too) carry exponent -7 or -9, and MinPriceIncrement of a spread
// is required in 29 and optional in 56. DecimalQty fields carry -4 in both.
// Root fields are listed, and printed, in ascending offset, the constant
// SecurityIDSource right after SecurityID. The groups follow the declared
// root block in the order Events, FeedTypes, InstAttrib, LotTypeRules, then
// Legs (spreads) or Underlyings and RelatedInstruments (options). The table
// syntax is that of MessageLayout.h.
//
// Thread safety: immutable views; see BinaryMessage.h for their lifetime.
#pragma once

#include "cme/protocol/BitSets.h"
#include "cme/protocol/Enumerations.h"
#include "cme/protocol/MessageLayout.h"

// Root fields 8 to 78, common to the three kinds:
// |8 MatchEventIndicator u8 |9 TotNumReports u32 |13 SecurityUpdateAction char |14 LastUpdateTime u64
// |22 MDSecurityTradingStatus u8 |23 ApplID i16 |25 MarketSegmentID u8 |26 UnderlyingProduct u8
// |27 SecurityExchange char[4] |31 SecurityGroup char[6] |37 Asset char[6] |43 Symbol char[20]
// |63 SecurityID i32 |67 SecurityType char[6] |73 CFICode char[6] |79 ...
// UnderlyingProduct is optional in spreads only, hence the encoding argument.
#define QUARN_CME_DEFINITION_HEAD(F, UNDERLYING_PRODUCT)                                                           \
    F(matchEventIndicator, MatchEventIndicator, 5799, 8, Sbe::BitSet<MatchEventIndicator>)                         \
    F(totNumReports, TotNumReports, 911, 9, Sbe::Optional<Sbe::UInt32>)                                            \
    F(securityUpdateAction, SecurityUpdateAction, 980, 13, Sbe::Enumeration<SecurityUpdateAction>)                 \
    F(lastUpdateTime, LastUpdateTime, 779, 14, Sbe::UtcTimestamp)                                                  \
    F(securityTradingStatus, MDSecurityTradingStatus, 1682, 22,                                                    \
      Sbe::Optional<Sbe::Enumeration<SecurityTradingStatus>>)                                                      \
    F(applId, ApplID, 1180, 23, Sbe::Int16)                                                                        \
    F(marketSegmentId, MarketSegmentID, 1300, 25, Sbe::UInt8)                                                      \
    F(underlyingProduct, UnderlyingProduct, 462, 26, UNDERLYING_PRODUCT)                                           \
    F(securityExchange, SecurityExchange, 207, 27, Sbe::Text<4>)                                                   \
    F(securityGroup, SecurityGroup, 1151, 31, Sbe::Text<6>)                                                        \
    F(asset, Asset, 6937, 37, Sbe::Text<6>)                                                                        \
    F(symbol, Symbol, 55, 43, Sbe::Text<20>)                                                                       \
    F(securityId, SecurityID, 48, 63, Sbe::Int32)                                                                  \
    F(securityIdSource, SecurityIDSource, 22, Sbe::noOffset, Sbe::Constant<char, '8'>)                             \
    F(securityType, SecurityType, 167, 67, Sbe::Text<6>)                                                           \
    F(cfiCode, CFICode, 461, 73, Sbe::Text<6>)

// Future root, 216 bytes:
// |79 MaturityMonthYear 5 |84 Currency char[3] |87 SettlCurrency char[3] |90 MatchAlgorithm char
// |91 MinTradeVol u32 |95 MaxTradeVol u32 |99 MinPriceIncrement i64 |107 DisplayFactor i64
// |115 MainFraction u8 |116 SubFraction u8 |117 PriceDisplayFormat u8 |118 UnitOfMeasure char[30]
// |148 UnitOfMeasureQty i64 |156 TradingReferencePrice i64 |164 SettlPriceType u8 |165 OpenInterestQty i32
// |169 ClearedVolume i32 |173 HighLimitPrice i64 |181 LowLimitPrice i64 |189 MaxPriceVariation i64
// |197 DecayQuantity i32 |201 DecayStartDate u16 |203 OriginalContractSize i32 |207 ContractMultiplier i32
// |211 ContractMultiplierUnit i8 |212 FlowScheduleType i8 |213 MinPriceIncrementAmount i64
// |221 UserDefinedInstrument char |222 TradingReferenceDate u16 |224
#define QUARN_CME_FUTURE_ROOT(F, G)                                                                                \
    QUARN_CME_DEFINITION_HEAD(F, Sbe::UInt8)                                                                       \
    F(maturityMonthYear, MaturityMonthYear, 200, 79, Sbe::Optional<Sbe::Maturity>)                                 \
    F(currency, Currency, 15, 84, Sbe::Text<3>)                                                                    \
    F(settlCurrency, SettlCurrency, 120, 87, Sbe::Text<3>)                                                         \
    F(matchAlgorithm, MatchAlgorithm, 1142, 90, Sbe::Char)                                                         \
    F(minTradeVol, MinTradeVol, 562, 91, Sbe::UInt32)                                                              \
    F(maxTradeVol, MaxTradeVol, 1140, 95, Sbe::UInt32)                                                             \
    F(minPriceIncrement, MinPriceIncrement, 969, 99, Sbe::Price<G>)                                                \
    F(displayFactor, DisplayFactor, 9787, 107, Sbe::Price<G>)                                                      \
    F(mainFraction, MainFraction, 37702, 115, Sbe::Optional<Sbe::UInt8>)                                           \
    F(subFraction, SubFraction, 37703, 116, Sbe::Optional<Sbe::UInt8>)                                             \
    F(priceDisplayFormat, PriceDisplayFormat, 9800, 117, Sbe::Optional<Sbe::UInt8>)                                \
    F(unitOfMeasure, UnitOfMeasure, 996, 118, Sbe::Text<30>)                                                       \
    F(unitOfMeasureQty, UnitOfMeasureQty, 1147, 148, Sbe::Optional<Sbe::Price<G>>)                                 \
    F(tradingReferencePrice, TradingReferencePrice, 1150, 156, Sbe::Optional<Sbe::Price<G>>)                       \
    F(settlPriceType, SettlPriceType, 731, 164, Sbe::BitSet<SettlPriceType>)                                       \
    F(openInterestQty, OpenInterestQty, 5792, 165, Sbe::Optional<Sbe::Int32>)                                      \
    F(clearedVolume, ClearedVolume, 5791, 169, Sbe::Optional<Sbe::Int32>)                                          \
    F(highLimitPrice, HighLimitPrice, 1149, 173, Sbe::Optional<Sbe::Price<G>>)                                     \
    F(lowLimitPrice, LowLimitPrice, 1148, 181, Sbe::Optional<Sbe::Price<G>>)                                       \
    F(maxPriceVariation, MaxPriceVariation, 1143, 189, Sbe::Optional<Sbe::Price<G>>)                               \
    F(decayQuantity, DecayQuantity, 5818, 197, Sbe::Optional<Sbe::Int32>)                                         \
    F(decayStartDate, DecayStartDate, 5819, 201, Sbe::Optional<Sbe::LocalMktDate>)                                 \
    F(originalContractSize, OriginalContractSize, 5849, 203, Sbe::Optional<Sbe::Int32>)                            \
    F(contractMultiplier, ContractMultiplier, 231, 207, Sbe::Optional<Sbe::Int32>)                                 \
    F(contractMultiplierUnit, ContractMultiplierUnit, 1435, 211, Sbe::Optional<Sbe::Int8>)                         \
    F(flowScheduleType, FlowScheduleType, 1439, 212, Sbe::Optional<Sbe::Int8>)                                     \
    F(minPriceIncrementAmount, MinPriceIncrementAmount, 1146, 213, Sbe::Optional<Sbe::Price<G>>)                   \
    F(userDefinedInstrument, UserDefinedInstrument, 9779, 221, Sbe::Char)                                          \
    F(tradingReferenceDate, TradingReferenceDate, 5796, 222, Sbe::Optional<Sbe::LocalMktDate>)

// Spread root, 195 bytes:
// |79 MaturityMonthYear 5 |84 Currency char[3] |87 SecuritySubType char[5] |92 UserDefinedInstrument char
// |93 MatchAlgorithm char |94 MinTradeVol u32 |98 MaxTradeVol u32 |102 MinPriceIncrement i64
// |110 DisplayFactor i64 |118 PriceDisplayFormat u8 |119 PriceRatio i64 |127 TickRule i8
// |128 UnitOfMeasure char[30] |158 TradingReferencePrice i64 |166 SettlPriceType u8 |167 OpenInterestQty i32
// |171 ClearedVolume i32 |175 HighLimitPrice i64 |183 LowLimitPrice i64 |191 MaxPriceVariation i64
// |199 MainFraction u8 |200 SubFraction u8 |201 TradingReferenceDate u16 |203
#define QUARN_CME_SPREAD_ROOT(F, G)                                                                                \
    QUARN_CME_DEFINITION_HEAD(F, Sbe::Optional<Sbe::UInt8>)                                                        \
    F(maturityMonthYear, MaturityMonthYear, 200, 79, Sbe::Optional<Sbe::Maturity>)                                 \
    F(currency, Currency, 15, 84, Sbe::Text<3>)                                                                    \
    F(securitySubType, SecuritySubType, 762, 87, Sbe::Text<5>)                                                     \
    F(userDefinedInstrument, UserDefinedInstrument, 9779, 92, Sbe::Char)                                           \
    F(matchAlgorithm, MatchAlgorithm, 1142, 93, Sbe::Char)                                                         \
    F(minTradeVol, MinTradeVol, 562, 94, Sbe::UInt32)                                                              \
    F(maxTradeVol, MaxTradeVol, 1140, 98, Sbe::UInt32)                                                             \
    F(minPriceIncrement, MinPriceIncrement, 969, 102, Sbe::OptionalIf<!G::first_, Sbe::Price<G>>)                  \
    F(displayFactor, DisplayFactor, 9787, 110, Sbe::Price<G>)                                                      \
    F(priceDisplayFormat, PriceDisplayFormat, 9800, 118, Sbe::Optional<Sbe::UInt8>)                                \
    F(priceRatio, PriceRatio, 5770, 119, Sbe::Optional<Sbe::Price<G>>)                                             \
    F(tickRule, TickRule, 6350, 127, Sbe::Optional<Sbe::Int8>)                                                     \
    F(unitOfMeasure, UnitOfMeasure, 996, 128, Sbe::Text<30>)                                                       \
    F(tradingReferencePrice, TradingReferencePrice, 1150, 158, Sbe::Optional<Sbe::Price<G>>)                       \
    F(settlPriceType, SettlPriceType, 731, 166, Sbe::BitSet<SettlPriceType>)                                       \
    F(openInterestQty, OpenInterestQty, 5792, 167, Sbe::Optional<Sbe::Int32>)                                      \
    F(clearedVolume, ClearedVolume, 5791, 171, Sbe::Optional<Sbe::Int32>)                                          \
    F(highLimitPrice, HighLimitPrice, 1149, 175, Sbe::Optional<Sbe::Price<G>>)                                     \
    F(lowLimitPrice, LowLimitPrice, 1148, 183, Sbe::Optional<Sbe::Price<G>>)                                       \
    F(maxPriceVariation, MaxPriceVariation, 1143, 191, Sbe::Optional<Sbe::Price<G>>)                               \
    F(mainFraction, MainFraction, 37702, 199, Sbe::Optional<Sbe::UInt8>)                                           \
    F(subFraction, SubFraction, 37703, 200, Sbe::Optional<Sbe::UInt8>)                                             \
    F(tradingReferenceDate, TradingReferenceDate, 5796, 201, Sbe::Optional<Sbe::LocalMktDate>)

// Option root, 213 bytes:
// |79 PutOrCall u8 |80 MaturityMonthYear 5 |85 Currency char[3] |88 StrikePrice i64 |96 StrikeCurrency char[3]
// |99 SettlCurrency char[3] |102 MinCabPrice i64 |110 MatchAlgorithm char |111 MinTradeVol u32
// |115 MaxTradeVol u32 |119 MinPriceIncrement i64 |127 MinPriceIncrementAmount i64 |135 DisplayFactor i64
// |143 TickRule i8 |144 MainFraction u8 |145 SubFraction u8 |146 PriceDisplayFormat u8
// |147 UnitOfMeasure char[30] |177 UnitOfMeasureQty i64 |185 TradingReferencePrice i64 |193 SettlPriceType u8
// |194 ClearedVolume i32 |198 OpenInterestQty i32 |202 LowLimitPrice i64 |210 HighLimitPrice i64
// |218 UserDefinedInstrument char |219 TradingReferenceDate u16 |221
#define QUARN_CME_OPTION_ROOT(F, G)                                                                                \
    QUARN_CME_DEFINITION_HEAD(F, Sbe::UInt8)                                                                       \
    F(putOrCall, PutOrCall, 201, 79, Sbe::Enumeration<PutOrCall>)                                                  \
    F(maturityMonthYear, MaturityMonthYear, 200, 80, Sbe::Optional<Sbe::Maturity>)                                 \
    F(currency, Currency, 15, 85, Sbe::Text<3>)                                                                    \
    F(strikePrice, StrikePrice, 202, 88, Sbe::Optional<Sbe::Price<G>>)                                             \
    F(strikeCurrency, StrikeCurrency, 947, 96, Sbe::Text<3>)                                                       \
    F(settlCurrency, SettlCurrency, 120, 99, Sbe::Text<3>)                                                         \
    F(minCabPrice, MinCabPrice, 9850, 102, Sbe::Optional<Sbe::Price<G>>)                                           \
    F(matchAlgorithm, MatchAlgorithm, 1142, 110, Sbe::Char)                                                        \
    F(minTradeVol, MinTradeVol, 562, 111, Sbe::UInt32)                                                             \
    F(maxTradeVol, MaxTradeVol, 1140, 115, Sbe::UInt32)                                                            \
    F(minPriceIncrement, MinPriceIncrement, 969, 119, Sbe::Optional<Sbe::Price<G>>)                                \
    F(minPriceIncrementAmount, MinPriceIncrementAmount, 1146, 127, Sbe::Optional<Sbe::Price<G>>)                   \
    F(displayFactor, DisplayFactor, 9787, 135, Sbe::Price<G>)                                                      \
    F(tickRule, TickRule, 6350, 143, Sbe::Optional<Sbe::Int8>)                                                     \
    F(mainFraction, MainFraction, 37702, 144, Sbe::Optional<Sbe::UInt8>)                                           \
    F(subFraction, SubFraction, 37703, 145, Sbe::Optional<Sbe::UInt8>)                                             \
    F(priceDisplayFormat, PriceDisplayFormat, 9800, 146, Sbe::Optional<Sbe::UInt8>)                                \
    F(unitOfMeasure, UnitOfMeasure, 996, 147, Sbe::Text<30>)                                                       \
    F(unitOfMeasureQty, UnitOfMeasureQty, 1147, 177, Sbe::Optional<Sbe::Price<G>>)                                 \
    F(tradingReferencePrice, TradingReferencePrice, 1150, 185, Sbe::Optional<Sbe::Price<G>>)                       \
    F(settlPriceType, SettlPriceType, 731, 193, Sbe::BitSet<SettlPriceType>)                                       \
    F(clearedVolume, ClearedVolume, 5791, 194, Sbe::Optional<Sbe::Int32>)                                          \
    F(openInterestQty, OpenInterestQty, 5792, 198, Sbe::Optional<Sbe::Int32>)                                      \
    F(lowLimitPrice, LowLimitPrice, 1148, 202, Sbe::Optional<Sbe::Price<G>>)                                       \
    F(highLimitPrice, HighLimitPrice, 1149, 210, Sbe::Optional<Sbe::Price<G>>)                                     \
    F(userDefinedInstrument, UserDefinedInstrument, 9779, 218, Sbe::Char)                                          \
    F(tradingReferenceDate, TradingReferenceDate, 5796, 219, Sbe::Optional<Sbe::LocalMktDate>)

// Events entry, 9 bytes: |0 EventType u8 |1 EventTime u64 |
#define QUARN_CME_EVENTS_ENTRY(F, G)                                                                               \
    F(eventType, EventType, 865, 0, Sbe::Enumeration<EventType>)                                                   \
    F(eventTime, EventTime, 1145, 1, Sbe::UtcTimestamp)

// Feed types entry, 4 bytes: |0 MDFeedType char[3] |3 MarketDepth i8 |
#define QUARN_CME_FEED_TYPES_ENTRY(F, G)                                                                           \
    F(feedType, MDFeedType, 1022, 0, Sbe::Text<3>)                                                                 \
    F(marketDepth, MarketDepth, 264, 3, Sbe::Int8)

// Instrument attribute entry, 4 bytes (InstAttribType is the constant 24):
// |0 InstAttribValue u32 |
#define QUARN_CME_INST_ATTRIB_ENTRY(F, G)                                                                          \
    F(instAttribType, InstAttribType, 871, Sbe::noOffset, Sbe::Constant<signed char, 24>)                          \
    F(instAttribValue, InstAttribValue, 872, 0, Sbe::BitSet<InstAttribValue>)

// Lot type rules entry, 5 bytes: |0 LotType i8 |1 MinLotSize i32 (DecimalQty) |
#define QUARN_CME_LOT_TYPE_RULES_ENTRY(F, G)                                                                       \
    F(lotType, LotType, 1093, 0, Sbe::Int8)                                                                        \
    F(minLotSize, MinLotSize, 1231, 1, Sbe::Optional<Sbe::DecimalQuantity>)

// Legs entry, 18 bytes (LegSecurityIDSource is the constant '8'):
// |0 LegSecurityID i32 |4 LegSide u8 |5 LegRatioQty i8 |6 LegPrice i64 |14 LegOptionDelta i32 (DecimalQty) |
#define QUARN_CME_LEGS_ENTRY(F, G)                                                                                 \
    F(legSecurityId, LegSecurityID, 602, 0, Sbe::Int32)                                                            \
    F(legSecurityIdSource, LegSecurityIDSource, 603, Sbe::noOffset, Sbe::Constant<char, '8'>)                      \
    F(legSide, LegSide, 624, 4, Sbe::Enumeration<LegSide>)                                                         \
    F(legRatioQty, LegRatioQty, 623, 5, Sbe::Int8)                                                                 \
    F(legPrice, LegPrice, 566, 6, Sbe::Optional<Sbe::Price<G>>)                                                    \
    F(legOptionDelta, LegOptionDelta, 1017, 14, Sbe::Optional<Sbe::DecimalQuantity>)

// Underlyings entry, 24 bytes (UnderlyingSecurityIDSource is the constant '8'):
// |0 UnderlyingSecurityID i32 |4 UnderlyingSymbol char[20] |
#define QUARN_CME_UNDERLYINGS_ENTRY(F, G)                                                                          \
    F(underlyingSecurityId, UnderlyingSecurityID, 309, 0, Sbe::Int32)                                              \
    F(underlyingSecurityIdSource, UnderlyingSecurityIDSource, 305, Sbe::noOffset, Sbe::Constant<char, '8'>)        \
    F(underlyingSymbol, UnderlyingSymbol, 311, 4, Sbe::Text<20>)

// Related instruments entry, 24 bytes (RelatedSecurityIDSource is the constant '8'):
// |0 RelatedSecurityID i32 |4 RelatedSymbol char[20] |
#define QUARN_CME_RELATED_INSTRUMENTS_ENTRY(F, G)                                                                  \
    F(relatedSecurityId, RelatedSecurityID, 1650, 0, Sbe::Int32)                                                   \
    F(relatedSecurityIdSource, RelatedSecurityIDSource, 1651, Sbe::noOffset, Sbe::Constant<char, '8'>)             \
    F(relatedSymbol, RelatedSymbol, 1649, 4, Sbe::Text<20>)

#define QUARN_CME_DEFINITION_COMMON_GROUPS(X, M, G)                                                                \
    X(M, G, 1, events, Events, EventsEntry, 864, GroupSize, QUARN_CME_EVENTS_ENTRY)                                \
    X(M, G, 2, feedTypes, FeedTypes, FeedTypesEntry, 1141, GroupSize, QUARN_CME_FEED_TYPES_ENTRY)                  \
    X(M, G, 3, instAttrib, InstAttrib, InstAttribEntry, 870, GroupSize, QUARN_CME_INST_ATTRIB_ENTRY)               \
    X(M, G, 4, lotTypeRules, LotTypeRules, LotTypeRulesEntry, 1234, GroupSize, QUARN_CME_LOT_TYPE_RULES_ENTRY)

#define QUARN_CME_FUTURE_GROUPS(X, M, G) QUARN_CME_DEFINITION_COMMON_GROUPS(X, M, G)

#define QUARN_CME_SPREAD_GROUPS(X, M, G)                                                                           \
    QUARN_CME_DEFINITION_COMMON_GROUPS(X, M, G)                                                                    \
    X(M, G, 5, legs, Legs, LegsEntry, 555, GroupSize, QUARN_CME_LEGS_ENTRY)

#define QUARN_CME_OPTION_GROUPS(X, M, G)                                                                           \
    QUARN_CME_DEFINITION_COMMON_GROUPS(X, M, G)                                                                    \
    X(M, G, 5, underlyings, Underlyings, UnderlyingsEntry, 711, GroupSize, QUARN_CME_UNDERLYINGS_ENTRY)            \
    X(M, G, 6, relatedInstruments, RelatedInstruments, RelatedInstrumentsEntry, 1647, GroupSize,                   \
      QUARN_CME_RELATED_INSTRUMENTS_ENTRY)

namespace Quarn::CME::Telq
{

QUARN_CME_MESSAGE_VIEW(InstrumentDefinitionFuture27, 27, "d", FirstGeneration, QUARN_CME_FUTURE_ROOT,
                       QUARN_CME_FUTURE_GROUPS)
QUARN_CME_MESSAGE_VIEW(InstrumentDefinitionFuture54, 54, "d", SecondGeneration, QUARN_CME_FUTURE_ROOT,
                       QUARN_CME_FUTURE_GROUPS)

QUARN_CME_MESSAGE_VIEW(InstrumentDefinitionSpread29, 29, "d", FirstGeneration, QUARN_CME_SPREAD_ROOT,
                       QUARN_CME_SPREAD_GROUPS)
QUARN_CME_MESSAGE_VIEW(InstrumentDefinitionSpread56, 56, "d", SecondGeneration, QUARN_CME_SPREAD_ROOT,
                       QUARN_CME_SPREAD_GROUPS)

QUARN_CME_MESSAGE_VIEW(InstrumentDefinitionOption41, 41, "d", FirstGeneration, QUARN_CME_OPTION_ROOT,
                       QUARN_CME_OPTION_GROUPS)
QUARN_CME_MESSAGE_VIEW(InstrumentDefinitionOption55, 55, "d", SecondGeneration, QUARN_CME_OPTION_ROOT,
                       QUARN_CME_OPTION_GROUPS)

}
