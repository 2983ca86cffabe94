/*
 * Throws the errors that stop the walk over a book refresh's orders when an order's reference to
 * its price entry is null or out of range.
 */
#include "cme/books/MbpBookUpdater.h"

#include "cme/protocol/IntegerText.h"

#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{

void throwBadOrderEntryRefId()
{
    throw std::runtime_error("Order entry doesn't contain a valid reference to market data entry which is needed to "
                             "extract price and other data for successful MBO book update. ");
}

// The index is 0-based, ReferenceID - 1 in 8 bits: with 3 entries, ReferenceID 4 gives
// entryIndex=3, and 0 wraps to entryIndex=255.
void throwBadOrderEntryRefId(unsigned index, unsigned count)
{
    std::string text = "Index of market data entry referenced by order exceeds total number of entries [entryIndex=";
    toStr(text, index);
    text += ",entryCount=";
    toStr(text, count);
    text += "]. ";
    throw std::runtime_error(text);
}

}
