/*
 * Replaces the global operator new and delete: the plain and nothrow forms of new add one to a
 * thread-local counter and allocate with malloc, and every delete here ends in free. A HeapCounter
 * remembers the counter at construction and later reports the difference, so several can overlap
 * on one thread.
 */
#include "cme/books/tests/support/HeapCounter.h"

#include <cstdlib>
#include <new>

namespace
{

// Allocations of the thread; written and read by that thread only.
thread_local std::uint64_t s_allocations = 0;

void* counted(std::size_t size)
{
    // Counted before the attempt, so a failed allocation counts too.
    ++s_allocations;
    // malloc(0) may return null, which would be mistaken for exhausted memory.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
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
    ++s_allocations;
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    ++s_allocations;
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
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

namespace Quarn::CME::Telq::Testing
{

HeapCounter::HeapCounter() noexcept
    : start_(s_allocations)
{
}

HeapCounter::~HeapCounter() = default;

std::uint64_t HeapCounter::count() const noexcept
{
    return s_allocations - start_;
}

}
