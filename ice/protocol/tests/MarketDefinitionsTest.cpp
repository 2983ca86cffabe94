// The market definitions of the multicast feed: the two fixed layouts walked
// like every fixed message, and the two strategies with fixtures for each
// shape of their lists (no legs, legs of every length, hedge counts) and each
// way a list can break the message.
#include "ice/protocol/MarketDefinitions.h"

#include "ice/protocol/Error.h"

#include "ice/protocol/tests/support/WireBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Testing::WireBuilder;

// Every byte is different, so swapped byte order or a wrong width or offset changes the printed
// number. Read correctly, it appears as 72623859790382856 in the texts, and the 4-byte value as
// 16909060.
constexpr std::int64_t MARKET_BYTES_1_TO_8 = 0x0102030405060708;
constexpr std::int32_t MARKET_BYTES_1_TO_4 = 0x01020304;

std::string sizeFailure(const char* name, std::size_t offered, std::size_t expected, bool atLeast)
{
    // With `atLeast` the failure admits that the full size is not known yet, because a list still
    // has to be walked. Without it the number is the exact size of the message.
    return "Not enough data to parse " + std::string(name) + " message body. Got " + std::to_string(offered)
        + " bytes, but expected " + (atLeast ? "at least " : "") + std::to_string(expected) + ".";
}

// Decodes `bytes` into `message` and returns the text of the size failure, or
// "decoded" when there was none.
template <typename Message> std::string failureOf(Message& message, const std::vector<char>& bytes)
{
    // Only Error is caught. A std::length_error from a list count passes through to the caller,
    // which is why those cases are checked with EXPECT_THROW and not with this helper.
    try
    {
        message.deserialize(bytes.data(), bytes.size());
    }
    catch (const Error& error)
    {
        // Source and code are checked here for every failure, so the tests need to compare the
        // text only. These checks do not end the test, and the text is returned even when one of
        // them fails.
        EXPECT_STREQ(error.source, "FieldParser");
        EXPECT_EQ(error.code, KnownErrors::Generic);
        return error.what();
    }
    return "decoded";
}

// The bytes of one length-prefixed entry: `length`, then the fields of a full
// entry of `fullSize` bytes written by `fill`, cut to `length` (at least the
// length byte itself).
template <typename Fill> std::string entry(std::uint8_t length, std::size_t fullSize, Fill fill)
{
    // The buffer is as large as the bigger of the two sizes. A length above `fullSize` thus gets a
    // tail behind the fields, and a shorter one can be filled completely before it is cut. The
    // template argument is spelled out because the two sizes have different types.
    WireBuilder full('\0', std::max<std::size_t>(fullSize, length));
    fill(full);
    full.byte(0, static_cast<char>(length));
    // A length of 0 still yields one byte, the zero itself. Otherwise the entry would vanish from
    // the message and the decoder would read the length of the next one instead.
    return std::string(full.data(), std::max<std::size_t>(length, 1));
}

std::string joined(const std::vector<std::string>& entries)
{
    std::string all;
    for (const std::string& e : entries)
        all += e;
    return all;
}

// ---------------------------------------------------------------------------
// Fixed layouts

struct FixedCase
{
    const char* name;
    // Written out by hand in the table and compared with the constant of the message class, so
    // changing the class alone makes the test fail.
    std::size_t minimum;
    WireBuilder wire;
    const char* golden;
    // Points to the check instantiated for the row's message class. The rows themselves have one
    // common type, so a single loop can run messages of different classes.
    void (*check)(const FixedCase&);
};

// Runs one row through its constants, an exact decode, a longer message, all shorter ones and a
// second decode. `message` is shared by these steps on purpose, since some of them ask what an
// earlier content does to a later result.
template <typename Message> void checkFixedLayout(const FixedCase& c)
{
    EXPECT_EQ(Message::minimumSize_, c.minimum);
    EXPECT_STREQ(Message::messageName_, c.name);
    // The fixture itself must have the full size before its prefixes mean anything, so a mismatch
    // ends the check here.
    ASSERT_EQ(c.wire.size(), c.minimum);
    EXPECT_EQ(Message::messageType_, c.wire.data()[0]);

    const std::vector<char> exact = c.wire.exact(c.minimum);
    Message message(exact.data(), exact.size());
    EXPECT_EQ(message.toString(), c.golden);
    std::ostringstream out;
    out << message;
    EXPECT_EQ(out.str(), c.golden);

    WireBuilder longer = c.wire;
    // Seven extra bytes of 0xFF behind the last field must be accepted and must not alter the
    // text: the size is a minimum, and what follows is ignored.
    longer.resize(c.minimum + 7).bytes(c.minimum, std::string(7, '\xFF'));
    EXPECT_EQ(Message(longer.data(), longer.size()).toString(), c.golden);

    // The size is checked before a field is written, so a failed decode leaves the old content in
    // place, and the text after each failure is still the golden one. The strategies further down
    // differ: their lists are empty after a failure.
    for (std::size_t size = 0; size < c.minimum; ++size)
    {
        SCOPED_TRACE(size);
        EXPECT_EQ(failureOf(message, c.wire.exact(size)), sizeFailure(c.name, size, c.minimum, false));
        EXPECT_EQ(message.toString(), c.golden);
    }

    // Decodes a message without any field set into the filled object and compares it with a fresh
    // one. A field that the decoder skipped would keep its golden value and make the two texts
    // differ.
    const WireBuilder zeros(Message::messageType_, c.minimum);
    message.deserialize(zeros.data(), zeros.size());
    EXPECT_EQ(message.toString(), Message(zeros.data(), zeros.size()).toString());
}

