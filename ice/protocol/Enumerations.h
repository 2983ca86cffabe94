// The coded fields of the ICE iMpact messages, subscriptions and TCP settings.
//
// Each enumeration is a struct X holding `enum Enum : std::int32_t` whose
// enumerators are the codes the exchange puts on the wire (a one-character
// code is that character's code, so Side::Bid is '1', that is 49), and two
// static operations:
//
//   X::toString(value)  the name of the value; "Unknown" for any value outside
//                       the table, combinations of flag bits included. Returns
//                       a constant text that lives as long as the library;
//                       never allocates, never throws.
//   X::deserialize(text) the value whose name equals `text` in any mix of
//                       letter case; no blanks are trimmed and no abbreviation
//                       is accepted. Throws Quarn::DomainException
//                       "Bad enumeration item [<text>]. Acceptable values are
//                       [<name>,<name>,...]. " when nothing matches, and
//                       std::invalid_argument for a null text.
//
// Because the underlying type is fixed, every byte read from the wire is a
// valid Enum value, named or not.
//
// The codes of the TCP session replies (LoginResult, ErrorResponseCode) have
// the same shape but serve only inside the library (TcpSessionCodes.h).
//
// Every table is written once below as a list of (name, code) rows; the list
// generates the enumerators here and the name table in Enumerations.cpp. The
// row order is the search order and the order of the names in the failure
// text. No list holds two equal codes or two names that differ only in case.
//
// Thread safety: the tables are constant; all operations are reentrant.
#pragma once

#include "foundation/Export.h"

#include <cstdint>

#define QUARN_ICE_ENUMERATOR(name, code) name = (code),

// Declares the struct of one enumeration from its row list; API is QUARN_API
// for the public ones and empty for those that serve only inside the library.
#define QUARN_ICE_ENUMERATION_WITH(API, Type, ROWS)                                                                    \
    struct API Type                                                                                                    \
    {                                                                                                                  \
        enum Enum : std::int32_t                                                                                       \
        {                                                                                                              \
            ROWS(QUARN_ICE_ENUMERATOR)                                                                                 \
        };                                                                                                             \
        static const char* toString(Enum value) noexcept;                                                              \
        static Enum deserialize(const char* text);                                                                     \
    };
#define QUARN_ICE_ENUMERATION(Type, ROWS) QUARN_ICE_ENUMERATION_WITH(QUARN_API, Type, ROWS)

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Side of an order or price level.
#define QUARN_ICE_SIDE_ROWS(X) X(Undefined, ' ') X(Bid, '1') X(Offer, '2')
QUARN_ICE_ENUMERATION(Side, QUARN_ICE_SIDE_ROWS)

// Aggressor of a trade.
#define QUARN_ICE_AGGRESSOR_SIDE_ROWS(X) X(NoAggressor, ' ') X(Buy, '1') X(Sell, '2')
QUARN_ICE_ENUMERATION(AggressorSide, QUARN_ICE_AGGRESSOR_SIDE_ROWS)

// Kind of markets of a subscription; also the hedges of options strategies.
#define QUARN_ICE_SECURITY_TYPE_ROWS(X)                                                                                \
    X(Undefined, ' ') X(Futures, 'F') X(Options, 'O') X(UdsOptionsMarkets, 'U') X(UdsFuturesMarkets, 'D')
QUARN_ICE_ENUMERATION(SecurityType, QUARN_ICE_SECURITY_TYPE_ROWS)

#define QUARN_ICE_SETTLEMENT_TYPE_ROWS(X) X(Undefined, ' ') X(Financial, '0') X(Physical, '1')
QUARN_ICE_ENUMERATION(SettlementType, QUARN_ICE_SETTLEMENT_TYPE_ROWS)

#define QUARN_ICE_OPTION_TYPE_ROWS(X) X(Undefined, ' ') X(Call, 'C') X(Put, 'P')
QUARN_ICE_ENUMERATION(OptionType, QUARN_ICE_OPTION_TYPE_ROWS)

#define QUARN_ICE_OPTIONS_STYLE_ROWS(X)                                                                                \
    X(Undefined, ' ') X(American, 'A') X(European, 'E') X(None, '0') X(Asian, '3') X(OneTime, '4')
QUARN_ICE_ENUMERATION(OptionsStyle, QUARN_ICE_OPTIONS_STYLE_ROWS)

#define QUARN_ICE_OPTIONS_EXPIRATION_TYPE_ROWS(X) X(Undefined, ' ') X(Monthly, 'M') X(Daily, 'D')
QUARN_ICE_ENUMERATION(OptionsExpirationType, QUARN_ICE_OPTIONS_EXPIRATION_TYPE_ROWS)

