/*
 * Edits, formats and splits strings and writes integers as text, holding no state between calls.
 * The variadic formatter only wraps its va_list twin, which measures first and then prints. Both
 * splitters append to the caller's vector and return its total size, so earlier elements count
 * too. The integer overloads widen to 64 bits and share one helper.
 */
#include "foundation/StringUtils.h"

#include "foundation/DecimalDigits.h"

#include <cctype>
#include <cstdio>

namespace Quarn
{
namespace Util
{
namespace
{

constexpr bool isTrimmed(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r';
}

// One of the two 64-bit types: the widths DecimalDigits writes.
template <typename Integer>
std::string decimalText(Integer value)
{
    std::string text;
    DecimalDigits::appendTo(text, value);
    return text;
}

}

void trimWhiteSpace(std::string* text)
{
    std::size_t end = text->size();
    while (end != 0 && isTrimmed((*text)[end - 1]))
        --end;
    // The scan stops at end, so a text of blanks alone leaves both indexes at 0 and becomes empty.
    std::size_t start = 0;
    while (start != end && isTrimmed((*text)[start]))
        ++start;
    // The tail goes first because erasing the front would shift end. For " a\t", end is 2 and
    // start is 1, which leaves "a".
    text->erase(end);
    text->erase(0, start);
}

std::string vformat(const char* format, va_list arguments)
{
    if (format == nullptr)
        return std::string();
    // vsnprintf consumes the list it is given, so each pass works on its own copy and the caller's
    // list stays unread.
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<std::size_t>(length), '\0');
    va_list printing;
    va_copy(printing, arguments);
    // The string's own terminator takes vsnprintf's closing zero.
    std::vsnprintf(&text[0], text.size() + 1, format, printing);
    va_end(printing);
    return text;
}

std::string format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = vformat(format, arguments);
    va_end(arguments);
    return text;
}

std::size_t split(const std::string& text, char delimiter, std::vector<std::string>* tokens, bool skipEmpty)
{
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t found = text.find(delimiter, start);
        const std::size_t end = found == std::string::npos ? text.size() : found;
        if (end != start || !skipEmpty)
            tokens->emplace_back(text, start, end - start);
        if (found == std::string::npos)
            break;
        // After a final delimiter start equals the text size, which find accepts. The next round
        // then yields the empty last piece.
        start = found + 1;
    }
    return tokens->size();
}

std::size_t split(const std::string& text, const std::string& delimiters, std::vector<std::string>* tokens)
{
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos)
    {
        const std::size_t end = text.find_first_of(delimiters, start);
        tokens->emplace_back(text, start, (end == std::string::npos ? text.size() : end) - start);
        // When end is npos this search also returns npos, which ends the loop.
        start = text.find_first_not_of(delimiters, end);
    }
    return tokens->size();
}

std::string i2str(int value)
{
    return decimalText(std::int64_t {value});
}

std::string i2str(long value)
{
    return decimalText(static_cast<std::int64_t>(value));
}

std::string i2str(unsigned long value)
{
    return decimalText(static_cast<std::uint64_t>(value));
}

}
}
