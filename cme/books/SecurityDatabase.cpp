/*
 * Sorts securities into a selected and an unselected map and moves them when the selection
 * changes. file is the one place that applies the verdict, both for new securities and for the
 * refiling that select does. The maps hold counted references, so taking a security out of them
 * destroys it only when nobody else holds it.
 */
#include "cme/books/SecurityDatabase.h"

#include "cme/books/TinySet.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

bool selected(const InstrumentSelection& selection, const Security& security)
{
    const std::vector<std::int32_t>& ids = selection.securityIds;
    // With ids 5 and 7 listed, security 9 fails here; security 5 goes on and must still pass the
    // text lists.
    if (!ids.empty() && std::find(ids.begin(), ids.end(), security.id) == ids.end())
        return false;
    // An empty text or an empty list excludes nothing, so a security created from its id alone,
    // with empty texts, is not turned away by the text lists.
    const auto excludes = [](const std::string& text, const std::vector<std::string>& list) {
        return !text.empty() && !list.empty() && !TinyStrSet::contains(list, text);
    };
    return !excludes(security.securityGroup, selection.securityGroups) && !excludes(security.symbol, selection.symbols)
        && !excludes(security.asset, selection.assets);
}

SecurityDatabase::SecurityDatabase(MemoryPool& pool)
    : selectedMap_(MemoryPoolAllocator<RefPtr<SecurityController>>(pool))
    , unselectedMap_(MemoryPoolAllocator<RefPtr<SecurityController>>(pool))
{
}

// Returns a counted reference, so the security outlives an erase or clear while the caller works
// on it.
RefPtr<SecurityController> SecurityDatabase::holdSelected(std::int32_t securityId) noexcept
{
    if (const RefPtr<SecurityController>* found = selectedMap_.lookup(securityId))
        return *found;
    return RefPtr<SecurityController>();
}

// Only inserts: an entry for the same id in the other map is not removed here.
bool SecurityDatabase::file(const RefPtr<SecurityController>& security)
{
    if (selected(selection_, *security))
    {
        selectedMap_.insert(security->id, security);
        return true;
    }
    unselectedMap_.insert(security->id, security);
    return false;
}

void SecurityDatabase::erase(std::int32_t securityId) noexcept
{
    unselectedMap_.erase(securityId);
    selectedMap_.erase(securityId);
}

void SecurityDatabase::select(const InstrumentSelection& selection)
{
    // Stored before any filing, because file judges by selection_.
    selection_ = selection;
    if (selectedMap_.empty() && unselectedMap_.empty())
        return;
    // Both maps are taken out before the first insert; otherwise a security just moved to the
    // unselected map would be picked up and filed again. The taken lists keep the controllers
    // alive meanwhile.
    const auto formerSelected = selectedMap_.takeSorted();
    const auto formerUnselected = unselectedMap_.takeSorted();
    for (const auto& entry : formerSelected)
        file(entry.second);
    for (const auto& entry : formerUnselected)
        file(entry.second);
}

void SecurityDatabase::clear() noexcept
{
    selectedMap_.clear();
    unselectedMap_.clear();
}

// Securities in the unselected map keep their books and numbers.
void SecurityDatabase::resetSelected() noexcept
{
    for (const auto& entry : selectedMap_)
        entry.second->reset(BookState::Latest, 0, 0, Timestamp());
}

RefPtr<SecurityController> SecurityDatabase::create(std::int32_t securityId, const SecurityBookDepths& depths,
                                                    MemoryPool& pool, const BookManagement& management,
                                                    BookState::Enum state)
{
    // A controller starts with a count of 1. Passing false lets the reference take over that
    // count; adding another would keep the block from ever going back to the pool.
    RefPtr<SecurityController> created(SecurityController::construct(securityId, pool, depths, management), false);
    created->reset(state, 0, 0, Timestamp());
    return created;
}

}
