// Tables of enumerators and their names, and the text conversions over them.
// Internal to the library.
#pragma once

#include "cme/protocol/OutOfEnumRange.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace Quarn::CME::Telq
{

template <typename E>
struct NamedValue
{
    E value;
    const char* name;
};

// Appends the name of value; a value outside the table throws
// std::out_of_range naming enumType and the number.
template <typename E, std::size_t N>
void appendName(std::string& out, const NamedValue<E> (&table)[N], const char* enumType, E value)
{
    for (const NamedValue<E>& entry : table)
    {
        if (entry.value == value)
        {
            out += entry.name;
            return;
        }
    }
    throwOutOfEnumRange(enumType, static_cast<unsigned int>(value));
}

// True and the enumerator when the text is exactly one of the names.
template <typename E, std::size_t N>
bool findName(const NamedValue<E> (&table)[N], const char* text, std::size_t length, E& value) noexcept
{
    for (const NamedValue<E>& entry : table)
    {
        if (std::strlen(entry.name) == length && std::memcmp(entry.name, text, length) == 0)
        {
            value = entry.value;
            return true;
        }
    }
    return false;
}

// The enumerator named exactly by text; another text throws std::out_of_range
// naming enumType and the text.
template <typename E, std::size_t N>
E parseName(const NamedValue<E> (&table)[N], const char* enumType, const std::string& text)
{
    E value {};
    if (!findName(table, text.data(), text.size(), value))
        throwOutOfEnumRange(enumType, text);
    return value;
}

}
