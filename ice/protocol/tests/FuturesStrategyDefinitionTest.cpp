// Futures strategy definitions ('d'): the length-prefixed lists of legs and
// block details, the sizing pass with its exact failures, the optional
// fields, reuse and the texts, also of the entries alone.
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
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace FuturesStrategyDefinitionTestLocal
{
namespace
{

using namespace Testing;

// A strategy leg of `length` bytes: the first `length` bytes of the full
// 26-byte leg, or the full leg followed by filler.
std::string leg(std::size_t length, std::int32_t marketId, std::int16_t ratio, char side, std::int16_t strategyCode = 0,
    std::int32_t qtyNumerator = 0, std::int32_t qtyDenominator = 0, std::int32_t priceNumerator = 0,
    std::int32_t priceDenominator = 0)
{
    // The fields fill the entry as length byte 0, market id 1 to 4, ratio 5 and 6, side 7,
    // strategy code 8 and 9, then four 4-byte ratio parts from 10, 14, 18 and 22, which makes 26
    // bytes. The length byte states the final size of the entry, not 26, because a decoder finds
    // the next entry by stepping over that many bytes.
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
    // This one call both cuts and extends: length 8 keeps everything through the side, while
    // length 30 keeps the full leg and adds four filler bytes. The filler is not zero, so a
    // decoder that took it for a field would show a visible value instead of a plausible 0.
    entry.resize(length, '\x55');
    return entry;
}

// ---------------------------------------------------------------- 'd'

// The 100-byte head, its leg count last.
std::string strategyHead(std::uint8_t legCount)
{
    // The offsets leave no gap from 3 to 99, so moving one field means moving those after it. The
    // two 0xFF bytes at 9 belong to no field in the expected text, and they are set so that a
    // neighbour read at the wrong place or width would show them.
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
    // The size is passed because the bytes contain zeros, for example in the integers, and a
    // string built from the pointer alone would end at the first of them.
    return std::string(head.data(), head.size());
}

// The 425-byte middle, its block-detail count last (offsets from its start).
std::string strategyMiddle(std::uint8_t detailCount)
{
    // The first two bytes here are the security sub type, so the zero given to the builder as a
    // message type is overwritten at once. As in the head, bytes without a field in the text,
    // "QQQQ" at 26 to 29, carry a visible pattern. The flags alternate between true and false in
    // places, so that reading a neighbouring flag tends to change the text.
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
    // Counts are kept apart from the bytes they describe, and nothing ties them together. A test
    // that changes one without the other gets a message whose count and content disagree, which
    // the failure cases use on purpose. A case that should decode has to change both.
    std::uint8_t legCount = 2;
    // These two legs take 8 and 26 bytes. The first ends after its side and so has no optional
    // parts, the second carries all of them.
    std::string legs = leg(8, 11, 1, '1') + leg(26, 12, -1, '2', 3, 5, 6, 7, 8);
    std::uint8_t detailCount = 1;
    std::string details = blockDetail(12, '1', 'K', 50);
    // An int that is written as 16 bits, unlike the one-byte counts of the first two lists, so a
    // case can set it to -1 or 0x7FFF.
    int secondLegCount = 1;
    // Ten bytes reach exactly through the strategy code, so this leg has that optional part and
    // none of the ratio parts.
    std::string secondLegs = leg(10, 13, 2, '1', 9);
    char legDealSuppressed = 'Y';
    int optionalCount = 3;
    // Each field takes four bytes ahead of its value, so the three take 7, 10 and 5 bytes, 22
    // together. A date value is 6 bytes long.
    std::string optional = tag(35, "NBP") + tag(39, date(2024, 6, 1)) + tag(42, "Y");

    WireBuilder wire() const
    {
        // The order is the wire order: the second leg list comes after the block details, and the
        // one-byte flag and the optional count stand between that list and the optional fields.
        // Each part starts where the one before ends, so a wrong length inside a list shifts
        // everything behind it.
        const std::string bytes = strategyHead(legCount) + legs + strategyMiddle(detailCount) + details
            + int16Bytes(secondLegCount) + secondLegs + legDealSuppressed + int16Bytes(optionalCount) + optional;
        // The first three bytes are taken from a builder made with the full size and not from the
        // head, whose own builder knew only 100 bytes. The rest is copied from offset 3 on.
        return WireBuilder('d', bytes.size()).bytes(3, bytes.substr(3));
    }
};

// The text stops right after "legDealSuppressed=", so each test appends "true" or "false" and then
// the optional fields and lists it expects. On the wire that flag follows the lists, in the text
// it precedes them.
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

// Both leg lists of the wire end up in one printed list, the legs of the first list ahead of those
// of the second: 11 and 12, then 13. Each entry is followed by "; ", the last one too, which gives
// the "; ]" at the end, and optional parts that are absent are left out of the text.
const std::string GOLDEN_LEGS
    = "; Leg=[FuturesStrategyDefinition::Leg [marketId=11; ratio=1; side=Bid]; "
      "FuturesStrategyDefinition::Leg [marketId=12; ratio=-1; side=Offer; strategyCode=3; ratioQtyNumerator=5; "
      "ratioQtyDenominator=6; ratioPriceNumerator=7; ratioPriceDenominator=8]; "
      "FuturesStrategyDefinition::Leg [marketId=13; ratio=2; side=Bid; strategyCode=9]; ]";
const std::string GOLDEN_DETAILS = "; BlockDetail=[FuturesStrategyDefinition::BlockDetail "
                                   "[blockType=PrivateAndConfidential; tradeType=Block; minQty=50]; ]";
// Strings at namespace scope are initialised in the order of their definitions within a source
// file. This one must therefore stay below the three it is joined from, or it would be built from
// strings that do not exist yet.
const std::string GOLDEN_STRATEGY = STRATEGY_HEAD_TEXT
    + "true; hubName=NBP; stripBeginDate=20240601; overrideBlockMin=true" + GOLDEN_LEGS + GOLDEN_DETAILS + "]";

const char* const STRATEGY = "FuturesStrategyDefinition";

// Decodes the default message and compares the whole text first, then checks single members for
// what the text cannot tell, such as the type of a date or the presence flag of an optional part.
TEST(FuturesStrategyDefinition, GoldenMessage)
{
    const WireBuilder wire = Strategy().wire();
    // 100 + 34 legs, 425 + 12, 2 + 10, 3 + 22 optional.
    ASSERT_EQ(wire.size(), 608u);
    // The copy holds exactly the bytes of the message, so a read beyond its end leaves the
    // vector's storage, where a memory checker can notice it.
    const std::vector<char> exact = wire.exact(wire.size());
    const FuturesStrategyDefinition definition(exact.data(), exact.size());
    EXPECT_EQ(definition.toString(), GOLDEN_STRATEGY);
    ASSERT_EQ(definition.legs.size(), 3u);
    // Index 2 is the single leg of the second list, appended after the two of the first. Its 10
    // bytes explain the next checks: the strategy code is present, the quantity numerator is not.
    EXPECT_EQ(definition.legs[2].marketId, 13);
    EXPECT_TRUE(definition.legs[2].strategyCode.isPresent);
    EXPECT_FALSE(definition.legs[2].ratioQtyNumerator.isPresent);
    EXPECT_EQ(definition.blockDetails.at(0).tradeType, OffMarketTradeType::Block);
    EXPECT_EQ(definition.stripBeginDate.value, Date(2024, Months::June, 1));

    std::ostringstream out;
    // The width is three more than the text, so the operator must insert the text as one piece to
    // get three stars in front. Had it streamed field by field, the width would apply to the first
    // piece only and the stars would be placed differently.
    out << std::setw(static_cast<int>(GOLDEN_STRATEGY.size() + 3)) << std::setfill('*') << definition;
    EXPECT_EQ(out.str(), "***" + GOLDEN_STRATEGY);
}

TEST(FuturesStrategyDefinition, CutAtEveryStretch)
{
    // The golden message: legs at 100 (8 bytes) and 108 (26), middle at 134,
    // block detail at 559, second count at 571, leg at 573, trailer at 583,
    // optional count at 584, fields at 586 (tag 35 ends at 593).
    struct Case
    {
        const char* name;
        std::size_t size;
        // The size needed at the point where the sizing pass stopped, not the size of the complete
        // message. With 100 bytes the head is there and claims two legs, so the pass asks for 101,
        // the first length byte. With 107 it has read that length, 8, and asks for 108.
        std::size_t expected;
        // True as long as the pass is still in the head, the lists or the middle, where the
        // failure says "at least". From the three trailer bytes on, the wording is exact, although
        // optional fields may still follow: 583 bytes give "586" and 586 bytes give "588".
        bool atLeast;
    };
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
        // A new object for each prefix, so no result can depend on an earlier decode.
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
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix of the text. The size is streamed because this loop has no trace to name the
        // failing prefix.
        EXPECT_EQ(failure.rfind("Error: Not enough data to parse FuturesStrategyDefinition", 0), 0u) << size;
    }
}

TEST(FuturesStrategyDefinition, ListsAndEntries)
{
    struct Case
    {
        const char* name;
        // Edits a default strategy in place, so a case states only what differs from the golden
        // message.
        std::function<void(Strategy&)> change;
        // An empty string does not mean an empty list, which would be "; Leg=[]". It marks the
        // case with 127 legs, whose text is not compared.
        std::string legs;
        std::string details;
    };
    const std::string noDetails = "; BlockDetail=[]";
    const Case cases[] = {
        {"no lists",
            [](Strategy& s)
            {
                // Counts and bytes are cleared together. With a count of 0 and the bytes left in
                // place, the middle would be read from the old legs.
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
                // The second count is signed and a negative one stands for an empty list, so
                // decoding goes on with the flag right behind it. The one-byte counts behave
                // differently: a value above 127 there is an error.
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
                // Seven bytes end before the side, which therefore stays Unknown. Three bytes cut
                // the market id in half, and a field that is not complete keeps its default
                // instead of taking a partial value.
                s.secondLegs = leg(7, 1, 2, '1') + leg(3, 9, 9, '2');
            },
            "; Leg=[FuturesStrategyDefinition::Leg [marketId=1; ratio=2; side=Unknown]; "
            "FuturesStrategyDefinition::Leg [marketId=0; ratio=0; side=Unknown]; ]",
            GOLDEN_DETAILS},
        {"legs by length",
            [](Strategy& s)
            {
                s.legCount = 8;
                // The lengths fall on the ends of successive fields: 1 has no field at all, 5 adds
                // the market id, 8 ratio and side, 10 the strategy code, and 14, 18 and 22 one
                // ratio part each. The last entry of 30 has all fields and four extra bytes, which
                // are stepped over.
                s.legs = leg(1, 1, 1, '1') + leg(5, 2, 2, '1') + leg(8, 3, 3, '2') + leg(10, 4, 4, '1', 40)
                    + leg(14, 5, 5, '1', 50, 51) + leg(18, 6, 6, '1', 60, 61, 62) + leg(22, 7, 7, '1', 70, 71, 72, 73)
                    + leg(30, 8, 8, '1', 80, 81, 82, 83, 84);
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
                // Length 2 reaches the block type only. The trade type takes two bytes, so length
                // 3 cuts it and leaves it Unknown although 'K' was given, while length 4 completes
                // it. The full 12 bytes add the minimum quantity, and 0x4141 is a trade type that
                // needs both of its bytes.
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
                // The highest count the list accepts. The 5-byte legs carry their index as market
                // id, so the last one must show 126.
                s.legCount = 127;
                s.legs.clear();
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
        Strategy strategy;
        c.change(strategy);
        const WireBuilder wire = strategy.wire();
        const std::vector<char> exact = wire.exact(wire.size());
        FuturesStrategyDefinition definition;
        // An empty text means that nothing was thrown. It has to hold before the object is looked
        // at, hence the assertion that ends the test.
        ASSERT_EQ(failureOf([&] { definition.deserialize(exact.data(), exact.size()); }), "");
        const std::string text = definition.toString();
        if (c.legs.empty())
        {
            EXPECT_EQ(definition.legs.size(), 127u);
            EXPECT_EQ(definition.legs.back().marketId, 126);
            continue;
        }
        // The cases change lists only, so flag and optional fields must still read as in the
        // golden message. They lie behind the lists on the wire and come out right only if every
        // list was stepped over correctly.
        EXPECT_EQ(text,
            STRATEGY_HEAD_TEXT + "true; hubName=NBP; stripBeginDate=20240601; overrideBlockMin=true" + c.legs
                + c.details + "]");
    }
}

TEST(FuturesStrategyDefinition, Failures)
{
    struct Case
    {
        const char* name;
        std::function<void(Strategy&)> change;
        // The text starts with the kind of exception, so a case fixes the type as well as the
        // words: a list count gives a length_error, a size or field length an Error, an impossible
        // date an OutOfRange.
        std::string failure;
    };
    // The replaced lists keep their old sizes, so the message stays at 608 bytes. A zero length is
    // still reported as a size failure with more bytes offered than expected: the leg at 108 gives
    // "608, but at least 109". Lengths are unsigned, so 0xF0 at 573 claims 240 bytes up to 813. A
    // fourth optional field would begin at 608 and needs two more bytes, 610.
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
                // Four bytes where the field takes two. The message is long enough, so the sizing
                // pass has nothing to object to, and the failure comes from the length of the
                // field itself.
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
                // The length is right and only the value is wrong, so this reaches the
                // construction of the date. April has 30 days.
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

TEST(FuturesStrategyDefinition, OptionalFields)
{
    struct Case
    {
        const char* name;
        // Must match the number of fields in `fields`: nine in the second case, counting the three
        // with tags 2, 33 and 41 that leave no trace in the text.
        int count;
        std::string fields;
        std::string text;
    };
    // The text lists the fields in its own fixed order, whatever the order on the wire. A hub name
    // ends at its first zero byte, which is why the string is given with its size of 8. A begin
    // date with month 0 becomes the default date 00010101 and does not fail, unlike a day that its
    // month does not have.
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
        strategy.optionalCount = c.count;
        strategy.optional = c.fields;
        const WireBuilder wire = strategy.wire();
        const FuturesStrategyDefinition definition(wire.data(), wire.size());
        EXPECT_EQ(definition.toString(), STRATEGY_HEAD_TEXT + "true" + c.text + GOLDEN_LEGS + GOLDEN_DETAILS + "]");
    }
}

TEST(FuturesStrategyDefinition, ReuseAndDefaults)
{
    const WireBuilder golden = Strategy().wire();
    // Filled with the golden message first, so that anything the second decode fails to replace
    // would remain visible in its text.
    FuturesStrategyDefinition definition(golden.data(), golden.size());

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
    // The second message has no lists and no optional fields. The text must lose the three legs,
    // the block detail, the hub name, the date and the override flag, so a decode clears these
    // before it reads.
    definition.deserialize(wire.data(), wire.size());
    EXPECT_EQ(definition.toString(), STRATEGY_HEAD_TEXT + "false; Leg=[]; BlockDetail=[]]");

    definition.deserialize(golden.data(), golden.size());
    // Resetting empties the lists and the optional fields but leaves the fixed fields alone: the
    // market id is still 1001 afterwards. A caller who needs a blank object has to create a new
    // one.
    definition.reset();
    EXPECT_TRUE(definition.legs.empty());
    EXPECT_FALSE(definition.hubName.isPresent);
    EXPECT_EQ(definition.marketId, 1001);

    // A default object prints its one-character denominators as the escape \x00, since they are
    // zero and not the digit '0'.
    const std::string text = FuturesStrategyDefinition().toString();
    EXPECT_EQ(text.rfind("FuturesStrategyDefinition [requestSeqId=0; requestMarketType=0; marketId=0; "
                         "contractSymbol=; tradingStatus=Undefined; orderPriceDenominator=\\x00; ",
                  0),
        0u);
    EXPECT_NE(text.find("; exchangeSilo=Undefined; "), std::string::npos);
    EXPECT_TRUE(endsWith(text, "; testMarketIndicator=false; legDealSuppressed=false; Leg=[]; BlockDetail=[]]"))
        << text;
}

TEST(FuturesDefinitions, EntryTexts)
{
    FuturesStrategyDefinition::Leg leg;
    EXPECT_EQ(leg.toString(), "FuturesStrategyDefinition::Leg [marketId=0; ratio=0; side=Unknown]");
    // Presence is kept for each optional part separately, so the last one can be printed without
    // the four before it. A decoded leg cannot look like this, because its length always covers a
    // run of fields from the start.
    leg.ratioPriceDenominator.assign(4);
    EXPECT_EQ(
        leg.toString(), "FuturesStrategyDefinition::Leg [marketId=0; ratio=0; side=Unknown; ratioPriceDenominator=4]");
    FuturesProductDefinition::BlockDetail detail;
    detail.blockType = BlockType::Regular;
    detail.tradeType = OffMarketTradeType::AssetAllocation;
    detail.minQty = -1;
    // The product's entry prints the same three fields as the strategy's but under its own outer
    // name, so the two texts differ in their prefix.
    EXPECT_EQ(detail.toString(),
        "FuturesProductDefinition::BlockDetail [blockType=Regular; tradeType=AssetAllocation; minQty=-1]");
    Util::TextBuilder builder;
    // Entries can be appended to a text builder, while the assertion below holds that a leg cannot
    // be written to a standard stream.
    builder << FuturesStrategyDefinition::BlockDetail();
    EXPECT_EQ(
        builder.text(), "FuturesStrategyDefinition::BlockDetail [blockType=Unknown; tradeType=Unknown; minQty=0]");
    static_assert(!HasStreamOutput<FuturesStrategyDefinition::Leg>::value, "entries have no stream operator");
}

}
}  // namespace FuturesStrategyDefinitionTestLocal
}
