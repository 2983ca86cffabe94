/*
 * Puts the books a security keeps back to empty and Latest, and sets the change flags through
 * which a later raise reports them.
 */
#include "cme/books/BookChangeNotifier.h"

namespace Quarn::CME::Telq
{

namespace
{

template <typename Book>
void resetMbpBook(Book* book, bool& changed, bool& consolidatedChanged) noexcept
{
    if (book == nullptr)
        return;
    book->clear();
    book->state = BookState::Latest;
    changed = true;
    consolidatedChanged = true;
}

}

void resetBooks(SecurityController& security) noexcept
{
    if (security.mboBook != nullptr)
    {
        security.mboBook->clear();
        security.mboBook->state = BookState::Latest;
        security.mboChanged = true;
    }
    resetMbpBook(security.directBook, security.directChanged, security.consolidatedChanged);
    resetMbpBook(security.impliedBook, security.impliedChanged, security.consolidatedChanged);
    // Sets no flag here: the calls above have already set consolidatedChanged if the security
    // keeps a direct or an implied book.
    if (security.consolidatedBook != nullptr)
    {
        security.consolidatedBook->clear();
        security.consolidatedBook->state = BookState::Latest;
    }
}

}
