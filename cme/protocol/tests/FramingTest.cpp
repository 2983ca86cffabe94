/*
 * Checks how a packet buffer is cut into messages, how a message is given a typed view, and how
 * repeating groups are stepped through, with well-formed and malformed input. Many cases build
 * bytes with SbeEncoder and pass them to walk(), which constructs a Packet, iterates it, types
 * what it finds as BookView and reads both groups; an empty result means accepted, other text is
 * the first refusal. The remaining tests call the iterator, typify or the group accessors
 * directly. Sizes matter throughout: a 12-byte packet header, then per message a 2-byte prefix
 * that counts itself, an 8-byte header, the root and the groups.
 */
#include "cme/protocol/Packet.h"
#include "cme/protocol/Typify.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "cme/protocol/tests/support/TestViews.h"
#include "cme/protocol/tests/support/ViewChecks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;
using Testing::BookView;
using Testing::SbeEncoder;
using Testing::kGroupError;
using Testing::kHeaderError;
using Testing::notEnoughData;

// Expected when the bytes left in a packet cannot hold the 2-byte size prefix, or are fewer than
// the prefix announces. The trailing space is part of the text, since walk() results are compared
// whole.
const std::string kIncomplete = "Not enough data to retrieve SBE message. ";

// Builds the full refusal text for a message whose schema version is below 8. Tests compare it
// character by character, so it has to change together with the library's wording.
std::string versionError(const std::string& version)
{
    return "Cannot construct message because its version [" + version
        + "] is less then minimal version [8] required by the Handler to provide successful market data "
          "processing. ";
}

// A book message as the exchange sends it: root of 11 bytes, `entries`
// entries of 32 bytes, `orders` order entries of 24 bytes.
SbeEncoder& appendBook(SbeEncoder& e, std::uint8_t entries = 1, std::uint8_t orders = 0)
{
    // Offsets count from the start of the 8-byte message header, so the root begins at 8. Its two
    // fields take 9 bytes; a block length of 11 leaves 2 more that a reader must step over to find
    // the first group.
    e.message(46, 11).set<std::uint64_t>(8, 1700000000000000000ull).set<std::uint8_t>(16, 0x81);
    e.group(32, entries);
    for (std::uint8_t i = 0; i < entries; ++i)
    {
        // The fields end at byte 27 of 32, so the last 5 bytes of an entry are padding. Price,
        // size, sequence number and level grow with the index, which keeps entries
        // distinguishable.
        e.entry()
            .set<std::int64_t>(0, 4500250000000 + i)
            .set<std::int32_t>(8, 10 + i)
            .set<std::int32_t>(12, 7001)
            .set<std::uint32_t>(16, 100u + i)
            .set<std::int32_t>(20, Sbe::nullInt32)
            .set<std::uint8_t>(24, static_cast<std::uint8_t>(i + 1))
            .set<std::uint8_t>(25, 1)
            .set<char>(26, '0');
    }
    // This group has an 8-byte header, unlike the 3-byte one of the price entries. It is written
    // even with no orders, because a book message that ends after its price entries is refused.
    e.group8(24, orders);
    for (std::uint8_t i = 0; i < orders; ++i)
        e.entry().set<std::uint64_t>(0, 900u + i).set<std::uint8_t>(20, 1).set<std::uint8_t>(21, 0);
    // Returning the same encoder lets a caller append another message or go straight on to
    // packet().
    return e;
}

// A packet holding a single book message. With the default arguments it takes 12 + 2 + 8 + 11 + 3
// + 32 + 8 = 76 bytes.
std::vector<char> bookPacket(std::uint8_t entries = 1, std::uint8_t orders = 0)
{
    SbeEncoder e(5, 42);
    return appendBook(e, entries, orders).packet();
}

