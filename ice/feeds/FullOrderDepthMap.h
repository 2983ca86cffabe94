// One side of a full-order-depth book: every order of the side, the price
// levels aggregated from them, and the two arrays a book view shows.
//
// Design: the orders and the levels of a side live in one slab of 64-byte
// cells, each cell on its own cache line, with stable indices and a free
// list; a cell holds either an order (the record, its place in the side's
// order sequence and the index of its level cell) or a level (its price and
// exact totals). An open-addressing table of 16-byte slots (order id, cell),
// kept at most half full, finds an order: a lookup reads one slot line in
// the common case (linear probing from a Fibonacci hash of the id; a removal
// shifts the following slots back, so there are no tombstones), then the
// order's cell, then, through the index it holds, its level's cell. The
// cells and the table share one heap block. A modification at the same price
// therefore reads four lines of the side (its 64-byte header, the slot, the
// order, the level), however many orders and levels it holds. A sorted array
// of (price, level cell), best first, serves the search for a price when an
// order joins another level (binary search) and the view; its place and size
// are copied into the header, so only a level that comes or goes touches the
// array's owner (an insert or a removal shifts the deeper entries). The order
// sequence is a stamp per order from a counter of the side: an order added or
// moved to the end takes the next stamp, so the packet path never touches a
// neighbour; the view sorts the stamps when it asks for the orders after a
// change (O(n log n) for n orders, off the packet path). A placement before
// another order (a position other than the end) renumbers the side.
//
// An order counts toward a level when its quantity is above 0, it is not a
// request for quote and it has a price; the others are held and listed but
// filed under no level. Totals are kept at 64 bits and shown clamped to the
// fields of the level record, and a level goes exactly when its last counting
// order leaves it, so no order is ever filed under a removed level.
//
// The view arrays (levelsCache, ordersCache) are rebuilt only when asked for
// after a change. The slab and the table grow as the side grows (the slab by
// half, the table by doubling; either moves both into a new block) and keep
// their storage when orders leave and when the side is cleared, so a side in
// steady state allocates nothing. The cost of an update is O(1) for the order
// plus O(log levels + levels) for a new or vanished price.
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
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
// PriceOrder: std::greater for bids, std::less for offers. Order and Price
// must be trivially copyable.
template <typename Level, typename Order, typename OrderId, typename Price, typename PriceOrder, typename Listener,
          typename SideBase>
class FullOrderDepthMap : public SideBase
{
public:
    static_assert(std::is_trivially_copyable<Order>::value && std::is_trivially_copyable<Price>::value,
                  "orders and prices are copied as bytes when the slab grows");

    // The absence of a cell.
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    // An order id's home slot is the top bits of its product with this.
    static constexpr std::uint64_t ID_MULTIPLIER = 0x9E3779B97F4A7C15ull;

    // A cell that holds an order.
    struct OrderCell
    {
        Order order;
        // The place in the side's order sequence: larger is later.
        std::uint64_t stamp;
        // The level cell that counts the order; NONE when it counts nowhere.
        std::uint32_t level;
    };

    // A cell that holds a level.
    struct LevelCell
    {
        Price price;
        LevelTotals totals;
    };

    // The sorted entry of a level.
    struct LevelKey
    {
        Price price;
        std::uint32_t cell;
    };

    // `depth` sizes the level array of the view when it is first built.
    // The constructor allocates the side's cold block (Cold: its vectors
    // still empty); the cells and the order table come with the first order.
    // The side draws no memory from `pools` (its orders and levels live in
    // its own block); a null manager is still refused, with
    // BadArgumentException "manager", as every book of the feed is built
    // over one. Throws std::bad_alloc.
    FullOrderDepthMap(const PoolManagerPtr& pools, std::uint64_t depth, Listener& listener)
        : listener_(listener)
        , cold_(checked(pools, depth))
    {
    }

    FullOrderDepthMap(const FullOrderDepthMap&) = delete;
    FullOrderDepthMap& operator=(const FullOrderDepthMap&) = delete;

    static bool counts(const Order& order) noexcept
    {
        return order.qty > 0 && !order.isRFQ && PriceTraits<Price>::hasValue(order.price);
    }

