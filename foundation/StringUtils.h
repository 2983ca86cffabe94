// Free string functions: trimming, case conversion, printf-style formatting,
// splitting, joining and integer text.
//
// All functions are reentrant; they report nothing of their own (a lack of
// memory surfaces as std::bad_alloc).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace Quarn
{
namespace Util
{

// Removes, in place, leading and trailing blanks, tabs and carriage returns;
// line feeds stay.
void trimWhiteSpace(std::string* text);

// printf-style formatting into a string of exactly the formatted length. A
// null format or a failed measurement gives an empty string.
std::string vformat(const char* format, va_list arguments);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends to tokens the pieces of text between delimiters (tokens is not
// emptied first) and returns the number of elements tokens then holds. With
// skipEmpty false every piece goes in, so "" gives one empty piece and "a,"
// gives "a" and "".
std::size_t split(const std::string& text, char delimiter, std::vector<std::string>* tokens, bool skipEmpty);

// The same with any character of delimiters as a separator; empty pieces are
// always dropped.
std::size_t split(const std::string& text, const std::string& delimiters, std::vector<std::string>* tokens);

// Each item's text followed by the separator, also after the last item; a
// null separator joins with nothing. Items are strings or integers.
template <typename Container>
std::string container2string(const Container& items, const char* separator)
{
    std::string text;
    for (const auto& item : items)
    {
        if constexpr (std::is_convertible_v<decltype(item), const std::string&>)
            text.append(item);
        else
            text.append(std::to_string(item));
        if (separator != nullptr)
            text.append(separator);
    }
    return text;
}

// The value in decimal: '-' first when negative, "0" for zero.
std::string i2str(int value);
std::string i2str(long value);
std::string i2str(unsigned long value);

}
}
