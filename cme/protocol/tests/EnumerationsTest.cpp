/*
 * Checks the names that enumerations and bit sets give to raw wire values, and the exception text
 * for values outside an enumeration's list. The enumeration tables go through one helper that
 * returns either the rendered name or the message of the exception, so good and bad values can
 * share a table. Expected messages are built by a second helper, which keeps the exact wording in
 * one place. The bit set tests cover the order of the names, bits without a name, and the
 * compile-time accessors.
 */
#include "cme/protocol/BitSets.h"
#include "cme/protocol/Enumerations.h"
#include "cme/protocol/OutOfEnumRange.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace
{

using namespace Quarn::CME::Telq;

// Repeats the exact message, including the blank after the final full stop; for AggressorSide and
// 3 it holds "[enumType=AggressorSide,constant=3]. ". A change of the wording in the library has
// to be matched here.
std::string outOfRange(const std::string& type, const std::string& constant)
{
    return "Cannot convert constant to/from text because it's out of a valid range [enumType=" + type
        + ",constant=" + constant + "]. ";
}

// The text appended, or the out-of-range text thrown, for one value; the
// string starts with a marker that must survive either way.
template <typename E>
std::string rendered(int value)
{
    std::string out = "<";
    try
    {
        // The cast accepts any int, which is how the tables get values outside the list, such as 3
        // for AggressorSide, as far as toStr.
        toStr(out, static_cast<typename E::Enum>(value));
    }
    catch (const std::out_of_range& e)
    {
        // The value has to be checked before anything is written: after a failure the caller's
        // string must be as it was.
        EXPECT_EQ(out, "<") << "appended before failing";
        return e.what();
    }
    EXPECT_EQ(out.substr(0, 1), "<");
    return out.substr(1);
}

TEST(Enumerations, NamesAndOutOfRangeValues)
{
    struct Case
    {
        const char* name;
        // Every instantiation of rendered has the same signature, which lets different
        // enumerations share one table.
        std::function<std::string(int)> render;
        // An int holds both kinds of code. Where the wire value is a character the rows pass the
        // literal, so '7' means 55, not 7.
        int value;
        std::string expected;
    };
    // The rows probe the gaps inside the lists as well as their ends: EventType names 5 and 7 but
    // rejects 6. An unknown character code is reported as the character ("G"), an unknown numeric
    // one as a number ("255"). The EntryType variants have lists of their own, so '7' is
    // TradingSessionHighPrice in one and HighTrade in another, and a code must be tested against
    // the right variant.
    const Case cases[] = {
        {"AggressorSide 0", rendered<AggressorSide>, 0, "NoAggressor"},
        {"AggressorSide 2", rendered<AggressorSide>, 2, "Sell"},
        {"AggressorSide 3", rendered<AggressorSide>, 3, outOfRange("AggressorSide", "3")},
        {"AggressorSide null 255", rendered<AggressorSide>, 255, outOfRange("AggressorSide", "255")},
        {"EventType 5", rendered<EventType>, 5, "Activation"},
        {"EventType 7", rendered<EventType>, 7, "LastEligibleTradeDate"},
        {"EventType 6", rendered<EventType>, 6, outOfRange("EventType", "6")},
        {"HaltReason 6", rendered<HaltReason>, 6, "RecoveryInProcess"},
        {"HaltReason 7", rendered<HaltReason>, 7, outOfRange("HaltReason", "7")},
        {"LegSide 1", rendered<LegSide>, 1, "BuySide"},
        {"LegSide 0", rendered<LegSide>, 0, outOfRange("LegSide", "0")},
        {"UpdateAction 5", rendered<UpdateAction>, 5, "Overlay"},
        {"UpdateAction 3", rendered<UpdateAction>, 3, "DeleteThru"},
        {"UpdateAction 6", rendered<UpdateAction>, 6, outOfRange("UpdateAction", "6")},
        {"OpenCloseSettlFlag 5", rendered<OpenCloseSettlFlag>, 5, "IndicativeOpeningPrice"},
        {"OpenCloseSettlFlag 1", rendered<OpenCloseSettlFlag>, 1, outOfRange("OpenCloseSettlFlag", "1")},
        {"OrderUpdateAction 1", rendered<OrderUpdateAction>, 1, "Update"},
        {"OrderUpdateAction 3", rendered<OrderUpdateAction>, 3, outOfRange("OrderUpdateAction", "3")},
        {"PutOrCall 1", rendered<PutOrCall>, 1, "Call"},
        {"PutOrCall 2", rendered<PutOrCall>, 2, outOfRange("PutOrCall", "2")},
        {"SecurityTradingEvent 6", rendered<SecurityTradingEvent>, 6, "ImpliedMatchingOFF"},
        {"SecurityTradingEvent 2", rendered<SecurityTradingEvent>, 2, outOfRange("SecurityTradingEvent", "2")},
        {"SecurityTradingStatus 103", rendered<SecurityTradingStatus>, 103, "NoChange"},
        {"SecurityTradingStatus 20", rendered<SecurityTradingStatus>, 20, "UnknownorInvalid"},
        {"SecurityTradingStatus 3", rendered<SecurityTradingStatus>, 3, outOfRange("SecurityTradingStatus", "3")},
        {"EntryType 7", rendered<EntryType>, '7', "TradingSessionHighPrice"},
        {"EntryType g", rendered<EntryType>, 'g', "ThresholdLimitsandPriceBandVariation"},
        {"EntryType G", rendered<EntryType>, 'G', outOfRange("EntryType", "G")},
        {"EntryType 3", rendered<EntryType>, '3', outOfRange("EntryType", "3")},
        {"EntryTypeBook 0", rendered<EntryTypeBook>, '0', "Bid"},
        {"EntryTypeBook J", rendered<EntryTypeBook>, 'J', "BookReset"},
        {"EntryTypeBook 2 (a trade)", rendered<EntryTypeBook>, '2', outOfRange("EntryTypeBook", "2")},
        {"EntryTypeDailyStatistics W", rendered<EntryTypeDailyStatistics>, 'W', "FixingPrice"},
        {"EntryTypeDailyStatistics 4", rendered<EntryTypeDailyStatistics>, '4',
         outOfRange("EntryTypeDailyStatistics", "4")},
        {"EntryTypeStatistics 7", rendered<EntryTypeStatistics>, '7', "HighTrade"},
        {"EntryTypeStatistics O", rendered<EntryTypeStatistics>, 'O', "LowestOffer"},
        {"EntryTypeStatistics 6", rendered<EntryTypeStatistics>, '6', outOfRange("EntryTypeStatistics", "6")},
        {"SecurityUpdateAction M", rendered<SecurityUpdateAction>, 'M', "Modify"},
        {"SecurityUpdateAction a", rendered<SecurityUpdateAction>, 'a', outOfRange("SecurityUpdateAction", "a")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.render(c.value), c.expected);
    }
}

TEST(Enumerations, EveryByteIsAValueAndRendersOrThrows)
{
    // A wire byte widened into any enumeration either names a value or
    // throws std::out_of_range; nothing else happens.
    for (int byte = 0; byte < 256; ++byte)
    {
        SCOPED_TRACE(byte);
        // rendered catches nothing but std::out_of_range, so any other exception leaves it and
        // fails the test. An empty result would mean that toStr returned without appending a name.
        for (const auto& render : {rendered<UpdateAction>, rendered<SecurityTradingStatus>, rendered<EntryType>,
                                   rendered<EntryTypeBook>, rendered<SecurityUpdateAction>})
            EXPECT_FALSE(render(byte).empty());
    }
}

TEST(Enumerations, OutOfRangeTextForEveryConstantKind)
{
    struct Case
    {
        const char* name;
        // Each row spells out the template argument, because that type decides how the constant is
        // written: char 'Z' as the letter, unsigned char 200 as the number.
        std::function<void()> raise;
        std::string expected;
    };
    const Case cases[] = {
        {"char is the character itself", [] { throwOutOfEnumRange<char>("NetFeedType", 'Z'); },
         outOfRange("NetFeedType", "Z")},
        {"unsigned char is a number", [] { throwOutOfEnumRange<unsigned char>("X", static_cast<unsigned char>(200)); },
         outOfRange("X", "200")},
        {"unsigned int is a number", [] { throwOutOfEnumRange<unsigned int>("BookState", 4000000000u); },
         outOfRange("BookState", "4000000000")},
        {"string unchanged", [] { throwOutOfEnumRange<std::string>("FeedRole", std::string("Tertiary")); },
         outOfRange("FeedRole", "Tertiary")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            c.raise();
            // Reached only when raise returns normally; without it, a row that throws nothing
            // would pass unnoticed.
            ADD_FAILURE() << "did not throw";
        }
        catch (const std::out_of_range& e)
        {
            // One side is a std::string, so this compares the characters and not the pointers.
            EXPECT_EQ(e.what(), c.expected);
        }
    }
}

TEST(Enumerations, OutOfRangeTextEscapesUnprintableConstants)
{
    // A character or text constant from the wire or a file goes into a log
    // line: a control byte must not break it, nor a NUL cut what() short.
    struct Case
    {
        const char* name;
        std::function<std::string()> text;
        std::string expected;
    };
    // An unprintable byte becomes \x and two upper-case hex digits. The doubled backslash in the
    // literals is C++ escaping, so the expected newline text is the four characters \x0A. 0xFF
    // must give exactly two digits, also where char is signed and the byte would widen to a
    // negative number. A backslash is printable and stays single.
    const Case cases[] = {
        {"EntryType newline", [] { return rendered<EntryType>('\n'); }, outOfRange("EntryType", "\\x0A")},
        {"EntryType NUL", [] { return rendered<EntryType>(0); }, outOfRange("EntryType", "\\x00")},
        {"EntryTypeBook byte 0xFF", [] { return rendered<EntryTypeBook>(0xFF); }, outOfRange("EntryTypeBook", "\\xFF")},
        {"SecurityUpdateAction DEL", [] { return rendered<SecurityUpdateAction>(0x7F); },
         outOfRange("SecurityUpdateAction", "\\x7F")},
        {"printable char unchanged, backslash kept", [] { return rendered<EntryType>('\\'); },
         outOfRange("EntryType", "\\")},
        {"string with control bytes",
         []
         {
             try
             {
                 // The length 11 is needed: it counts 3 letters, CR, LF, NUL and 5 more letters.
                 // Without it the constructor would stop at the NUL and the part behind it would
                 // never be tested.
                 throwOutOfEnumRange<std::string>("FeedRole", std::string("Ter\r\n\0tiary", 11));
             }
             catch (const std::out_of_range& e)
             {
                 // Building the string from what() stops at the first NUL, so "tiary" can only
                 // show up here if the NUL was escaped.
                 return std::string(e.what());
             }
             // Has to be a std::string like the return above, since a lambda with a deduced return
             // type needs all its returns to agree.
             return std::string("did not throw");
         },
         outOfRange("FeedRole", "Ter\\x0D\\x0A\\x00tiary")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text(), c.expected);
    }
}

TEST(BitSets, NamesOfTheSetBits)
{
    struct Case
    {
        const char* name;
        // The three lambdas below capture nothing, so they convert to this pointer; each builds
        // its own bit set type from the same unsigned value.
        std::string (*render)(unsigned);
        unsigned value;
        const char* expected;
    };
    const auto mei = [](unsigned v) {
        std::string out;
        toStr(out, MatchEventIndicator(static_cast<std::uint8_t>(v)));
        return out;
    };
    const auto settl = [](unsigned v) {
        std::string out;
        toStr(out, SettlPriceType(static_cast<std::uint8_t>(v)));
        return out;
    };
    const auto attrib = [](unsigned v) {
        std::string out;
        toStr(out, InstAttribValue(v));
        return out;
    };
    // Names come in order from the lowest bit up, separated by commas, and bits without a name are
    // skipped silently. 0x81 is bits 0 and 7, hence LastTradeMsg before EndOfEvent; 0x300100 is
    // bits 8, 20 and 21. InstAttribValue has names for bits 0 to 21, so 0xFFC00000, which sets
    // just bits 22 to 31, gives "[]", the same text as no bits at all.
    const Case cases[] = {
        {"MatchEventIndicator 0x81", mei, 0x81, "[LastTradeMsg,EndOfEvent]"},
        {"MatchEventIndicator 0", mei, 0, "[]"},
        {"MatchEventIndicator 0x40", mei, 0x40, "[Reserved]"},
        {"MatchEventIndicator all", mei, 0xFF,
         "[LastTradeMsg,LastVolumeMsg,LastQuoteMsg,LastStatsMsg,LastImpliedMsg,RecoveryMsg,Reserved,EndOfEvent]"},
        {"SettlPriceType 0x60 (unnamed bits)", settl, 0x60, "[]"},
        {"SettlPriceType 0x81", settl, 0x81, "[FinalDaily,NullValue]"},
        {"SettlPriceType 0x1E", settl, 0x1E, "[Actual,Rounded,Intraday,ReservedBits]"},
        {"InstAttribValue bits 22-31 only", attrib, 0xFFC00000u, "[]"},
        {"InstAttribValue 0x1", attrib, 0x1, "[ElectronicMatchEligible]"},
        {"InstAttribValue 0x300100", attrib, 0x300100,
         "[iLinkIndicativeMassQuotingEligible,TriangulationEligible,VariableCabEligible]"},
        {"InstAttribValue all", attrib, 0xFFFFFFFFu,
         "[ElectronicMatchEligible,OrderCrossEligible,BlockTradeEligible,EFPEligible,EBFEligible,EFSEligible,"
         "EFREligible,OTCEligible,iLinkIndicativeMassQuotingEligible,NegativeStrikeEligible,"
         "NegativePriceOutrightEligible,IsFractional,VolatilityQuotedOption,RFQCrossEligible,"
         "ZeroPriceOutrightEligible,DecayingProductEligibility,VariableProductEligibility,DailyProductEligibility,"
         "GTOrdersEligibility,ImpliedMatchingEligibility,TriangulationEligible,VariableCabEligible]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.render(c.value), c.expected);
    }
}

TEST(BitSets, TextIsAppended)
{
    std::string out = "MatchEventIndicator(5799)=";
    // 0x84 is 0x80 + 0x04, bits 7 and 2. The names must follow the label already in the string.
    toStr(out, MatchEventIndicator(0x84));
    EXPECT_EQ(out, "MatchEventIndicator(5799)=[LastQuoteMsg,EndOfEvent]");
}

TEST(BitSets, TestsOfNamedBits)
{
    // 0xA1 is 1010 0001 in binary: bits 0, 5 and 7.
    constexpr MatchEventIndicator mei(0xA1);
    static_assert(mei.lastTradeMsg() && mei.recoveryMsg() && mei.endOfEvent());
    static_assert(!mei.lastVolumeMsg() && !mei.lastQuoteMsg() && !mei.reserved());
    // test is true when at least one bit of the mask is set, not only when all are: EndOfEvent is
    // set in 0xA1 but LastStatsMsg (bit 3) is not.
    static_assert(mei.test(MatchEventIndicator::EndOfEvent | MatchEventIndicator::LastStatsMsg));
    static_assert(mei.value() == 0xA1);

    constexpr SettlPriceType settl(0x82);
    static_assert(settl.actual() && settl.nullValue() && !settl.finalDaily());

    // 0x200008 sets bit 21, the highest named one, and bit 3.
    constexpr InstAttribValue attrib(0x200008u);
    static_assert(attrib.efpEligible() && attrib.variableCabEligible() && !attrib.otcEligible());
    static_assert(InstAttribValue::VariableCabEligible == 0x200000u);
    EXPECT_EQ(attrib.value(), 0x200008u);
}

}
