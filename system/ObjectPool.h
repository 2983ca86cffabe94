// Pool: a pool of reusable items, and pool_ptr, the owning handle of one item.
//
// Design. Items come back through a lock-free stack that any thread pushes on
// (compare-and-swap, a processor pause between failed attempts); one thread
// alone takes items out. It takes from its private free list, refills that
// list by detaching the whole returned stack in one atomic exchange (so items
// come out most recently returned first), and constructs a new item only when
// both are empty. Detaching whole chains leaves no pop to race with a push, so
// the stack has no ABA problem.
//
// Trimming bounds the cache without counting cached items: once more than
// `limit` items were handed out since the last refill, every further
// allocation either spends one unit of credit (earned by each construction;
// the credit starts at -limit) or destroys one more cached item. Cost: one
// exchange per refill, nothing else atomic on the taking side. Each
// allocation starts fetching the next item out, which the returning thread
// wrote last, and the returned stack and the taking thread's fields lie on
// cache lines of their own.
//
// Item types begin with two public members the templates rely on:
//   T* next;  // chains the item while it lies in a list; meaningless while out
//   boost::intrusive_ptr<SafeInterthreadMessageOwner<T>> owner;  // may be empty
// A pool_ptr gives its item back through the item's owner, or deletes an item
// that has none (one made outside a pool).
#pragma once

#include "system/Pause.h"
#include "system/Prefetch.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace Quarn
{
namespace System
{

namespace detail
{

// The only pooling policy of the system.
struct Unspecified
{
};

}

template <typename T, typename Policy = detail::Unspecified>
class Pool;

// Owns one pooled item, or nothing. Movable, not copyable; moving leaves the
// source empty. Not thread-safe; the item may be given back on any thread.
template <typename T, typename PoolT = Pool<T>>
class pool_ptr
{
public:
    pool_ptr() noexcept = default;
    // Adopts the item (null: empty).
    explicit pool_ptr(T* item) noexcept
        : item_(item)
    {
    }

    pool_ptr(pool_ptr&& other) noexcept
        : item_(other.item_)
    {
        other.item_ = nullptr;
    }

    pool_ptr& operator=(pool_ptr&& other) noexcept
    {
        if (this != &other)
        {
            free();
            item_ = other.item_;
            other.item_ = nullptr;
        }
        return *this;
    }

    pool_ptr(const pool_ptr&) = delete;
    pool_ptr& operator=(const pool_ptr&) = delete;

    ~pool_ptr() { free(); }

    // The item. Throw std::logic_error "Smart pointer pool_ptr<> is empty."
    // when there is none.
    T* operator->() const { return &item(); }
    T& operator*() const { return item(); }

    // The item or null; never throws.
    T* get() const noexcept { return item_; }
    bool empty() const noexcept { return item_ == nullptr; }
    explicit operator bool() const noexcept { return item_ != nullptr; }

    // Takes the item out, leaving the handle empty; the caller gives it back
    // later (through another pool_ptr or its owner's free).
    T* release() noexcept
    {
        T* item = item_;
        item_ = nullptr;
        return item;
    }

    // Gives the item back now: to its owner, or deletes it when it has none.
    // Empty afterwards; nothing happens when already empty.
    void free()
    {
        T* item = item_;
        if (item == nullptr)
            return;
        item_ = nullptr;
        if (!item->owner)
        {
            delete item;
            return;
        }
        // The item may hold its owner's last reference and be deleted by the
        // owner's free: this copy keeps the owner alive until free returns.
        const auto owner = item->owner;
        PoolT& pool = *owner;
        pool.free(item);
    }

private:
    T& item() const
    {
        if (item_ == nullptr)
            throw std::logic_error("Smart pointer pool_ptr<> is empty.");
        return *item_;
    }

    T* item_ = nullptr;
};

template <typename T, typename Policy>
class Pool
{
public:
    // An empty pool that trims itself after `limit` allocations per refill.
    explicit Pool(std::size_t limit) noexcept
        : limit_(limit)
        , credit_(-static_cast<std::int64_t>(limit))
    {
    }

    // Destroys every cached item; items still out are not the pool's.
    virtual ~Pool() { destroyCached(); }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Gives an item back; any thread, lock-free. Throws std::invalid_argument
    // "Pool::free(item==NULL)" for a null item.
    virtual void free(T* item)
    {
        if (item == nullptr)
            throw std::invalid_argument("Pool::free(item==NULL)");
        pushReturned(item);
    }

    // Makes a new item; null in this base.
    virtual T* construct() { return nullptr; }

    // Hands out one item: cached when there is one, else constructed (empty
    // when construct() gives null). The taking thread only. Propagates the
    // failure of a construction.
    pool_ptr<T, Pool> allocate()
    {
        T* item = free_;
        if (item != nullptr)
        {
            free_ = item->next;
            ++run_;
        }
        else
        {
            // Acquire: the returners' writes to the items are visible here.
            item = returned_.exchange(nullptr, std::memory_order_acquire);
            if (item == nullptr)
            {
                T* made = construct();
                if (made != nullptr)
                    ++credit_;
                return pool_ptr<T, Pool>(made);
            }
            free_ = item->next;
            run_ = 1;
        }
        item->next = nullptr;
        // The next item out was last written by the thread that gave it back:
        // start fetching it now, so the next allocation finds it in cache.
        if (free_ != nullptr)
            prefetchForWrite(free_);
        trim();
        return pool_ptr<T, Pool>(item);
    }

protected:
    // Pushes onto the returned stack; never fails.
    void pushReturned(T* item) noexcept
    {
        T* head = returned_.load(std::memory_order_relaxed);
        for (;;)
        {
            item->next = head;
            // Release: the taker that detaches the stack sees the item whole.
            if (returned_.compare_exchange_weak(head, item, std::memory_order_release, std::memory_order_relaxed))
                return;
            pause();
        }
    }

    // Destroys the free list and the returned stack. Not concurrent with
    // allocate(); returns may go on and are left in the stack.
    void destroyCached() noexcept
    {
        destroyChain(free_);
        free_ = nullptr;
        destroyChain(returned_.exchange(nullptr, std::memory_order_acquire));
    }

    std::int64_t credit() const noexcept { return credit_; }
    std::uint64_t run() const noexcept { return run_; }

private:
    void trim() noexcept
    {
        if (run_ <= limit_)
            return;
        if (credit_ > 0)
        {
            --credit_;
            return;
        }
        if (free_ != nullptr)
        {
            T* extra = free_;
            free_ = extra->next;
            delete extra;
            ++run_;
        }
    }

    static void destroyChain(T* item) noexcept
    {
        while (item != nullptr)
        {
            T* next = item->next;
            delete item;
            item = next;
        }
    }

    // The returned stack and the taking thread's fields lie on cache lines of
    // their own: a thread giving items back steadily would otherwise take the
    // line of the free list away from the taking thread at every return.
    static constexpr std::size_t s_cacheLine = 64;

    const std::uint64_t limit_;
    // Head of the items given back and not yet taken: every returning thread
    // pushes, the taking thread detaches the whole chain.
    alignas(s_cacheLine) std::atomic<T*> returned_ {nullptr};
    // Items detached from the returned stack, ready to hand out. Taking thread
    // only.
    alignas(s_cacheLine) T* free_ = nullptr;
    // Items handed out since the last refill. Taking thread only.
    std::uint64_t run_ = 0;
    // Constructions beyond the limit, less the trims they waived. Taking
    // thread only.
    // (The alignment rounds the size up: a derived class's members start on
    // the next line.)
    std::int64_t credit_;
};

}
}
