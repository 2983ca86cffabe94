// The client's read-only view of one market's book, and the records it holds.
//
// The library hands an OrderBook to the book callbacks (onOrderBookUpdated,
// onOrderBookBundleUpdated, onOrderBookReset). Such a live view belongs to its
// book: its arrays refer into the book's storage and are fetched from the book
// on first request after each change. snapshot() makes an independent copy
// that the caller owns.
//
// Thread safety: a live view may be read only on the thread of the callback
// that handed it over, and only during that callback. A snapshot belongs to
// the client and may be read from any thread (one thread at a time).
#pragma once

#include "ice/feeds/ArrayRef.h"
#include "ice/feeds/Identifiers.h"

#include "ice/protocol/Enumerations.h"
#include "ice/protocol/Rational.h"

#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// One aggregated price level.
struct PriceLevel
{
    // No price until set.
    Rational price;
    std::int32_t qty = 0;
    std::int32_t impliedQty = 0;
    std::int16_t orderCount = 0;
    std::int16_t impliedOrderCount = 0;
};

// One order of a full-order-depth book.
struct Order
{
    std::int64_t orderId = 0;
    // The exchange's order entry time, as sent.
    std::int64_t entryDateTime = 0;
    // No price until set.
    Rational price;
    std::int32_t qty = 0;
    std::int32_t seqWithinMs = 0;
    std::int16_t orderSequenceId = 0;
    bool isImplied = false;
    bool isRFQ = false;
};

// One changed price level, as given to onOrderBookChanged.
class QUARN_API OrderBookChange
{
public:
    OrderBookChange(Side::Enum changedSide, const Rational& levelPrice, int levelQuantity, short levelOrders) noexcept
        : side(changedSide)
        , price(levelPrice)
        , quantity(levelQuantity)
        , orderCount(levelOrders)
    {
    }

    // "OrderBookChange[side=Bid, price=1.5, quantity=12, orderCount=2]".
    // Throws only std::bad_alloc.
    std::string toString() const;

    Side::Enum side;
    Rational price;
    // The level's quantity after the change.
    std::int32_t quantity;
    // The level's order count after the change.
    std::int16_t orderCount;
};

class QUARN_API OrderBook
{
public:
    // The view's state; defined inside the library.
    class Impl;

    // Levels of one side, best first.
    using PriceLevels = ArrayRef<const PriceLevel, unsigned long>;
    // Orders of one side, in the book's order.
    using Orders = ArrayRef<const Order, unsigned long>;

    // A view over `impl`, which it owns from now on.
    explicit OrderBook(Impl* impl) noexcept;
    // Destroys the state; a snapshot's copied arrays go with it.
    ~OrderBook();

    OrderBook(const OrderBook&) = delete;
    OrderBook& operator=(const OrderBook&) = delete;

    MarketId marketId() const noexcept;

    // The number of levels of the deeper side (a live view asks its book).
    std::uint64_t depth() const;

    // True when neither side has a level.
    bool empty() const;

    // The levels of one side, best first. On a live view the array is
    // fetched from the book once after each change (an empty side is asked
    // for again on every call). The reference stays valid until the next
    // change of the book.
    const PriceLevels& bids() const;
    const PriceLevels& offers() const;

    // The orders of one side; empty for a price-level book. Fetched as above.
    const Orders& bidOrders() const;
    const Orders& offerOrders() const;

    // A new copy of the levels and orders, independent of the book and of
    // its later changes. The caller owns it and deletes it. Throws
    // std::bad_alloc.
    OrderBook* snapshot() const;

    // Append the full text ("OrderBook [marketId=...; depth=...; bids: ...;
    // offers: ...; bidOrders: ...; offerOrders: ...]") or the short one
    // ("OrderBook [marketId=...; depth=...]") to `out`, keeping what it holds.
    void toString(std::string& out) const;
    void brief(std::string& out) const;

    // The state, for the library's own use.
    Impl& impl() const noexcept { return *impl_; }

private:
    Impl* impl_;
};

}
}
}
}
