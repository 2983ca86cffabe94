// The readable and FIX texts of one message of each kind, with values as the
// exchange sends them: a table of golden texts.
#include "cme/protocol/MessageText.h"

#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/tests/support/MessageFixtures.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "cme/protocol/tests/support/TextRendering.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;
using namespace Quarn::CME::Telq::Testing;

// Fixtures: one message of each kind, with values as the exchange sends them.

std::vector<char> channelReset()
{
    SbeEncoder e;
    // Root offsets start at 8, after the message header. The indicator 0x80 has one bit set, shown
    // as EndOfEvent in the readable text and as 128 in FIX.
    e.message(4, 9).set<std::uint64_t>(8, at(2024, 1, 2)).set<std::uint8_t>(16, 0x80);
    // The 2-byte entry carries the ApplID alone. The update action 0 and entry type J in the
    // golden texts are constants of the template, not bytes of the message.
    e.group(2, 1).entry().set<std::int16_t>(0, 310);
    return e.messageBytes();
}

// A message with no root and no groups, the smallest there is: 8 header bytes. Its readable text
// has empty brackets and its FIX text holds just the envelope fields.
std::vector<char> heartbeat()
{
    SbeEncoder e;
    e.message(12, 0);
    return e.messageBytes();
}

std::vector<char> login()
{
    SbeEncoder e;
    // The single root byte is the heartbeat interval, printed as 30 in both texts.
    e.message(15, 1).set<std::int8_t>(8, 30);
    return e.messageBytes();
}

// The fullest definition of the set: most root fields carry values and its four groups all have
// entries. Setters chained after startWithNulls replace nulls, and what stays null must be missing
// from both texts. Prices have nine decimals here, so 250000000 becomes 0.25 and 12500000000
// becomes 12.5. The maturity is year, month, day and week in bytes 79 to 83; with day and week at
// 255, their null, it shows as 202403. The reference date 19723 counts days from 1970 and gives
// 20240101.
std::vector<char> future54()
{
    SbeEncoder e;
    startWithNulls<InstrumentDefinitionFuture54>(e)
        .set<std::uint8_t>(8, 0x80)
        .set<std::uint32_t>(9, 1200)
        .set<char>(13, 'A')
        .set<std::uint64_t>(14, at(2024, 1, 2, 13, 45, 30, 123456789))
        .set<std::uint8_t>(22, 17)
        .set<std::int16_t>(23, 310)
        .set<std::uint8_t>(25, 64)
        .set<std::uint8_t>(26, 5)
        .setText(27, "XCME", 4)
        .setText(31, "ES", 6)
        .setText(37, "ES", 6)
        .setText(43, "ESH4", 20)
        .set<std::int32_t>(63, 118)
        .setText(67, "FUT", 6)
        .setText(73, "FFIXSX", 6)
        .set<std::uint16_t>(79, 2024)
        .set<std::uint8_t>(81, 3)
        .set<std::uint8_t>(82, 255)
        .set<std::uint8_t>(83, 255)
        .setText(84, "USD", 3)
        .setText(87, "USD", 3)
        .set<char>(90, 'F')
        .set<std::uint32_t>(91, 1)
        .set<std::uint32_t>(95, 3000)
        .set<std::int64_t>(99, 250000000)
        .set<std::int64_t>(107, 10000000)
        .set<std::uint8_t>(117, 2)
        .setText(118, "IPNT", 30)
        .set<std::int64_t>(148, 50000000000)
        .set<std::int64_t>(156, 4769500000000)
        .set<std::uint8_t>(164, 0x03)
        .set<std::int64_t>(173, 5073750000000)
        .set<std::int64_t>(181, 4465250000000)
        .set<std::int64_t>(189, 150000000000)
        .set<std::int32_t>(207, 50)
        .set<std::int64_t>(213, 12500000000)
        .set<char>(221, 'N')
        .set<std::uint16_t>(222, 19723);
    // Groups follow the root in the order fixed by the template, as nothing in a group header says
    // which group it is. An event entry is one byte of type and eight of time.
    e.group(9, 2);
    e.entry().set<std::uint8_t>(0, 5).set<std::uint64_t>(1, at(2022, 12, 16, 14, 30));
    e.entry().set<std::uint8_t>(0, 7).set<std::uint64_t>(1, at(2024, 3, 15, 13, 30));
    // A feed type entry is three characters and a one-byte depth.
    e.group(4, 2);
    e.entry().setText(0, "GBX", 3).set<std::int8_t>(3, 10);
    e.entry().setText(0, "GBI", 3).set<std::int8_t>(3, 2);
    // 0x100005 has bits 0, 2 and 20 set, which gives three names in the readable text and 1048581
    // in FIX. The attribute type 24 is a constant and takes no room in the 4-byte entry.
    e.group(4, 1).entry().set<std::uint32_t>(0, 0x100005);
    // Lot sizes have four decimals, so 10000 is printed as 1.
    e.group(5, 1).entry().set<std::int8_t>(0, 5).set<std::int32_t>(1, 10000);
    return e.messageBytes();
}

