// The channel's memory pool: books, book levels, best-bid-and-offer records
// and security-map nodes come from it, so the steady flow of order additions
// and deletions costs no call into the general heap.
//
// Small requests are served by size classes of fixed-size blocks carved out
// of chunks that grow geometrically; a freed block goes back to its class
// (last freed, first reused) and memory stays with the class until release().
// Larger requests go to the heap, one block each. Every block is aligned to
// 16 bytes. Standard containers reach the pool through MemoryPoolAllocator.
//
// Thread safety: none. A channel's pool is used only under its channel lock.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

namespace Quarn::CME::Telq
{

class QUARN_API MemoryPool
{
public:
    virtual ~MemoryPool();

    // Destroys the pool and frees every chunk it holds. Blocks handed out
    // must not be used afterwards; blocks larger than the largest class are
    // not tracked and are to be deallocated before.
    virtual void release() = 0;

    // Storage for `size` bytes, aligned to 16. Throws std::bad_alloc when the
    // heap has no room for it.
    virtual void* allocate(unsigned long size) = 0;

    // Gives back a block of allocate() of this pool; null is ignored.
    virtual void deallocate(void* block) = 0;
};

// Sizing of a pool. Defaults: {16, 16, 256, 2}.
struct QUARN_API MemoryPoolSettings
{
    // Size step between neighbouring classes, in bytes; also the block size
    // of the smallest class.
    std::uint64_t blockIncrease = 16;
    // Number of size classes; 0 sends every request to the heap.
    std::uint64_t increaseQty = 16;
    // Blocks in the first chunk of every class.
    std::uint64_t chunkSize = 256;
    // Factor by which each further chunk of a class grows.
    std::uint64_t chunkScaling = 2;
};

// Appends "[blockIncrease=<n>,increaseQty=<n>,chunkSize=<n>,chunkScaling=<n>]".
QUARN_API void toStr(std::string& out, const MemoryPoolSettings& settings);

// A pool of `increaseQty` classes of blocks of blockIncrease, 2 ×
// blockIncrease, ... bytes, whose chunks start at `chunkSize` blocks and grow
// by `chunkScaling`. No block memory is taken before the first request. Ended
// by release(), not by delete.
//
// Throws std::runtime_error "Cannot construct memory pool because its
// settings are invalid <settings text>. " when blockIncrease, chunkSize or
// chunkScaling is 0, or when the largest class or its first chunk would not
// fit in 64 bits.
QUARN_API MemoryPool* makeMemoryPool(unsigned long blockIncrease, unsigned long increaseQty, unsigned long chunkSize,
                                     unsigned long chunkScaling);

// A standard allocator over a pool: n objects ask the pool for n × sizeof(T)
// bytes. Types aligned to more than 16 bytes cannot use it.
template <typename T>
class MemoryPoolAllocator
{
public:
    using value_type = T;

    explicit MemoryPoolAllocator(MemoryPool& pool) noexcept
        : pool_(&pool)
    {
    }

    template <typename U>
    MemoryPoolAllocator(const MemoryPoolAllocator<U>& other) noexcept
        : pool_(&other.pool())
    {
    }

    T* allocate(std::size_t n)
    {
        static_assert(alignof(T) <= 16, "the pool aligns blocks to 16 bytes");
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(pool_->allocate(n * sizeof(T)));
    }

    void deallocate(T* p, std::size_t) noexcept { pool_->deallocate(p); }

    MemoryPool& pool() const noexcept { return *pool_; }

private:
    MemoryPool* pool_;
};

template <typename T, typename U>
bool operator==(const MemoryPoolAllocator<T>& a, const MemoryPoolAllocator<U>& b) noexcept
{
    return &a.pool() == &b.pool();
}

template <typename T, typename U>
bool operator!=(const MemoryPoolAllocator<T>& a, const MemoryPoolAllocator<U>& b) noexcept
{
    return &a.pool() != &b.pool();
}

}
