// Heap allocations counted for a benchmark program: include it in the one
// source of the program, which then replaces the global operator new and
// delete so that every allocation adds one to allocationCount() and its size
// to allocatedBytes(), and every release adds the size of its block to
// releasedBytes(). In sanitizer builds, whose allocator must see every
// block, nothing is replaced and allocationCountAvailable is false.
//
// The sizes counted are the usable sizes malloc reports for the blocks
// (what it rounds a request up to, its per-block header left out): asking
// malloc rather than keeping a header of our own leaves every block where
// the program alone would put it, which cache benchmarks depend on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace Quarn::Bench
{

// Each written by every allocation (or release) of the process; read around
// a timed loop or a set-up.
inline std::atomic<std::uint64_t> s_allocations {0};
inline std::atomic<std::uint64_t> s_allocatedBytes {0};
inline std::atomic<std::uint64_t> s_releasedBytes {0};

inline std::uint64_t allocationCount() noexcept
{
    return s_allocations.load(std::memory_order_relaxed);
}

inline std::uint64_t allocatedBytes() noexcept
{
    return s_allocatedBytes.load(std::memory_order_relaxed);
}

inline std::uint64_t releasedBytes() noexcept
{
    return s_releasedBytes.load(std::memory_order_relaxed);
}

// Bytes allocated and not yet released.
inline std::int64_t heapBytesInUse() noexcept
{
    return static_cast<std::int64_t>(allocatedBytes() - releasedBytes());
}

#ifdef __SANITIZE_ADDRESS__
inline constexpr bool allocationCountAvailable = false;
#else
inline constexpr bool allocationCountAvailable = true;
#endif

}

// A program of several sources includes the header plainly in one of them;
// the others define QUARN_ALLOCATION_COUNTS_ONLY first and read the counts.
#if !defined(__SANITIZE_ADDRESS__) && !defined(QUARN_ALLOCATION_COUNTS_ONLY)
// Not inlined, so that no caller sees operator new paired with free.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size == 0 ? 1 : size))
    {
        Quarn::Bench::s_allocations.fetch_add(1, std::memory_order_relaxed);
        Quarn::Bench::s_allocatedBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
        return block;
    }
    throw std::bad_alloc();
}

__attribute__((noinline)) void* operator new[](std::size_t size)
{
    return operator new(size);
}

__attribute__((noinline)) void operator delete(void* block) noexcept
{
    if (block == nullptr)
        return;
    Quarn::Bench::s_releasedBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}

__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

__attribute__((noinline)) void operator delete[](void* block) noexcept
{
    operator delete(block);
}

__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept
{
    operator delete(block);
}

// Over-aligned blocks, counted the same way.
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t alignment)
{
    const std::size_t unit = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + unit - 1) / unit * unit;
    if (void* block = std::aligned_alloc(unit, rounded == 0 ? unit : rounded))
    {
        Quarn::Bench::s_allocations.fetch_add(1, std::memory_order_relaxed);
        Quarn::Bench::s_allocatedBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
        return block;
    }
    throw std::bad_alloc();
}

__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}

__attribute__((noinline)) void operator delete(void* block, std::align_val_t) noexcept
{
    operator delete(block);
}

__attribute__((noinline)) void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    operator delete(block);
}

__attribute__((noinline)) void operator delete[](void* block, std::align_val_t) noexcept
{
    operator delete(block);
}

__attribute__((noinline)) void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    operator delete(block);
}
#endif
