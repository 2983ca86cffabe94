// One side of a full-order-depth book: every order of the side, the price
// levels aggregated from them, and the two arrays a book view shows.
//
// Design: the orders live in a hash map by order id (orderIndex; Boost's,
// which measured about 15% quicker per message than the standard one in the
// processor benchmark; its nodes stay put as it grows); a list of pointers
// into it (orderList) keeps the side's order sequence; an ordered map
// by price (levels) keeps the totals of the orders that count. Each order
// remembers its list entry and its level entry, so a modification or removal
// is one hash lookup plus constant work, and a modification at the same price
// does not search the levels again. An order counts toward a level when its
// quantity is above 0, it is not a request for quote and it has a price; the
// others are held and listed but filed under no level. Totals are kept at 64
// bits and shown clamped to the fields of the level record, and a level goes
// exactly when its last counting order leaves it, so no order is ever filed
// under a removed level.
//
// The view arrays (levelsCache, ordersCache) are rebuilt only when asked for
// after a change. Every node (hash, list, tree) comes from the pools of one
// PoolManager; the cost of an update is O(1) for the order plus O(log levels)
// for a new price.
//
// Every level change is reported to the listener before it is applied, with
// the level's totals as they are then:
//   listener.onAddOrderToPriceLevel(bool bid, const Order&, const Price&, const LevelTotals&)
//   listener.onRemoveOrderFromPriceLevel(bool bid, const Order&, const Price&, const LevelTotals&)
//
// Thread safety: none; used by the thread of its book.
#pragma once

#include "ice/feeds/PoolManager.h"
#include "ice/feeds/PriceLevelList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <boost/unordered_map.hpp>

