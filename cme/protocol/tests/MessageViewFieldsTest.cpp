// The fields of each kind of message read at their offsets, with their null
// values and the failures of a message too short for them.
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/Packet.h"
#include "cme/protocol/tests/support/MessageFixtures.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "cme/protocol/tests/support/ViewChecks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;
using namespace Quarn::CME::Telq::Testing;

// The book refresh (46 and 32): the entry price by generation, an order
// group cut short, and the order fields.
TEST(MessageViews, IncrementalRefreshBookFields)
{
    // Price by generation: absent at INT64_MAX, else exponent -9 or -7.
    struct PriceCase
    {
        // Shown through SCOPED_TRACE when a check fails, so it should stay unique to its row.
        const char* name;
        std::uint16_t templateId;
        // Raw 64-bit value written at offset 0 of the entry. The accessor scales it by the
        // exponent of its generation, so 4500250000000 reads as 4500.25 in 46 and as 450025 in 32.
        std::int64_t mantissa;
        bool present;
        // Compared when the price is present; the 0 in the null row is a filler that no check
        // reads.
        std::int32_t exponent;
    };
    // The last row pins the null test to exact equality: INT64_MAX itself is absent, while
    // INT64_MAX - 1 is still an ordinary price.
    const PriceCase prices[] = {
        {"46 null", 46, std::numeric_limits<std::int64_t>::max(), false, 0},
        {"46 value", 46, 4500250000000, true, -9},
        {"32 value", 32, 4500250000000, true, -7},
        {"32 negative", 32, -25, true, -7},
        {"46 one below null", 46, std::numeric_limits<std::int64_t>::max() - 1, true, -9},
    };
    for (const auto& c : prices)
    {
        SCOPED_TRACE(c.name);
        SbeEncoder e;
        // Root block of 9 bytes, one 27-byte entry with its price at offset 0, then an order group
        // with no entries. Fields set after entry() are placed relative to that entry, not to the
        // message.
        e.message(c.templateId, 9).group(27, 1).entry().set<std::int64_t>(0, c.mantissa).group8(22, 0);
        const std::vector<char> bytes = e.messageBytes();
        // A starting value that no row can produce, so the else branch can tell that an absent
        // price leaves the caller's variable alone.
        Decimal price(1, 1);
        // Each generation has its own view type, so the choice has to be made on the row's
        // template id. Both entryPx calls report presence by their return value and deliver the
        // price through the argument.
        const bool present = c.templateId == 46 ? view<IncrementalRefreshBook46>(bytes).entries()[0].entryPx(price)
                                                : view<IncrementalRefreshBook32>(bytes).entries()[0].entryPx(price);
        EXPECT_EQ(present, c.present);
        if (c.present)
        {
            EXPECT_EQ(price.mantissa, c.mantissa);
            EXPECT_EQ(price.exponent, c.exponent);
        }
        else
            EXPECT_EQ(price, Decimal(1, 1)) << "untouched";
    }

    {
        // A book refresh whose order group header is cut short still has its entries.
        SbeEncoder e;
        // Root offsets count from the start of the message and so include the 8-byte header: the
        // time sits at 8 and the indicator at 16. 0x81 sets the top and bottom bits, read below as
        // endOfEvent and lastTradeMsg.
        e.message(46, 11).set<std::uint64_t>(8, 123456789).set<std::uint8_t>(16, 0x81);
        e.group(27, 1).entry().set<std::int32_t>(12, 7001).set<std::uint8_t>(24, 3).set<std::uint8_t>(25, 1);
        // Five raw bytes stand where the order group's longer header should be. The entries group
        // lies before them, so it stays readable, and the failure appears when orderIds() is
        // called rather than when the view is made.
        e.set<char>(26, '1').raw({22, 0, 0, 0, 0});
        const std::vector<char> bytes = e.messageBytes();
        const auto book = view<IncrementalRefreshBook46>(bytes);
        EXPECT_EQ(book.transactTime().ticks(), 123456789u);
        EXPECT_TRUE(book.matchEventIndicator().endOfEvent());
        EXPECT_TRUE(book.matchEventIndicator().lastTradeMsg());
        ASSERT_EQ(book.entries().count(), 1);
        const auto entry = book.entries()[0];
        EXPECT_EQ(entry.securityId(), 7001);
        EXPECT_EQ(entry.priceLevel(), 3);
        EXPECT_EQ(entry.updateAction(), UpdateAction::Change);
        EXPECT_EQ(entry.entryType(), EntryTypeBook::Offer);
        EXPECT_EQ(failure([&] { book.orderIds(); }), kGroupError);
    }
    {
        // ReferenceID 255 is no reference; other order fields by name.
        SbeEncoder e;
        // The entries group is empty but its header is still present, because orderIds() has to
        // step over that group to find its own.
        e.message(46, 9).group(27, 0).group8(22, 2);
        e.entry().set<std::uint64_t>(0, 900).set<std::uint64_t>(8, 5).set<std::int32_t>(16, 10);
        e.set<std::uint8_t>(20, 2).set<std::uint8_t>(21, 1);
        // The second order carries the null of each optional field: the all-purpose 64-bit and
        // 32-bit nulls here, and 255 for the one-byte reference on the next line.
        e.entry().set<std::uint64_t>(8, Sbe::nullUInt64).set<std::int32_t>(16, Sbe::nullInt32);
        e.set<std::uint8_t>(20, 255).set<std::uint8_t>(21, 2);
        const std::vector<char> bytes = e.messageBytes();
        const auto orders = view<IncrementalRefreshBook46>(bytes).orderIds();
        unsigned char reference = 0;
        unsigned long priority = 0;
        int quantity = 0;
        EXPECT_EQ(orders[0].orderId(), 900u);
        EXPECT_TRUE(orders[0].referenceId(reference));
        EXPECT_EQ(reference, 2);
        EXPECT_TRUE(orders[0].orderPriority(priority));
        EXPECT_EQ(priority, 5u);
        EXPECT_TRUE(orders[0].displayQty(quantity));
        EXPECT_EQ(orders[0].orderUpdateAction(), OrderUpdateAction::Update);
        // The same three variables are passed again on purpose. They still hold the first order's
        // values, so the check on reference further down shows that a null read writes nothing.
        EXPECT_FALSE(orders[1].referenceId(reference));
        EXPECT_FALSE(orders[1].orderPriority(priority));
        EXPECT_FALSE(orders[1].displayQty(quantity));
        EXPECT_EQ(reference, 2) << "untouched";
        EXPECT_EQ(orders[1].orderUpdateAction(), OrderUpdateAction::Delete);
    }
}

