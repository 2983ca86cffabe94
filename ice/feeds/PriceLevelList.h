// A positional list of price levels, best first, optionally bounded.
//
// Position 0 is the best level. A bounded list never holds more than its
// depth: an insert into a full list drops the deepest level, and an insert at
// or beyond the depth does nothing. An insert past the end fills the gap with
// empty levels (no price, zero quantities). The storage is reserved for the
// depth at construction, so a bounded list never allocates afterwards.
//
// Thread safety: none; used by the thread of its book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Level: a default-constructible record whose default is the empty level.
template <typename Level> class PriceLevelList
{
public:
    // `maxDepth` 0: no bound. Throws std::bad_alloc.
    explicit PriceLevelList(std::uint64_t maxDepth = 0)
        : maxDepth_(maxDepth)
    {
        levels_.reserve(static_cast<std::size_t>(maxDepth));
    }

    std::uint64_t maxDepth() const noexcept { return maxDepth_; }
    std::size_t size() const noexcept { return levels_.size(); }
    bool empty() const noexcept { return levels_.empty(); }
    const Level* data() const noexcept { return levels_.data(); }
    // Unchecked: `pos` must be below size().
    const Level& operator[](std::size_t pos) const noexcept { return levels_[pos]; }
    typename std::vector<Level>::const_iterator begin() const noexcept { return levels_.begin(); }
    typename std::vector<Level>::const_iterator end() const noexcept { return levels_.end(); }

    // Room for `count` levels without reallocation.
    void reserve(std::size_t count) { levels_.reserve(count); }

    // Puts `level` at `pos` (0-based); the levels from `pos` on move one
    // position deeper. A position at or beyond a bound does nothing; a full
    // bounded list first drops its deepest level; a position past the end is
    // reached by appending empty levels. Returns whether the level went in.
    bool insert(std::uint64_t pos, const Level& level)
    {
        if (maxDepth_ != 0)
        {
            if (pos >= maxDepth_)
                return false;
            if (levels_.size() >= maxDepth_)
                levels_.pop_back();
        }
        if (pos > levels_.size())
            levels_.resize(static_cast<std::size_t>(pos));
        levels_.insert(levels_.begin() + static_cast<std::ptrdiff_t>(pos), level);
        return true;
    }

    // Overwrites the level at `pos`, which must be below size().
    void replace(std::size_t pos, const Level& level) { levels_[pos] = level; }

    // Removes the level at `pos`, which must be below size(); the deeper
    // levels move up one position.
    void remove(std::size_t pos) { levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(pos)); }

    // Appends a level unless the list is full.
    void append(const Level& level)
    {
        if (maxDepth_ == 0 || levels_.size() < maxDepth_)
            levels_.push_back(level);
    }

    // The levels become a copy of [first, last), cut to the bound.
    template <typename Iterator> void assign(Iterator first, Iterator last)
    {
        levels_.clear();
        for (; first != last; ++first)
        {
            if (maxDepth_ != 0 && levels_.size() >= maxDepth_)
                break;
            levels_.push_back(*first);
        }
    }

    // Empties the list; the storage stays.
    void clear() noexcept { levels_.clear(); }

private:
    std::uint64_t maxDepth_;
    std::vector<Level> levels_;
};

}
}
}
}
