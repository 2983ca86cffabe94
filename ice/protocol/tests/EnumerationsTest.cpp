/*
 * Checks the name tables of the ICE enumerations from both sides: code to name and name to code.
 * QUARN_ICE_ENUMERATIONS is expanded into one list of int32 views, and the general tests loop over
 * it, so an enumeration added to that macro is covered by them without new code. The later tests
 * pin single codes, names and whole tables by example, which the loops cannot do because they take
 * their expectations from the tables themselves.
 */
#include "ice/protocol/Enumerations.h"
#include "ice/protocol/EnumSerializer.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

// One enumeration seen through its int32 values, so that a single loop can
// walk them all.
struct Enumeration
{
    const char* type;
    NamedConstantTable table;
    // May be null in an entry built only for failureText(), which calls nothing but `parse`.
    const char* (*name)(std::int32_t);
    std::int32_t (*parse)(const char*);
};

// The lambdas capture nothing, so they convert to the plain function pointers of Enumeration. The
// comma at the end separates the entries when the list macro repeats this one inside an
// initializer list.
#define QUARN_TEST_ENUMERATION(Type)                                                                                   \
    Enumeration {#Type, EnumSerializer<Type>::namedConstants(),                                                        \
        [](std::int32_t value) { return Type::toString(static_cast<Type::Enum>(value)); },                             \
        [](const char* text) { return static_cast<std::int32_t>(Type::deserialize(text)); }},

// Built on the first call and shared by reference afterwards; the tests only read it.
const std::vector<Enumeration>& allEnumerations()
{
    static const std::vector<Enumeration> all = {QUARN_ICE_ENUMERATIONS(QUARN_TEST_ENUMERATION)};
    return all;
}

std::string lowerCase(std::string text)
{
    // The cast to unsigned char comes first because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// aBcD...: letters alternate, starting low.
std::string alternatingCase(std::string text)
{
    // The case follows the position, not the count of letters, so a digit uses up a turn: "TOP5PL"
    // becomes "tOp5pL".
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        text[i] = static_cast<char>(i % 2 == 0 ? std::tolower(c) : std::toupper(c));
    }
    return text;
}

// Joins the names in table order, which is the order the failure message must list them in.
std::string acceptableValues(const NamedConstantTable& table)
{
    std::string names;
    for (const NamedConstant& row : table)
        names += (names.empty() ? "" : ",") + std::string(row.name);
    return names;
}

// Only a DomainException is turned into text; another exception passes through and fails the test.
// If the text is accepted, the placeholder returned at the end cannot equal an expected message,
// so the comparison in the caller fails.
std::string failureText(const Enumeration& e, const char* text)
{
    try
    {
        e.parse(text);
    }
    catch (const DomainException& failure)
    {
        return failure.toString();
    }
    return "(no failure)";
}

// The table as "code name,code name,...".
std::string listing(const NamedConstantTable& table)
{
    std::string text;
    for (const NamedConstant& row : table)
        text += (text.empty() ? "" : ",") + std::to_string(row.value) + " " + row.name;
    return text;
}

TEST(Enumerations, EveryNameRoundTripsInAnyLetterCase)
{
    // Pins the length of the macro's list, so an enumeration dropped from it cannot go unnoticed.
    // The number has to change whenever one is added or removed.
    ASSERT_EQ(allEnumerations().size(), 31u);
    for (const Enumeration& e : allEnumerations())
    {
        SCOPED_TRACE(e.type);
        ASSERT_GT(e.table.count, 1u);
        for (const NamedConstant& row : e.table)
        {
            SCOPED_TRACE(row.name);
            // Code to name must give the exact spelling of the table, while the parses below must
            // reach the same code from every letter case.
            EXPECT_STREQ(e.name(row.value), row.name);
            EXPECT_EQ(e.parse(row.name), row.value);
            EXPECT_EQ(e.parse(lowerCase(row.name).c_str()), row.value);
            EXPECT_EQ(e.parse(upperCase(row.name).c_str()), row.value);
            EXPECT_EQ(e.parse(alternatingCase(row.name).c_str()), row.value);
        }
    }
}

// Both lookups depend on this. Two rows with one code would leave the name to print ambiguous, and
// since parsing ignores letter case, two names differing only in case would leave the code
// ambiguous.
TEST(Enumerations, NoTableHoldsEqualCodesOrNamesEqualIgnoringCase)
{
    for (const Enumeration& e : allEnumerations())
    {
        SCOPED_TRACE(e.type);
        std::set<std::int32_t> codes;
        std::set<std::string> names;
        for (const NamedConstant& row : e.table)
        {
            EXPECT_TRUE(codes.insert(row.value).second) << row.value;
            // Names are folded to lower case before insertion, so a clash such as "Bid" and "BID"
            // makes insert() report false.
            EXPECT_TRUE(names.insert(lowerCase(row.name)).second) << row.name;
        }
    }
}

