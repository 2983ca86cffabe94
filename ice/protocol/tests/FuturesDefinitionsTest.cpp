// Futures product ('B') and strategy ('d') definitions: the fixed parts at
// their offsets, the tagged optional fields, the length-prefixed lists, the
// sizing pass with its exact failures, and the texts.
#include "ice/protocol/FuturesDefinitions.h"

#include "ice/protocol/Error.h"

#include "ice/protocol/tests/support/WireBuilder.h"

#include "foundation/Exception.h"
#include "foundation/TextBuilder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Testing::WireBuilder;

// Big-endian fields appended one after the other, for the variable parts.
class Bytes
{
public:
    // Takes an int so lengths, character codes and shifted values can be passed without casts. The
    // cast keeps the low eight bits, so 128 becomes byte 0x80 and -1 becomes 0xFF.
    Bytes& int8(int value)
    {
        text_.push_back(static_cast<char>(value));
        return *this;
    }
    // Writes the high byte first: 2024 is 0x07E8 and goes out as 07 E8. Bits above the low sixteen
    // are dropped by int8, which lets int32 pass its whole value for the low half.
    Bytes& int16(int value) { return int8(value >> 8).int8(value); }
    Bytes& int32(std::int32_t value) { return int16(value >> 16).int16(value); }
    // The high half goes first. The second call narrows the value to its low 32 bits, so
    // 0x0102030405060708 is written as 01020304 and then 05060708.
    Bytes& int64(std::int64_t value) { return int32(static_cast<std::int32_t>(value >> 32)).int32(value); }
    // Appends by the string's own size, so zero bytes inside the value are kept. A caller with
    // embedded zeros has to build the string with an explicit length.
    Bytes& raw(const std::string& bytes)
    {
        text_ += bytes;
        return *this;
    }
    // The reference lives as long as the Bytes object. The helpers below call this on a temporary
    // and return a std::string by value, so the copy is made before the temporary dies.
    const std::string& str() const noexcept { return text_; }

private:
    std::string text_;
};

std::string int16Bytes(int value)
{
    return Bytes().int16(value).str();
}

std::string int32Bytes(std::int32_t value)
{
    return Bytes().int32(value).str();
}

std::string int64Bytes(std::int64_t value)
{
    return Bytes().int64(value).str();
}

// One optional field with its announced length.
std::string tag(int tag, const std::string& value)
{
    // Two bytes of tag, two bytes of length, then the value, so a field takes 4 bytes more than
    // its value: tag(2, int64Bytes(1)) is 12 bytes long. The length counts the value alone.
    return Bytes().int16(tag).int16(static_cast<int>(value.size())).raw(value).str();
}

// Like tag(), but the caller chooses the announced length, so it can be negative or disagree with
// the bytes that follow.
std::string tagAnnouncing(int tag, int length, const std::string& value)
{
    return Bytes().int16(tag).int16(length).raw(value).str();
}

// Six bytes: year, month and day as 16-bit numbers. Nothing is checked here, so tests can build
// dates such as month 13 or year 10000.
std::string date(int year, int month, int day)
{
    return Bytes().int16(year).int16(month).int16(day).str();
}

// A strategy leg of `length` bytes: the first `length` bytes of the full
// 26-byte leg, or the full leg followed by filler.
std::string leg(std::size_t length, std::int32_t marketId, std::int16_t ratio, char side, std::int16_t strategyCode = 0,
    std::int32_t qtyNumerator = 0, std::int32_t qtyDenominator = 0, std::int32_t priceNumerator = 0,
    std::int32_t priceDenominator = 0)
{
    // The first byte is the leg's length and counts itself. After it, marketId ends at byte 5,
    // ratio at 7, side at 8, strategyCode at 10 and the four ratio numbers at 14, 18, 22 and 26.
    // The lengths used in the tests are chosen around these ends.
    std::string entry = Bytes()
                            .int8(static_cast<int>(length))
                            .int32(marketId)
                            .int16(ratio)
                            .int8(side)
                            .int16(strategyCode)
                            .int32(qtyNumerator)
                            .int32(qtyDenominator)
                            .int32(priceNumerator)
                            .int32(priceDenominator)
                            .str();
    // Cuts a short leg, or pads a long one with a non-zero filler. A decoder that read past the
    // known fields, or did not step over the padding, would pick up 0x55 bytes and change the
    // expected text.
    entry.resize(length, '\x55');
    return entry;
}

// A block detail of `length` bytes, cut or padded like a leg. The trade type
// code goes low-order byte first.
std::string blockDetail(std::size_t length, char blockType, int tradeType, std::int64_t minQty)
{
    // One length byte, one block type byte, two trade type bytes and eight quantity bytes make 12.
    // For 'K' (0x4B) the trade type bytes are 4B 00, the reverse of the order Bytes::int16 would
    // give.
    std::string entry = Bytes()
                            .int8(static_cast<int>(length))
                            .int8(blockType)
                            .int8(tradeType & 0xFF)
                            .int8(tradeType >> 8)
                            .int64(minQty)
                            .str();
    entry.resize(length, '\x55');
    return entry;
}

// Builds the whole expected text, so the tests pin both numbers and the wording. The tests expect
// "at least" where a list or a later part still has to be sized, and the plain form for the fixed
// product part, the strategy trailer and the optional fields.
std::string sizeFailure(const char* name, std::size_t offered, std::size_t expected, bool atLeast)
{
    return "Not enough data to parse " + std::string(name) + " message body. Got " + std::to_string(offered)
        + " bytes, but expected " + (atLeast ? "at least " : "") + std::to_string(expected) + ".";
}

