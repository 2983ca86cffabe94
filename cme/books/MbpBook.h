// Market-by-price books: their levels, the fixed-capacity level sequence and
// the book itself.
//
// A book never owns memory: the levels of both sides live in the security's
// one pool block (SecurityController), which is carved once when the
// security is created. A side is a VectorOverArray: the first `size` of
// `capacity` slots are in use, index 0 being price level 1 (the best price).
// Levels are addressed by position only; the exchange's MDPriceLevel decides
// where a level goes, and the book never sorts or compares prices.
//
// Invariant on both sides: size <= depth <= capacity.
//
// Thread safety: none; books belong to their channel and are used under its
// lock.
#pragma once

#include "cme/protocol/Decimal.h"
#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

// The state of a book.
struct QUARN_API BookState
{
    enum Enum : std::int32_t
    {
        // Carved and never reset.
        Constructed = 0,
        // Being rebuilt from incremental data alone: after a failed update, or
        // because the channel runs with ContinueProcessing.
        NaturallyRefreshed = 1,
        // Reset to a known state (security reset, book reset entry, snapshot).
        Latest = 2
    };
};

// One level of a direct book. The empty level has every field zero and is
// not defined; an undefined level inside a side is a hole.
struct QUARN_API DirectPriceLevel
{
    bool defined = false;
    // Exponent -9 from templates 46 and 52, -7 from 32 and 38.
    Decimal price;
    // Aggregate quantity (MDEntrySize).
    std::int32_t quantity = 0;
    // NumberOfOrders.
    std::int32_t numberOfOrders = 0;
};

// One level of an implied book: as a direct level without a number of orders.
struct QUARN_API ImpliedPriceLevel
{
    bool defined = false;
    Decimal price;
    std::int32_t quantity = 0;
};

// A sequence of levels over `capacity` slots it does not own.
template <typename Level, typename Size>
class VectorOverArray
{
public:
    using value_type = Level;
    using size_type = Size;

    VectorOverArray(Level* items, Size capacity) noexcept
        : items_(items)
        , size_(0)
        , capacity_(capacity)
    {
    }

    Size size() const noexcept { return size_; }
    Size capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    // Slot `index`; index < capacity().
    Level& operator[](Size index) noexcept { return items_[index]; }
    const Level& operator[](Size index) const noexcept { return items_[index]; }

    Level* begin() noexcept { return items_; }
    Level* end() noexcept { return items_ + size_; }
    const Level* begin() const noexcept { return items_; }
    const Level* end() const noexcept { return items_ + size_; }

    // Moves the levels at index ... size-2 one place towards the end and
    // returns the slot at index, which still holds its old content; the level
    // at size-1 is pushed out and size is unchanged. index < size().
    Level& insertExtrude(Size index) noexcept
    {
        Level* const at = items_ + index;
        for (Level* level = items_ + (size_ - 1); level > at; --level)
        {
            keepLoop();
            level[0] = level[-1];
        }
        return *at;
    }

    // Grows by one level at index (<= size() < capacity()): the levels at
    // index ... size-1 move one place towards the end, and the slot at index
    // is returned holding its old content, or the empty level when index
    // is size().
    Level& insert(Size index) noexcept
    {
        Level* const at = items_ + index;
        Level* level = items_ + size_;
        ++size_;
        if (level == at)
        {
            *at = Level();
            return *at;
        }
        do
        {
            keepLoop();
            level[0] = level[-1];
        } while (--level > at);
        return *at;
    }

    // Removes the level at index (< size()), closing the gap.
    void erase(Size index) noexcept
    {
        Level* const last = items_ + (size_ - 1);
        for (Level* level = items_ + index; level < last; ++level)
        {
            keepLoop();
            level[0] = level[1];
        }
        --size_;
    }

    // Grows to n levels with copies of fill, or cuts down to n; n <= capacity().
    void resize(Size n, const Level& fill) noexcept
    {
        while (size_ < n)
            items_[size_++] = fill;
        size_ = n;
    }

    void clear() noexcept { size_ = 0; }

private:
    // An empty statement the compiler must keep: it stops a level-moving
    // loop from becoming a memmove call, which costs more than the few
    // levels a book moves.
    static void keepLoop() noexcept { __asm__(""); }

    Level* items_;
    Size size_;
    Size capacity_;
};

// A market-by-price book of up to `depth` levels per side.
template <typename Level, typename Size>
struct MbpBook
{
    using LevelType = Level;
    using Side = VectorOverArray<Level, Size>;

    // Both sides over 2 × capacity slots at `levels` (bids first), depth 0,
    // state Constructed.
    MbpBook(Level* levels, Size capacity) noexcept
        : depth(0)
        , state(BookState::Constructed)
        , bids(levels, capacity)
        , offers(levels + capacity, capacity)
    {
    }

    MbpBook(const MbpBook&) = delete;
    MbpBook& operator=(const MbpBook&) = delete;

    // Sets the depth; throws std::runtime_error "Cannot re-depth order book
    // due to lack of capacity [newDepth=N,maxDepth=M]. " when it exceeds the
    // capacity. Sides longer than the new depth are cut.
    void redepth(Size newDepth);

    // Both sides to zero levels.
    void clear() noexcept
    {
        bids.clear();
        offers.clear();
    }

    // Maximum number of levels per side.
    Size depth;
    BookState::Enum state;
    // Index 0 is the best bid.
    Side bids;
    // Index 0 is the best offer.
    Side offers;
};

using DirectBook = MbpBook<DirectPriceLevel, unsigned char>;
using ImpliedBook = MbpBook<ImpliedPriceLevel, unsigned char>;

[[noreturn]] QUARN_API void throwMbpBookRedepthFailure(unsigned newDepth, unsigned maxDepth);

template <typename Level, typename Size>
void MbpBook<Level, Size>::redepth(Size newDepth)
{
    if (newDepth > bids.capacity())
        throwMbpBookRedepthFailure(newDepth, bids.capacity());
    depth = newDepth;
    if (bids.size() > depth)
        bids.resize(depth, Level());
    if (offers.size() > depth)
        offers.resize(depth, Level());
}

}
