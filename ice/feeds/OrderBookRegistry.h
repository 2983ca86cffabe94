// The books of one processor by market id.
//
// Design: the lookup on the packet path is an open-addressing table of
// 16-byte slots (market id, book) in one array, kept at most half full, with
// linear probing from a Fibonacci hash of the id: one probe and one cache
// line in the common case, however many markets there are. Books are never
// removed, so the table needs no deletion. The books themselves are owned by
// a hash map beside it, which is also what iteration walks (resets and
// completions visit the books in its order), off the packet path.
//
// Thread safety: none; used by the thread of its processor.
#pragma once

#include "ice/feeds/PoolManager.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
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
    static_assert(std::is_integral<Key>::value, "the table hashes integer keys");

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

    // The book of `key`, or null. The registry keeps owning it.
    Book* find(const Key& key) const noexcept
    {
        if (slots_.empty())
            return nullptr;
        for (std::size_t i = home(key);; i = (i + 1) & mask_)
        {
            const Slot& slot = slots_[i];
            if (slot.book == nullptr)
                return nullptr;
            if (slot.key == key)
                return slot.book;
        }
    }

    bool contains(const Key& key) const noexcept { return find(key) != nullptr; }

    // Adds the book of `key`; false, changing nothing, when `key` has one.
    // Throws std::bad_alloc, changing nothing.
    bool insert(const Key& key, BookPtr book)
    {
        if (contains(key))
            return false;
        if ((books_.size() + 1) * 2 > slots_.size())
            grow();
        Book* const raw = book.get();
        books_.emplace(key, std::move(book));
        place(key, raw);
        return true;
    }

    std::size_t size() const noexcept { return books_.size(); }
    typename Map::const_iterator begin() const noexcept { return books_.begin(); }
    typename Map::const_iterator end() const noexcept { return books_.end(); }

private:
    struct Slot
    {
        Key key;
        Book* book;
    };

    std::size_t home(const Key& key) const noexcept
    {
        return static_cast<std::size_t>(
            (static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<Key>>(key)) * 0x9E3779B97F4A7C15ull)
            >> shift_);
    }

    void place(const Key& key, Book* book) noexcept
    {
        std::size_t i = home(key);
        while (slots_[i].book != nullptr)
            i = (i + 1) & mask_;
        slots_[i] = Slot {key, book};
    }

    void grow()
    {
        const std::size_t capacity = slots_.empty() ? 16 : slots_.size() * 2;
        std::vector<Slot> old(capacity, Slot {Key(), nullptr});
        old.swap(slots_);
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c /= 2)
            --shift_;
        for (const Slot& slot : old)
            if (slot.book != nullptr)
                place(slot.key, slot.book);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    Map books_;
};

}
}
}
}
