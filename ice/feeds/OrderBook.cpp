// The public side of the book records: their texts. The members of OrderBook
// that read a view's state are in OrderBookHolder.cpp, beside that state.
#include "ice/feeds/OrderBook.h"

#include "ice/feeds/OrderBookText.h"

#include "ice/protocol/FieldCodec.h"
#include "ice/protocol/ValueText.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

std::string OrderBookChange::toString() const
{
    return textOf(*this);
}

void OrderBook::toString(std::string& out) const
{
    // The flag in the pair selects the full text with the four lists; brief() passes false and
    // gets only the market id and the depth.
    out += textOf(std::make_pair(this, true));
}

void OrderBook::brief(std::string& out) const
{
    out += textOf(std::make_pair(this, false));
}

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
    // An empty list is marked explicitly, so a side without entries can be told from a list that
    // was left out, as in the brief text.
    if (items.empty())
    {
        builder << "<Empty>";
        return;
    }
    // Empty for the first item and ", " from then on, so three items give "a, b, c" with no
    // separator at either end.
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
    // Fields are divided by "; " because appendItems puts ", " between levels; the two stay
    // distinguishable inside a list.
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
    // Unlike the other records, this text has no space before the bracket and divides its fields
    // by ", "; that is the form documented at OrderBookChange::toString().
    return builder << "OrderBookChange[side=" << change.side << ", price=" << change.price
                   << ", quantity=" << change.quantity << ", orderCount=" << change.orderCount << ']';
}

// The pointer must not be null, as it is dereferenced at once. Even the brief text calls depth(),
// which on a live view asks the book, so both forms are bound to the callback's thread and
// duration.
TextBuilder& operator<<(TextBuilder& builder, const std::pair<const ICE::iMpact::MarketData::OrderBook*, bool>& book)
{
    const ICE::iMpact::MarketData::OrderBook& view = *book.first;
    builder << "OrderBook [marketId=" << view.marketId() << "; depth=" << view.depth();
    if (book.second)
    {
        // On a live view these calls may fetch the arrays from the book, work that the brief text
        // avoids. A price-level book has no orders, so its full text ends in "; bidOrders:
        // <Empty>; offerOrders: <Empty>]".
        appendItems(builder, "bids", view.bids());
        appendItems(builder, "offers", view.offers());
        appendItems(builder, "bidOrders", view.bidOrders());
        appendItems(builder, "offerOrders", view.offerOrders());
    }
    return builder << ']';
}

}
}