// The expected text when an optional field's announced length differs from the one its type needs.
// Both numbers count the value without the four bytes of tag and length.
std::string lengthFailure(const char* field, const char* name, std::size_t announced, std::size_t required)
{
    return "Unexpected length for optional field " + std::string(field) + " in " + name + " message body. Got "
        + std::to_string(announced) + " bytes, but expected " + std::to_string(required) + ".";
}

// What a decode threw, as "Error: <text>", "length_error: <text>" or
// "OutOfRange: <name>"; "" when it decoded.
std::string failureOf(const std::function<void()>& decode)
{
    // The prefix of the returned text tells which exception type arrived, so a case checks type
    // and message in one comparison. An exception of another type is not caught here and fails the
    // calling test.
    try
    {
        decode();
    }
    catch (const Error& e)
    {
        return std::string("Error: ") + e.what();
    }
    catch (const std::length_error& e)
    {
        return std::string("length_error: ") + e.what();
    }
    catch (const OutOfRangeException& e)
    {
        return "OutOfRange: " + e.valueName();
    }
    return "";
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The size test has to come first: the sizes are unsigned, so the subtraction would wrap when
    // text is shorter than end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Decodes a whole message into a fresh object and returns the failure text, or "" when the decode
// succeeds.
template <typename Definition> std::string decodeFailure(const WireBuilder& wire)
{
    // Decodes from a vector of exactly the message's size, so a read past the end leaves the
    // allocation, where a memory checker can notice it.
    const std::vector<char> exact = wire.exact(wire.size());
    Definition definition;
    return failureOf([&] { definition.deserialize(exact.data(), exact.size()); });
}

// ---------------------------------------------------------------- 'B'

// 575 bytes with a distinct value in every field and filler in the bytes no
// field covers; the optional-field count is 0.
WireBuilder productFixed()
{
    // The first three bytes are left to the builder and the fields start at offset 3. The last
    // text covers 561 to 572, and the optional-field count takes 573 and 574. Numbers such as
    // 0x01020304 have four different bytes, so a wrong byte order shows in the text. The
    // lower-case 'y' at 191 is deliberate: the expected text reads it as false, while flag(190,
    // true) reads as true.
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

// Appends optional fields to the fixed part. The count is passed separately from the fields, so a
// case can announce more fields than it carries, fewer, or a negative number.
WireBuilder product(int count, const std::string& fields)
{
    // The message has to grow to 575 plus the fields before they are written at 575. The count
    // goes into 573, the last two bytes of the fixed part.
    WireBuilder wire = productFixed();
    return wire.resize(575 + fields.size()).int16(573, static_cast<std::int16_t>(count)).bytes(575, fields);
}

const char* const PRODUCT = "FuturesProductDefinition";

// Compares the complete text first: since the fields hold distinct values, a field read from a
// neighbour's offset changes it. Both output operators are then held to the same text as
// toString().
TEST(FuturesProductDefinition, FixedPartAtItsOffsets)
{
    const WireBuilder wire = productFixed();
    const std::vector<char> exact = wire.exact(575);
    const FuturesProductDefinition definition(exact.data(), exact.size());
    EXPECT_EQ(definition.toString(), PRODUCT_TEXT + "]");
    EXPECT_EQ(definition.securitySubType, SecuritySubType::BALMO);
    // The denominator keeps the raw byte 0x01. The text shows it as \x01, whereas a digit such as
    // '2' is printed as it stands.
    EXPECT_EQ(definition.settlePriceDenominator, '\x01');
    // With a count of 0 no optional field is marked present, which is also why PRODUCT_TEXT needs
    // nothing but the closing bracket.
    EXPECT_FALSE(definition.blockDetails.isPresent);
    EXPECT_FALSE(definition.couponRate.isPresent);

    std::ostringstream out;
    out << definition;
    EXPECT_EQ(out.str(), definition.toString());
    Util::TextBuilder builder;
    builder << definition;
    EXPECT_EQ(builder.text(), definition.toString());

    // The security sub-type is unsigned: 0xFFFF is not -1.
    const WireBuilder high = WireBuilder(productFixed()).uint16(532, 0xFFFF);
    // 65535 lies outside the named sub-types used in this test, and the field still holds the
    // number unchanged.
    EXPECT_EQ(FuturesProductDefinition(high.data(), high.size()).securitySubType, 65535);
}

// Tries every length from 0 to 574, so the size test must come before any field is read, even for
// an empty buffer.
TEST(FuturesProductDefinition, MinimumSize)
{
    EXPECT_EQ(FuturesProductDefinition::minimumSize_, 575u);
    const WireBuilder wire = productFixed();
    for (std::size_t size = 0; size < 575; ++size)
    {
        SCOPED_TRACE(size);
        // A new vector for each size keeps the prefix's end at the end of its allocation instead
        // of leaving the rest of the message behind it.
        const std::vector<char> prefix = wire.exact(size);
        FuturesProductDefinition definition;
        EXPECT_EQ(failureOf([&] { definition.deserialize(prefix.data(), prefix.size()); }),
            "Error: " + sizeFailure(PRODUCT, size, 575, false));
    }
    // Bytes after the last optional field are ignored.
    WireBuilder longer = product(1, tag(2, int64Bytes(9)) + "trailing junk");
    // The count is 1, so decoding stops after the 12-byte couponRate field at 587. The 13 bytes of
    // text after it are neither parsed nor reported.
    EXPECT_EQ(FuturesProductDefinition(longer.data(), longer.size()).toString(), PRODUCT_TEXT + "; couponRate=9]");
}

// Each case appends fields to the same fixed part and checks what they add to the text. The fixed
// text stays in every comparison, so an optional field that disturbed a fixed one would show too.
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
    // The order here is ascending by tag although the wire has them in reverse, so the text
    // follows the definition and not the arrival order. Tags 35, 0, 99 and -1 are on the wire but
    // leave no trace. Tag 29 is not in this set and has its own cases below. The credit rating
    // stops at its first zero byte, and the line feed in tag 3 is printed as \x0A.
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
        // Written to the count field as a 16-bit number and not derived from the fields, so 0 and
        // -1 can be tested with or without bytes behind them.
        int count;
        std::string fields;
        // What the case adds between the fixed text and the closing bracket; empty when no
        // optional field is expected.
        std::string text;
    };
    // A negative count decodes as no fields. A date with a zero year or month becomes 00010101
    // instead of failing. In the block details, the length byte decides which fields are read:
    // blockDetail(4, '3', 0x4141, 77) ends after the trade type, so its quantity of 77 is cut off
    // and reads as 0, while the 20-byte entry has 8 bytes of filler that are skipped. A repeated
    // tag 29 replaces the earlier list and does not add to it.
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
        const std::vector<char> exact = wire.exact(wire.size());
        FuturesProductDefinition definition;
        // A failed ASSERT leaves the whole test, not just this case, so the text below is compared
        // only after a decode that succeeded.
        ASSERT_EQ(failureOf([&] { definition.deserialize(exact.data(), exact.size()); }), "");
        EXPECT_EQ(definition.toString(), PRODUCT_TEXT + c.text + "]");
    }
}

