// The books of one processor by market id.
//
// Books are never removed, so the registry remembers the entry it found last:
// the messages of a packet mostly concern one market, and a repeated lookup
// then costs one comparison instead of a hash and a division.
//
// Thread safety: none; used by the thread of its processor.
#pragma once

#include "ice/feeds/PoolManager.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

namespace Quarn
{
namespace HandlerCore
{
namespace MarketData
{

// A lookup never creates a book: books enter only through insert().
struct ProhibitDefaultCreation
{
};

template <typename Key, typename Book, typename CreationPolicy = ProhibitDefaultCreation> class OrderBookRegistry
{
public:
    using BookPtr = std::shared_ptr<Book>;
    using Map = std::unordered_map<Key, BookPtr, std::hash<Key>, std::equal_to<Key>,
                                   PoolAllocator<std::pair<const Key, BookPtr>>>;

    // Throws BadArgumentException "manager" for a null manager.
    explicit OrderBookRegistry(const PoolManagerPtr& pools)
        : books_(0, std::hash<Key>(), std::equal_to<Key>(), PoolAllocator<std::pair<const Key, BookPtr>>(pools))
    {
    }

    OrderBookRegistry(const OrderBookRegistry&) = delete;
    OrderBookRegistry& operator=(const OrderBookRegistry&) = delete;

    // The book of `key`, or an empty pointer.
    const BookPtr& find(const Key& key) const
    {
        if (last_ != nullptr && last_->first == key)
            return last_->second;
        const typename Map::const_iterator found = books_.find(key);
        if (found == books_.end())
            return none_;
        // Elements stay where they are when the map grows.
        last_ = &*found;
        return found->second;
    }

    bool contains(const Key& key) const { return books_.find(key) != books_.end(); }

    // Adds the book of `key`; false, changing nothing, when `key` has one.
    // Throws std::bad_alloc.
    bool insert(const Key& key, BookPtr book) { return books_.emplace(key, std::move(book)).second; }

    std::size_t size() const noexcept { return books_.size(); }
    typename Map::const_iterator begin() const noexcept { return books_.begin(); }
    typename Map::const_iterator end() const noexcept { return books_.end(); }

private:
    Map books_;
    BookPtr none_;
    mutable const typename Map::value_type* last_ = nullptr;
};

}
}
}