// A spread definition with two legs. Here the maturity has a day, 15, and no week, so FIX shows
// 20240315. TotNumReports and the trading status are not set and must not appear. The settlement
// type is set to 0, which is a value and not a null: it prints as empty brackets and as 731=0.
std::vector<char> spread56()
{
    SbeEncoder e;
    startWithNulls<InstrumentDefinitionSpread56>(e)
        .set<std::uint8_t>(8, 0x80)
        .set<char>(13, 'M')
        .set<std::uint64_t>(14, at(2024, 1, 2, 6))
        .set<std::int16_t>(23, 310)
        .set<std::uint8_t>(25, 64)
        .setText(27, "XCME", 4)
        .setText(31, "ES", 6)
        .setText(37, "ES", 6)
        .setText(43, "ESH4-ESM4", 20)
        .set<std::int32_t>(63, 5001)
        .setText(67, "FUT", 6)
        .setText(73, "FMIXSX", 6)
        .set<std::uint16_t>(79, 2024)
        .set<std::uint8_t>(81, 3)
        .set<std::uint8_t>(82, 15)
        .set<std::uint8_t>(83, 255)
        .setText(84, "USD", 3)
        .setText(87, "SP", 5)
        .set<char>(92, 'N')
        .set<char>(93, 'F')
        .set<std::uint32_t>(94, 1)
        .set<std::uint32_t>(98, 1000)
        .set<std::int64_t>(102, 50000000)
        .set<std::int64_t>(110, 10000000)
        .set<std::int8_t>(127, 2)
        .setText(128, "IPNT", 30)
        .set<std::uint8_t>(166, 0)
        .set<std::int64_t>(191, 30000000000);
    // An empty group still appears in the texts, as empty brackets and as 864=0.
    e.group(9, 0);
    e.group(4, 1).entry().setText(0, "GBX", 3).set<std::int8_t>(3, 10);
    // An attribute value without bits is kept: the entry shows its constant type 24 and an empty
    // list.
    e.group(4, 1).entry().set<std::uint32_t>(0, 0);
    e.group(5, 0);
    // A leg takes 4 + 1 + 1 + 8 + 4 = 18 bytes. The ID source 8 in the texts is a constant and is
    // not among them.
    e.group(18, 2);
    // Price and delta are null, so this leg ends with its ratio in both texts.
    e.entry()
        .set<std::int32_t>(0, 118)
        .set<std::uint8_t>(4, 1)
        .set<std::int8_t>(5, 1)
        .set<std::int64_t>(6, Sbe::nullPrice)
        .set<std::int32_t>(14, Sbe::nullDecimalQty);
    // The delta has four decimals and a sign: -2500 is printed as -0.25. The price 4500250000000
    // becomes 4500.25.
    e.entry()
        .set<std::int32_t>(0, 119)
        .set<std::uint8_t>(4, 2)
        .set<std::int8_t>(5, 1)
        .set<std::int64_t>(6, 4500250000000)
        .set<std::int32_t>(14, -2500);
    return e.messageBytes();
}

// An option of the older generation, whose prices have seven decimals: the strike 48000000000 is
// 4800, the cabinet price 500000 is 0.05 and the increment 2500000 is 0.25. Its maturity fields
// start one byte later than in the future, after the put-or-call byte. Day is null and week is 2,
// which FIX writes as 202403w2. The settlement type 0x80 sets the bit named NullValue and is
// printed, unlike a field that is absent.
std::vector<char> option41()
{
    SbeEncoder e;
    startWithNulls<InstrumentDefinitionOption41>(e)
        .set<std::uint8_t>(8, 0x80)
        .set<std::uint32_t>(9, 40)
        .set<char>(13, 'A')
        .set<std::uint64_t>(14, at(2024, 1, 2, 6))
        .set<std::int16_t>(23, 312)
        .set<std::uint8_t>(25, 66)
        .set<std::uint8_t>(26, 5)
        .setText(27, "XCME", 4)
        .setText(31, "ES", 6)
        .setText(37, "ES", 6)
        .setText(43, "ESH4 C4800", 20)
        .set<std::int32_t>(63, 7001)
        .setText(67, "OOF", 6)
        .setText(73, "OCAFPS", 6)
        .set<std::uint8_t>(79, 1)
        .set<std::uint16_t>(80, 2024)
        .set<std::uint8_t>(82, 3)
        .set<std::uint8_t>(83, 255)
        .set<std::uint8_t>(84, 2)
        .setText(85, "USD", 3)
        .set<std::int64_t>(88, 48000000000)
        .setText(96, "USD", 3)
        .setText(99, "USD", 3)
        .set<std::int64_t>(102, 500000)
        .set<char>(110, 'Q')
        .set<std::uint32_t>(111, 1)
        .set<std::uint32_t>(115, 2000)
        .set<std::int64_t>(119, 2500000)
        .set<std::int64_t>(135, 100000)
        .setText(147, "IPNT", 30)
        .set<std::uint8_t>(193, 0x80)
        .set<std::int32_t>(194, 1500)
        .set<std::int32_t>(198, 32000)
        .set<char>(218, 'N');
    // Options have six groups, and the headers of the empty ones must be written too, since a
    // reader finds a group by the length of those before it.
    e.group(9, 0);
    e.group(4, 0);
    e.group(4, 0);
    e.group(5, 0);
    // An underlying is a 4-byte security ID and a 20-byte symbol; the ID source is again a
    // constant.
    e.group(24, 1).entry().set<std::int32_t>(0, 118).setText(4, "ESH4", 20);
    e.group(24, 0);
    return e.messageBytes();
}

// A status for a whole group: the security ID is null and drops out of both texts. The zeros in
// the last two bytes are codes with names, GroupSchedule and NoEvent, so they must be printed. The
// trade date 19724 is 20240102, and 500 nanoseconds appear as .000000500 with the leading zeros
// kept.
std::vector<char> securityStatus()
{
    SbeEncoder e;
    e.message(30, 30)
        .set<std::uint64_t>(8, at(2024, 1, 2, 14, 30, 0, 500))
        .setText(16, "ES", 6)
        .setText(22, "ES", 6)
        .set<std::int32_t>(28, Sbe::nullInt32)
        .set<std::uint16_t>(32, 19724)
        .set<std::uint8_t>(34, 0x80)
        .set<std::uint8_t>(35, 17)
        .set<std::uint8_t>(36, 0)
        .set<std::uint8_t>(37, 0);
    return e.messageBytes();
}

