// Small vector-backed sets, searched linearly: the selection lists and the
// list of securities changed in the current event hold few elements.
//
// Thread safety: none.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq
{

// Distinct values in order of insertion.
template <typename T>
class TinySet
{
public:
    bool contains(const T& value) const { return std::find(items_.begin(), items_.end(), value) != items_.end(); }

    // Appends value unless present; true when appended.
    // The value inserted last is the one most often inserted again: that
    // case costs one comparison.
    inline __attribute__((always_inline)) bool insert(const T& value)
    {
        if (!items_.empty() && items_.back() == value)
            return false;
        return insertAfterLast(T(value));
    }

    // Removes value, keeping the order of the others; false when absent.
    bool erase(const T& value)
    {
        const auto at = std::find(items_.begin(), items_.end(), value);
        if (at == items_.end())
            return false;
        items_.erase(at);
        return true;
    }

    void clear() noexcept { items_.clear(); }
    void reserve(std::size_t count) { items_.reserve(count); }

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    std::size_t capacity() const noexcept { return items_.capacity(); }
    const T& operator[](std::size_t index) const noexcept { return items_[index]; }
    typename std::vector<T>::const_iterator begin() const noexcept { return items_.begin(); }
    typename std::vector<T>::const_iterator end() const noexcept { return items_.end(); }

private:
    // Takes its own copy, so that a caller's value need not be kept in
    // memory for the call. A plain loop: the list is usually empty or
    // short, where the unrolled std::find costs more.
    [[gnu::noinline]] bool insertAfterLast(T value)
    {
        for (const T& item : items_)
        {
            if (item == value)
                return false;
        }
        items_.push_back(std::move(value));
        return true;
    }

    std::vector<T> items_;
};

// Lookup of a text in a list of texts: exact, case-sensitive.
struct TinyStrSet
{
    static bool contains(const std::vector<std::string>& list, const std::string& text)
    {
        return std::find(list.begin(), list.end(), text) != list.end();
    }
};

}
