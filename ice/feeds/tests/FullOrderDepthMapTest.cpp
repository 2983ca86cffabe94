// Randomised differential test of one side of a full-order-depth book against
// a naive model (a plain list of orders from which levels and reports are
// derived), with enough orders to grow the order table and the slab many
// times, to wrap probe runs around the end of the table and to shift slots
// back across it on removal; with placements before other orders as well as
// at the end; and with the side cleared now and then.
#include "ice/feeds/FullOrderDepthMap.h"
#include "ice/feeds/OrderBook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace FullOrderDepthMapTestLocal
{
namespace
{

using ICE::iMpact::MarketData::Order;
using ICE::iMpact::MarketData::PriceLevel;
using ICE::iMpact::MarketData::Rational;
using Lines = std::vector<std::string>;

std::string report(const char* what, bool bid, const Order& order, std::int64_t price, const LevelTotals& t)
{
    std::ostringstream line;
    line << what << (bid ? " bid " : " offer ") << order.orderId << ' ' << price << ' ' << t.qty << '/'
         << t.orderCount << '+' << t.impliedQty << '/' << t.impliedOrderCount;
    return line.str();
}

struct Recorder
{
    void onAddOrderToPriceLevel(bool bid, const Order& order, const Rational& price, const LevelTotals& totals)
    {
        lines.push_back(report("add", bid, order, price.mantissa, totals));
    }
    void onRemoveOrderFromPriceLevel(bool bid, const Order& order, const Rational& price, const LevelTotals& totals)
    {
        lines.push_back(report("remove", bid, order, price.mantissa, totals));
    }

    Lines lines;
};

bool counts(const Order& order)
{
    return order.qty > 0 && !order.isRFQ && order.price.mantissa != Rational::NO_VALUE;
}

// The side as a list in sequence order; levels follow from it.
struct Model
{
    bool bid;
    std::vector<Order> orders;

    LevelTotals level(std::int64_t price) const
    {
        LevelTotals totals;
        for (const Order& order : orders)
            if (counts(order) && order.price.mantissa == price)
            {
                totals.qty += order.qty;
                totals.orderCount += 1;
                if (order.isImplied)
                {
                    totals.impliedQty += order.qty;
                    totals.impliedOrderCount += 1;
                }
            }
        return totals;
    }

    std::vector<Order>::iterator find(std::int64_t orderId)
    {
        return std::find_if(orders.begin(), orders.end(), [&](const Order& o) { return o.orderId == orderId; });
    }

    void update(const Order& order, std::uint64_t position, Lines& reports)
    {
        const auto old = find(order.orderId);
        if (old == orders.end())
        {
            if (counts(order))
                reports.push_back(report("add", bid, order, order.price.mantissa, level(order.price.mantissa)));
            const std::size_t at = std::min<std::uint64_t>(position, orders.size());
            orders.insert(orders.begin() + static_cast<std::ptrdiff_t>(at), order);
            return;
        }
        const Order previous = *old;
        if (counts(previous) && counts(order) && previous.price.mantissa == order.price.mantissa)
        {
            LevelTotals t = level(order.price.mantissa);
            reports.push_back(report("remove", bid, previous, order.price.mantissa, t));
            t.qty -= previous.qty;
            t.orderCount -= 1;
            if (previous.isImplied)
            {
                t.impliedQty -= previous.qty;
                t.impliedOrderCount -= 1;
            }
            reports.push_back(report("add", bid, order, order.price.mantissa, t));
        }
        else
        {
            if (counts(previous))
                reports.push_back(report("remove", bid, previous, previous.price.mantissa,
                                         level(previous.price.mantissa)));
            *old = Order();
            old->orderId = order.orderId;
            if (counts(order))
                reports.push_back(report("add", bid, order, order.price.mantissa, level(order.price.mantissa)));
        }
        // The list moves the order before the one at `position`, unless it
        // is that one or the one just before it.
        const std::size_t self = static_cast<std::size_t>(old - orders.begin());
        const std::size_t target = std::min<std::uint64_t>(position, orders.size());
        orders[self] = order;
        if (target == self || target == self + 1)
            return;
        const std::int64_t targetId = target < orders.size() ? orders[target].orderId : 0;
        orders.erase(orders.begin() + static_cast<std::ptrdiff_t>(self));
        const auto before = target < orders.size() + 1 && targetId != 0 ? find(targetId) : orders.end();
        orders.insert(before, order);
    }

    bool remove(std::int64_t orderId, Lines& reports)
    {
        const auto old = find(orderId);
        if (old == orders.end())
            return false;
        if (counts(*old))
            reports.push_back(report("remove", bid, *old, old->price.mantissa, level(old->price.mantissa)));
        orders.erase(old);
        return true;
    }

    // "price:qty/count+implied/count" best first.
    std::string levelsText() const
    {
        std::map<std::int64_t, LevelTotals> levels;
        for (const Order& order : orders)
            if (counts(order))
            {
                LevelTotals& totals = levels[order.price.mantissa];
                totals.qty += order.qty;
                totals.orderCount += 1;
                if (order.isImplied)
                {
                    totals.impliedQty += order.qty;
                    totals.impliedOrderCount += 1;
                }
            }
        std::vector<std::pair<std::int64_t, LevelTotals>> sorted(levels.begin(), levels.end());
        if (bid)
            std::reverse(sorted.begin(), sorted.end());
        std::ostringstream text;
        for (const auto& entry : sorted)
            text << entry.first << ':' << entry.second.qty << '/' << entry.second.orderCount << '+'
                 << entry.second.impliedQty << '/' << entry.second.impliedOrderCount << ' ';
        return text.str();
    }
};

std::string levelsText(const PriceLevelList<PriceLevel>& levels)
{
    std::ostringstream text;
    for (const PriceLevel& level : levels)
        text << level.price.mantissa << ':' << level.qty << '/' << level.orderCount << '+' << level.impliedQty << '/'
             << level.impliedOrderCount << ' ';
    return text.str();
}

std::string ordersText(const std::vector<Order>& orders)
{
    std::ostringstream text;
    for (const Order& o : orders)
        text << o.orderId << '@' << o.price.mantissa << 'x' << o.qty << (o.isImplied ? "i" : "")
             << (o.isRFQ ? "r" : "") << '/' << o.entryDateTime << ' ';
    return text.str();
}

// The inverse of `k` (odd) modulo 2^64, by Newton's iteration.
std::uint64_t inverse(std::uint64_t k)
{
    std::uint64_t x = k;
    for (int i = 0; i < 6; ++i)
        x *= 2 - k * x;
    return x;
}

template <typename Side>
void run(bool bid, unsigned seed, int ids, std::int64_t idStride, int placedPercent, int steps)
{
    std::mt19937 random(seed);
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    const auto pick = [&](std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(high - low + 1));
    };

    // A stride of 0: random ids, whose hashes collide as often as chance has
    // it (evenly spaced ids hardly ever do). A stride of -1: ids whose home
    // is one of the last or the first slots of the table, whatever its size,
    // so that probe runs wrap around its end.
    std::vector<std::int64_t> pool;
    const std::uint64_t unhash = inverse(Side::ID_MULTIPLIER);
    for (int i = 1; i <= ids; ++i)
    {
        const std::uint64_t noise = (std::uint64_t(random()) << 32 | random()) >> 8;
        if (idStride == 0)
            pool.push_back(static_cast<std::int64_t>((std::uint64_t(random()) << 32) | random()));
        else if (idStride == -1)
            pool.push_back(static_cast<std::int64_t>((i % 2 == 0 ? ~noise : noise) * unhash));
        else
            pool.push_back(i * idStride);
    }

    Recorder recorder;
    Side side(std::make_shared<PoolManager>(), 32, recorder);
    Model model {bid, {}};
    for (int step = 0; step < steps; ++step)
    {
        SCOPED_TRACE(step);
        Lines expected;
        const std::int64_t orderId = pool[static_cast<std::size_t>(pick(0, ids - 1))];
        const int kind = static_cast<int>(pick(0, 999));
        if (kind < 2)
        {
            side.clear();
            model.orders.clear();
        }
        else if (kind < 600)
        {
            Order order;
            order.orderId = orderId;
            order.entryDateTime = step;
            order.price = Rational(chance(2) ? Rational::NO_VALUE : pick(90, 130), 1);
            order.qty = chance(4) ? static_cast<std::int32_t>(pick(-2, 0)) : static_cast<std::int32_t>(pick(1, 50));
            order.isImplied = chance(20);
            order.isRFQ = chance(3);
            const std::uint64_t position = chance(placedPercent)
                ? static_cast<std::uint64_t>(pick(0, static_cast<std::int64_t>(model.orders.size()) + 1))
                : std::numeric_limits<std::uint64_t>::max();
            model.update(order, position, expected);
            side.update(order, position);
        }
        else
        {
            const bool held = model.remove(orderId, expected);
            ASSERT_EQ(side.remove(orderId), held);
        }
        ASSERT_EQ(recorder.lines, expected);
        recorder.lines.clear();
        ASSERT_EQ(side.orderCount(), model.orders.size());
        ASSERT_EQ(side.empty(), model.orders.empty());
        // The view arrays are asked for now and then, so that both the
        // rebuild and the staleness after several changes are exercised.
        if (step % 7 == 0 || step + 200 > steps)
        {
            ASSERT_EQ(levelsText(side.priceLevels()), model.levelsText());
            ASSERT_EQ(ordersText(side.orders()), ordersText(model.orders));
            const std::string levels = model.levelsText();
            ASSERT_EQ(side.levelCount(), static_cast<std::size_t>(std::count(levels.begin(), levels.end(), ' ')));
            if (side.levelCount() == 0)
                ASSERT_EQ(side.bestPrice(), nullptr);
            else
                ASSERT_EQ(side.bestPrice()->mantissa, std::stoll(levels));
        }
    }
}

using Bids = FullOrderDepthMap<PriceLevel, Order, long long, Rational, std::greater<Rational>, Recorder,
                               DefaultBaseFullOrderDepthMap<true>>;
using Offers = FullOrderDepthMap<PriceLevel, Order, long long, Rational, std::less<Rational>, Recorder,
                                 DefaultBaseFullOrderDepthMap<false>>;

TEST(FullOrderDepthMap, MatchesANaiveModel)
{
    struct Case
    {
        const char* name;
        bool bid;
        unsigned seed;
        // Order ids are 1..ids times the stride, or `ids` chosen ones (below).
        int ids;
        std::int64_t idStride;
        // Share of updates placed before another order rather than at the end.
        int placedPercent;
        int steps;
    };
    const Case cases[] = {
        {"few ids, bids", true, 1, 12, 1, 0, 20000},
        {"few random ids, bids", true, 7, 12, 0, 0, 20000},
        {"hundreds of random ids, offers", false, 8, 400, 0, 1, 20000},
        {"few ids placed anywhere, offers", false, 2, 12, 1, 30, 20000},
        {"thousands of ids, bids", true, 3, 3000, 1, 0, 8000},
        {"thousands of ids, offers", false, 4, 3000, 1, 2, 8000},
        {"ids far apart", true, 5, 2000, std::int64_t(1) << 40, 1, 8000},
        {"negative ids", false, 6, 500, -5, 1, 8000},
        {"ids at both ends of the table, bids", true, 9, 40, -1, 1, 20000},
        {"more ids at both ends of the table, offers", false, 10, 300, -1, 0, 8000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.bid)
            run<Bids>(c.bid, c.seed, c.ids, c.idStride, c.placedPercent, c.steps);
        else
            run<Offers>(c.bid, c.seed, c.ids, c.idStride, c.placedPercent, c.steps);
    }
}

TEST(FullOrderDepthMap, RefusesANullManager)
{
    Recorder recorder;
    EXPECT_THROW(Bids(PoolManagerPtr(), 32, recorder), BadArgumentException);
}

}
}  // namespace FullOrderDepthMapTestLocal
}
