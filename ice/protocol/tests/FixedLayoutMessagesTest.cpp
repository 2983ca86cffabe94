// One walk over every fixed-layout multicast message. Each fixture is written
// by hand at the offsets of the exchange's layout, with a distinct value in
// every field (so a field read from a wrong place or in the wrong byte order
// shows in the text), and pinned by the golden text.
#include "ice/protocol/OrderBookMessages.h"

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

struct Case
{
    const char* name;
    // The minimum size, as the layout gives it.
    std::size_t minimum;
    // A message of exactly `minimum` bytes.
    WireBuilder wire;
    const char* golden;
    void (*check)(const Case&);
};

std::string sizeFailure(const char* name, std::size_t offered, std::size_t expected)
{
    return "Not enough data to parse " + std::string(name) + " message body. Got " + std::to_string(offered)
        + " bytes, but expected " + std::to_string(expected) + ".";
}

template <typename Message> void checkFixedLayout(const Case& c)
{
    EXPECT_EQ(Message::minimumSize_, c.minimum);
    EXPECT_STREQ(Message::messageName_, c.name);
    ASSERT_EQ(c.wire.size(), c.minimum);
    EXPECT_EQ(Message::messageType_, c.wire.data()[0]);

    const std::vector<char> exact = c.wire.exact(c.minimum);
    Message message(exact.data(), exact.size());
    EXPECT_EQ(message.toString(), c.golden);

    // Bytes beyond the layout are ignored.
    WireBuilder longer = c.wire;
    longer.resize(c.minimum + 9).bytes(c.minimum, std::string(9, '\xFF'));
    Message fromLonger;
    fromLonger.deserialize(longer.data(), longer.size());
    EXPECT_EQ(fromLonger.toString(), c.golden);

    std::ostringstream out;
    out << message;
    EXPECT_EQ(out.str(), c.golden);

    // Every shorter prefix fails, and the object keeps what it held.
    for (std::size_t size = 0; size < c.minimum; ++size)
    {
        SCOPED_TRACE(size);
        const std::vector<char> prefix = c.wire.exact(size);
        try
        {
            message.deserialize(prefix.data(), prefix.size());
            ADD_FAILURE() << "decoded a message of " << size << " bytes";
        }
        catch (const Error& error)
        {
            EXPECT_EQ(error.what(), sizeFailure(c.name, size, c.minimum));
            EXPECT_STREQ(error.source, "FieldParser");
            EXPECT_EQ(error.code, KnownErrors::Generic);
        }
        EXPECT_EQ(message.toString(), c.golden);
    }
    const std::vector<char> short1 = c.wire.exact(c.minimum - 1);
    EXPECT_THROW(Message(short1.data(), short1.size()), Error);

    // A second message replaces every field of the first.
    const WireBuilder zeros(Message::messageType_, c.minimum);
    message.deserialize(zeros.data(), zeros.size());
    const Message fresh(zeros.data(), zeros.size());
    EXPECT_EQ(message.toString(), fresh.toString());
    EXPECT_NE(fresh.toString(), c.golden);
}

constexpr std::int64_t BYTES_1_TO_8 = 0x0102030405060708;
constexpr std::int32_t BYTES_1_TO_4 = 0x01020304;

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
};

TEST(FixedLayoutMessages, DecodeSizeCheckAndText)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.check(c);
    }
}

TEST(FixedLayoutMessages, Defaults)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
    };
    const Case defaults[] = {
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

TEST(FixedLayoutMessages, StreamWidthAndFillPadTheWholeText)
{
    const DeletePriceLevel message;
    const std::string text = message.toString();
    ASSERT_LT(text.size(), 100u);
    std::ostringstream out;
    out << std::setw(100) << std::setfill('*') << message << '|';
    EXPECT_EQ(out.str(), std::string(100 - text.size(), '*') + text + "|");
}

}
}