#define QUARN_ICE_TRADE_INVESTIGATION_STATUS_ROWS(X)                                                                   \
    X(Undefined, ' ') X(UnderInvestigation, '1') X(InvestigationCompleted, '2')
QUARN_ICE_ENUMERATION(TradeInvestigationStatus, QUARN_ICE_TRADE_INVESTIGATION_STATUS_ROWS)

// Off-market trade kinds. 'G' stands before 'F' on purpose (that is the
// exchange's listing order), and AssetAllocation is the two letters A A packed
// into one code, 0x4141.
#define QUARN_ICE_OFF_MARKET_TRADE_TYPE_ROWS(X)                                                                        \
    X(Regular, ' ')                                                                                                    \
    X(IceEfrp, '2')                                                                                                    \
    X(IceBlk, '3')                                                                                                     \
    X(Basis, '4')                                                                                                      \
    X(GuaranteedCross, '5')                                                                                            \
    X(VolatilityContingent, '6')                                                                                       \
    X(StockContingent, '7')                                                                                            \
    X(CxcEfp, '9')                                                                                                     \
    X(OtherClearingVenue, 'A')                                                                                         \
    X(N2ex, 'D')                                                                                                       \
    X(Efp, 'E')                                                                                                        \
    X(Eex, 'G')                                                                                                        \
    X(EfpEfsContra, 'F')                                                                                               \
    X(Efm, 'I')                                                                                                        \
    X(Efr, 'J')                                                                                                        \
    X(Block, 'K')                                                                                                      \
    X(NgEfpEfs, 'O')                                                                                                   \
    X(Eoo, 'Q')                                                                                                        \
    X(Efs, 'S')                                                                                                        \
    X(Contra, 'T')                                                                                                     \
    X(Cpblk, 'U')                                                                                                      \
    X(BilateralOffExchange, 'V')                                                                                       \
    X(BilateralCrossContra, 'Y')                                                                                       \
    X(AssetAllocation, ('A' << 8) | 'A')
QUARN_ICE_ENUMERATION(OffMarketTradeType, QUARN_ICE_OFF_MARKET_TRADE_TYPE_ROWS)

// Bit flags; a field may carry several, and a combination has no name.
#define QUARN_ICE_TRADE_EXTRA_FLAGS_ROWS(X)                                                                            \
    X(None, 0) X(isRfcCrossing, 1) X(isLegDealOutsideIPL, 2) X(isImplied, 4) X(isVerticalSplit, 8)
QUARN_ICE_ENUMERATION(TradeExtraFlags, QUARN_ICE_TRADE_EXTRA_FLAGS_ROWS)

#define QUARN_ICE_ADD_MODIFY_ORDER_EXTRA_FLAGS_ROWS(X) X(None, 0) X(isModifyOrder, 1)
QUARN_ICE_ENUMERATION(AddModifyOrderExtraFlags, QUARN_ICE_ADD_MODIFY_ORDER_EXTRA_FLAGS_ROWS)

#define QUARN_ICE_TRADING_STATUS_ROWS(X)                                                                               \
    X(Undefined, ' ') X(Open, 'O') X(Close, 'C') X(Expired, 'E') X(PreOpen, '1') X(PreClose, '2') X(Suspended, 'S')
QUARN_ICE_ENUMERATION(TradingStatus, QUARN_ICE_TRADING_STATUS_ROWS)

#define QUARN_ICE_MARKET_EVENT_TYPE_ROWS(X) X(Undefined, ' ') X(ImplicationDisabled, 'A')
QUARN_ICE_ENUMERATION(MarketEventType, QUARN_ICE_MARKET_EVENT_TYPE_ROWS)

#define QUARN_ICE_MARKER_INDEX_PRICES_STATUS_ROWS(X) X(Undefined, ' ') X(Current, 'C') X(Default, 'D') X(Final, 'F')
QUARN_ICE_ENUMERATION(MarkerIndexPricesStatus, QUARN_ICE_MARKER_INDEX_PRICES_STATUS_ROWS)

// Whether a bundle marker opens or closes a bundle.
#define QUARN_ICE_START_OR_END_ROWS(X) X(Undefined, ' ') X(Start, 'S') X(End, 'E')
QUARN_ICE_ENUMERATION(StartOrEnd, QUARN_ICE_START_OR_END_ROWS)

#define QUARN_ICE_EVENT_CODE_ROWS(X) X(Undefined, ' ') X(NormalTrade, '0') X(CancelledTrade, '1') X(AdjustedTrade, '2')
QUARN_ICE_ENUMERATION(EventCode, QUARN_ICE_EVENT_CODE_ROWS)

