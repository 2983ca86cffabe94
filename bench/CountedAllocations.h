// Replaces the global operator new and delete of a benchmark program with
// versions that count every allocation, so that a benchmark can report its
// allocations per item. Include in exactly one file of the program.
//
// The allocation and the deletes are kept out of line: inlined, they would
// show the compiler a free() of memory from operator new.
//
// Thread safety: the count is atomic, so an allocation on any thread counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace BenchAllocations
{

// Written by every allocating thread, read by the benchmark thread.
inline std::atomic<std::uint64_t> s_count {0};

inline std::uint64_t count() noexcept
{
    return s_count.load(std::memory_order_relaxed);
}

__attribute__((noinline)) inline void* allocate(std::size_t size)
{
    s_count.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

}

void* operator new(std::size_t size)
{
    if (void* block = BenchAllocations::allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* block = BenchAllocations::allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return BenchAllocations::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return BenchAllocations::allocate(size);
}
__attribute__((noinline)) void operator delete(void* block) noexcept
{
    std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block) noexcept
{
    std::free(block);
}
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
__attribute__((noinline)) void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
