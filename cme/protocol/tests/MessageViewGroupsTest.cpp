// The repeating groups of a message: taken in order or alone they cover the
// same bytes and refuse the same damage; a cut-off group leaves the entries
// before it readable.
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

// The bytes a group covers, as one value to compare: where its entries
// start, how many there are, how long each is, header plus entries, and the
// schema version the entries carry.
template <typename Group>
std::string extent(const Group& group, const std::vector<char>& bytes)
{
    const char* first = group.empty() ? nullptr : group[0].data();
    return std::to_string(first == nullptr ? -1 : first - bytes.data()) + "/" + std::to_string(group.count()) + "x"
        + std::to_string(group.entrySize()) + "/" + std::to_string(group.length()) + "/v"
        + std::to_string(group.version());
}

// A book refresh of template 46 with `entries` price entries of
// `entrySize` bytes and `orders` order entries of `orderSize` bytes.
std::vector<char> bookMessage(std::uint8_t entries, std::uint8_t orders, std::uint16_t entrySize = 32,
                              std::uint16_t orderSize = 24)
{
    SbeEncoder e;
    e.message(46, 11).group(entrySize, entries);
    for (std::uint8_t i = 0; i < entries; ++i)
        e.entry().set<std::int32_t>(12, 7000 + i);
    e.group8(orderSize, orders);
    for (std::uint8_t i = 0; i < orders; ++i)
    {
        e.entry();
        if (orderSize >= 8)
            e.set<std::uint64_t>(0, 900u + i);
    }
    return e.messageBytes();
}

