// One walk over every fixed-layout multicast message. Each fixture is written
// by hand at the offsets of the exchange's layout, with a distinct value in
// every field (so a field read from a wrong place or in the wrong byte order
// shows in the text), and pinned by the golden text.
#include "ice/protocol/OrderBookMessages.h"
#include "ice/protocol/StatisticsMessages.h"
#include "ice/protocol/StatusMessages.h"
#include "ice/protocol/TradeMessages.h"

#include "ice/protocol/Error.h"

#include "ice/protocol/tests/support/WireBuilder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Testing::WireBuilder;

// One row per message type. The rows hold no message object, since the types differ; the type
// appears only as the template argument of the check function.
struct Case
{
    // Not a free label: it must equal the message's messageName_, and it is also the name expected
    // in the size error.
    const char* name;
    // The minimum size, as the layout gives it.
    std::size_t minimum;
    // A message of exactly `minimum` bytes.
    WireBuilder wire;
    // The complete toString result, including field order and separators. A field added to a
    // message, or printed in another place, needs a change here.
    std::string golden;
    // Points to the checkFixedLayout instance for the row's message. It must name the same type as
    // the row; a wrong one shows up as a mismatch of name, size or type byte.
    void (*check)(const Case&);
};

// Builds the wording for messages of fixed size, which has no "at least" before the expected
// number. For DeleteOrder with 20 of 35 bytes it ends in "Got 20 bytes, but expected 35."
std::string sizeFailure(const char* name, std::size_t offered, std::size_t expected)
{
    return "Not enough data to parse " + std::string(name) + " message body. Got " + std::to_string(offered)
        + " bytes, but expected " + std::to_string(expected) + ".";
}

// Takes one message type through its whole life: constants, decoding by constructor and by
// deserialize, printing, refusal of short input and reuse of the object. The steps build on each
// other, because the message decoded first stays in use through the failing attempts and is
// overwritten at the end.
template <typename Message> void checkFixedLayout(const Case& c)
{
    EXPECT_EQ(Message::minimumSize_, c.minimum);
    EXPECT_STREQ(Message::messageName_, c.name);
    // The later steps cut prefixes and compute offsets from c.minimum, so a fixture of another
    // size would make them meaningless. ASSERT leaves this function only; the calling loop goes on
    // with the next row.
    ASSERT_EQ(c.wire.size(), c.minimum);
    // The type letter is the first byte of the message. The fixtures place their own fields from
    // offset 3 on and do not set bytes 1 and 2 themselves.
    EXPECT_EQ(Message::messageType_, c.wire.data()[0]);

    // The copy holds exactly the layout's bytes and nothing after them, so a decoder that reads
    // too far leaves the vector's contents, which a memory checker can report.
    const std::vector<char> exact = c.wire.exact(c.minimum);
    Message message(exact.data(), exact.size());
    EXPECT_EQ(message.toString(), c.golden);

    // Bytes beyond the layout are ignored.
    WireBuilder longer = c.wire;
    // Nine bytes of 0xFF go right behind the layout: for DeleteOrder, with 35 bytes, they fill
    // offsets 35 to 43. A field read from there would turn into a visibly different value, such as
    // -1 for a signed integer.
    longer.resize(c.minimum + 9).bytes(c.minimum, std::string(9, '\xFF'));
    // Starts from a default object and fills it with deserialize, so both ways of decoding have to
    // end in the same text.
    Message fromLonger;
    fromLonger.deserialize(longer.data(), longer.size());
    EXPECT_EQ(fromLonger.toString(), c.golden);

    // Streaming must give the same text as toString; the handling of width and fill has its own
    // test further down.
    std::ostringstream out;
    out << message;
    EXPECT_EQ(out.str(), c.golden);

    // Every shorter prefix fails, and the object keeps what it held.
    for (std::size_t size = 0; size < c.minimum; ++size)
    {
        // Adds the prefix length to the trace, next to the row name set by the caller, so a
        // failure tells both the message and the size at which it happened.
        SCOPED_TRACE(size);
        // The first round has size 0, where data() of an empty vector may be null. The size
        // therefore has to be checked before the first byte is read.
        const std::vector<char> prefix = c.wire.exact(size);
        try
        {
            message.deserialize(prefix.data(), prefix.size());
            ADD_FAILURE() << "decoded a message of " << size << " bytes";
        }
        catch (const Error& error)
        {
            // The error must report the size that was offered, not just that it was too small, so
            // the expected text is built anew for each prefix.
            EXPECT_EQ(error.what(), sizeFailure(c.name, size, c.minimum));
            EXPECT_STREQ(error.source, "FieldParser");
            EXPECT_EQ(error.code, KnownErrors::Generic);
        }
        // The message still has to print what it got from the full fixture. This holds only if the
        // size is checked before the first field is written; a decoder that failed halfway would
        // leave a mix of old and new values.
        EXPECT_EQ(message.toString(), c.golden);
    }
    // The loop above covers deserialize on an existing object. One byte less than the minimum is
    // enough to show that the constructor refuses short input too.
    const std::vector<char> short1 = c.wire.exact(c.minimum - 1);
    EXPECT_THROW(Message(short1.data(), short1.size()), Error);

    // A second message replaces every field of the first.
    const WireBuilder zeros(Message::messageType_, c.minimum);
    // The same object is used again after all the refused attempts, so this also shows that a
    // failure leaves it ready for the next message.
    message.deserialize(zeros.data(), zeros.size());
    // A new object decoded from the same bytes serves as the expectation, which spares a second
    // golden text per type. If a field were not overwritten, the reused object would still print
    // its old value and the two texts would differ.
    const Message fresh(zeros.data(), zeros.size());
    EXPECT_EQ(message.toString(), fresh.toString());
    // Guards the comparison before it: if the second message printed the same text as the first,
    // leftover fields could not be noticed.
    EXPECT_NE(fresh.toString(), c.golden);
}

