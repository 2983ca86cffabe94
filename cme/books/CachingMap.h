// CachingMap: the security database's map from an integer id to a value,
// stored flat for the packet path.
//
// Design: open addressing with linear probing in one array of slots, each
// slot holding the key, an occupancy flag and the value side by side (16
// bytes for an int32 key and a pointer-sized value, four slots a cache
// line). The home slot of a key is a Fibonacci hash of it, so that dense or
// strided exchange ids spread over the table. The table doubles before it
// is three quarters full: a lookup is one multiply, one line and, in the
// common case, one or two key comparisons (2.5 slots on average at the
// fullest for a key present, which four slots a line mostly cover), while
// the table stays at 21 to 43 bytes per entry. Removal shifts the
// following entries of the run back (no tombstones), so a table that sees
// many removals probes no longer for it.
//
// Lookups do not change the map. Iteration visits the entries in slot
// order; sortedEntries() gives them in key order where that matters.
//
// Cost: find and erase expected O(1); insert O(1) amortised, and a doubling
// allocates a new table and moves every value once. clear() visits every
// slot. Worst case (every key in one run) is linear, which the hash makes
// unlikely for any set of ids an exchange hands out.
//
// Values stay where they are between insertions and removals; an insert or
// an erase may move other entries, so pointers and iterators into the map
// are valid only until the next insert or erase.
//
// Thread safety: none.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq
{

template <typename Key, typename Value, typename Allocator = std::allocator<Value>>
class CachingMap
{
    static_assert(std::is_integral_v<Key> && sizeof(Key) <= 8, "keys are integers");

public:
    // An entry, read like a map node: first is the key, second the value.
    struct Slot
    {
        Key first;
        bool used;
        Value second;
    };

    template <typename SlotType>
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Slot;
        using difference_type = std::ptrdiff_t;
        using pointer = SlotType*;
        using reference = SlotType&;

        Iterator() noexcept = default;
        Iterator(SlotType* at, SlotType* end) noexcept
            : at_(at)
            , end_(end)
        {
            skipFree();
        }
        template <typename Other, typename = std::enable_if_t<std::is_const_v<SlotType> && !std::is_const_v<Other>>>
        Iterator(const Iterator<Other>& other) noexcept
            : at_(other.at_)
            , end_(other.end_)
        {
        }

        reference operator*() const noexcept { return *at_; }
        pointer operator->() const noexcept { return at_; }
        Iterator& operator++() noexcept
        {
            ++at_;
            skipFree();
            return *this;
        }
        Iterator operator++(int) noexcept
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.at_ == b.at_; }
        friend bool operator!=(const Iterator& a, const Iterator& b) noexcept { return a.at_ != b.at_; }

    private:
        template <typename>
        friend class Iterator;

        void skipFree() noexcept
        {
            while (at_ != end_ && !at_->used)
                ++at_;
        }

        SlotType* at_ = nullptr;
        SlotType* end_ = nullptr;
    };

    using iterator = Iterator<Slot>;
    using const_iterator = Iterator<const Slot>;

    explicit CachingMap(const Allocator& allocator = Allocator())
        : allocator_(allocator)
    {
    }

    CachingMap(const CachingMap&) = delete;
    CachingMap& operator=(const CachingMap&) = delete;

    ~CachingMap()
    {
        clear();
        release(slots_, capacity());
    }

    // The value of `key`, or null. The packet path's lookup.
    Value* lookup(Key key) noexcept
    {
        Slot* slot = findSlot(key);
        return slot == nullptr ? nullptr : &slot->second;
    }

    // The entry of `key`, or end().
    iterator find(Key key) noexcept
    {
        Slot* slot = findSlot(key);
        return slot == nullptr ? end() : iterator(slot, slots_ + capacity());
    }

    // Inserts (key, value) unless key is present. Returns the entry of key
    // and whether it was inserted. Throws what the allocator or the value's
    // copy throws; the map is then unchanged.
    std::pair<iterator, bool> insert(Key key, const Value& value)
    {
        if (Slot* present = findSlot(key))
            return {iterator(present, slots_ + capacity()), false};
        if (4 * (size_ + 1) > 3 * capacity())
            grow();
        Slot* slot = freeSlotFor(key);
        slot->second = value;
        slot->first = key;
        slot->used = true;
        ++size_;
        return {iterator(slot, slots_ + capacity()), true};
    }

    // Removes key's entry; nothing when absent.
    void erase(Key key) noexcept
    {
        Slot* slot = findSlot(key);
        if (slot == nullptr)
            return;
        // The value is released last, once the table is consistent again:
        // releasing it may run code that reads this map.
        [[maybe_unused]] Value removed(std::move(slot->second));
        std::size_t hole = static_cast<std::size_t>(slot - slots_);
        vacate(slots_[hole]);
        // Backward shift: every later entry of the run whose home does not
        // lie cyclically in (hole, i] moves into the hole.
        for (std::size_t i = (hole + 1) & mask_; slots_[i].used; i = (i + 1) & mask_)
        {
            const std::size_t wanted = home(slots_[i].first);
            const bool stays = hole <= i ? (hole < wanted && wanted <= i) : (hole < wanted || wanted <= i);
            if (stays)
                continue;
            slots_[hole].second = std::move(slots_[i].second);
            slots_[hole].first = slots_[i].first;
            slots_[hole].used = true;
            vacate(slots_[i]);
            hole = i;
        }
        --size_;
    }

    // Removes every entry; the table keeps its size.
    void clear() noexcept
    {
        for (std::size_t i = 0; size_ != 0; ++i)
        {
            if (!slots_[i].used)
                continue;
            // Released once the slot is free, as in erase().
            [[maybe_unused]] Value removed(std::move(slots_[i].second));
            vacate(slots_[i]);
            --size_;
        }
    }

    // The entries in key order (copies), then the map is empty.
    std::vector<std::pair<Key, Value>> takeSorted()
    {
        std::vector<std::pair<Key, Value>> taken = sortedEntries();
        clear();
        return taken;
    }

    // Copies of the entries in key order.
    std::vector<std::pair<Key, Value>> sortedEntries() const
    {
        std::vector<std::pair<Key, Value>> entries;
        entries.reserve(size_);
        for (const Slot& slot : *this)
            entries.emplace_back(slot.first, slot.second);
        std::sort(entries.begin(), entries.end(),
                  [](const std::pair<Key, Value>& a, const std::pair<Key, Value>& b) { return a.first < b.first; });
        return entries;
    }

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    // Slots in the table: 0 before the first insertion, else a power of two
    // of which the entries fill at most three quarters.
    std::size_t capacity() const noexcept { return slots_ == nullptr ? 0 : mask_ + 1; }

    iterator begin() noexcept { return iterator(slots_, slots_ + capacity()); }
    iterator end() noexcept { return iterator(slots_ + capacity(), slots_ + capacity()); }
    const_iterator begin() const noexcept { return const_iterator(slots_, slots_ + capacity()); }
    const_iterator end() const noexcept { return const_iterator(slots_ + capacity(), slots_ + capacity()); }