// Covers an entry whose first field is absent. The text of that entry must then open with the size
// and without a stray comma. The root is exactly the 9-byte minimum and the entries exactly 27
// bytes, so there is no padding.
std::vector<char> book46()
{
    SbeEncoder e;
    // 0x84 sets bits 2 and 7. Names are listed from the lowest bit up, LastQuoteMsg before
    // EndOfEvent, and FIX shows 132.
    e.message(46, 9).set<std::uint64_t>(8, at(2024, 1, 2, 14, 30, 0, 123456789)).set<std::uint8_t>(16, 0x84);
    e.group(27, 2);
    // Price and number of orders are null and must be left out, while the fields between them stay
    // in place.
    e.entry()
        .set<std::int64_t>(0, Sbe::nullPrice)
        .set<std::int32_t>(8, 12)
        .set<std::int32_t>(12, 118)
        .set<std::uint32_t>(16, 1001)
        .set<std::int32_t>(20, Sbe::nullInt32)
        .set<std::uint8_t>(24, 1)
        .set<std::uint8_t>(25, 1)
        .set<char>(26, 'E');
    // The same layout with nothing null; 4500250000000 at nine decimals is 4500.25.
    e.entry()
        .set<std::int64_t>(0, 4500250000000)
        .set<std::int32_t>(8, 7)
        .set<std::int32_t>(12, 118)
        .set<std::uint32_t>(16, 1002)
        .set<std::int32_t>(20, 3)
        .set<std::uint8_t>(24, 2)
        .set<std::uint8_t>(25, 0)
        .set<char>(26, '0');
    // The order group has an 8-byte header. Without entries it ends the text as empty brackets and
    // as 37705=0.
    e.group8(22, 0);
    return e.messageBytes();
}

// The older counterpart of the book message: the mantissa 45002500000 with seven decimals is the
// same 4500.25 that the newer template writes as 4500250000000.
std::vector<char> book32()
{
    SbeEncoder e;
    e.message(32, 9).set<std::uint64_t>(8, at(2024, 1, 2, 8)).set<std::uint8_t>(16, 0x80);
    e.group(27, 1)
        .entry()
        .set<std::int64_t>(0, 45002500000)
        .set<std::int32_t>(8, 20)
        .set<std::int32_t>(12, 42)
        .set<std::uint32_t>(16, 7)
        .set<std::int32_t>(20, 2)
        .set<std::uint8_t>(24, 1)
        .set<std::uint8_t>(25, 0)
        .set<char>(26, '1');
    // An order entry has 22 bytes: 8 + 8 + 4 + 1 + 1. The order ID 6543210987 needs more than 32
    // bits, so a narrower read would show. The last byte, 1, is printed as Update.
    e.group8(22, 1)
        .entry()
        .set<std::uint64_t>(0, 6543210987)
        .set<std::uint64_t>(8, 55)
        .set<std::int32_t>(16, 5)
        .set<std::uint8_t>(20, 1)
        .set<std::uint8_t>(21, 1);
    return e.messageBytes();
}

// An order-level refresh: order ID, priority, price, quantity, security, action and type make up
// the 34-byte entry (8 + 8 + 8 + 4 + 4 + 1 + 1). Unlike the price book it has no second group, so
// the message ends after this one. Action 2 is printed as Delete.
std::vector<char> orderBook47()
{
    SbeEncoder e;
    e.message(47, 9).set<std::uint64_t>(8, at(2024, 1, 2, 14, 30, 1)).set<std::uint8_t>(16, 0x80);
    e.group(34, 1)
        .entry()
        .set<std::uint64_t>(0, 8123456789)
        .set<std::uint64_t>(8, 900000001)
        .set<std::int64_t>(16, 4499750000000)
        .set<std::int32_t>(24, 3)
        .set<std::int32_t>(28, 118)
        .set<std::uint8_t>(32, 2)
        .set<char>(33, '1');
    return e.messageBytes();
}

// Entries and order entries longer than their minimum: the extra bytes are skipped.
std::vector<char> tradeSummary48()
{
    SbeEncoder e;
    // 0x81 combines the lowest and the highest bit, LastTradeMsg and EndOfEvent, 129 in FIX. The
    // 250000000 nanoseconds print as .250000000, with the trailing zeros kept.
    e.message(48, 9).set<std::uint64_t>(8, at(2024, 1, 2, 14, 30, 2, 250000000)).set<std::uint8_t>(16, 0x81);
    // The fields end at byte 30 of 32. The last two bytes are set to 0xFFFF, which must leave no
    // trace in the texts.
    e.group(32, 1)
        .entry()
        .set<std::int64_t>(0, 4500000000000)
        .set<std::int32_t>(8, 4)
        .set<std::int32_t>(12, 118)
        .set<std::uint32_t>(16, 1003)
        .set<std::int32_t>(20, 2)
        .set<std::uint8_t>(24, 1)
        .set<std::uint8_t>(25, 0)
        .set<std::uint32_t>(26, 777)
        .set<std::uint16_t>(30, 0xFFFF);
    // The order ID and quantity take 12 of the 16 bytes. The second order appears with its own ID
    // only if the reader steps by 16, the size in the group header.
    e.group8(16, 2);
    e.entry().set<std::uint64_t>(0, 8123456789).set<std::int32_t>(8, 3);
    e.entry().set<std::uint64_t>(0, 8123456790).set<std::int32_t>(8, 1);
    return e.messageBytes();
}

// NumberOfOrders is optional in this generation.
std::vector<char> tradeSummary42()
{
    SbeEncoder e;
    // 0x01 marks the last trade without the end of the event, so a single name is printed.
    e.message(42, 9).set<std::uint64_t>(8, at(2024, 1, 2, 8, 0, 1)).set<std::uint8_t>(16, 0x01);
    // Three fields use three kinds of null: the signed one for the number of orders, 255 for the
    // aggressor side and the unsigned 32-bit one for the trade entry ID. The price 45000000000 at
    // seven decimals is a whole number and is printed as 4500, without a decimal point.
    e.group(30, 1)
        .entry()
        .set<std::int64_t>(0, 45000000000)
        .set<std::int32_t>(8, 1)
        .set<std::int32_t>(12, 42)
        .set<std::uint32_t>(16, 8)
        .set<std::int32_t>(20, Sbe::nullInt32)
        .set<std::uint8_t>(24, 255)
        .set<std::uint8_t>(25, 0)
        .set<std::uint32_t>(26, Sbe::nullUInt32);
    e.group8(12, 0);
    return e.messageBytes();
}

