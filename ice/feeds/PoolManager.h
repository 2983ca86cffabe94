// Memory pools for the small nodes of the feeds and the order books.
//
// PoolManager keeps one pool per element size; PoolAllocator is the standard
// allocator that draws single elements from the manager's pool for its
// element size. Containers whose nodes have the same size share one pool, so
// a node freed by one container is reused by the others without touching the
// heap. A freed chunk is pushed onto its pool's free list and is the next one
// handed out: a release costs the same however many chunks are free, so
// dropping a full block queue or a large book stays linear. A pool
// grows by 32 chunks first, then as Boost.Pool doubles, and gives nothing back
// to the system before it is destroyed.
//
// Allocations of more than one element (hash-map buckets, arrays) bypass the
// pools and go to the heap.
//
// Thread safety: none. A manager, its pools and every allocator drawing from
// them are used by one thread.
#pragma once

#include "foundation/Exception.h"

#include <boost/pool/pool.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>

namespace Quarn
{

class PoolManager
{
public:
    using Pool = boost::pool<boost::default_user_allocator_new_delete>;

    // Chunks a pool takes from the heap when it first grows.
    static constexpr std::size_t FIRST_GROWTH = 32;

    PoolManager();
    ~PoolManager();

    PoolManager(const PoolManager&) = delete;
    PoolManager& operator=(const PoolManager&) = delete;

    // The pool for elements of `size` bytes, created at the first request.
    // Throws std::bad_alloc.
    std::shared_ptr<Pool> getPool(std::uint64_t size);

    // The number of pools created so far.
    std::size_t poolCount() const noexcept { return pools_.size(); }

private:
    std::unordered_map<std::uint64_t, std::shared_ptr<Pool>> pools_;
};

using PoolManagerPtr = std::shared_ptr<PoolManager>;

// A standard allocator over a PoolManager. Copies share the pool and the
// manager; a copy for another element type keeps the manager and takes its
// pool for that type's size. Two allocators compare equal when memory of one
// can be released through the other.
template <typename T> class PoolAllocator
{
public:
    using value_type = T;

    // Throws BadArgumentException "manager" for a null manager, and
    // std::bad_alloc.
    explicit PoolAllocator(const PoolManagerPtr& manager)
        : manager_(checked(manager))
        , pool_(manager_->getPool(sizeof(T)))
    {
    }

    template <typename U>
    PoolAllocator(const PoolAllocator<U>& other)
        : manager_(other.manager())
        , pool_(manager_->getPool(sizeof(T)))
    {
    }

    // One element from the pool; any other count from the heap. Throws
    // std::bad_alloc when the heap is exhausted.
    T* allocate(std::size_t n)
    {
        static_assert(alignof(T) <= alignof(void*), "pool chunks are aligned for pointers only");
        if (n == 1)
        {
            void* chunk = pool_->malloc();
            if (chunk == nullptr)
                throw std::bad_alloc();
            return static_cast<T*>(chunk);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n == 1)
            pool_->free(p);
        else
            ::operator delete(p);
    }

    const PoolManagerPtr& manager() const noexcept { return manager_; }
    const std::shared_ptr<PoolManager::Pool>& pool() const noexcept { return pool_; }

    template <typename U> bool operator==(const PoolAllocator<U>& other) const noexcept
    {
        return manager_ == other.manager();
    }
    template <typename U> bool operator!=(const PoolAllocator<U>& other) const noexcept
    {
        return !(*this == other);
    }

private:
    static const PoolManagerPtr& checked(const PoolManagerPtr& manager)
    {
        if (!manager)
            throw BadArgumentException("manager");
        return manager;
    }

    PoolManagerPtr manager_;
    std::shared_ptr<PoolManager::Pool> pool_;
};

}
