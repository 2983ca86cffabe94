// Texts of books: the brief one-line form (brief), the full one-line form
// (toStr) and the table (toFormattedStr), for the market-by-order, direct,
// implied and consolidated books, and the texts of their elements.
//
// Tables have a depth column, the bid side on the left and the offer side on
// the right with their price columns next to each other; every line begins
// with a blank and ends with " ", rows are separated by line feeds. Columns
// are as wide as their header or widest value; a price column has the
// largest number of fraction digits among its prices and is as wide as the
// widest integer part plus sign, point and that precision, so every row
// lines up.
//
// Every function appends to the caller's string and never clears it.
//
// Thread safety: reentrant; the caller keeps the book still while it reads it.
#pragma once

#include "cme/books/ConsolidatedBook.h"
#include "cme/books/MboBook.h"
#include "cme/books/MbpBook.h"
#include "cme/protocol/Decimal.h"
#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

// "Constructed", "NaturallyRefreshed", "Latest"; another value throws
// std::out_of_range naming "BookState".
QUARN_API void toStr(std::string& out, BookState::Enum state);

// "[type=MBO,state=...]"
QUARN_API void brief(std::string& out, const MboBook& book);
// "[type=Direct|Implied|Consolidated,depth=N,state=...]"
QUARN_API void brief(std::string& out, const DirectBook& book);
QUARN_API void brief(std::string& out, const ImpliedBook& book);
QUARN_API void brief(std::string& out, const ConsolidatedBook& book);

// The brief text, then " Bids [" elements "] Offers [" elements "]"; an
// empty side shows "<Empty>".
QUARN_API void toStr(std::string& out, const MboBook& book);
QUARN_API void toStr(std::string& out, const DirectBook& book);
QUARN_API void toStr(std::string& out, const ImpliedBook& book);
QUARN_API void toStr(std::string& out, const ConsolidatedBook& book);

// "[id=..,priority=..,price=..,qty=..]", "<null>" for a value that is none.
QUARN_API void toStr(std::string& out, const Order& order);
// "[price=..,qty=..,ordersQty=..]"; undefined: "[price=N/A,qty=N/A,ordersQty=N/A]".
QUARN_API void toStr(std::string& out, const DirectPriceLevel& level);
// "[price=..,qty=..]"; undefined: "[price=N/A,qty=N/A]".
QUARN_API void toStr(std::string& out, const ImpliedPriceLevel& level);
// The implied form of the level's effective values.
QUARN_API void toStr(std::string& out, const ConsolidatedPriceLevel& level);

// ",orderId=..,orderPriority=..,orderPrice=..", "N/A" for a value that is none.
QUARN_API void orderDetails(std::string& out, const Order& order);

// The tables.
QUARN_API void toFormattedStr(std::string& out, const MboBook& book);
QUARN_API void toFormattedStr(std::string& out, const DirectBook& book);
QUARN_API void toFormattedStr(std::string& out, const ImpliedBook& book);
QUARN_API void toFormattedStr(std::string& out, const ConsolidatedBook& book);

// An integer in a table column: fillers up to spec.width, then a minus sign
// for a negative value, zeros up to spec.precision digits, the digits.
QUARN_API void integerToStr(std::string& out, const FormatSpec& spec, std::uint64_t value);
QUARN_API void integerToStr(std::string& out, const FormatSpec& spec, std::int32_t value);

}