// Eight different bytes, so a wrong byte order or an offset that is off by one changes the number.
// It prints as 72623859790382856, which appears throughout the golden texts.
constexpr std::int64_t BYTES_1_TO_8 = 0x0102030405060708;
// The four-byte counterpart, printed as 16909060. Read in the opposite byte order it would be
// 0x04030201, which is 67305985.
constexpr std::int32_t BYTES_1_TO_4 = 0x01020304;

// OpenPrice and ClosePrice share one layout and differ in the type letter and the name of the
// price field. The fields follow each other without gaps: 3 + 4 = 7, 7 + 8 = 15, 15 + 8 = 23,
// which is the size.
WireBuilder openOrClosePrice(char type)
{
    return WireBuilder(type, 23).int32(3, 81).int64(7, BYTES_1_TO_8).int64(15, -82);
}

// Shared by AddPriceLevel and ChangePriceLevel, which have the same fields and differ in type
// letter and name. The values include the largest 32-bit integer and the smallest 16-bit one, so a
// field read with the wrong width or sign prints another number. 0x0102 must appear as 258 and
// 0x01000001 as 16777217.
WireBuilder priceLevel(char type)
{
    return WireBuilder(type, 37)
        .int32(3, 2147483647)
        .byte(7, '1')
        .int8(8, 3)
        .int64(9, BYTES_1_TO_8)
        .int32(17, -1)
        .int16(21, 0x0102)
        .int32(23, 0x01000001)
        .int16(27, -32768)
        .int64(29, 1234567890123456789);
}

