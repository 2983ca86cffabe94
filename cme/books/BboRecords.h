// The last reported best bid and offer of a book, kept per security when
// best-bid-and-offer tracking is enabled for that book kind. An empty side
// means nothing was reported for it yet, or the side was empty at the last
// report.
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/books/MboBook.h"
#include "cme/books/MbpBook.h"

namespace Quarn::CME::Telq
{

template <typename Value>
struct BboRecord
{
    // Both sides back to their empty value.
    void clear() noexcept
    {
        bid = Value();
        offer = Value();
    }

    Value bid;
    Value offer;
};

// Best orders; empty: orderId none.
using MboBboRecord = BboRecord<Order>;
// Best levels; empty: undefined, zeros.
using DirectBboRecord = BboRecord<DirectPriceLevel>;
using ImpliedBboRecord = BboRecord<ImpliedPriceLevel>;
// Effective values of the best consolidated levels (defined, price, quantity).
using ConsolidatedBboRecord = BboRecord<ImpliedPriceLevel>;

}
