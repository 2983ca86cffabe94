// Integer to decimal text into a caller's buffer, two digits per step.
//
// Internal to the foundation's text code: the text builder and i2str format
// every integer through here, with no stream, no locale and no heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace Quarn
{
namespace Util
{
namespace DecimalDigits
{

// Room for the longest 64-bit value: a sign and 20 digits.
constexpr std::size_t maxLength_ = 21;

// "00" "01" ... "99": the two characters of each value below 100.
inline constexpr char pairs_[] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

// Writes the digits of value so that they end just before `end`; returns the
// first character written.
inline char* writeBackwards(std::uint64_t value, char* end) noexcept
{
    char* p = end;
    while (value >= 100)
    {
        const unsigned pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        p -= 2;
        std::memcpy(p, pairs_ + pair, 2);
    }
    if (value >= 10)
    {
        p -= 2;
        std::memcpy(p, pairs_ + value * 2, 2);
    }
    else
    {
        *--p = static_cast<char>('0' + value);
    }
    return p;
}

// As above with a '-' in front of a negative value. The magnitude is taken in
// unsigned arithmetic, so the most negative value needs no special case.
inline char* writeBackwards(std::int64_t value, char* end) noexcept
{
    if (value >= 0)
        return writeBackwards(static_cast<std::uint64_t>(value), end);
    char* p = writeBackwards(std::uint64_t {0} - static_cast<std::uint64_t>(value), end);
    *--p = '-';
    return p;
}

// Appends the decimal text of value to out.
template <typename Integer>
void appendTo(std::string& out, Integer value)
{
    static_assert(std::is_same_v<Integer, std::int64_t> || std::is_same_v<Integer, std::uint64_t>,
        "format through the 64-bit overloads");
    char buffer[maxLength_];
    char* const end = buffer + sizeof buffer;
    const char* const first = writeBackwards(value, end);
    out.append(first, static_cast<std::size_t>(end - first));
}

}
}
}
