/*
 * Turns codes into names and names into codes by scanning a table from its first row, so the first
 * match wins. An unknown code gives a fallback name, whereas an unknown name throws with the list
 * of acceptable ones. The functions keep no state and take the table from the caller.
 */
#include "ice/protocol/EnumText.h"

#include "foundation/Exception.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace EnumText
{

namespace
{

// Equal names under the C library's tolower, byte by byte: what comparing the
// two lower-cased copies gives, without making the copies.
bool equalIgnoringCase(const char* lhs, const char* rhs) noexcept
{
    for (;; ++lhs, ++rhs)
    {
        const int l = std::tolower(static_cast<unsigned char>(*lhs));
        const int r = std::tolower(static_cast<unsigned char>(*rhs));
        // Compared before the end test, so texts of different length part at the shorter one's NUL
        // and neither is read past its end.
        if (l != r)
            return false;
        if (*lhs == '\0')
            return true;
    }
}

}

const char* nameOf(const NamedConstantTable& table, std::int32_t value) noexcept
{
    for (const NamedConstant& row : table)
    {
        if (row.value == value)
            return row.name;
    }
    return "Unknown";
}

std::int32_t valueOf(const NamedConstantTable& table, const char* text)
{
    if (text == nullptr)
        throw std::invalid_argument("Cannot deserialize an enumeration item from a null text");
    for (const NamedConstant& row : table)
    {
        if (equalIgnoringCase(text, row.name))
            return row.value;
    }
    raiseBadConstantError(table, text);
}

void raiseBadConstantError(const NamedConstantTable& table, const char* text)
{
    // The text must not be null here; valueOf has ruled that out before it calls.
    std::string message = "Bad enumeration item [";
    message += text;
    message += "]. Acceptable values are [";
    const char* separator = "";
    for (const NamedConstant& row : table)
    {
        message += separator;
        message += row.name;
        separator = ",";
    }
    message += "]. ";
    throw DomainException(message);
}

}

}
}
}
}
