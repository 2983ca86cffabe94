// Randomised differential test of the full-order-depth books: the processor
// is fed order messages and its book is compared, after every message,
// against a naive model that keeps a plain list of orders per side and
// derives everything else from it.
#include "ice/feeds/OrderBookProcessor.h"

#include "ice/feeds/tests/support/BookRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Lines = std::vector<std::string>;
using Testing::BookHarness;
using Testing::levelsText;

// Tells whether an order adds to its price level. Orders without a price, with a quantity of zero
// or less, or marked RFQ stay in the model's list but take no part in levels or change lines.
bool counts(const Order& order)
{
    return order.qty > 0 && !order.isRFQ && order.price.mantissa != Rational::NO_VALUE;
}

// One side: its orders in list order.
struct ModelSide
{
    bool bid;
    std::vector<Order> orders;

    struct Totals
    {
        std::int64_t qty = 0;
        std::int64_t count = 0;
        std::int64_t impliedQty = 0;
        std::int64_t impliedCount = 0;
    };

    // Adds up the level from the whole list each time. This is slow, but it keeps no running
    // totals that could drift in the same way as those of the book under test.
    Totals level(std::int64_t price) const
    {
        Totals totals;
        for (const Order& order : orders)
        {
            if (counts(order) && order.price.mantissa == price)
            {
                totals.qty += order.qty;
                totals.count += 1;
                if (order.isImplied)
                {
                    totals.impliedQty += order.qty;
                    totals.impliedCount += 1;
                }
            }
        }
        return totals;
    }

    std::vector<Order>::iterator find(std::int64_t orderId)
    {
        return std::find_if(orders.begin(), orders.end(), [&](const Order& o) { return o.orderId == orderId; });
    }

    // The 7 is the number of the book that the test opens, so the two must be changed together.
    std::string change(std::int64_t price, std::int64_t qty, std::int64_t count) const
    {
        std::ostringstream line;
        line << "change 7 " << (bid ? "Bid" : "Offer") << ' ' << price << ' ' << qty << ' ' << count;
        return line.str();
    }

    void update(const Order& order, Lines& changes)
    {
        const auto old = find(order.orderId);
        if (old != orders.end())
        {
            const Order previous = *old;
            // Erased before the totals are taken, so that `level` gives what remains without the
            // old order.
            orders.erase(old);
            // A change at the same price is told as a removal and then an addition. With orders of
            // 5 and 3 at one price, changing the 3 to 4 gives quantity 5, count 1, and then
            // quantity 9, count 2.
            if (counts(previous) && counts(order) && previous.price.mantissa == order.price.mantissa)
            {
                const Totals t = level(order.price.mantissa);
                changes.push_back(change(order.price.mantissa, t.qty, t.count));
                changes.push_back(change(order.price.mantissa, t.qty + order.qty, t.count + 1));
                // The changed order goes to the end of the list, even at an unchanged price. The
                // comparison of the order lists relies on this.
                orders.push_back(order);
                return;
            }
            // The order leaves its old level: its price changed or it no longer counts. If it was
            // the last one there, the line carries quantity 0 and count 0.
            if (counts(previous))
            {
                const Totals t = level(previous.price.mantissa);
                changes.push_back(change(previous.price.mantissa, t.qty, t.count));
            }
        }
        if (counts(order))
        {
            // The order is not in the list yet, so its quantity and a count of one are added by
            // hand.
            const Totals t = level(order.price.mantissa);
            changes.push_back(change(order.price.mantissa, t.qty + order.qty, t.count + 1));
        }
        // Kept even if it does not count, since the book is expected to list such orders too.
        orders.push_back(order);
    }

    void remove(std::int64_t orderId, Lines& changes)
    {
        const auto old = find(orderId);
        // Removing an unknown order changes nothing and gives no line. The test depends on this,
        // as it removes from both sides without knowing which one holds the order.
        if (old == orders.end())
            return;
        const Order previous = *old;
        orders.erase(old);
        if (counts(previous))
        {
            const Totals t = level(previous.price.mantissa);
            changes.push_back(change(previous.price.mantissa, t.qty, t.count));
        }
    }

