// A full-order-depth book: an offer side (lowest price first) and a bid side
// (highest price first), each a FullOrderDepthMap over the pools of one
// PoolManager. The book is its sides' listener: Listener, a private base,
// receives every level change of both sides.
//
// Thread safety: none; used by the thread of its processor.
#pragma once

#include "ice/feeds/FullOrderDepthMap.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct DefaultBaseFullOrderDepthBook
{
};

template <typename Level, typename Order, typename OrderId, typename Price, typename Base, typename Listener>
class FullOrderDepthBook : public Base, private Listener
{
public:
    using OfferMap = FullOrderDepthMap<Level, Order, OrderId, Price, std::less<Price>, Listener,
                                       DefaultBaseFullOrderDepthMap<false>>;
    using BidMap = FullOrderDepthMap<Level, Order, OrderId, Price, std::greater<Price>, Listener,
                                     DefaultBaseFullOrderDepthMap<true>>;

    // Both sides empty, their level arrays reserved for `depth` levels; the
    // listener is built from `listenerArguments`. Throws
    // BadArgumentException "manager" for a null manager, std::bad_alloc.
    template <typename... ListenerArguments>
    FullOrderDepthBook(const PoolManagerPtr& pools, std::uint64_t depth, ListenerArguments&&... listenerArguments)
        : Listener(std::forward<ListenerArguments>(listenerArguments)...)
        , offers_(pools, depth, static_cast<Listener&>(*this))
        , bids_(pools, depth, static_cast<Listener&>(*this))
    {
    }

    OfferMap& offers() noexcept { return offers_; }
    BidMap& bids() noexcept { return bids_; }
    const OfferMap& offers() const noexcept { return offers_; }
    const BidMap& bids() const noexcept { return bids_; }

private:
    OfferMap offers_;
    BidMap bids_;
};

}
}
}
}