// The offsets of a row run from 3 to the end of the last field without a gap: the last 2-byte
// field at 512 ends the expiry at 514, the one at 334 ends the options market at 336. Some values
// probe the conversions. Flags are true for the expected letter only, so 'y' at 474 reads as
// false, and the trailing blank of "North Sea " is kept.
const FixedCase fixedCases[] = {
    {"NewExpiry", 514,
        WireBuilder('R', 514)
            .int32(3, MARKET_BYTES_1_TO_4)
            .int16(7, 5)
            .byte(9, '2')
            .int32(10, 25)
            .int32(14, 1)
            .int32(18, 1000)
            .text(22, "Brent Crude Futures", 120)
            .int16(142, 2025)
            .int16(144, 3)
            .int16(146, 31)
            .byte(148, '4')
            .int32(149, 2)
            .int32(153, 1500)
            .text(157, "USD", 20)
            .text(177, "B", 15)
            .int64(192, -500000)
            .int64(200, MARKET_BYTES_1_TO_8)
            .int32(208, 254)
            .text(212, "Brent", 62)
            .int32(274, 7)
            .text(278, "North Sea ", 80)
            .int32(358, 11)
            .text(362, "Mar25", 39)
            .byte(401, '3')
            .text(402, "IFEU", 4)
            .byte(406, '0')
            .byte(407, '1')
            .int32(408, 10)
            .int32(412, 20)
            .int32(416, 30)
            .text(420, "B   FMH0025!", 35)
            .text(455, "GB00B1234567", 12)
            .byte(467, '5')
            .int32(468, -1)
            .byte(472, '1')
            .flag(473, true)
            .byte(474, 'y')
            .text(475, "Barrels", 30)
            .flag(505, true)
            .int16(506, 2024)
            .int16(508, 2)
            .int16(510, 28)
            .int16(512, -2),
        "NewExpiry [marketId=16909060; marketTypeId=5; orderPriceDenominator=2; incrementPrice=25; "
        "incrementQty=1; lotSize=1000; marketDesc=Brent Crude Futures; maturityYear=2025; maturityMonth=3; "
        "maturityDay=31; dealPriceDenominator=4; minQty=2; unitQuantity=1500; currency=USD; clearedAlias=B; "
        "minPrice=-500000; maxPrice=72623859790382856; productId=254; productName=Brent; hubId=7; "
        "hubAlias=North Sea ; stripId=11; stripName=Mar25; settlePriceDenominator=3; micCode=IFEU; "
        "unitQtyDenominator=0; offExchangeIncrementQtyDenominator=1; offExchangeIncrementQty=10; "
        "offExchangeIncrementPrice=20; offExchangeIncrementOptionPrice=30; contractSymbol=B   FMH0025!; "
        "underlyingISIN=GB00B1234567; numDecimalsOptionsPrice=5; hedgeMarketId=-1; settlementType=Physical; "
        "gtAllowed=true; crossOrderSupported=false; unitOfMeasure=Barrels; miFIDRegulatedMarket=true; "
        "screenLastTradeYear=2024; screenLastTradeMonth=2; screenLastTradeDay=28; numOfCycles=-2]",
        &checkFixedLayout<NewExpiry>},
    {"NewOptionsMarketDefinition", 336,
        WireBuilder('l', 336)
            .int32(3, 1001)
            .int32(7, MARKET_BYTES_1_TO_4)
            .text(11, "B   FMH0025-C 8000", 70)
            .byte(81, 'O')
            .byte(82, '2')
            .int32(83, 1)
            .int32(87, 1000)
            .text(91, "Brent Options", 120)
            .byte(211, 'C')
            .int64(212, 8000)
            .byte(220, '6')
            .int32(221, 5)
            .text(225, "USD", 20)
            .byte(245, '7')
            .int64(246, 1)
            .int64(254, MARKET_BYTES_1_TO_8)
            .int32(262, 9)
            .int16(266, 2025)
            .int16(268, 2)
            .int16(270, 24)
            .byte(272, 'E')
            .byte(273, 'M')
            .int32(274, 4242)
            .byte(278, '3')
            .byte(279, '0')
            .int64(280, -3)
            .flag(288, true)
            .byte(289, '0')
            .flag(290, false)
            .flag(291, true)
            .byte(292, 'N')
            .flag(293, true)
            .text(294, "Barrels", 30)
            .flag(324, true)
            .int16(325, 2023)
            .int16(327, 11)
            .int16(329, 27)
            .flag(331, true)
            .int16(332, 12)
            .int16(334, 0x0102),
        "NewOptionsMarketDefinition [marketId=1001; underlyingMarketId=16909060; contractSymbol=B   FMH0025-C 8000; "
        "tradingStatus=Open; orderPriceDenominator=2; incrementQty=1; lotSize=1000; marketDesc=Brent Options; "
        "optionType=Call; strikePrice=8000; dealPriceDenominator=6; minQty=5; currency=USD; "
        "numDecimalsStrikePrice=7; minOptionsPrice=1; maxOptionsPrice=72623859790382856; incrementPremiumPrice=9; "
        "optionsExpirationYear=2025; optionsExpirationMonth=2; optionsExpirationDay=24; optionsStyle=European; "
        "optionsExpirationType=Monthly; hedgeMarketId=4242; settlePriceDenominator=3; unitQtyDenominator=0; "
        "tickValue=-3; flexAllowed=true; settlementType=Financial; isBlockOnly=false; gtAllowed=true; "
        "crossOrderSupported=false; guaranteedCrossSupported=true; unitOfMeasure=Barrels; "
        "miFIDRegulatedMarket=true; screenLastTradeYear=2023; screenLastTradeMonth=11; screenLastTradeDay=27; "
        "isTradable=true; numOfCycles=12; marketTypeId=258]",
        &checkFixedLayout<NewOptionsMarketDefinition>},
};

TEST(MarketDefinitions, FixedLayoutsDecodeSizeCheckAndText)
{
    for (const FixedCase& c : fixedCases)
    {
        SCOPED_TRACE(c.name);
        // A failed assertion inside the check leaves only that function, so the loop goes on with
        // the next row, and the trace names the row in each report.
        c.check(c);
    }
}

