// Counts the heap allocations of a benchmark program: including this header
// (in exactly one source file of the program) replaces the global operator
// new and delete with versions that count every allocation. Sanitizer
// builds keep their own allocator, which must see every block; there
// heapAllocationsCounted() is false and the count stays 0.
//
// Thread safety: the count is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Quarn::Bench
{

// Written by every allocation of the process; read by the benchmark's
// thread before and after its timed loop.
inline std::atomic<std::uint64_t> s_heapAllocations {0};

inline std::uint64_t heapAllocations() noexcept
{
    return s_heapAllocations.load(std::memory_order_relaxed);
}

constexpr bool heapAllocationsCounted() noexcept
{
#ifdef __SANITIZE_ADDRESS__
    return false;
#else
    return true;
#endif
}

}

#ifndef __SANITIZE_ADDRESS__
void* operator new(std::size_t size)
{
    Quarn::Bench::s_heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
#endif