// Offsets count from the type byte, and fields adjoin: in DeleteOrder 3 + 4 = 7, then 15, 23, 27,
// and 27 + 8 = 35, the size. Bytes that a message does not print are filled too, such as "XX" at
// 106 in MarketSnapshot and 'Z' at 28 in Trade, so a neighbour that reads them by mistake shows
// it. The lower-case 'y' at 127 in MarketSnapshot must decode as false. In SystemText the first
// text fills its 200 bytes to the last one, so it has to end by its width and not by a terminator.
const Case cases[] = {
    {"AddModifyOrder", 61,
        WireBuilder('E', 61)
            .int32(3, BYTES_1_TO_4)
            .int64(7, BYTES_1_TO_8)
            .int16(15, -2)
            .byte(17, '2')
            .int64(18, -12345)
            .int32(26, 250)
            .flag(30, true)
            .flag(31, false)
            .int64(32, 1700000000123456789)
            .byte(40, 1)
            .int32(41, 7)
            .int64(45, 1700000000000000001)
            .int64(53, INT64_MIN),
        "AddModifyOrder [marketId=16909060; orderId=72623859790382856; orderSequenceId=-2; side=Offer; "
        "price=-12345; quantity=250; isImplied=true; isRFQ=false; orderEntryDateTime=1700000000123456789; "
        "extraFlags=isModifyOrder; sequenceWithinMillis=7; modificationTimestamp=1700000000000000001; "
        "requestTradingEngineReceivedTimestamp=-9223372036854775808]",
        &checkFixedLayout<AddModifyOrder>},
    {"DeleteOrder", 35,
        WireBuilder('F', 35)
            .int32(3, 99)
            .int64(7, BYTES_1_TO_8)
            .int64(15, 1600000000000000000)
            .int32(23, BYTES_1_TO_4)
            .int64(27, 42),
        "DeleteOrder [marketId=99; orderId=72623859790382856; dateTime=1600000000000000000; "
        "sequenceWithinMillis=16909060; requestTradingEngineReceivedTimestamp=42]",
        &checkFixedLayout<DeleteOrder>},
    {"AddPriceLevel", 37, priceLevel('t'),
        "AddPriceLevel [marketId=2147483647; side=Bid; priceLevelPosition=3; price=72623859790382856; "
        "quantity=-1; orderCount=258; impliedQuantity=16777217; impliedOrderCount=-32768; "
        "timestamp=1234567890123456789]",
        &checkFixedLayout<AddPriceLevel>},
    {"ChangePriceLevel", 37, priceLevel('s'),
        "ChangePriceLevel [marketId=2147483647; side=Bid; priceLevelPosition=3; price=72623859790382856; "
        "quantity=-1; orderCount=258; impliedQuantity=16777217; impliedOrderCount=-32768; "
        "timestamp=1234567890123456789]",
        &checkFixedLayout<ChangePriceLevel>},
    {"DeletePriceLevel", 17, WireBuilder('r', 17).int32(3, 17).byte(7, '2').int8(8, 10).int64(9, -5),
        "DeletePriceLevel [marketId=17; side=Offer; priceLevelPosition=10; timestamp=-5]",
        &checkFixedLayout<DeletePriceLevel>},
    {"MarketSnapshot", 136,
        WireBuilder('C', 136)
            .int32(3, 5)
            .int16(7, 0x0102)
            .byte(9, 'O')
            .int32(10, 1001)
            .int32(14, 1002)
            .int32(18, 1003)
            .int32(22, 1004)
            .int32(26, 1005)
            .int64(30, 2001)
            .int64(38, 2002)
            .int64(46, 2003)
            .int64(54, -2004)
            .int64(62, 2005)
            .int32(70, 12)
            .int64(74, 2006)
            .int32(82, 1006)
            .int64(86, 3001)
            .int64(94, 3002)
            .int32(102, BYTES_1_TO_4)
            .bytes(106, "XX")
            .text(108, "20240131", 10)
            .flag(118, true)
            .int64(119, 2007)
            .byte(127, 'y')
            .int64(128, BYTES_1_TO_8),
        "MarketSnapshot [marketId=5; marketType=258; tradingStatus=Open; volume=1001; blockVolume=1002; "
        "efsVolume=1003; efpVolume=1004; openInterest=1005; openingPrice=2001; "
        "settlementPriceWithDealPricePrecision=2002; high=2003; low=-2004; vwap=2005; numOfBookEntries=12; "
        "lastTradePrice=2006; lastTradeQuantity=1006; lastTradeDateTime=3001; settlePriceDateTime=3002; "
        "lastMessageSequenceId=16909060; openInterestDate=20240131; isSettlePriceOfficial=true; "
        "settlementPrice=2007; hasPreviousDaySettlementPrice=false; previousDaySettlementPrice=72623859790382856]",
        &checkFixedLayout<MarketSnapshot>},
    {"MarketSnapshotOrder", 44,
        WireBuilder('D', 44)
            .int32(3, 6)
            .int64(7, 77)
            .int16(15, 3)
            .byte(17, '1')
            .int64(18, 100)
            .int32(26, 5)
            .flag(30, false)
            .flag(31, true)
            .int64(32, BYTES_1_TO_8)
            .int32(40, -7),
        "MarketSnapshotOrder [marketId=6; orderId=77; orderSequenceId=3; side=Bid; price=100; quantity=5; "
        "isImplied=false; isRFQ=true; orderEntryDateTime=72623859790382856; sequenceWithinMillis=-7]",
        &checkFixedLayout<MarketSnapshotOrder>},
    {"MarketSnapshotPriceLevel", 29,
        WireBuilder('m', 29)
            .int32(3, 8)
            .byte(7, '2')
            .int8(8, 1)
            .int64(9, -1)
            .int32(17, BYTES_1_TO_4)
            .int16(21, 9)
            .int32(23, 10)
            .int16(27, 11),
        "MarketSnapshotPriceLevel [marketId=8; side=Offer; priceLevelPosition=1; price=-1; quantity=16909060; "
        "orderCount=9; impliedQuantity=10; impliedOrderCount=11]",
        &checkFixedLayout<MarketSnapshotPriceLevel>},
    {"BundleMarker", 13, WireBuilder('T', 13).byte(3, 'S').int64(4, BYTES_1_TO_8).flag(12, true),
        "BundleMarker [startOrEnd=Start; tradeTransactionId=72623859790382856; isTransactionEnd=true]",
        &checkFixedLayout<BundleMarker>},
    {"Trade", 57,
        WireBuilder('G', 57)
            .int32(3, 11)
            .int64(7, BYTES_1_TO_8)
            .flag(15, true)
            .int64(16, -250)
            .int32(24, 40)
            .byte(28, 'Z')
            .int64(29, 1700000000000000000)
            .byte(37, 'C')
            .flag(38, false)
            .flag(39, true)
            .byte(40, '2')
            .byte(41, 4)
            .bytes(42, std::string("AA\0", 3))
            .int32(45, BYTES_1_TO_4)
            .int64(49, -1),
        "Trade [marketId=11; tradeId=72623859790382856; isSystemPricedLeg=true; price=-250; quantity=40; "
        "transactDateTime=1700000000000000000; systemPricedLegType=SpreadLeg; isImpliedSpreadAtMarketOpen=false; "
        "isAdjustedTrade=true; aggressorSide=Sell; extraFlags=isImplied; offMarketTradeType=AssetAllocation; "
        "sequenceWithinMillis=16909060; requestTradingEngineReceivedTimestamp=-1]",
        &checkFixedLayout<Trade>},
    {"CancelledTrade", 39,
        WireBuilder('I', 39)
            .int32(3, 12)
            .int64(7, 13)
            .int64(15, BYTES_1_TO_8)
            .int32(23, -14)
            .byte(27, 'Z')
            .int64(28, 15)
            .bytes(36, std::string("K\0\0", 3)),
        "CancelledTrade [marketId=12; tradeId=13; price=72623859790382856; quantity=-14; dateTime=15; "
        "offMarketTradeType=Block]",
        &checkFixedLayout<CancelledTrade>},
    {"InvestigatedTrade", 40,
        WireBuilder('H', 40)
            .int32(3, 21)
            .int64(7, 22)
            .int64(15, 23)
            .int32(23, BYTES_1_TO_4)
            .byte(27, 'Z')
            .int64(28, BYTES_1_TO_8)
            .byte(36, '2')
            .bytes(37, std::string("S\0\0", 3)),
        "InvestigatedTrade [marketId=21; tradeId=22; price=23; quantity=16909060; dateTime=72623859790382856; "
        "status=InvestigationCompleted; offMarketTradeType=Efs]",
        &checkFixedLayout<InvestigatedTrade>},
    {"SpotMarketTrade", 53,
        WireBuilder('Y', 53)
            .int32(3, 31)
            .int64(7, 32)
            .int64(15, 33)
            .int32(23, 34)
            .int64(27, BYTES_1_TO_8)
            .byte(35, 'Z')
            .int64(36, 36)
            .int64(44, -37)
            .flag(52, true),
        "SpotMarketTrade [marketId=31; tradeId=32; price=33; quantity=34; transactDateTime=72623859790382856; "
        "deliveryBeginDateTime=36; deliveryEndDateTime=-37; isSystemPricedLeg=true]",
        &checkFixedLayout<SpotMarketTrade>},
    {"OldStyleOptionsTradeAndMarketStats", 86,
        WireBuilder('W', 86)
            .int32(3, 41)
            .int64(7, 42)
            .int64(15, 43)
            .int32(23, 44)
            .byte(27, 'K')
            .int64(28, BYTES_1_TO_8)
            .byte(36, 'P')
            .int64(37, 45)
            .byte(45, '1')
            .int32(46, 46)
            .int32(50, 47)
            .int32(54, 48)
            .int32(58, 49)
            .int64(62, 50)
            .int64(70, -51)
            .int64(78, 52),
        "OldStyleOptionsTradeAndMarketStats [underlyingMarketId=41; tradeId=42; price=43; quantity=44; "
        "offMarketTradeType=Block; transactDateTime=72623859790382856; optionType=Put; strikePrice=45; "
        "eventCode=CancelledTrade; totalVolume=46; blockVolume=47; efsVolume=48; efpVolume=49; high=50; low=-51; "
        "vwap=52]",
        &checkFixedLayout<OldStyleOptionsTradeAndMarketStats>},
    {"MarketStatistics", 55,
        WireBuilder('J', 55)
            .int32(3, 51)
            .int32(7, 52)
            .int32(11, 53)
            .int32(15, 54)
            .int32(19, BYTES_1_TO_4)
            .int64(23, 55)
            .int64(31, -56)
            .int64(39, 57)
            .int64(47, BYTES_1_TO_8),
        "MarketStatistics [marketId=51; volume=52; blockVolume=53; efsVolume=54; efpVolume=16909060; high=55; "
        "low=-56; vwap=57; dateTime=72623859790382856]",
        &checkFixedLayout<MarketStatistics>},
    {"OpenInterest", 33,
        WireBuilder('M', 33)
            .int32(3, 61)
            .int32(7, 62)
            .int32(11, -63)
            .int64(15, BYTES_1_TO_8)
            .text(23, "2024-01-31", 10),
        "OpenInterest [marketId=61; openInterest=62; openInterestChange=-63; dateTime=72623859790382856; "
        "openInterestDate=2024-01-31]",
        &checkFixedLayout<OpenInterest>},
    {"OptionOpenInterest", 29,
        WireBuilder('v', 29).int32(3, 71).int32(7, BYTES_1_TO_4).int64(11, 73).text(19, "20240131", 10),
        "OptionOpenInterest [marketId=71; openInterest=16909060; dateTime=73; openInterestDate=20240131]",
        &checkFixedLayout<OptionOpenInterest>},
    {"OpenPrice", 23, openOrClosePrice('N'), "OpenPrice [marketId=81; openPrice=72623859790382856; dateTime=-82]",
        &checkFixedLayout<OpenPrice>},
    {"ClosePrice", 23, openOrClosePrice('c'), "ClosePrice [marketId=81; closePrice=72623859790382856; dateTime=-82]",
        &checkFixedLayout<ClosePrice>},
    {"SettlementPrice", 40,
        WireBuilder('O', 40)
            .int32(3, 91)
            .int64(7, 92)
            .int64(15, 93)
            .flag(23, true)
            .int64(24, BYTES_1_TO_8)
            .int64(32, -94),
        "SettlementPrice [marketId=91; settlementPriceWithDealPricePrecision=92; dateTime=93; isOfficial=true; "
        "valuationDateTime=72623859790382856; settlementPrice=-94]",
        &checkFixedLayout<SettlementPrice>},
    {"OptionSettlementPrice", 56,
        WireBuilder('w', 56)
            .int32(3, 101)
            .int64(7, 102)
            .int64(15, 103)
            .byte(23, 'N')
            .int64(24, 104)
            .int64(32, -105)
            .int64(40, BYTES_1_TO_8)
            .int64(48, 106),
        "OptionSettlementPrice [marketId=101; settlementPriceWithDealPricePrecision=102; dateTime=103; "
        "isOfficial=false; valuationDateTime=104; volatility=-105; settlementPrice=72623859790382856; delta=106]",
        &checkFixedLayout<OptionSettlementPrice>},
    {"EndOfDayMarketSummary", 83,
        WireBuilder('u', 83)
            .int32(3, 111)
            .int32(7, 112)
            .int32(11, 113)
            .int32(15, 114)
            .int32(19, 115)
            .int64(23, 116)
            .int64(31, 117)
            .int64(39, -118)
            .int64(47, 119)
            .int64(55, 120)
            .int32(63, BYTES_1_TO_4)
            .int64(67, BYTES_1_TO_8)
            .int64(75, 121),
        "EndOfDayMarketSummary [marketId=111; volume=112; blockVolume=113; efsVolume=114; efpVolume=115; "
        "openingPrice=116; high=117; low=-118; vwap=119; settlementPriceWithDealPricePrecision=120; "
        "openInterest=16909060; dateTime=72623859790382856; settlementPrice=121]",
        &checkFixedLayout<EndOfDayMarketSummary>},
    {"PreOpenPriceIndicator", 28,
        WireBuilder('g', 28)
            .int32(3, 131)
            .int64(7, -132)
            .int64(15, BYTES_1_TO_8)
            .flag(23, true)
            .int32(24, BYTES_1_TO_4),
        "PreOpenPriceIndicator [marketId=131; preOpenPrice=-132; dateTime=72623859790382856; hasPreOpenVolume=true; "
        "preOpenVolume=16909060]",
        &checkFixedLayout<PreOpenPriceIndicator>},
    {"MarkerIndexPrices", 69,
        WireBuilder('z', 69)
            .int32(3, 141)
            .int64(7, BYTES_1_TO_8)
            .text(15, "Brent", 30)
            .int64(45, 142)
            .text(53, "2024-03-05", 10)
            .byte(63, 'F')
            .bytes(64, "\xFF\xFF\xFF\xFF")
            .byte(68, '4'),
        "MarkerIndexPrices [marketId=141; price=72623859790382856; shortName=Brent; publishedDateTime=142; "
        "valuationDate=2024-03-05; status=Final; indexPriceDenominator=4]",
        &checkFixedLayout<MarkerIndexPrices>},
    {"MarketStateChange", 16, WireBuilder('K', 16).int32(3, 151).byte(7, 'O').int64(8, BYTES_1_TO_8),
        "MarketStateChange [marketId=151; tradingStatus=Open; dateTime=72623859790382856]",
        &checkFixedLayout<MarketStateChange>},
    {"MarketEvent", 16, WireBuilder('f', 16).int32(3, 152).byte(7, 'A').int64(8, -153),
        "MarketEvent [marketId=152; eventType=ImplicationDisabled; dateTime=-153]", &checkFixedLayout<MarketEvent>},
    {"IntervalPriceLimitNotification", 37,
        WireBuilder('V', 37)
            .int32(3, 161)
            .byte(7, 'H')
            .int64(8, 162)
            .flag(16, true)
            .int32(17, BYTES_1_TO_4)
            .int64(21, 163)
            .int64(29, -164),
        "IntervalPriceLimitNotification [marketId=161; holdType=H; notificationDateTime=162; isUp=true; "
        "holdDuration=16909060; up=163; down=-164]",
        &checkFixedLayout<IntervalPriceLimitNotification>},
    {"FixingIndicativePrice", 28,
        WireBuilder('0', 28)
            .int32(3, 171)
            .text(7, "USD", 3)
            .int64(10, BYTES_1_TO_8)
            .int64(18, 172)
            .byte(26, '2')
            .byte(27, '\x02'),
        "FixingIndicativePrice [marketId=171; currency=USD; price=72623859790382856; priceInGram=172; "
        "numDecimalsPrice=2; numDecimalsPriceInGram=\\x02]",
        &checkFixedLayout<FixingIndicativePrice>},
    {"FixingTransition", 28,
        WireBuilder('3', 28).int32(3, 181).byte(7, 'L').int64(8, 182).int32(16, -183).int64(20, BYTES_1_TO_8),
        "FixingTransition [marketId=181; status=Lockdown; auctionEndTime=182; thresholdImbalanceQty=-183; "
        "dateTime=72623859790382856]",
        &checkFixedLayout<FixingTransition>},
    {"FixingLockdown", 81,
        WireBuilder('4', 81)
            .int32(3, 191)
            .text(7, "2024-03-05", 10)
            .int64(17, 192)
            .text(25, "LBMA Gold PM", 20)
            .int16(45, -2)
            .int32(47, 193)
            .int32(51, 194)
            .int64(55, BYTES_1_TO_8)
            .flag(63, false)
            .flag(64, true)
            .int64(65, 195)
            .int64(73, -196),
        "FixingLockdown [marketId=191; auctionDate=2024-03-05; time=192; description=LBMA Gold PM; round=-2; "
        "aggBidQty=193; aggOfferQty=194; usdPrice=72623859790382856; isBalanced=false; isFinal=true; gbpPrice=195; "
        "eurPrice=-196]",
        &checkFixedLayout<FixingLockdown>},
    {"SystemText", 1011,
        WireBuilder('L', 1011)
            .text(3, std::string(199, 'n') + "!", 200)
            .int64(203, BYTES_1_TO_8)
            .text(211, "continued", 800),
        "SystemText [textMessage=" + std::string(199, 'n')
            + "!; dateTime=72623859790382856; textMessageExtraFld=continued]",
        &checkFixedLayout<SystemText>},
    {"Rfq", 34,
        WireBuilder('k', 34)
            .int32(3, 201)
            .int64(7, BYTES_1_TO_8)
            .int64(15, 202)
            .int16(23, -203)
            .int32(25, 204)
            .int32(29, 205)
            .byte(33, '2'),
        "Rfq [marketId=201; messageTimestamp=72623859790382856; rfqSystemId=202; marketTypeId=-203; "
        "underlyingMarketId=204; quantity=205; side=Offer]",
        &checkFixedLayout<Rfq>},
};