// Two statistics in one message, a settlement price without a size and an open interest without a
// price, so that each entry drops a different field.
std::vector<char> dailyStatistics49()
{
    SbeEncoder e;
    // 0x88 sets bits 3 and 7, LastStatsMsg and EndOfEvent, 136 in FIX.
    e.message(49, 9).set<std::uint64_t>(8, at(2024, 1, 2, 16)).set<std::uint8_t>(16, 0x88);
    e.group(25, 2);
    // The date 19724 is 20240102, and the settlement bits 0x03 give FinalDaily and Actual.
    e.entry()
        .set<std::int64_t>(0, 4769500000000)
        .set<std::int32_t>(8, Sbe::nullInt32)
        .set<std::int32_t>(12, 118)
        .set<std::uint32_t>(16, 1004)
        .set<std::uint16_t>(20, 19724)
        .set<std::uint8_t>(22, 0x03)
        .set<std::uint8_t>(23, 0)
        .set<char>(24, '6');
    // The date 0xFFFF is null and is omitted, whereas settlement bits of 0 are a value and stay as
    // empty brackets and 731=0. Action 5 is Overlay.
    e.entry()
        .set<std::int64_t>(0, Sbe::nullPrice)
        .set<std::int32_t>(8, 2500000)
        .set<std::int32_t>(12, 118)
        .set<std::uint32_t>(16, 1005)
        .set<std::uint16_t>(20, 0xFFFF)
        .set<std::uint8_t>(22, 0)
        .set<std::uint8_t>(23, 5)
        .set<char>(24, 'C');
    return e.messageBytes();
}

// The entry holds three prices, a security ID and a sequence number, 8 + 8 + 8 + 4 + 4 = 32 bytes.
// A low limit of 0 is a real price and is printed, while the null third price is not. The action 0
// and type g in the texts are constants of the template.
std::vector<char> limitsBanding50()
{
    SbeEncoder e;
    e.message(50, 9).set<std::uint64_t>(8, at(2024, 1, 2, 14)).set<std::uint8_t>(16, 0x80);
    e.group(32, 1)
        .entry()
        .set<std::int64_t>(0, 5073750000000)
        .set<std::int64_t>(8, 0)
        .set<std::int64_t>(16, Sbe::nullPrice)
        .set<std::int32_t>(24, 118)
        .set<std::uint32_t>(28, 1006);
    return e.messageBytes();
}

// Covers a negative price: -1250000000 at nine decimals is -1.25. The size lies at byte 19, behind
// the entry type, and the texts keep that wire order, so MDEntrySize comes last here and not next
// to the price.
std::vector<char> sessionStatistics51()
{
    SbeEncoder e;
    e.message(51, 9).set<std::uint64_t>(8, at(2024, 1, 2, 14, 30)).set<std::uint8_t>(16, 0x88);
    e.group(23, 1)
        .entry()
        .set<std::int64_t>(0, -1250000000)
        .set<std::int32_t>(8, 118)
        .set<std::uint32_t>(12, 1007)
        .set<std::uint8_t>(16, 5)
        .set<std::uint8_t>(17, 0)
        .set<char>(18, '7')
        .set<std::int32_t>(19, 15);
    return e.messageBytes();
}

// A 13-byte entry without a price. The entry type e is a constant of the template; the action byte
// 1 comes from the wire and is printed as Change. The indicator 0x82 is LastVolumeMsg and
// EndOfEvent, 130 in FIX.
std::vector<char> volume37()
{
    SbeEncoder e;
    e.message(37, 9).set<std::uint64_t>(8, at(2024, 1, 2, 14, 30)).set<std::uint8_t>(16, 0x82);
    e.group(13, 1)
        .entry()
        .set<std::int32_t>(0, 125000)
        .set<std::int32_t>(4, 42)
        .set<std::uint32_t>(8, 9)
        .set<std::uint8_t>(12, 1);
    return e.messageBytes();
}

// A snapshot carries the state of one security, so the security ID stands in the root and not in
// the entries. The root fills its 59 bytes up to byte 67, and the null price at its end is
// omitted. The update time 999999999 nanoseconds checks that nothing is rounded up to 14:30:00.
std::vector<char> snapshot52()
{
    SbeEncoder e;
    e.message(52, 59)
        .set<std::uint32_t>(8, 5000)
        .set<std::uint32_t>(12, 12)
        .set<std::int32_t>(16, 118)
        .set<std::uint32_t>(20, 1008)
        .set<std::uint64_t>(24, at(2024, 1, 2, 14, 30))
        .set<std::uint64_t>(32, at(2024, 1, 2, 14, 29, 59, 999999999))
        .set<std::uint16_t>(40, 19724)
        .set<std::uint8_t>(42, 21)
        .set<std::int64_t>(43, 5073750000000)
        .set<std::int64_t>(51, 4465250000000)
        .set<std::int64_t>(59, Sbe::nullPrice);
    // Entries here have no update action, and their price level is a signed byte whose null is
    // 127, not 255 as for the unsigned bytes.
    e.group(22, 2);
    // A bid with its level: the null date and the 255 flag are omitted, but settlement bits of 0
    // remain as an empty list.
    e.entry()
        .set<std::int64_t>(0, 4500250000000)
        .set<std::int32_t>(8, 10)
        .set<std::int32_t>(12, 4)
        .set<std::int8_t>(16, 1)
        .set<std::uint16_t>(17, 0xFFFF)
        .set<std::uint8_t>(19, 255)
        .set<std::uint8_t>(20, 0)
        .set<char>(21, '0');
    // A settlement price without size, orders or level. The bits 0x09 are 0 and 3, FinalDaily and
    // Intraday, and the date 19723 is 20240101.
    e.entry()
        .set<std::int64_t>(0, 4769500000000)
        .set<std::int32_t>(8, Sbe::nullInt32)
        .set<std::int32_t>(12, Sbe::nullInt32)
        .set<std::int8_t>(16, 127)
        .set<std::uint16_t>(17, 19723)
        .set<std::uint8_t>(19, 255)
        .set<std::uint8_t>(20, 0x09)
        .set<char>(21, '6');
    return e.messageBytes();
}

