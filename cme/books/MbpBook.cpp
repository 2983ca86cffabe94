/*
 * Formats and throws the error of a refused depth, kept out of line so that every book type shares
 * it.
 */
#include "cme/books/MbpBook.h"

#include "cme/protocol/IntegerText.h"

#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{

// redepth calls this before it changes anything, so the book keeps its old depth and levels when
// this throws.
void throwMbpBookRedepthFailure(unsigned newDepth, unsigned maxDepth)
{
    std::string text = "Cannot re-depth order book due to lack of capacity [newDepth=";
    toStr(text, newDepth);
    text += ",maxDepth=";
    toStr(text, maxDepth);
    text += "]. ";
    throw std::runtime_error(text);
}

}