TEST(MarketDefinitions, Defaults)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
    };
    // Default objects show what a reader sees before the first decode. Numbers are 0,
    // one-character numbers print as \x00, and enumerations print Undefined, apart from the
    // security sub type, whose zero value has the name NONE. The optional parts of a futures leg
    // are missing from its text, while a hedge prints its strategy code even as 0.
    const Case cases[] = {
        {"options market", NewOptionsMarketDefinition().toString(),
            "NewOptionsMarketDefinition [marketId=0; underlyingMarketId=0; contractSymbol=; tradingStatus=Undefined; "
            "orderPriceDenominator=\\x00; incrementQty=0; lotSize=0; marketDesc=; optionType=Undefined; "
            "strikePrice=0; dealPriceDenominator=\\x00; minQty=0; currency=; numDecimalsStrikePrice=\\x00; "
            "minOptionsPrice=0; maxOptionsPrice=0; incrementPremiumPrice=0; optionsExpirationYear=0; "
            "optionsExpirationMonth=0; optionsExpirationDay=0; optionsStyle=Undefined; "
            "optionsExpirationType=Undefined; hedgeMarketId=0; settlePriceDenominator=\\x00; "
            "unitQtyDenominator=\\x00; tickValue=0; flexAllowed=false; settlementType=Undefined; "
            "isBlockOnly=false; gtAllowed=false; crossOrderSupported=false; guaranteedCrossSupported=false; "
            "unitOfMeasure=; miFIDRegulatedMarket=false; screenLastTradeYear=0; screenLastTradeMonth=0; "
            "screenLastTradeDay=0; isTradable=false; numOfCycles=0; marketTypeId=0]"},
        {"futures strategy", NewFuturesStrategyDefinition().toString(),
            "NewFuturesStrategyDefinition [marketId=0; contractSymbol=; tradingStatus=Undefined; "
            "orderPriceDenominator=\\x00; incrementPrice=0; incrementQty=0; minQty=0; securitySubType=NONE; "
            "isBlockOnly=false; strategySymbol=; gtAllowed=false; miFIDRegulatedMarket=false; marketDesc=; "
            "maturityYear=0; maturityMonth=0; maturityDay=0; dealPriceDenominator=\\x00; unitQuantity=0; "
            "numDecimalsOptionsPrice=\\x00; allowOptions=false; clearedAlias=; allowsImplied=false; minPrice=0; "
            "maxPrice=0; productName=; hubAlias=; stripName=; isTradable=false; settlePriceDenominator=\\x00; "
            "micCode=; unitQtyDenominator=\\x00; hedgeOnly=false; exchangeSilo=Undefined; "
            "offExchangeIncrementQtyDenominator=\\x00; offExchangeIncrementQty=0; offExchangeIncrementPrice=0; "
            "offExchangeIncrementOptionPrice=0; productId=0; hubId=0; stripId=0; underlyingISIN=; "
            "testMarketIndicator=false; legDealSuppressed=false; numOfCycles=0; marketTypeId=0; "
            "overrideBlockMin=false; Leg=[]]"},
        {"futures leg", NewFuturesStrategyDefinition::Leg().toString(),
            "numberOfLegDefinition [marketId=0; ratio=0; side=Undefined]"},
        {"options leg", NewOptionsStrategyDefinition::Leg().toString(),
            "NewOptionsStrategyDefinition::Leg [marketId=0; underlyingMarketId=0; ratio=0; side=Undefined]"},
        {"options hedge", NewOptionsStrategyDefinition::Hedge().toString(),
            "NewOptionsStrategyDefinition::Hedge [marketId=0; securityType=Undefined; side=Undefined; price=0; "
            "priceDenominator=\\x00; strategyCode=0]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

// ---------------------------------------------------------------------------
// NewFuturesStrategyDefinition ('9')

std::string futuresLeg(std::uint8_t length, std::int32_t marketId, std::int16_t ratio = 0, char side = 0,
    std::int16_t strategyCode = 0, std::int32_t qtyNumerator = 0, std::int32_t qtyDenominator = 0,
    std::int32_t priceNumerator = 0, std::int32_t priceDenominator = 0)
{
    // Field ends lie at 5, 7, 8, 10, 14, 18, 22 and 26. The tests choose lengths on these ends or
    // one byte short of them. A default of 0 for the side is no valid letter and decodes as
    // Undefined.
    return entry(length, 26,
        [&](WireBuilder& w)
        {
            w.int32(1, marketId)
                .int16(5, ratio)
                .byte(7, side)
                .int16(8, strategyCode)
                .int32(10, qtyNumerator)
                .int32(14, qtyDenominator)
                .int32(18, priceNumerator)
                .int32(22, priceDenominator);
        });
}

// A '9' message with the legs given as raw entries under `legCount`, the
// head and trailer filled with distinct values.
WireBuilder futuresStrategy(const std::vector<std::string>& legs, std::uint8_t legCount)
{
    const std::string legBytes = joined(legs);
    // `l` is where the trailer begins, and its offsets are all relative to it. Without legs it is
    // 92 and the message has 92 + 426 = 518 bytes. It depends on the real bytes of the legs and
    // not on `legCount`, so a wrong count leaves the trailer where it is.
    const std::size_t l = 92 + legBytes.size();
    WireBuilder w('9', l + 426);
    w.int32(3, 70001)
        .text(7, "B   FMZ0025-B   FMF0026", 70)
        .byte(77, 'O')
        .byte(78, '2')
        .int32(79, 5)
        .int32(83, 1)
        .int32(87, 3)
        .byte(91, static_cast<char>(legCount));
    // Without legs offset 92 already belongs to the trailer, so there is nothing to place here.
    if (!legBytes.empty())
        w.bytes(92, legBytes);
    // The four 0xFF bytes at 22 appear in no text and would stand out if a neighbouring field took
    // them in. The 2-byte type id near the end has two different bytes, 0x0102, printed as 258.
    // Since it lies behind the legs, it also tells whether the list was stepped over by the right
    // amount.
    w.uint16(l + 0, 15)
        .flag(l + 2, true)
        .text(l + 3, "Z25-F26", 18)
        .flag(l + 21, true)
        .bytes(l + 22, "\xFF\xFF\xFF\xFF")
        .byte(l + 26, 'N')
        .text(l + 27, "Brent Spread", 120)
        .int16(l + 147, 2025)
        .int16(l + 149, 12)
        .int16(l + 151, 30)
        .byte(l + 153, '4')
        .int32(l + 154, 1000)
        .byte(l + 158, '6')
        .flag(l + 159, true)
        .text(l + 160, "BS", 15)
        .flag(l + 175, true)
        .int64(l + 176, -100)
        .int64(l + 184, MARKET_BYTES_1_TO_8)
        .text(l + 192, "Brent", 62)
        .text(l + 254, "NSea", 80)
        .text(l + 334, "Dec25/Jan26", 39)
        .flag(l + 373, true)
        .byte(l + 374, '3')
        .text(l + 375, "IFEU", 4)
        .byte(l + 379, '0')
        .flag(l + 380, false)
        .byte(l + 381, '2')
        .byte(l + 382, '1')
        .int32(l + 383, 11)
        .int32(l + 387, 12)
        .int32(l + 391, 13)
        .int32(l + 395, 254)
        .int32(l + 399, 8)
        .int32(l + 403, MARKET_BYTES_1_TO_4)
        .text(l + 407, "GB0000000001", 12)
        .flag(l + 419, true)
        .flag(l + 420, true)
        .int16(l + 421, 3)
        .int16(l + 423, 0x0102)
        .flag(l + 425, true);
    return w;
}

const char* const FUTURES_STRATEGY_HEAD = "NewFuturesStrategyDefinition [marketId=70001; "
                                          "contractSymbol=B   FMZ0025-B   FMF0026; tradingStatus=Open; "
                                          "orderPriceDenominator=2; incrementPrice=5; incrementQty=1; minQty=3; ";
// On the wire the legs lie between head and trailer, but in the text they come last. The tests
// therefore join head, trailer and their own "Leg=[...]" part.
const char* const FUTURES_STRATEGY_TRAILER
    = "securitySubType=COMBO; isBlockOnly=true; strategySymbol=Z25-F26; gtAllowed=true; miFIDRegulatedMarket=false; "
      "marketDesc=Brent Spread; maturityYear=2025; maturityMonth=12; maturityDay=30; dealPriceDenominator=4; "
      "unitQuantity=1000; numDecimalsOptionsPrice=6; allowOptions=true; clearedAlias=BS; allowsImplied=true; "
      "minPrice=-100; maxPrice=72623859790382856; productName=Brent; hubAlias=NSea; stripName=Dec25/Jan26; "
      "isTradable=true; settlePriceDenominator=3; micCode=IFEU; unitQtyDenominator=0; hedgeOnly=false; "
      "exchangeSilo=LIFFE; offExchangeIncrementQtyDenominator=1; offExchangeIncrementQty=11; "
      "offExchangeIncrementPrice=12; offExchangeIncrementOptionPrice=13; productId=254; hubId=8; stripId=16909060; "
      "underlyingISIN=GB0000000001; testMarketIndicator=true; legDealSuppressed=true; numOfCycles=3; "
      "marketTypeId=258; overrideBlockMin=true; ";

TEST(NewFuturesStrategyDefinition, TwoLegsOfLengths26And5)
{
    const WireBuilder wire
        = futuresStrategy({futuresLeg(26, 101, -2, '1', 7, 1, 2, 3, MARKET_BYTES_1_TO_4), futuresLeg(5, 102)}, 2);
    // 92 bytes of head and legs of 26 and 5 give 123, the trailer adds 426.
    ASSERT_EQ(wire.size(), 123u + 426u);
    const std::vector<char> exact = wire.exact(wire.size());
    const NewFuturesStrategyDefinition message(exact.data(), exact.size());

    EXPECT_EQ(message.toString(),
        std::string(FUTURES_STRATEGY_HEAD) + FUTURES_STRATEGY_TRAILER
            + "Leg=[numberOfLegDefinition [marketId=101; ratio=-2; side=Bid; strategyCode=7; ratioQtyNumerator=1; "
              "ratioQtyDenominator=2; ratioPriceNumerator=3; ratioPriceDenominator=16909060]; "
              "numberOfLegDefinition [marketId=102; ratio=0; side=Undefined]; ]]");
    ASSERT_EQ(message.legs.size(), 2u);
    // The 5-byte leg ends with its market id. Ratio and side take their defaults and are printed,
    // while the optional parts are marked as absent and left out.
    EXPECT_FALSE(message.legs[1].strategyCode.isPresent);
    EXPECT_FALSE(message.legs[1].ratioPriceDenominator.isPresent);

    std::ostringstream out;
    out << message;
    EXPECT_EQ(out.str(), message.toString());
}

TEST(NewFuturesStrategyDefinition, EachLegLengthDecodesWhatItCovers)
{
    struct Case
    {
        const char* name;
        std::uint8_t length;
        const char* expected;
    };
    // A field counts only when the entry covers it completely. Length 4 cuts the market id and
    // yields 0, not a number made of three bytes. Length 9 drops the strategy code and length 25
    // the price denominator. At 40 the 14 bytes behind the last field are ignored.
    const Case cases[] = {
        {"length byte only", 1, "numberOfLegDefinition [marketId=0; ratio=0; side=Undefined]"},
        {"market id cut", 4, "numberOfLegDefinition [marketId=0; ratio=0; side=Undefined]"},
        {"market id", 5, "numberOfLegDefinition [marketId=-9; ratio=0; side=Undefined]"},
        {"ratio", 7, "numberOfLegDefinition [marketId=-9; ratio=3; side=Undefined]"},
        {"side", 8, "numberOfLegDefinition [marketId=-9; ratio=3; side=Offer]"},
        {"strategy code cut", 9, "numberOfLegDefinition [marketId=-9; ratio=3; side=Offer]"},
        {"strategy code", 10, "numberOfLegDefinition [marketId=-9; ratio=3; side=Offer; strategyCode=4]"},
        {"quantity numerator", 14,
            "numberOfLegDefinition [marketId=-9; ratio=3; side=Offer; strategyCode=4; ratioQtyNumerator=5]"},
        {"price denominator cut", 25,
            "numberOfLegDefinition [marketId=-9; ratio=3; side=Offer; strategyCode=4; ratioQtyNumerator=5; "
            "ratioQtyDenominator=6; ratioPriceNumerator=7]"},
        {"all", 26,
            "numberOfLegDefinition [marketId=-9; ratio=3; side=Offer; strategyCode=4; ratioQtyNumerator=5; "
            "ratioQtyDenominator=6; ratioPriceNumerator=7; ratioPriceDenominator=8]"},
        {"longer entry", 40,
            "numberOfLegDefinition [marketId=-9; ratio=3; side=Offer; strategyCode=4; ratioQtyNumerator=5; "
            "ratioQtyDenominator=6; ratioPriceNumerator=7; ratioPriceDenominator=8]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A second leg right after shows that the first was stepped over by
        // its own length.
        const WireBuilder wire
            = futuresStrategy({futuresLeg(c.length, -9, 3, '2', 4, 5, 6, 7, 8), futuresLeg(5, 77)}, 2);
        const NewFuturesStrategyDefinition message(wire.data(), wire.size());
        ASSERT_EQ(message.legs.size(), 2u);
        EXPECT_EQ(message.legs[0].toString(), c.expected);
        EXPECT_EQ(message.legs[1].marketId, 77);
        // The type id lies 423 bytes into the trailer and is right only if the lengths of both
        // legs were added up correctly.
        EXPECT_EQ(message.marketTypeId, 0x0102);
    }
}

TEST(NewFuturesStrategyDefinition, SizeFailures)
{
    // Used in the table below. The member of the same name inside the struct is the label of a
    // case and does not interfere.
    const char* name = "NewFuturesStrategyDefinition";
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        std::string expected;
    };
    const WireBuilder noLegs = futuresStrategy({}, 0);
    const WireBuilder twoLegs = futuresStrategy({futuresLeg(26, 1), futuresLeg(10, 2)}, 2);
    // Count 2, but the message ends right after the first leg.
    const WireBuilder firstLegOnly = futuresStrategy({futuresLeg(26, 1)}, 2);
    // Each row stops at another step of the walk. The head needs 92 bytes, a leg first its length
    // byte (92 gives 93) and then its whole length (127 gives 128). These failures say "at least".
    // Once the legs are known the full size is too, so a short trailer gives an exact number: 553
    // against 554 with legs of 26 and 10, 517 against 518 with none.
    const Case cases[] = {
        {"no legs, one byte short", noLegs.exact(517), sizeFailure(name, 517, 518, false)},
        {"head cut", noLegs.exact(91), sizeFailure(name, 91, 92, true)},
        {"first length byte missing", futuresStrategy({}, 2).exact(92), sizeFailure(name, 92, 93, true)},
        {"second length byte missing", firstLegOnly.exact(92 + 26), sizeFailure(name, 118, 119, true)},
        {"last leg cut", twoLegs.exact(92 + 26 + 9), sizeFailure(name, 127, 128, true)},
        {"trailer cut", twoLegs.exact(92 + 36 + 425), sizeFailure(name, 553, 554, false)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NewFuturesStrategyDefinition message;
        EXPECT_EQ(failureOf(message, c.bytes), c.expected);
        EXPECT_TRUE(message.legs.empty());
    }

    // One byte more than in the first row of the table, the same message decodes, so 518 is the
    // true limit.
    NewFuturesStrategyDefinition exact(noLegs.data(), noLegs.size());
    EXPECT_TRUE(exact.legs.empty());
    EXPECT_EQ(exact.toString(), std::string(FUTURES_STRATEGY_HEAD) + FUTURES_STRATEGY_TRAILER + "Leg=[]]");
}

TEST(NewFuturesStrategyDefinition, EveryPrefixFailsCleanly)
{
    // Lengths of 26, 3 and 8 put cuts inside a full leg, inside one that does not even hold its
    // market id, and inside one without optional parts. The message has 92 + 37 + 426 = 555 bytes.
    const WireBuilder wire = futuresStrategy({futuresLeg(26, 1), futuresLeg(3, 2), futuresLeg(8, 3)}, 3);
    // One object goes through all failures and then through the complete message. Ending with
    // exactly three legs shows that nothing was left over from the failed attempts.
    NewFuturesStrategyDefinition message;
    for (std::size_t size = 0; size < wire.size(); ++size)
    {
        SCOPED_TRACE(size);
        const std::string failure = failureOf(message, wire.exact(size));
        EXPECT_EQ(failure.rfind("Not enough data to parse NewFuturesStrategyDefinition message body. Got ", 0), 0u)
            << failure;
    }
    EXPECT_EQ(failureOf(message, wire.exact(wire.size())), "decoded");
    EXPECT_EQ(message.legs.size(), 3u);
}

TEST(NewFuturesStrategyDefinition, MalformedListsFail)
{
    struct Case
    {
        const char* name;
        WireBuilder wire;
        // Chooses between the two kinds of failure: true expects a std::length_error and leaves
        // `expected` unused, false expects the size failure with that text.
        bool lengthError;
        std::string expected;
    };
    // The zero entry is the single byte at 118, so the failure asks for 119 although 550 bytes are
    // there. A count above 127 is refused for its value alone: 128 legs that are really present do
    // not help, and with 255 the answer is not a size failure although only two legs follow.
    const Case cases[] = {
        // A zero length would read the same byte for every later entry.
        {"zero leg length", futuresStrategy({futuresLeg(26, 1), futuresLeg(0, 0), futuresLeg(5, 3)}, 3), false,
            sizeFailure("NewFuturesStrategyDefinition", 92 + 26 + 1 + 5 + 426, 92 + 26 + 1, true)},
        // 0x80 is -128 as the signed count; the message holds 128 legs of 5.
        {"count 128", futuresStrategy(std::vector<std::string>(128, futuresLeg(5, 1)), 0x80), true, ""},
        {"count 255", futuresStrategy(std::vector<std::string>(2, futuresLeg(5, 1)), 0xFF), true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NewFuturesStrategyDefinition message;
        if (c.lengthError)
            EXPECT_THROW(message.deserialize(c.wire.data(), c.wire.size()), std::length_error);
        else
            EXPECT_EQ(failureOf(message, c.wire.exact(c.wire.size())), c.expected);
        // Holds for both kinds of failure, even where a good leg of 26 bytes stands ahead of the
        // bad one: no part of a list is handed out.
        EXPECT_TRUE(message.legs.empty());
    }
}

TEST(NewFuturesStrategyDefinition, SecondDecodeReplacesTheLegs)
{
    // The first message leaves three legs, one of them with a strategy code. The second has a
    // single leg of 7 bytes without side or code, so a leg that was appended, or reused without
    // being cleared, would show in the count or in the text.
    const WireBuilder three = futuresStrategy({futuresLeg(26, 1, 1, '1', 9), futuresLeg(5, 2), futuresLeg(5, 3)}, 3);
    const WireBuilder one = futuresStrategy({futuresLeg(7, 4, 2)}, 1);
    NewFuturesStrategyDefinition message(three.data(), three.size());
    ASSERT_EQ(message.legs.size(), 3u);
    message.deserialize(one.data(), one.size());
    ASSERT_EQ(message.legs.size(), 1u);
    EXPECT_EQ(message.legs[0].toString(), "numberOfLegDefinition [marketId=4; ratio=2; side=Undefined]");
}

// ---------------------------------------------------------------------------
// NewOptionsStrategyDefinition ('U')

std::string optionsLeg(std::uint8_t length, std::int32_t marketId, std::int32_t underlyingMarketId = 0,
    std::int16_t ratio = 0, char side = 0, std::int16_t strategyCode = 0, std::int32_t qtyNumerator = 0,
    std::int32_t qtyDenominator = 0, std::int32_t priceNumerator = 0, std::int32_t priceDenominator = 0)
{
    // Compared with a futures leg, the 4-byte underlying id at 5 moves all later fields by four
    // bytes and makes the full entry 30 bytes long. Field ends are 5, 9, 11, 12, 14, 18, 22, 26
    // and 30.
    return entry(length, 30,
        [&](WireBuilder& w)
        {
            w.int32(1, marketId)
                .int32(5, underlyingMarketId)
                .int16(9, ratio)
                .byte(11, side)
                .int16(12, strategyCode)
                .int32(14, qtyNumerator)
                .int32(18, qtyDenominator)
                .int32(22, priceNumerator)
                .int32(26, priceDenominator);
        });
}

// Bytes 16 and 17 carry 0x7F7F, which no field may show.
std::string optionsHedge(std::uint8_t length, std::int32_t marketId, char securityType = 0, char side = 0,
    std::int64_t price = 0, char priceDenominator = 0, std::int16_t strategyCode = 0)
{
    // Field ends are 5 for the market id, 6 and 7 for the two letters, 15 for the 8-byte price, 16
    // for its denominator and 20 for the strategy code. The code starts at 18, behind the two
    // bytes without a field, so lengths 16 to 19 all decode the same.
    return entry(length, 20,
        [&](WireBuilder& w)
        {
            w.int32(1, marketId)
                .byte(5, securityType)
                .byte(6, side)
                .int64(7, price)
                .byte(15, priceDenominator)
                .int16(16, 0x7F7F)
                .int16(18, strategyCode);
        });
}

WireBuilder optionsStrategy(const std::vector<std::string>& legs, std::uint8_t legCount,
    const std::vector<std::string>& hedges, std::uint8_t hedgeCount)
{
    const std::string legBytes = joined(legs);
    const std::string hedgeBytes = joined(hedges);
    // `h` is the place of the hedge count, right behind the legs, and `t` is the start of the
    // trailer behind the hedges. Both follow the real bytes and not the counts passed in. With
    // empty lists they are 61 and 62, and the message has 62 + 75 = 137 bytes.
    const std::size_t h = 61 + legBytes.size();
    const std::size_t t = h + 1 + hedgeBytes.size();
    WireBuilder w('U', t + 75);
    // The hedge count is written in the same chain as the head although its offset varies. It has
    // to be there even when there are no hedges, since the decoder needs it to find the trailer.
    w.int32(3, 80001)
        .int32(7, 70001)
        .text(11, "B   FMZ0025 C STRADDLE", 35)
        .byte(46, 'C')
        .byte(47, '2')
        .int32(48, 5)
        .int32(52, 1)
        .int32(56, 3)
        .byte(60, static_cast<char>(legCount))
        .byte(h, static_cast<char>(hedgeCount));
    if (!legBytes.empty())
        w.bytes(61, legBytes);
    if (!hedgeBytes.empty())
        w.bytes(h + 1, hedgeBytes);
    // The trailer is written relative to `t`, so the fixture works for lists of any length. Its
    // last field but one, 0x0203, prints as 515 and serves as a check that both lists were passed
    // correctly.
    w.uint16(t + 0, 22)
        .flag(t + 2, false)
        .text(t + 3, "STRD", 18)
        .flag(t + 21, true)
        .flag(t + 22, true)
        .byte(t + 23, '4')
        .byte(t + 24, '3')
        .byte(t + 25, '0')
        .flag(t + 26, false)
        .text(t + 27, "extra symbol", 35)
        .flag(t + 62, true)
        .flag(t + 63, true)
        .int16(t + 64, 6)
        .int16(t + 66, 2025)
        .int16(t + 68, 11)
        .int16(t + 70, 25)
        .int16(t + 72, 0x0203)
        .flag(t + 74, true);
    return w;
}

// Head and trailer fields form one unbroken text here, because the two lists, which lie between
// them on the wire, are printed after them.
const char* const OPTIONS_STRATEGY_FIELDS
    = "NewOptionsStrategyDefinition [marketId=80001; underlyingMarketId=70001; contractSymbol=B   FMZ0025 C STRADDLE; "
      "tradingStatus=Close; orderPriceDenominator=2; incrementPrice=5; incrementQty=1; minQty=3; "
      "securitySubType=STRADDLE; isBlockOnly=false; strategySymbol=STRD; gtAllowed=true; miFIDRegulatedMarket=true; "
      "dealPriceDenominator=4; settlePriceDenominator=3; unitQtyDenominator=0; testMarketIndicator=false; "
      "contractSymbolExtra=extra symbol; legDealSuppressed=true; isTradable=true; numOfCycles=6; "
      "optionsExpirationYear=2025; optionsExpirationMonth=11; optionsExpirationDay=25; marketTypeId=515; "
      "overrideBlockMin=true; ";

TEST(NewOptionsStrategyDefinition, LegsAndHedges)
{
    const WireBuilder wire
        = optionsStrategy({optionsLeg(30, 11, 21, 1, '1', 2, 3, 4, 5, 6), optionsLeg(11, 12, 22, -1)}, 2,
            {optionsHedge(20, 31, 'F', '2', -4500, '2', 9), optionsHedge(15, 32, 'O', '1', MARKET_BYTES_1_TO_8)}, 2);
    // The sum follows the wire: head, legs of 30 and 11, the hedge count, hedges of 20 and 15,
    // trailer, 213 bytes in all.
    ASSERT_EQ(wire.size(), 61u + 41u + 1u + 35u + 75u);
    const std::vector<char> exact = wire.exact(wire.size());
    const NewOptionsStrategyDefinition message(exact.data(), exact.size());

    // The short entries show a difference between the lists. The 11-byte leg omits its missing
    // strategy code from the text, while the 15-byte hedge prints both the denominator and the
    // code it lacks, as \x00 and 0.
    EXPECT_EQ(message.toString(),
        std::string(OPTIONS_STRATEGY_FIELDS)
            + "Leg=[NewOptionsStrategyDefinition::Leg [marketId=11; underlyingMarketId=21; ratio=1; side=Bid; "
              "strategyCode=2; ratioQtyNumerator=3; ratioQtyDenominator=4; ratioPriceNumerator=5; "
              "ratioPriceDenominator=6]; "
              "NewOptionsStrategyDefinition::Leg [marketId=12; underlyingMarketId=22; ratio=-1; side=Undefined]; ]; "
              "Hedge=[NewOptionsStrategyDefinition::Hedge [marketId=31; securityType=Futures; side=Offer; "
              "price=-4500; priceDenominator=2; strategyCode=9]; "
              "NewOptionsStrategyDefinition::Hedge [marketId=32; securityType=Options; side=Bid; "
              "price=72623859790382856; priceDenominator=\\x00; strategyCode=0]; ]]");

    std::ostringstream out;
    out << message;
    EXPECT_EQ(out.str(), message.toString());
}

TEST(NewOptionsStrategyDefinition, EachEntryLengthDecodesWhatItCovers)
{
    struct Case
    {
        const char* name;
        std::uint8_t legLength;
        std::uint8_t hedgeLength;
        const char* leg;
        const char* hedge;
    };
    // Leg and hedge lengths are paired only to save messages, the two lists do not affect each
    // other. Length 4 cuts the market id of both. A hedge of 19 ends inside the strategy code,
    // which stays 0 although its first byte is there, and one more byte completes it.
    const Case cases[] = {
        {"bare", 4, 4, "NewOptionsStrategyDefinition::Leg [marketId=0; underlyingMarketId=0; ratio=0; side=Undefined]",
            "NewOptionsStrategyDefinition::Hedge [marketId=0; securityType=Undefined; side=Undefined; price=0; "
            "priceDenominator=\\x00; strategyCode=0]"},
        {"ids", 9, 6, "NewOptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=2; ratio=0; side=Undefined]",
            "NewOptionsStrategyDefinition::Hedge [marketId=5; securityType=Futures; side=Undefined; price=0; "
            "priceDenominator=\\x00; strategyCode=0]"},
        {"ratio, price", 11, 15,
            "NewOptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=2; ratio=3; side=Undefined]",
            "NewOptionsStrategyDefinition::Hedge [marketId=5; securityType=Futures; side=Bid; price=6; "
            "priceDenominator=\\x00; strategyCode=0]"},
        // Bytes 16 and 17 of a hedge are never read.
        {"side, through the unread bytes", 12, 19,
            "NewOptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=2; ratio=3; side=Offer]",
            "NewOptionsStrategyDefinition::Hedge [marketId=5; securityType=Futures; side=Bid; price=6; "
            "priceDenominator=7; strategyCode=0]"},
        {"everything", 30, 20,
            "NewOptionsStrategyDefinition::Leg [marketId=1; underlyingMarketId=2; ratio=3; side=Offer; "
            "strategyCode=4; ratioQtyNumerator=5; ratioQtyDenominator=6; ratioPriceNumerator=7; "
            "ratioPriceDenominator=8]",
            "NewOptionsStrategyDefinition::Hedge [marketId=5; securityType=Futures; side=Bid; price=6; "
            "priceDenominator=7; strategyCode=8]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The short second hedge is found only if the first was stepped over by its own length.
        // Together with the type id from the trailer, checked below, this covers the walk through
        // legs, count and hedges.
        const WireBuilder wire = optionsStrategy({optionsLeg(c.legLength, 1, 2, 3, '2', 4, 5, 6, 7, 8)}, 1,
            {optionsHedge(c.hedgeLength, 5, 'F', '1', 6, '7', 8), optionsHedge(5, 99)}, 2);
        const NewOptionsStrategyDefinition message(wire.data(), wire.size());
        ASSERT_EQ(message.legs.size(), 1u);
        ASSERT_EQ(message.hedges.size(), 2u);
        EXPECT_EQ(message.legs[0].toString(), c.leg);
        EXPECT_EQ(message.hedges[0].toString(), c.hedge);
        EXPECT_EQ(message.hedges[1].marketId, 99);
        EXPECT_EQ(message.marketTypeId, 0x0203);
    }
}

TEST(NewOptionsStrategyDefinition, ListShapesAndFailures)
{
    const char* name = "NewOptionsStrategyDefinition";
    const WireBuilder empty = optionsStrategy({}, 0, {}, 0);
    ASSERT_EQ(empty.size(), 137u);
    const NewOptionsStrategyDefinition bare(empty.data(), empty.size());
    EXPECT_EQ(bare.toString(), std::string(OPTIONS_STRATEGY_FIELDS) + "Leg=[]; Hedge=[]]");

    // With no legs the hedge count follows the head directly, at 61. This message is used again
    // below as the earlier content of each failing object.
    const WireBuilder hedgesOnly = optionsStrategy({}, 0, {optionsHedge(20, 1), optionsHedge(20, 2)}, 2);
    const NewOptionsStrategyDefinition withHedges(hedgesOnly.data(), hedgesOnly.size());
    EXPECT_TRUE(withHedges.legs.empty());
    EXPECT_EQ(withHedges.hedges.size(), 2u);

    struct Case
    {
        const char* name;
        WireBuilder wire;
        // The number of bytes offered, where 0 stands for the whole message. An empty message is
        // therefore not a case this table can express.
        std::size_t size;
        bool lengthError;
        std::string expected;
    };
    const WireBuilder oneLeg = optionsStrategy({optionsLeg(30, 1)}, 1, {optionsHedge(20, 1)}, 1);
    // With one leg of 30 the hedge count lies at 91 and the hedge at 92 to 111, so 91 bytes ask
    // for 92 and 111 ask for 112. The trailer then ends at 187, reported as an exact size because
    // both lists are known by then. In the message without legs the zero hedge length is at 62, so
    // 63 is asked for while 158 bytes are there.
    const Case cases[] = {
        {"no lists, one byte short", empty, 136, false, sizeFailure(name, 136, 137, false)},
        {"head cut", empty, 60, false, sizeFailure(name, 60, 61, true)},
        {"hedge count missing", oneLeg, 91, false, sizeFailure(name, 91, 92, true)},
        {"hedge cut", oneLeg, 92 + 19, false, sizeFailure(name, 111, 112, true)},
        {"trailer cut", oneLeg, 92 + 20 + 74, false, sizeFailure(name, 186, 187, false)},
        {"zero hedge length", optionsStrategy({}, 0, {optionsHedge(0, 0), optionsHedge(20, 2)}, 2), 0, false,
            sizeFailure(name, 62 + 1 + 20 + 75, 63, true)},
        {"hedge count 128", optionsStrategy({}, 0, std::vector<std::string>(128, optionsHedge(5, 1)), 0x80), 0, true,
            ""},
        {"leg count 200", optionsStrategy(std::vector<std::string>(200, optionsLeg(5, 1)), 200, {}, 0), 0, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The object starts with two hedges from a good message. Both lists must be empty after
        // the failure, so a decode that fails takes the old entries with it, and a caller cannot
        // go on using the earlier lists.
        NewOptionsStrategyDefinition message(hedgesOnly.data(), hedgesOnly.size());
        const std::size_t size = c.size == 0 ? c.wire.size() : c.size;
        // A count above 127 in either list is a std::length_error, which the failure helper does
        // not catch.
        if (c.lengthError)
            EXPECT_THROW(message.deserialize(c.wire.data(), size), std::length_error);
        else
            EXPECT_EQ(failureOf(message, c.wire.exact(size)), c.expected);
        EXPECT_TRUE(message.legs.empty());
        EXPECT_TRUE(message.hedges.empty());
    }
}

TEST(NewOptionsStrategyDefinition, EveryPrefixFailsCleanly)
{
    // The leg of 2 bytes is too short for its market id, and the hedge of 16 ends right behind its
    // denominator. Both are valid entries, so they must not stop the walk, and each cut inside or
    // between them has to end in a size failure. The message has 61 + 32 + 1 + 36 + 75 = 205
    // bytes.
    const WireBuilder wire
        = optionsStrategy({optionsLeg(30, 1), optionsLeg(2, 2)}, 2, {optionsHedge(20, 1), optionsHedge(16, 2)}, 2);
    NewOptionsStrategyDefinition message;
    for (std::size_t size = 0; size < wire.size(); ++size)
    {
        SCOPED_TRACE(size);
        const std::string failure = failureOf(message, wire.exact(size));
        // Only the start of the text is compared, since the number asked for changes from stretch
        // to stretch. A prefix that decoded by mistake would return "decoded" and fail here as
        // well.
        EXPECT_EQ(failure.rfind("Not enough data to parse NewOptionsStrategyDefinition message body. Got ", 0), 0u)
            << failure;
    }
    // The full size is the first that succeeds, on the same object that went through all the
    // failures before.
    EXPECT_EQ(failureOf(message, wire.exact(wire.size())), "decoded");
    EXPECT_EQ(message.legs.size(), 2u);
    EXPECT_EQ(message.hedges.size(), 2u);
}

}
}
