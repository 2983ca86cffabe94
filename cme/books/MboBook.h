// The market-by-order book and its orders.
//
// Each side is a doubly linked list whose nodes come from the channel's
// memory pool, best order first: bids by price descending, offers by price
// ascending, then by ascending priority. There is no depth limit.
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/base/MemoryPool.h"
#include "cme/books/MbpBook.h"
#include "cme/protocol/Decimal.h"
#include "foundation/Export.h"

#include <cstdint>
#include <limits>
#include <list>

namespace Quarn::CME::Telq
{

// One resting order. Every field starts as "none".
struct QUARN_API Order
{
    static constexpr std::uint64_t noOrderId_ = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::uint64_t noPriority_ = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::int64_t noPriceMantissa_ = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int32_t noQuantity_ = std::numeric_limits<std::int32_t>::max();

    // OrderID; noOrderId_ when none.
    std::uint64_t orderId = noOrderId_;
    // MDOrderPriority; noPriority_ (sorting after every real one) when none.
    std::uint64_t orderPriority = noPriority_;
    // MDEntryPx, exponent -9 (templates 46, 47, 53) or -7 (32, 43, 44);
    // mantissa noPriceMantissa_ with exponent 0 when none.
    Decimal price {noPriceMantissa_, 0};
    // MDDisplayQty; noQuantity_ when none.
    std::int32_t quantity = noQuantity_;
};

class QUARN_API MboBook
{
public:
    using Orders = std::list<Order, MemoryPoolAllocator<Order>>;

    // An empty book in state Constructed whose nodes come from `pool`.
    explicit MboBook(MemoryPool& pool)
        : state(BookState::Constructed)
        , bids(MemoryPoolAllocator<Order>(pool))
        , offers(MemoryPoolAllocator<Order>(pool))
    {
    }

    MboBook(const MboBook&) = delete;
    MboBook& operator=(const MboBook&) = delete;

    // Both sides emptied; every node goes back to the pool.
    void clear() noexcept
    {
        bids.clear();
        offers.clear();
    }

    BookState::Enum state;
    Orders bids;
    Orders offers;
};

}
