// The MDP 3.0 bit sets: MatchEventIndicator, SettlPriceType, InstAttribValue.
//
// Each is a small value over the wire bits (bit 0 is the least significant),
// with a test per named bit and the raw value. toStr appends the names of the
// set bits in ascending order, comma-separated in brackets ("[LastTradeMsg,
// EndOfEvent]"); bits without a name are skipped, so 0 renders as "[]".
// The lists below are the single source of masks, tests and names.
//
// Thread safety: values and reentrant functions.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

// (Name as printed, test method, bit number)
#define QUARN_CME_MATCH_EVENT_INDICATOR_BITS(B)                                                                    \
    B(LastTradeMsg, lastTradeMsg, 0)                                                                               \
    B(LastVolumeMsg, lastVolumeMsg, 1)                                                                             \
    B(LastQuoteMsg, lastQuoteMsg, 2)                                                                               \
    B(LastStatsMsg, lastStatsMsg, 3)                                                                               \
    B(LastImpliedMsg, lastImpliedMsg, 4)                                                                           \
    B(RecoveryMsg, recoveryMsg, 5)                                                                                 \
    B(Reserved, reserved, 6)                                                                                       \
    B(EndOfEvent, endOfEvent, 7)

// Bits 5 and 6 have no row, so they get no test method and no text, yet value(), test(mask) and
// the comparisons still see them: 0x60 prints as "[]" but is not equal to 0. NullValue is an
// ordinary row here, and nothing gives it precedence over the other bits: 0x83 prints as
// "[FinalDaily,Actual,NullValue]", and finalDaily() is true for it as well.
#define QUARN_CME_SETTL_PRICE_TYPE_BITS(B)                                                                         \
    B(FinalDaily, finalDaily, 0)                                                                                   \
    B(Actual, actual, 1)                                                                                           \
    B(Rounded, rounded, 2)                                                                                         \
    B(Intraday, intraday, 3)                                                                                       \
    B(ReservedBits, reservedBits, 4)                                                                               \
    B(NullValue, nullValue, 7)

// The rows stop at bit 21, so bits 22 to 31 of the 32-bit value are kept but never printed. Row
// order is print order, because toStr walks the rows as listed: 0x404 has bits 2 and 10 set and
// gives "[BlockTradeEligible,NegativePriceOutrightEligible]". The first column is both the
// enumerator and the printed text, so renaming a row changes the output as well as the code that
// uses the mask. A new row must keep the ascending bit order.
#define QUARN_CME_INST_ATTRIB_VALUE_BITS(B)                                                                        \
    B(ElectronicMatchEligible, electronicMatchEligible, 0)                                                         \
    B(OrderCrossEligible, orderCrossEligible, 1)                                                                   \
    B(BlockTradeEligible, blockTradeEligible, 2)                                                                   \
    B(EFPEligible, efpEligible, 3)                                                                                 \
    B(EBFEligible, ebfEligible, 4)                                                                                 \
    B(EFSEligible, efsEligible, 5)                                                                                 \
    B(EFREligible, efrEligible, 6)                                                                                 \
    B(OTCEligible, otcEligible, 7)                                                                                 \
    B(iLinkIndicativeMassQuotingEligible, ilinkIndicativeMassQuotingEligible, 8)                                   \
    B(NegativeStrikeEligible, negativeStrikeEligible, 9)                                                           \
    B(NegativePriceOutrightEligible, negativePriceOutrightEligible, 10)                                            \
    B(IsFractional, isFractional, 11)                                                                              \
    B(VolatilityQuotedOption, volatilityQuotedOption, 12)                                                          \
    B(RFQCrossEligible, rfqCrossEligible, 13)                                                                      \
    B(ZeroPriceOutrightEligible, zeroPriceOutrightEligible, 14)                                                    \
    B(DecayingProductEligibility, decayingProductEligibility, 15)                                                  \
    B(VariableProductEligibility, variableProductEligibility, 16)                                                  \
    B(DailyProductEligibility, dailyProductEligibility, 17)                                                        \
    B(GTOrdersEligibility, gtOrdersEligibility, 18)                                                                \
    B(ImpliedMatchingEligibility, impliedMatchingEligibility, 19)                                                  \
    B(TriangulationEligible, triangulationEligible, 20)                                                            \
    B(VariableCabEligible, variableCabEligible, 21)

