// CachingMap: an ordered map with a small cache of recently admitted nodes in
// front of its tree.
//
// Consecutive market data entries usually concern the same few securities,
// so a lookup first compares the key with at most CacheSize cached node
// references and walks the tree only on a miss. A node found in the tree, or
// newly inserted, is admitted at the front of the cache; when the cache is
// full, the entry admitted longest ago falls out. A hit does not reorder the
// cache, so it is ordered by admission, not by use. Every valid cache entry
// refers to a live node of the same map.
//
// Cost: a hit is at most CacheSize key comparisons; a miss adds a tree walk
// and a shift of the cache. Lookups change the cache, so even reading the map
// is a modifying operation.
//
// Thread safety: none.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

namespace Quarn::CME::Telq
{

template <typename Key, typename Value, std::size_t CacheSize, typename Compare = std::less<Key>,
          typename Allocator = std::allocator<std::pair<const Key, Value>>>
class CachingMap
{
public:
    using Tree = std::map<Key, Value, Compare, Allocator>;
    using iterator = typename Tree::iterator;
    using const_iterator = typename Tree::const_iterator;

    explicit CachingMap(const Allocator& allocator = Allocator())
        : tree_(Compare(), allocator)
    {
    }

    CachingMap(const CachingMap&) = delete;
    CachingMap& operator=(const CachingMap&) = delete;

    ~CachingMap() { clear(); }

    // The node of `key`, or end(). A node found in the tree is admitted to
    // the cache; a cache hit leaves the cache as it is.
    iterator find(const Key& key)
    {
        for (std::size_t i = 0; i < cacheSize_; ++i)
            if (equal(entries_[i]->first, key))
                return entries_[i];
        const iterator found = tree_.find(key);
        if (found != tree_.end())
            admit(found);
        return found;
    }

    // The value of `key` when it is the first cached entry, else null; the
    // cache stays as it is. The cheap first step of a lookup.
    const Value* findFirstCached(const Key& key) const noexcept
    {
        if (cacheSize_ != 0 && equal(entries_[0]->first, key))
            return &entries_[0]->second;
        return nullptr;
    }

    // Inserts (key, value) unless key is present; the new node is admitted to
    // the cache. Returns the node of key and whether it was inserted.
    std::pair<iterator, bool> insert(const Key& key, const Value& value)
    {
        const std::pair<iterator, bool> result = tree_.emplace(key, value);
        if (result.second)
            admit(result.first);
        return result;
    }

    // Removes key from the cache (the others keep their order), then its
    // node from the tree; nothing when absent.
    void erase(const Key& key)
    {
        for (std::size_t i = 0; i < cacheSize_; ++i)
        {
            if (equal(entries_[i]->first, key))
            {
                for (std::size_t j = i + 1; j < cacheSize_; ++j)
                    entries_[j - 1] = entries_[j];
                --cacheSize_;
                break;
            }
        }
        tree_.erase(key);
    }

    // Empties the cache, then the tree.
    void clear() noexcept
    {
        cacheSize_ = 0;
        tree_.clear();
    }

    // Hands the tree over and leaves the map empty (cache cleared).
    Tree takeTree()
    {
        cacheSize_ = 0;
        Tree taken(std::move(tree_));
        tree_.clear();
        return taken;
    }

    bool empty() const noexcept { return tree_.empty(); }
    std::size_t size() const noexcept { return tree_.size(); }

    iterator begin() noexcept { return tree_.begin(); }
    iterator end() noexcept { return tree_.end(); }
    const_iterator begin() const noexcept { return tree_.begin(); }
    const_iterator end() const noexcept { return tree_.end(); }

    // The cache, most recently admitted first.
    std::size_t cacheSize() const noexcept { return cacheSize_; }
    const Key& cachedKey(std::size_t index) const noexcept { return entries_[index]->first; }

private:
    bool equal(const Key& a, const Key& b) const { return !compare_(a, b) && !compare_(b, a); }

    void admit(iterator node) noexcept
    {
        const std::size_t kept = cacheSize_ < CacheSize ? cacheSize_ : CacheSize - 1;
        for (std::size_t i = kept; i > 0; --i)
            entries_[i] = entries_[i - 1];
        entries_[0] = node;
        cacheSize_ = kept + 1;
    }

    Tree tree_;
    Compare compare_;
    std::size_t cacheSize_ = 0;
    iterator entries_[CacheSize];
};

}