TEST(Enumerations, ValuesOutsideTheTablePrintUnknown)
{
    // Every one-byte code, a band of small integers, both ends of the range
    // and the neighbours of the packed two-letter code.
    std::vector<std::int32_t> probes = {INT_MIN, INT_MIN + 1, -1, 16704, 16705, 16706, 0x4242, INT_MAX};
    // The band runs past 900, the highest code of SecuritySubType, so it tries the gaps within
    // that table as well as the codes just beyond its end.
    for (std::int32_t v = 0; v <= 1000; ++v)
        probes.push_back(v);
    for (const Enumeration& e : allEnumerations())
    {
        SCOPED_TRACE(e.type);
        std::set<std::int32_t> codes;
        for (const NamedConstant& row : e.table)
            codes.insert(row.value);
        for (std::int32_t v : probes)
        {
            // A probe that is a real code of this table is passed over: 16705 is skipped for
            // OffMarketTradeType, where it means AssetAllocation, but its neighbours 16704 and
            // 16706 must print "Unknown".
            if (codes.count(v) == 0)
            {
                EXPECT_STREQ(e.name(v), "Unknown") << v;
            }
        }
    }
}

TEST(Enumerations, FailureQuotesTheTextAndListsEveryName)
{
    struct Case
    {
        const char* name;
        const char* text;
    };
    // "U" begins a real name in some tables, such as Undefined in Side, so it shows that a whole
    // name must match and not just its start.
    const Case cases[] = {
        {"no such name", "NoSuchName"},
        {"empty text", ""},
        {"leading blank", " X"},
        {"trailing blank", "X "},
        {"prefix of a name", "U"},
    };
    for (const Enumeration& e : allEnumerations())
    {
        SCOPED_TRACE(e.type);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // The whole message is compared, including the blank after the final period. The text
            // is quoted as given, so the empty case must produce "[]".
            EXPECT_EQ(failureText(e, c.text),
                "Bad enumeration item [" + std::string(c.text) + "]. Acceptable values are ["
                    + acceptableValues(e.table) + "]. ");
        }
        // A name with a blank around it is no name.
        const std::string leading = std::string(" ") + e.table.rows[0].name;
        const std::string trailing = e.table.rows[0].name + std::string(" ");
        // These texts start from a name the table does hold, so the blank alone must cause the
        // refusal. The blank cases above cannot show that where "X" is no name either.
        EXPECT_THROW(e.parse(leading.c_str()), DomainException);
        EXPECT_THROW(e.parse(trailing.c_str()), DomainException);
    }
}

// Null is kept apart from empty text: empty text gets the DomainException that lists the names,
// while null must raise std::logic_error or a type derived from it.
TEST(Enumerations, NullTextIsALogicError)
{
    for (const Enumeration& e : allEnumerations())
    {
        SCOPED_TRACE(e.type);
        EXPECT_THROW(e.parse(nullptr), std::logic_error);
    }
}

// The codes of Side are characters, so Bid is '1', which is 49 as an integer, and not the number
// 1. Undefined is the blank, a code with a name of its own, unlike 'X', which has no row.
TEST(Enumerations, SideByExample)
{
    EXPECT_STREQ(Side::toString(static_cast<Side::Enum>(' ')), "Undefined");
    EXPECT_STREQ(Side::toString(static_cast<Side::Enum>('1')), "Bid");
    EXPECT_STREQ(Side::toString(static_cast<Side::Enum>('X')), "Unknown");
    EXPECT_EQ(Side::Bid, 49);
    EXPECT_EQ(Side::deserialize("bid"), '1');
    EXPECT_EQ(Side::deserialize("BID"), '1');
    EXPECT_EQ(Side::deserialize("Bid"), '1');
    // `name` is null here because failureText() only parses.
    EXPECT_EQ(failureText({"Side", EnumSerializer<Side>::namedConstants(), nullptr,
                              [](const char* t) { return static_cast<std::int32_t>(Side::deserialize(t)); }},
                  " Bid"),
        "Bad enumeration item [ Bid]. Acceptable values are [Undefined,Bid,Offer]. ");
    // Caught by hand to check message(); the other failure tests read toString(), and both must
    // give this same text.
    try
    {
        Side::deserialize("Ask");
        FAIL() << "Ask was accepted";
    }
    catch (const DomainException& failure)
    {
        EXPECT_EQ(failure.message(), "Bad enumeration item [Ask]. Acceptable values are [Undefined,Bid,Offer]. ");
    }
}

