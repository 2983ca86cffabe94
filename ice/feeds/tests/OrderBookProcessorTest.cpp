/*
 * Drives an order book processor through a BookHarness and compares, line by line, what its
 * listeners hear and what the books then hold. Price-level books are changed by position,
 * full-order-depth books by order id, and both share the gate that decides which snapshots and
 * live messages count. Most tests are tables: set up a book, empty the recorder, run one action,
 * compare. Since take() also empties the recorder, its place in a test decides which lines belong
 * to the action. A block end reports the books touched since the one before it, so setup steps
 * have to be closed off with one as well.
 */
#include "ice/feeds/OrderBookProcessor.h"

#include "ice/feeds/tests/support/BookRecorder.h"

#include "ice/protocol/Error.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Lines = std::vector<std::string>;
using Testing::BookHarness;
using Testing::levelsText;
using Spec = BookHarness::OrderSpec;

constexpr Side::Enum BID = Side::Bid;
constexpr Side::Enum OFFER = Side::Offer;

// A plain order: not implied, no RFQ.
Spec bid(std::int64_t orderId, std::int64_t price, std::int32_t qty, Side::Enum side = BID)
{
    return Spec {orderId, side, price, qty, false, false};
}

Spec offer(std::int64_t orderId, std::int64_t price, std::int32_t qty)
{
    return bid(orderId, price, qty, OFFER);
}

