// The live view's state and the book behind it (OrderBookHolder.h), with the
// members of OrderBook that read that state: they live beside it so that the
// public unit, OrderBook.cpp, needs nothing of the holder.
#include "ice/feeds/OrderBookHolder.h"

#include "foundation/Exception.h"

#include <algorithm>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

// Copies `live` into a new array held by `storage` and points `copy` at it;
// an empty array is not copied.
template <typename T>
void copyArray(
    const ArrayRef<const T, unsigned long>& live, std::unique_ptr<T[]>& storage, ArrayRef<const T, unsigned long>& copy)
{
    if (live.empty())
        return;
    storage.reset(new T[live.size()]);
    std::copy(live.begin(), live.end(), storage.get());
    copy = ArrayRef<const T, unsigned long>(storage.get(), live.size());
}

}

void OrderBook::Impl::clearCache()
{
    if (isSnapshot)
        throw DomainException("Snapshot books can't be reset");
    forgetArrays();
}

OrderBook::OrderBook(Impl* impl) noexcept
    : impl_(impl)
{
}

OrderBook::~OrderBook()
{
    delete impl_;
}

MarketId OrderBook::marketId() const noexcept
{
    return impl_->marketId;
}

std::uint64_t OrderBook::depth() const
{
    if (impl_->holder != nullptr)
        return impl_->holder->getDepth();
    return std::max(impl_->bids.size(), impl_->offers.size());
}

bool OrderBook::empty() const
{
    if (impl_->holder != nullptr)
        return impl_->holder->isBookEmpty();
    return impl_->bids.empty() && impl_->offers.empty();
}

const OrderBook::PriceLevels& OrderBook::bids() const
{
    if (impl_->bids.empty() && impl_->holder != nullptr)
        impl_->holder->fetchPriceLevels(true, impl_->bids);
    return impl_->bids;
}

const OrderBook::PriceLevels& OrderBook::offers() const
{
    if (impl_->offers.empty() && impl_->holder != nullptr)
        impl_->holder->fetchPriceLevels(false, impl_->offers);
    return impl_->offers;
}

const OrderBook::Orders& OrderBook::bidOrders() const
{
    if (impl_->bidOrders.empty() && impl_->holder != nullptr)
        impl_->holder->fetchOrders(true, impl_->bidOrders);
    return impl_->bidOrders;
}

const OrderBook::Orders& OrderBook::offerOrders() const
{
    if (impl_->offerOrders.empty() && impl_->holder != nullptr)
        impl_->holder->fetchOrders(false, impl_->offerOrders);
    return impl_->offerOrders;
}

OrderBook* OrderBook::snapshot() const
{
    std::unique_ptr<Impl> copy(new Impl(true, impl_->marketId, nullptr));
    copyArray(bids(), copy->owner.bids, copy->bids);
    copyArray(offers(), copy->owner.offers, copy->offers);
    copyArray(bidOrders(), copy->owner.bidOrders, copy->bidOrders);
    copyArray(offerOrders(), copy->owner.offerOrders, copy->offerOrders);
    OrderBook* book = new OrderBook(copy.get());
    copy.release();
    return book;
}

OrderBookHolder::OrderBookHolder(MarketId marketId)
    : view_(new OrderBook::Impl(false, marketId, this))
{
}

OrderBookHolder::~OrderBookHolder() = default;

}
}
}
}