TEST(MessageViews, GroupsTakenInOrderAreTheGroupsTakenAlone)
{
    struct Case
    {
        const char* name;
        std::uint8_t entries;
        std::uint8_t orders;
        std::uint16_t entrySize;
    };
    const Case cases[] = {
        {"both empty", 0, 0, 32},
        {"one price entry, no order", 1, 0, 32},
        {"three price entries, two orders", 3, 2, 32},
        {"entries longer than read", 2, 1, 45},
        {"empty entries shorter than read", 0, 3, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<char> bytes = bookMessage(c.entries, c.orders, c.entrySize);
        const auto book = view<IncrementalRefreshBook46>(bytes);
        const auto entries = book.entries();
        const auto orders = book.orderIds(entries);
        EXPECT_EQ(extent(orders, bytes), extent(book.orderIds(), bytes));
        EXPECT_EQ(orders.count(), c.orders);
        for (std::uint8_t i = 0; i < c.orders; ++i)
            EXPECT_EQ(orders[i].orderId(), 900u + i);
        // A copy of the group leads to the same place.
        const auto copy = entries;
        EXPECT_EQ(extent(book.orderIds(copy), bytes), extent(orders, bytes));
    }

    // Six groups, each taken from the one before.
    const std::vector<char> option = [] {
        SbeEncoder e;
        e.message(55, 213);
        e.group(9, 2).entry().entry();
        e.group(4, 1).entry().setText(0, "GBX", 3);
        e.group(4, 0);
        e.group(5, 3).entry().entry().entry();
        e.group(24, 1).entry().set<std::int32_t>(0, 11);
        e.group(24, 2).entry().entry().set<std::int32_t>(0, 12);
        return e.messageBytes();
    }();
    const auto definition = view<InstrumentDefinitionOption55>(option);
    const auto events = definition.events();
    const auto feedTypes = definition.feedTypes(events);
    const auto instAttrib = definition.instAttrib(feedTypes);
    const auto lotTypeRules = definition.lotTypeRules(instAttrib);
    const auto underlyings = definition.underlyings(lotTypeRules);
    const auto related = definition.relatedInstruments(underlyings);
    EXPECT_EQ(extent(feedTypes, option), extent(definition.feedTypes(), option));
    EXPECT_EQ(extent(instAttrib, option), extent(definition.instAttrib(), option));
    EXPECT_EQ(extent(lotTypeRules, option), extent(definition.lotTypeRules(), option));
    EXPECT_EQ(extent(underlyings, option), extent(definition.underlyings(), option));
    EXPECT_EQ(extent(related, option), extent(definition.relatedInstruments(), option));
    EXPECT_EQ(feedTypes[0].feedType().str(), "GBX");
    EXPECT_EQ(underlyings[0].underlyingSecurityId(), 11);
    EXPECT_EQ(related[1].relatedSecurityId(), 12);
}

TEST(MessageViews, AGroupOfAnotherMessageIsNotFollowed)
{
    // Handing over a group of the wrong message gives this message's group,
    // found by the walk from its root, not a position in the other message.
    const std::vector<char> first = bookMessage(3, 1);
    const std::vector<char> second = bookMessage(1, 2);
    const auto a = view<IncrementalRefreshBook46>(first);
    const auto b = view<IncrementalRefreshBook46>(second);
    const auto orders = b.orderIds(a.entries());
    EXPECT_EQ(extent(orders, second), extent(b.orderIds(), second));
    EXPECT_EQ(orders.count(), 2);
    EXPECT_EQ(orders[1].orderId(), 901u);

    // A shorter view over the same bytes is another message too.
    const std::vector<char> bytes = bookMessage(1, 1);
    const auto whole = view<IncrementalRefreshBook46>(bytes);
    const auto cut = typify<IncrementalRefreshBook46>(
        BinaryMessage(bytes.data(), static_cast<unsigned short>(bytes.size() - 24)));
    EXPECT_EQ(failure([&] { cut.orderIds(whole.entries()); }), kGroupError);
}

TEST(MessageViews, EntriesBeforeACutOffGroupStayReadable)
{
    // The first group fits and the header of the second is cut off: the
    // first is taken and read whole, the second is refused when it is taken.
    for (const std::size_t kept : {0, 1, 7})
    {
        SCOPED_TRACE(kept);
        SbeEncoder e;
        e.message(46, 11).group(32, 2).entry().set<std::int32_t>(12, 7001).entry().set<std::int32_t>(12, 7002);
        if (kept != 0)
            e.entry(kept);
        const std::vector<char> bytes = e.messageBytes();
        const auto book = view<IncrementalRefreshBook46>(bytes);
        const auto entries = book.entries();
        ASSERT_EQ(entries.count(), 2);
        EXPECT_EQ(entries.length(), 3 + 2 * 32);
        std::vector<int> ids;
        for (const auto entry : entries)
            ids.push_back(entry.securityId());
        EXPECT_EQ(ids, (std::vector<int> {7001, 7002}));
        EXPECT_EQ(failure([&] { book.orderIds(entries); }), kGroupError);
        EXPECT_EQ(failure([&] { book.orderIds(); }), kGroupError);
    }
}

TEST(MessageViews, GroupsTakenInOrderRefuseWhatGroupsTakenAloneRefuse)
{
    struct Case
    {
        const char* name;
        std::vector<char> (*bytes)();
        std::string expected;
    };
    const Case cases[] = {
        {"second header missing", [] { return SbeEncoder().message(46, 11).group(32, 0).messageBytes(); },
         kGroupError},
        {"second header cut short",
         [] { return SbeEncoder().message(46, 11).group(32, 0).raw({24, 0, 0, 0, 0}).messageBytes(); }, kGroupError},
        {"order entries beyond the message",
         [] { return SbeEncoder().message(46, 11).group(32, 0).group8(24, 2).entry().messageBytes(); }, kGroupError},
        {"order entries shorter than read", [] { return bookMessage(0, 1, 32, 21); },
         notEnoughData("IncrementalRefreshBook46.OrderIDEntry")},
        {"order entry size 0 with entries", [] { return bookMessage(1, 3, 32, 0); },
         notEnoughData("IncrementalRefreshBook46.OrderIDEntry")},
        {"short order entries beyond the message",
         [] { return SbeEncoder().message(46, 11).group(32, 0).group8(21, 9).entry().messageBytes(); }, kGroupError},
        {"entries, then the second header missing",
         [] { return SbeEncoder().message(46, 11).group(32, 2).entry().entry().messageBytes(); }, kGroupError},
        {"entries, then the second header cut short",
         [] { return SbeEncoder().message(46, 11).group(32, 1).entry().raw({24, 0, 0, 0, 0, 0, 0}).messageBytes(); },
         kGroupError},
        {"entries one byte beyond the message",
         [] { return SbeEncoder().message(46, 11).group(32, 1).entry(31).messageBytes(); }, kGroupError},
        {"entries, then an empty second group", [] { return bookMessage(3, 0); }, ""},
        {"entries, then a second header with no room for its entries",
         [] { return SbeEncoder().message(46, 11).group(32, 1).entry().group8(24, 1).messageBytes(); }, kGroupError},
        {"well formed", [] { return bookMessage(2, 2); }, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<char> bytes = c.bytes();
        const auto book = view<IncrementalRefreshBook46>(bytes);
        EXPECT_EQ(failure([&] { book.orderIds(book.entries()); }), c.expected);
        EXPECT_EQ(failure([&] { book.orderIds(); }), c.expected);
    }
}

}