// Walks a packet as the handler does: every message typed as a book message,
// every entry of both groups read. Returns "" when all is accepted, else the
// text of the first exception; `messages` counts the messages fully walked.
std::string walk(const std::vector<char>& bytes, int* messages = nullptr)
{
    int walked = 0;
    try
    {
        // Constructed inside the try because a buffer shorter than 12 bytes is refused here,
        // before there is anything to iterate.
        const Packet packet(bytes.data(), bytes.size());
        for (const BinaryMessage message : packet)
        {
            const BookView book = typify<BookView>(message);
            // The time adds 1 or 0 instead of its ticks: about 1.7 × 10^18 in the book messages,
            // they would not fit where long has 32 bits.
            long sum = book.transactTime().ticks() != 0 ? 1 : 0;
            for (const auto entry : book.entries())
                sum += entry.securityId() + entry.priceLevel();
            for (const auto order : book.orderIds())
                sum += static_cast<long>(order.orderId());
            EXPECT_GE(sum, 0);
            // Reached after both groups have been read to the end, so a message that throws
            // part-way is not counted.
            ++walked;
        }
    }
    catch (const std::exception& e)
    {
        // The count is handed over on failure too, which lets a caller see how many messages went
        // through before the bad one.
        if (messages != nullptr)
            *messages = walked;
        return e.what();
    }
    if (messages != nullptr)
        *messages = walked;
    return "";
}

TEST(Framing, PacketsAcceptedOrRefused)
{
    struct Case
    {
        // Shown through SCOPED_TRACE when a case fails.
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and build
        // their bytes from scratch.
        std::vector<char> (*bytes)();
        std::string expected;
    };
    // The block length cases share one layout: 8 header bytes, 11 of root, 3 and 8 of group
    // headers, 30 in total. A block length of 22 ends exactly at byte 30, so the header is
    // accepted but no group header fits; 23 would end at 31 and is a header error. The entry size
    // cases show that the minimum is enforced once a group has entries: size 20 passes with count
    // 0 and fails with count 1.
    const Case cases[] = {
        {"buffer of 11 bytes", [] { return std::vector<char>(11, '\0'); },
         "Cannot construct packet over given buffer because it doesn't meet requirements on minimal size. Size of "
         "buffer is 11 byte(s), whereas packet must have at least 12 bytes. "},
        {"empty buffer", [] { return std::vector<char>(); },
         "Cannot construct packet over given buffer because it doesn't meet requirements on minimal size. Size of "
         "buffer is 0 byte(s), whereas packet must have at least 12 bytes. "},
        {"header only", [] { return SbeEncoder().packet(); }, ""},
        {"one message", [] { return bookPacket(); }, ""},
        {"three messages",
         [] {
             // Messages with different numbers of entries have different lengths, so the iterator
             // must follow the prefix of the message it is on and not a fixed step.
             SbeEncoder e;
             appendBook(e, 2, 1);
             appendBook(e, 0, 0);
             return appendBook(e, 3, 2).packet();
         },
         ""},
        {"one trailing byte", [] { return SbeEncoder().trailing({0x00}).packet(); }, kIncomplete},
        {"one trailing byte after a message",
         [] {
             // A single byte after the last message is too short to be another size prefix.
             SbeEncoder e;
             return appendBook(e).trailing({0x05}).packet();
         },
         kIncomplete},
        {"prefix beyond the packet",
         [] {
             // The message really takes 64 bytes with its prefix (2 + 8 + 11 + 3 + 32 + 8), so a
             // prefix of 200 reaches past the end of the packet.
             SbeEncoder e;
             return appendBook(e).sizePrefix(200).packet();
         },
         kIncomplete},
        {"prefix 0", [] { return SbeEncoder().trailing({0x00, 0x00, 0x00}).packet(); }, kHeaderError},
        {"prefix 1", [] { return SbeEncoder().trailing({0x01, 0x00, 0x00}).packet(); }, kHeaderError},
        {"prefix 2: empty message", [] { return SbeEncoder().trailing({0x02, 0x00}).packet(); }, kHeaderError},
        {"prefix 9: message of 7 bytes",
         [] { return SbeEncoder().trailing({0x09, 0x00, 8, 0, 46, 0, 1, 0, 9}).packet(); }, kHeaderError},
        {"version 7", [] { return SbeEncoder().message(46, 11, 7).group(32, 0).group8(24, 0).packet(); },
         versionError("7")},
        {"version 8", [] { return SbeEncoder().message(46, 11, 8).group(32, 0).group8(24, 0).packet(); }, ""},
        {"version 0", [] { return SbeEncoder().message(46, 11, 0).group(32, 0).group8(24, 0).packet(); },
         versionError("0")},
        {"block length far beyond the message",
         [] { return SbeEncoder().message(46, 11).group(32, 0).group8(24, 0).blockLength(200).packet(); },
         kHeaderError},
        {"block length up to the end of the message",
         [] { return SbeEncoder().message(46, 11).group(32, 0).group8(24, 0).blockLength(22).packet(); },
         kGroupError},
        {"block length one past the message",
         [] { return SbeEncoder().message(46, 11).group(32, 0).group8(24, 0).blockLength(23).packet(); },
         kHeaderError},
        {"root below the template minimum",
         [] { return SbeEncoder().message(46, 8).packet(); }, notEnoughData("IncrementalRefreshBook46")},
        {"group header cut short",
         [] { return SbeEncoder().message(46, 11).raw({32, 0}).packet(); }, kGroupError},
        {"no group header at all", [] { return SbeEncoder().message(46, 11).packet(); }, kGroupError},
        {"entries beyond the message", [] { return SbeEncoder().message(46, 11).group(32, 2).entry().packet(); },
         kGroupError},
        {"second group header missing",
         [] {
             // The message ends straight after its one price entry, where the header of the order
             // group is expected.
             SbeEncoder e;
             e.message(46, 11).group(32, 1).entry();
             return e.packet();
         },
         kGroupError},
        {"entry size below minimum, no entries",
         [] { return SbeEncoder().message(46, 11).group(20, 0).group8(24, 0).packet(); }, ""},
        {"entry size below minimum, one entry",
         [] { return SbeEncoder().message(46, 11).group(20, 1).entry().group8(24, 0).packet(); },
         notEnoughData("IncrementalRefreshBook46.Entry")},
        {"entry size 0 with entries",
         [] { return SbeEncoder().message(46, 11).group(0, 3).group8(24, 0).packet(); },
         notEnoughData("IncrementalRefreshBook46.Entry")},
        {"order entry size below minimum, one entry",
         [] { return SbeEncoder().message(46, 11).group(32, 0).group8(21, 1).entry().packet(); },
         notEnoughData("IncrementalRefreshBook46.OrderIDEntry")},
        {"entries longer than the minimum",
         [] { return SbeEncoder().message(46, 11).group(40, 2).entry().entry().group8(30, 1).entry().packet(); },
         ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.bytes()), c.expected);
    }
}

