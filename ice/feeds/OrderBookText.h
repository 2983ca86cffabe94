// Text forms of the book records and of a book (internal). The client gets
// them through OrderBook::toString and brief and OrderBookChange::toString.
//
// Thread safety: reentrant; a live book's text is made on its feed's thread.
//
// The book's own header is not included: OrderBook.cpp, which defines these,
// includes this one.
#pragma once

#include "foundation/TextBuilder.h"

#include <utility>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct PriceLevel;
struct Order;
class OrderBookChange;
class OrderBook;

}
}
}

namespace Util
{

// "PriceLevel [price=...; qty=...; impliedQty=...; orderCount=...; impliedOrderCount=...]"
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::PriceLevel& level);
// "Order [orderId=...; entryDateTime=...; price=...; qty=...; seqWithinMs=...;
// orderSequenceId=...; isImplied=...; isRFQ=...]"
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::Order& order);
// "OrderBookChange[side=Bid, price=..., quantity=..., orderCount=...]"
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::OrderBookChange& change);
// The book's full text when the flag is true, its short text otherwise.
TextBuilder& operator<<(TextBuilder& builder, const std::pair<const ICE::iMpact::MarketData::OrderBook*, bool>& book);

}
}