// The root counts chunks: this is chunk 1 of 1. The transaction time follows five 4-byte fields,
// at byte 28, and completes the 28 root bytes at byte 36.
std::vector<char> orderSnapshot53()
{
    SbeEncoder e;
    e.message(53, 28)
        .set<std::uint32_t>(8, 5001)
        .set<std::uint32_t>(12, 3)
        .set<std::int32_t>(16, 118)
        .set<std::uint32_t>(20, 1)
        .set<std::uint32_t>(24, 1)
        .set<std::uint64_t>(28, at(2024, 1, 2, 14, 30));
    // The order priority is null in its unsigned 64-bit form and is omitted, which leaves the
    // order ID followed directly by the price.
    e.group(29, 1)
        .entry()
        .set<std::uint64_t>(0, 8123456789)
        .set<std::uint64_t>(8, Sbe::nullUInt64)
        .set<std::int64_t>(16, 4500250000000)
        .set<std::int32_t>(24, 2)
        .set<char>(28, '1');
    return e.messageBytes();
}

// The request ID has room for 23 characters, bytes 16 to 38; the padding after its 7 characters
// must not be printed. The indicator at byte 39 ends the 32-byte root.
std::vector<char> quoteRequest39()
{
    SbeEncoder e;
    e.message(39, 32)
        .set<std::uint64_t>(8, at(2024, 1, 2, 14, 30))
        .setText(16, "Q123456", 23)
        .set<std::uint8_t>(39, 0x80);
    // The null 32-bit field at byte 24 is left out of the texts. Quote type 1 and side 2 have no
    // names here and are printed as numbers in both forms.
    e.group(30, 1)
        .entry()
        .setText(0, "ESH4", 20)
        .set<std::int32_t>(20, 118)
        .set<std::int32_t>(24, Sbe::nullInt32)
        .set<std::int8_t>(28, 1)
        .set<std::int8_t>(29, 2);
    return e.messageBytes();
}

// One row of the table: how to build a message, and the two texts it must produce. The test adds
// the common prefix, so the rows hold what follows it.
struct GoldenCase
{
    const char* name;
    // A function pointer, so a row names a fixture directly or uses a lambda without captures, as
    // the logout rows do to pass their text.
    std::vector<char> (*build)();
    const char* readable;
    // Fields are separated by '|' for legibility; the test passes the string through fix() before
    // comparing it.
    const char* fix;
};