#define QUARN_ICE_IPL_BOUND_VIOLATION_ROWS(X) X(Undefined, ' ') X(BiddingTooHigh, 'Y') X(AskingTooLow, 'N')
QUARN_ICE_ENUMERATION(IPLBoundViolation, QUARN_ICE_IPL_BOUND_VIOLATION_ROWS)

#define QUARN_ICE_SYSTEM_PRICED_LEG_TYPE_ROWS(X) X(Undefined, ' ') X(SpreadLeg, 'C') X(Leg, 'S')
QUARN_ICE_ENUMERATION(SystemPricedLegType, QUARN_ICE_SYSTEM_PRICED_LEG_TYPE_ROWS)

#define QUARN_ICE_EXCHANGE_SILO_ROWS(X) X(Undefined, ' ') X(ICE, '0') X(Endex, '1') X(LIFFE, '2')
QUARN_ICE_ENUMERATION(ExchangeSilo, QUARN_ICE_EXCHANGE_SILO_ROWS)

// Which strategy definitions a TCP server is asked for; the code is sent as is.
#define QUARN_ICE_STRATEGY_PREFERENCE_ROWS(X) X(Legacy, '0') X(New, '1')
QUARN_ICE_ENUMERATION(StrategyPreference, QUARN_ICE_STRATEGY_PREFERENCE_ROWS)

#define QUARN_ICE_FIXING_TRANSITION_STATUS_ROWS(X) X(Undefined, ' ') X(Closed, 'C') X(Preopen, 'P') X(Lockdown, 'L')
QUARN_ICE_ENUMERATION(FixingTransitionStatus, QUARN_ICE_FIXING_TRANSITION_STATUS_ROWS)

#define QUARN_ICE_BLOCK_TYPE_ROWS(X)                                                                                   \
    X(Undefined, ' ') X(Regular, '0') X(PrivateAndConfidential, '1') X(DelayedPublication, '2') X(LargeInScale, '3')
QUARN_ICE_ENUMERATION(BlockType, QUARN_ICE_BLOCK_TYPE_ROWS)

#define QUARN_ICE_MARKET_TRANSPARENCY_TYPE_ROWS(X) X(ICE, 0) X(Platts, 1)
QUARN_ICE_ENUMERATION(MarketTransparencyType, QUARN_ICE_MARKET_TRANSPARENCY_TYPE_ROWS)

#define QUARN_ICE_MULTICAST_CHANNEL_GROUP_TYPE_ROWS(X)                                                                 \
    X(FuturesRegular, '1') X(FuturesFullImplied, '2') X(OptionsTOB, '3') X(OptionsTop10PL, '4')
QUARN_ICE_ENUMERATION(MulticastChannelGroupType, QUARN_ICE_MULTICAST_CHANNEL_GROUP_TYPE_ROWS)

// Book kind of a subscription: full order depth, five or ten price levels,
// top of book.
#define QUARN_ICE_BOOK_DEPTH_ROWS(X) X(FOD, 0) X(TOP5PL, 1) X(TOP10PL, 2) X(TOB, 3)
QUARN_ICE_ENUMERATION(BookDepth, QUARN_ICE_BOOK_DEPTH_ROWS)

#define QUARN_ICE_MARKET_SUB_TYPE_ROWS(X) X(NonImplied, 0) X(FullImplied, 1)
QUARN_ICE_ENUMERATION(MarketSubType, QUARN_ICE_MARKET_SUB_TYPE_ROWS)

// Calendar month, numbered as in Quarn::Time.
// clang-format off
#define QUARN_ICE_MONTHS_ROWS(X)                                                                                       \
    X(January, 1) X(February, 2) X(March, 3) X(April, 4) X(May, 5) X(June, 6) X(July, 7) X(August, 8)                  \
    X(September, 9) X(October, 10) X(November, 11) X(December, 12)
// clang-format on
QUARN_ICE_ENUMERATION(Months, QUARN_ICE_MONTHS_ROWS)

// Day of the week, 0 = Sunday, numbered as in Quarn::Time.
#define QUARN_ICE_DAYS_OF_WEEK_ROWS(X)                                                                                 \
    X(Sunday, 0) X(Monday, 1) X(Tuesday, 2) X(Wednesday, 3) X(Thursday, 4) X(Friday, 5) X(Saturday, 6)
QUARN_ICE_ENUMERATION(DaysOfWeek, QUARN_ICE_DAYS_OF_WEEK_ROWS)

