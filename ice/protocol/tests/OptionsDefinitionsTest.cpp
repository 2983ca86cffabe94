// Options product ('p') and strategy ('q') definitions: the fixed stretches
// at their offsets, the lists (both leg lists, hedges of every length, block
// details), the tagged optional fields, the sizing pass with its exact
// failures, and the texts.
#include "ice/protocol/OptionsDefinitions.h"

#include "ice/protocol/Error.h"

#include "ice/protocol/tests/support/DefinitionBytes.h"
#include "ice/protocol/tests/support/WireBuilder.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace OptionsDefinitionsTestLocal
{
namespace
{

using Testing::WireBuilder;
using Testing::Bytes;
using Testing::date;
using Testing::sizeFailure;
using Testing::tag;

// All bytes differ, so a wrong byte order or offset changes the number. In the expected texts
// these two appear as 72623859790382856 and 16909060.
constexpr std::int64_t BYTES_1_TO_8 = 0x0102030405060708;
constexpr std::int32_t BYTES_1_TO_4 = 0x01020304;

// Entries are put together with no separator; a decoder can find the next one only through the
// length byte that opens each list entry, or the length in a tag.
std::string joined(const std::vector<std::string>& parts)
{
    std::string all;
    for (const std::string& part : parts)
        all += part;
    return all;
}

// An entry of `length` bytes: the first `length` bytes of the full entry, or
// the full entry followed by filler.
std::string cut(std::string full, std::size_t length)
{
    // The first byte is overwritten with the announced length, so the builders below start their
    // entries with a placeholder byte. A length of 0 still keeps one byte, because the zero itself
    // must reach the decoder.
    full[0] = static_cast<char>(length);
    full.resize(length == 0 ? 1 : length, '\x55');
    return full;
}

// A full leg has 30 bytes: the length at 0, the two ids at 1 and 5, the ratio at 9, the side at
// 11, the strategy code at 12 and four 4-byte numbers from 14. Arguments beyond `length` are
// dropped by cut(), so a leg of 11 bytes has its ratio but not the side passed in.
std::string leg(std::size_t length, std::int32_t marketId, std::int32_t underlyingMarketId = 0, std::int16_t ratio = 0,
    char side = 0, std::int16_t strategyCode = 0, std::int32_t qtyNumerator = 0, std::int32_t qtyDenominator = 0,
    std::int32_t priceNumerator = 0, std::int32_t priceDenominator = 0)
{
    return cut(Bytes()
                   .int8(0)
                   .int32(marketId)
                   .int32(underlyingMarketId)
                   .int16(ratio)
                   .int8(side)
                   .int16(strategyCode)
                   .int32(qtyNumerator)
                   .int32(qtyDenominator)
                   .int32(priceNumerator)
                   .int32(priceDenominator)
                   .str(),
        length);
}

// A full hedge has 20 bytes: the length at 0, the id at 1, the security type at 5, the side at 6,
// the price at 7, its denominator at 15, the delta at 16 and the strategy code at 18. A length of
// 15 therefore ends right after the price.
std::string hedge(std::size_t length, std::int32_t marketId, char securityType = 0, char side = 0,
    std::int64_t price = 0, char priceDenominator = 0, std::int16_t delta = 0, std::int16_t strategyCode = 0)
{
    return cut(Bytes()
                   .int8(0)
                   .int32(marketId)
                   .int8(securityType)
                   .int8(side)
                   .int64(price)
                   .int8(priceDenominator)
                   .int16(delta)
                   .int16(strategyCode)
                   .str(),
        length);
}

// The trade type goes low-order byte first.
std::string blockDetail(std::size_t length, char blockType, int tradeType, std::int64_t minQty)
{
    // A full entry has 12 bytes, with the quantity in the last eight. At length 4 the block type
    // and trade type are whole and the quantity is missing; at length 3 the trade type has lost
    // its high byte.
    return cut(Bytes().int8(0).int8(blockType).int8(tradeType & 0xFF).int8(tradeType >> 8).int64(minQty).str(), length);
}

// Turns the outcome into a string, so that success and failure can be compared in the same way. It
// catches Error alone: a std::length_error passes through, which is why the tests for bad counts
// use EXPECT_THROW instead.
template <typename Message> std::string failureOf(Message& message, const std::vector<char>& bytes)
{
    try
    {
        message.deserialize(bytes.data(), bytes.size());
    }
    catch (const Error& error)
    {
        EXPECT_STREQ(error.source, "FieldParser");
        EXPECT_EQ(error.code, KnownErrors::Generic);
        return error.what();
    }
    return "decoded";
}

// `announced` is the value length written in the tag and `required` the size of the field. Both
// are sizes of the value alone, unlike the figures in a size failure, which count from the start
// of the message.
std::string optionalFailure(const char* field, const char* name, std::size_t announced, std::size_t required)
{
    return "Unexpected length for optional field " + std::string(field) + " in " + name + " message body. Got "
        + std::to_string(announced) + " bytes, but expected " + std::to_string(required) + ".";
}

// ---------------------------------------------------------------------------
// OptionsProductDefinition ('p')

const char* const PRODUCT = "OptionsProductDefinition";

// The counts are passed apart from the lists so that they can disagree with them or exceed what a
// signed byte holds. `k` is where the trailer begins: 339 without details, 363 with two of 12
// bytes. The trailer takes 21 bytes: 12 for the isin, 6 for the date parts, 1 flag and 2 for the
// number of tags.
WireBuilder optionsProduct(const std::vector<std::string>& details, int detailCount,
    const std::vector<std::string>& optional, int optionalCount)
{
    const std::string detailBytes = joined(details);
    const std::string optionalBytes = joined(optional);
    const std::size_t k = 339 + detailBytes.size();
    WireBuilder w('p', k + 21 + optionalBytes.size());
    // The two FF bytes at 9 belong to no field in the expected text, and a neighbour read too wide
    // or too early would pick them up. The lowercase 'y' at 304 is deliberate in its effect:
    // crossOrderSupported is expected to be false for it.
    w.int32(3, 12)
        .int16(7, 8)
        .bytes(9, "\xFF\xFF")
        .int32(11, BYTES_1_TO_4)
        .int32(15, 555)
        .text(19, "B   FMZ0025-C 80.00", 35)
        .byte(54, 'O')
        .byte(55, '2')
        .int32(56, 1)
        .int32(60, 1000)
        .text(64, "Brent Options Dec25", 120)
        .byte(184, 'P')
        .int64(185, 8000)
        .byte(193, '4')
        .int32(194, 5)
        .text(198, "USD", 20)
        .byte(218, '2')
        .int64(219, 1)
        .int64(227, BYTES_1_TO_8)
        .int32(235, 9)
        .int16(239, 2025)
        .int16(241, 11)
        .int16(243, 25)
        .byte(245, 'A')
        .byte(246, 'D')
        .int32(247, 42)
        .int32(251, -1)
        .text(255, "extra", 35)
        .byte(290, '3')
        .byte(291, '0')
        .int64(292, 1000000)
        .flag(300, true)
        .byte(301, '1')
        .flag(302, false)
        .flag(303, true)
        .byte(304, 'y')
        .flag(305, true)
        .text(306, "bbl", 30)
        .flag(336, true)
        .flag(337, false)
        .byte(338, static_cast<char>(detailCount));
    if (!detailBytes.empty())
        w.bytes(339, detailBytes);
    // Everything from here on is placed relative to `k`, so a decoder that steps wrongly over the
    // block details also gets the isin, the dates and the tags wrong.
    w.text(k, "GB00H1234567", 12)
        .int16(k + 12, 2025)
        .int16(k + 14, 11)
        .int16(k + 16, 24)
        .flag(k + 18, true)
        .int16(k + 19, static_cast<std::int16_t>(optionalCount));
    if (!optionalBytes.empty())
        w.bytes(k + 21, optionalBytes);
    return w;
}

// The text stops after isTradable without a closing bracket. Each test appends the optional fields
// it expects, then the block details and the end of the text.
const std::string PRODUCT_FIELDS = "OptionsProductDefinition [requestSeqId=12; requestMarketType=8; marketId=16909060; "
                                   "underlyingMarketId=555; contractSymbol=B   FMZ0025-C 80.00; tradingStatus=Open; "
                                   "orderPriceDenominator=2; incrementQty=1; lotSize=1000; "
                                   "marketDesc=Brent Options Dec25; optionType=Put; strikePrice=8000; "
                                   "dealPriceDenominator=4; minQty=5; currency=USD; numDecimalsStrikePrice=2; "
                                   "minOptionsPrice=1; maxOptionsPrice=72623859790382856; incrementPremiumPrice=9; "
                                   "optionsExpirationYear=2025; optionsExpirationMonth=11; optionsExpirationDay=25; "
                                   "optionsStyle=American; optionsExpirationType=Daily; numOfMarkets=42; "
                                   "hedgeMarketId=-1; contractSymbolExtra=extra; settlePriceDenominator=3; "
                                   "unitQtyDenominator=0; tickValue=1000000; flexAllowed=true; "
                                   "settlementType=Physical; isBlockOnly=false; gtAllowed=true; "
                                   "crossOrderSupported=false; guaranteedCrossSupported=true; unitOfMeasure=bbl; "
                                   "miFIDRegulatedMarket=true; testMarketIndicator=false; isin=GB00H1234567; "
                                   "screenLastTradeYear=2025; screenLastTradeMonth=11; screenLastTradeDay=24; "
                                   "isTradable=true";

TEST(OptionsProductDefinition, BlockDetailsAndOptionalFields)
{
    // Tag 41 belongs to 'q' and tag 99 to nobody: both are stepped over.
    const WireBuilder wire
        = optionsProduct({blockDetail(12, '3', 'A' << 8 | 'A', 500), blockDetail(4, '0', 'K', 77)}, 2,
            {tag(38, Bytes().int16(4).str()), tag(41, date(2024, 3, 15)), tag(99, "abc"), tag(42, "Y"),
                tag(38, Bytes().int16(-3).str())},
            5);
    const std::vector<char> exact = wire.exact(wire.size());
    const OptionsProductDefinition message(exact.data(), exact.size());
    // Tag 38 occurs twice, with 4 and then -3, and the later one wins. The second detail was built
    // with a quantity of 77, but its 4 bytes end before that field, so 0 is expected. Its trade
    // type 'K' has a zero high byte and so depends on the byte order, while the first one's two
    // equal bytes do not.
    EXPECT_EQ(message.toString(),
        PRODUCT_FIELDS
            + "; numOfCycles=-3; overrideBlockMin=true; BlockDetail=[OptionsProductDefinition::BlockDetail "
              "[blockType=LargeInScale; tradeType=AssetAllocation; minQty=500]; OptionsProductDefinition::BlockDetail "
              "[blockType=Regular; tradeType=Block; minQty=0]; ]]");

    std::ostringstream out;
    out << message;
    EXPECT_EQ(out.str(), message.toString());
}

TEST(OptionsProductDefinition, ExactSizeWithoutListsOrTags)
{
    // With both lists empty the message is the 339-byte head plus the 21-byte trailer, 360 bytes.
    // One byte less must fail, which pins the lower limit from both sides.
    const WireBuilder wire = optionsProduct({}, 0, {}, 0);
    ASSERT_EQ(wire.size(), 360u);
    OptionsProductDefinition message;
    EXPECT_EQ(failureOf(message, wire.exact(360)), "decoded");
    EXPECT_FALSE(message.numOfCycles.isPresent);
    EXPECT_FALSE(message.overrideBlockMin.isPresent);
    EXPECT_EQ(message.toString(), PRODUCT_FIELDS + "; BlockDetail=[]]");
    EXPECT_EQ(failureOf(message, wire.exact(359)), sizeFailure(PRODUCT, 359, 360, false));
}

TEST(OptionsProductDefinition, Failures)
{
    struct Case
    {
        const char* name;
        WireBuilder wire;
        // Zero selects the whole wire; other values cut it to that size.
        std::size_t size;
        std::string expected;
    };
    // The marks used below follow from these parts: the details end at 339 + 24 = 363, the trailer
    // at 384, and the one tag, 4 bytes of head and 2 of value, at 390.
    const WireBuilder twoDetails = optionsProduct(
        {blockDetail(12, '1', 'K', 1), blockDetail(12, '2', 'K', 2)}, 2, {tag(38, Bytes().int16(1).str())}, 1);
    // Each size failure names the end of the piece that was cut: 362 bytes offered, 363 needed for
    // the second detail. The entry of length 0 fails at 340, just past its own length byte,
    // although 373 bytes are there; accepting it would leave the decoder standing on the same
    // byte.
    const Case cases[] = {
        {"head cut", twoDetails, 338, sizeFailure(PRODUCT, 338, 339, true)},
        {"second detail cut", twoDetails, 339 + 12 + 11, sizeFailure(PRODUCT, 362, 363, true)},
        {"trailer cut", twoDetails, 363 + 20, sizeFailure(PRODUCT, 383, 384, false)},
        {"optional field cut", twoDetails, 384 + 5, sizeFailure(PRODUCT, 389, 390, false)},
        {"zero detail length", optionsProduct({blockDetail(0, '1', 'K', 1), blockDetail(12, '2', 'K', 2)}, 2, {}, 0), 0,
            sizeFailure(PRODUCT, 339 + 13 + 21, 340, true)},
        {"numOfCycles of 4 bytes", optionsProduct({}, 0, {tag(38, Bytes().int32(1).str())}, 1), 0,
            optionalFailure("numOfCycles", PRODUCT, 4, 2)},
        {"overrideBlockMin of 2 bytes", optionsProduct({}, 0, {tag(42, "YY")}, 1), 0,
            optionalFailure("overrideBlockMin", PRODUCT, 2, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The message already holds a decoded product, so the failures are also exercised on an
        // object in use and not just on a fresh one.
        OptionsProductDefinition message(twoDetails.data(), twoDetails.size());
        const std::size_t size = c.size == 0 ? c.wire.size() : c.size;
        EXPECT_EQ(failureOf(message, c.wire.exact(size)), c.expected);
    }

    // All 128 details are really present, so the size is not what fails here. The count byte 0x80
    // is -128 when taken as signed, and the expected result is std::length_error rather than a
    // size failure.
    const WireBuilder count128
        = optionsProduct(std::vector<std::string>(128, blockDetail(4, '0', 'K', 0)), 0x80, {}, 0);
    OptionsProductDefinition message;
    EXPECT_THROW(message.deserialize(count128.data(), count128.size()), std::length_error);
    EXPECT_TRUE(message.blockDetails.empty());
}

TEST(OptionsProductDefinition, EveryPrefixFailsCleanly)
{
    // The wire has 339 + 15 + 21 + 5 + 6 = 386 bytes. The second detail, 3 bytes long, ends inside
    // its trade type and is still a valid entry.
    const WireBuilder wire = optionsProduct({blockDetail(12, '1', 'K', 1), blockDetail(3, '2', 'K', 2)}, 2,
        {tag(42, "Y"), tag(38, Bytes().int16(5).str())}, 2);
    OptionsProductDefinition message;
    for (std::size_t size = 0; size < wire.size(); ++size)
    {
        SCOPED_TRACE(size);
        const std::string failure = failureOf(message, wire.exact(size));
        // With position 0, rfind can match nowhere but at the start, so this checks the opening
        // words and leaves the numbers, which change with the size, open.
        EXPECT_EQ(failure.rfind("Not enough data to parse OptionsProductDefinition message body. Got ", 0), 0u)
            << failure;
    }
    // The same object that failed on all shorter prefixes now decodes the whole message, so a
    // failure leaves nothing behind that blocks later use.
    EXPECT_EQ(failureOf(message, wire.exact(wire.size())), "decoded");
    EXPECT_EQ(message.blockDetails.size(), 2u);
    EXPECT_TRUE(message.overrideBlockMin.isPresent);

    // A second message without lists or tags leaves none of the first's.
    const WireBuilder bare = optionsProduct({}, 0, {}, 0);
    message.deserialize(bare.data(), bare.size());
    EXPECT_TRUE(message.blockDetails.empty());
    EXPECT_FALSE(message.overrideBlockMin.isPresent);
    EXPECT_FALSE(message.numOfCycles.isPresent);
}

// ---------------------------------------------------------------------------
// OptionsStrategyDefinition ('q')

const char* const STRATEGY = "OptionsStrategyDefinition";

// The raw material for one message. The tests take a valid set and change one list or count, and
// since neither is derived from the other, a change to a list usually needs its count changed too.
// The member order matters, because the sets are built by brace initialisation.
struct StrategyParts
{
    std::vector<std::string> firstLegs;
    int firstLegCount;
    std::vector<std::string> hedges;
    int hedgeCount;
    std::vector<std::string> details;
    int detailCount;
    std::vector<std::string> secondLegs;
    int secondLegCount;
    std::vector<std::string> optional;
    int optionalCount;
};

// Where the stretches of a 'q' message begin.
struct StrategyOffsets
{
    // Start of the hedge count, which directly follows the first leg list.
    std::size_t h;
    // Start of the fixed 32 bytes after the hedges; the last of them is the block-detail count.
    std::size_t m;
    // Start of the 35-byte extra symbol after the block details; the second leg count follows it.
    std::size_t b;
    // Start of the trailer after the second leg list: two flags and the number of tags.
    std::size_t t;
    // Total size of the message, tags included.
    std::size_t end;
};

// Each offset adds a fixed stretch and a list to the one before, so they must be computed in this
// order. For fullStrategy() the lists take 41, 35, 12, 12 and 21 bytes, which gives h = 110, m =
// 110 + 1 + 35 = 146, b = 146 + 32 + 12 = 190, t = 190 + 37 + 12 = 239 and end = 239 + 4 + 21 =
// 264.
StrategyOffsets offsetsOf(const StrategyParts& p)
{
    StrategyOffsets o {};
    o.h = 69 + joined(p.firstLegs).size();
    o.m = o.h + 1 + joined(p.hedges).size();
    o.b = o.m + 32 + joined(p.details).size();
    o.t = o.b + 37 + joined(p.secondLegs).size();
    o.end = o.t + 4 + joined(p.optional).size();
    return o;
}

WireBuilder optionsStrategy(const StrategyParts& p)
{
    const StrategyOffsets o = offsetsOf(p);
    WireBuilder w('q', o.end);
    // The leg, hedge and block-detail counts are single bytes, so 128 becomes 0x80 on the wire,
    // while the second leg count and the number of tags take two. The subtype 22 written at `o.m`
    // is the one expected to print as STRADDLE.
    w.int32(3, 13)
        .int16(7, 9)
        .bytes(9, "\xFF\xFF")
        .int32(11, 90001)
        .int32(15, BYTES_1_TO_4)
        .text(19, "B   FMZ0025 STRADDLE", 35)
        .byte(54, 'S')
        .byte(55, '2')
        .int32(56, 5)
        .int32(60, 1)
        .int32(64, 2)
        .byte(68, static_cast<char>(p.firstLegCount))
        .bytes(69, joined(p.firstLegs))
        .byte(o.h, static_cast<char>(p.hedgeCount))
        .bytes(o.h + 1, joined(p.hedges))
        .uint16(o.m, 22)
        .flag(o.m + 2, true)
        .int32(o.m + 3, 3)
        .text(o.m + 7, "STRD", 18)
        .flag(o.m + 25, true)
        .flag(o.m + 26, false)
        .byte(o.m + 27, '4')
        .byte(o.m + 28, '3')
        .byte(o.m + 29, '0')
        .flag(o.m + 30, true)
        .byte(o.m + 31, static_cast<char>(p.detailCount))
        .bytes(o.m + 32, joined(p.details))
        .text(o.b, "extra q", 35)
        .int16(o.b + 35, static_cast<std::int16_t>(p.secondLegCount))
        .bytes(o.b + 37, joined(p.secondLegs))
        .flag(o.t, true)
        .flag(o.t + 1, false)
        .int16(o.t + 2, static_cast<std::int16_t>(p.optionalCount))
        .bytes(o.t + 4, joined(p.optional));
    return w;
}

// A valid message that mixes full and shortened entries. The second leg ends at 11, before its
// side, while the leg of the second list has 12 bytes and just includes it. The second hedge is
// given a denominator, delta and code, but its 15 bytes leave them out.
StrategyParts fullStrategy()
{
    return StrategyParts {{leg(30, 1, 11, 1, '1', 5, 6, 7, 8, 9), leg(11, 2, 12, -1, '2')}, 2,
        {hedge(20, 21, 'F', '2', -4500, '2', 50, 7), hedge(15, 22, 'O', '1', BYTES_1_TO_8, '9', 60, 8)}, 2,
        {blockDetail(12, '1', 'E', 100)}, 1, {leg(12, 3, 13, 2, '2')}, 1,
        {tag(38, Bytes().int16(2).str()), tag(41, date(2024, 3, 15)), tag(42, "N")}, 3};
}

// Like the product's text, this ends after isTradable with the bracket still open. Tests add the
// optional fields, then the legs, hedges and block details.
const std::string STRATEGY_FIELDS
    = "OptionsStrategyDefinition [requestSeqId=13; requestMarketType=9; marketId=90001; underlyingMarketId=16909060; "
      "contractSymbol=B   FMZ0025 STRADDLE; tradingStatus=Suspended; orderPriceDenominator=2; incrementPrice=5; "
      "incrementQty=1; minQty=2; securitySubType=STRADDLE; isBlockOnly=true; numOfMarkets=3; strategySymbol=STRD; "
      "gtAllowed=true; miFIDRegulatedMarket=false; dealPriceDenominator=4; settlePriceDenominator=3; "
      "unitQtyDenominator=0; testMarketIndicator=true; contractSymbolExtra=extra q; legDealSuppressed=true; "
      "isTradable=false";

TEST(OptionsStrategyDefinition, AllListsAndOptionalFields)
{
    // In the expected text a short leg omits its strategy code and ratio parts altogether, while a
    // missing side still appears as Unknown. A hedge likewise drops its strategy code but prints a
    // missing denominator as \x00 and a missing delta as 0.
    const WireBuilder wire = optionsStrategy(fullStrategy());
    const std::vector<char> exact = wire.exact(wire.size());
    const OptionsStrategyDefinition message(exact.data(), exact.size());

    // Two legs of the first list and one of the second, in wire order; a hedge
    // of 15 bytes has its price but no denominator, delta or strategy code.
    EXPECT_EQ(message.toString(),
        STRATEGY_FIELDS
            + "; numOfCycles=2; optionsExpirationDate=20240315; overrideBlockMin=false; "
              "Leg=[OptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=11; ratio=1; side=Bid; "
              "strategyCode=5; ratioQtyNumerator=6; ratioQtyDenominator=7; ratioPriceNumerator=8; "
              "ratioPriceDenominator=9]; "
              "OptionsStrategyDefinition::Leg [marketId=2; underlyingMarketId=12; ratio=-1; side=Unknown]; "
              "OptionsStrategyDefinition::Leg [marketId=3; underlyingMarketId=13; ratio=2; side=Offer]; ]; "
              "Hedge=[OptionsStrategyDefinition::Hedge [marketId=21; securityType=Futures; side=Offer; price=-4500; "
              "priceDenominator=2; delta=50; strategyCode=7]; "
              "OptionsStrategyDefinition::Hedge [marketId=22; securityType=Options; side=Bid; "
              "price=72623859790382856; priceDenominator=\\x00; delta=0]; ]; "
              "BlockDetail=[OptionsStrategyDefinition::BlockDetail [blockType=PrivateAndConfidential; tradeType=Efp; "
              "minQty=100]; ]]");
    // The three parts of tag 41 are joined into one Date; the text above shows the same day as
    // 20240315.
    EXPECT_EQ(message.optionsExpirationDate.value, Date(2024, Months::March, 15));

    std::ostringstream out;
    out << message;
    EXPECT_EQ(out.str(), message.toString());
}

TEST(OptionsStrategyDefinition, EntryLengths)
{
    struct Case
    {
        const char* name;
        std::size_t legLength;
        std::size_t hedgeLength;
        const char* leg;
        const char* hedge;
    };
    // Several lengths end inside a field, and such a field counts as absent: a leg of 13 bytes has
    // half its strategy code, a hedge of 19 likewise, and neither prints one. Lengths 40 and 33 go
    // beyond the full 30 and 20 bytes; the filler after them must change nothing.
    const Case cases[] = {
        {"length bytes only", 1, 1,
            "OptionsStrategyDefinition::Leg [marketId=0; underlyingMarketId=0; ratio=0; side=Unknown]",
            "OptionsStrategyDefinition::Hedge [marketId=0; securityType=Unknown; side=Unknown; price=0; "
            "priceDenominator=\\x00; delta=0]"},
        {"ids, side of the hedge", 9, 7,
            "OptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=2; ratio=0; side=Unknown]",
            "OptionsStrategyDefinition::Hedge [marketId=5; securityType=Futures; side=Bid; price=0; "
            "priceDenominator=\\x00; delta=0]"},
        {"ratio, denominator", 11, 16,
            "OptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=2; ratio=3; side=Unknown]",
            "OptionsStrategyDefinition::Hedge [marketId=5; securityType=Futures; side=Bid; price=6; "
            "priceDenominator=7; delta=0]"},
        {"side, delta", 13, 19,
            "OptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=2; ratio=3; side=Offer]",
            "OptionsStrategyDefinition::Hedge [marketId=5; securityType=Futures; side=Bid; price=6; "
            "priceDenominator=7; delta=-8]"},
        {"everything", 30, 20,
            "OptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=2; ratio=3; side=Offer; strategyCode=4; "
            "ratioQtyNumerator=5; ratioQtyDenominator=6; ratioPriceNumerator=7; ratioPriceDenominator=8]",
            "OptionsStrategyDefinition::Hedge [marketId=5; securityType=Futures; side=Bid; price=6; "
            "priceDenominator=7; delta=-8; strategyCode=9]"},
        {"longer entries", 40, 33,
            "OptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=2; ratio=3; side=Offer; strategyCode=4; "
            "ratioQtyNumerator=5; ratioQtyDenominator=6; ratioPriceNumerator=7; ratioPriceDenominator=8]",
            "OptionsStrategyDefinition::Hedge [marketId=5; securityType=Futures; side=Bid; price=6; "
            "priceDenominator=7; delta=-8; strategyCode=9]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The entries after the ones under test show that each was stepped
        // over by its own length.
        const StrategyParts parts {{leg(c.legLength, 1, 2, 3, '2', 4, 5, 6, 7, 8), leg(5, 77)}, 2,
            {hedge(c.hedgeLength, 5, 'F', '1', 6, '7', -8, 9), hedge(5, 88)}, 2, {}, 0, {}, 0, {}, 0};
        const WireBuilder wire = optionsStrategy(parts);
        const OptionsStrategyDefinition message(wire.data(), wire.size());
        ASSERT_EQ(message.legs.size(), 2u);
        ASSERT_EQ(message.hedges.size(), 2u);
        EXPECT_EQ(message.legs[0].toString(), c.leg);
        EXPECT_EQ(message.hedges[0].toString(), c.hedge);
        // These entries have 5 bytes, a length and an id, so finding 77 and 88 requires the exact
        // start of each.
        EXPECT_EQ(message.legs[1].marketId, 77);
        EXPECT_EQ(message.hedges[1].marketId, 88);
        // The symbol stands 7 bytes into the stretch after the hedges, so it also proves that both
        // lists were left at the right place.
        EXPECT_EQ(message.strategySymbol, "STRD");
    }
}

// The second leg count is signed, and a negative value is accepted as an empty list. The first leg
// count differs: there a byte of 0x80 raises std::length_error.
TEST(OptionsStrategyDefinition, SecondLegCountOfZeroOrBelowMeansNoLegs)
{
    for (int count : {0, -1, -32768})
    {
        SCOPED_TRACE(count);
        StrategyParts parts = fullStrategy();
        // The entries are removed along with the count, so the trailer directly follows the count.
        // The flags and the tag checked below would be read from the wrong bytes if the decoder
        // skipped anything for a negative count.
        parts.secondLegs = {};
        parts.secondLegCount = count;
        const WireBuilder wire = optionsStrategy(parts);
        const OptionsStrategyDefinition message(wire.data(), wire.size());
        EXPECT_EQ(message.legs.size(), 2u);
        EXPECT_FALSE(message.isTradable);
        EXPECT_TRUE(message.legDealSuppressed);
        EXPECT_TRUE(message.overrideBlockMin.isPresent);
    }
}

TEST(OptionsStrategyDefinition, SizeFailuresAtEachStretch)
{
    const StrategyParts parts = fullStrategy();
    const StrategyOffsets o = offsetsOf(parts);
    const WireBuilder wire = optionsStrategy(parts);
    struct Case
    {
        const char* name;
        std::size_t size;
        std::string expected;
    };
    // Each size is one byte short of the end of a fixed stretch or an entry, and the expected
    // figure is that end. With h = 110 the hedge count fails at 110 for 111, and the first hedge
    // at 130 for 131. The last argument of sizeFailure is true up to the second leg list and false
    // from the trailer on.
    const Case cases[] = {
        {"head", 68, sizeFailure(STRATEGY, 68, 69, true)},
        {"first leg list", 69 + 30 + 10, sizeFailure(STRATEGY, 109, 110, true)},
        {"hedge count", o.h, sizeFailure(STRATEGY, o.h, o.h + 1, true)},
        {"hedges", o.h + 1 + 19, sizeFailure(STRATEGY, o.h + 20, o.h + 21, true)},
        {"middle", o.m + 31, sizeFailure(STRATEGY, o.m + 31, o.m + 32, true)},
        {"block details", o.m + 32 + 11, sizeFailure(STRATEGY, o.m + 43, o.m + 44, true)},
        {"extra symbol and count", o.b + 36, sizeFailure(STRATEGY, o.b + 36, o.b + 37, true)},
        {"second leg list", o.b + 37 + 11, sizeFailure(STRATEGY, o.b + 48, o.b + 49, true)},
        {"trailer", o.t + 3, sizeFailure(STRATEGY, o.t + 3, o.t + 4, false)},
        {"optional fields", o.end - 1, sizeFailure(STRATEGY, o.end - 1, o.end, false)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OptionsStrategyDefinition message;
        EXPECT_EQ(failureOf(message, wire.exact(c.size)), c.expected);
        // The sizing pass fails before any list is filled; the optional
        // fields are read last, after the lists.
        if (c.size < o.end - 1)
        {
            EXPECT_TRUE(message.legs.empty());
            EXPECT_TRUE(message.hedges.empty());
            EXPECT_TRUE(message.blockDetails.empty());
        }
    }

    OptionsStrategyDefinition message;
    // Goes through all sizes from 0 to one below the full 264, reusing one message, and then
    // decodes the whole wire with it.
    for (std::size_t size = 0; size < wire.size(); ++size)
    {
        SCOPED_TRACE(size);
        const std::string failure = failureOf(message, wire.exact(size));
        EXPECT_EQ(failure.rfind("Not enough data to parse OptionsStrategyDefinition message body. Got ", 0), 0u)
            << failure;
    }
    EXPECT_EQ(failureOf(message, wire.exact(wire.size())), "decoded");
}

TEST(OptionsStrategyDefinition, MalformedListsAndTagsFail)
{
    struct Case
    {
        const char* name;
        StrategyParts parts;
        std::string expected;
    };
    StrategyParts zeroHedge = fullStrategy();
    // The bad hedge is a single zero byte followed by a good entry. The failure is expected at h +
    // 2, past the count byte and that length byte, which shows that the good entry is not reached.
    zeroHedge.hedges = {hedge(0, 0), hedge(20, 1)};
    StrategyParts zeroSecondLeg = fullStrategy();
    zeroSecondLeg.secondLegs = {leg(0, 0)};
    StrategyParts shortDate = fullStrategy();
    // Two parts instead of three make 4 bytes where the date needs 6. The tag count has to drop to
    // 1 with the list, or the decoder would look for two more tags and report a size failure
    // instead.
    shortDate.optional = {tag(41, Bytes().int16(2024).int16(3).str())};
    shortDate.optionalCount = 1;
    StrategyParts longOverride = fullStrategy();
    // The valid tag 38 comes first, so the decoder has to step past a good tag before it meets the
    // wrong length.
    longOverride.optional = {tag(38, Bytes().int16(1).str()), tag(42, "YN")};
    longOverride.optionalCount = 2;
    const StrategyOffsets zh = offsetsOf(zeroHedge);
    const StrategyOffsets zl = offsetsOf(zeroSecondLeg);
    const Case cases[] = {
        {"zero hedge length", zeroHedge, sizeFailure(STRATEGY, zh.end, zh.h + 2, true)},
        {"zero leg length in the second list", zeroSecondLeg, sizeFailure(STRATEGY, zl.end, zl.b + 38, true)},
        {"optionsExpirationDate of 4 bytes", shortDate, optionalFailure("optionsExpirationDate", STRATEGY, 4, 6)},
        {"overrideBlockMin of 2 bytes", longOverride, optionalFailure("overrideBlockMin", STRATEGY, 2, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const WireBuilder wire = optionsStrategy(c.parts);
        OptionsStrategyDefinition message;
        EXPECT_EQ(failureOf(message, wire.exact(wire.size())), c.expected);
    }

    struct CountCase
    {
        const char* name;
        StrategyParts parts;
    };
    // Here all 128 legs are on the wire, so missing bytes cannot explain the exception.
    StrategyParts legs128 = fullStrategy();
    legs128.firstLegs = std::vector<std::string>(128, leg(5, 1));
    legs128.firstLegCount = 0x80;
    StrategyParts hedges255 = fullStrategy();
    // The two hedges of the full message stay as they are; 0xFF, -1 as a signed byte, must be
    // refused as a count before the decoder asks for more bytes. The 200 block details below are
    // the same case, -56 as a signed byte.
    hedges255.hedgeCount = 0xFF;
    StrategyParts details200 = fullStrategy();
    details200.detailCount = 200;
    const CountCase counts[]
        = {{"leg count 128", legs128}, {"hedge count 255", hedges255}, {"block-detail count 200", details200}};
    for (const CountCase& c : counts)
    {
        SCOPED_TRACE(c.name);
        const WireBuilder wire = optionsStrategy(c.parts);
        OptionsStrategyDefinition message;
        EXPECT_THROW(message.deserialize(wire.data(), wire.size()), std::length_error);
        // For the hedge and block-detail cases the legs themselves are in order, yet none may
        // appear: a bad count in a later list is found before the first list is filled.
        EXPECT_TRUE(message.legs.empty());
    }

    // An impossible date (30 February) is refused by the date itself.
    StrategyParts badDate = fullStrategy();
    // The value has its proper 6 bytes, so the length check passes and the failure comes from
    // building the date. 2024 is a leap year, but February still ends at 29.
    badDate.optional = {tag(41, date(2024, 2, 30))};
    badDate.optionalCount = 1;
    const WireBuilder wire = optionsStrategy(badDate);
    OptionsStrategyDefinition message;
    EXPECT_THROW(message.deserialize(wire.data(), wire.size()), OutOfRangeException);
}

// A zero month is not treated like 30 February: it raises no exception, and the field counts as
// present with the value of a default Date. Code that uses the date must therefore look at the
// value as well as at isPresent.
TEST(OptionsStrategyDefinition, DateWithAZeroPartIsTheDefaultDate)
{
    StrategyParts parts = fullStrategy();
    parts.optional = {tag(41, date(2024, 0, 15))};
    parts.optionalCount = 1;
    const WireBuilder wire = optionsStrategy(parts);
    const OptionsStrategyDefinition message(wire.data(), wire.size());
    EXPECT_TRUE(message.optionsExpirationDate.isPresent);
    EXPECT_EQ(message.optionsExpirationDate.value, Date());
}

TEST(OptionsStrategyDefinition, SecondDecodeReplacesListsAndOptionalFields)
{
    const WireBuilder full = optionsStrategy(fullStrategy());
    // With all lists empty and all counts zero, just the fixed stretches remain: 69 + 1 + 32 + 37
    // + 4 = 143 bytes.
    const WireBuilder bare = optionsStrategy(StrategyParts {{}, 0, {}, 0, {}, 0, {}, 0, {}, 0});
    OptionsStrategyDefinition message(full.data(), full.size());
    ASSERT_EQ(message.legs.size(), 3u);
    message.deserialize(bare.data(), bare.size());
    // Both messages carry the same fixed fields, so a leg, hedge, detail or tag left from the
    // first decode would be the sole difference in this text.
    EXPECT_EQ(message.toString(), STRATEGY_FIELDS + "; Leg=[]; Hedge=[]; BlockDetail=[]]");
}

TEST(OptionsDefinitions, Defaults)
{
    // A message that was not decoded has empty lists, no optional fields and zero numbers. Its
    // denominators are characters, so they hold the zero character, printed as \x00, and not the
    // digit '0'.
    EXPECT_EQ(OptionsStrategyDefinition().toString(),
        "OptionsStrategyDefinition [requestSeqId=0; requestMarketType=0; marketId=0; underlyingMarketId=0; "
        "contractSymbol=; tradingStatus=Undefined; orderPriceDenominator=\\x00; incrementPrice=0; incrementQty=0; "
        "minQty=0; securitySubType=NONE; isBlockOnly=false; numOfMarkets=0; strategySymbol=; gtAllowed=false; "
        "miFIDRegulatedMarket=false; dealPriceDenominator=\\x00; settlePriceDenominator=\\x00; "
        "unitQtyDenominator=\\x00; testMarketIndicator=false; contractSymbolExtra=; legDealSuppressed=false; "
        "isTradable=false; Leg=[]; Hedge=[]; BlockDetail=[]]");
    // The enums are compared directly here, which checks the stored values without depending on
    // how they are printed.
    const OptionsProductDefinition product;
    EXPECT_EQ(product.tradingStatus, TradingStatus::Undefined);
    EXPECT_EQ(product.optionType, OptionType::Undefined);
    EXPECT_EQ(product.optionsStyle, OptionsStyle::Undefined);
    EXPECT_EQ(product.optionsExpirationType, OptionsExpirationType::Undefined);
    EXPECT_EQ(product.settlementType, SettlementType::Undefined);
    EXPECT_EQ(OptionsStrategyDefinition::BlockDetail().toString(),
        "OptionsStrategyDefinition::BlockDetail [blockType=Unknown; tradeType=Unknown; minQty=0]");
}

}
}  // namespace OptionsDefinitionsTestLocal
}
