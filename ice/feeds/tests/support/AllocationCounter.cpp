/*
 * Backs the global allocation operators with malloc and free and keeps two running totals for the
 * whole process. The operator forms below all go through counted() and released(), so the array,
 * nothrow and sized variants count alike. A counter object stores the totals at its construction
 * and reports the difference, so several can be alive at once, and allocations of other threads
 * show up in each.
 */
#include "ice/feeds/tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

// Written by every allocating thread, read by the tests.
std::atomic<std::uint64_t> s_allocations {0};
// Written by every allocating or freeing thread, read by the tests.
std::atomic<std::int64_t> s_liveBlocks {0};

void* counted(std::size_t size)
{
    // malloc(0) may return null, which would look like a failure here; operator new must give a
    // non-null pointer even for size zero.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    s_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void released(void* block) noexcept
{
    // Deleting null is legal and must not lower the number of live blocks.
    if (block == nullptr)
        return;
    s_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

}

void* operator new(std::size_t size)
{
    return counted(size);
}

void* operator new[](std::size_t size)
{
    return counted(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so a bad_alloc that got out would terminate the program; the
    // nothrow form reports failure as null.
    try
    {
        return counted(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return counted(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    released(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    released(block);
}

void operator delete(void* block) noexcept
{
    released(block);
}

void operator delete[](void* block) noexcept
{
    released(block);
}

// The size is not needed, since free finds the block by its address alone.
void operator delete(void* block, std::size_t) noexcept
{
    released(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    released(block);
}

namespace Quarn
{
namespace Testing
{

AllocationCounter::AllocationCounter() noexcept
    : allocationsAtStart_(s_allocations.load(std::memory_order_relaxed))
    , liveAtStart_(s_liveBlocks.load(std::memory_order_relaxed))
{
}

std::uint64_t AllocationCounter::allocations() const noexcept
{
    return s_allocations.load(std::memory_order_relaxed) - allocationsAtStart_;
}

std::int64_t AllocationCounter::liveBlocks() const noexcept
{
    return s_liveBlocks.load(std::memory_order_relaxed) - liveAtStart_;
}

}
}
