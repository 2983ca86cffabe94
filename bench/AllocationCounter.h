// Heap allocations counted for a benchmark program: include it in the one
// source of the program, which then replaces the global operator new and
// delete so that every allocation adds one to allocationCount(). In
// sanitizer builds, whose allocator must see every block, nothing is
// replaced and allocationCountAvailable is false.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Quarn::Bench
{

// Written by every allocation of the process; read around a timed loop.
inline std::atomic<std::uint64_t> s_allocations {0};

inline std::uint64_t allocationCount() noexcept
{
    return s_allocations.load(std::memory_order_relaxed);
}

#ifdef __SANITIZE_ADDRESS__
inline constexpr bool allocationCountAvailable = false;
#else
inline constexpr bool allocationCountAvailable = true;
#endif

}

#ifndef __SANITIZE_ADDRESS__
// Not inlined, so that no caller sees operator new paired with free.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    Quarn::Bench::s_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

__attribute__((noinline)) void* operator new[](std::size_t size)
{
    return operator new(size);
}

__attribute__((noinline)) void operator delete(void* block) noexcept
{
    std::free(block);
}

__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

__attribute__((noinline)) void operator delete[](void* block) noexcept
{
    std::free(block);
}

__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
#endif