// Levels are written as price:quantity/orders, best first, with "-" for an empty level. The
// harness adds quantity 10 in one order unless told otherwise, so "100:10/1" is a plain add at
// 100.
TEST(OrderBookProcessor, PriceLevelMessagesByPosition)
{
    struct Case
    {
        const char* name;
        std::uint64_t depth;
        bool trackTopOfTheBookOnly;
        std::vector<std::int64_t> bidPrices; // added at positions 1, 2, ... first
        std::function<void(BookHarness&)> act;
        const char* bids;
        const char* offers;
        Lines lines;
    };
    // In the first row the book is full at depth 5: adding 101 at position 1 shifts 100 to 97 down
    // one place and 96 falls off the end. The change lines carry price, quantity and order count,
    // and a delete is reported as the removed price with 0 and 0.
    const Case cases[] = {
        {"an add at 1 of a full book moves every level down and drops the last", 5, false, {100, 99, 98, 97, 96},
         [](BookHarness& h) { h.add(7, BID, 1, 101, 12, 2); }, "101:12/2 100:10/1 99:10/1 98:10/1 97:10/1", "",
         {"AddPriceLevel 7", "change 7 Bid 101 12 2"}},
        {"an add in the middle", 5, false, {100, 98, 96}, [](BookHarness& h) { h.add(7, BID, 2, 99); },
         "100:10/1 99:10/1 98:10/1 96:10/1", "", {"AddPriceLevel 7", "change 7 Bid 99 10 1"}},
        {"an add beyond the depth leaves the book but is reported", 5, false, {100, 99, 98, 97, 96},
         [](BookHarness& h) { h.add(7, BID, 6, 95); }, "100:10/1 99:10/1 98:10/1 97:10/1 96:10/1", "",
         {"AddPriceLevel 7", "change 7 Bid 95 10 1"}},
        {"an add past the end fills the gap with empty levels", 5, false, {100, 99},
         [](BookHarness& h) { h.add(7, BID, 4, 95); }, "100:10/1 99:10/1 - 95:10/1", "",
         {"AddPriceLevel 7", "change 7 Bid 95 10 1"}},
        {"a change replaces the level at its position", 5, false, {100, 99, 98},
         [](BookHarness& h) { h.change(7, BID, 2, 99, 4, 3); }, "100:10/1 99:4/3 98:10/1", "",
         {"ChangePriceLevel 7", "change 7 Bid 99 4 3"}},
        {"a change beyond the levels adds at its position", 5, false, {100},
         [](BookHarness& h) { h.change(7, BID, 3, 97); }, "100:10/1 - 97:10/1", "",
         {"ChangePriceLevel 7", "change 7 Bid 97 10 1"}},
        {"a change beyond the depth is reported only", 2, false, {100, 99},
         [](BookHarness& h) { h.change(7, BID, 3, 98); }, "100:10/1 99:10/1", "",
         {"ChangePriceLevel 7", "change 7 Bid 98 10 1"}},
        {"a delete moves the deeper levels up and reports the removed price", 5, false, {100, 99, 98},
         [](BookHarness& h) { h.remove(7, BID, 1); }, "99:10/1 98:10/1", "",
         {"DeletePriceLevel 7", "change 7 Bid 100 0 0"}},
        {"a delete of the last level", 5, false, {100, 99, 98}, [](BookHarness& h) { h.remove(7, BID, 3); },
         "100:10/1 99:10/1", "", {"DeletePriceLevel 7", "change 7 Bid 98 0 0"}},
        {"a delete beyond the levels removes and reports nothing", 5, false, {100},
         [](BookHarness& h) { h.remove(7, BID, 3); }, "100:10/1", "", {"DeletePriceLevel 7"}},
        {"offer levels and any side but Bid go to the offer side", 5, false, {},
         [](BookHarness& h) {
             h.add(7, OFFER, 1, 101);
             // A side that is neither Bid nor Offer lands among the offers, and the change is
             // reported as Offer too.
             h.add(7, Side::Undefined, 2, 102);
         },
         "", "101:10/1 102:10/1", {"AddPriceLevel 7", "change 7 Offer 101 10 1", "AddPriceLevel 7", "change 7 Offer 102 10 1"}},
        {"top of book only: position 2 is passed on and touches, nothing changes", 5, true, {100},
         [](BookHarness& h) {
             // Add, change and delete at position 2 reach the message listener but neither alter
             // the book nor produce a change line. The block end checked below still names market
             // 7.
             h.add(7, BID, 2, 99);
             h.change(7, BID, 2, 99);
             h.remove(7, BID, 2);
         },
         "100:10/1", "", {"AddPriceLevel 7", "ChangePriceLevel 7", "DeletePriceLevel 7"}},
        {"top of book only: position 1 applies", 1, true, {100}, [](BookHarness& h) { h.add(7, BID, 1, 101, 3, 1); },
         "101:3/1", "", {"AddPriceLevel 7", "change 7 Bid 101 3 1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BookHarness h(true, c.trackTopOfTheBookOnly);
        h.levelBook(7, c.depth);
        // Positions count from 1, hence the index plus one.
        for (std::size_t i = 0; i < c.bidPrices.size(); ++i)
            h.add(7, BID, static_cast<int>(i) + 1, c.bidPrices[i]);
        // Closes the block of the setup, so that the block end after the action lists just what
        // the action touched.
        h.blockEnd();
        h.recorder.take();

        c.act(h);
        EXPECT_EQ(h.recorder.take(), c.lines);
        EXPECT_EQ(levelsText(h.view(7).bids()), c.bids);
        EXPECT_EQ(levelsText(h.view(7).offers()), c.offers);
        h.blockEnd();
        // Expected for every row, including those that leave the levels as they were, such as a
        // delete beyond the last level: a message that gets through touches its book even when
        // nothing changes.
        EXPECT_EQ(h.recorder.take(), (Lines {"updated 7", "blockEnd 3 [7]"}));
    }
}

TEST(OrderBookProcessor, PositionsBelowOneAreRefusedBeforeAnythingHappens)
{
    struct Case
    {
        const char* name;
        int position;
        std::function<void(BookHarness&, int)> act;
    };
    const Case cases[] = {
        {"add at 0", 0, [](BookHarness& h, int p) { h.add(7, BID, p, 99); }},
        {"add at -1", -1, [](BookHarness& h, int p) { h.add(7, BID, p, 99); }},
        {"change at -128", -128, [](BookHarness& h, int p) { h.change(7, BID, p, 99); }},
        {"delete at 0", 0, [](BookHarness& h, int p) { h.remove(7, BID, p); }},
        {"snapshot level at 0", 0,
         [](BookHarness& h, int p) {
             // A snapshot level needs a book that is loading. The reset empties the complete book
             // and the snapshot announces two entries, so it is still loading when the bad
             // position arrives. The recorder is emptied in between, because those two steps leave
             // lines of their own.
             h.processor->reset();
             h.snapshot(7, 2, 0);
             h.recorder.take();
             h.snapshotLevel(7, BID, p, 99);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BookHarness h;
        h.levelBook(7, 5);
        h.add(7, BID, 1, 100);
        h.blockEnd();
        h.recorder.take();
        const std::string before = levelsText(h.view(7).bids());
        try
        {
            c.act(h, c.position);
            FAIL() << "no exception";
        }
        catch (const Error& e)
        {
            EXPECT_EQ(e.code, KnownErrors::BadMessage);
            const std::string text = e.what();
            // The error has to name position, market and side, so that a bad message can be traced
            // to its book.
            EXPECT_NE(text.find("position " + std::to_string(c.position)), std::string::npos) << text;
            EXPECT_NE(text.find("marketId 7"), std::string::npos) << text;
            EXPECT_NE(text.find("side Bid"), std::string::npos) << text;
        }
        // Not even the message line is recorded, so the position is checked before any listener is
        // called.
        EXPECT_EQ(h.recorder.take(), Lines {});
        // The snapshot row leaves the book reset and loading, so its levels from before cannot be
        // compared.
        if (h.processor->state() == BookState::Complete)
        {
            EXPECT_EQ(levelsText(h.view(7).bids()), before);
        }
        h.blockEnd();
        // The empty list shows that a refused message does not touch its book.
        EXPECT_EQ(h.recorder.take(), Lines {"blockEnd 3 []"});
    }
}

// A modification is carried out as a removal followed by an addition, and each half is reported.
// With orders of 5 and 7 at 100, changing the 5 to 3 first gives 7 in 1 order and then 10 in 2. A
// move to another price works the same way, with one line for each price.
TEST(OrderBookProcessor, FullOrderDepthReports)
{
    struct Case
    {
        const char* name;
        bool trackTopOfTheBookOnly;
        std::function<void(BookHarness&)> before;
        std::function<void(BookHarness&)> act;
        Lines changes;
        const char* bids;
        const char* offers;
    };
    const auto none = [](BookHarness&) {};
    const Case cases[] = {
        {"two new bid orders at one price", false, none,
         [](BookHarness& h) {
             h.put(7, bid(1, 100, 5));
             h.put(7, bid(2, 100, 7));
         },
         {"change 7 Bid 100 5 1", "change 7 Bid 100 12 2"}, "100:12/2", ""},
        {"a modification at the same price", false,
         [](BookHarness& h) {
             h.put(7, bid(1, 100, 5));
             h.put(7, bid(2, 100, 7));
         },
         [](BookHarness& h) { h.put(7, bid(1, 100, 3)); }, {"change 7 Bid 100 7 1", "change 7 Bid 100 10 2"},
         "100:10/2", ""},
        {"a move to another price", false, [](BookHarness& h) { h.put(7, bid(1, 100, 5)); },
         [](BookHarness& h) { h.put(7, bid(1, 101, 5)); }, {"change 7 Bid 100 0 0", "change 7 Bid 101 5 1"},
         "101:5/1", ""},
        {"an RFQ order has no level", false, none, [](BookHarness& h) { h.put(7, Spec {1, BID, 100, 5, false, true}); },
         {}, "", ""},
        {"an order of quantity 0 has no level", false, none, [](BookHarness& h) { h.put(7, bid(1, 100, 0)); }, {},
         "", ""},
        {"an order of negative quantity has no level", false, none, [](BookHarness& h) { h.put(7, bid(1, 100, -5)); },
         {}, "", ""},
        {"an order without a price has no level", false, none,
         [](BookHarness& h) { h.put(7, bid(1, Rational::NO_VALUE, 5)); }, {}, "", ""},
        {"an order of quantity 0 modified to 5 joins its level", false, [](BookHarness& h) { h.put(7, bid(1, 100, 0)); },
         [](BookHarness& h) { h.put(7, bid(1, 100, 5)); }, {"change 7 Bid 100 5 1"}, "100:5/1", ""},
        {"an order modified to quantity 0 leaves its level", false,
         [](BookHarness& h) {
             h.put(7, bid(1, 100, 5));
             h.put(7, bid(2, 100, 7));
         },
         [](BookHarness& h) { h.put(7, bid(1, 100, 0)); }, {"change 7 Bid 100 7 1"}, "100:7/1", ""},
        {"an order turned into an RFQ leaves its level, and its deletion reports nothing more", false,
         [](BookHarness& h) { h.put(7, bid(1, 100, 5)); },
         [](BookHarness& h) {
             // The order stays known under its id but no longer counts towards a level, so the
             // deletion finds nothing to subtract and adds no second line.
             h.put(7, Spec {1, BID, 100, 5, false, true});
             h.erase(7, 1);
         },
         {"change 7 Bid 100 0 0"}, "", ""},
        {"level totals beyond the int32 range are summed exactly and shown clamped", false,
         [](BookHarness& h) { h.put(7, bid(1, 100, INT32_MAX)); },
         [](BookHarness& h) {
             // The exact totals are 4294967294, then 4294967296, then 2147483649 after the first
             // deletion, all shown as 2147483647. The last deletion leaves 2. Subtracting from a
             // stored clamped total would end below zero instead.
             h.put(7, bid(2, 100, INT32_MAX));
             h.put(7, bid(3, 100, 2));
             h.erase(7, 1);
             h.erase(7, 2);
         },
         {"change 7 Bid 100 2147483647 2", "change 7 Bid 100 2147483647 3", "change 7 Bid 100 2147483647 2",
          "change 7 Bid 100 2 1"},
         "100:2/1", ""},
        {"an implied order", false, [](BookHarness& h) { h.put(7, bid(1, 100, 6)); },
         [](BookHarness& h) { h.put(7, Spec {2, BID, 100, 4, true, false}); }, {"change 7 Bid 100 10 2"},
         "100:10/2+4/1", ""},
        {"orders of 5 and 7, the 5 deleted", false,
         [](BookHarness& h) {
             h.put(7, bid(1, 100, 5));
             h.put(7, bid(2, 100, 7));
         },
         [](BookHarness& h) { h.erase(7, 1); }, {"change 7 Bid 100 7 1"}, "100:7/1", ""},
        {"a trade removes the resting order of its id whole", false,
         [](BookHarness& h) {
             h.put(7, bid(1, 100, 5));
             h.put(7, bid(2, 100, 7));
         },
         [](BookHarness& h) { h.trade(7, 2); }, {"change 7 Bid 100 5 1"}, "100:5/1", ""},
        {"deleting an unknown order changes nothing", false, [](BookHarness& h) { h.put(7, bid(1, 100, 5)); },
         [](BookHarness& h) {
             h.erase(7, 9);
             h.trade(7, 9);
         },
         {}, "100:5/1", ""},
        {"one id on both sides: a delete reports the bid, then the offer", false,
         [](BookHarness& h) {
             // Ids are kept separately for each side, so the second order does not replace the
             // first, and one delete has to search both sides.
             h.put(7, bid(1, 100, 5));
             h.put(7, offer(1, 101, 6));
         },
         [](BookHarness& h) { h.erase(7, 1); }, {"change 7 Bid 100 0 0", "change 7 Offer 101 0 0"}, "", ""},
        {"offers at 101, 100, 102 are viewed lowest first, bids highest first", false, none,
         [](BookHarness& h) {
             for (std::int64_t price : {101, 100, 102})
             {
                 h.put(7, offer(price, price, 1));
                 // Adding 1000 keeps the bid ids apart from the offer ids. The changes come in the
                 // order of arrival, while the views are sorted.
                 h.put(7, bid(price + 1000, price, 2));
             }
         },
         {"change 7 Offer 101 1 1", "change 7 Bid 101 2 1", "change 7 Offer 100 1 1", "change 7 Bid 100 2 1",
          "change 7 Offer 102 1 1", "change 7 Bid 102 2 1"},
         "102:2/1 101:2/1 100:2/1", "100:1/1 101:1/1 102:1/1"},
        {"top of book only: the first order and a better price are not reported", true, none,
         [](BookHarness& h) {
             // A price that becomes the best only through the order itself is not reported. The
             // book still holds both levels, unlike a price-level book, where the same setting
             // keeps position 2 out.
             h.put(7, bid(1, 100, 5));
             h.put(7, bid(2, 101, 5));
         },
         {}, "101:5/1 100:5/1", ""},
        {"top of book only: changes at the best level are reported, deeper ones not", true,
         [](BookHarness& h) {
             h.put(7, bid(1, 100, 5));
             h.put(7, bid(2, 101, 5));
         },
         [](BookHarness& h) {
             // The best price is 101 throughout: the first order raises it to 7 in 2 orders and
             // the deletion lowers it to 2 in 1. The order at 100 changes its level to 7 in 2
             // orders silently.
             h.put(7, bid(3, 101, 2));
             h.put(7, bid(4, 100, 2));
             h.erase(7, 2);
         },
         {"change 7 Bid 101 7 2", "change 7 Bid 101 2 1"}, "101:2/1 100:7/2", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BookHarness h(true, c.trackTopOfTheBookOnly);
        h.orderBook(7);
        c.before(h);
        // Drops the lines of the setup, so that the comparison starts with the action.
        h.recorder.take();
        c.act(h);
        // Compares the change lines alone; the message lines are left out of this table.
        EXPECT_EQ(h.recorder.takeChanges(), c.changes);
        EXPECT_EQ(levelsText(h.view(7).bids()), c.bids);
        EXPECT_EQ(levelsText(h.view(7).offers()), c.offers);
    }
}

TEST(OrderBookProcessor, OrderArraysFollowTheOrderOfAdditionAndModification)
{
    BookHarness h;
    h.orderBook(7);
    h.put(7, bid(1, 100, 5));
    h.put(7, bid(2, 99, 6));
    h.put(7, bid(3, 101, 7));
    // The modification takes order 1 out of its place and appends it again, which gives 2, 3, 1.
    // Sorting by price would give 3, 1, 2, so the array must not be read as a price ranking.
    h.put(7, bid(1, 100, 8));
    const OrderBook::Orders& orders = h.view(7).bidOrders();
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].orderId, 2);
    EXPECT_EQ(orders[1].orderId, 3);
    EXPECT_EQ(orders[2].orderId, 1);
    EXPECT_EQ(orders[2].qty, 8);
    EXPECT_EQ(orders[2].entryDateTime, 10);
    EXPECT_EQ(orders[2].price.mantissa, 100);
    EXPECT_TRUE(h.view(7).offerOrders().empty());
}

TEST(OrderBookProcessor, AFullOrderDepthBookShowsEveryLevel)
{
    BookHarness h;
    h.orderBook(7);
    // Every order gets a price of its own, from 1000 down to 961, so 40 orders make 40 levels. The
    // last one, at index 39, is 1000 - 39 = 961.
    for (std::int64_t i = 0; i < 40; ++i)
        h.put(7, bid(i + 1, 1000 - i, 1));
    EXPECT_EQ(h.view(7).bids().size(), 40u);
    EXPECT_EQ(h.view(7).depth(), 40u);
    EXPECT_EQ(h.view(7).bids()[39].price.mantissa, 961);
}

// The steps of the scenarios below run on a harness with a price-level book
// of market 7 (depth 5) and a full-order-depth book of market 8, both waiting
// for their snapshots, and the first live sequence number 1000.
struct ProcessorScenario
{
    const char* name;
    std::function<void(BookHarness&)> act;
    // The whole record in order, with the processor's log lines in between, so a step that moves
    // ahead of another fails the comparison.
    Lines lines;
};

// Which snapshots and snapshot entries a book waiting for its snapshot
// takes, and which live messages and trades reach which book.
std::vector<ProcessorScenario> snapshotGateScenarios()
{
    return {
        {"a snapshot older than the first live message minus 1 is ignored, the next one accepted",
         [](BookHarness& h) {
             // With 1000 as the first live number, a snapshot must reach at least 999 to leave no
             // gap. 998 would miss message 999 and leaves no line at all.
             h.snapshot(7, 0, 998);
             h.snapshot(7, 0, 999);
         },
         {"MarketSnapshot 7", "state LoadingSnapshot", "Pending books count is 1"}},
        {"a snapshot announcing 2147483647 entries waits for them",
         [](BookHarness& h) { h.snapshot(7, INT32_MAX, 1200); }, {"MarketSnapshot 7", "state LoadingSnapshot"}},
        {"the lowest first live sequence number accepts the lowest snapshot",
         [](BookHarness& h) {
             // One less than the lowest int32 does not fit an int32. If the limit wrapped around
             // to 2147483647, this snapshot would be refused.
             h.processor->setFirstLiveMessageSequenceNumber(INT32_MIN);
             h.snapshot(7, 0, INT32_MIN);
         },
         {"MarketSnapshot 7", "state LoadingSnapshot", "Pending books count is 1"}},
        {"snapshots with no entries complete both books",
         [](BookHarness& h) {
             h.snapshot(7, 0, 1200);
             h.snapshot(8, 0, 1200);
         },
         {"MarketSnapshot 7", "state LoadingSnapshot", "Pending books count is 1", "MarketSnapshot 8",
          "Pending books count is 0", "state Complete"}},
        {"entries load a book, and a second snapshot or later entries are ignored",
         [](BookHarness& h) {
             // Two entries are announced, so the bid and the offer complete the book. The snapshot
             // at 1300 comes while it is loading; the level at 99 and the snapshot at 1400 come
             // after it is complete. None of these three leaves a line.
             h.snapshot(7, 2, 1200);
             h.snapshot(7, 2, 1300);
             h.snapshotLevel(7, BID, 1, 100);
             h.snapshotLevel(7, OFFER, 1, 101);
             h.snapshotLevel(7, BID, 2, 99);
             h.snapshot(7, 0, 1400);
         },
         {"MarketSnapshot 7", "state LoadingSnapshot", "MarketSnapshotPriceLevel 7", "change 7 Bid 100 10 1",
          "MarketSnapshotPriceLevel 7", "change 7 Offer 101 10 1", "Pending books count is 1"}},
        {"order entries load a full-order-depth book",
         [](BookHarness& h) {
             // Comes before any snapshot was accepted and is therefore ignored. The same order is
             // taken once the snapshot has begun, and the third entry exceeds the two announced.
             h.snapshotOrder(8, bid(1, 100, 5));
             h.snapshot(8, 2, 1200);
             h.snapshotOrder(8, bid(1, 100, 5));
             h.snapshotOrder(8, offer(2, 101, 6));
             h.snapshotOrder(8, offer(3, 101, 6));
         },
         {"MarketSnapshot 8", "state LoadingSnapshot", "MarketSnapshotOrder 8", "change 8 Bid 100 5 1",
          "MarketSnapshotOrder 8", "change 8 Offer 101 6 1", "Pending books count is 1"}},
        {"live messages at or below the snapshot's sequence number are dropped",
         [](BookHarness& h) {
             h.snapshot(7, 0, 1200);
             // The harness counts up before each message, so the two adds carry 1200 and 1201. The
             // first is already contained in the snapshot and the second is the first new one.
             h.sequenceNumber = 1199;
             h.add(7, BID, 1, 100);
             h.add(7, BID, 1, 101);
         },
         {"MarketSnapshot 7", "state LoadingSnapshot", "Pending books count is 1", "AddPriceLevel 7",
          "change 7 Bid 101 10 1"}},
        {"messages for books of the other kind or no book are dropped; a trade reaches a price-level book",
         [](BookHarness& h) {
             h.processor->markAllBooksAsComplete();
             // Marking the books complete first rules out the snapshot gate as the reason for the
             // drops. Market 8 has no price levels to address by position, market 9 has no book,
             // and market 7 keeps no orders. The trade on 7 changes no level but still touches the
             // book.
             h.add(8, BID, 1, 100);
             h.add(9, BID, 1, 100);
             h.put(7, bid(1, 100, 5));
             h.erase(7, 1);
             h.trade(9, 1);
             h.trade(7, 1);
             h.blockEnd();
         },
         {"Mark all books as complete", "state Complete", "Trade 7", "updated 7", "blockEnd 3 [7]"}},
        {"a trade below a full-order-depth book's snapshot is dropped",
         [](BookHarness& h) {
             h.snapshot(8, 0, 1200);
             h.trade(8, 1);
         },
         {"MarketSnapshot 8", "state LoadingSnapshot", "Pending books count is 1"}},
    };
}

// Bundles and blocks report each changed book once; a reset clears the
// books, ends a bundle and reports what it cleared; the whole set marked
// complete.
std::vector<ProcessorScenario> bundleBlockAndResetScenarios()
{
    return {
        {"a bundle marks its messages and reports each changed book once, in order of first change",
         [](BookHarness& h) {
             h.processor->markAllBooksAsComplete();
             h.bundle(StartOrEnd::Start);
             h.put(8, bid(1, 100, 5));
             h.add(7, BID, 1, 100);
             h.put(8, bid(2, 100, 5));
             // Book 8 changed twice but is reported once, ahead of 7 because it changed first. The
             // second end marker finds nothing collected and is passed on alone.
             h.bundle(StartOrEnd::End);
             h.add(7, BID, 1, 101);
             h.bundle(StartOrEnd::End);
         },
         {"Mark all books as complete", "state Complete", "BundleMarker S", "AddModifyOrder 8 bundled",
          "change 8 Bid 100 5 1", "AddPriceLevel 7 bundled", "change 7 Bid 100 10 1", "AddModifyOrder 8 bundled",
          "change 8 Bid 100 10 2", "BundleMarker E", "bundle 8", "bundle 7", "AddPriceLevel 7",
          "change 7 Bid 101 10 1", "BundleMarker E"}},
        {"a reset ends the bundle in progress: nothing after it is bundled with what came before",
         [](BookHarness& h) {
             // The bundle's end marker was lost in the gap that made the feed
             // reset its books.
             h.processor->markAllBooksAsComplete();
             h.bundle(StartOrEnd::Start);
             h.add(7, BID, 1, 100);
             h.processor->reset();
             h.snapshot(7, 1, 1200);
             h.snapshotLevel(7, BID, 1, 99);
             // Puts the next live message behind the snapshot at 1200; a lower number would be
             // dropped, and the bundle flag could not be checked.
             h.sequenceNumber = 1200;
             h.add(7, BID, 1, 101);
             // Leaves just the marker line, since the reset has emptied the list of changed books.
             h.bundle(StartOrEnd::End);
         },
         {"Mark all books as complete", "state Complete", "BundleMarker S", "AddPriceLevel 7 bundled",
          "change 7 Bid 100 10 1", "reset 7", "Reset all 2 books state to initial", "state Initial",
          "MarketSnapshot 7", "state LoadingSnapshot", "MarketSnapshotPriceLevel 7", "change 7 Bid 99 10 1",
          "Pending books count is 1", "AddPriceLevel 7", "change 7 Bid 101 10 1", "BundleMarker E"}},
        {"a block reports each touched book once in order of first touch, then its markets",
         [](BookHarness& h) {
             h.processor->markAllBooksAsComplete();
             // Creating this book already counts as its first touch, which is why 9 leads the list
             // although no message names it.
             h.processor->createPriceLevelBook(9, 5, 1, true);
             h.put(8, bid(1, 100, 5));
             h.add(7, BID, 1, 100);
             h.erase(8, 1);
             h.blockEnd(4);
             // The first block end has emptied the list, so a second one right after it reports no
             // market.
             h.blockEnd(4);
         },
         {"Mark all books as complete", "state Complete", "AddModifyOrder 8", "change 8 Bid 100 5 1",
          "AddPriceLevel 7", "change 7 Bid 100 10 1", "DeleteOrder 8", "change 8 Bid 100 0 0", "updated 9",
          "updated 8", "updated 7", "blockEnd 4 [9 8 7]", "blockEnd 4 []"}},
        {"a loaded snapshot touches its book when it holds something",
         [](BookHarness& h) {
             h.snapshot(7, 1, 1200);
             h.snapshotLevel(7, BID, 1, 100);
             // Completes with no entries, so market 8 is missing from the block's list although
             // its snapshot was accepted.
             h.snapshot(8, 0, 1200);
             h.blockEnd();
         },
         {"MarketSnapshot 7", "state LoadingSnapshot", "MarketSnapshotPriceLevel 7", "change 7 Bid 100 10 1",
          "Pending books count is 1", "MarketSnapshot 8", "Pending books count is 0", "state Complete", "updated 7",
          "blockEnd 3 [7]"}},
        {"reset clears the books, reports those that held something and returns to Initial; live messages still "
         "apply to a book waiting for its snapshot",
         [](BookHarness& h) {
             // Nothing is loaded yet and the state is already Initial, so neither a reset line for
             // a book nor a state line appears.
             h.processor->reset();
             h.processor->markAllBooksAsComplete();
             h.add(7, BID, 1, 100);
             h.processor->reset();
             h.put(8, bid(1, 100, 5));
             h.snapshot(8, 1, 1200);
             // Reuses the id of the live order above. A single change line shows that the snapshot
             // started from an empty book; otherwise the old order would first be taken off with a
             // line of 0 and 0.
             h.snapshotOrder(8, bid(1, 100, 5));
             h.processor->reset();
         },
         {"Reset all 2 books state to initial", "Mark all books as complete", "state Complete", "AddPriceLevel 7",
          "change 7 Bid 100 10 1", "reset 7", "Reset all 2 books state to initial", "state Initial",
          "AddModifyOrder 8", "change 8 Bid 100 5 1", "MarketSnapshot 8", "state LoadingSnapshot",
          "MarketSnapshotOrder 8", "change 8 Bid 100 5 1", "Pending books count is 1", "reset 8",
          "Reset all 2 books state to initial", "state Initial"}},
        {"marking all books complete twice reports once",
         [](BookHarness& h) {
             h.processor->markAllBooksAsComplete();
             // The log line is written again, but the state is already Complete and is not
             // announced a second time.
             h.processor->markAllBooksAsComplete();
         },
         {"Mark all books as complete", "state Complete", "Mark all books as complete"}},
    };
}

TEST(OrderBookProcessor, GateSnapshotsBundlesBlocksAndTheWholeSet)
{
    std::vector<ProcessorScenario> cases = snapshotGateScenarios();
    const std::vector<ProcessorScenario> bundlesBlocksAndResets = bundleBlockAndResetScenarios();
    cases.insert(cases.end(), bundlesBlocksAndResets.begin(), bundlesBlocksAndResets.end());
    for (const ProcessorScenario& c : cases)
    {
        SCOPED_TRACE(c.name);
        BookHarness h;
        // Sends the processor's log lines to the same recorder as the listener calls, which makes
        // their order relative to each other visible.
        Testing::LineLogger log(h.holder, h.recorder);
        h.processor->createPriceLevelBook(7, 5, 1, false);
        h.processor->createFullOrderDepthBook(8, 32, 1, false);
        h.processor->setFirstLiveMessageSequenceNumber(1000);
        // Matches the first live number, so live messages without a number of their own lie below
        // the snapshots at 1200.
        h.sequenceNumber = 1000;
        c.act(h);
        EXPECT_EQ(h.recorder.take(), c.lines);
    }
}

TEST(OrderBookProcessor, WithoutBookListenersTheBooksStayEmptyAndEverythingElseRuns)
{
    // With no book listener the change, updated and bundle lines are missing, while messages,
    // states and markers are still reported.
    BookHarness h(false);
    h.processor->createPriceLevelBook(7, 5, 1, false);
    h.processor->createFullOrderDepthBook(8, 32, 1, false);
    EXPECT_FALSE(h.processor->hasBookListeners());
    h.snapshot(7, 1, 0);
    h.snapshotLevel(7, BID, 1, 100);
    h.snapshot(8, 1, 0);
    h.snapshotOrder(8, bid(1, 100, 5));
    h.add(7, BID, 1, 101);
    h.put(8, bid(2, 100, 5));
    h.bundle(StartOrEnd::Start);
    h.add(7, BID, 1, 102);
    h.bundle(StartOrEnd::End);
    h.blockEnd();
    // Snapshot entries are counted even though nothing is stored, or the state would not reach
    // Complete. The block end still lists 7 and 8, so touching a market does not depend on its
    // book having content.
    EXPECT_EQ(h.recorder.take(),
              (Lines {"MarketSnapshot 7", "state LoadingSnapshot", "MarketSnapshotPriceLevel 7", "MarketSnapshot 8",
                      "MarketSnapshotOrder 8", "state Complete", "AddPriceLevel 7", "AddModifyOrder 8", "BundleMarker S",
                      "AddPriceLevel 7 bundled", "BundleMarker E", "blockEnd 3 [7 8]"}));
    EXPECT_TRUE(h.view(7).empty());
    EXPECT_TRUE(h.view(8).empty());
}

TEST(OrderBookProcessor, ASecondBookForAMarketIsRefused)
{
    BookHarness h;
    // Takes market 7 first; a market can have one book across both kinds, so the loop tries each
    // kind against it.
    h.processor->createFullOrderDepthBook(7, 32, 1, false);
    for (bool fullOrderDepth : {false, true})
    {
        SCOPED_TRACE(fullOrderDepth);
        try
        {
            if (fullOrderDepth)
                h.processor->createFullOrderDepthBook(7, 32, 1, false);
            else
                h.processor->createPriceLevelBook(7, 5, 1, false);
            FAIL() << "no exception";
        }
        catch (const DomainException& e)
        {
            EXPECT_EQ(e.message(), "Order book for marketId 7 has been already created");
        }
    }
    // The refusal comes before anything is registered: neither list has grown, and the pending
    // count is still 1. Counting a refused book would leave the processor waiting for a snapshot
    // that no book can take.
    EXPECT_EQ(h.processor->priceLevelBooks().size(), 0u);
    EXPECT_EQ(h.processor->fullOrderDepthBooks().size(), 1u);
    EXPECT_EQ(h.processor->pendingBooksCount(), 1u);
}

}
}
