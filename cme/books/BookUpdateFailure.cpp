/*
 * Builds the one-line texts that report a book update which could not be applied, by appending
 * fragments to the caller's string. The bookSummary overloads describe the book, and the order and
 * snapshot functions wrap that summary in the same fixed sentences. appendLevel and
 * appendUpdateDetails are the non-template ends of the header's templates, which read the entry
 * and pass plain values here.
 */
#include "cme/books/BookUpdateFailure.h"

#include "cme/books/BookText.h"
#include "cme/protocol/IntegerText.h"

namespace Quarn::CME::Telq
{

namespace
{

// Works for book types with a depth; kind is passed in because the text needs a name for the type.
// The sizes are the current numbers of levels, so depth 10 with 3 bids gives "depth=10,bidQty=3".
template <typename Book>
void summary(std::string& text, const Book& book, const char* kind)
{
    text += "[type=";
    text += kind;
    text += ",depth=";
    toStr(text, static_cast<unsigned int>(book.depth));
    text += ",bidQty=";
    toStr(text, static_cast<unsigned int>(book.bids.size()));
    text += ",offerQty=";
    toStr(text, static_cast<unsigned int>(book.offers.size()));
    text += ']';
}

}

void bookSummary(std::string& text, const DirectBook& book)
{
    summary(text, book, "Direct");
}

void bookSummary(std::string& text, const ImpliedBook& book)
{
    summary(text, book, "Implied");
}

void bookSummary(std::string& text, const MboBook& book)
{
    text += "[type=MBO,bidQty=";
    toStr(text, static_cast<unsigned long>(book.bids.size()));
    text += ",offerQty=";
    toStr(text, static_cast<unsigned long>(book.offers.size()));
    text += ']';
}

void orderUpdateFailureDetails(std::string& text, const MboBook& book, unsigned action, const Order& order)
{
    text += "Atomic update can't be properly applied to the book. Book details ";
    bookSummary(text, book);
    text += ". Book update details [action=";
    toStr(text, action);
    // orderDetails begins its text with a comma, so none is added after the action.
    orderDetails(text, order);
    text += "]. ";
}

void snapshotOrderFailureDetails(std::string& text, const MboBook& book, std::uint64_t orderId)
{
    text += "Atomic update can't be properly applied to the book. Book details ";
    bookSummary(text, book);
    text += ". Book update details [action=0,orderId=";
    toStr(text, static_cast<unsigned long>(orderId));
    text += "]. ";
}

// Starts with a comma because the caller has already written "[action=0" and closes the bracket
// itself.
void appendLevel(std::string& text, signed char level)
{
    text += ",level=";
    toStr(text, level);
}

void appendUpdateDetails(std::string& text, unsigned action, unsigned level, const Decimal* price,
                         const std::int32_t* size)
{
    text += "[action=";
    toStr(text, action);
    text += ",level=";
    toStr(text, level);
    // Only an overlay shows price and size, so the pointers are ignored for other actions. For an
    // overlay a null pointer means the entry has no such value and gives "N/A".
    if (action == UpdateAction::Overlay)
    {
        text += ",entryPrice=";
        if (price != nullptr)
            decimalToStr(text, price->mantissa, price->exponent);
        else
            text += "N/A";
        text += ",entrySize=";
        if (size != nullptr)
            toStr(text, *size);
        else
            text += "N/A";
    }
    text += ']';
}

}
