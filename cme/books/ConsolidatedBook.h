// The consolidated book: the direct and the implied book of a security merged
// into one price ladder.
//
// A consolidated level copies no level: it refers to the direct level and the
// implied level at its price, either of which may be the shared null level.
// The book is rebuilt from its two sources (consolidate) right before it is
// reported, so between rebuilds it is stale and its references are valid only
// while the source books are unchanged.
//
// Thread safety: none; used under the channel lock. The null levels are
// immutable process-wide constants.
#pragma once

#include "cme/books/MbpBook.h"
#include "foundation/Export.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

struct QUARN_API ConsolidatedPriceLevel
{
    // The null level: both parts refer to the shared empty levels.
    ConsolidatedPriceLevel() noexcept;

    // The shared null level (undefined, every field zero).
    static const ConsolidatedPriceLevel& null() noexcept;

    // Effective values: those of the direct part when it is defined, the
    // quantity then being direct plus implied (saturated to the int32 range);
    // otherwise those of the implied part.
    bool defined() const noexcept { return direct->defined || implied->defined; }
    Decimal price() const noexcept { return direct->defined ? direct->price : implied->price; }
    std::int32_t quantity() const noexcept;

    // The direct level at this price, or the null direct level.
    const DirectPriceLevel* direct;
    // The implied level at this price, or the null implied level.
    const ImpliedPriceLevel* implied;
};

using ConsolidatedBook = MbpBook<ConsolidatedPriceLevel, unsigned char>;

// Sum of two quantities, saturated to the int32 range.
inline std::int32_t saturatedQuantity(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t sum = a + b;
    if (sum > INT32_MAX)
        return INT32_MAX;
    if (sum < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(sum);
}

// Rebuilds both sides of `target` from the defined levels of the two source
// books, best prices first, cut at the target's depth. At equal prices the
// implied level goes first and the direct one joins it. Never fails.
QUARN_API void consolidate(ConsolidatedBook& target, const DirectBook& direct, const ImpliedBook& implied);

// Empty zero-depth books standing in for a source book a security does not keep.
QUARN_API const DirectBook& nullDirectBook() noexcept;
QUARN_API const ImpliedBook& nullImpliedBook() noexcept;

inline std::int32_t ConsolidatedPriceLevel::quantity() const noexcept
{
    if (direct->defined)
        return saturatedQuantity(direct->quantity, implied->quantity);
    return implied->quantity;
}

}
