/*
 * Checks that allocators draw single objects from pools keyed by manager and object size, and take
 * arrays from the heap. The tests see the pools through three things: the pool pointer of an
 * allocator, the addresses of the chunks it hands out, and an AllocationCounter that shows whether
 * the heap was touched. Where a counter stands matters: it counts from its construction, so it is
 * created after the setup whose allocations should not count, or before everything when the test
 * asks whether all memory came back.
 */
#include "ice/feeds/PoolManager.h"

#include "ice/feeds/tests/support/AllocationCounter.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>

namespace Quarn
{
namespace
{

using Testing::AllocationCounter;

struct TwelveBytes
{
    std::int32_t a, b, c;
};

struct AlsoTwelveBytes
{
    std::int32_t x[3];
};

// The sharing test needs two distinct types of equal size; if the sizes drifted apart, it would
// fail for a reason that has nothing to do with the pools.
static_assert(sizeof(TwelveBytes) == sizeof(AlsoTwelveBytes), "the two test types have one size");

TEST(PoolManager, TypesOfOneSizeShareAPoolAndAManagerMakesEachPoolOnce)
{
    const PoolManagerPtr manager = std::make_shared<PoolManager>();
    PoolAllocator<TwelveBytes> first(manager);
    PoolAllocator<AlsoTwelveBytes> second(manager);
    PoolAllocator<std::int64_t> other(manager);

    EXPECT_EQ(first.pool(), second.pool());
    EXPECT_NE(first.pool(), other.pool());
    // Three allocators but two sizes: 12 bytes for the first two and 8 for the third.
    EXPECT_EQ(manager->poolCount(), 2u);

    // A chunk freed through one type is the next chunk of the other.
    TwelveBytes* chunk = first.allocate(1);
    first.deallocate(chunk, 1);
    EXPECT_EQ(static_cast<void*>(second.allocate(1)), static_cast<void*>(chunk));
}

TEST(PoolManager, TwoManagersNeverSharePools)
{
    const PoolManagerPtr one = std::make_shared<PoolManager>();
    const PoolManagerPtr two = std::make_shared<PoolManager>();
    const PoolAllocator<TwelveBytes> a(one);
    const PoolAllocator<TwelveBytes> b(two);

    EXPECT_NE(a.pool(), b.pool());
    EXPECT_FALSE(a == b);
    // Equality follows the manager and not the element type: allocators for 12 and 8 bytes on one
    // manager are equal although their pools differ.
    EXPECT_TRUE(a == PoolAllocator<std::int64_t>(one));
}

TEST(PoolManager, AReboundCopyKeepsTheManagerAndTakesThePoolOfItsSize)
{
    const PoolManagerPtr manager = std::make_shared<PoolManager>();
    const PoolAllocator<TwelveBytes> twelve(manager);
    const PoolAllocator<std::int64_t> eight(twelve);

    EXPECT_EQ(eight.manager(), manager);
    EXPECT_EQ(eight.pool(), manager->getPool(sizeof(std::int64_t)));
}

TEST(PoolManager, ANullManagerIsRefused)
{
    try
    {
        // Braces are needed here: with parentheses the line would declare a function and construct
        // nothing, so no exception could be thrown.
        PoolAllocator<TwelveBytes> allocator {PoolManagerPtr()};
        FAIL() << "no exception";
    }
    catch (const BadArgumentException& e)
    {
        EXPECT_EQ(e.argumentName(), "manager");
    }
}

TEST(PoolManager, AFreedChunkComesBackWithoutAHeapAllocation)
{
    const PoolManagerPtr manager = std::make_shared<PoolManager>();
    PoolAllocator<TwelveBytes> allocator(manager);
    TwelveBytes* chunk = allocator.allocate(1);

    // Counting starts after the first allocate, so the making of the pool and its first growth are
    // left out.
    const AllocationCounter counter;
    allocator.deallocate(chunk, 1);
    TwelveBytes* again = allocator.allocate(1);
    EXPECT_EQ(again, chunk);
    // The rest of the first growth is free as well.
    TwelveBytes* more[PoolManager::FIRST_GROWTH - 1];
    // One chunk of the first growth is held by `again`, so FIRST_GROWTH - 1 more use it up exactly
    // and the next request has to grow the pool.
    for (TwelveBytes*& p : more)
        p = allocator.allocate(1);
    EXPECT_EQ(counter.allocations(), 0u);

    // The next chunk needs a new block from the heap.
    TwelveBytes* grown = allocator.allocate(1);
    EXPECT_EQ(counter.allocations(), 1u);

    allocator.deallocate(grown, 1);
    for (TwelveBytes* p : more)
        allocator.deallocate(p, 1);
    allocator.deallocate(again, 1);
}

TEST(PoolManager, AFreeIsAPushOntoTheFreeList)
{
    // Dropping a full block queue or a large book frees hundreds of thousands
    // of nodes at once: each free must be one push onto the free list, never
    // a walk to an ordered place in it. So the chunk freed last comes back
    // first, whatever its address.
    const PoolManagerPtr manager = std::make_shared<PoolManager>();
    PoolAllocator<TwelveBytes> allocator(manager);
    TwelveBytes* chunks[4];
    for (TwelveBytes*& p : chunks)
        p = allocator.allocate(1);
    for (TwelveBytes* p : chunks)
        allocator.deallocate(p, 1);

    // Freed in the order 0, 1, 2, 3, the chunks must come back as 3, 2, 1, 0.
    for (int i = 3; i >= 0; --i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(allocator.allocate(1), chunks[i]);
    }
    for (TwelveBytes* p : chunks)
        allocator.deallocate(p, 1);
}

TEST(PoolManager, ArraysGoToTheHeap)
{
    const PoolManagerPtr manager = std::make_shared<PoolManager>();
    PoolAllocator<TwelveBytes> allocator(manager);
    const AllocationCounter counter;
    TwelveBytes* array = allocator.allocate(3);
    EXPECT_EQ(counter.allocations(), 1u);
    allocator.deallocate(array, 3);
    // Zero live blocks after the deallocate shows that the array went back to the heap and was not
    // kept in a pool.
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(PoolManager, ContainersReuseEachOthersNodesAndGiveEverythingBackAtTheEnd)
{
    // Starts before the manager exists and is read after the inner scope has destroyed the maps
    // and then the manager, so a block kept by any of them would show.
    const AllocationCounter counter;
    {
        const PoolManagerPtr manager = std::make_shared<PoolManager>();
        using Map = std::map<std::int64_t, std::int64_t, std::less<std::int64_t>,
                             PoolAllocator<std::pair<const std::int64_t, std::int64_t>>>;
        Map first {PoolAllocator<std::pair<const std::int64_t, std::int64_t>>(manager)};
        Map second {PoolAllocator<std::pair<const std::int64_t, std::int64_t>>(manager)};
        for (std::int64_t i = 0; i < 100; ++i)
            first.emplace(i, i);

        // The first map has already grown the pool to 100 nodes. From here the maps take turns,
        // each cleared before the other fills, so no more than 100 nodes are in use at once and
        // the heap is not needed.
        const AllocationCounter steady;
        first.clear();
        for (std::int64_t i = 0; i < 100; ++i)
            second.emplace(i, i);
        second.clear();
        for (std::int64_t i = 0; i < 100; ++i)
            first.emplace(i, -i);
        EXPECT_EQ(steady.allocations(), 0u);
    }
    EXPECT_EQ(counter.liveBlocks(), 0);
}

}
}