TEST(Framing, ProcessingStopsAtTheFirstBadMessage)
{
    // Two good messages, one of version 7, then a good one that must not be reached.
    SbeEncoder e;
    appendBook(e, 1, 0);
    appendBook(e, 2, 0);
    e.message(46, 11, 7);
    appendBook(e, 1, 0);
    int walked = -1;
    // The count starts at -1 so that a walk which failed to report would not look like zero
    // messages.
    EXPECT_EQ(walk(e.packet(), &walked), versionError("7"));
    EXPECT_EQ(walked, 2);
}

TEST(Framing, ZeroPrefixNeverLoops)
{
    // Advancing over a prefix below 2 would stay in place forever.
    for (unsigned char prefix : {0, 1})
    {
        SCOPED_TRACE(static_cast<int>(prefix));
        const std::vector<char> bytes = SbeEncoder().trailing({prefix, 0x00, 0x00, 0x00}).packet();
        const Packet packet(bytes.data(), bytes.size());
        // begin() stays outside the try: it must succeed even on a bad prefix, and the refusal is
        // expected from the increment.
        BinaryMessageIterator it = packet.begin();
        try
        {
            ++it;
            FAIL() << "advanced over a prefix of " << static_cast<int>(prefix);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(e.what(), kHeaderError);
        }
    }
}

TEST(Framing, GroupLengthIsComputedAtFullWidth)
{
    // 3 + 255 × 300 = 76503 bytes; cut to 16 bits it would be 10967, which
    // the message below does hold.
    SbeEncoder e;
    // The payload is 10964 bytes because the 3-byte group header brings it to 10967, exactly the
    // length that 76503 would wrap to (76503 - 65536).
    e.message(46, 11).group(300, 255).entry(10964);
    const std::vector<char> bytes = e.packet();
    EXPECT_EQ(walk(bytes), kGroupError);

    // walk() alone cannot settle this case: the message has no order group, which gives the same
    // error text. Here entries() is called by itself, so the exception can come from the price
    // group's length and nothing later.
    const std::vector<char> message = [] {
        SbeEncoder m;
        m.message(46, 11).group(300, 255).entry(10964);
        return m.messageBytes();
    }();
    const BookView book = typify<BookView>(BinaryMessage(message.data(), static_cast<unsigned short>(message.size())));
    EXPECT_THROW(book.entries(), std::runtime_error);
}

