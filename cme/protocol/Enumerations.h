// The MDP 3.0 enumerations and their readable names.
//
// Each enumeration is a struct with a nested Enum of fixed 32-bit underlying
// type, so any wire byte widened into it is a valid value of the type, named
// or not. Integer-coded enumerations carry an unsigned byte; character-coded
// ones an ASCII character, the enumerator's value being its code
// (EntryTypeBook::Bid is '0'). The lists below are the single source of the
// enumerators and of the names toStr writes.
//
// toStr appends the value's name and writes nothing else; a value outside the
// list appends nothing and throws std::out_of_range naming the enumeration
// and the value.
//
// Thread safety: values and reentrant functions.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

// Integer-coded.
#define QUARN_CME_AGGRESSOR_SIDE(V) V(NoAggressor, 0) V(Buy, 1) V(Sell, 2)
// Zero is not listed, so a zeroed value has no name, and neither has 6, which lies between the two
// entries.
#define QUARN_CME_EVENT_TYPE(V) V(Activation, 5) V(LastEligibleTradeDate, 7)
// Unknown is an ordinary listed value: 5 is written as "Unknown" and does not throw, while 7 is
// outside the list and does.
#define QUARN_CME_HALT_REASON(V)                                                                                   \
    V(GroupSchedule, 0)                                                                                            \
    V(SurveillanceIntervention, 1)                                                                                 \
    V(MarketEvent, 2)                                                                                              \
    V(InstrumentActivation, 3)                                                                                     \
    V(InstrumentExpiration, 4)                                                                                     \
    V(Unknown, 5)                                                                                                  \
    V(RecoveryInProcess, 6)
// Buy and sell have the same numbers as in AggressorSide, 1 and 2, but there is no entry for 0
// here, so a zeroed leg side throws where a zeroed aggressor side is written as "NoAggressor".
#define QUARN_CME_LEG_SIDE(V) V(BuySide, 1) V(SellSide, 2)
// The numbers run from 0 to 5 without a gap. New and Delete appear again in OrderUpdateAction;
// this is possible because each enumeration sits in its own struct.
#define QUARN_CME_UPDATE_ACTION(V)                                                                                 \
    V(New, 0) V(Change, 1) V(Delete, 2) V(DeleteThru, 3) V(DeleteFrom, 4) V(Overlay, 5)
// Just 0 and 5 are listed; the values 1 to 4 between them throw when written as text.
#define QUARN_CME_OPEN_CLOSE_SETTL_FLAG(V) V(DailyOpenPrice, 0) V(IndicativeOpeningPrice, 5)
// The numbers match the first three of UpdateAction, but 1 is named "Update" here and "Change"
// there, and 3 is DeleteThru there and unlisted here. Keep the two types apart when converting a
// raw byte.
#define QUARN_CME_ORDER_UPDATE_ACTION(V) V(New, 0) V(Update, 1) V(Delete, 2)
// Zero is a real value here: a zeroed field reads as Put. The list has no entry for neither, so
// code that needs that state must hold it elsewhere.
#define QUARN_CME_PUT_OR_CALL(V) V(Put, 0) V(Call, 1)
// These are separate codes and not bit flags: 5 is ImpliedMatchingON, not NoCancel (1) combined
// with ResetStatistics (4). Test them with equality. The values 2 and 3 are unlisted.
#define QUARN_CME_SECURITY_TRADING_EVENT(V)                                                                        \
    V(NoEvent, 0) V(NoCancel, 1) V(ResetStatistics, 4) V(ImpliedMatchingON, 5) V(ImpliedMatchingOFF, 6)
// The codes are sparse, so a range check such as 2 to 26 would accept unlisted values like 3 and
// miss NoChange at 103. The largest, 103, still fits the unsigned byte of the wire type. The
// enumerator's spelling is also the text written, so correcting the capitals in UnknownorInvalid
// would change the output.
#define QUARN_CME_SECURITY_TRADING_STATUS(V)                                                                       \
    V(TradingHalt, 2)                                                                                              \
    V(Close, 4)                                                                                                    \
    V(NewPriceIndication, 15)                                                                                      \
    V(ReadyToTrade, 17)                                                                                            \
    V(NotAvailableForTrading, 18)                                                                                  \
    V(UnknownorInvalid, 20)                                                                                        \
    V(PreOpen, 21)                                                                                                 \
    V(PreCross, 24)                                                                                                \
    V(Cross, 25)                                                                                                   \
    V(PostClose, 26)                                                                                               \
    V(NoChange, 103)

// Character-coded.
#define QUARN_CME_ENTRY_TYPE(V)                                                                                    \
    V(Bid, '0')                                                                                                    \
    V(Offer, '1')                                                                                                  \
    V(Trade, '2')                                                                                                  \
    V(OpenPrice, '4')                                                                                              \
    V(SettlementPrice, '6')                                                                                        \
    V(TradingSessionHighPrice, '7')                                                                                \
    V(TradingSessionLowPrice, '8')                                                                                 \
    V(ClearedVolume, 'B')                                                                                          \
    V(OpenInterest, 'C')                                                                                           \
    V(ImpliedBid, 'E')                                                                                             \
    V(ImpliedOffer, 'F')                                                                                           \
    V(BookReset, 'J')                                                                                              \
    V(SessionHighBid, 'N')                                                                                         \
    V(SessionLowOffer, 'O')                                                                                        \
    V(FixingPrice, 'W')                                                                                            \
    V(ElectronicVolume, 'e')                                                                                       \
    V(ThresholdLimitsandPriceBandVariation, 'g')