// The FIX texts open with the same envelope, close with 10=000 and carry 9=0, so length and
// checksum are fixed values and not computed. Type 35 depends on the kind of message: X for
// incremental refreshes and the channel reset, W for snapshots, d for definitions. Readable texts
// give field names with tag numbers and name bits and codes, where FIX has the raw values, for
// example [LastTradeMsg,EndOfEvent] against 5799=129. A change in wording or field order breaks
// the comparison, as the texts are matched whole.
const GoldenCase kGolden[] = {
    {"channel reset (worked example)", channelReset,
        "ChannelReset4 [TransactTime(60)=20240102-00:00:00.000000000,MatchEventIndicator(5799)=[EndOfEvent],"
        "Entries(268) [[MDUpdateAction(279)=0,MDEntryType(269)=J,ApplID(1180)=310]]]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-00:00:00.000000000|5799=128|268=1|279=0|269=J|1180=310|10=000|"},
    {"heartbeat", heartbeat, "AdminHeartbeat12 []", "8=FIXT.1.1|9=0|35=0|10=000|"},
    {"login", login, "AdminLogin15 [HeartBtInt(108)=30]", "8=FIXT.1.1|9=0|35=A|108=30|10=000|"},
    {"logout with all-NUL text", [] { return logout(""); }, "AdminLogout16 [Text(58)=]",
        "8=FIXT.1.1|9=0|35=5|58=|10=000|"},
    {"logout with text", [] { return logout("Logout requested by client"); },
        "AdminLogout16 [Text(58)=Logout requested by client]",
        "8=FIXT.1.1|9=0|35=5|58=Logout requested by client|10=000|"},
    {"future definition", future54,
        "InstrumentDefinitionFuture54 [MatchEventIndicator(5799)=[EndOfEvent],TotNumReports(911)=1200,"
        "SecurityUpdateAction(980)=Add,LastUpdateTime(779)=20240102-13:45:30.123456789,"
        "MDSecurityTradingStatus(1682)=ReadyToTrade,ApplID(1180)=310,MarketSegmentID(1300)=64,"
        "UnderlyingProduct(462)=5,SecurityExchange(207)=XCME,SecurityGroup(1151)=ES,Asset(6937)=ES,Symbol(55)=ESH4,"
        "SecurityID(48)=118,SecurityIDSource(22)=8,SecurityType(167)=FUT,CFICode(461)=FFIXSX,"
        "MaturityMonthYear(200)=[year=2024,month=3],Currency(15)=USD,SettlCurrency(120)=USD,MatchAlgorithm(1142)=F,"
        "MinTradeVol(562)=1,MaxTradeVol(1140)=3000,MinPriceIncrement(969)=0.25,DisplayFactor(9787)=0.01,"
        "PriceDisplayFormat(9800)=2,UnitOfMeasure(996)=IPNT,UnitOfMeasureQty(1147)=50,"
        "TradingReferencePrice(1150)=4769.5,SettlPriceType(731)=[FinalDaily,Actual],HighLimitPrice(1149)=5073.75,"
        "LowLimitPrice(1148)=4465.25,MaxPriceVariation(1143)=150,ContractMultiplier(231)=50,"
        "MinPriceIncrementAmount(1146)=12.5,UserDefinedInstrument(9779)=N,"
        "TradingReferenceDate(5796)=20240101-00:00:00.000000000,"
        "Events(864) [[EventType(865)=Activation,EventTime(1145)=20221216-14:30:00.000000000],"
        "[EventType(865)=LastEligibleTradeDate,EventTime(1145)=20240315-13:30:00.000000000]],"
        "FeedTypes(1141) [[MDFeedType(1022)=GBX,MarketDepth(264)=10],[MDFeedType(1022)=GBI,MarketDepth(264)=2]],"
        "InstAttrib(870) [[InstAttribType(871)=24,"
        "InstAttribValue(872)=[ElectronicMatchEligible,BlockTradeEligible,TriangulationEligible]]],"
        "LotTypeRules(1234) [[LotType(1093)=5,MinLotSize(1231)=1]]]",
        "8=FIXT.1.1|9=0|35=d|5799=128|911=1200|980=A|779=20240102-13:45:30.123456789|1682=17|1180=310|1300=64|462=5|"
        "207=XCME|1151=ES|6937=ES|55=ESH4|48=118|22=8|167=FUT|461=FFIXSX|200=202403|15=USD|120=USD|1142=F|562=1|"
        "1140=3000|969=0.25|9787=0.01|9800=2|996=IPNT|1147=50|1150=4769.5|731=3|1149=5073.75|1148=4465.25|1143=150|"
        "231=50|1146=12.5|9779=N|5796=20240101-00:00:00.000000000|864=2|865=5|1145=20221216-14:30:00.000000000|865=7|"
        "1145=20240315-13:30:00.000000000|1141=2|1022=GBX|264=10|1022=GBI|264=2|870=1|871=24|872=1048581|1234=1|"
        "1093=5|1231=1|10=000|"},
    {"spread definition", spread56,
        "InstrumentDefinitionSpread56 [MatchEventIndicator(5799)=[EndOfEvent],SecurityUpdateAction(980)=Modify,"
        "LastUpdateTime(779)=20240102-06:00:00.000000000,ApplID(1180)=310,MarketSegmentID(1300)=64,"
        "SecurityExchange(207)=XCME,SecurityGroup(1151)=ES,Asset(6937)=ES,Symbol(55)=ESH4-ESM4,SecurityID(48)=5001,"
        "SecurityIDSource(22)=8,SecurityType(167)=FUT,CFICode(461)=FMIXSX,"
        "MaturityMonthYear(200)=[year=2024,month=3,day=15],Currency(15)=USD,SecuritySubType(762)=SP,"
        "UserDefinedInstrument(9779)=N,MatchAlgorithm(1142)=F,MinTradeVol(562)=1,MaxTradeVol(1140)=1000,"
        "MinPriceIncrement(969)=0.05,DisplayFactor(9787)=0.01,TickRule(6350)=2,UnitOfMeasure(996)=IPNT,"
        "SettlPriceType(731)=[],MaxPriceVariation(1143)=30,Events(864) [],"
        "FeedTypes(1141) [[MDFeedType(1022)=GBX,MarketDepth(264)=10]],"
        "InstAttrib(870) [[InstAttribType(871)=24,InstAttribValue(872)=[]]],LotTypeRules(1234) [],"
        "Legs(555) [[LegSecurityID(602)=118,LegSecurityIDSource(603)=8,LegSide(624)=BuySide,LegRatioQty(623)=1],"
        "[LegSecurityID(602)=119,LegSecurityIDSource(603)=8,LegSide(624)=SellSide,LegRatioQty(623)=1,"
        "LegPrice(566)=4500.25,LegOptionDelta(1017)=-0.25]]]",
        "8=FIXT.1.1|9=0|35=d|5799=128|980=M|779=20240102-06:00:00.000000000|1180=310|1300=64|207=XCME|1151=ES|"
        "6937=ES|55=ESH4-ESM4|48=5001|22=8|167=FUT|461=FMIXSX|200=20240315|15=USD|762=SP|9779=N|1142=F|562=1|"
        "1140=1000|969=0.05|9787=0.01|6350=2|996=IPNT|731=0|1143=30|864=0|1141=1|1022=GBX|264=10|870=1|871=24|872=0|"
        "1234=0|555=2|602=118|603=8|624=1|623=1|602=119|603=8|624=2|623=1|566=4500.25|1017=-0.25|10=000|"},
    {"option definition, first generation", option41,
        "InstrumentDefinitionOption41 [MatchEventIndicator(5799)=[EndOfEvent],TotNumReports(911)=40,"
        "SecurityUpdateAction(980)=Add,LastUpdateTime(779)=20240102-06:00:00.000000000,ApplID(1180)=312,"
        "MarketSegmentID(1300)=66,UnderlyingProduct(462)=5,SecurityExchange(207)=XCME,SecurityGroup(1151)=ES,"
        "Asset(6937)=ES,Symbol(55)=ESH4 C4800,SecurityID(48)=7001,SecurityIDSource(22)=8,SecurityType(167)=OOF,"
        "CFICode(461)=OCAFPS,PutOrCall(201)=Call,MaturityMonthYear(200)=[year=2024,month=3,week=2],Currency(15)=USD,"
        "StrikePrice(202)=4800,StrikeCurrency(947)=USD,SettlCurrency(120)=USD,MinCabPrice(9850)=0.05,"
        "MatchAlgorithm(1142)=Q,MinTradeVol(562)=1,MaxTradeVol(1140)=2000,MinPriceIncrement(969)=0.25,"
        "DisplayFactor(9787)=0.01,UnitOfMeasure(996)=IPNT,SettlPriceType(731)=[NullValue],ClearedVolume(5791)=1500,"
        "OpenInterestQty(5792)=32000,UserDefinedInstrument(9779)=N,Events(864) [],FeedTypes(1141) [],"
        "InstAttrib(870) [],LotTypeRules(1234) [],"
        "Underlyings(711) [[UnderlyingSecurityID(309)=118,UnderlyingSecurityIDSource(305)=8,"
        "UnderlyingSymbol(311)=ESH4]],RelatedInstruments(1647) []]",
        "8=FIXT.1.1|9=0|35=d|5799=128|911=40|980=A|779=20240102-06:00:00.000000000|1180=312|1300=66|462=5|"
        "207=XCME|1151=ES|6937=ES|55=ESH4 C4800|48=7001|22=8|167=OOF|461=OCAFPS|201=1|200=202403w2|15=USD|202=4800|"
        "947=USD|120=USD|9850=0.05|1142=Q|562=1|1140=2000|969=0.25|9787=0.01|996=IPNT|731=128|5791=1500|5792=32000|"
        "9779=N|864=0|1141=0|870=0|1234=0|711=1|309=118|305=8|311=ESH4|1647=0|10=000|"},
    {"security status without SecurityID", securityStatus,
        "SecurityStatus30 [TransactTime(60)=20240102-14:30:00.000000500,SecurityGroup(1151)=ES,Asset(6937)=ES,"
        "TradeDate(75)=20240102-00:00:00.000000000,MatchEventIndicator(5799)=[EndOfEvent],"
        "SecurityTradingStatus(326)=ReadyToTrade,HaltReason(327)=GroupSchedule,SecurityTradingEvent(1174)=NoEvent]",
        "8=FIXT.1.1|9=0|35=f|60=20240102-14:30:00.000000500|1151=ES|6937=ES|75=20240102-00:00:00.000000000|5799=128|"
        "326=17|327=0|1174=0|10=000|"},
    {"book: absent first field, two entries, empty order group", book46,
        "IncrementalRefreshBook46 [TransactTime(60)=20240102-14:30:00.123456789,"
        "MatchEventIndicator(5799)=[LastQuoteMsg,EndOfEvent],Entries(268) [[MDEntrySize(271)=12,SecurityID(48)=118,"
        "RptSeq(83)=1001,MDPriceLevel(1023)=1,MDUpdateAction(279)=Change,MDEntryType(269)=ImpliedBid],"
        "[MDEntryPx(270)=4500.25,MDEntrySize(271)=7,SecurityID(48)=118,RptSeq(83)=1002,NumberOfOrders(346)=3,"
        "MDPriceLevel(1023)=2,MDUpdateAction(279)=New,MDEntryType(269)=Bid]],OrderIDEntries(37705) []]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-14:30:00.123456789|5799=132|268=2|271=12|48=118|83=1001|1023=1|279=1|269=E|"
        "270=4500.25|271=7|48=118|83=1002|346=3|1023=2|279=0|269=0|37705=0|10=000|"},
    {"book, first generation, with an order entry", book32,
        "IncrementalRefreshBook32 [TransactTime(60)=20240102-08:00:00.000000000,MatchEventIndicator(5799)=[EndOfEvent],"
        "Entries(268) [[MDEntryPx(270)=4500.25,MDEntrySize(271)=20,SecurityID(48)=42,RptSeq(83)=7,"
        "NumberOfOrders(346)=2,MDPriceLevel(1023)=1,MDUpdateAction(279)=New,MDEntryType(269)=Offer]],"
        "OrderIDEntries(37705) [[OrderID(37)=6543210987,MDOrderPriority(37707)=55,MDDisplayQty(37706)=5,"
        "ReferenceID(9633)=1,OrderUpdateAction(37708)=Update]]]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-08:00:00.000000000|5799=128|268=1|270=4500.25|271=20|48=42|83=7|346=2|"
        "1023=1|279=0|269=1|37705=1|37=6543210987|37707=55|37706=5|9633=1|37708=1|10=000|"},
    {"order book", orderBook47,
        "IncrementalRefreshOrderBook47 [TransactTime(60)=20240102-14:30:01.000000000,"
        "MatchEventIndicator(5799)=[EndOfEvent],Entries(268) [[OrderID(37)=8123456789,MDOrderPriority(37707)=900000001,"
        "MDEntryPx(270)=4499.75,MDDisplayQty(37706)=3,SecurityID(48)=118,MDUpdateAction(279)=Delete,"
        "MDEntryType(269)=Offer]]]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-14:30:01.000000000|5799=128|268=1|37=8123456789|37707=900000001|"
        "270=4499.75|37706=3|48=118|279=2|269=1|10=000|"},
    {"trade summary with two order entries", tradeSummary48,
        "IncrementalRefreshTradeSummary48 [TransactTime(60)=20240102-14:30:02.250000000,"
        "MatchEventIndicator(5799)=[LastTradeMsg,EndOfEvent],Entries(268) [[MDEntryPx(270)=4500,MDEntrySize(271)=4,"
        "SecurityID(48)=118,RptSeq(83)=1003,NumberOfOrders(346)=2,AggressorSide(5797)=Buy,MDUpdateAction(279)=New,"
        "MDEntryType(269)=2,MDTradeEntryID(37711)=777]],"
        "OrderIDEntries(37705) [[OrderID(37)=8123456789,LastQty(32)=3],[OrderID(37)=8123456790,LastQty(32)=1]]]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-14:30:02.250000000|5799=129|268=1|270=4500|271=4|48=118|83=1003|346=2|"
        "5797=1|279=0|269=2|37711=777|37705=2|37=8123456789|32=3|37=8123456790|32=1|10=000|"},
    {"trade summary, first generation, optional fields absent", tradeSummary42,
        "IncrementalRefreshTradeSummary42 [TransactTime(60)=20240102-08:00:01.000000000,"
        "MatchEventIndicator(5799)=[LastTradeMsg],Entries(268) [[MDEntryPx(270)=4500,MDEntrySize(271)=1,"
        "SecurityID(48)=42,RptSeq(83)=8,MDUpdateAction(279)=New,MDEntryType(269)=2]],OrderIDEntries(37705) []]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-08:00:01.000000000|5799=1|268=1|270=4500|271=1|48=42|83=8|279=0|269=2|"
        "37705=0|10=000|"},
    {"daily statistics with a date and bit sets", dailyStatistics49,
        "IncrementalRefreshDailyStatistics49 [TransactTime(60)=20240102-16:00:00.000000000,"
        "MatchEventIndicator(5799)=[LastStatsMsg,EndOfEvent],Entries(268) [[MDEntryPx(270)=4769.5,SecurityID(48)=118,"
        "RptSeq(83)=1004,TradingReferenceDate(5796)=20240102-00:00:00.000000000,SettlPriceType(731)=[FinalDaily,Actual]"
        ","
        "MDUpdateAction(279)=New,MDEntryType(269)=SettlementPrice],[MDEntrySize(271)=2500000,SecurityID(48)=118,"
        "RptSeq(83)=1005,SettlPriceType(731)=[],MDUpdateAction(279)=Overlay,MDEntryType(269)=OpenInterest]]]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-16:00:00.000000000|5799=136|268=2|270=4769.5|48=118|83=1004|"
        "5796=20240102-00:00:00.000000000|731=3|279=0|269=6|271=2500000|48=118|83=1005|731=0|279=5|269=C|10=000|"},
    {"limits and banding with constants and a zero price", limitsBanding50,
        "IncrementalRefreshLimitsBanding50 [TransactTime(60)=20240102-14:00:00.000000000,"
        "MatchEventIndicator(5799)=[EndOfEvent],Entries(268) [[HighLimitPrice(1149)=5073.75,LowLimitPrice(1148)=0,"
        "SecurityID(48)=118,RptSeq(83)=1006,MDUpdateAction(279)=0,MDEntryType(269)=g]]]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-14:00:00.000000000|5799=128|268=1|1149=5073.75|1148=0|48=118|83=1006|279=0|"
        "269=g|10=000|"},
    {"session statistics with a negative price", sessionStatistics51,
        "IncrementalRefreshSessionStatistics51 [TransactTime(60)=20240102-14:30:00.000000000,"
        "MatchEventIndicator(5799)=[LastStatsMsg,EndOfEvent],Entries(268) [[MDEntryPx(270)=-1.25,SecurityID(48)=118,"
        "RptSeq(83)=1007,OpenCloseSettlFlag(286)=IndicativeOpeningPrice,MDUpdateAction(279)=New,"
        "MDEntryType(269)=HighTrade,MDEntrySize(271)=15]]]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-14:30:00.000000000|5799=136|268=1|270=-1.25|48=118|83=1007|286=5|279=0|"
        "269=7|271=15|10=000|"},
    {"volume", volume37,
        "IncrementalRefreshVolume37 [TransactTime(60)=20240102-14:30:00.000000000,"
        "MatchEventIndicator(5799)=[LastVolumeMsg,EndOfEvent],Entries(268) [[MDEntrySize(271)=125000,SecurityID(48)=42,"
        "RptSeq(83)=9,MDUpdateAction(279)=Change,MDEntryType(269)=e]]]",
        "8=FIXT.1.1|9=0|35=X|60=20240102-14:30:00.000000000|5799=130|268=1|271=125000|48=42|83=9|279=1|269=e|"
        "10=000|"},
    {"market-by-price snapshot", snapshot52,
        "SnapshotFullRefresh52 [LastMsgSeqNumProcessed(369)=5000,TotNumReports(911)=12,SecurityID(48)=118,"
        "RptSeq(83)=1008,TransactTime(60)=20240102-14:30:00.000000000,LastUpdateTime(779)=20240102-14:29:59.999999999,"
        "TradeDate(75)=20240102-00:00:00.000000000,MDSecurityTradingStatus(1682)=PreOpen,"
        "HighLimitPrice(1149)=5073.75,LowLimitPrice(1148)=4465.25,Entries(268) [[MDEntryPx(270)=4500.25,"
        "MDEntrySize(271)=10,NumberOfOrders(346)=4,MDPriceLevel(1023)=1,SettlPriceType(731)=[],MDEntryType(269)=Bid],"
        "[MDEntryPx(270)=4769.5,TradingReferenceDate(5796)=20240101-00:00:00.000000000,"
        "SettlPriceType(731)=[FinalDaily,Intraday],MDEntryType(269)=SettlementPrice]]]",
        "8=FIXT.1.1|9=0|35=W|369=5000|911=12|48=118|83=1008|60=20240102-14:30:00.000000000|"
        "779=20240102-14:29:59.999999999|75=20240102-00:00:00.000000000|1682=21|1149=5073.75|1148=4465.25|268=2|"
        "270=4500.25|271=10|346=4|1023=1|731=0|269=0|270=4769.5|5796=20240101-00:00:00.000000000|731=9|269=6|10=000|"},
    {"market-by-order snapshot", orderSnapshot53,
        "SnapshotFullRefreshOrderBook53 [LastMsgSeqNumProcessed(369)=5001,TotNumReports(911)=3,SecurityID(48)=118,"
        "NoChunks(37709)=1,CurrentChunk(37710)=1,TransactTime(60)=20240102-14:30:00.000000000,"
        "Entries(268) [[OrderID(37)=8123456789,MDEntryPx(270)=4500.25,MDDisplayQty(37706)=2,MDEntryType(269)=Offer]]]",
        "8=FIXT.1.1|9=0|35=W|369=5001|911=3|48=118|37709=1|37710=1|60=20240102-14:30:00.000000000|268=1|"
        "37=8123456789|270=4500.25|37706=2|269=1|10=000|"},
    {"quote request", quoteRequest39,
        "QuoteRequest39 [TransactTime(60)=20240102-14:30:00.000000000,QuoteReqID(131)=Q123456,"
        "MatchEventIndicator(5799)=[EndOfEvent],RelatedSym(146) [[Symbol(55)=ESH4,SecurityID(48)=118,QuoteType(537)=1,"
        "Side(54)=2]]]",
        "8=FIXT.1.1|9=0|35=R|60=20240102-14:30:00.000000000|131=Q123456|5799=128|146=1|55=ESH4|48=118|537=1|54=2|"
        "10=000|"},
};

TEST(MessageText, GoldenTextOfEveryKindOfMessage)
{
    for (const GoldenCase& c : kGolden)
    {
        SCOPED_TRACE(c.name);
        // Both texts are rendered from the same bytes, so a difference between them cannot come
        // from the fixture.
        const std::vector<char> bytes = c.build();
        EXPECT_EQ(render(bytes, Text::Readable), kPrefix + c.readable);
        EXPECT_EQ(render(bytes, Text::Fix), kPrefix + fix(c.fix));
    }
}

TEST(MessageText, RenderingDoesNotChangeTheMessageBytes)
{
    const std::vector<char> bytes = book46();
    // A separate copy to compare with afterwards. Rendering takes a const vector, but views work
    // on raw pointers into it, which is why the bytes themselves are checked after both forms have
    // been rendered.
    const std::vector<char> before = bytes;
    render(bytes, Text::Readable);
    render(bytes, Text::Fix);
    EXPECT_EQ(bytes, before);
}

}
