// The book behind a live OrderBook view, and the view's state (internal).
//
// Every book derives from OrderBookHolder. The holder owns the book's live
// view, which asks the book for an array only when its cached copy of the
// reference is empty; the book calls clearCache() after every change so the
// next request fetches afresh. Nothing is copied: the arrays refer into
// storage the book keeps ready. The holder remembers whether the view has
// fetched anything since it was last cleared, so that a change of a book
// nobody looks at does not touch the view's state (a separate block).
//
// Thread safety: a book and its view are used by the one thread that drives
// the book's feed.
#pragma once

#include "ice/feeds/OrderBook.h"

#include <cstdint>
#include <memory>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class OrderBookHolder;

// Internal although nested in an exported class.
class __attribute__((visibility("hidden"))) OrderBook::Impl
{
public:
    // A live view's state names its holder; a snapshot's names none.
    Impl(bool isSnapshot, MarketId marketId, OrderBookHolder* holder) noexcept
        : isSnapshot(isSnapshot)
        , marketId(marketId)
        , holder(holder)
    {
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Empties the four cached arrays. Throws DomainException "Snapshot books
    // can't be reset" on a snapshot, whose arrays are its own copies.
    void clearCache();

    // Empties the four cached arrays of a live view.
    void forgetArrays() noexcept
    {
        bids = PriceLevels();
        offers = PriceLevels();
        bidOrders = Orders();
        offerOrders = Orders();
    }

    const bool isSnapshot;
    const MarketId marketId;
    OrderBookHolder* const holder;
    // A count of 0 on a live view: not fetched since the last change, or empty.
    PriceLevels bids;
    PriceLevels offers;
    Orders bidOrders;
    Orders offerOrders;

    // The copies a snapshot's arrays refer to; empty on a live view.
    struct ArrayOwner
    {
        std::unique_ptr<PriceLevel[]> bids;
        std::unique_ptr<PriceLevel[]> offers;
        std::unique_ptr<Order[]> bidOrders;
        std::unique_ptr<Order[]> offerOrders;
    } owner;
};

class OrderBookHolder
{
public:
    // Creates the live view of market `marketId` with empty caches.
    explicit OrderBookHolder(MarketId marketId);

    OrderBookHolder(const OrderBookHolder&) = delete;
    OrderBookHolder& operator=(const OrderBookHolder&) = delete;

    virtual bool isBookEmpty() const = 0;
    // The number of levels of the deeper side.
    virtual std::uint64_t getDepth() const = 0;
    // Sets `levels` to the levels of the bid side (`bids` true) or of the
    // offer side, best first; (no pointer, 0) when there is none.
    virtual void getPriceLevels(bool bids, OrderBook::PriceLevels& levels) const = 0;
    // The same for the orders; a book without orders sets (no pointer, 0).
    virtual void getOrders(bool bids, OrderBook::Orders& orders) const = 0;
    virtual ~OrderBookHolder();

    // getPriceLevels and getOrders for the view, which from then on holds
    // arrays that clearCache() must forget.
    void fetchPriceLevels(bool bids, OrderBook::PriceLevels& levels) const
    {
        viewHoldsArrays_ = true;
        getPriceLevels(bids, levels);
    }
    void fetchOrders(bool bids, OrderBook::Orders& orders) const
    {
        viewHoldsArrays_ = true;
        getOrders(bids, orders);
    }

    // The live view handed to the client's callbacks.
    const OrderBook& book() const noexcept { return view_; }

    // Forgets the view's cached arrays; called after every change of the book.
    void clearCache() noexcept
    {
        if (!viewHoldsArrays_)
            return;
        view_.impl().forgetArrays();
        viewHoldsArrays_ = false;
    }

private:
    OrderBook view_;
    mutable bool viewHoldsArrays_ = false;
};

}
}
}
}