// A subset of EntryType with the same characters and the same names, so a listed value gives the
// same text through either type. A character that is valid there but missing here, such as '2' for
// Trade, throws when written through this type.
#define QUARN_CME_ENTRY_TYPE_BOOK(V)                                                                               \
    V(Bid, '0') V(Offer, '1') V(ImpliedBid, 'E') V(ImpliedOffer, 'F') V(BookReset, 'J')
// Also a subset of EntryType with matching names. The codes are case-sensitive: 'B' is
// ClearedVolume, while 'b' is not listed.
#define QUARN_CME_ENTRY_TYPE_DAILY_STATISTICS(V)                                                                   \
    V(SettlementPrice, '6') V(ClearedVolume, 'B') V(OpenInterest, 'C') V(FixingPrice, 'W')
// The characters are shared with EntryType but most names are not: '7' is "HighTrade" here and
// "TradingSessionHighPrice" there, and 'N' is "HighestBid" here and "SessionHighBid" there.
// OpenPrice, '4', is the same in both. The text of a byte therefore depends on the type it was
// read as.
#define QUARN_CME_ENTRY_TYPE_STATISTICS(V)                                                                         \
    V(OpenPrice, '4') V(HighTrade, '7') V(LowTrade, '8') V(HighestBid, 'N') V(LowestOffer, 'O')
// The values are letter codes, so Delete is 'D' (68) and has nothing in common with the Delete of
// the integer-coded actions, which is 2. Zero is not listed.
#define QUARN_CME_SECURITY_UPDATE_ACTION(V) V(Add, 'A') V(Delete, 'D') V(Modify, 'M')

// Every enumeration: (struct, value list, wire type). The wire type is
// unsigned char for integer-coded enumerations and char for character-coded
// ones; it decides how a value is written as a number or a character.
#define QUARN_CME_ENUMERATIONS(X)                                                                                  \
    X(AggressorSide, QUARN_CME_AGGRESSOR_SIDE, unsigned char)                                                      \
    X(EventType, QUARN_CME_EVENT_TYPE, unsigned char)                                                              \
    X(HaltReason, QUARN_CME_HALT_REASON, unsigned char)                                                            \
    X(LegSide, QUARN_CME_LEG_SIDE, unsigned char)                                                                  \
    X(UpdateAction, QUARN_CME_UPDATE_ACTION, unsigned char)                                                        \
    X(OpenCloseSettlFlag, QUARN_CME_OPEN_CLOSE_SETTL_FLAG, unsigned char)                                          \
    X(OrderUpdateAction, QUARN_CME_ORDER_UPDATE_ACTION, unsigned char)                                             \
    X(PutOrCall, QUARN_CME_PUT_OR_CALL, unsigned char)                                                             \
    X(SecurityTradingEvent, QUARN_CME_SECURITY_TRADING_EVENT, unsigned char)                                       \
    X(SecurityTradingStatus, QUARN_CME_SECURITY_TRADING_STATUS, unsigned char)                                     \
    X(EntryType, QUARN_CME_ENTRY_TYPE, char)                                                                       \
    X(EntryTypeBook, QUARN_CME_ENTRY_TYPE_BOOK, char)                                                              \
    X(EntryTypeDailyStatistics, QUARN_CME_ENTRY_TYPE_DAILY_STATISTICS, char)                                       \
    X(EntryTypeStatistics, QUARN_CME_ENTRY_TYPE_STATISTICS, char)                                                  \
    X(SecurityUpdateAction, QUARN_CME_SECURITY_UPDATE_ACTION, char)

// The enumerator list: all of (name, value).
#define QUARN_CME_ENUMERATOR(name, value) name = value,
// The nested Enum is unscoped: its names are reached as Type::name and its values convert to
// integers without a cast, while the struct keeps equal names of different enumerations from
// clashing. The enumerator list ends in a comma, which C++ allows. Wire is not used in this
// expansion; the parameter is there because the table passes three arguments to whatever macro it
// is given.
#define QUARN_CME_ENUMERATION(Type, LIST, Wire)                                                                    \
    struct QUARN_API Type                                                                                          \
    {                                                                                                              \
        enum Enum : std::int32_t                                                                                   \
        {                                                                                                          \
            LIST(QUARN_CME_ENUMERATOR)                                                                             \
        };                                                                                                         \
    };                                                                                                             \
    QUARN_API void toStr(std::string& out, Type::Enum value);

namespace Quarn::CME::Telq
{

// Each table entry becomes a struct and a toStr overload chosen by its Enum type, so passing a
// plain integer does not compile. The expansion stands inside the namespace because the macros
// carry no qualification. The value lists and the table stay defined after this header, since the
// files that build the name lookups expand them again; just the two helper macros are removed.
QUARN_CME_ENUMERATIONS(QUARN_CME_ENUMERATION)

}

#undef QUARN_CME_ENUMERATION
#undef QUARN_CME_ENUMERATOR