// The trade summary (42 and 48), the daily statistics, the limits and
// banding and the session statistics: their optional fields and nulls.
TEST(MessageViews, IncrementalRefreshTradeAndStatisticsFields)
{
    {
        // NumberOfOrders INT32_MAX: absent in 42, a value in 48.
        SbeEncoder e;
        // The 32-bit null is 2147483647, the very number the 48 view is expected to return as a
        // plain count further down.
        e.message(42, 9).group(30, 1).entry().set<std::int32_t>(20, Sbe::nullInt32).set<std::uint8_t>(24, 1);
        // Offset 26 belongs to the trade entry. After group8 and entry(), offsets restart at the
        // order entry, where the id is at 0 and the quantity at 8.
        e.set<std::uint32_t>(26, 17).group8(12, 1).entry().set<std::uint64_t>(0, 5).set<std::int32_t>(8, 3);
        std::vector<char> bytes = e.messageBytes();
        int orders = 0;
        AggressorSide::Enum side = AggressorSide::NoAggressor;
        unsigned int tradeId = 0;
        const auto old = view<IncrementalRefreshTradeSummary42>(bytes);
        EXPECT_FALSE(old.entries()[0].numberOfOrders(orders));
        EXPECT_TRUE(old.entries()[0].aggressorSide(side));
        EXPECT_EQ(side, AggressorSide::Buy);
        EXPECT_TRUE(old.entries()[0].tradeEntryId(tradeId));
        EXPECT_EQ(tradeId, 17u);
        EXPECT_EQ(old.entries()[0].entryType(), '2');
        EXPECT_EQ(old.orderIds()[0].orderId(), 5u);
        EXPECT_EQ(old.orderIds()[0].lastQty(), 3);
        // Byte 2 is the low byte of the little-endian template id, so this turns the buffer into a
        // 48 without encoding it again. It works because both generations keep these fields at the
        // same offsets.
        bytes[2] = 48;
        const auto newer = view<IncrementalRefreshTradeSummary48>(bytes);
        // In 48 the accessor takes no output argument and returns the count directly, so INT32_MAX
        // comes back as a number and there is no absent case to handle.
        EXPECT_EQ(newer.entries()[0].numberOfOrders(), 2147483647);
        EXPECT_EQ(newer.entries()[0].entryPx().exponent, -9);
    }
    {
        // TradingReferenceDate: 0xFFFF absent, 1 is 1970-01-02.
        SbeEncoder e;
        e.message(49, 9).group(25, 2);
        // 0x03 sets the two lowest bits of the settlement flags, which are read back below as
        // finalDaily and actual together.
        e.entry().set<std::uint16_t>(20, 0xFFFF).set<std::uint8_t>(22, 0x03).set<char>(24, '6');
        e.entry().set<std::uint16_t>(20, 1).set<char>(24, 'W');
        const std::vector<char> bytes = e.messageBytes();
        const auto entries = view<IncrementalRefreshDailyStatistics49>(bytes).entries();
        // Five ticks is a marker value: it must survive the null date of the first entry and be
        // replaced by the date of the second.
        Timestamp date(5);
        EXPECT_FALSE(entries[0].tradingReferenceDate(date));
        EXPECT_EQ(date.ticks(), 5u);
        EXPECT_TRUE(entries[0].settlPriceType().finalDaily());
        EXPECT_TRUE(entries[0].settlPriceType().actual());
        EXPECT_EQ(entries[0].entryType(), EntryTypeDailyStatistics::SettlementPrice);
        EXPECT_TRUE(entries[1].tradingReferenceDate(date));
        // Dates are stored as whole days since 1970-01-01 and read as nanoseconds, so day 1
        // becomes 86400 s x 1,000,000,000 = 86400000000000.
        EXPECT_EQ(date.ticks(), 86400000000000ull);
        EXPECT_EQ(entries[1].entryType(), EntryTypeDailyStatistics::FixingPrice);
    }
    {
        // Limits and banding of 32 bytes with all three prices null.
        SbeEncoder e;
        e.message(50, 9).group(32, 1).entry();
        for (std::size_t offset : {0, 8, 16})
            e.set<std::int64_t>(offset, Sbe::nullPrice);
        // These two fields end the entry: 24 + 4 = 28 and 28 + 4 = 32. With three 8-byte prices in
        // front, every byte of the block is taken.
        e.set<std::int32_t>(24, 7001).set<std::uint32_t>(28, 99);
        const std::vector<char> bytes = e.messageBytes();
        const auto entry = view<IncrementalRefreshLimitsBanding50>(bytes).entries()[0];
        Decimal price;
        EXPECT_FALSE(entry.highLimitPrice(price));
        EXPECT_FALSE(entry.lowLimitPrice(price));
        EXPECT_FALSE(entry.maxPriceVariation(price));
        EXPECT_EQ(entry.securityId(), 7001);
        EXPECT_EQ(entry.rptSeq(), 99u);
        // The 32 bytes hold no update action and no entry type, so the 0 and the 'g' are constants
        // of the message kind rather than values read from the entry.
        EXPECT_EQ(entry.updateAction(), 0);
        EXPECT_EQ(entry.entryType(), 'g');
    }
    {
        // Session statistics: MDEntrySize read unaligned at 19; 22-byte entries refused.
        SbeEncoder e;
        e.message(51, 9).group(23, 1).entry().set<std::int64_t>(0, 12).set<std::uint8_t>(16, 5);
        // The size takes bytes 19 to 22, which makes 23 the smallest usable entry. Offset 19 is
        // not a multiple of four, so the read must not depend on alignment.
        e.set<char>(18, 'N').set<std::int32_t>(19, -40);
        const std::vector<char> bytes = e.messageBytes();
        const auto entry = view<IncrementalRefreshSessionStatistics51>(bytes).entries()[0];
        int size = 0;
        OpenCloseSettlFlag::Enum flag = OpenCloseSettlFlag::DailyOpenPrice;
        EXPECT_TRUE(entry.entrySize(size));
        EXPECT_EQ(size, -40);
        EXPECT_TRUE(entry.openCloseSettlFlag(flag));
        EXPECT_EQ(flag, OpenCloseSettlFlag::IndicativeOpeningPrice);
        EXPECT_EQ(entry.entryType(), EntryTypeStatistics::HighestBid);

        SbeEncoder shortEntry;
        // One byte less than needed: a 22-byte entry would cut off the last byte of the size. The
        // refusal comes from taking the group, before any entry is indexed.
        shortEntry.message(51, 9).group(22, 1).entry();
        const std::vector<char> shortBytes = shortEntry.messageBytes();
        EXPECT_EQ(failure([&] { view<IncrementalRefreshSessionStatistics51>(shortBytes).entries(); }),
                  notEnoughData("IncrementalRefreshSessionStatistics51.Entry"));
    }
}

