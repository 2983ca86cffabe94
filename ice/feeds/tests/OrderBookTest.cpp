/*
 * Drives the read-only view of an order book through a fake holder backed by vectors. The view
 * asks the holder for an array when it is first read and keeps a non-empty answer until clearCache
 * drops it, so a test that edits the vectors after reading them must clear the cache before
 * reading again. Snapshots are separate copies that outlast such edits and refuse to be cleared.
 * The last two tests compare the exact text of records, changes and whole books.
 */
#include "ice/feeds/OrderBook.h"
#include "ice/feeds/OrderBookHolder.h"
#include "ice/feeds/OrderBookText.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace OrderBookTestLocal
{
namespace
{

// A book whose sides are plain vectors; counts how often the view asks for
// each array.
class FakeBook : public OrderBookHolder
{
public:
    explicit FakeBook(MarketId marketId)
        : OrderBookHolder(marketId)
    {
    }

    bool isBookEmpty() const override { return bids.empty() && offers.empty(); }
    // Depth is the level count of the longer side, so two bids and one offer give 2. It reads the
    // vectors directly, so it follows an edit even before clearCache.
    std::uint64_t getDepth() const override { return std::max(bids.size(), offers.size()); }

    void getPriceLevels(bool bidSide, OrderBook::PriceLevels& levels) const override
    {
        const std::vector<PriceLevel>& side = bidSide ? bids : offers;
        ++(bidSide ? bidLevelRequests : offerLevelRequests);
        // An empty side yields a default array instead of the vector's own pointer, because an
        // emptied vector can keep its storage and return a non-null data(), while the tests expect
        // null for an empty side.
        levels = side.empty() ? OrderBook::PriceLevels() : OrderBook::PriceLevels(side.data(), side.size());
    }

    void getOrders(bool bidSide, OrderBook::Orders& orders) const override
    {
        const std::vector<Order>& side = bidSide ? bidOrders : offerOrders;
        ++(bidSide ? bidOrderRequests : offerOrderRequests);
        orders = side.empty() ? OrderBook::Orders() : OrderBook::Orders(side.data(), side.size());
    }

    std::vector<PriceLevel> bids;
    std::vector<PriceLevel> offers;
    std::vector<Order> bidOrders;
    std::vector<Order> offerOrders;
    // Mutable because the const getters count their own calls.
    mutable int bidLevelRequests = 0;
    mutable int offerLevelRequests = 0;
    mutable int bidOrderRequests = 0;
    mutable int offerOrderRequests = 0;
};

// The mantissa is in hundredths: 1000 becomes 10.0 and 990 becomes 9.9. The implied fields keep
// their defaults, which the expected texts show as 0.
PriceLevel level(std::int64_t mantissa, std::int32_t qty, std::int16_t orderCount)
{
    PriceLevel result;
    result.price = Rational(mantissa, 100);
    result.qty = qty;
    result.orderCount = orderCount;
    return result;
}

// Prices use the same hundredths as level(). Fields not set here stay at their defaults and print
// as 0 or false.
Order order(std::int64_t orderId, std::int64_t mantissa, std::int32_t qty)
{
    Order result;
    result.orderId = orderId;
    result.price = Rational(mantissa, 100);
    result.qty = qty;
    return result;
}

template <typename Value> std::string builderTextOf(const Value& value)
{
    Util::TextBuilder builder;
    builder << value;
    return builder.text();
}

// toString appends to its argument, so the text starts out empty. The result is an independent
// string that can be compared after the book has changed.
std::string fullText(const OrderBook& book)
{
    std::string text;
    book.toString(text);
    return text;
}

TEST(OrderBookView, FetchesEachArrayOncePerChangeAndAsksAgainWhileEmpty)
{
    FakeBook book(7);
    book.bids = {level(1000, 5, 1), level(990, 3, 2)};
    book.bidOrders = {order(1, 1000, 5)};
    const OrderBook& view = book.book();

    // Three passes separate the two behaviours: the filled arrays are fetched once and then
    // reused, while the empty ones are requested again on each pass, giving counts of 1 and 3.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(view.bids().size(), 2u);
        EXPECT_EQ(view.bidOrders().size(), 1u);
        EXPECT_TRUE(view.offers().empty());
        EXPECT_TRUE(view.offerOrders().empty());
    }
    EXPECT_EQ(book.bidLevelRequests, 1);
    EXPECT_EQ(book.bidOrderRequests, 1);
    EXPECT_EQ(book.offerLevelRequests, 3);
    EXPECT_EQ(book.offerOrderRequests, 3);
    // This read is itself a request to the holder, which moves the offer count from 3 to 4.
    EXPECT_EQ(view.offers().data(), nullptr);
    EXPECT_EQ(book.offerLevelRequests, 4);

    // A change: the book empties the caches and the next request fetches the
    // new arrays.
    book.bids.push_back(level(980, 1, 1));
    book.offers = {level(1010, 4, 1)};
    // push_back may move the vector's storage, so the pointer handed out earlier must not be read
    // again before this call.
    book.clearCache();
    EXPECT_EQ(view.bids().size(), 3u);
    EXPECT_EQ(view.bids()[2].qty, 1);
    EXPECT_EQ(view.offers().size(), 1u);
    EXPECT_EQ(book.bidLevelRequests, 2);
    // Four requests while the side was empty, plus the one that now returns a level. Bids were
    // read twice since the clear but fetched only once, hence 2 above.
    EXPECT_EQ(book.offerLevelRequests, 5);

    EXPECT_EQ(view.marketId(), 7);
    EXPECT_EQ(view.depth(), 3u);
    EXPECT_FALSE(view.empty());
}

TEST(OrderBookView, SnapshotIsIndependentOfLaterChanges)
{
    FakeBook book(9);
    book.bids = {level(1000, 5, 1), level(990, 3, 2)};
    book.offers = {level(1010, 4, 1)};
    book.bidOrders = {order(1, 1000, 5)};
    book.offerOrders = {order(2, 1010, 4)};
    const std::string before = fullText(book.book());

    // The caller owns the snapshot and must delete it, here through unique_ptr.
    std::unique_ptr<OrderBook> snapshot(book.book().snapshot());
    // A different address shows that the snapshot holds its own levels and does not point into the
    // holder's vector.
    EXPECT_NE(snapshot->bids().data(), book.bids.data());

    // Each array changes in a different way, by being shortened, emptied or replaced, so a
    // snapshot still tied to the live book would give a different text below.
    book.bids = {level(1200, 1, 1)};
    book.offers.clear();
    book.bidOrders.clear();
    book.offerOrders = {order(3, 1300, 1), order(4, 1300, 2)};
    book.clearCache();

    // The full text covers the market, the depth and all four arrays in one comparison.
    EXPECT_EQ(fullText(*snapshot), before);
    EXPECT_EQ(snapshot->marketId(), 9);
    EXPECT_EQ(snapshot->depth(), 2u);
    EXPECT_FALSE(snapshot->empty());
    ASSERT_EQ(snapshot->bidOrders().size(), 1u);
    EXPECT_EQ(snapshot->bidOrders()[0].orderId, 1);

    // Deleting the snapshot leaves the live view as it is.
    snapshot.reset();
    EXPECT_EQ(book.book().bids().size(), 1u);
    EXPECT_EQ(book.book().offerOrders().size(), 2u);
    // One bid and no offers remain, so the live depth is 1 while the snapshot kept 2.
    EXPECT_EQ(book.book().depth(), 1u);
}

TEST(OrderBookView, SnapshotOfAnEmptyBookCopiesNothing)
{
    FakeBook book(3);
    std::unique_ptr<OrderBook> snapshot(book.book().snapshot());
    EXPECT_TRUE(snapshot->empty());
    EXPECT_EQ(snapshot->depth(), 0u);
    EXPECT_EQ(snapshot->bids().data(), nullptr);
    EXPECT_EQ(snapshot->offerOrders().data(), nullptr);
    EXPECT_EQ(fullText(*snapshot),
              "OrderBook [marketId=3; depth=0; bids: <Empty>; offers: <Empty>; bidOrders: <Empty>; offerOrders: <Empty>]");
}

TEST(OrderBookView, ClearCacheRefusesASnapshot)
{
    FakeBook book(1);
    book.bids = {level(1000, 5, 1)};
    std::unique_ptr<OrderBook> snapshot(book.book().snapshot());
    // Catching by hand allows the message to be checked as well as the type. Without an exception,
    // FAIL ends the test here.
    try
    {
        snapshot->impl().clearCache();
        FAIL() << "a snapshot's cache was cleared";
    }
    catch (const DomainException& e)
    {
        EXPECT_EQ(e.toString(), "Snapshot books can't be reset");
    }
    // The refused call must leave the snapshot's contents intact.
    EXPECT_EQ(snapshot->bids().size(), 1u);

    // The live view's own state clears.
    book.book().impl().clearCache();
    // Reads the stored array directly, because bids() on the view would fetch from the holder
    // again and return the one level.
    EXPECT_EQ(book.book().impl().bids.size(), 0u);
}

TEST(OrderBookView, RecordTexts)
{
    PriceLevel implied = level(12345, 10, 3);
    implied.impliedQty = 7;
    implied.impliedOrderCount = 2;
    // The id needs more than 32 bits, and the negative price -250/100 must print as -2.5.
    Order full = order(123456789012LL, -250, 40);
    full.entryDateTime = 1700000000123LL;
    full.seqWithinMs = 17;
    full.orderSequenceId = 5;
    full.isImplied = true;
    full.isRFQ = false;

    struct Case
    {
        const char* name;
        // Owns its text, since the builders return temporaries that a plain pointer would outlive.
        std::string text;
        const char* expected;
    };
    // Default records show that an unset price prints as NoValue, not as zero.
    const Case cases[] = {
        {"default level", builderTextOf(PriceLevel()),
         "PriceLevel [price=NoValue; qty=0; impliedQty=0; orderCount=0; impliedOrderCount=0]"},
        {"level", builderTextOf(implied),
         "PriceLevel [price=123.45; qty=10; impliedQty=7; orderCount=3; impliedOrderCount=2]"},
        {"default order", builderTextOf(Order()),
         "Order [orderId=0; entryDateTime=0; price=NoValue; qty=0; seqWithinMs=0; orderSequenceId=0; "
         "isImplied=false; isRFQ=false]"},
        {"order", builderTextOf(full),
         "Order [orderId=123456789012; entryDateTime=1700000000123; price=-2.5; qty=40; seqWithinMs=17; "
         "orderSequenceId=5; isImplied=true; isRFQ=false]"},
        {"bid change", OrderBookChange(Side::Bid, Rational(15, 10), 12, 2).toString(),
         "OrderBookChange[side=Bid, price=1.5, quantity=12, orderCount=2]"},
        {"offer change without price", OrderBookChange(Side::Offer, Rational(), 0, 0).toString(),
         "OrderBookChange[side=Offer, price=NoValue, quantity=0, orderCount=0]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(OrderBookView, BookTexts)
{
    FakeBook priceLevels(42);
    priceLevels.bids = {level(1000, 5, 1), level(990, 3, 2)};
    priceLevels.offers = {level(1010, 4, 1)};

    FakeBook fullDepth(43);
    fullDepth.bids = {level(1000, 5, 1)};
    fullDepth.bidOrders = {order(1, 1000, 5)};
    fullDepth.offerOrders = {order(2, 1010, 4), order(3, 1010, 6)};
    // The one offer level sums up the two orders above: 4 + 6 = 10 from 2 orders. Depth counts
    // levels, not orders, so this book prints depth=1.
    fullDepth.offers = {level(1010, 10, 2)};

    // The prefix must survive, which proves that brief appends instead of overwriting.
    std::string appended = "before|";
    priceLevels.book().brief(appended);
    // Both forms go into one string, so the expected text has the brief form directly after the
    // full one, with no separator.
    std::string twice;
    fullDepth.book().toString(twice);
    fullDepth.book().brief(twice);

    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
    };
    // Whole prices keep one decimal, so 1000/100 prints as 10.0. Streaming a pair of book pointer
    // and false gives the brief form, without the arrays.
    const Case cases[] = {
        {"price-level book, full", fullText(priceLevels.book()),
         "OrderBook [marketId=42; depth=2; bids: PriceLevel [price=10.0; qty=5; impliedQty=0; orderCount=1; "
         "impliedOrderCount=0], PriceLevel [price=9.9; qty=3; impliedQty=0; orderCount=2; impliedOrderCount=0]; "
         "offers: PriceLevel [price=10.1; qty=4; impliedQty=0; orderCount=1; impliedOrderCount=0]; "
         "bidOrders: <Empty>; offerOrders: <Empty>]"},
        {"brief appends", appended, "before|OrderBook [marketId=42; depth=2]"},
        {"pair with false", builderTextOf(std::make_pair(static_cast<const OrderBook*>(&priceLevels.book()), false)),
         "OrderBook [marketId=42; depth=2]"},
        {"full then brief", twice,
         "OrderBook [marketId=43; depth=1; bids: PriceLevel [price=10.0; qty=5; impliedQty=0; orderCount=1; "
         "impliedOrderCount=0]; offers: PriceLevel [price=10.1; qty=10; impliedQty=0; orderCount=2; "
         "impliedOrderCount=0]; bidOrders: Order [orderId=1; entryDateTime=0; price=10.0; qty=5; seqWithinMs=0; "
         "orderSequenceId=0; isImplied=false; isRFQ=false]; offerOrders: Order [orderId=2; entryDateTime=0; "
         "price=10.1; qty=4; seqWithinMs=0; orderSequenceId=0; isImplied=false; isRFQ=false], Order [orderId=3; "
         "entryDateTime=0; price=10.1; qty=6; seqWithinMs=0; orderSequenceId=0; isImplied=false; isRFQ=false]]"
         "OrderBook [marketId=43; depth=1]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

}
}  // namespace OrderBookTestLocal
}