#include <list>
#include <map>
#include <utility>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace MarketData
{

// The side of a map: bids (best = highest) or offers (best = lowest).
template <bool Bid> struct DefaultBaseFullOrderDepthMap
{
    static constexpr bool isBid = Bid;
};

// What the map asks of a price type: whether a price is present.
template <typename Price> struct PriceTraits
{
    static bool hasValue(const Price& price) noexcept { return price.mantissa != Price::NO_VALUE; }
};

// The exact totals of one level.
struct LevelTotals
{
    std::int64_t qty = 0;
    std::int64_t impliedQty = 0;
    std::int64_t orderCount = 0;
    std::int64_t impliedOrderCount = 0;
};

// `value` cut to the range of Field.
template <typename Field> Field clampTo(std::int64_t value) noexcept
{
    if (value > static_cast<std::int64_t>(std::numeric_limits<Field>::max()))
        return std::numeric_limits<Field>::max();
    if (value < static_cast<std::int64_t>(std::numeric_limits<Field>::min()))
        return std::numeric_limits<Field>::min();
    return static_cast<Field>(value);
}

// The level record of `totals` at `price`, clamped to its fields.
template <typename Level, typename Price> Level levelOf(const Price& price, const LevelTotals& totals) noexcept
{
    Level level;
    level.price = price;
    level.qty = clampTo<decltype(level.qty)>(totals.qty);
    level.impliedQty = clampTo<decltype(level.impliedQty)>(totals.impliedQty);
    level.orderCount = clampTo<decltype(level.orderCount)>(totals.orderCount);
    level.impliedOrderCount = clampTo<decltype(level.impliedOrderCount)>(totals.impliedOrderCount);
    return level;
}

// Level and Order: the records of the view (price, qty, impliedQty,
// orderCount, impliedOrderCount; orderId, price, qty, isImplied, isRFQ).
// PriceOrder: std::greater for bids, std::less for offers.
template <typename Level, typename Order, typename OrderId, typename Price, typename PriceOrder, typename Listener,
          typename SideBase>
class FullOrderDepthMap : public SideBase
{
public:
    struct OrderDesc;
    using OrderList = std::list<OrderDesc*, PoolAllocator<OrderDesc*>>;
    using Levels = std::map<Price, LevelTotals, PriceOrder, PoolAllocator<std::pair<const Price, LevelTotals>>>;
    using LevelEntry = typename Levels::iterator;

    // One order of the side.
    struct OrderDesc
    {
        // The price under which the order was last filed.
        Price price;
        Order order;
        typename OrderList::iterator listEntry;
        // The level that counts the order; meaningful only when `filed`.
        LevelEntry level;
        bool filed = false;
    };

    using OrderIndex = boost::unordered_map<OrderId, OrderDesc, boost::hash<OrderId>, std::equal_to<OrderId>,
                                            PoolAllocator<std::pair<const OrderId, OrderDesc>>>;

    // `depth` reserves the level array of the view. Throws
    // BadArgumentException "manager" for a null manager, std::bad_alloc.
    FullOrderDepthMap(const PoolManagerPtr& pools, std::uint64_t depth, Listener& listener)
        : orderIndex_(0, boost::hash<OrderId>(), std::equal_to<OrderId>(),
                      PoolAllocator<std::pair<const OrderId, OrderDesc>>(pools))
        , orderList_(PoolAllocator<OrderDesc*>(pools))
        , levels_(PriceOrder(), PoolAllocator<std::pair<const Price, LevelTotals>>(pools))
        , levelsCache_(0)
        , levelsDirty_(false)
        , listener_(listener)
    {
        levelsCache_.reserve(static_cast<std::size_t>(depth));
    }

    FullOrderDepthMap(const FullOrderDepthMap&) = delete;
    FullOrderDepthMap& operator=(const FullOrderDepthMap&) = delete;

    static bool counts(const Order& order) noexcept
    {
        return order.qty > 0 && !order.isRFQ && PriceTraits<Price>::hasValue(order.price);
    }

    // Adds an order with a new id, or modifies the order of a known id. The
    // order's list entry goes before the entry at index `position` (the end
    // when `position` is at least the order count), unless it already is at
    // that place. Level changes are reported as they happen. Throws
    // std::bad_alloc; the side then stays consistent.
    void update(const Order& order, std::uint64_t position)
    {
        const bool newCounts = counts(order);
        const typename OrderIndex::iterator found = orderIndex_.find(order.orderId);
        if (found != orderIndex_.end())
        {
            OrderDesc& desc = found->second;
            const typename OrderList::iterator target = listPosition(position);
            if (desc.listEntry != target && std::next(desc.listEntry) != target)
                orderList_.splice(target, orderList_, desc.listEntry);
            if (desc.filed && newCounts && samePrice(desc.price, order.price))
            {
                typename Levels::value_type& entry = *desc.level;
                listener_.onRemoveOrderFromPriceLevel(SideBase::isBid, desc.order, entry.first, entry.second);
                subtract(entry.second, desc.order);
                listener_.onAddOrderToPriceLevel(SideBase::isBid, order, entry.first, entry.second);
                add(entry.second, order);
                levelsDirty_ = true;
            }
            else
            {
                removeOrderFromPriceLevel(desc);
                if (newCounts)
                {
                    desc.level = addOrderToPriceLevel(order.price, order).first;
                    desc.filed = true;
                }
            }
            desc.price = order.price;
            desc.order = order;
        }
        else
        {
            const typename OrderList::iterator target = listPosition(position);
            OrderDesc& desc = orderIndex_.emplace(order.orderId, OrderDesc {order.price, order, {}, {}, false})
                                  .first->second;
            try
            {
                desc.listEntry = orderList_.insert(target, &desc);
            }
            catch (...)
            {
                orderIndex_.erase(order.orderId);
                throw;
            }
            if (newCounts)
            {
                try
                {
                    desc.level = addOrderToPriceLevel(order.price, order).first;
                }
                catch (...)
                {
                    orderList_.erase(desc.listEntry);
                    orderIndex_.erase(order.orderId);
                    throw;
                }
                desc.filed = true;
            }
        }
        ordersCache_.clear();
    }

    // Removes the order of `orderId`; returns false, changing nothing, when
    // the side does not hold it.
    bool remove(const OrderId& orderId)
    {
        const typename OrderIndex::iterator found = orderIndex_.find(orderId);
        if (found == orderIndex_.end())
            return false;
        removeOrderFromPriceLevel(found->second);
        orderList_.erase(found->second.listEntry);
        orderIndex_.erase(found);
        ordersCache_.clear();
        return true;
    }

    // Empties the side without reports; the nodes go back to their pools.
    void clear() noexcept
    {
        orderList_.clear();
        orderIndex_.clear();
        levels_.clear();
        ordersCache_.clear();
        levelsCache_.clear();
        levelsDirty_ = false;
    }

    // Files a counting order under `price`, creating the level when needed;
    // reports the addition first. Returns the level and whether it was new.
    std::pair<LevelEntry, bool> addOrderToPriceLevel(const Price& price, const Order& order)
    {
        LevelEntry entry = levels_.lower_bound(price);
        bool created = false;
        if (entry == levels_.end() || levels_.key_comp()(price, entry->first))
        {
            listener_.onAddOrderToPriceLevel(SideBase::isBid, order, price, LevelTotals());
            entry = levels_.emplace_hint(entry, price, LevelTotals());
            created = true;
        }
        else
        {
            listener_.onAddOrderToPriceLevel(SideBase::isBid, order, entry->first, entry->second);
        }
        add(entry->second, order);
        levelsDirty_ = true;
        return std::make_pair(entry, created);
    }

    // Takes a filed order out of its level, reporting first; the level goes
    // when its last counting order leaves. An order filed under no level:
    // nothing.
    void removeOrderFromPriceLevel(OrderDesc& desc)
    {
        if (!desc.filed)
            return;
        typename Levels::value_type& entry = *desc.level;
        listener_.onRemoveOrderFromPriceLevel(SideBase::isBid, desc.order, entry.first, entry.second);
        subtract(entry.second, desc.order);
        if (entry.second.orderCount <= 0)
            levels_.erase(desc.level);
        desc.filed = false;
        levelsDirty_ = true;
    }

    bool empty() const noexcept { return orderIndex_.empty(); }
    std::size_t orderCount() const noexcept { return orderIndex_.size(); }
    std::size_t levelCount() const noexcept { return levels_.size(); }
    const Levels& levels() const noexcept { return levels_; }
    const OrderList& orderList() const noexcept { return orderList_; }
    const OrderIndex& orderIndex() const noexcept { return orderIndex_; }

    // The levels best first, rebuilt when they changed since the last call.
    const PriceLevelList<Level>& priceLevels() const
    {
        if (levelsDirty_)
        {
            levelsCache_.clear();
            for (const typename Levels::value_type& entry : levels_)
                levelsCache_.append(levelOf<Level>(entry.first, entry.second));
            levelsDirty_ = false;
        }
        return levelsCache_;
    }

    // Copies of the orders in list order, rebuilt when stale.
    const std::vector<Order>& orders() const
    {
        if (ordersCache_.empty() && !orderList_.empty())
        {
            ordersCache_.reserve(orderList_.size());
            for (const OrderDesc* desc : orderList_)
                ordersCache_.push_back(desc->order);
        }
        return ordersCache_;
    }

private:
    static bool samePrice(const Price& a, const Price& b) noexcept
    {
        const PriceOrder before;
        return !before(a, b) && !before(b, a);
    }

    static void add(LevelTotals& totals, const Order& order) noexcept
    {
        totals.orderCount += 1;
        totals.qty += order.qty;
        if (order.isImplied)
        {
            totals.impliedOrderCount += 1;
            totals.impliedQty += order.qty;
        }
    }

    static void subtract(LevelTotals& totals, const Order& order) noexcept
    {
        totals.orderCount -= 1;
        totals.qty -= order.qty;
        if (order.isImplied)
        {
            totals.impliedOrderCount -= 1;
            totals.impliedQty -= order.qty;
        }
    }

    typename OrderList::iterator listPosition(std::uint64_t position)
    {
        if (position >= orderList_.size())
            return orderList_.end();
        return std::next(orderList_.begin(), static_cast<std::ptrdiff_t>(position));
    }

    OrderIndex orderIndex_;
    OrderList orderList_;
    mutable std::vector<Order> ordersCache_;
    Levels levels_;
    mutable PriceLevelList<Level> levelsCache_;
    mutable bool levelsDirty_;
    Listener& listener_;
};

}
}
}