// A name has no meaning without its table: "ice" is the number 0 in one and the character '0', 48,
// in another, and "regular" is a blank or '0'. Parsing with the wrong enumeration can therefore
// succeed and yield a wrong code.
TEST(Enumerations, TheSameNameInTwoTablesGivesEachTablesCode)
{
    EXPECT_EQ(MarketTransparencyType::deserialize("ice"), 0);
    EXPECT_EQ(ExchangeSilo::deserialize("ice"), '0');
    EXPECT_EQ(OffMarketTradeType::deserialize("regular"), ' ');
    EXPECT_EQ(BlockType::deserialize("regular"), '0');
    EXPECT_EQ(LoginResult::deserialize("other"), 'X');
    EXPECT_EQ(ErrorResponseCode::deserialize("OTHER"), 'X');
}

TEST(Enumerations, FlagSetsNameSingleBitsOnly)
{
    EXPECT_STREQ(TradeExtraFlags::toString(static_cast<TradeExtraFlags::Enum>(0)), "None");
    EXPECT_STREQ(TradeExtraFlags::toString(static_cast<TradeExtraFlags::Enum>(4)), "isImplied");
    // 3 is the bits 1 and 2 set together. Combinations have no row, so they print "Unknown"
    // although each bit is valid; code that handles several flags has to test the bits itself.
    EXPECT_STREQ(TradeExtraFlags::toString(static_cast<TradeExtraFlags::Enum>(3)), "Unknown");
    EXPECT_STREQ(AddModifyOrderExtraFlags::toString(static_cast<AddModifyOrderExtraFlags::Enum>(1)), "isModifyOrder");
    EXPECT_EQ(TradeExtraFlags::deserialize("ISLEGDEALOUTSIDEIPL"), 2);
}

// Mixes small numbers with character codes: the 2 tried on MarketSubType is the integer, while the
// '2' tried on LoginResult is 50. Months count from one, as MARCH giving 3 shows, so 0 and 13 are
// the nearest values outside the table on either side.
TEST(Enumerations, SmallIntegerTablesByExample)
{
    EXPECT_EQ(BookDepth::deserialize("top5pl"), BookDepth::TOP5PL);
    EXPECT_EQ(BookDepth::TOP5PL, 1);
    EXPECT_STREQ(MarketSubType::toString(static_cast<MarketSubType::Enum>(2)), "Unknown");
    EXPECT_STREQ(LoginResult::toString(static_cast<LoginResult::Enum>('2')), "Unknown");
    EXPECT_EQ(Months::deserialize("september"), Months::September);
    EXPECT_EQ(Months::deserialize("MARCH"), 3);
    EXPECT_STREQ(Months::toString(static_cast<Months::Enum>(13)), "Unknown");
    EXPECT_STREQ(Months::toString(static_cast<Months::Enum>(0)), "Unknown");
    EXPECT_STREQ(DaysOfWeek::toString(DaysOfWeek::Sunday), "Sunday");
    EXPECT_EQ(DaysOfWeek::Saturday, 6);
}