TEST(Framing, TypifyRequiresTheTemplateMinimum)
{
    struct Case
    {
        const char* name;
        std::uint16_t blockLength;
        std::size_t size;
        std::string expected;
    };
    // The minimum is 8 header bytes plus 9 of root, 17 in total, and it is measured against the
    // size of the message. That is why size 17 passes even with a block length of 8.
    const Case cases[] = {
        {"size 16, block length 8", 8, 16, notEnoughData("IncrementalRefreshBook46")},
        {"size 17, block length 8", 8, 17, ""},
        {"size 17, block length 9", 9, 17, ""},
        {"size 8, block length 0", 0, 8, notEnoughData("IncrementalRefreshBook46")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SbeEncoder e;
        e.message(46, c.blockLength);
        // Adds the bytes beyond the declared root. For size 17 and block length 8 that is 17 - 8 -
        // 8 = 1 byte; the other cases need none. The comparison avoids unsigned wrap-around.
        if (c.size > 8u + c.blockLength)
            e.entry(c.size - 8 - c.blockLength);
        const std::vector<char> bytes = e.messageBytes();
        // Confirms the constructed length first, since the expected outcome depends on being one
        // byte above or below the limit.
        ASSERT_EQ(bytes.size(), c.size);
        std::string text;
        try
        {
            const BinaryMessage message(bytes.data(), static_cast<unsigned short>(bytes.size()));
            typify<BookView>(message);
        }
        catch (const std::runtime_error& error)
        {
            text = error.what();
        }
        EXPECT_EQ(text, c.expected);
    }
}

TEST(Framing, FieldsAreReadAtTheirOffsets)
{
    // Hand-written bytes, independent of the encoder: packet 0x01020304 sent
    // at 0x1122334455667788, one book message with one price entry of 27
    // bytes and an empty order-ID group whose padding is not zero.
    const unsigned char raw[] = {
        0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, // packet header
        0x3B, 0x00,                                                             // size 59
        0x0B, 0x00, 0x2E, 0x00, 0x01, 0x00, 0x09, 0x00,                         // header: 11, 46, 1, 9
        0x15, 0xCD, 0x5B, 0x07, 0x00, 0x00, 0x00, 0x00, 0x84, 0x00, 0x00,       // root: 123456789, 0x84
        0x1B, 0x00, 0x01,                                                       // 27 bytes × 1
        0x80, 0x7A, 0xCD, 0xCB, 0x17, 0x04, 0x00, 0x00,                         // MDEntryPx 4500250000000
        0xFF, 0xFF, 0xFF, 0x7F,                                                 // MDEntrySize null
        0x59, 0x1B, 0x00, 0x00,                                                 // SecurityID 7001
        0x2A, 0x00, 0x00, 0x00,                                                 // RptSeq 42
        0x03, 0x00, 0x00, 0x00,                                                 // NumberOfOrders 3
        0x02, 0x05, 0x45,                                                       // level 2, Overlay, 'E'
        0x18, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x00,                         // 24 bytes × 0
    };
    const Packet packet(raw, sizeof raw);
    EXPECT_EQ(packet.seqNumber(), 0x01020304u);
    EXPECT_EQ(packet.sendingTime().ticks(), 0x1122334455667788ull);
    auto it = packet.begin();
    ASSERT_NE(it, packet.end());
    const BinaryMessage message = *it;
    // The prefix of 59 counts its own 2 bytes, the message does not: 8 + 11 + 30 + 8 = 57.
    EXPECT_EQ(message.size(), 57);
    EXPECT_EQ(message.blockLength(), 11);
    EXPECT_EQ(message.templateId(), 46);
    EXPECT_EQ(message.schemaId(), 1);
    EXPECT_EQ(message.version(), 9);
    EXPECT_EQ(message.body(), message.data() + 8);

    const BookView book = typify<BookView>(message);
    EXPECT_EQ(book.transactTime().ticks(), 123456789u);
    // 0x84 is 0x80 + 0x04: the top bit is end of event and bit 2 is last quote. Bit 0, last trade,
    // is clear.
    EXPECT_TRUE(book.matchEventIndicator().endOfEvent());
    EXPECT_TRUE(book.matchEventIndicator().lastQuoteMsg());
    EXPECT_FALSE(book.matchEventIndicator().lastTradeMsg());

    const auto entries = book.entries();
    ASSERT_EQ(entries.count(), 1);
    EXPECT_EQ(entries.entrySize(), 27);
    EXPECT_EQ(entries.length(), 3 + 27);
    const auto entry = entries[0];
    Decimal price;
    // The price is handed out as mantissa and exponent without conversion: 4500250000000 × 10^-9
    // is 4500.25.
    ASSERT_TRUE(entry.entryPx(price));
    EXPECT_EQ(price.mantissa, 4500250000000);
    EXPECT_EQ(price.exponent, -9);
    int size = -1;
    // 0x7FFFFFFF is the null of this field. The getter returns false and leaves the caller's
    // variable alone, hence the -1 before and after.
    EXPECT_FALSE(entry.entrySize(size));
    EXPECT_EQ(size, -1);
    EXPECT_EQ(entry.securityId(), 7001);
    EXPECT_EQ(entry.rptSeq(), 42u);
    int orders = 0;
    EXPECT_TRUE(entry.numberOfOrders(orders));
    EXPECT_EQ(orders, 3);
    EXPECT_EQ(entry.priceLevel(), 2);
    EXPECT_EQ(entry.updateAction(), UpdateAction::Overlay);
    EXPECT_EQ(entry.entryType(), EntryTypeBook::ImpliedBid);

    const auto orderIds = book.orderIds();
    // The count sits in the last of the 8 header bytes. Taken from the third byte, as in the
    // 3-byte header, it would be 0xEE, 238 entries.
    EXPECT_EQ(orderIds.count(), 0);
    // An empty group still occupies its header, so its length is 8 and not 0.
    EXPECT_EQ(orderIds.length(), 8);
    EXPECT_EQ(orderIds.begin(), orderIds.end());

    ++it;
    EXPECT_EQ(it, packet.end());
}

TEST(Framing, EntriesStepByTheWireEntrySize)
{
    // Entries of 40 bytes: the 13 bytes past the fields are skipped.
    SbeEncoder e;
    // The all-ones bytes fill 32 to 39 of an entry. A step of 27 would take the second SecurityID
    // from byte 39, inside that filling, instead of from byte 52 (40 + 12).
    e.message(46, 11).group(40, 3);
    for (int i = 0; i < 3; ++i)
        e.entry().set<std::int32_t>(12, 100 + i).set<std::uint8_t>(24, static_cast<std::uint8_t>(i)).set<std::uint64_t>(
            32, 0xFFFFFFFFFFFFFFFFull);
    e.group8(22, 2).entry().set<std::uint64_t>(0, 77).entry().set<std::uint64_t>(0, 78);
    const std::vector<char> bytes = e.packet();
    const Packet packet(bytes.data(), bytes.size());
    const BookView book = typify<BookView>(*packet.begin());

    std::vector<int> ids;
    for (const auto entry : book.entries())
        ids.push_back(entry.securityId());
    EXPECT_EQ(ids, (std::vector<int> {100, 101, 102}));
    EXPECT_EQ(book.entries()[2].priceLevel(), 2);
    EXPECT_EQ(book.entries()[1].size(), 40);
    EXPECT_EQ(book.entries()[1].version(), 9);
    EXPECT_EQ(book.orderIds()[1].orderId(), 78u);
    EXPECT_EQ(book.orderIds().length(), 8 + 2 * 22);

    try
    {
        // Valid indexes are 0 to 2. An index equal to the count throws std::out_of_range, which is
        // a logic_error and so distinct from the runtime_error used for malformed bytes.
        book.entries()[3];
        FAIL() << "entry 3 of 3 was handed out";
    }
    catch (const std::out_of_range& error)
    {
        EXPECT_STREQ(error.what(), "Cannot access entry 3 of repeating group because it holds 3 entries. ");
    }
}

TEST(Framing, EveryTruncatedPacketIsRefused)
{
    // The first message takes 120 bytes with its prefix and the second 112, so the packet is 12 +
    // 120 + 112 = 244 bytes long.
    const std::vector<char> full = [] {
        SbeEncoder e(9, 9);
        appendBook(e, 2, 1);
        return appendBook(e, 1, 2).packet();
    }();
    ASSERT_EQ(walk(full), "");
    // Cuts between messages leave whole packets.
    const std::size_t firstEnd = packetHeaderSize + loadLittleEndian<std::uint16_t>(full.data() + packetHeaderSize);
    // The prefix counts itself, so adding it to the 12-byte header gives the end of the first
    // message, 132. Cuts at 12 and at 132 leave zero and one whole messages and are accepted; the
    // other lengths below 244 must be refused.
    for (std::size_t length = 0; length < full.size(); ++length)
    {
        SCOPED_TRACE(length);
        const std::vector<char> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string text = walk(cut);
        if (length == packetHeaderSize || length == firstEnd)
            EXPECT_EQ(text, "");
        else
            EXPECT_NE(text, "");
    }
}

TEST(Framing, EveryTruncatedMessageIsRefused)
{
    SbeEncoder e;
    appendBook(e, 2, 2);
    const std::vector<char> full = e.messageBytes();
    // The full message has 142 bytes. Below 19 the header or the root does not fit, from 19 to 85
    // the price group is cut, and from 86 to 141 the order group. The buffer keeps its full
    // length, so it is the size argument that has to be respected.
    for (std::size_t size = 0; size < full.size(); ++size)
    {
        SCOPED_TRACE(size);
        EXPECT_THROW(
            {
                const BinaryMessage message(full.data(), static_cast<unsigned short>(size));
                const BookView book = typify<BookView>(message);
                book.entries();
                book.orderIds();
            },
            std::runtime_error);
    }
}

TEST(Framing, ShortEntriesThatDoNotFitAreARepeatingGroupError)
{
    // Entries below their minimum size are refused, but entries that do not
    // fit at all are the repeating-group error, whichever the entry size.
    struct Case
    {
        const char* name;
        std::vector<char> (*bytes)();
        std::string expected;
    };
    // In the first case 5 entries of 20 bytes need 100 bytes and 20 are present, so the fit is
    // judged before the entry size. In the last, the empty price group of size 3 is accepted and
    // the 400 bytes announced for orders are not there.
    const Case cases[] = {
        {"short price entries beyond the message",
         [] { return SbeEncoder().message(46, 11).group(20, 5).entry().packet(); }, kGroupError},
        {"short price entries inside the message",
         [] { return SbeEncoder().message(46, 11).group(20, 1).entry().group8(24, 0).packet(); },
         notEnoughData("IncrementalRefreshBook46.Entry")},
        {"short empty price group, short order entries beyond the message",
         [] { return SbeEncoder().message(46, 11).group(3, 0).group8(10, 40).entry().packet(); }, kGroupError},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.bytes()), c.expected);
    }
}

TEST(Framing, IteratorsCompareByPosition)
{
    SbeEncoder e;
    appendBook(e, 1, 0);
    appendBook(e, 2, 1);
    const std::vector<char> bytes = e.packet();
    const Packet packet(bytes.data(), bytes.size());
    BinaryMessageIterator a = packet.begin();
    BinaryMessageIterator b = packet.begin();
    EXPECT_TRUE(a == b);
    // A position points at the size prefix of a message, not at its header.
    EXPECT_EQ(a.position(), bytes.data() + packetHeaderSize);
    ++a;
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a != packet.end());
    ++b;
    EXPECT_TRUE(a == b);
    EXPECT_NO_THROW(a.validate());
    EXPECT_EQ((*a).templateId(), 46);
    ++a;
    // Stepping past the last message lands exactly on the end of the buffer, which compares equal
    // to end() and still validates.
    EXPECT_TRUE(a == packet.end());
    EXPECT_EQ(a.position(), bytes.data() + bytes.size());
    EXPECT_NO_THROW(a.validate());
}

}