// The numbers in the expected texts are offsets from the start of the message. Optional fields
// start at 575, so the first value starts at 579.
TEST(FuturesProductDefinition, OptionalFieldFailures)
{
    const std::string cut = "Error: " + std::string("Not enough data to parse FuturesProductDefinition");
    struct Case
    {
        const char* name;
        int count;
        std::string fields;
        // The full result of failureOf, including the prefix that names the exception type.
        std::string failure;
    };
    // In "value past the end", 8 bytes are announced at 579, so 587 are needed and 575 + 4 + 3 =
    // 582 are there. An unknown tag is held to the same bound. Inside tag 29 the limit is the end
    // of the field, not of the message: in "entry past its field", the field ends at 584, the
    // 12-byte entry at 580 needs 592, and the failure stands even though another field follows. A
    // list count above 127 is rejected before any entry is looked at, as the lone 0xFF shows.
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
        // The comparison is on the exact text, so an accepted message also fails here, because
        // failureOf then returns "".
        EXPECT_EQ(decodeFailure<FuturesProductDefinition>(product(c.count, c.fields)), c.failure);
    }
}

// Covers the two ways an object is emptied: an explicit reset(), and a second deserialize() into
// the same object.
TEST(FuturesProductDefinition, ResetKeepsTheFixedFieldsOnly)
{
    const WireBuilder full = product(2, tag(2, int64Bytes(3)) + tag(29, "\x01" + blockDetail(12, '0', 'K', 1)));
    FuturesProductDefinition definition(full.data(), full.size());
    // These two checks make sure there is something to clear; without them the test could pass on
    // a message whose optional fields had not been decoded.
    ASSERT_TRUE(definition.couponRate.isPresent);
    ASSERT_TRUE(definition.blockDetails.isPresent);
    definition.reset();
    EXPECT_EQ(definition.toString(), PRODUCT_TEXT + "]");
    // The list itself has to be emptied, not just marked absent, or old entries would remain
    // reachable through value.
    EXPECT_TRUE(definition.blockDetails.value.empty());

    // A second decode drops what the first brought.
    definition.deserialize(full.data(), full.size());
    // Carries neither couponRate nor block details, so anything left over from the first message
    // would appear in the text.
    const WireBuilder plain = product(1, tag(1, "4"));
    definition.deserialize(plain.data(), plain.size());
    EXPECT_EQ(definition.toString(), PRODUCT_TEXT + "; altPriceDenominator=4]");
}

// Pins the text of an object that has decoded nothing, where every checked field must have a
// defined starting value.
TEST(FuturesProductDefinition, DefaultText)
{
    const std::string text = FuturesProductDefinition().toString();
    // rfind with position 0 tries a match at the start only, so this is a starts-with test that
    // does not search the rest of the text.
    EXPECT_EQ(text.rfind("FuturesProductDefinition [requestSeqId=0; requestMarketType=0; marketId=0; contractSymbol=; "
                         "tradingStatus=Undefined; orderPriceDenominator=\\x00; ",
                  0),
        0u);
    // The two unset enumerations print differently: the sub-type has a name for its starting
    // value, while the exchange falls back to Undefined.
    EXPECT_NE(text.find("; securitySubType=NONE; hedgeOnly=false; exchangeSilo=Undefined; "), std::string::npos);
    // Nothing follows underlyingISIN, so a new product has no optional fields and no block detail
    // list in its text.
    EXPECT_TRUE(endsWith(text, "; productId=0; hubId=0; stripId=0; underlyingISIN=]")) << text;
}

// ---------------------------------------------------------------- 'd'

