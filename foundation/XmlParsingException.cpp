/*
 * Composes the message from line and column for the base class and keeps both numbers for the
 * accessors. A reason is stored beside the message, not in it, so both constructors give equal
 * text for equal positions.
 */
#include "foundation/XmlParsingException.h"

#include "foundation/NumericTraits.h"

#include <utility>

namespace Quarn
{
namespace Xml
{

namespace
{

std::string parsingText(std::int32_t line, std::int32_t column)
{
    std::string text("XML Parsing Exception at line ");
    Int32Traits::toString(line, text);
    text += ", column ";
    Int32Traits::toString(column, text);
    return text;
}

}

ParsingException::ParsingException(std::int32_t line, std::int32_t column)
    : Util::Exception(parsingText(line, column))
    , line_(line)
    , column_(column)
{
}

ParsingException::ParsingException(std::int32_t line, std::int32_t column, std::string reason)
    : Util::Exception(parsingText(line, column))
    , line_(line)
    , column_(column)
    , reason_(std::move(reason))
{
}

}
}
