#include "ice/feeds/OrderBook.h"

#include "ice/feeds/OrderBookHolder.h"
#include "ice/feeds/OrderBookText.h"

#include "ice/protocol/FieldCodec.h"
#include "ice/protocol/ValueText.h"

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
void copyArray(const ArrayRef<const T, unsigned long>& live, std::unique_ptr<T[]>& storage,
               ArrayRef<const T, unsigned long>& copy)
{
    if (live.empty())
        return;
    storage.reset(new T[live.size()]);
    std::copy(live.begin(), live.end(), storage.get());
    copy = ArrayRef<const T, unsigned long>(storage.get(), live.size());
}

}

std::string OrderBookChange::toString() const
{
    return textOf(*this);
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

void OrderBook::toString(std::string& out) const
{
    out += textOf(std::make_pair(this, true));
}

void OrderBook::brief(std::string& out) const
{
    out += textOf(std::make_pair(this, false));
}

OrderBookHolder::OrderBookHolder(MarketId marketId)
    : view_(new OrderBook::Impl(false, marketId, this))
{
}

OrderBookHolder::~OrderBookHolder() = default;

}
}
}

namespace Util
{

namespace
{

// "; <label>: " and the items separated by ", ", or "<Empty>".
template <typename Items> void appendItems(TextBuilder& builder, const char* label, const Items& items)
{
    builder << "; " << label << ": ";
    if (items.empty())
    {
        builder << "<Empty>";
        return;
    }
    const char* separator = "";
    for (const auto& item : items)
    {
        builder << separator << item;
        separator = ", ";
    }
}

}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::PriceLevel& level)
{
    return builder << "PriceLevel [price=" << level.price << "; qty=" << level.qty
                   << "; impliedQty=" << level.impliedQty << "; orderCount=" << level.orderCount
                   << "; impliedOrderCount=" << level.impliedOrderCount << ']';
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::Order& order)
{
    return builder << "Order [orderId=" << order.orderId << "; entryDateTime=" << order.entryDateTime
                   << "; price=" << order.price << "; qty=" << order.qty << "; seqWithinMs=" << order.seqWithinMs
                   << "; orderSequenceId=" << order.orderSequenceId << "; isImplied=" << order.isImplied
                   << "; isRFQ=" << order.isRFQ << ']';
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::OrderBookChange& change)
{
    return builder << "OrderBookChange[side=" << change.side << ", price=" << change.price
                   << ", quantity=" << change.quantity << ", orderCount=" << change.orderCount << ']';
}

TextBuilder& operator<<(TextBuilder& builder, const std::pair<const ICE::iMpact::MarketData::OrderBook*, bool>& book)
{
    const ICE::iMpact::MarketData::OrderBook& view = *book.first;
    builder << "OrderBook [marketId=" << view.marketId() << "; depth=" << view.depth();
    if (book.second)
    {
        appendItems(builder, "bids", view.bids());
        appendItems(builder, "offers", view.offers());
        appendItems(builder, "bidOrders", view.bidOrders());
        appendItems(builder, "offerOrders", view.offerOrders());
    }
    return builder << ']';
}

}
}