// The 100-byte head, its leg count last.
std::string strategyHead(std::uint8_t legCount)
{
    // Just the start of a message: the builder's type byte and the fields up to the leg count in
    // the last byte, 99. The legs follow directly at 100.
    const WireBuilder head = WireBuilder('d', 100)
                                 .int32(3, 5)
                                 .int16(7, 4)
                                 .bytes(9, "\xFF\xFF")
                                 .int32(11, 1001)
                                 .text(15, "BRN Spr", 70)
                                 .byte(85, 'C')
                                 .byte(86, '2')
                                 .int32(87, 10)
                                 .int32(91, 20)
                                 .int32(95, 30)
                                 .byte(99, static_cast<char>(legCount));
    // Passing the size keeps the zero bytes that pad texts and numbers; building the string from
    // the pointer alone would stop at the first one.
    return std::string(head.data(), head.size());
}

// The 425-byte middle, its block-detail count last (offsets from its start).
std::string strategyMiddle(std::uint8_t detailCount)
{
    // This part has no message header of its own. The sub-type at 0 and the flag at 2 overwrite
    // the three bytes that a builder leaves to itself at the start of a message. To get an offset
    // in the message, add the end of the first leg list: in the golden message the middle starts
    // at 134, so its last byte, the detail count, is at 558.
    const WireBuilder middle = WireBuilder('\0', 425)
                                   .uint16(0, 99)
                                   .flag(2, true)
                                   .int32(3, 2)
                                   .text(7, "SPR1", 18)
                                   .flag(25, true)
                                   .bytes(26, "QQQQ")
                                   .flag(30, false)
                                   .text(31, "Brent Spread", 120)
                                   .int16(151, 2024)
                                   .int16(153, 6)
                                   .int16(155, 1)
                                   .byte(157, '2')
                                   .int32(158, 1000)
                                   .byte(162, '0')
                                   .flag(163, false)
                                   .text(164, "BS", 15)
                                   .flag(179, true)
                                   .int64(180, -50)
                                   .int64(188, 50)
                                   .text(196, "Brent", 62)
                                   .text(258, "Hub", 80)
                                   .text(338, "Jun24", 39)
                                   .flag(377, true)
                                   .byte(378, '2')
                                   .text(379, "IFEU", 4)
                                   .byte(383, '0')
                                   .flag(384, false)
                                   .byte(385, '0')
                                   .byte(386, '1')
                                   .int32(387, 21)
                                   .int32(391, 22)
                                   .int32(395, 23)
                                   .int32(399, 24)
                                   .int32(403, 25)
                                   .int32(407, 26)
                                   .text(411, "US0000000001", 12)
                                   .flag(423, true)
                                   .byte(424, static_cast<char>(detailCount));
    return std::string(middle.data(), middle.size());
}

// A strategy definition, part by part; the defaults give the golden one.
struct Strategy
{
    // One byte on the wire, so values up to 255 can be sent although lists above 127 are rejected.
    std::uint8_t legCount = 2;
    // 8 + 26 = 34 bytes: the shortest leg that still has a side, followed by one with every field.
    std::string legs = leg(8, 11, 1, '1') + leg(26, 12, -1, '2', 3, 5, 6, 7, 8);
    std::uint8_t detailCount = 1;
    std::string details = blockDetail(12, '1', 'K', 50);
    // The second leg list has a two-byte signed count, unlike the first. It is held as an int and
    // cut to 16 bits, so -1 and 0x7FFF can both be sent.
    int secondLegCount = 1;
    // Ten bytes end right after strategyCode, so the four ratio numbers are absent from this leg.
    std::string secondLegs = leg(10, 13, 2, '1', 9);
    // A single byte between the second leg list and the optional-field count. Tests also rely on
    // its value 'Y' (89) when a list runs too far and takes it for a leg length.
    char legDealSuppressed = 'Y';
    int optionalCount = 3;
    // 7 + 10 + 5 = 22 bytes, which makes the golden message end at 608.
    std::string optional = tag(35, "NBP") + tag(39, date(2024, 6, 1)) + tag(42, "Y");

    WireBuilder wire() const
    {
        // The order of these operands is the wire layout. The second legs come after the block
        // details, far from the first legs, and each list stands right behind its count.
        const std::string bytes = strategyHead(legCount) + legs + strategyMiddle(detailCount) + details
            + int16Bytes(secondLegCount) + secondLegs + legDealSuppressed + int16Bytes(optionalCount) + optional;
        // The builder is created with the final size and keeps its own first three bytes.
        // Everything from offset 3 on is copied from the joined parts.
        return WireBuilder('d', bytes.size()).bytes(3, bytes.substr(3));
    }
};

// Stops after "legDealSuppressed=" so that each test can add true or false. On the wire that flag
// comes after both leg lists, but the text prints it before the optional fields and the lists.
const std::string STRATEGY_HEAD_TEXT = "FuturesStrategyDefinition [requestSeqId=5; requestMarketType=4; marketId=1001; "
                                       "contractSymbol=BRN Spr; tradingStatus=Close; orderPriceDenominator=2; "
                                       "incrementPrice=10; incrementQty=20; minQty=30; securitySubType=SPR; "
                                       "isBlockOnly=true; numOfMarkets=2; strategySymbol=SPR1; gtAllowed=true; "
                                       "miFIDRegulatedMarket=false; marketDesc=Brent Spread; maturityYear=2024; "
                                       "maturityMonth=6; maturityDay=1; dealPriceDenominator=2; unitQuantity=1000; "
                                       "numDecimalsOptionsPrice=0; allowOptions=false; clearedAlias=BS; "
                                       "allowsImplied=true; minPrice=-50; maxPrice=50; productName=Brent; "
                                       "hubAlias=Hub; stripName=Jun24; isTradable=true; settlePriceDenominator=2; "
                                       "micCode=IFEU; unitQtyDenominator=0; hedgeOnly=false; exchangeSilo=ICE; "
                                       "offExchangeIncrementQtyDenominator=1; offExchangeIncrementQty=21; "
                                       "offExchangeIncrementPrice=22; offExchangeIncrementOptionPrice=23; "
                                       "productId=24; hubId=25; stripId=26; underlyingISIN=US0000000001; "
                                       "testMarketIndicator=true; legDealSuppressed=";

