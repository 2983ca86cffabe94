// FixedSizeQueue: a first-in first-out queue of at most a given number of
// items that makes room for a new item by dropping the oldest (internal).
//
// Pushing onto a full queue first hands the oldest item to the overflow
// handler, then removes it, then appends the new one. The list nodes come
// from the given allocator (the feeds use pooled ones).
//
// Thread safety: none.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <stdexcept>
#include <utility>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

template <typename T, typename Allocator> class FixedSizeQueue
{
public:
    using OverflowHandler = std::function<void(const T& oldest)>;

    // Throws std::invalid_argument "Max size shoule be greater than 0." for
    // a capacity of 0.
    FixedSizeQueue(std::size_t capacity, const OverflowHandler& overflowHandler, const Allocator& allocator)
        : capacity_(checked(capacity))
        , overflowHandler_(overflowHandler)
        , items_(allocator)
        , size_(0)
    {
    }

    FixedSizeQueue(const FixedSizeQueue&) = delete;
    FixedSizeQueue& operator=(const FixedSizeQueue&) = delete;

    // Appends the item, dropping the oldest first when the queue is full.
    // What the handler throws leaves the queue unchanged and the new item
    // not appended; otherwise only std::bad_alloc.
    void push(T item)
    {
        if (size_ >= capacity_)
        {
            if (overflowHandler_)
                overflowHandler_(items_.front());
            pop();
        }
        items_.push_back(std::move(item));
        ++size_;
    }

    // The oldest item; the queue must not be empty.
    T& front() noexcept { return items_.front(); }
    void pop() noexcept
    {
        items_.pop_front();
        --size_;
    }

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    void clear() noexcept
    {
        items_.clear();
        size_ = 0;
    }

private:
    static std::size_t checked(std::size_t capacity)
    {
        if (capacity == 0)
            throw std::invalid_argument("Max size shoule be greater than 0.");
        return capacity;
    }

    const std::size_t capacity_;
    OverflowHandler overflowHandler_;
    std::list<T, Allocator> items_;
    std::size_t size_;
};

}
}
}
}