// Covers the two snapshots, the security status, the quote request, the channel reset and the
// administrative messages. Several blocks also pin the smallest size accepted and which of two
// errors a short message gives.
TEST(MessageViews, SnapshotStatusAndAdministrativeFields)
{
    {
        // Snapshot root: status 255 absent, 17 ReadyToTrade; unaligned prices at 43.
        SbeEncoder e;
        // A 59-byte block after the 8-byte header ends the root at byte 67, which is where the
        // last price, 8 bytes from offset 59, ends too.
        e.message(52, 59).set<std::uint32_t>(8, 1000).set<std::uint32_t>(12, 40).set<std::int32_t>(16, 7001);
        e.set<std::uint16_t>(40, 19724).set<std::uint8_t>(42, 255).set<std::int64_t>(43, Sbe::nullPrice);
        e.set<std::int64_t>(51, 4500250000000).set<std::int64_t>(59, 1);
        // For the signed one-byte level, 127 is the null. The -1 in the next entry is an ordinary
        // value, so a test for negative numbers would be the wrong way to detect absence.
        e.group(22, 2).entry().set<std::int8_t>(16, 127).set<char>(21, 'J');
        e.entry().set<std::int8_t>(16, -1).set<char>(21, '0');
        std::vector<char> bytes = e.messageBytes();
        const auto snapshot = view<SnapshotFullRefresh52>(bytes);
        SecurityTradingStatus::Enum status = SecurityTradingStatus::Close;
        Decimal price;
        Timestamp date;
        EXPECT_EQ(snapshot.lastMsgSeqNumProcessed(), 1000u);
        EXPECT_EQ(snapshot.totNumReports(), 40u);
        EXPECT_EQ(snapshot.securityId(), 7001);
        EXPECT_TRUE(snapshot.tradeDate(date));
        // Day 19724 is 2024-01-02. The ull suffix keeps the multiplication in 64 bits, as the
        // product is far beyond 32.
        EXPECT_EQ(date.ticks(), 19724ull * 86400000000000ull);
        EXPECT_FALSE(snapshot.securityTradingStatus(status));
        EXPECT_FALSE(snapshot.highLimitPrice(price));
        EXPECT_TRUE(snapshot.lowLimitPrice(price));
        EXPECT_EQ(price, Decimal(4500250000000, -9));
        signed char level = 0;
        EXPECT_FALSE(snapshot.entries()[0].priceLevel(level));
        EXPECT_EQ(snapshot.entries()[0].entryType(), EntryType::BookReset);
        EXPECT_TRUE(snapshot.entries()[1].priceLevel(level));
        EXPECT_EQ(level, -1);

        // Both edits are made in place: the status byte at 42 goes from null to 17, and the
        // template id becomes 38. The root offsets are shared, but prices now read with exponent
        // -7 instead of -9.
        bytes[42] = 17;
        bytes[2] = 38;
        const auto older = view<SnapshotFullRefresh38>(bytes);
        EXPECT_TRUE(older.securityTradingStatus(status));
        EXPECT_EQ(status, SecurityTradingStatus::ReadyToTrade);
        EXPECT_TRUE(older.lowLimitPrice(price));
        EXPECT_EQ(price.exponent, -7);

        // 59 root bytes are required: size 66 fails, 67 passes.
        EXPECT_EQ(failure([&] { typify<SnapshotFullRefresh52>(BinaryMessage(bytes.data(), 66)); }), kHeaderError);
        // Declares a block of 58, one less than the root needs, then adds a loose byte so the
        // buffer still holds 8 + 58 + 1 = 67 bytes. This separates the declared length from the
        // bytes really there.
        SbeEncoder minimal;
        minimal.message(52, 58).raw({0});
        const std::vector<char> minimalBytes = minimal.messageBytes();
        // With 66 bytes the declared block fits exactly (8 + 58), so the header check passes and
        // the root size check fails. The case above declared 59, did not fit in 66, and therefore
        // gave the header error.
        EXPECT_EQ(failure([&] { typify<SnapshotFullRefresh52>(BinaryMessage(minimalBytes.data(), 66)); }),
                  notEnoughData("SnapshotFullRefresh52"));
        // An empty string means nothing was thrown. The 67 bytes cover the root even though the
        // header declares one byte fewer: what counts here is the size of the buffer.
        EXPECT_EQ(failure([&] { typify<SnapshotFullRefresh52>(BinaryMessage(minimalBytes.data(), 67)); }), "");
    }
    {
        // Order book snapshot.
        SbeEncoder e;
        e.message(53, 28).set<std::uint32_t>(20, 3).set<std::uint32_t>(24, 2).set<std::uint64_t>(28, 55);
        // Order 81 has a null priority. The id, price and quantity of this entry have no absent
        // case and are returned directly.
        e.group(29, 1).entry().set<std::uint64_t>(0, 81).set<std::uint64_t>(8, Sbe::nullUInt64);
        e.set<std::int64_t>(16, 12345).set<std::int32_t>(24, 6).set<char>(28, 'E');
        const std::vector<char> bytes = e.messageBytes();
        const auto snapshot = view<SnapshotFullRefreshOrderBook53>(bytes);
        EXPECT_EQ(snapshot.noChunks(), 3u);
        EXPECT_EQ(snapshot.currentChunk(), 2u);
        EXPECT_EQ(snapshot.transactTime().ticks(), 55u);
        const auto entry = snapshot.entries()[0];
        unsigned long priority = 0;
        EXPECT_EQ(entry.orderId(), 81u);
        EXPECT_FALSE(entry.orderPriority(priority));
        EXPECT_EQ(entry.entryPx(), Decimal(12345, -9));
        EXPECT_EQ(entry.displayQty(), 6);
        EXPECT_EQ(entry.entryType(), EntryTypeBook::ImpliedBid);
    }
    {
        // Security status: no SecurityID addresses a group; short texts end at the first NUL.
        SbeEncoder e;
        // "ES" leaves four of its six bytes unused, while "ESZ4XX" fills its field with no NUL at
        // all, so reading must stop at the field width as well as at a NUL.
        e.message(30, 30).setText(16, "ES", 6).setText(22, "ESZ4XX", 6).set<std::int32_t>(28, Sbe::nullInt32);
        e.set<std::uint16_t>(32, 0xFFFF).set<std::uint8_t>(35, 17).set<std::uint8_t>(36, 6).set<std::uint8_t>(37, 4);
        const std::vector<char> bytes = e.messageBytes();
        const auto status = view<SecurityStatus30>(bytes);
        int securityId = 0;
        Timestamp date;
        SecurityTradingStatus::Enum trading = SecurityTradingStatus::Close;
        EXPECT_EQ(status.securityGroup().str(), "ES");
        EXPECT_EQ(status.asset().str(), "ESZ4XX");
        EXPECT_FALSE(status.securityId(securityId));
        EXPECT_FALSE(status.tradeDate(date));
        EXPECT_TRUE(status.securityTradingStatus(trading));
        EXPECT_EQ(trading, SecurityTradingStatus::ReadyToTrade);
        EXPECT_EQ(status.haltReason(), HaltReason::RecoveryInProcess);
        EXPECT_EQ(status.securityTradingEvent(), SecurityTradingEvent::ResetStatistics);
        RecordingContext context;
        status.serialize(context);
        // An absent optional field is left out of the serialized text entirely, name included,
        // rather than printed with its null number.
        EXPECT_EQ(context.text.find("SecurityID"), std::string::npos) << context.text;
    }
    {
        // A quote request id of 23 characters needs no terminator.
        SbeEncoder e;
        // The id fills bytes 16 to 38 and the indicator follows at once at 39. Reading one
        // character too many would pull 0x80 into the text.
        e.message(39, 32).setText(16, "ABCDEFGHIJKLMNOPQRSTUVW", 23).set<std::uint8_t>(39, 0x80);
        e.group(30, 1).entry().setText(0, "ESZ4", 20).set<std::int32_t>(20, 9).set<std::int32_t>(24, Sbe::nullInt32);
        e.set<std::int8_t>(28, 1).set<std::int8_t>(29, -1);
        const std::vector<char> bytes = e.messageBytes();
        const auto request = view<QuoteRequest39>(bytes);
        EXPECT_EQ(request.quoteReqId().str(), "ABCDEFGHIJKLMNOPQRSTUVW");
        EXPECT_TRUE(request.matchEventIndicator().endOfEvent());
        const auto symbol = request.relatedSym()[0];
        int quantity = 0;
        signed char side = 0;
        EXPECT_EQ(symbol.symbol().str(), "ESZ4");
        EXPECT_EQ(symbol.securityId(), 9);
        EXPECT_FALSE(symbol.orderQty(quantity));
        EXPECT_EQ(symbol.quoteType(), 1);
        EXPECT_TRUE(symbol.side(side));
        EXPECT_EQ(side, -1);
    }
    {
        // Channel reset: entries of 1 byte are refused, of 2 bytes hold ApplID.
        SbeEncoder e;
        e.message(4, 9).group(2, 1).entry().set<std::int16_t>(0, 310);
        std::vector<char> bytes = e.messageBytes();
        const auto entry = view<ChannelReset4>(bytes).entries()[0];
        EXPECT_EQ(entry.applId(), 310);
        // ApplID fills the whole 2-byte entry, so the update action and the entry type are
        // constants with no bytes behind them.
        EXPECT_EQ(entry.updateAction(), 0);
        EXPECT_EQ(entry.entryType(), 'J');
        // The group header starts after the 8-byte header and the 9-byte block, at 17, and opens
        // with its entry length. Lowering that from 2 to 1 makes the entry too small for ApplID.
        bytes[17] = 1;
        EXPECT_EQ(failure([&] { view<ChannelReset4>(bytes).entries(); }), notEnoughData("ChannelReset4.Entry"));
    }
    {
        // Administrative messages.
        SbeEncoder login;
        login.message(15, 1).set<std::int8_t>(8, 30);
        const std::vector<char> loginBytes = login.messageBytes();
        EXPECT_EQ(view<AdminLogin15>(loginBytes).heartBtInt(), 30);

        SbeEncoder logout;
        // The text is 180 bytes wide and none is written; it reads as empty because it begins with
        // a NUL.
        logout.message(16, 180);
        const std::vector<char> logoutBytes = logout.messageBytes();
        EXPECT_TRUE(view<AdminLogout16>(logoutBytes).text().empty());
        // The header promises 8 + 180 = 188 bytes and 187 are given, so the header check fails
        // before the root size is considered.
        EXPECT_EQ(failure([&] { typify<AdminLogout16>(BinaryMessage(logoutBytes.data(), 187)); }), kHeaderError);
        SbeEncoder shortLogout;
        // Here the header and the buffer agree on 187 bytes, yet the text needs 188, so the
        // failure is the root size error naming the message.
        shortLogout.message(16, 179);
        const std::vector<char> shortBytes = shortLogout.messageBytes();
        EXPECT_EQ(failure([&] { view<AdminLogout16>(shortBytes); }), notEnoughData("AdminLogout16"));

        SbeEncoder heartbeat;
        // A heartbeat has no root fields, so the 8-byte header is the complete message and 7 bytes
        // is the largest size that must fail.
        heartbeat.message(12, 0);
        const std::vector<char> heartbeatBytes = heartbeat.messageBytes();
        RecordingContext context;
        view<AdminHeartbeat12>(heartbeatBytes).serialize(context);
        EXPECT_EQ(context.text, "AdminHeartbeat12/0{}");
        EXPECT_EQ(failure([&] { typify<AdminHeartbeat12>(BinaryMessage(heartbeatBytes.data(), 7)); }),
                  kHeaderError);
    }
}

