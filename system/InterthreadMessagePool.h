// Inter-thread message pools: items made on one thread and given back on any
// other, from an owner that can be disposed of while items are still out.
//
// SafeInterthreadMessageOwner<T> is a Pool<T> that is also reference counted
// (RefCountedObjectMT). It makes the items, and every item holds a counted
// reference to it, so the owner lives as long as its pool handle or any item
// it made. SafeInterthreadMessagePool<T> is that handle: it creates the owner
// and disposes of it when destroyed. From then on a returned item is deleted
// instead of cached, and the release of the last item deletes the owner.
//
// A return takes the owner's spin word around the push, so it never races
// with the disposal drain: a returner that holds the word either pushes before
// the drain (which then destroys the item) or finds the owner disposing and
// destroys the item itself; a returner that waits for the word finds the
// owner disposing and destroys its own item.
//
// allocate() belongs to one thread; free() may be called on any thread.
#pragma once

#include "system/ObjectPool.h"
#include "system/Pause.h"
#include "system/ReferenceCounted.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace Quarn
{
namespace System
{

template <typename T>
class SafeInterthreadMessagePool;

template <typename T>
class SafeInterthreadMessageOwner : public Pool<T, detail::Unspecified>, public RefCountedObjectMT
{
public:
    using Reference = boost::intrusive_ptr<SafeInterthreadMessageOwner>;

    explicit SafeInterthreadMessageOwner(std::size_t limit) noexcept
        : Pool<T, detail::Unspecified>(limit)
    {
    }

    ~SafeInterthreadMessageOwner() override
    {
        // Reached through the reference count, the self reference is already
        // gone; dropping it here would count a reference twice.
        self_.detach();
    }

    // A new item holding a reference to this owner. Propagates the item's
    // construction failure (the partly built item releases its reference).
    T* construct() override { return new T(Reference(this)); }

    // Gives an item back, or destroys it once the owner is disposing. Throws
    // std::invalid_argument "Pool::free(item==NULL)" for a null item while the
    // owner is in use.
    void free(T* item) override
    {
        // Acquire: pairs with the disposer's store.
        if (disposing_.load(std::memory_order_acquire))
        {
            // The item may hold the last reference: nothing of this owner is
            // touched after it is gone.
            delete item;
            return;
        }
        while (!takeSpinWord())
        {
            if (deleteWhenDisposing(item))
                return;
            pause();
        }
        if (disposing_.load(std::memory_order_acquire))
        {
            releaseSpinWord();
            delete item;
            return;
        }
        if (item == nullptr)
        {
            releaseSpinWord();
            throw std::invalid_argument("Pool::free(item==NULL)");
        }
        this->pushReturned(item);
        releaseSpinWord();
    }

    // When the owner is disposing, destroys the item (if any). Returns whether
    // the owner is disposing, read before the item is destroyed.
    bool deleteWhenDisposing(T* item)
    {
        const bool disposing = disposing_.load(std::memory_order_acquire);
        if (disposing)
            delete item;
        return disposing;
    }

private:
    friend class SafeInterthreadMessagePool<T>;

    bool takeSpinWord() noexcept
    {
        std::int64_t expected = 0;
        return spinWord_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void releaseSpinWord() noexcept
    {
        std::int64_t expected = 1;
        spinWord_.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
    }

    // Called once, by the pool handle's destructor, on the taking thread.
    void dispose() noexcept
    {
        // Set before the word is taken, so that a returner waiting for the word
        // destroys its own item instead of waiting out the drain.
        disposing_.store(true, std::memory_order_seq_cst);
        while (!takeSpinWord())
            pause();
        this->destroyCached();
        releaseSpinWord();
        self_.reset();
    }

    // The owner's own reference while in use; cleared at disposal.
    Reference self_;
    // Written once by the disposing handle; read by every returner.
    std::atomic<bool> disposing_ {false};
    // 1 while a returner pushes or the disposal drains; taken by both.
    std::atomic<std::int64_t> spinWord_ {0};
};

// The handle that creates an owner and disposes of it when destroyed. Not
// copyable. allocate() belongs to one thread.
template <typename T>
class SafeInterthreadMessagePool
{
public:
    // An empty pool trimming itself after `size` allocations per refill.
    explicit SafeInterthreadMessagePool(std::size_t size)
        : owner_(new SafeInterthreadMessageOwner<T>(size))
    {
        owner_->self_ = owner_;
    }

    // Items still out keep the owner alive; they are deleted when given back.
    ~SafeInterthreadMessagePool() { owner_->dispose(); }

    SafeInterthreadMessagePool(const SafeInterthreadMessagePool&) = delete;
    SafeInterthreadMessagePool& operator=(const SafeInterthreadMessagePool&) = delete;

    // A cached item or a new one; never refuses. Propagates a construction
    // failure.
    pool_ptr<T, Pool<T>> allocate() { return owner_->allocate(); }

private:
    boost::intrusive_ptr<SafeInterthreadMessageOwner<T>> owner_;
};

}
}
