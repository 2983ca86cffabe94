// ChangedSecurities: the list of securities whose books changed in the
// current event, walked by the change notifier when it raises books.
//
// Thread safety: none; it lives under the channel lock.
#pragma once

#include "cme/books/SecurityController.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Quarn::CME::Telq
{

// The securities changed in the current event, in order of first touch,
// without duplicates. Membership is a flag in each controller, so adding a
// security costs one test whatever the length of the list, and emptying it
// a pass over its own entries. A listed controller must stay alive until it
// leaves the list (erase or clear).
class ChangedSecurities
{
public:
    // Appends security unless listed; true when appended.
    bool insert(SecurityController* security)
    {
        if (security->listedAsChanged)
            return false;
        items_.push_back(security);
        security->listedAsChanged = true;
        return true;
    }

    // Removes security, keeping the order of the others; false when absent.
    bool erase(SecurityController* security)
    {
        if (!security->listedAsChanged)
            return false;
        items_.erase(std::find(items_.begin(), items_.end(), security));
        security->listedAsChanged = false;
        return true;
    }

    void clear() noexcept
    {
        for (SecurityController* security : items_)
            security->listedAsChanged = false;
        items_.clear();
    }

    void reserve(std::size_t count) { items_.reserve(count); }
    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    std::size_t capacity() const noexcept { return items_.capacity(); }
    SecurityController* operator[](std::size_t index) const noexcept { return items_[index]; }
    std::vector<SecurityController*>::const_iterator begin() const noexcept { return items_.begin(); }
    std::vector<SecurityController*>::const_iterator end() const noexcept { return items_.end(); }

private:
    std::vector<SecurityController*> items_;
};

}