// Covers futures, spreads and options. Their repeating groups follow the root one after another,
// so reaching a later group means walking the headers and entries of those before it.
TEST(MessageViews, InstrumentDefinitionFields)
{
    {
        // 224 bytes of root and no group headers: the root reads, the groups do not.
        SbeEncoder e;
        // The symbol takes bytes 43 to 62 and the security id starts right behind it at 63, so a
        // 20-character symbol has no room for a terminator.
        e.message(27, 216).set<std::int32_t>(63, 4242).setText(43, "ABCDEFGHIJKLMNOPQRST", 20);
        e.set<std::uint32_t>(9, Sbe::nullUInt32).set<std::int64_t>(99, 12345).set<std::uint16_t>(201, 1);
        e.set<std::uint16_t>(222, 0xFFFF).set<char>(221, 'Y').set<std::uint16_t>(79, 0xFFFF);
        // Month 3 and day 1 are valid by themselves; they are set to show that the null year alone
        // makes the whole maturity absent.
        e.set<std::uint8_t>(81, 3).set<std::uint8_t>(82, 1);
        std::vector<char> bytes = e.messageBytes();
        ASSERT_EQ(bytes.size(), 224u);
        const auto future = view<InstrumentDefinitionFuture27>(bytes);
        unsigned int reports = 8;
        Timestamp date;
        MaturityMonthYear maturity(2024, 3, 15, 2);
        EXPECT_EQ(future.securityId(), 4242);
        EXPECT_EQ(future.securityIdSource(), '8');
        EXPECT_EQ(future.symbol().str(), "ABCDEFGHIJKLMNOPQRST");
        EXPECT_FALSE(future.totNumReports(reports));
        EXPECT_EQ(reports, 8u);
        EXPECT_FALSE(future.maturityMonthYear(maturity)) << "year 65535 hides month and day";
        EXPECT_EQ(future.minPriceIncrement(), Decimal(12345, -7));
        EXPECT_TRUE(future.decayStartDate(date));
        EXPECT_EQ(date.ticks(), 86400000000000ull);
        EXPECT_FALSE(future.tradingReferenceDate(date));
        EXPECT_EQ(future.userDefinedInstrument(), 'Y');
        EXPECT_EQ(failure([&] { future.events(); }), kGroupError);
        RecordingContext context;
        // Serializing writes as it goes, so the text gathered before the throw stays in the
        // context. The next checks use that: the null report count was skipped, and the last root
        // fields were reached before the missing groups stopped it.
        EXPECT_EQ(failure([&] { future.serialize(context); }), kGroupError);
        EXPECT_EQ(context.text.find("TotNumReports"), std::string::npos);
        EXPECT_NE(context.text.find("UserDefinedInstrument(9779)='Y';"), std::string::npos)
            << "walked up to the groups";

        bytes[2] = 54;
        // A NUL in the first byte empties the symbol even though the other 19 characters are still
        // in the buffer.
        bytes[43] = '\0';
        const auto newer = view<InstrumentDefinitionFuture54>(bytes);
        EXPECT_EQ(newer.minPriceIncrement(), Decimal(12345, -9));
        EXPECT_EQ(newer.minPriceIncrement().exponent, -9);
        EXPECT_TRUE(newer.symbol().empty());
    }
    {
        // A block length below the root: root fields at their offsets, groups after the declared block.
        SbeEncoder e;
        // With a declared block of 100 the groups begin at 8 + 100 = 108, inside the range that
        // the full 224-byte root would cover.
        e.message(27, 100).group(9, 0).group(4, 0).group(4, 0).group(5, 1).entry();
        e.set<std::int8_t>(0, 2).set<std::int32_t>(1, Sbe::nullDecimalQty);
        std::vector<char> bytes = e.messageBytes();
        // Zeros fill the buffer up to the 224 bytes of the root, which the view requires whatever
        // the block length says. The groups already written stay where they are.
        bytes.resize(224, '\0');
        bytes[63] = 42;
        const auto future = view<InstrumentDefinitionFuture27>(bytes);
        EXPECT_EQ(future.securityId(), 42);
        EXPECT_EQ(future.events().count(), 0);
        EXPECT_EQ(future.instAttrib().count(), 0);
        ASSERT_EQ(future.lotTypeRules().count(), 1);
        Decimal size;
        EXPECT_EQ(future.lotTypeRules()[0].lotType(), 2);
        EXPECT_FALSE(future.lotTypeRules()[0].minLotSize(size));
    }
    {
        // Empty groups are walked as such; MinPriceIncrement by spread generation.
        SbeEncoder e;
        // INT64_MAX as the increment is the point of this block: 29 returns it as a plain number
        // with exponent -7, while 56 treats the same bytes as absent.
        e.message(29, 195).set<std::int64_t>(102, Sbe::nullPrice).set<std::uint8_t>(26, 255);
        e.group(9, 0).group(4, 0).group(4, 0).group(5, 0).group(18, 1).entry();
        e.set<std::int32_t>(0, 7).set<std::uint8_t>(4, 2).set<std::int8_t>(5, -3).set<std::int64_t>(6, 25);
        // The option delta has its own scale of four decimals in both the test value and the
        // check: 5000 reads as 0.5. It ends the 18-byte leg, 14 + 4.
        e.set<std::int32_t>(14, 5000);
        std::vector<char> bytes = e.messageBytes();
        const auto spread = view<InstrumentDefinitionSpread29>(bytes);
        unsigned char product = 0;
        EXPECT_EQ(spread.minPriceIncrement(), Decimal(std::numeric_limits<std::int64_t>::max(), -7));
        EXPECT_FALSE(spread.underlyingProduct(product));
        const auto leg = spread.legs()[0];
        Decimal price, delta;
        EXPECT_EQ(leg.legSecurityId(), 7);
        EXPECT_EQ(leg.legSecurityIdSource(), '8');
        EXPECT_EQ(leg.legSide(), LegSide::SellSide);
        EXPECT_EQ(leg.legRatioQty(), -3);
        EXPECT_TRUE(leg.legPrice(price));
        EXPECT_EQ(price, Decimal(25, -7));
        EXPECT_TRUE(leg.legOptionDelta(delta));
        EXPECT_EQ(delta, Decimal(5000, -4));
        RecordingContext context;
        spread.serialize(context);
        // Groups without entries are still written, with a count of 0, and in wire order. The legs
        // come last because they follow the four groups shared with the other instrument kinds.
        EXPECT_NE(context.text.find("Events(864)#0{}FeedTypes(1141)#0{}InstAttrib(870)#0{}LotTypeRules(1234)#0{}"
                                    "Legs(555)#1{["),
                  std::string::npos)
            << context.text;

        // Same bytes under template 56: the null increment is now reported as absent, and the leg
        // price of 25 moves from exponent -7 to -9.
        bytes[2] = 56;
        const auto newer = view<InstrumentDefinitionSpread56>(bytes);
        Decimal increment(3, 3);
        EXPECT_FALSE(newer.minPriceIncrement(increment));
        EXPECT_EQ(increment, Decimal(3, 3));
        EXPECT_TRUE(newer.legs()[0].legPrice(price));
        EXPECT_EQ(price, Decimal(25, -9));
    }
    {
        // Entries below their minimum fail when the group is taken, empty groups never.
        SbeEncoder e;
        // The feed type entry is declared as 3 bytes, enough for its text but not for the market
        // depth byte at offset 3.
        e.message(27, 216).group(9, 0).group(3, 1).entry().group(4, 0).group(5, 0);
        const std::vector<char> bytes = e.messageBytes();
        const auto future = view<InstrumentDefinitionFuture27>(bytes);
        EXPECT_EQ(failure([&] { future.feedTypes(); }), notEnoughData("InstrumentDefinitionFuture27.FeedTypesEntry"));
        // Walking past a group uses the entry size it declares, here 3, and does not apply the
        // minimum. That check belongs to the accessor of the group itself.
        EXPECT_EQ(failure([&] { future.lotTypeRules(); }), "") << "groups after it are still located";

        SbeEncoder empty;
        // Three of these groups declare entry sizes below their minimum, one of them 0, but with a
        // count of 0 there is no entry to read and so nothing to refuse.
        empty.message(41, 213).group(9, 0).group(3, 0).group(4, 0).group(5, 0).group(0, 0).group(2, 0);
        const std::vector<char> emptyBytes = empty.messageBytes();
        const auto option = view<InstrumentDefinitionOption41>(emptyBytes);
        EXPECT_EQ(failure([&] { option.feedTypes(); }), "");
        EXPECT_EQ(failure([&] { option.underlyings(); }), "");
        EXPECT_EQ(failure([&] { option.relatedInstruments(); }), "");
    }
    {
        // Option groups past the common four.
        SbeEncoder e;
        e.message(55, 213).set<std::uint8_t>(79, 1).set<std::int64_t>(88, 1500000000);
        e.group(9, 1).entry().set<std::uint8_t>(0, 5).set<std::uint64_t>(1, 99);
        e.group(4, 1).entry().setText(0, "GBX", 3).set<std::int8_t>(3, 10);
        // 0x80001 has bits 0 and 19 set, which the two eligibility checks below both need. The
        // value fills the 4-byte entry, so the attribute type of 24 is a constant.
        e.group(4, 1).entry().set<std::uint32_t>(0, 0x80001);
        // The lot type rules are empty here, but their header must be present, since the
        // underlyings are found by stepping over it.
        e.group(5, 0);
        // The id and a 20-character symbol fill the 24 bytes exactly, so the symbol ends at the
        // field width. "REL" in the next group is the shorter case, ending at a NUL.
        e.group(24, 1).entry().set<std::int32_t>(0, 11).setText(4, "UNDERLYINGSYMBOL1234", 20);
        e.group(24, 1).entry().set<std::int32_t>(0, 12).setText(4, "REL", 20);
        const std::vector<char> bytes = e.messageBytes();
        const auto option = view<InstrumentDefinitionOption55>(bytes);
        Decimal strike;
        EXPECT_EQ(option.putOrCall(), PutOrCall::Call);
        EXPECT_TRUE(option.strikePrice(strike));
        // 1500000000 with exponent -9 is a strike of 1.5.
        EXPECT_EQ(strike, Decimal(1500000000, -9));
        EXPECT_EQ(option.events()[0].eventType(), EventType::Activation);
        EXPECT_EQ(option.events()[0].eventTime().ticks(), 99u);
        EXPECT_EQ(option.feedTypes()[0].feedType().str(), "GBX");
        EXPECT_EQ(option.feedTypes()[0].marketDepth(), 10);
        EXPECT_TRUE(option.instAttrib()[0].instAttribValue().electronicMatchEligible());
        EXPECT_TRUE(option.instAttrib()[0].instAttribValue().impliedMatchingEligibility());
        EXPECT_EQ(option.instAttrib()[0].instAttribType(), 24);
        EXPECT_EQ(option.underlyings()[0].underlyingSecurityId(), 11);
        EXPECT_EQ(option.underlyings()[0].underlyingSymbol().str(), "UNDERLYINGSYMBOL1234");
        EXPECT_EQ(option.underlyings()[0].underlyingSecurityIdSource(), '8');
        EXPECT_EQ(option.relatedInstruments()[0].relatedSecurityId(), 12);
        EXPECT_EQ(option.relatedInstruments()[0].relatedSymbol().str(), "REL");
    }
}

}
