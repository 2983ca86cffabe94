// The last reported best bid and offer of a book, kept per security when
// best-bid-and-offer tracking is enabled for that book kind. An empty side
// means nothing was reported for it yet, or the side was empty at the last
// report.
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/books/MboBook.h"
#include "cme/books/MbpBook.h"
#include "cme/protocol/Decimal.h"

#include <cstdint>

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

// Whether a best value moved by more than `threshold` (a fraction of the
// recorded value: 0.01 is one per cent) since it was recorded:
// |current - recorded| > |recorded| x threshold. Prices are compared as
// values, in 128-bit decimal arithmetic, whatever their exponents; the
// integer form takes the difference in 64 bits. With threshold 0 any change
// exceeds it, with a recorded 0 any other value does, equal values never do.
// Throws the numeric exceptions of the decimal arithmetic only for a
// threshold whose exponent the 128-bit decimal cannot hold.
bool thresholdExceeded(const Decimal& threshold, const Decimal& recorded, const Decimal& current);
bool thresholdExceeded(const Decimal& threshold, std::int32_t recorded, std::int32_t current);

}
