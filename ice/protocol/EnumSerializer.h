// Every name table of the ICE enumerations (internal to the library), for
// code that walks them all. The tables themselves, their lookups and the
// failure of a name not in them are in EnumText.h; each table is defined in
// the source file of the header that lists its rows (Enumerations.cpp,
// TcpSessionCodes.cpp, Error.cpp).
//
// Thread safety: the tables are constant data; everything here is reentrant.
#pragma once

#include "ice/protocol/EnumText.h"
#include "ice/protocol/Enumerations.h"
#include "ice/protocol/Error.h"
#include "ice/protocol/TcpSessionCodes.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Every enumeration with a name table and a deserialize, for code that walks
// them all: those of message and settings fields, then the calendar ones.
#define QUARN_ICE_ENUMERATIONS(X) QUARN_ICE_FIELD_ENUMERATIONS(X) X(Months) X(DaysOfWeek)
#define QUARN_ICE_FIELD_ENUMERATIONS(X)                                                                                \
    X(Side)                                                                                                            \
    X(AggressorSide)                                                                                                   \
    X(SecurityType)                                                                                                    \
    X(SettlementType)                                                                                                  \
    X(OptionType)                                                                                                      \
    X(OptionsStyle)                                                                                                    \
    X(OptionsExpirationType)                                                                                           \
    X(TradeInvestigationStatus)                                                                                        \
    X(OffMarketTradeType)                                                                                              \
    X(TradeExtraFlags)                                                                                                 \
    X(AddModifyOrderExtraFlags)                                                                                        \
    X(TradingStatus)                                                                                                   \
    X(MarketEventType)                                                                                                 \
    X(MarkerIndexPricesStatus)                                                                                         \
    X(StartOrEnd)                                                                                                      \
    X(EventCode)                                                                                                       \
    X(IPLBoundViolation)                                                                                               \
    X(SystemPricedLegType)                                                                                             \
    X(LoginResult)                                                                                                     \
    X(ErrorResponseCode)                                                                                               \
    X(ExchangeSilo)                                                                                                    \
    X(StrategyPreference)                                                                                              \
    X(FixingTransitionStatus)                                                                                          \
    X(BlockType)                                                                                                       \
    X(MarketTransparencyType)                                                                                          \
    X(MulticastChannelGroupType)                                                                                       \
    X(BookDepth)                                                                                                       \
    X(MarketSubType)                                                                                                   \
    X(SecuritySubType)

#define QUARN_ICE_DECLARE_NAMED_CONSTANTS(Type)                                                                        \
    template <> NamedConstantTable EnumSerializer<Type>::namedConstants() noexcept;

QUARN_ICE_ENUMERATIONS(QUARN_ICE_DECLARE_NAMED_CONSTANTS)
QUARN_ICE_DECLARE_NAMED_CONSTANTS(KnownErrors)
QUARN_ICE_DECLARE_NAMED_CONSTANTS(KnownWarnings)

}
}
}
}
