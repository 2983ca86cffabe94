/*
 * Appends the name of an enumeration value to a string, with one overload per enumeration. Each
 * overload picks the name in a switch built from the header's value list, then hands it to a
 * shared helper that either appends it or throws for a value that matched no entry.
 */
#include "cme/protocol/Enumerations.h"

#include "cme/protocol/OutOfEnumRange.h"

namespace Quarn::CME::Telq
{

namespace
{

// The wire form of the value, as the out-of-range text shows it: integer-coded
// enumerations as the number of their byte, character-coded ones as the
// character.
template <typename Constant>
void append(std::string& out, const char* name, const char* enumType, std::int32_t value)
{
    // A null name means the switch matched no entry. The cast narrows the 32-bit value to its wire
    // type, so a value that never came from a single byte is reported by its low byte: 300 becomes
    // 44 as unsigned char.
    if (name == nullptr)
        throwOutOfEnumRange<Constant>(enumType, static_cast<Constant>(value));
    // Reached with a listed value; on the throwing path the string has not been touched.
    out.append(name);
}

}

// The break matters: without it Buy would fall through and end up with the text of the last entry,
// Sell.
#define QUARN_CME_NAME_CASE(name, value)                                                                           \
    case EnumType::name:                                                                                           \
        text = #name;                                                                                              \
        break;

// The text starts as null and the switch has no default, so an unlisted value reaches the helper
// as null. The value converts to a plain 32-bit integer there, which lets one helper per wire type
// serve all the enumerations.
#define QUARN_CME_TO_STR(Type, LIST, Constant)                                                                     \
    void toStr(std::string& out, Type::Enum value)                                                                 \
    {                                                                                                              \
        using EnumType = Type;                                                                                     \
        const char* text = nullptr;                                                                                \
        switch (value)                                                                                             \
        {                                                                                                          \
            LIST(QUARN_CME_NAME_CASE)                                                                              \
        }                                                                                                          \
        append<Constant>(out, text, #Type, value);                                                                 \
    }

// The wire types are spelled out here and not taken from QUARN_CME_ENUMERATIONS, so a type changed
// in that table must be changed here as well.
QUARN_CME_TO_STR(AggressorSide, QUARN_CME_AGGRESSOR_SIDE, unsigned char)
QUARN_CME_TO_STR(EventType, QUARN_CME_EVENT_TYPE, unsigned char)
QUARN_CME_TO_STR(HaltReason, QUARN_CME_HALT_REASON, unsigned char)
QUARN_CME_TO_STR(LegSide, QUARN_CME_LEG_SIDE, unsigned char)
QUARN_CME_TO_STR(UpdateAction, QUARN_CME_UPDATE_ACTION, unsigned char)
QUARN_CME_TO_STR(OpenCloseSettlFlag, QUARN_CME_OPEN_CLOSE_SETTL_FLAG, unsigned char)
QUARN_CME_TO_STR(OrderUpdateAction, QUARN_CME_ORDER_UPDATE_ACTION, unsigned char)
QUARN_CME_TO_STR(PutOrCall, QUARN_CME_PUT_OR_CALL, unsigned char)
QUARN_CME_TO_STR(SecurityTradingEvent, QUARN_CME_SECURITY_TRADING_EVENT, unsigned char)
QUARN_CME_TO_STR(SecurityTradingStatus, QUARN_CME_SECURITY_TRADING_STATUS, unsigned char)
QUARN_CME_TO_STR(EntryType, QUARN_CME_ENTRY_TYPE, char)
QUARN_CME_TO_STR(EntryTypeBook, QUARN_CME_ENTRY_TYPE_BOOK, char)
QUARN_CME_TO_STR(EntryTypeDailyStatistics, QUARN_CME_ENTRY_TYPE_DAILY_STATISTICS, char)
QUARN_CME_TO_STR(EntryTypeStatistics, QUARN_CME_ENTRY_TYPE_STATISTICS, char)
QUARN_CME_TO_STR(SecurityUpdateAction, QUARN_CME_SECURITY_UPDATE_ACTION, char)

}
