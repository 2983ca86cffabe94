// The texts of a book update that cannot be applied:
//
//   Atomic update can't be properly applied to the book. Book details
//   [type=Direct,depth=10,bidQty=3,offerQty=4]. Book update details
//   [action=1,level=5].
//
// (one line, ending ". "). Each function appends.
//
// Thread safety: reentrant.
#pragma once

#include "cme/books/MboBook.h"
#include "cme/books/MbpBook.h"
#include "cme/protocol/Decimal.h"
#include "cme/protocol/Enumerations.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

// "[type=Direct|Implied,depth=N,bidQty=N,offerQty=N]"
void bookSummary(std::string& text, const DirectBook& book);
void bookSummary(std::string& text, const ImpliedBook& book);
// "[type=MBO,bidQty=N,offerQty=N]", the numbers of orders.
void bookSummary(std::string& text, const MboBook& book);

// "[action=A,level=L" then, for Overlay only, ",entryPrice=P|N/A,entrySize=S|N/A",
// then "]".
template <typename Entry>
void bookUpdateDetails(std::string& text, const Entry& entry);

// The whole failure text of a book and an entry.
template <typename Book, typename Entry>
void bookUpdateFailureDetails(std::string& text, const Book& book, const Entry& entry)
{
    text += "Atomic update can't be properly applied to the book. Book details ";
    bookSummary(text, book);
    text += ". Book update details ";
    bookUpdateDetails(text, entry);
    text += ". ";
}

// The failure text of an order that cannot be applied with action code
// `action`: "... Book update details [action=A,orderId=..,orderPriority=..,
// orderPrice=..]. ", none shown as N/A.
void orderUpdateFailureDetails(std::string& text, const MboBook& book, unsigned action, const Order& order);

// The failure text of a snapshot price level: "... Book update details
// [action=0,level=L]. ", the level signed and only when present.
template <typename Book, typename Entry>
void snapshotUpdateFailureDetails(std::string& text, const Book& book, const Entry& entry);

// The failure text of a snapshot order: "... Book update details
// [action=0,orderId=N]. ".
void snapshotOrderFailureDetails(std::string& text, const MboBook& book, std::uint64_t orderId);

void appendLevel(std::string& text, signed char level);

void appendUpdateDetails(std::string& text, unsigned action, unsigned level, const Decimal* price,
                         const std::int32_t* size);

template <typename Entry>
void bookUpdateDetails(std::string& text, const Entry& entry)
{
    const unsigned action = static_cast<unsigned>(entry.updateAction());
    if (action != UpdateAction::Overlay)
    {
        appendUpdateDetails(text, action, entry.priceLevel(), nullptr, nullptr);
        return;
    }
    Decimal price;
    std::int32_t size = 0;
    const bool hasPrice = entry.entryPx(price);
    const bool hasSize = entry.entrySize(size);
    appendUpdateDetails(text, action, entry.priceLevel(), hasPrice ? &price : nullptr, hasSize ? &size : nullptr);
}

template <typename Book, typename Entry>
void snapshotUpdateFailureDetails(std::string& text, const Book& book, const Entry& entry)
{
    text += "Atomic update can't be properly applied to the book. Book details ";
    bookSummary(text, book);
    text += ". Book update details [action=0";
    signed char level = 0;
    if (entry.priceLevel(level))
        appendLevel(text, level);
    text += "]. ";
}

}
