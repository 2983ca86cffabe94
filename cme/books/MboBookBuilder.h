// The builders that change a market-by-order book side.
//
// Design: as for the market-by-price books, one builder whose refresh policy
// (BookRefreshPolicy.h) is picked once when processing is configured.
// StrictMboBookBuilder fails when a change or deletion names an order the
// book does not hold; MboBookNaturalRefresher adds such an order on a change
// and ignores such a deletion. Placement is the same for both.
//
// Placement walks the side from the best order: a new order goes past every
// order with a better price, and past every order of its own price with a
// lower priority. An order without a priority (noPriority_) goes after every
// order of its price, other priority-less orders included; two orders with
// the same price and the same real priority collide, and the second is
// refused. Orders are found by id with a linear walk of the side. Nodes come
// from the channel's pool through the list's allocator, so no operation
// touches the general heap.
//
// Thread safety: the builders have no state and may be shared by any number
// of threads.
#pragma once

#include "cme/books/BookRefreshPolicy.h"
#include "cme/books/MboBook.h"

#include <cstdint>
#include <iterator>

namespace Quarn::CME::Telq
{

// Side tags that select the ordering of a placement.
struct Bids
{
};
struct Offers
{
};

class MboBookBuilder
{
public:
    using Orders = MboBook::Orders;

    // Inserts a copy of `order` at its place; false, inserting nothing, when
    // an order of the same price and the same (real) priority is there.
    // Throws what the pool throws.
    template <typename Side>
    static bool add(Orders& orders, const Order& order, const Side&)
    {
        auto at = orders.begin();
        for (; at != orders.end(); ++at)
        {
            if (goesPast(*at, order, Side()))
                continue;
            if (at->price == order.price && at->orderPriority == order.orderPriority
                && order.orderPriority != Order::noPriority_)
                return false;
            break;
        }
        orders.insert(at, order);
        return true;
    }

    // Brings the order with order.orderId to the new price, priority and
    // quantity: in place when price and priority stay, else removed and
    // placed anew (false when that placement collides, the order then being
    // out of the book).
    virtual bool change(Orders& orders, const Order& order, const Bids& side) const = 0;
    virtual bool change(Orders& orders, const Order& order, const Offers& side) const = 0;
    // Removes the first order with that id.
    virtual bool erase(Orders& orders, std::uint64_t orderId) const = 0;

protected:
    ~MboBookBuilder() = default;

    static Orders::iterator find(Orders& orders, std::uint64_t orderId) noexcept
    {
        auto at = orders.begin();
        while (at != orders.end() && at->orderId != orderId)
            ++at;
        return at;
    }

    // Finds order.orderId and gives it the new values: in place, or moved to
    // its new place. An order that is not there is added when
    // `addWhenMissing`, else the change fails.
    template <typename Side>
    static bool changeOrder(Orders& orders, const Order& order, bool addWhenMissing)
    {
        const auto found = find(orders, order.orderId);
        if (found == orders.end())
            return addWhenMissing && add(orders, order, Side());
        if (found->price == order.price && found->orderPriority == order.orderPriority)
        {
            found->price = order.price;
            found->quantity = order.quantity;
            return true;
        }
        orders.erase(found);
        return add(orders, order, Side());
    }

private:
    // Whether a new order goes past an existing one of the side.
    static bool goesPast(const Order& existing, const Order& order, const Bids&) noexcept
    {
        return order.price < existing.price || (order.price == existing.price && samePriceGoesPast(existing, order));
    }
    static bool goesPast(const Order& existing, const Order& order, const Offers&) noexcept
    {
        return existing.price < order.price || (order.price == existing.price && samePriceGoesPast(existing, order));
    }
    static bool samePriceGoesPast(const Order& existing, const Order& order) noexcept
    {
        return existing.orderPriority < order.orderPriority || order.orderPriority == Order::noPriority_;
    }
};

// The builder of one refresh policy (BookRefreshPolicy.h): a change of an
// order the side does not hold fails under StrictRefresh and adds the order
// under NaturalRefresh; an erase of one fails, or is ignored.
template <typename Policy>
class MboBookBuilderOf final : public MboBookBuilder
{
public:
    static const MboBookBuilderOf& instance()
    {
        static const MboBookBuilderOf builder {};
        return builder;
    }

    bool change(Orders& orders, const Order& order, const Bids&) const override
    {
        return changeOrder<Bids>(orders, order, Policy::repairs);
    }
    bool change(Orders& orders, const Order& order, const Offers&) const override
    {
        return changeOrder<Offers>(orders, order, Policy::repairs);
    }

    bool erase(Orders& orders, std::uint64_t orderId) const override
    {
        const auto found = find(orders, orderId);
        if (found == orders.end())
            return Policy::repairs;
        orders.erase(found);
        return true;
    }
};

using StrictMboBookBuilder = MboBookBuilderOf<StrictRefresh>;
using MboBookNaturalRefresher = MboBookBuilderOf<NaturalRefresh>;

}
