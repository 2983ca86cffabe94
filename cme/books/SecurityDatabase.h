// SecurityDatabase: the channel's securities by id, split by the instrument
// selection into the selected ones (whose data is applied) and the others
// (known, so that they are reported undefined only once, but left alone).
//
// Design: two flat maps (CachingMap) from the exchange's security id to the
// reference-counted controller; the packet path asks only the selected map
// (lookupSelected: one hash, one line in the common case). A change of the
// selection moves every security to the map its new verdict names. The
// database creates nothing on its own: the security manager creates a
// security (create) and files it (file).
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/MemoryPool.h"
#include "cme/books/CachingMap.h"
#include "cme/books/SecurityController.h"
#include "cme/protocol/WireFormat.h"
#include "foundation/RefPtr.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

// Whether a security passes a selection: every non-empty list takes part, a
// text list only when the security's text is not empty, and all that take
// part must hold.
bool selected(const InstrumentSelection& selection, const Security& security);

class SecurityDatabase
{
public:
    using SecurityMap =
        CachingMap<std::int32_t, RefPtr<SecurityController>, MemoryPoolAllocator<RefPtr<SecurityController>>>;

    // Maps over `pool`, which must outlive the database.
    explicit SecurityDatabase(MemoryPool& pool);

    SecurityDatabase(const SecurityDatabase&) = delete;
    SecurityDatabase& operator=(const SecurityDatabase&) = delete;

    // The selected controller of an id, or null when the selected map does
    // not hold it.
    QUARN_CME_ALWAYS_INLINE SecurityController* lookupSelected(std::int32_t securityId) noexcept
    {
        if (const RefPtr<SecurityController>* found = selectedMap_.lookup(securityId))
            return found->get();
        return nullptr;
    }

    // Whether the id is known and left out by the selection.
    bool excluded(std::int32_t securityId) noexcept { return unselectedMap_.lookup(securityId) != nullptr; }

    // A reference to the selected controller of an id; null when the
    // selected map does not hold it.
    RefPtr<SecurityController> holdSelected(std::int32_t securityId) noexcept;

    // Files a new security in the map its selection verdict names; true
    // when it is selected. Throws what the pool throws.
    bool file(const RefPtr<SecurityController>& security);

    // Removes an id from both maps.
    void erase(std::int32_t securityId) noexcept;

    // Takes a new selection and files every security anew by it.
    void select(const InstrumentSelection& selection);

    // Forgets every security.
    void clear() noexcept;

    // Every selected security's books emptied in state Latest, RptSeq and
    // marks 0. Slot order: nothing is reported, so the order is not seen.
    void resetSelected() noexcept;

    // A new controller with its books in one block of `pool`, reset to
    // `state`; held by the returned reference only. Throws what the pool
    // throws.
    static RefPtr<SecurityController> create(std::int32_t securityId, const SecurityBookDepths& depths,
                                             MemoryPool& pool, const BookManagement& management,
                                             BookState::Enum state);

    const InstrumentSelection& selection() const noexcept { return selection_; }
    SecurityMap& selectedMap() noexcept { return selectedMap_; }
    SecurityMap& unselectedMap() noexcept { return unselectedMap_; }

private:
    SecurityMap selectedMap_;
    SecurityMap unselectedMap_;
    InstrumentSelection selection_;
};

}
