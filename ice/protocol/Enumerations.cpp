/*
 * Gives the enumerations listed at the end their name tables and the conversions built on them. A
 * row list expands into a constant table and a toString that switches over the same rows, while
 * deserialize hands the table to valueOf, which scans it and throws when no name matches.
 * Converting a value to text therefore never fails, but converting text to a value can.
 */
#include "ice/protocol/Enumerations.h"

#include "ice/protocol/EnumSerializer.h"
#include "ice/protocol/TcpSessionCodes.h"

#include "foundation/Exception.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace EnumText
{

namespace
{

// Equal names under the C library's tolower, byte by byte: what comparing the
// two lower-cased copies gives, without making the copies.
bool equalIgnoringCase(const char* lhs, const char* rhs) noexcept
{
    for (;; ++lhs, ++rhs)
    {
        // The cast matters where char is signed: tolower is defined only for EOF and unsigned char
        // values, so a byte of 0x80 or above must not arrive negative.
        const int l = std::tolower(static_cast<unsigned char>(*lhs));
        const int r = std::tolower(static_cast<unsigned char>(*rhs));
        if (l != r)
            return false;
        // Both texts end here, since the bytes have just compared equal. "buy" against "BUY" gets
        // this far and matches; "buy" against "BUYER" has already failed on NUL against 'e'.
        if (*lhs == '\0')
            return true;
    }
}

}

// Allocates nothing and returns the row's own pointer, so the name lives as long as the table's
// text and the caller must not free it.
const char* nameOf(const NamedConstantTable& table, std::int32_t value) noexcept
{
    for (const NamedConstant& row : table)
    {
        if (row.value == value)
            return row.name;
    }
    return "Unknown";
}

std::int32_t valueOf(const NamedConstantTable& table, const char* text)
{
    if (text == nullptr)
        throw std::invalid_argument("Cannot deserialize an enumeration item from a null text");
    for (const NamedConstant& row : table)
    {
        if (equalIgnoringCase(text, row.name))
            return row.value;
    }
    // Does not return, so no value is needed after it. An empty text also ends here unless a row
    // has an empty name.
    raiseBadConstantError(table, text);
}

void raiseBadConstantError(const NamedConstantTable& table, const char* text)
{
    std::string message = "Bad enumeration item [";
    message += text;
    message += "]. Acceptable values are [";
    // Empty for the first row and a comma from then on, so rows A and B give "[A,B]" and an empty
    // table gives "[]".
    const char* separator = "";
    for (const NamedConstant& row : table)
    {
        message += separator;
        message += row.name;
        separator = ",";
    }
    message += "]. ";
    throw DomainException(message);
}

}

// Repeats the definition in EnumText.h token for token. The preprocessor accepts a redefinition
// only while the two are identical, so a change to one must be made to the other.
#define QUARN_ICE_DEFINE_ENUMERATION(Type, ROWS)                                                                       \
    QUARN_ICE_DEFINE_NAMED_CONSTANTS(Type, ROWS)                                                                       \
    QUARN_ICE_DEFINE_DESERIALIZE(Type)

// Each use defines namedConstants, toString and deserialize for one enumeration, so a row added to
// its list reaches all three. Names are the row identifiers turned into text: renaming an
// enumerator changes both what is printed and what is accepted.
QUARN_ICE_DEFINE_ENUMERATION(Side, QUARN_ICE_SIDE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(AggressorSide, QUARN_ICE_AGGRESSOR_SIDE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(SecurityType, QUARN_ICE_SECURITY_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(SettlementType, QUARN_ICE_SETTLEMENT_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(OptionType, QUARN_ICE_OPTION_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(OptionsStyle, QUARN_ICE_OPTIONS_STYLE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(OptionsExpirationType, QUARN_ICE_OPTIONS_EXPIRATION_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(TradeInvestigationStatus, QUARN_ICE_TRADE_INVESTIGATION_STATUS_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(OffMarketTradeType, QUARN_ICE_OFF_MARKET_TRADE_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(TradeExtraFlags, QUARN_ICE_TRADE_EXTRA_FLAGS_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(AddModifyOrderExtraFlags, QUARN_ICE_ADD_MODIFY_ORDER_EXTRA_FLAGS_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(TradingStatus, QUARN_ICE_TRADING_STATUS_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(MarketEventType, QUARN_ICE_MARKET_EVENT_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(MarkerIndexPricesStatus, QUARN_ICE_MARKER_INDEX_PRICES_STATUS_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(StartOrEnd, QUARN_ICE_START_OR_END_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(EventCode, QUARN_ICE_EVENT_CODE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(IPLBoundViolation, QUARN_ICE_IPL_BOUND_VIOLATION_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(SystemPricedLegType, QUARN_ICE_SYSTEM_PRICED_LEG_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(LoginResult, QUARN_ICE_LOGIN_RESULT_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(ErrorResponseCode, QUARN_ICE_ERROR_RESPONSE_CODE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(ExchangeSilo, QUARN_ICE_EXCHANGE_SILO_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(StrategyPreference, QUARN_ICE_STRATEGY_PREFERENCE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(FixingTransitionStatus, QUARN_ICE_FIXING_TRANSITION_STATUS_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(BlockType, QUARN_ICE_BLOCK_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(MarketTransparencyType, QUARN_ICE_MARKET_TRANSPARENCY_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(MulticastChannelGroupType, QUARN_ICE_MULTICAST_CHANNEL_GROUP_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(BookDepth, QUARN_ICE_BOOK_DEPTH_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(MarketSubType, QUARN_ICE_MARKET_SUB_TYPE_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(Months, QUARN_ICE_MONTHS_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(DaysOfWeek, QUARN_ICE_DAYS_OF_WEEK_ROWS)
QUARN_ICE_DEFINE_ENUMERATION(SecuritySubType, QUARN_ICE_SECURITY_SUB_TYPE_ROWS)

}
}
}
}