// Sub-type of product and strategy definitions. The gaps (8, 20, 27 to 32 ...)
// are codes the exchange has not named.
// clang-format off
#define QUARN_ICE_SECURITY_SUB_TYPE_ROWS(X)                                                                            \
    X(NONE, 0) X(CALL, 1) X(PUT, 2) X(FFLY, 3) X(CALLFLY, 4)                                                           \
    X(PUTFLY, 5) X(CALLSPR, 6) X(PUTSPR, 7) X(CALLDIAGSP, 9) X(PUTDIAGSP, 10)                                          \
    X(GUT, 11) X(RATIOCSPR, 12) X(RATIOPSPR, 13) X(IFLY, 14) X(COMBO, 15)                                              \
    X(STRANGLE, 16) X(CALLLADR, 17) X(PUTLADR, 18) X(CALSTRD, 19) X(REVCON, 21)                                        \
    X(STRADDLE, 22) X(FCONDR, 23) X(CALLCONDR, 24) X(PUTCONDR, 25) X(BOX, 26)                                          \
    X(SYN, 33) X(CALLSPRP, 34) X(PUTSPRC, 35) X(CALL3WAY, 36) X(PUT3WAY, 37)                                           \
    X(CALLCALSPR, 38) X(PUTCALSPR, 39) X(ICONDR, 40) X(JROLL, 41) X(RATIOCSPRX, 42)                                    \
    X(RATIOPSPRX, 43) X(SPRVSPX, 44) X(SPRVSCX, 45) X(CALLCALX, 46) X(PUTCALX, 47)                                     \
    X(CALLLADRX, 48) X(PUTLADRX, 49) X(CALLSPRX, 50) X(PUTSPRX, 51) X(STRDX, 53)                                       \
    X(STRGX, 54) X(CALLX, 55) X(PUTX, 56) X(CUST, 58) X(CALSTRDX, 59)                                                  \
    X(CCONDRX, 60) X(PCONDRX, 61) X(CDIAGX, 63) X(PDIAGX, 64) X(CFLYX, 65)                                             \
    X(PFLYX, 66) X(GUTX, 67) X(ICONDRX, 68) X(IFLYX, 69) X(FENCECALL, 70)                                              \
    X(FENCEPUT, 71) X(FENCECALLX, 72) X(FENCEPUTX, 73) X(RATIOCSPR1, 74) X(RATIOPSPR1, 75)                             \
    X(RATIOCSPR1X, 76) X(RATIOPSPR1X, 77) X(DISCSPR, 88) X(LOCSPR, 89) X(PLATDIFSPR, 90)                               \
    X(PLATTSPR, 91) X(OILCRACK, 92) X(BALMOSPR, 93) X(RATIOSPR, 94) X(VOLSPR, 95)                                      \
    X(HEATRATE, 96) X(CRACK, 97) X(COMBOSPR, 98) X(SPR, 99) X(PACK, 100)                                               \
    X(WHTPACK, 101) X(REDPACK, 102) X(GRNPACK, 103) X(BLUPACK, 104) X(GLDPACK, 105)                                    \
    X(PURPACK, 106) X(ORNPACK, 107) X(PNKPACK, 108) X(SILPACK, 109) X(COPPACK, 110)                                    \
    X(CALLLOCSPR, 138) X(PUTLOCSPR, 139) X(CALLLOCSPRX, 140) X(PUTLOCSPRX, 141) X(BNDL, 200)                           \
    X(BNDLY2, 201) X(BNDLY3, 202) X(BNDLY4, 203) X(BNDLY5, 204) X(BNDLY6, 205)                                         \
    X(BNDLY7, 206) X(BNDLY8, 207) X(BNDLY9, 208) X(BNDLY10, 209) X(LOCBMONTH, 300)                                     \
    X(LOCBQUARTER, 301) X(LOCBPERIOD, 302) X(LOCBYEAR, 303) X(BALMO, 400) X(NEXTDAY, 410)                              \
    X(CFD, 411) X(WKND, 412) X(SINGLEDAY, 413) X(CUSTDAILY, 414) X(HOURLY, 415)                                        \
    X(MONTH, 416) X(BALWK, 450) X(KYOTO, 500) X(CUSTMONTHLY, 550) X(NEXTWK, 600)                                       \
    X(PERIOD, 700) X(CUSTDAILYCFD, 711) X(CUSTDAILY7X8, 712) X(CUSTDAILY7X16, 713) X(CUSTDAILY7X6, 714)                \
    X(CUSTDAILYOPX16, 715) X(QTR, 800) X(YEAR, 900)
// clang-format on
QUARN_ICE_ENUMERATION(SecuritySubType, QUARN_ICE_SECURITY_SUB_TYPE_ROWS)

}
}
}
}