// Both wire lists end up in one: the third leg here is the one from the second list. A leg field
// that the leg's length does not reach is left out, so the first leg shows no strategyCode.
const std::string GOLDEN_LEGS
    = "; Leg=[FuturesStrategyDefinition::Leg [marketId=11; ratio=1; side=Bid]; "
      "FuturesStrategyDefinition::Leg [marketId=12; ratio=-1; side=Offer; strategyCode=3; ratioQtyNumerator=5; "
      "ratioQtyDenominator=6; ratioPriceNumerator=7; ratioPriceDenominator=8]; "
      "FuturesStrategyDefinition::Leg [marketId=13; ratio=2; side=Bid; strategyCode=9]; ]";
const std::string GOLDEN_DETAILS = "; BlockDetail=[FuturesStrategyDefinition::BlockDetail "
                                   "[blockType=PrivateAndConfidential; tradeType=Block; minQty=50]; ]";
// Joined from the constants above when the program starts. Within one source file such objects are
// initialized from top to bottom, so this one must stay below the strings it uses.
const std::string GOLDEN_STRATEGY = STRATEGY_HEAD_TEXT
    + "true; hubName=NBP; stripBeginDate=20240601; overrideBlockMin=true" + GOLDEN_LEGS + GOLDEN_DETAILS + "]";

const char* const STRATEGY = "FuturesStrategyDefinition";

// Decodes one message that uses every part of the layout, and then looks at single members that
// the text alone would not prove, such as presence marks and enumeration values.
TEST(FuturesStrategyDefinition, GoldenMessage)
{
    const WireBuilder wire = Strategy().wire();
    // 100 + 34 legs, 425 + 12, 2 + 10, 3 + 22 optional.
    ASSERT_EQ(wire.size(), 608u);
    const std::vector<char> exact = wire.exact(wire.size());
    const FuturesStrategyDefinition definition(exact.data(), exact.size());
    EXPECT_EQ(definition.toString(), GOLDEN_STRATEGY);
    // An ASSERT because legs[2] is read next, which would be out of range if the second list had
    // not been added.
    ASSERT_EQ(definition.legs.size(), 3u);
    EXPECT_EQ(definition.legs[2].marketId, 13);
    EXPECT_TRUE(definition.legs[2].strategyCode.isPresent);
    EXPECT_FALSE(definition.legs[2].ratioQtyNumerator.isPresent);
    EXPECT_EQ(definition.blockDetails.at(0).tradeType, OffMarketTradeType::Block);
    EXPECT_EQ(definition.stripBeginDate.value, Date(2024, Months::June, 1));

    std::ostringstream out;
    // The width is three more than the text, so three fill characters must come before the whole
    // of it. If the operator wrote its pieces one by one to the stream, the width would be used up
    // by the first piece and the padding would be lost.
    out << std::setw(static_cast<int>(GOLDEN_STRATEGY.size() + 3)) << std::setfill('*') << definition;
    EXPECT_EQ(out.str(), "***" + GOLDEN_STRATEGY);
}

// Cuts the golden message at chosen places and checks which size the decoder asks for next. This
// fixes the order in which the parts are sized.
TEST(FuturesStrategyDefinition, CutAtEveryStretch)
{
    // The golden message: legs at 100 (8 bytes) and 108 (26), middle at 134,
    // block detail at 559, second count at 571, leg at 573, trailer at 583,
    // optional count at 584, fields at 586 (tag 35 ends at 593).
    struct Case
    {
        const char* name;
        std::size_t size;
        // The end of the next piece the decoder needs, not the size of the full message, because
        // later parts cannot be sized until this one is there.
        std::size_t expected;
        bool atLeast;
    };
    // A leg is sized in two steps: at 100 only its length byte is required (101), and with the
    // byte 8 read, the requirement becomes 108. The middle is required in one step, 134 + 425 =
    // 559. From the trailer on the wording changes to the exact form: 583 + 1 + 2 = 586 covers the
    // flag and the optional count, then each field asks for 2 bytes of tag, 2 of length and its
    // value.
    const Case cases[] = {
        {"empty", 0, 100, true},
        {"inside the head", 99, 100, true},
        {"before the first leg", 100, 101, true},
        {"inside the first leg", 107, 108, true},
        {"inside the second leg", 133, 134, true},
        {"before the middle", 134, 559, true},
        {"inside the middle", 558, 559, true},
        {"before the block detail", 559, 560, true},
        {"inside the block detail", 570, 571, true},
        {"before the second count", 571, 573, true},
        {"inside the second count", 572, 573, true},
        {"before the last leg", 573, 574, true},
        {"inside the last leg", 582, 583, true},
        {"before the trailer", 583, 586, false},
        {"inside the trailer", 585, 586, false},
        {"before the first tag", 586, 588, false},
        {"inside the first value", 590, 593, false},
        {"inside the last value", 607, 608, false},
    };
    const WireBuilder wire = Strategy().wire();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<char> prefix = wire.exact(c.size);
        FuturesStrategyDefinition definition;
        EXPECT_EQ(failureOf([&] { definition.deserialize(prefix.data(), prefix.size()); }),
            "Error: " + sizeFailure(STRATEGY, c.size, c.expected, c.atLeast));
    }
    // Every other prefix fails the same way, never with anything else.
    for (std::size_t size = 0; size < wire.size(); ++size)
    {
        const std::vector<char> prefix = wire.exact(size);
        FuturesStrategyDefinition definition;
        const std::string failure = failureOf([&] { definition.deserialize(prefix.data(), prefix.size()); });
        // Checks the start of the text and leaves the numbers open, since they differ between
        // stretches. The size is printed on failure to show which prefix it was.
        EXPECT_EQ(failure.rfind("Error: Not enough data to parse FuturesStrategyDefinition", 0), 0u) << size;
    }
}

