// Futures product definitions ('B'): the fixed part at its offsets, the
// tagged optional fields with their exact failures, reuse and the texts.
#include "ice/protocol/FuturesDefinitions.h"

#include "ice/protocol/Error.h"

#include "ice/protocol/tests/support/DefinitionBytes.h"
#include "ice/protocol/tests/support/WireBuilder.h"

#include "foundation/Exception.h"
#include "foundation/TextBuilder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace FuturesProductDefinitionTestLocal
{
namespace
{

using namespace Testing;

// ---------------------------------------------------------------- 'B'

// 575 bytes with a distinct value in every field and filler in the bytes no
// field covers; the optional-field count is 0.
WireBuilder productFixed()
{
    // Each call puts one value at its byte offset, and the neighbours meet: the 35-byte text at 15
    // ends at 50, where the trading status sits. Multi-byte patterns such as 0x01020304 (16909060)
    // change if any bytes are swapped. The runs of 'Z', '\xEE' and 'Q' and the "\xFF\xFF" at 9 lie
    // between fields, so a reader that is off by a few bytes picks them up and the text differs.
    // The 'y' at 191 must decode to false for isCrackSpread.
    return WireBuilder('B', 575)
        .int32(3, 0x01020304)
        .int16(7, -2)
        .bytes(9, "\xFF\xFF")
        .int32(11, 2147483647)
        .text(15, "BRN FMG0024", 35)
        .byte(50, 'O')
        .byte(51, '2')
        .int32(52, 1)
        .int32(56, -3)
        .int32(60, 1000)
        .text(64, "Brent Crude Futures - Feb24", 120)
        .int16(184, 2024)
        .int16(186, 2)
        .int16(188, 29)
        .flag(190, true)
        .byte(191, 'y')
        .int32(192, 0x0A0B0C0D)
        .int32(196, -5)
        .bytes(200, std::string(18, 'Z'))
        .byte(218, '3')
        .int32(219, 7)
        .int32(223, 8)
        .text(227, "USD", 20)
        .bytes(247, std::string(41, '\xEE'))
        .byte(288, '4')
        .int64(289, 0x0102030405060708)
        .flag(297, true)
        .text(298, "B", 15)
        .flag(313, true)
        .int16(314, 2023)
        .int16(316, 12)
        .int16(318, 15)
        .int64(320, -100)
        .int64(328, INT64_MAX)
        .bytes(336, "QQ")
        .text(338, "Brent", 62)
        .bytes(400, "QQ")
        .text(402, "ICE", 80)
        .bytes(482, "QQ")
        .text(484, "Feb24", 39)
        .byte(523, 'Q')
        .flag(524, false)
        .flag(525, true)
        .byte(526, '\x01')
        .text(527, "IFEU", 4)
        .byte(531, '0')
        .uint16(532, 400)
        .flag(534, true)
        .byte(535, '2')
        .byte(536, '1')
        .int32(537, 11)
        .int32(541, 12)
        .int32(545, 13)
        .int32(549, 14)
        .int32(553, 15)
        .int32(557, 16)
        .text(561, "GB00B03MLX29", 12);
}

// The text of productFixed() without its closing "]".
const std::string PRODUCT_TEXT = "FuturesProductDefinition [requestSeqId=16909060; requestMarketType=-2; "
                                 "marketId=2147483647; contractSymbol=BRN FMG0024; tradingStatus=Open; "
                                 "orderPriceDenominator=2; incrementPrice=1; incrementQty=-3; lotSize=1000; "
                                 "marketDesc=Brent Crude Futures - Feb24; maturityYear=2024; maturityMonth=2; "
                                 "maturityDay=29; isSpread=true; isCrackSpread=false; primaryMarketId=168496141; "
                                 "secondaryMarketId=-5; dealPriceDenominator=3; minQty=7; unitQuantity=8; "
                                 "currency=USD; numDecimalsOptionsPrice=4; tickValue=72623859790382856; "
                                 "allowOptions=true; clearedAlias=B; allowsImplied=true; optionsExpirationYear=2023; "
                                 "optionsExpirationMonth=12; optionsExpirationDay=15; minPrice=-100; "
                                 "maxPrice=9223372036854775807; productName=Brent; hubAlias=ICE; stripName=Feb24; "
                                 "isSerialOptionsSupported=false; isTradable=true; settlePriceDenominator=\\x01; "
                                 "micCode=IFEU; unitQtyDenominator=0; securitySubType=BALMO; hedgeOnly=true; "
                                 "exchangeSilo=LIFFE; offExchangeIncrementQtyDenominator=1; "
                                 "offExchangeIncrementQty=11; offExchangeIncrementPrice=12; "
                                 "offExchangeIncrementOptionPrice=13; productId=14; hubId=15; stripId=16; "
                                 "underlyingISIN=GB00B03MLX29";

// Builds a 'B' message with optional fields after the fixed part. The count is taken as given and
// is not derived from the fields, so a test can announce more, fewer or a negative number of them.
WireBuilder product(int count, const std::string& fields)
{
    // The buffer grows first so that the fields have room at 575. The count takes the last two
    // bytes of the fixed part, 573 and 574, directly after the 12-byte ISIN at 561.
    WireBuilder wire = productFixed();
    return wire.resize(575 + fields.size()).int16(573, static_cast<std::int16_t>(count)).bytes(575, fields);
}

// The message name that sizeFailure and lengthFailure put into the expected texts.
const char* const PRODUCT = "FuturesProductDefinition";

// Comparing the whole text checks all printed fields at once, so a wrong offset, width or sign in
// any of them shows up here. The direct member checks cover what the text gives only in translated
// or escaped form.
TEST(FuturesProductDefinition, FixedPartAtItsOffsets)
{
    const WireBuilder wire = productFixed();
    // A vector of exactly 575 bytes, so a read past the fixed part falls outside its elements.
    const std::vector<char> exact = wire.exact(575);
    const FuturesProductDefinition definition(exact.data(), exact.size());
    EXPECT_EQ(definition.toString(), PRODUCT_TEXT + "]");
    EXPECT_EQ(definition.securitySubType, SecuritySubType::BALMO);
    // The denominator is kept as the raw character; only the text escapes it as \x01.
    EXPECT_EQ(definition.settlePriceDenominator, '\x01');
    // With a count of 0, no optional field may be marked present.
    EXPECT_FALSE(definition.blockDetails.isPresent);
    EXPECT_FALSE(definition.couponRate.isPresent);

    // Both stream operators have to produce the same characters as toString().
    std::ostringstream out;
    out << definition;
    EXPECT_EQ(out.str(), definition.toString());
    Util::TextBuilder builder;
    builder << definition;
    EXPECT_EQ(builder.text(), definition.toString());

    // The security sub-type is unsigned: 0xFFFF is not -1.
    const WireBuilder high = WireBuilder(productFixed()).uint16(532, 0xFFFF);
    EXPECT_EQ(FuturesProductDefinition(high.data(), high.size()).securitySubType, 65535);
}

// A message needs the entire fixed part, including the two count bytes at 573, even when it
// carries no optional field.
TEST(FuturesProductDefinition, MinimumSize)
{
    EXPECT_EQ(FuturesProductDefinition::minimumSize_, 575u);
    const WireBuilder wire = productFixed();
    // Each shorter length, 0 included, has to fail with its own size against 575. The size is
    // therefore judged for the fixed part as a whole: a prefix of 20 bytes reports 575, not the
    // end of the field it cuts.
    for (std::size_t size = 0; size < 575; ++size)
    {
        SCOPED_TRACE(size);
        const std::vector<char> prefix = wire.exact(size);
        FuturesProductDefinition definition;
        EXPECT_EQ(failureOf([&] { definition.deserialize(prefix.data(), prefix.size()); }),
            "Error: " + sizeFailure(PRODUCT, size, 575, false));
    }
    // Bytes after the last optional field are ignored.
    WireBuilder longer = product(1, tag(2, int64Bytes(9)) + "trailing junk");
    EXPECT_EQ(FuturesProductDefinition(longer.data(), longer.size()).toString(), PRODUCT_TEXT + "; couponRate=9]");
}

// Each case decodes the fixed part plus some optional fields and compares the complete text, which
// also shows that the optional fields leave the fixed ones untouched.
TEST(FuturesProductDefinition, OptionalFields)
{
    // Every tag of 'B' once, on the wire in reverse tag order, among tags
    // that 'B' does not know.
    const std::string every = tag(42, "Y") + tag(38, int16Bytes(-38)) + tag(35, "a hub") + tag(34, "Y")
        + tag(33, date(2024, 3, 15)) + tag(32, "\x01") + tag(31, "GB0000000030") + tag(30, int32Bytes(30))
        + tag(28, "Y") + tag(27, "Y") + tag(26, "n") + tag(25, "Y") + tag(24, "Y") + tag(23, "Barrels")
        + tag(22, "Extra Symbol") + tag(21, int32Bytes(21)) + tag(20, int32Bytes(20)) + tag(19, "N") + tag(18, "Y")
        + tag(17, "1") + tag(16, int64Bytes(16)) + tag(15, int64Bytes(15)) + tag(14, int64Bytes(14))
        + tag(13, std::string("AA+\0\0\0\0\0", 8)) + tag(12, "EU") + tag(11, "6")
        + tag(10, int64Bytes(0x0102030405060708)) + tag(9, int64Bytes(9)) + tag(8, int64Bytes(8))
        + tag(7, int64Bytes(7)) + tag(6, int64Bytes(6)) + tag(5, int64Bytes(5)) + tag(4, int64Bytes(20240101))
        + tag(3, "\n") + tag(2, int64Bytes(-7)) + tag(1, "5") + tag(0, "") + tag(99, "xyz") + tag(-1, "zz");
    // Fields print in ascending tag order, whatever their order on the wire. Of the 39 tags sent,
    // 35, 0, 99 and -1 leave no trace in the text. Tag 29, the block details, is left to the cases
    // below. The flags sent as 'N' and 'n' print false, the newline of tag 3 prints escaped as
    // \x0A, and the zero bytes that pad "AA+" to 8 are dropped.
    const std::string everyText = "; altPriceDenominator=5; couponRate=-7; couponRateDenominator=\\x0A; "
                                  "datedDate=20240101; interestAccrualDate=5; issueDate=6; repurchaseRate=7; "
                                  "repurchaseDate=8; factor=9; interpolationFactor=72623859790382856; "
                                  "interpolationFactorDenominator=6; instrRegistry=EU; creditRating=AA+; "
                                  "accruedPremiumAmt=14; eventPaymentAmt=15; alignmentInterestRate=16; "
                                  "settlementType=Physical; isBlockOnly=true; flexAllowed=false; hedgeMarketId=20; "
                                  "numOfMarkets=21; contractSymbolExtra=Extra Symbol; unitOfMeasure=Barrels; "
                                  "gtAllowed=true; crossOrderSupported=true; aonAllowed=false; "
                                  "miFIDRegulatedMarket=true; testMarketIndicator=true; refSpreadProductId=30; "
                                  "isin=GB0000000030; marketTransparencyType=Platts; screenLastTradeDate=20240315; "
                                  "isDividendAdjusted=true; numOfCycles=-38; overrideBlockMin=true";
    struct Case
    {
        const char* name;
        // Written to the message as it stands. A count of -1 decodes no field, and a count of 1
        // before two fields decodes the first and ignores the second.
        int count;
        std::string fields;
        // What has to stand between PRODUCT_TEXT and the closing "]"; empty when no optional field
        // is expected.
        std::string text;
    };
    // A block entry starts with its own length, that byte included, and fields beyond this length
    // keep their defaults. Length 4 covers the length byte, the block type and the two-byte trade
    // type, so the 77 passed as quantity prints as minQty=0. Length 1 leaves everything at its
    // default, and length 20 still gives all three fields. A date with a zero month or year
    // becomes 00010101 instead of failing.
    const Case cases[] = {
        {"none", 0, "", ""},
        {"negative count", -1, tag(2, int64Bytes(1)), ""},
        {"fewer fields than bytes", 1, tag(2, int64Bytes(1)) + tag(1, "9"), "; couponRate=1"},
        // The field after an unknown tag is read 4 + 3 bytes later.
        {"unknown tag skipped", 3, tag(2, int64Bytes(-7)) + tag(99, "abc") + tag(1, "5"),
            "; altPriceDenominator=5; couponRate=-7"},
        {"every tag", 39, every, everyText},
        {"any-length texts", 2, tag(22, std::string("AB\0\0\0", 5)) + tag(23, ""),
            "; contractSymbolExtra=AB; unitOfMeasure="},
        {"long text", 1, tag(22, std::string(300, 'x')), "; contractSymbolExtra=" + std::string(300, 'x')},
        {"date with a zero month", 1, tag(33, date(2021, 0, 15)), "; screenLastTradeDate=00010101"},
        {"date with a zero year", 1, tag(33, date(0, 3, 15)), "; screenLastTradeDate=00010101"},
        {"unsigned date parts", 1, tag(33, date(9999, 12, 31)), "; screenLastTradeDate=99991231"},
        {"later value wins", 2, tag(20, int32Bytes(1)) + tag(20, int32Bytes(2)), "; hedgeMarketId=2"},
        {"transparency outside its table", 1, tag(32, "\x07"), "; marketTransparencyType=Unknown"},
        {"block details", 1, tag(29, "\x02" + blockDetail(12, '0', 'K', 5) + blockDetail(4, '3', 0x4141, 77)),
            "; BlockDetail=[FuturesProductDefinition::BlockDetail [blockType=Regular; tradeType=Block; minQty=5]; "
            "FuturesProductDefinition::BlockDetail [blockType=LargeInScale; tradeType=AssetAllocation; minQty=0]; ]"},
        {"no block details", 1, tag(29, std::string(1, '\0')), "; BlockDetail=[]"},
        // The list ends where its count says, the next field where the
        // length of tag 29 says; the block details print after every tag.
        {"block details shorter than their field", 2,
            tag(29, "\x01" + blockDetail(2, '1', 0, 0) + "unused") + tag(1, "7"),
            "; altPriceDenominator=7; BlockDetail=[FuturesProductDefinition::BlockDetail [blockType="
            "PrivateAndConfidential; tradeType=Unknown; minQty=0]; ]"},
        {"entry of one byte", 1, tag(29, "\x01\x01"),
            "; BlockDetail=[FuturesProductDefinition::BlockDetail [blockType=Unknown; tradeType=Unknown; "
            "minQty=0]; ]"},
        {"entry longer than its fields", 1, tag(29, "\x01" + blockDetail(20, '2', 'E', -1)),
            "; BlockDetail=[FuturesProductDefinition::BlockDetail [blockType=DelayedPublication; tradeType=Efp; "
            "minQty=-1]; ]"},
        {"block details replaced", 2,
            tag(29, "\x01" + blockDetail(12, '0', 'K', 5)) + tag(29, "\x01" + blockDetail(12, '1', 'T', 6)),
            "; BlockDetail=[FuturesProductDefinition::BlockDetail [blockType=PrivateAndConfidential; "
            "tradeType=Contra; minQty=6]; ]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const WireBuilder wire = product(c.count, c.fields);
        // Sized to the message, so the last optional field ends at the last element of the vector.
        const std::vector<char> exact = wire.exact(wire.size());
        FuturesProductDefinition definition;
        // An empty string means that nothing was thrown. ASSERT leaves the test at once, so the
        // cases after a failed decode do not run.
        ASSERT_EQ(failureOf([&] { definition.deserialize(exact.data(), exact.size()); }), "");
        EXPECT_EQ(definition.toString(), PRODUCT_TEXT + c.text + "]");
    }
}

// Each case breaks one rule of the optional part and expects the exact message, including the
// sizes and the field name.
TEST(FuturesProductDefinition, OptionalFieldFailures)
{
    const std::string cut = "Error: " + std::string("Not enough data to parse FuturesProductDefinition");
    struct Case
    {
        const char* name;
        int count;
        std::string fields;
        // The kind of exception, a colon and its message, so a case fails as well when the right
        // text comes with the wrong type.
        std::string failure;
    };
    // In sizeFailure the first number is the end of the available bytes and the second the end
    // that was needed. Fields start at 575 with two bytes of tag and two of length, so a value
    // starts at 579: "abc" ends at 582, while an announced length of 8 needs 587. Inside tag 29
    // the limit is the end of that field, not of the message. An entry of 12 starting at 580 needs
    // 592 but its field stops at 584, and the tag 99 behind it must not lend its bytes.
    const Case cases[] = {
        {"count without fields", 1, "", "Error: " + sizeFailure(PRODUCT, 575, 577, false)},
        {"tag without length", 1, int16Bytes(2), "Error: " + sizeFailure(PRODUCT, 577, 579, false)},
        {"half a length", 1, int16Bytes(2) + std::string(1, '\0'), "Error: " + sizeFailure(PRODUCT, 578, 579, false)},
        {"negative length", 1, tagAnnouncing(2, -1, int64Bytes(1)), "Error: " + sizeFailure(PRODUCT, 587, 579, false)},
        {"value past the end", 1, tagAnnouncing(2, 8, "abc"), "Error: " + sizeFailure(PRODUCT, 582, 587, false)},
        {"unknown tag past the end", 1, tagAnnouncing(99, 30000, "abc"),
            "Error: " + sizeFailure(PRODUCT, 582, 30579, false)},
        {"second field missing", 2, tag(1, "1"), "Error: " + sizeFailure(PRODUCT, 580, 582, false)},
        {"couponRate of 4", 1, tag(2, int32Bytes(1)), "Error: " + lengthFailure("couponRate", PRODUCT, 4, 8)},
        {"instrRegistry of 3", 1, tag(12, "EUR"), "Error: " + lengthFailure("instrRegistry", PRODUCT, 3, 2)},
        {"creditRating of 2", 1, tag(13, "AA"), "Error: " + lengthFailure("creditRating", PRODUCT, 2, 8)},
        {"settlementType of 0", 1, tag(17, ""), "Error: " + lengthFailure("settlementType", PRODUCT, 0, 1)},
        {"hedgeMarketId of 8", 1, tag(20, int64Bytes(1)), "Error: " + lengthFailure("hedgeMarketId", PRODUCT, 8, 4)},
        {"isin of 13", 1, tag(31, std::string(13, 'I')), "Error: " + lengthFailure("isin", PRODUCT, 13, 12)},
        {"marketTransparencyType of 2", 1, tag(32, "01"),
            "Error: " + lengthFailure("marketTransparencyType", PRODUCT, 2, 1)},
        {"date of 8", 1, tag(33, date(2024, 1, 1) + "xx"),
            "Error: " + lengthFailure("screenLastTradeDate", PRODUCT, 8, 6)},
        {"numOfCycles of 4", 1, tag(38, int32Bytes(1)), "Error: " + lengthFailure("numOfCycles", PRODUCT, 4, 2)},
        {"overrideBlockMin of 2", 1, tag(42, "YY"), "Error: " + lengthFailure("overrideBlockMin", PRODUCT, 2, 1)},
        {"29 February of a common year", 1, tag(33, date(2023, 2, 29)), "OutOfRange: day"},
        {"month 13", 1, tag(33, date(2024, 13, 1)), "OutOfRange: month"},
        {"year 10000", 1, tag(33, date(10000, 1, 1)), "OutOfRange: year"},
        // Tag 29 at 575: its value starts at 579.
        {"block details without a count", 1, tag(29, ""), "Error: " + sizeFailure(PRODUCT, 579, 580, true)},
        {"block detail count 128", 1, tag(29, "\x80" + blockDetail(12, '0', 'K', 1)),
            "length_error: FuturesProductDefinition: list count 128 is above 127"},
        {"block detail count 255", 1, tag(29, "\xFF"),
            "length_error: FuturesProductDefinition: list count 255 is above 127"},
        {"entry past its field", 2, tag(29, "\x01" + blockDetail(12, '0', 'K', 1).substr(0, 4)) + tag(99, "xyzxyzxyz"),
            "Error: " + sizeFailure(PRODUCT, 584, 592, true)},
        {"block details past the message", 1, tagAnnouncing(29, 20, "\x01" + blockDetail(12, '0', 'K', 1).substr(0, 4)),
            "Error: " + sizeFailure(PRODUCT, 584, 599, false)},
        {"second entry outside its field", 2, tag(29, "\x02\x01") + tag(99, "xyz"),
            "Error: " + sizeFailure(PRODUCT, 581, 582, true)},
        {"entry of length 0", 1, tag(29, std::string("\x02\x00\x00", 3)),
            "Error: " + sizeFailure(PRODUCT, 582, 581, true)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Compares the whole string, so a changed wording, number or exception type is noticed.
        EXPECT_EQ(decodeFailure<FuturesProductDefinition>(product(c.count, c.fields)), c.failure);
    }
}

// reset() is about the optional part: after it the fixed fields still hold the values of the last
// decode.
TEST(FuturesProductDefinition, ResetKeepsTheFixedFieldsOnly)
{
    // One plain optional field and one list, since the list has entries to clear besides its
    // presence flag.
    const WireBuilder full = product(2, tag(2, int64Bytes(3)) + tag(29, "\x01" + blockDetail(12, '0', 'K', 1)));
    FuturesProductDefinition definition(full.data(), full.size());
    ASSERT_TRUE(definition.couponRate.isPresent);
    ASSERT_TRUE(definition.blockDetails.isPresent);
    definition.reset();
    EXPECT_EQ(definition.toString(), PRODUCT_TEXT + "]");
    // Checked directly because the text omits block details that are not present, so leftover
    // entries would not show there.
    EXPECT_TRUE(definition.blockDetails.value.empty());

    // A second decode drops what the first brought.
    definition.deserialize(full.data(), full.size());
    const WireBuilder plain = product(1, tag(1, "4"));
    // There is no reset() before this call, so deserialize() itself has to clear couponRate and
    // the block details. Otherwise both would appear beside altPriceDenominator.
    definition.deserialize(plain.data(), plain.size());
    EXPECT_EQ(definition.toString(), PRODUCT_TEXT + "; altPriceDenominator=4]");
}

// A definition that was never decoded must still print. Only the start, one stretch in the middle
// and the end of the text are compared.
TEST(FuturesProductDefinition, DefaultText)
{
    const std::string text = FuturesProductDefinition().toString();
    // rfind with position 0 can match only at the very beginning, which makes this a starts-with
    // check. A denominator that was never set is a zero character and prints as \x00.
    EXPECT_EQ(text.rfind("FuturesProductDefinition [requestSeqId=0; requestMarketType=0; marketId=0; contractSymbol=; "
                         "tradingStatus=Undefined; orderPriceDenominator=\\x00; ",
                  0),
        0u);
    EXPECT_NE(text.find("; securitySubType=NONE; hedgeOnly=false; exchangeSilo=Undefined; "), std::string::npos);
    // The closing "]" right after underlyingISIN shows that no optional field is present by
    // default.
    EXPECT_TRUE(endsWith(text, "; productId=0; hubId=0; stripId=0; underlyingISIN=]")) << text;
}

}
}  // namespace FuturesProductDefinitionTestLocal
}