// The two long tables, pinned row by row (code, then name, in listing order).
TEST(Enumerations, LongTablesAreTranscribedExactly)
{
    // The order is part of what is pinned, since failure messages list names in table order; 71
    // Eex stands before 70 EfpEfsContra. Most codes are one character, such as 75 for 'K', Block.
    // AssetAllocation packs two: 65 + 65 * 256 = 16705, or 0x4141.
    EXPECT_EQ(listing(EnumSerializer<OffMarketTradeType>::namedConstants()),
        "32 Regular,50 IceEfrp,51 IceBlk,52 Basis,53 GuaranteedCross,54 VolatilityContingent,"
        "55 StockContingent,57 CxcEfp,65 OtherClearingVenue,68 N2ex,69 Efp,71 Eex,70 EfpEfsContra,73 Efm,"
        "74 Efr,75 Block,79 NgEfpEfs,81 Eoo,83 Efs,84 Contra,85 Cpblk,86 BilateralOffExchange,"
        "89 BilateralCrossContra,16705 AssetAllocation");
    EXPECT_EQ(EnumSerializer<OffMarketTradeType>::namedConstants().count, 24u);
    EXPECT_STREQ(OffMarketTradeType::toString(static_cast<OffMarketTradeType::Enum>(16705)), "AssetAllocation");
    EXPECT_EQ(OffMarketTradeType::deserialize("assetallocation"), 0x4141);
    EXPECT_STREQ(OffMarketTradeType::toString(static_cast<OffMarketTradeType::Enum>(32)), "Regular");

    // The codes have gaps, for example at 8, 20 and 27 to 32, so a code cannot serve as an index
    // into the rows.
    EXPECT_EQ(listing(EnumSerializer<SecuritySubType>::namedConstants()),
        "0 NONE,1 CALL,2 PUT,3 FFLY,4 CALLFLY,5 PUTFLY,6 CALLSPR,7 PUTSPR,9 CALLDIAGSP,10 PUTDIAGSP,11 GUT,"
        "12 RATIOCSPR,13 RATIOPSPR,14 IFLY,15 COMBO,16 STRANGLE,17 CALLLADR,18 PUTLADR,19 CALSTRD,21 REVCON,"
        "22 STRADDLE,23 FCONDR,24 CALLCONDR,25 PUTCONDR,26 BOX,33 SYN,34 CALLSPRP,35 PUTSPRC,36 CALL3WAY,"
        "37 PUT3WAY,38 CALLCALSPR,39 PUTCALSPR,40 ICONDR,41 JROLL,42 RATIOCSPRX,43 RATIOPSPRX,44 SPRVSPX,"
        "45 SPRVSCX,46 CALLCALX,47 PUTCALX,48 CALLLADRX,49 PUTLADRX,50 CALLSPRX,51 PUTSPRX,53 STRDX,54 STRGX,"
        "55 CALLX,56 PUTX,58 CUST,59 CALSTRDX,60 CCONDRX,61 PCONDRX,63 CDIAGX,64 PDIAGX,65 CFLYX,66 PFLYX,"
        "67 GUTX,68 ICONDRX,69 IFLYX,70 FENCECALL,71 FENCEPUT,72 FENCECALLX,73 FENCEPUTX,74 RATIOCSPR1,"
        "75 RATIOPSPR1,76 RATIOCSPR1X,77 RATIOPSPR1X,88 DISCSPR,89 LOCSPR,90 PLATDIFSPR,91 PLATTSPR,"
        "92 OILCRACK,93 BALMOSPR,94 RATIOSPR,95 VOLSPR,96 HEATRATE,97 CRACK,98 COMBOSPR,99 SPR,100 PACK,"
        "101 WHTPACK,102 REDPACK,103 GRNPACK,104 BLUPACK,105 GLDPACK,106 PURPACK,107 ORNPACK,108 PNKPACK,"
        "109 SILPACK,110 COPPACK,138 CALLLOCSPR,139 PUTLOCSPR,140 CALLLOCSPRX,141 PUTLOCSPRX,200 BNDL,"
        "201 BNDLY2,202 BNDLY3,203 BNDLY4,204 BNDLY5,205 BNDLY6,206 BNDLY7,207 BNDLY8,208 BNDLY9,209 BNDLY10,"
        "300 LOCBMONTH,301 LOCBQUARTER,302 LOCBPERIOD,303 LOCBYEAR,400 BALMO,410 NEXTDAY,411 CFD,412 WKND,"
        "413 SINGLEDAY,414 CUSTDAILY,415 HOURLY,416 MONTH,450 BALWK,500 KYOTO,550 CUSTMONTHLY,600 NEXTWK,"
        "700 PERIOD,711 CUSTDAILYCFD,712 CUSTDAILY7X8,713 CUSTDAILY7X16,714 CUSTDAILY7X6,715 CUSTDAILYOPX16,"
        "800 QTR,900 YEAR");
    EXPECT_EQ(EnumSerializer<SecuritySubType>::namedConstants().count, 128u);
    // 8 falls in the gap between 7 PUTSPR and 9 CALLDIAGSP, so it must not borrow the name of a
    // neighbour.
    EXPECT_STREQ(SecuritySubType::toString(static_cast<SecuritySubType::Enum>(8)), "Unknown");
    EXPECT_EQ(SecuritySubType::deserialize("none"), 0);
    const std::string failure
        = failureText({"SecuritySubType", EnumSerializer<SecuritySubType>::namedConstants(), nullptr,
                          [](const char* t) { return static_cast<std::int32_t>(SecuritySubType::deserialize(t)); }},
            "x");
    // rfind() with position 0 can match only at the start, which makes this a prefix test. With
    // 128 names in the message, only its beginning and its end are checked; the listing above
    // already pins the rows between.
    EXPECT_EQ(failure.rfind("Bad enumeration item [x]. Acceptable values are [NONE,CALL,PUT,FFLY,", 0), 0u) << failure;
    EXPECT_NE(failure.find(",QTR,YEAR]. "), std::string::npos) << failure;
}

}
}
