/*
 * Turns the raw bits of a set into text with one shared loop over a constant table of masks and
 * names. The tables are expanded from the header's bit lists, so a bit added there is printed
 * without an edit here. Each toStr overload only picks its table, and the text goes after whatever
 * the string already holds.
 */
#include "cme/protocol/BitSets.h"

namespace Quarn::CME::Telq
{

namespace
{

template <typename Value>
struct BitName
{
    Value mask;
    const char* name;
};

// The braces refuse a mask too wide for Value: bit 8 in a std::uint8_t table does not compile.
#define QUARN_CME_BIT_NAME(name, test, bit) {1ull << bit, #name},

template <typename Value, std::size_t N>
void appendBitNames(std::string& out, Value value, const BitName<Value> (&table)[N])
{
    out.push_back('[');
    bool first = true;
    for (const auto& row : table)
    {
        if ((value & row.mask) == 0)
            continue;
        if (!first)
            out.push_back(',');
        out.append(row.name);
        first = false;
    }
    out.push_back(']');
}

// One row per named bit, in ascending bit order.
constexpr BitName<std::uint8_t> s_matchEventIndicatorNames[] = {
    QUARN_CME_MATCH_EVENT_INDICATOR_BITS(QUARN_CME_BIT_NAME)};
constexpr BitName<std::uint8_t> s_settlPriceTypeNames[] = {QUARN_CME_SETTL_PRICE_TYPE_BITS(QUARN_CME_BIT_NAME)};
constexpr BitName<std::uint32_t> s_instAttribValueNames[] = {QUARN_CME_INST_ATTRIB_VALUE_BITS(QUARN_CME_BIT_NAME)};

}

#undef QUARN_CME_BIT_NAME

void toStr(std::string& out, MatchEventIndicator value)
{
    appendBitNames(out, value.value(), s_matchEventIndicatorNames);
}

void toStr(std::string& out, SettlPriceType value)
{
    appendBitNames(out, value.value(), s_settlPriceTypeNames);
}

void toStr(std::string& out, InstAttribValue value)
{
    appendBitNames(out, value.value(), s_instAttribValueNames);
}

}
