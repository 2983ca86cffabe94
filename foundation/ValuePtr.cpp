/*
 * Compares, searches, converts and prints a character range given by pointer and length, which
 * need not end in a zero. Ordering goes through the static compare, while the equality tests use
 * their own rules for null data. Conversions to double work on a terminated stack copy.
 */
#include "foundation/ValuePtr.h"

#include "foundation/NumberText.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace Quarn
{
namespace Util
{
namespace
{

// getDouble converts at most this many characters.
constexpr std::size_t s_maxDoubleText = 348;

// lhsLength - rhsLength as an int, saturated so that lengths far apart never
// wrap into the wrong sign.
int lengthDifference(std::size_t lhsLength, std::size_t rhsLength) noexcept
{
    if (lhsLength >= rhsLength)
    {
        const std::size_t difference = lhsLength - rhsLength;
        return difference > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(difference);
    }
    const std::size_t difference = rhsLength - lhsLength;
    // The limit is -INT_MAX rather than INT_MIN, which keeps both directions symmetric.
    return difference > static_cast<std::size_t>(INT_MAX) ? -INT_MAX : -static_cast<int>(difference);
}

}

int ValuePtr::compare(const char* lhs, std::size_t lhsLength, const char* rhs, std::size_t rhsLength) noexcept
{
    // Null data sorts before any non-null data, even of length 0. Two nulls are ordered by their
    // lengths alone.
    if (lhs == nullptr)
        return rhs != nullptr ? -1 : lengthDifference(lhsLength, rhsLength);
    if (rhs == nullptr)
        return 1;
    const std::size_t common = lhsLength < rhsLength ? lhsLength : rhsLength;
    if (common != 0)
    {
        // memcmp compares as unsigned bytes.
        const int order = std::memcmp(lhs, rhs, common);
        if (order != 0)
            return order;
    }
    // With an equal common part the shorter range comes first: "ab" against "abc" gives -1.
    return lengthDifference(lhsLength, rhsLength);
}

bool ValuePtr::operator==(const char* text) const noexcept
{
    if (data_ == nullptr || text == nullptr)
        return false;
    // Stops at the first difference, so a long text is never measured whole.
    for (std::size_t i = 0; i < length_; ++i)
    {
        // The zero test matters when the view itself holds a zero byte: both sides would match
        // there, and the loop would read past the end of text.
        if (text[i] != data_[i] || text[i] == '\0')
            return false;
    }
    // All viewed characters matched, so equality now depends on text ending here too. A view of
    // "ab" differs from "abc".
    return text[length_] == '\0';
}

bool ValuePtr::operator==(const std::string& text) const noexcept
{
    if (data_ == nullptr)
        return false;
    // Lengths are compared first, so memcmp never reads beyond either range.
    return text.size() == length_ && (length_ == 0 || std::memcmp(text.data(), data_, length_) == 0);
}

bool ValuePtr::operator==(double value) const noexcept
{
    double parsed = 0;
    return getDouble(&parsed) && parsed == value;
}

int ValuePtr::toInt() const noexcept
{
    return str2i(data_, length_);
}

unsigned int ValuePtr::toUnsignedInt() const noexcept
{
    return str2ui(data_, length_);
}

bool ValuePtr::getDouble(double* value) const noexcept
{
    if (empty())
        return false;
    char buffer[s_maxDoubleText + 1];
    const std::size_t count = length_ < s_maxDoubleText ? length_ : s_maxDoubleText;
    // strtod reads up to a terminator, and the viewed range may lack one.
    std::memcpy(buffer, data_, count);
    buffer[count] = '\0';
    *value = std::strtod(buffer, nullptr);
    return true;
}

double ValuePtr::toDouble() const noexcept
{
    double value = 0;
    getDouble(&value);
    return value;
}

std::size_t ValuePtr::find(char c, std::size_t start) const noexcept
{
    if (data_ == nullptr || start >= length_)
        return std::string::npos;
    const void* found = std::memchr(data_ + start, c, length_ - start);
    // The result counts from the start of the view, not from start: finding '=' in "a=b=c" from 2
    // gives 3.
    return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data_) : std::string::npos;
}

bool operator<(const ValuePtr& a, const ValuePtr& b) noexcept
{
    return ValuePtr::compare(a.data(), a.length(), b.data(), b.length()) < 0;
}

std::ostream& operator<<(std::ostream& out, const ValuePtr& value)
{
    // write emits exactly the viewed length, including zero bytes, and ignores the stream's field
    // width.
    if (value.data() != nullptr)
        out.write(value.data(), static_cast<std::streamsize>(value.length()));
    return out;
}

}
}