// Valid messages with unusual lists: empty, of mixed entry lengths, or of the greatest allowed
// size. Each case starts from the golden message and swaps parts of it.
TEST(FuturesStrategyDefinition, ListsAndEntries)
{
    struct Case
    {
        const char* name;
        // Edits a new golden Strategy in place, so a case names only the parts that differ.
        std::function<void(Strategy&)> change;
        // The expected leg text. Empty marks the case with 127 legs, for which the loop checks the
        // number of legs and the last one instead of a very long string.
        std::string legs;
        std::string details;
    };
    const std::string noDetails = "; BlockDetail=[]";
    const Case cases[] = {
        {"no lists",
            [](Strategy& s)
            {
                // Each count is set to 0 together with its bytes. Legs left behind a count of 0
                // would be read as the middle part.
                s.legCount = 0;
                s.legs.clear();
                s.detailCount = 0;
                s.details.clear();
                s.secondLegCount = 0;
                s.secondLegs.clear();
            },
            "; Leg=[]", noDetails},
        {"negative second count",
            [](Strategy& s)
            {
                s.legCount = 0;
                s.legs.clear();
                // A negative second count is taken as an empty list, so no leg bytes may follow
                // it.
                s.secondLegCount = -1;
                s.secondLegs.clear();
            },
            "; Leg=[]", GOLDEN_DETAILS},
        {"second list only",
            [](Strategy& s)
            {
                s.legCount = 0;
                s.legs.clear();
                s.secondLegCount = 2;
                // Seven bytes reach the ratio but not the side, which stays Unknown. Three bytes
                // cut into marketId, and a field that is not complete is not read at all: the text
                // shows 0, not part of the 9.
                s.secondLegs = leg(7, 1, 2, '1') + leg(3, 9, 9, '2');
            },
            "; Leg=[FuturesStrategyDefinition::Leg [marketId=1; ratio=2; side=Unknown]; "
            "FuturesStrategyDefinition::Leg [marketId=0; ratio=0; side=Unknown]; ]",
            GOLDEN_DETAILS},
        {"legs by length",
            [](Strategy& s)
            {
                s.legCount = 8;
                // Walks through the ends of the leg fields: 1 byte is the length alone, 5 adds
                // marketId, 8 adds ratio and side, 10 adds strategyCode, and 14, 18 and 22 add one
                // ratio number each. The last leg has 30 bytes, 4 more than the fields need, and
                // still yields all of them.
                s.legs = leg(1, 1, 1, '1') + leg(5, 2, 2, '1') + leg(8, 3, 3, '2') + leg(10, 4, 4, '1', 40)
                    + leg(14, 5, 5, '1', 50, 51) + leg(18, 6, 6, '1', 60, 61, 62) + leg(22, 7, 7, '1', 70, 71, 72, 73)
                    + leg(30, 8, 8, '1', 80, 81, 82, 83, 84);
                // The second list is emptied so that the expected text holds the legs of the first
                // list alone.
                s.secondLegCount = 0;
                s.secondLegs.clear();
            },
            "; Leg=[FuturesStrategyDefinition::Leg [marketId=0; ratio=0; side=Unknown]; "
            "FuturesStrategyDefinition::Leg [marketId=2; ratio=0; side=Unknown]; "
            "FuturesStrategyDefinition::Leg [marketId=3; ratio=3; side=Offer]; "
            "FuturesStrategyDefinition::Leg [marketId=4; ratio=4; side=Bid; strategyCode=40]; "
            "FuturesStrategyDefinition::Leg [marketId=5; ratio=5; side=Bid; strategyCode=50; ratioQtyNumerator=51]; "
            "FuturesStrategyDefinition::Leg [marketId=6; ratio=6; side=Bid; strategyCode=60; ratioQtyNumerator=61; "
            "ratioQtyDenominator=62]; "
            "FuturesStrategyDefinition::Leg [marketId=7; ratio=7; side=Bid; strategyCode=70; ratioQtyNumerator=71; "
            "ratioQtyDenominator=72; ratioPriceNumerator=73]; "
            "FuturesStrategyDefinition::Leg [marketId=8; ratio=8; side=Bid; strategyCode=80; ratioQtyNumerator=81; "
            "ratioQtyDenominator=82; ratioPriceNumerator=83; ratioPriceDenominator=84]; ]",
            GOLDEN_DETAILS},
        {"block details by length",
            [](Strategy& s)
            {
                s.detailCount = 4;
                // Three bytes hold just half of the trade type, so it stays Unknown; with four
                // bytes the same 'K' reads as Block. The quantity needs all 12 bytes.
                s.details = blockDetail(2, '0', 0, 0) + blockDetail(3, '1', 'K', 0) + blockDetail(4, '2', 'K', 0)
                    + blockDetail(12, '3', 0x4141, -9);
            },
            GOLDEN_LEGS,
            "; BlockDetail=[FuturesStrategyDefinition::BlockDetail [blockType=Regular; tradeType=Unknown; minQty=0]; "
            "FuturesStrategyDefinition::BlockDetail [blockType=PrivateAndConfidential; tradeType=Unknown; "
            "minQty=0]; "
            "FuturesStrategyDefinition::BlockDetail [blockType=DelayedPublication; tradeType=Block; minQty=0]; "
            "FuturesStrategyDefinition::BlockDetail [blockType=LargeInScale; tradeType=AssetAllocation; "
            "minQty=-9]; ]"},
        {"127 legs",
            [](Strategy& s)
            {
                // 127 is the greatest count accepted in the one-byte field; the Failures test
                // shows 128 being refused.
                s.legCount = 127;
                s.legs.clear();
                // Each leg is 5 bytes long and carries its own index as marketId, so the last one
                // must be 126.
                for (int i = 0; i < 127; ++i)
                    s.legs += leg(5, i, 0, '1');
                s.secondLegCount = 0;
                s.secondLegs.clear();
            },
            "", GOLDEN_DETAILS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Constructed inside the loop, so the edits of one case do not reach the next.
        Strategy strategy;
        c.change(strategy);
        const WireBuilder wire = strategy.wire();
        const std::vector<char> exact = wire.exact(wire.size());
        FuturesStrategyDefinition definition;
        ASSERT_EQ(failureOf([&] { definition.deserialize(exact.data(), exact.size()); }), "");
        const std::string text = definition.toString();
        if (c.legs.empty())
        {
            EXPECT_EQ(definition.legs.size(), 127u);
            // The last index in the last place shows that no leg was dropped at the upper end of
            // the list.
            EXPECT_EQ(definition.legs.back().marketId, 126);
            continue;
        }
        EXPECT_EQ(text,
            STRATEGY_HEAD_TEXT + "true; hubName=NBP; stripBeginDate=20240601; overrideBlockMin=true" + c.legs
                + c.details + "]");
    }
}

// Each case breaks one thing in the golden message of 608 bytes, and the expected text shows which
// rule stops the decode.
TEST(FuturesStrategyDefinition, Failures)
{
    struct Case
    {
        const char* name;
        std::function<void(Strategy&)> change;
        std::string failure;
    };
    // A length of 0 is refused because an entry must cover its own length byte: the leg at 108
    // would need 109. Length bytes are unsigned, so 0xF0 at 573 asks for 573 + 240 = 813. The
    // second count has no limit of 127: with 0x7FFF the decoder goes on to the next entry at 583
    // and fails there with 583 + 89 = 672. An optional count of 4 needs another tag after 608,
    // hence 610.
    const Case cases[] = {
        {"first leg count 128", [](Strategy& s) { s.legCount = 128; },
            "length_error: FuturesStrategyDefinition: list count 128 is above 127"},
        {"block detail count 200", [](Strategy& s) { s.detailCount = 200; },
            "length_error: FuturesStrategyDefinition: list count 200 is above 127"},
        // The second leg (at 108) claims no bytes.
        {"leg of length 0", [](Strategy& s) { s.legs = leg(8, 11, 1, '1') + std::string(26, '\0'); },
            "Error: " + sizeFailure(STRATEGY, 608, 109, true)},
        {"block detail of length 0", [](Strategy& s) { s.details = std::string(12, '\0'); },
            "Error: " + sizeFailure(STRATEGY, 608, 560, true)},
        // A leg whose length byte runs past everything that follows.
        {"leg past the message", [](Strategy& s) { s.secondLegs = leg(10, 13, 2, '1', 9).replace(0, 1, "\xF0"); },
            "Error: " + sizeFailure(STRATEGY, 608, 573 + 240, true)},
        // Past its one leg the list reads legDealSuppressed ('Y', 89) as a length.
        {"huge second count", [](Strategy& s) { s.secondLegCount = 0x7FFF; },
            "Error: " + sizeFailure(STRATEGY, 608, 583 + 'Y', true)},
        {"optional count past the end", [](Strategy& s) { s.optionalCount = 4; },
            "Error: " + sizeFailure(STRATEGY, 608, 610, false)},
        {"numOfCycles of 4",
            [](Strategy& s)
            {
                // Replaces all the optional fields, so the wrong length is met in the first one. A
                // correct numOfCycles is two bytes long.
                s.optional = tag(38, int32Bytes(1));
                s.optionalCount = 1;
            },
            "Error: " + lengthFailure("numOfCycles", STRATEGY, 4, 2)},
        {"stripEndDate of 5",
            [](Strategy& s)
            {
                s.optional = tag(40, "12345");
                s.optionalCount = 1;
            },
            "Error: " + lengthFailure("stripEndDate", STRATEGY, 5, 6)},
        {"stripEndDate 31 April",
            [](Strategy& s)
            {
                // The length of six is right, so this gets past the length check and fails on the
                // calendar: April has 30 days.
                s.optional = tag(40, date(2024, 4, 31));
                s.optionalCount = 1;
            },
            "OutOfRange: day"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Strategy strategy;
        c.change(strategy);
        EXPECT_EQ(decodeFailure<FuturesStrategyDefinition>(strategy.wire()), c.failure);
    }
}

// Shows that the optional fields print between legDealSuppressed and the legs, and that the lists
// before them on the wire are not affected.
TEST(FuturesStrategyDefinition, OptionalFields)
{
    struct Case
    {
        const char* name;
        int count;
        std::string fields;
        std::string text;
    };
    // Tags 2, 33 and 41 mean nothing to a strategy and are skipped by their announced length. Tag
    // 2 even carries 5 bytes, which a product would refuse, since its couponRate must have 8. The
    // hub name ends at its zero byte, so "junk" is not shown, and the zero month gives the date
    // 00010101.
    const Case cases[] = {
        {"none", 0, "", ""},
        {"every tag, reversed, among others", 9,
            tag(42, "N") + tag(40, date(2025, 1, 31)) + tag(39, date(2024, 0, 1)) + tag(38, int16Bytes(12))
                + tag(36, "Monthly") + tag(35, std::string("Hub\0junk", 8)) + tag(2, "short")
                + tag(33, date(2024, 1, 1)) + tag(41, "x"),
            "; hubName=Hub; stripType=Monthly; numOfCycles=12; stripBeginDate=00010101; stripEndDate=20250131; "
            "overrideBlockMin=false"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Strategy strategy;
        // Only the optional part is replaced; the golden legs and block detail stay and must still
        // appear after the new fields.
        strategy.optionalCount = c.count;
        strategy.optional = c.fields;
        const WireBuilder wire = strategy.wire();
        const FuturesStrategyDefinition definition(wire.data(), wire.size());
        EXPECT_EQ(definition.toString(), STRATEGY_HEAD_TEXT + "true" + c.text + GOLDEN_LEGS + GOLDEN_DETAILS + "]");
    }
}

// Decodes a full message, then one with empty lists into the same object, and then tests reset()
// and a new object.
TEST(FuturesStrategyDefinition, ReuseAndDefaults)
{
    const WireBuilder golden = Strategy().wire();
    FuturesStrategyDefinition definition(golden.data(), golden.size());

    // The smallest strategy in these tests: head, middle, a second count of 0, the flag and an
    // optional count of 0. Counts and bytes are cleared in pairs so the message stays consistent.
    Strategy bare;
    bare.legCount = 0;
    bare.legs.clear();
    bare.detailCount = 0;
    bare.details.clear();
    bare.secondLegCount = 0;
    bare.secondLegs.clear();
    bare.legDealSuppressed = 'N';
    bare.optionalCount = 0;
    bare.optional.clear();
    const WireBuilder wire = bare.wire();
    definition.deserialize(wire.data(), wire.size());
    // The legs, block details and optional fields of the golden message must be gone. Empty lists
    // are still printed as [], unlike a product, which leaves out BlockDetail when tag 29 is
    // absent.
    EXPECT_EQ(definition.toString(), STRATEGY_HEAD_TEXT + "false; Leg=[]; BlockDetail=[]]");

    // Fills the object again, because after the bare message reset() would have nothing to clear.
    definition.deserialize(golden.data(), golden.size());
    definition.reset();
    EXPECT_TRUE(definition.legs.empty());
    EXPECT_FALSE(definition.hubName.isPresent);
    // The fixed fields survive reset(), as they do for the product definition.
    EXPECT_EQ(definition.marketId, 1001);

    const std::string text = FuturesStrategyDefinition().toString();
    EXPECT_EQ(text.rfind("FuturesStrategyDefinition [requestSeqId=0; requestMarketType=0; marketId=0; "
                         "contractSymbol=; tradingStatus=Undefined; orderPriceDenominator=\\x00; ",
                  0),
        0u);
    EXPECT_NE(text.find("; exchangeSilo=Undefined; "), std::string::npos);
    EXPECT_TRUE(endsWith(text, "; testMarketIndicator=false; legDealSuppressed=false; Leg=[]; BlockDetail=[]]"))
        << text;
}

// Builds entries by hand, without a message, to pin their texts and starting values.
TEST(FuturesDefinitions, EntryTexts)
{
    FuturesStrategyDefinition::Leg leg;
    EXPECT_EQ(leg.toString(), "FuturesStrategyDefinition::Leg [marketId=0; ratio=0; side=Unknown]");
    // Sets the last optional number and none before it. Each one is printed by its own presence
    // mark, so this combination, which a decoded leg cannot have, still gives a clear text.
    leg.ratioPriceDenominator.assign(4);
    EXPECT_EQ(
        leg.toString(), "FuturesStrategyDefinition::Leg [marketId=0; ratio=0; side=Unknown; ratioPriceDenominator=4]");
    FuturesProductDefinition::BlockDetail detail;
    detail.blockType = BlockType::Regular;
    detail.tradeType = OffMarketTradeType::AssetAllocation;
    detail.minQty = -1;
    EXPECT_EQ(detail.toString(),
        "FuturesProductDefinition::BlockDetail [blockType=Regular; tradeType=AssetAllocation; minQty=-1]");
    Util::TextBuilder builder;
    // Entries can be added to a TextBuilder, although the check below shows they cannot be written
    // to a stream.
    builder << FuturesStrategyDefinition::BlockDetail();
    EXPECT_EQ(
        builder.text(), "FuturesStrategyDefinition::BlockDetail [blockType=Unknown; tradeType=Unknown; minQty=0]");
    // Checked by the compiler, so adding a stream operator for legs breaks the build of this test
    // and does not wait for a run.
    static_assert(!HasStreamOutput<FuturesStrategyDefinition::Leg>::value, "entries have no stream operator");
}

}
}
