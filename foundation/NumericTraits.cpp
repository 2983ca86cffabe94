#include "foundation/NumericTraits.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Quarn
{
namespace NumericDetails
{

bool FloatingPoint::parseDouble(const char* text, std::size_t length, std::uint32_t flags, double& value) noexcept
{
    if (text == nullptr || length == 0)
        return false;
    if (!(flags & NumberParseFlags::SkipWhiteSpace) && isWhiteSpace(text[0]))
        return false;

    // strtod needs a terminated copy: on the stack for the usual short texts.
    char local[128];
    std::unique_ptr<char[]> heap;
    char* copy = local;
    if (length > 127)
    {
        heap.reset(new (std::nothrow) char[length + 1]);
        if (!heap)
            return false;
        copy = heap.get();
    }
    for (std::size_t i = 0; i < length; ++i)
    {
        // An embedded NUL would end strtod's view early; it can never be
        // consumed, so the whole-text check below rejects it.
        copy[i] = text[i];
    }
    copy[length] = '\0';

    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(copy, &end);
    if (end != copy + length)
        return false;
    if (parsed == 0 && errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

namespace
{

// Digits after the point: 15 up to magnitude 1, else max(15 - b, 1) where b is
// the ceiling of log10 of the magnitude.
int decimalsFor(double value) noexcept
{
    int b = -1;
    if (value != 0 && std::isfinite(value))
        b = static_cast<int>(std::ceil(std::log10(std::fabs(value))));
    if (b < 0)
        return 15;
    return 15 - b > 1 ? 15 - b : 1;
}

// Length after dropping trailing zeros and then a trailing point. Only texts
// with a point are trimmed; the words for infinity and NaN have none.
std::size_t trimmedLength(const char* text, std::size_t length) noexcept
{
    bool hasPoint = false;
    for (std::size_t i = 0; i < length; ++i)
        hasPoint = hasPoint || text[i] == '.';
    if (!hasPoint)
        return length;
    while (length > 0 && text[length - 1] == '0')
        --length;
    if (length > 0 && text[length - 1] == '.')
        --length;
    return length;
}

}

std::size_t FloatingPoint::toString(double value, char* buffer, std::size_t size) noexcept
{
    if (buffer == nullptr || size == 0)
        return 0;
    const int n = std::snprintf(buffer, size, "%.*f", decimalsFor(value), value);
    if (n < 0 || static_cast<std::size_t>(n) + 1 > size)
        return 0;
    return trimmedLength(buffer, static_cast<std::size_t>(n));
}

void FloatingPoint::toString(double value, CharArray& out)
{
    const int decimals = decimalsFor(value);
    for (;;)
    {
        const std::size_t room = out.capacity() - out.size();
        const int n = std::snprintf(out.data() + out.size(), room, "%.*f", decimals, value);
        if (n >= 0 && static_cast<std::size_t>(n) + 1 <= room)
        {
            out.resize(out.size() + trimmedLength(out.data() + out.size(), static_cast<std::size_t>(n)));
            return;
        }
        out.reserve(2 * out.capacity() + 2);
    }
}

void FloatingPoint::toString(double value, std::string& out)
{
    const int decimals = decimalsFor(value);
    const std::size_t before = out.size();
    std::size_t room = 8;
    for (;;)
    {
        out.resize(before + room);
        const int n = std::snprintf(&out[before], room, "%.*f", decimals, value);
        if (n >= 0 && static_cast<std::size_t>(n) + 1 <= room)
        {
            out.resize(before + trimmedLength(&out[before], static_cast<std::size_t>(n)));
            return;
        }
        // Grow in steps of 8 to the first size that holds text and terminator.
        const std::size_t needed = n >= 0 ? static_cast<std::size_t>(n) + 1 : room + 8;
        room = (needed + 7) / 8 * 8;
    }
}

}
}
