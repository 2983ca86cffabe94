// Heap allocations counted for a benchmark program: include it in the one
// source of the program, which then replaces the global operator new and
// delete so that every allocation adds one to allocationCount() and its size
// to allocatedBytes(), and every release adds the size of its block to
// releasedBytes(). In sanitizer builds, whose allocator must see every
// block, nothing is replaced and allocationCountAvailable is false.
//
// To know the size of a block it releases, operator new puts it in a
// 16-byte header before the block (16 keeps malloc's alignment); the counts
// are the sizes asked for, not what malloc rounds them to.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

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
inline constexpr std::size_t s_sizeHeader = 16;
#endif

}

#ifndef __SANITIZE_ADDRESS__
// Not inlined, so that no caller sees operator new paired with free.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    Quarn::Bench::s_allocations.fetch_add(1, std::memory_order_relaxed);
    Quarn::Bench::s_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (char* block = static_cast<char*>(std::malloc(size + Quarn::Bench::s_sizeHeader)))
    {
        std::memcpy(block, &size, sizeof size);
        return block + Quarn::Bench::s_sizeHeader;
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
    char* start = static_cast<char*>(block) - Quarn::Bench::s_sizeHeader;
    std::size_t size = 0;
    std::memcpy(&size, start, sizeof size);
    Quarn::Bench::s_releasedBytes.fetch_add(size, std::memory_order_relaxed);
    std::free(start);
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

// Over-aligned blocks: the header takes a whole alignment unit, so that the
// block after it keeps the alignment; the release is told the alignment.
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t alignment)
{
    const std::size_t unit = static_cast<std::size_t>(alignment) < Quarn::Bench::s_sizeHeader
        ? Quarn::Bench::s_sizeHeader
        : static_cast<std::size_t>(alignment);
    Quarn::Bench::s_allocations.fetch_add(1, std::memory_order_relaxed);
    Quarn::Bench::s_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    const std::size_t total = (size + unit + unit - 1) / unit * unit;
    if (char* block = static_cast<char*>(std::aligned_alloc(unit, total)))
    {
        std::memcpy(block + unit - sizeof size, &size, sizeof size);
        return block + unit;
    }
    throw std::bad_alloc();
}

__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}

__attribute__((noinline)) void operator delete(void* block, std::align_val_t alignment) noexcept
{
    if (block == nullptr)
        return;
    const std::size_t unit = static_cast<std::size_t>(alignment) < Quarn::Bench::s_sizeHeader
        ? Quarn::Bench::s_sizeHeader
        : static_cast<std::size_t>(alignment);
    std::size_t size = 0;
    std::memcpy(&size, static_cast<char*>(block) - sizeof size, sizeof size);
    Quarn::Bench::s_releasedBytes.fetch_add(size, std::memory_order_relaxed);
    std::free(static_cast<char*>(block) - unit);
}

__attribute__((noinline)) void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept
{
    operator delete(block, alignment);
}

__attribute__((noinline)) void operator delete[](void* block, std::align_val_t alignment) noexcept
{
    operator delete(block, alignment);
}

__attribute__((noinline)) void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept
{
    operator delete(block, alignment);
}
#endif