    // Adds an order with a new id, or modifies the order of a known id. The
    // order goes before the order at index `position` of the side's sequence
    // (the end when `position` is at least the order count), unless it
    // already is at that place. Level changes are reported as they happen.
    // Throws std::bad_alloc; the side then stays consistent (a new order is
    // not held; a known order whose new level could not be made is held,
    // unchanged, under no level).
    void update(const Order& order, std::uint64_t position)
    {
        const bool newCounts = counts(order);
        const std::uint32_t slot = find(order.orderId);
        if (slot != NONE)
        {
            // Indices of cells survive the growth of the block (in
            // addOrderToPriceLevel), references to them do not.
            const std::uint32_t cell = index()[slot].cell;
            move(cell, position);
            OrderCell& entry = cells_[cell].order;
            if (entry.level != NONE && newCounts && samePrice(entry.order.price, order.price))
            {
                LevelCell& level = cells_[entry.level].level;
                listener_.onRemoveOrderFromPriceLevel(SideBase::isBid, entry.order, level.price, level.totals);
                subtract(level.totals, entry.order);
                listener_.onAddOrderToPriceLevel(SideBase::isBid, order, level.price, level.totals);
                add(level.totals, order);
                levelsDirty_ = true;
            }
            else
            {
                removeOrderFromPriceLevel(entry);
                if (newCounts)
                {
                    const std::uint32_t level = addOrderToPriceLevel(order.price, order);
                    cells_[cell].order.level = level;
                }
            }
            cells_[cell].order.order = order;
        }
        else
        {
            reserveCell();
            reserveIndex(orderCount_ + 1);
            const std::uint32_t cell = takeCell();
            cells_[cell].order = OrderCell {order, 0, NONE};
            try
            {
                placeNew(cell, position);
            }
            catch (...)
            {
                releaseCell(cell);
                throw;
            }
            insertSlot(order.orderId, cell);
            ++orderCount_;
            if (newCounts)
            {
                try
                {
                    const std::uint32_t level = addOrderToPriceLevel(order.price, order);
                    cells_[cell].order.level = level;
                }
                catch (...)
                {
                    // Only before the report: the order leaves again unseen.
                    eraseSlot(find(order.orderId));
                    releaseCell(cell);
                    --orderCount_;
                    throw;
                }
            }
        }
        ordersDirty_ = true;
    }

    // Removes the order of `orderId`; returns false, changing nothing, when
    // the side does not hold it.
    bool remove(const OrderId& orderId)
    {
        const std::uint32_t slot = find(orderId);
        if (slot == NONE)
            return false;
        const std::uint32_t cell = index()[slot].cell;
        removeOrderFromPriceLevel(cells_[cell].order);
        eraseSlot(slot);
        releaseCell(cell);
        --orderCount_;
        ordersDirty_ = true;
        return true;
    }

    // Empties the side without reports; the storage stays for the next
    // orders.
    void clear() noexcept
    {
        Slot* const slots = index();
        for (std::uint32_t i = 0; i < indexCapacity(); ++i)
            slots[i].cell = NONE;
        orderCount_ = 0;
        usedCells_ = 0;
        freeCell_ = NONE;
        cold_->sorted.clear();
        syncLevels();
        cold_->ordersCache.clear();
        cold_->levelsCache.clear();
        levelsDirty_ = false;
        ordersDirty_ = false;
    }

    bool empty() const noexcept { return orderCount_ == 0; }
    std::size_t orderCount() const noexcept { return orderCount_; }
    std::size_t levelCount() const noexcept { return levelCount_; }

    // The price of the best level, or null when the side has none.
    const Price* bestPrice() const noexcept
    {
        return levelCount_ == 0 ? nullptr : &levels_[0].price;
    }

    // The levels best first, rebuilt when they changed since the last call.
    const PriceLevelList<Level>& priceLevels() const
    {
        if (levelsDirty_)
        {
            PriceLevelList<Level>& cache = cold_->levelsCache;
            cache.clear();
            cache.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(cold_->depth, levelCount_)));
            for (const LevelKey& key : cold_->sorted)
            {
                const LevelCell& level = cells_[key.cell].level;
                cache.append(levelOf<Level>(level.price, level.totals));
            }
            levelsDirty_ = false;
        }
        return cold_->levelsCache;
    }

    // Copies of the orders in sequence order, rebuilt when stale.
    const std::vector<Order>& orders() const
    {
        if (ordersDirty_)
        {
            const std::vector<std::uint32_t>& sequence = this->sequence();
            std::vector<Order>& cache = cold_->ordersCache;
            cache.clear();
            cache.reserve(sequence.size());
            for (const std::uint32_t cell : sequence)
                cache.push_back(cells_[cell].order.order);
            ordersDirty_ = false;
        }
        return cold_->ordersCache;
    }