private:
    using SlotAllocator = typename std::allocator_traits<Allocator>::template rebind_alloc<Slot>;
    using SlotTraits = std::allocator_traits<SlotAllocator>;

    // 512 bytes for a pointer-sized value: the first table of a channel's
    // map is already beyond the pool's small blocks, whose chunks it would
    // otherwise take for itself.
    static constexpr std::size_t minimumCapacity_ = 32;

    std::size_t home(Key key) const noexcept
    {
        const std::uint64_t bits = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<Key>>(key));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    Slot* findSlot(Key key) noexcept
    {
        if (size_ == 0)
            return nullptr;
        for (std::size_t i = home(key);; i = (i + 1) & mask_)
        {
            Slot& slot = slots_[i];
            if (!slot.used)
                return nullptr;
            if (slot.first == key)
                return &slot;
        }
    }

    // The free slot where key goes; key is absent and the table has room.
    Slot* freeSlotFor(Key key) noexcept
    {
        std::size_t i = home(key);
        while (slots_[i].used)
            i = (i + 1) & mask_;
        return slots_ + i;
    }

    static void vacate(Slot& slot) noexcept
    {
        slot.second = Value();
        slot.used = false;
    }

    void release(Slot* slots, std::size_t count) noexcept
    {
        if (slots == nullptr)
            return;
        for (std::size_t i = 0; i < count; ++i)
            SlotTraits::destroy(allocator_, slots + i);
        SlotTraits::deallocate(allocator_, slots, count);
    }

    void grow()
    {
        const std::size_t newCapacity = slots_ == nullptr ? minimumCapacity_ : 2 * capacity();
        Slot* fresh = SlotTraits::allocate(allocator_, newCapacity);
        for (std::size_t i = 0; i < newCapacity; ++i)
            SlotTraits::construct(allocator_, fresh + i, Slot {Key(), false, Value()});
        Slot* old = slots_;
        const std::size_t oldCapacity = capacity();
        slots_ = fresh;
        mask_ = newCapacity - 1;
        shift_ = 64;
        for (std::size_t n = newCapacity; n > 1; n >>= 1)
            --shift_;
        for (std::size_t i = 0; i < oldCapacity; ++i)
        {
            if (!old[i].used)
                continue;
            Slot* slot = freeSlotFor(old[i].first);
            slot->second = std::move(old[i].second);
            slot->first = old[i].first;
            slot->used = true;
        }
        release(old, oldCapacity);
    }

    SlotAllocator allocator_;
    Slot* slots_ = nullptr;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

}