// Makes one enumerator of Bits per row, for example EndOfEvent = 1 << 7 = 128. The enumeration has
// ValueType as its fixed underlying type, so a bit number too high for that type is a compile
// error rather than a lost mask: bit 8 in a std::uint8_t set would need 256. ValueType is looked
// up where the macro is expanded, inside the class.
#define QUARN_CME_BIT_MASK(name, test, bit) name = ValueType(1) << bit,
// Makes one test method per row, reading the mask through the enumerator of the same row. With the
// value 0x81, endOfEvent() computes 0x81 & 0x80 and is true, while lastQuoteMsg() computes 0x81 &
// 0x04 and is false. Enumerators of an unscoped enumeration share the class scope with the
// methods, so the first two columns of a row must differ in spelling, if only in case; the same
// word in both would not compile.
#define QUARN_CME_BIT_TEST(name, test, bit)                                                                        \
    constexpr bool test() const noexcept { return (value_ & name) != 0; }
// Defines a whole bit set class from its name, its wire type and the name of a list macro. LIST is
// expanded twice, first for the masks and then for the tests, so both come from the same rows. The
// value constructor is explicit, so a bare integer neither becomes a set nor compares with one by
// accident. In test(mask) one shared bit is enough: for 0x01, test(0x81) is true, and test(0) is
// false for every value. toStr is only declared here; a further set also needs its own name table
// and definition in BitSets.cpp, or callers fail to link.
#define QUARN_CME_BIT_SET(Type, Value, LIST)                                                                       \
    class QUARN_API Type                                                                                           \
    {                                                                                                              \
    public:                                                                                                        \
        using ValueType = Value;                                                                                   \
        enum Bits : ValueType                                                                                      \
        {                                                                                                          \
            LIST(QUARN_CME_BIT_MASK)                                                                               \
        };                                                                                                         \
                                                                                                                   \
        constexpr Type() noexcept                                                                                  \
            : value_(0)                                                                                            \
        {                                                                                                          \
        }                                                                                                          \
        constexpr explicit Type(ValueType value) noexcept                                                          \
            : value_(value)                                                                                        \
        {                                                                                                          \
        }                                                                                                          \
                                                                                                                   \
        /* The raw wire bits. */                                                                                   \
        constexpr ValueType value() const noexcept { return value_; }                                              \
        /* Whether any bit of `mask` is set. */                                                                    \
        constexpr bool test(ValueType mask) const noexcept { return (value_ & mask) != 0; }                        \
        LIST(QUARN_CME_BIT_TEST)                                                                                   \
                                                                                                                   \
    private:                                                                                                       \
        ValueType value_;                                                                                          \
    };                                                                                                             \
    constexpr bool operator==(Type left, Type right) noexcept { return left.value() == right.value(); }            \
    constexpr bool operator!=(Type left, Type right) noexcept { return left.value() != right.value(); }            \
    QUARN_API void toStr(std::string& out, Type value);

namespace Quarn::CME::Telq
{

// Value must be wide enough for the highest bit of the list: bit 7 fits std::uint8_t, and bit 21
// needs the std::uint32_t of InstAttribValue. The three sets are separate classes, so two of them
// cannot be compared or mixed up, even where both hold one byte. These uses must come before the
// helper macros are undefined at the end of the header. The list macros stay defined, because
// BitSets.cpp expands them again for its name tables.
QUARN_CME_BIT_SET(MatchEventIndicator, std::uint8_t, QUARN_CME_MATCH_EVENT_INDICATOR_BITS)
QUARN_CME_BIT_SET(SettlPriceType, std::uint8_t, QUARN_CME_SETTL_PRICE_TYPE_BITS)
QUARN_CME_BIT_SET(InstAttribValue, std::uint32_t, QUARN_CME_INST_ATTRIB_VALUE_BITS)

}

#undef QUARN_CME_BIT_SET
#undef QUARN_CME_BIT_TEST
#undef QUARN_CME_BIT_MASK