private:
    // Aligned to a cache line so that no cell straddles two.
    union alignas(64) Cell
    {
        Cell() noexcept
            : nextFree(NONE)
        {
        }

        OrderCell order;
        LevelCell level;
        std::uint32_t nextFree;
    };
    static constexpr std::size_t CELL_SIZE = sizeof(Cell);

    struct Slot
    {
        OrderId orderId;
        std::uint32_t cell;
    };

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

    // Files a counting order under `price`, creating the level when needed;
    // reports the addition first. Returns the level's cell. A new level may
    // move the cells. Throws std::bad_alloc before the report.
    std::uint32_t addOrderToPriceLevel(const Price& price, const Order& order)
    {
        const std::uint32_t at = findLevel(price);
        if (at == levelCount_ || PriceOrder()(price, levels_[at].price))
        {
            reserveCell();
            std::vector<LevelKey>& sorted = cold_->sorted;
            if (sorted.size() == sorted.capacity())
            {
                sorted.reserve(std::max<std::size_t>(8, sorted.capacity() * 2));
                syncLevels();
            }
            listener_.onAddOrderToPriceLevel(SideBase::isBid, order, price, LevelTotals());
            const std::uint32_t cell = takeCell();
            cells_[cell].level = LevelCell {price, LevelTotals()};
            sorted.insert(sorted.begin() + at, LevelKey {price, cell});
            syncLevels();
            add(cells_[cell].level.totals, order);
            levelsDirty_ = true;
            return cell;
        }
        const std::uint32_t cell = levels_[at].cell;
        LevelCell& level = cells_[cell].level;
        listener_.onAddOrderToPriceLevel(SideBase::isBid, order, level.price, level.totals);
        add(level.totals, order);
        levelsDirty_ = true;
        return cell;
    }

    // The position of the first level not better than `price`.
    std::uint32_t findLevel(const Price& price) const noexcept
    {
        const PriceOrder before;
        return static_cast<std::uint32_t>(
            std::lower_bound(levels_, levels_ + levelCount_, price,
                             [&before](const LevelKey& key, const Price& p) { return before(key.price, p); })
            - levels_);
    }

    // The copy of the sorted levels' place and size that the packet path reads.
    void syncLevels() noexcept
    {
        levels_ = cold_->sorted.data();
        levelCount_ = static_cast<std::uint32_t>(cold_->sorted.size());
    }

    // Takes a filed order out of its level, reporting first; the level goes
    // when its last counting order leaves. An order filed under no level:
    // nothing.
    void removeOrderFromPriceLevel(OrderCell& entry)
    {
        if (entry.level == NONE)
            return;
        LevelCell& level = cells_[entry.level].level;
        listener_.onRemoveOrderFromPriceLevel(SideBase::isBid, entry.order, level.price, level.totals);
        subtract(level.totals, entry.order);
        if (level.totals.orderCount <= 0)
        {
            std::vector<LevelKey>& sorted = cold_->sorted;
            sorted.erase(sorted.begin() + findLevel(level.price));
            syncLevels();
            releaseCell(entry.level);
        }
        entry.level = NONE;
        levelsDirty_ = true;
    }

    // The cells of the orders in sequence order.
    const std::vector<std::uint32_t>& sequence() const
    {
        std::vector<std::pair<std::uint64_t, std::uint32_t>>& stamped = cold_->stamped;
        stamped.clear();
        stamped.reserve(orderCount_);
        for (std::uint32_t i = 0; i < indexCapacity(); ++i)
            if (index()[i].cell != NONE)
                stamped.emplace_back(cells_[index()[i].cell].order.stamp, index()[i].cell);
        std::sort(stamped.begin(), stamped.end());
        std::vector<std::uint32_t>& cells = cold_->sequence;
        cells.clear();
        cells.reserve(stamped.size());
        for (const auto& entry : stamped)
            cells.push_back(entry.second);
        return cells;
    }

    // Stamps the cells in the given order, after every stamp given so far.
    void restamp(const std::vector<std::uint32_t>& cells) noexcept
    {
        for (const std::uint32_t cell : cells)
            cells_[cell].order.stamp = ++stamp_;
    }

    // Places a new order (not yet counted in orderCount_) before the order at
    // `position`, or at the end.
    void placeNew(std::uint32_t cell, std::uint64_t position)
    {
        if (position >= orderCount_)
        {
            cells_[cell].order.stamp = ++stamp_;
            return;
        }
        std::vector<std::uint32_t> cells = sequence();
        cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(position), cell);
        restamp(cells);
    }

    // Moves a known order before the order at `position` (the end when
    // `position` is at least the order count), unless it is that order or
    // the one just before it.
    void move(std::uint32_t cell, std::uint64_t position)
    {
        if (position >= orderCount_)
        {
            // An order stamped last stays last with a new stamp, so only the
            // others need one; restamping it too saves a comparison.
            if (cells_[cell].order.stamp != stamp_)
                cells_[cell].order.stamp = ++stamp_;
            return;
        }
        std::vector<std::uint32_t> cells = sequence();
        const std::size_t at = static_cast<std::size_t>(position);
        if (cells[at] == cell || (at > 0 && cells[at - 1] == cell))
            return;
        const std::uint32_t target = cells[at];
        cells.erase(std::find(cells.begin(), cells.end(), cell));
        cells.insert(std::find(cells.begin(), cells.end(), target), cell);
        restamp(cells);
    }

    // The order table: indexCapacity() slots after the cells.

    std::uint32_t indexCapacity() const noexcept { return indexShift_ == 64 ? 0 : indexMask() + 1; }
    // Meaningful only with a table.
    std::uint32_t indexMask() const noexcept
    {
        return static_cast<std::uint32_t>(~std::uint64_t(0) >> indexShift_);
    }
    Slot* index() const noexcept { return reinterpret_cast<Slot*>(cells_ + capacity_); }

    std::uint32_t home(const OrderId& orderId) const noexcept
    {
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(orderId) * ID_MULTIPLIER)
                                          >> indexShift_);
    }

    // The slot of `orderId`, or NONE.
    std::uint32_t find(const OrderId& orderId) const noexcept
    {
        if (indexShift_ == 64)
            return NONE;
        const Slot* const slots = index();
        const std::uint32_t mask = indexMask();
        for (std::uint32_t i = home(orderId);; i = (i + 1) & mask)
        {
            const Slot& slot = slots[i];
            if (slot.cell == NONE)
                return NONE;
            if (slot.orderId == orderId)
                return i;
        }
    }

    static void insertSlot(Slot* slots, std::uint32_t mask, std::uint32_t i, const OrderId& orderId,
                           std::uint32_t cell) noexcept
    {
        while (slots[i].cell != NONE)
            i = (i + 1) & mask;
        slots[i] = Slot {orderId, cell};
    }

    void insertSlot(const OrderId& orderId, std::uint32_t cell) noexcept
    {
        insertSlot(index(), indexMask(), home(orderId), orderId, cell);
    }

    // Empties slot `i`, moving back each following slot of the run that its
    // home allows, so that every lookup still meets its slot before a gap.
    void eraseSlot(std::uint32_t i) noexcept
    {
        Slot* const slots = index();
        const std::uint32_t mask = indexMask();
        for (std::uint32_t j = (i + 1) & mask; slots[j].cell != NONE; j = (j + 1) & mask)
        {
            const std::uint32_t h = home(slots[j].orderId);
            // The slot may fill the gap unless its home lies in (i, j].
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (!stays)
            {
                slots[i] = slots[j];
                i = j;
            }
        }
        slots[i].cell = NONE;
    }

    // Room in the table for `orders` orders at most half full.
    void reserveIndex(std::uint32_t orders)
    {
        if (static_cast<std::uint64_t>(orders) * 2 <= indexCapacity())
            return;
        std::uint32_t capacity = indexCapacity() == 0 ? 16 : indexCapacity() * 2;
        while (static_cast<std::uint64_t>(orders) * 2 > capacity)
            capacity *= 2;
        regrow(capacity_, capacity);
    }

    // The slab.

    // Makes sure a cell can be taken without allocating.
    void reserveCell()
    {
        if (freeCell_ == NONE && usedCells_ == capacity_)
            regrow(std::max<std::uint32_t>(8, capacity_ + capacity_ / 2), indexCapacity());
    }

    // Moves the cells and the table into one new block of `cells` cells and
    // `slots` slots. Plain operator new (not the aligned one) with the
    // alignment done here, so that the block comes from where the rest of
    // the library's memory comes from.
    void regrow(std::uint32_t cells, std::uint32_t slots)
    {
        const std::size_t cellBytes = static_cast<std::size_t>(cells) * sizeof(Cell);
        std::unique_ptr<unsigned char[]> storage(
            new unsigned char[cellBytes + static_cast<std::size_t>(slots) * sizeof(Slot) + alignof(Cell) - 1]);
        const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(storage.get());
        Cell* const newCells
            = reinterpret_cast<Cell*>((raw + alignof(Cell) - 1) & ~static_cast<std::uintptr_t>(alignof(Cell) - 1));
        for (std::uint32_t i = 0; i < cells; ++i)
            new (newCells + i) Cell();
        if (usedCells_ != 0)
            std::memcpy(static_cast<void*>(newCells), cells_, static_cast<std::size_t>(usedCells_) * sizeof(Cell));
        Slot* const newSlots = reinterpret_cast<Slot*>(newCells + cells);
        for (std::uint32_t i = 0; i < slots; ++i)
            new (newSlots + i) Slot {OrderId(), NONE};
        std::uint8_t shift = 64;
        for (std::uint32_t c = slots; c > 1; c /= 2)
            --shift;
        const Slot* const oldSlots = index();
        const std::uint32_t oldCapacity = indexCapacity();
        indexShift_ = shift;
        for (std::uint32_t i = 0; i < oldCapacity; ++i)
            if (oldSlots[i].cell != NONE)
                insertSlot(newSlots, slots - 1, home(oldSlots[i].orderId), oldSlots[i].orderId, oldSlots[i].cell);
        cold_->storage.swap(storage);
        cells_ = newCells;
        capacity_ = cells;
    }

    // A reserved cell.
    std::uint32_t takeCell() noexcept
    {
        if (freeCell_ != NONE)
        {
            const std::uint32_t cell = freeCell_;
            freeCell_ = cells_[cell].nextFree;
            return cell;
        }
        return usedCells_++;
    }

    void releaseCell(std::uint32_t cell) noexcept
    {
        cells_[cell].nextFree = freeCell_;
        freeCell_ = cell;
    }

    // What the packet path reads only when a level comes or goes, and what
    // only the view reads, in a block of its own.
    struct Cold
    {
        explicit Cold(std::uint64_t depth)
            : depth(depth)
            , levelsCache(0)
        {
        }

        // The levels, best first.
        std::vector<LevelKey> sorted;
        // The memory of the cells and the table (the cells start at the
        // first aligned byte, the table follows them).
        std::unique_ptr<unsigned char[]> storage;
        std::uint64_t depth;
        std::vector<Order> ordersCache;
        PriceLevelList<Level> levelsCache;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> stamped;
        std::vector<std::uint32_t> sequence;
    };

    static std::unique_ptr<Cold> checked(const PoolManagerPtr& pools, std::uint64_t depth)
    {
        if (!pools)
            throw BadArgumentException("manager");
        return std::unique_ptr<Cold>(new Cold(depth));
    }

    // Everything a message reads, in one cache line when the side starts on
    // one (a side is 64 bytes; see the book's layout).
    Cell* cells_ = nullptr;
    Listener& listener_;
    const std::unique_ptr<Cold> cold_;
    // Cold::sorted as it is now.
    const LevelKey* levels_ = nullptr;
    std::uint64_t stamp_ = 0;
    std::uint32_t levelCount_ = 0;
    std::uint32_t orderCount_ = 0;
    std::uint32_t usedCells_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t freeCell_ = NONE;
    // 64 less the table's capacity in bits (64: no table); the mask follows.
    std::uint8_t indexShift_ = 64;
    mutable bool levelsDirty_ = false;
    mutable bool ordersDirty_ = false;
};

}
}
}
}