// Runs the whole table as one test. A new fixed-layout message needs a row there and no further
// test code.
TEST(FixedLayoutMessages, DecodeSizeCheckAndText)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The row is passed to its own function, since a plain function pointer carries no data. A
        // fatal assertion inside returns to this loop, so one broken row does not hide the others.
        c.check(c);
    }
}

// Pins the text of objects that never decoded anything. Numbers start at zero, flags at false and
// texts empty, but enumerations differ: most print Undefined here, while a trade starts with
// NoAggressor and Regular.
TEST(FixedLayoutMessages, Defaults)
{
    // Hides the Case of the surrounding namespace within this test; the two have different members
    // and are not interchangeable.
    struct Case
    {
        // A free label for the trace, unlike the name in the outer table, which has to match the
        // message.
        const char* name;
        // Held by value, because the message it comes from is a temporary that is gone once the
        // row has been built.
        std::string text;
        const char* expected;
    };
    // Fields kept as a raw character print their zero byte in escaped form, as in "holdType=\x00",
    // whereas an empty text field prints nothing after the equals sign. The defaults are not the
    // same as a message of zero bytes: a default Trade prints offMarketTradeType=Regular, but one
    // decoded with three zero bytes there prints Unknown.
    const Case defaults[] = {
        {"trade", Trade().toString(),
            "Trade [marketId=0; tradeId=0; isSystemPricedLeg=false; price=0; quantity=0; transactDateTime=0; "
            "systemPricedLegType=Undefined; isImpliedSpreadAtMarketOpen=false; isAdjustedTrade=false; "
            "aggressorSide=NoAggressor; extraFlags=None; offMarketTradeType=Regular; sequenceWithinMillis=0; "
            "requestTradingEngineReceivedTimestamp=0]"},
        {"old-style options trade", OldStyleOptionsTradeAndMarketStats().toString(),
            "OldStyleOptionsTradeAndMarketStats [underlyingMarketId=0; tradeId=0; price=0; quantity=0; "
            "offMarketTradeType=Regular; transactDateTime=0; optionType=Undefined; strikePrice=0; "
            "eventCode=Undefined; totalVolume=0; blockVolume=0; efsVolume=0; efpVolume=0; high=0; low=0; vwap=0]"},
        {"hold", IntervalPriceLimitNotification().toString(),
            "IntervalPriceLimitNotification [marketId=0; holdType=\\x00; notificationDateTime=0; isUp=false; "
            "holdDuration=0; up=0; down=0]"},
        {"index price", MarkerIndexPrices().toString(),
            "MarkerIndexPrices [marketId=0; price=0; shortName=; publishedDateTime=0; valuationDate=; "
            "status=Undefined; indexPriceDenominator=\\x00]"},
        {"rfq", Rfq().toString(),
            "Rfq [marketId=0; messageTimestamp=0; rfqSystemId=0; marketTypeId=0; underlyingMarketId=0; quantity=0; "
            "side=Undefined]"},
        {"fixing transition", FixingTransition().toString(),
            "FixingTransition [marketId=0; status=Undefined; auctionEndTime=0; thresholdImbalanceQty=0; dateTime=0]"},
        {"order", AddModifyOrder().toString(),
            "AddModifyOrder [marketId=0; orderId=0; orderSequenceId=0; side=Undefined; price=0; quantity=0; "
            "isImplied=false; isRFQ=false; orderEntryDateTime=0; extraFlags=None; sequenceWithinMillis=0; "
            "modificationTimestamp=0; requestTradingEngineReceivedTimestamp=0]"},
        {"bundle", BundleMarker().toString(),
            "BundleMarker [startOrEnd=Undefined; tradeTransactionId=0; isTransactionEnd=false]"},
        {"snapshot", MarketSnapshot().toString(),
            "MarketSnapshot [marketId=0; marketType=0; tradingStatus=Undefined; volume=0; blockVolume=0; "
            "efsVolume=0; efpVolume=0; openInterest=0; openingPrice=0; settlementPriceWithDealPricePrecision=0; "
            "high=0; low=0; vwap=0; numOfBookEntries=0; lastTradePrice=0; lastTradeQuantity=0; "
            "lastTradeDateTime=0; settlePriceDateTime=0; lastMessageSequenceId=0; openInterestDate=; "
            "isSettlePriceOfficial=false; settlementPrice=0; hasPreviousDaySettlementPrice=false; "
            "previousDaySettlementPrice=0]"},
    };
    for (const Case& c : defaults)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

// The three bytes are joined into one number with the first byte lowest. "K" followed by two zero
// bytes gives 75, and "AA" with one zero byte gives 65 + 65 * 256 = 16705. The names depend on
// that exact number, so padding matters.
TEST(FixedLayoutMessages, ThreeByteOffMarketTradeTypeOfTrades)
{
    struct Case
    {
        const char* name;
        std::string code;
        std::int32_t value;
        const char* text;
    };
    // The length 3 is needed where the code contains zero bytes, because a std::string made from
    // the bare literal would stop at the first one. Blanks are not stripped: "K" with two blanks
    // becomes 0x20204B, which is no known code, and prints Unknown instead of Block.
    const Case codes[] = {
        {"one letter", std::string("K\0\0", 3), 75, "Block"},
        {"two letters", std::string("AA\0", 3), 16705, "AssetAllocation"},
        {"nothing", std::string("\0\0\0", 3), 0, "Unknown"},
        {"blank padded", "K  ", 0x20204B, "Unknown"},
    };
    for (const Case& c : codes)
    {
        SCOPED_TRACE(c.name);
        // The field sits at a different offset in each of the three messages: 42 in Trade, 36 in
        // CancelledTrade and 37 in InvestigatedTrade. The bytes besides the code are left as the
        // builder sets them, since the expectations look at this field alone.
        const WireBuilder trade = WireBuilder('G', 57).bytes(42, c.code);
        const Trade decoded(trade.data(), trade.size());
        EXPECT_EQ(decoded.offMarketTradeType, c.value);
        // The separators on both sides make the search match a whole field, so a longer name that
        // merely begins with the expected one does not pass. This works for Trade because another
        // field follows; in the other two messages the field comes last and is closed by a
        // bracket, so they are compared by number.
        EXPECT_NE(decoded.toString().find(std::string("; offMarketTradeType=") + c.text + ";"), std::string::npos);
        const WireBuilder cancelled = WireBuilder('I', 39).bytes(36, c.code);
        EXPECT_EQ(CancelledTrade(cancelled.data(), cancelled.size()).offMarketTradeType, c.value);
        const WireBuilder investigated = WireBuilder('H', 40).bytes(37, c.code);
        EXPECT_EQ(InvestigatedTrade(investigated.data(), investigated.size()).offMarketTradeType, c.value);
    }
}

// A stream drops its width after the first formatted output. If the operator wrote the message
// piece by piece, the padding would go in front of the first piece instead of the whole text.
TEST(FixedLayoutMessages, StreamWidthAndFillPadTheWholeText)
{
    const DeletePriceLevel message;
    const std::string text = message.toString();
    // Must stop the test: with a text longer than 100 characters the unsigned subtraction below
    // would wrap around to a huge count.
    ASSERT_LT(text.size(), 100u);
    std::ostringstream out;
    // Streams align to the right by default, so the stars come first. The final bar must follow
    // without padding, which shows that the message used up the width and did not leave it for the
    // next output.
    out << std::setw(100) << std::setfill('*') << message << '|';
    EXPECT_EQ(out.str(), std::string(100 - text.size(), '*') + text + "|");
}

}
}