    // The levels in the text of levelsText, best first.
    std::string levelsText() const
    {
        std::map<std::int64_t, Totals> levels;
        for (const Order& order : orders)
        {
            if (counts(order))
                levels[order.price.mantissa] = level(order.price.mantissa);
        }
        // The map runs from the lowest price to the highest, which is best first for offers; bids
        // are turned round.
        std::vector<std::pair<std::int64_t, Totals>> sorted(levels.begin(), levels.end());
        if (bid)
            std::reverse(sorted.begin(), sorted.end());
        std::ostringstream text;
        for (std::size_t i = 0; i < sorted.size(); ++i)
        {
            const Totals& t = sorted[i].second;
            text << (i == 0 ? "" : " ") << sorted[i].first << ':' << t.qty << '/' << t.count;
            // The implied part is written only if there is one: an implied 5 and a plain 3 at
            // price 101 give `101:8/2+5/1`.
            if (t.impliedCount != 0 || t.impliedQty != 0)
                text << '+' << t.impliedQty << '/' << t.impliedCount;
        }
        return text.str();
    }
};

// Writes the orders in list order with the fields to be compared, so that a wrong place in the
// list shows up as well as a wrong value.
std::string ordersText(const OrderBook::Orders& orders)
{
    std::ostringstream text;
    for (const Order& o : orders)
        text << o.orderId << '@' << o.price.mantissa << 'x' << o.qty << (o.isImplied ? "i" : "") << (o.isRFQ ? "r" : "")
             << '/' << o.entryDateTime << '/' << o.seqWithinMs << '/' << o.orderSequenceId << ' ';
    return text.str();
}

std::string ordersText(const std::vector<Order>& orders)
{
    return ordersText(orders.empty() ? OrderBook::Orders() : OrderBook::Orders(orders.data(), orders.size()));
}

TEST(FullOrderDepthBook, MatchesANaiveModelOverRandomMessages)
{
    // Fixed seeds make a failure repeatable, and the traces give the seed and the step that led to
    // it.
    for (const unsigned seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
        // Both ends are included. Taking the remainder by hand avoids the standard distributions,
        // whose results may differ between libraries.
        const auto pick = [&](int low, int high) { return low + static_cast<int>(random() % (high - low + 1)); };

        BookHarness h;
        h.orderBook(7);
        ModelSide bids {true, {}};
        ModelSide offers {false, {}};

        for (int step = 0; step < 4000; ++step)
        {
            SCOPED_TRACE(step);
            Lines expected;
            // Out of 100, kinds 0 to 64 add or modify an order, 65 to 87 erase one, and 88 to 99
            // trade one.
            const int kind = pick(0, 99);
            // With just 40 ids, messages often hit an order already in the book. The same id can
            // also stand on both sides, because an add or modify touches the side it names and no
            // other.
            const std::int64_t orderId = pick(1, 40);
            if (kind < 65)
            {
                BookHarness::OrderSpec spec;
                spec.orderId = orderId;
                spec.side = chance(50) ? Side::Bid : Side::Offer;
                // Few prices, so that orders share levels often; now and then there is none, which
                // tests orders that do not count.
                spec.price = chance(3) ? Rational::NO_VALUE : pick(95, 110);
                spec.qty = chance(5) ? pick(-3, 0) : pick(1, 50);
                spec.isImplied = chance(20);
                spec.isRFQ = chance(4);
                const AddModifyOrder message = BookHarness::order<AddModifyOrder>(7, spec);
                Order order;
                order.orderId = orderId;
                // The times and sequence ids come from the built message, so the model holds the
                // very values that the processor is given.
                order.entryDateTime = message.orderEntryDateTime;
                order.price = Rational(spec.price, 1);
                order.qty = spec.qty;
                order.seqWithinMs = message.sequenceWithinMillis;
                order.orderSequenceId = message.orderSequenceId;
                order.isImplied = spec.isImplied;
                order.isRFQ = spec.isRFQ;
                (spec.side == Side::Bid ? bids : offers).update(order, expected);
                h.processor->onAddModifyOrder(message, h.next());
            }
            else
            {
                // Erase and trade both take the order off entirely, on either side. Bids go first
                // because the change lines are compared in order.
                bids.remove(orderId, expected);
                offers.remove(orderId, expected);
                if (kind < 88)
                    h.erase(7, orderId);
                else
                    h.trade(7, orderId);
            }

            // Stops at the first difference, as later steps would merely repeat it.
            ASSERT_EQ(h.recorder.takeChanges(), expected);
            const OrderBook& book = h.view(7);
            ASSERT_EQ(levelsText(book.bids()), bids.levelsText());
            ASSERT_EQ(levelsText(book.offers()), offers.levelsText());
            ASSERT_EQ(ordersText(book.bidOrders()), ordersText(bids.orders));
            ASSERT_EQ(ordersText(book.offerOrders()), ordersText(offers.orders));
            // Looks at the orders and not at the levels: a book with nothing but orders that do
            // not count is not empty.
            ASSERT_EQ(book.empty(), bids.orders.empty() && offers.orders.empty());
        }
    }
}

}
}
