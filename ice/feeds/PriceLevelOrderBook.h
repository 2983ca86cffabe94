// A price-level book: a bounded list of levels per side.
//
// Thread safety: none; used by the thread of its processor.
#pragma once

#include "ice/feeds/PriceLevelList.h"

#include <cstdint>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct DefaultBasePriceLevelOrderBook
{
};

template <typename Level, typename Base = DefaultBasePriceLevelOrderBook> class PriceLevelOrderBook : public Base
{
public:
    using Side = PriceLevelList<Level>;

    // Both sides bounded to `depth` levels (0: no bound) and reserved for
    // them. Throws std::bad_alloc.
    explicit PriceLevelOrderBook(std::uint64_t depth)
        : offers_(depth)
        , bids_(depth)
    {
    }

    Side& side(bool bid) noexcept { return bid ? bids_ : offers_; }
    const Side& side(bool bid) const noexcept { return bid ? bids_ : offers_; }
    Side& offers() noexcept { return offers_; }
    Side& bids() noexcept { return bids_; }
    const Side& offers() const noexcept { return offers_; }
    const Side& bids() const noexcept { return bids_; }

private:
    Side offers_;
    Side bids_;
};

}
}
}
}
