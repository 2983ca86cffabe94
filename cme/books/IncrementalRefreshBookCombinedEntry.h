// IncrementalRefreshBookCombinedEntry: one applied order of a book refresh
// (template 46 or 32), the entry of the SecurityDataArgs that
// onBookAtomicUpdate receives for it: the order-ID entry and the MD entry it
// refers to.
//
// Thread safety: a value of two views, valid while their packet is.
#pragma once

namespace Quarn::CME::Telq
{

template <typename OrderIdEntry, typename Entry>
struct IncrementalRefreshBookCombinedEntry
{
    // The view of the order-ID entry.
    OrderIdEntry orderIdEntry;
    // The view of the MD entry that it references.
    Entry entry;
};

}
