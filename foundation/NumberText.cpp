/*
 * Reads integers and doubles from text and writes doubles in fixed notation. The integer readers
 * share templates that work in unsigned arithmetic, and the signed ones convert the result at the
 * end. Writing first estimates the digits before the point, gives the rest of the precision to the
 * fraction, and then trims zeros. f2str and tryF2str share these steps and differ in how they
 * report failure.
 */
#include "foundation/NumberText.h"

#include "foundation/UtilException.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Quarn
{
namespace Util
{
namespace
{

// strtod sees at most this many characters.
constexpr std::size_t s_maxNumberText = 349;

constexpr bool isSpace(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Bounded by end, since the texts need not be zero-terminated.
const char* skipSpace(const char* p, const char* end) noexcept
{
    while (p != end && isSpace(*p))
        ++p;
    return p;
}

// Accumulates in unsigned arithmetic so that overflow wraps without undefined
// behaviour; the caller reads the result in two's complement.
template <typename U>
U accumulateDigits(const char* p, const char* end) noexcept
{
    U value = 0;
    for (; p != end && isDigit(*p); ++p)
        value = static_cast<U>(value * 10u + static_cast<U>(*p - '0'));
    return value;
}

// "-12abc" accumulates 12 and returns 0 - 12 in U, which the caller's cast turns into -12. A sign
// followed by a blank gives 0. For 32 bits, "4294967297" wraps to 1.
template <typename U>
U parseSigned(const char* text, std::size_t length) noexcept
{
    if (text == nullptr || length == 0)
        return 0;
    const char* const end = text + length;
    const char* p = skipSpace(text, end);
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
    {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !isDigit(*p))
        return 0;
    const U value = accumulateDigits<U>(p, end);
    return negative ? static_cast<U>(U {0} - value) : value;
}

template <typename U>
U parseUnsigned(const char* text, std::size_t length) noexcept
{
    if (text == nullptr)
        return 0;
    const char* const end = text + length;
    return accumulateDigits<U>(skipSpace(text, end), end);
}

// Digits before the point: ceil(log10(|value|)), 0 when that is negative or
// not finite (zero, infinities, NaN).
int integerDigits(double value) noexcept
{
    // 123.45 has a logarithm near 2.09 and gives 3; 0.05 gives -1 and so 0; 1000 gives exactly 3.
    // Zero gives minus infinity, caught by the finite test.
    const double digits = std::ceil(std::log10(std::fabs(value)));
    if (!std::isfinite(digits) || digits < 0)
        return 0;
    return static_cast<int>(digits);
}

// Prints value with `integerDigits` digits before the point and the rest of
// `precision` after it, then trims trailing fractional zeros. Returns 0 when
// the text does not fit.
std::size_t printFixed(double value, char* buffer, std::size_t bufferSize, std::size_t precision, int digits) noexcept
{
    // Needs digits <= precision, or the subtraction wraps; both callers test this first. With
    // precision 15, 123.45 gets 12 fraction digits and is trimmed to "123.45", while 1e-20 gets 15
    // and ends as "0.0".
    const std::size_t fraction = precision - static_cast<std::size_t>(digits);
    if (buffer == nullptr || bufferSize == 0 || fraction > static_cast<std::size_t>(INT_MAX))
        return 0;
    const int printed = std::snprintf(buffer, bufferSize, "%*.*f", digits, static_cast<int>(fraction), value);
    // snprintf returns the length it needed, so a value of bufferSize or more means the text was
    // cut.
    if (printed <= 0 || static_cast<std::size_t>(printed) >= bufferSize)
        return 0;
    std::size_t length = static_cast<std::size_t>(printed);
    const char* point = static_cast<const char*>(std::memchr(buffer, '.', length));
    // Without a point there is no fraction to trim, and the zeros of a whole number such as "100"
    // must stay.
    if (point != nullptr)
    {
        // Keep at least one digit after the point.
        const std::size_t keep = static_cast<std::size_t>(point - buffer) + 2;
        while (length > keep && buffer[length - 1] == '0')
            --length;
        buffer[length] = '\0';
    }
    return length;
}

std::string f2strInExpFormat(double value)
{
    char buffer[64];
    const int printed = std::snprintf(buffer, sizeof buffer, "%e", value);
    return printed > 0 ? std::string(buffer, static_cast<std::size_t>(printed)) : std::string();
}

[[noreturn]] void throwCannotConvert(double value, std::size_t precision)
{
    throw Exception("Cannot convert " + f2strInExpFormat(value) + " to a string with precision " +
                    std::to_string(precision));
}

}

int str2i(const char* text, std::size_t length) noexcept
{
    return static_cast<int>(parseSigned<unsigned int>(text, length));
}

int str2i(const std::string& text) noexcept
{
    return str2i(text.data(), text.size());
}

long str2i64(const char* text, std::size_t length) noexcept
{
    return static_cast<long>(parseSigned<unsigned long>(text, length));
}

long str2i64(const std::string& text) noexcept
{
    return str2i64(text.data(), text.size());
}

unsigned int str2ui(const char* text, std::size_t length) noexcept
{
    return parseUnsigned<unsigned int>(text, length);
}

unsigned int str2ui(const std::string& text) noexcept
{
    return str2ui(text.data(), text.size());
}

unsigned long str2ui64(const char* text, std::size_t length) noexcept
{
    return parseUnsigned<unsigned long>(text, length);
}

unsigned long str2ui64(const std::string& text) noexcept
{
    return str2ui64(text.data(), text.size());
}

double str2d(const char* text, std::size_t length) noexcept
{
    if (text == nullptr)
        return 0;
    // strtod needs a terminating zero, which text may lack, so it reads a bounded copy. A longer
    // text is cut, not rejected.
    char buffer[s_maxNumberText + 1];
    const std::size_t count = length < s_maxNumberText ? length : s_maxNumberText;
    std::memcpy(buffer, text, count);
    buffer[count] = '\0';
    return std::strtod(buffer, nullptr);
}

double str2d(const std::string& text) noexcept
{
    return str2d(text.data(), text.size());
}

// Distinct doubles from 1 upwards are at least one epsilon apart, so there only identical values
// pass, whereas 1e-17 and 2e-17 count as equal. NaN equals nothing, and two equal infinities also
// fail because their difference is NaN.
bool equal(double a, double b) noexcept
{
    return std::fabs(a - b) < DBL_EPSILON;
}

std::size_t NumberTextDetails::tryF2str(double value, char* buffer, std::size_t bufferSize,
                                        std::size_t precision) noexcept
{
    const int digits = integerDigits(value);
    // Tested before printFixed, whose subtraction relies on it.
    if (static_cast<std::size_t>(digits) > precision)
        return 0;
    return printFixed(value, buffer, bufferSize, precision, digits);
}

std::size_t f2str(double value, char* buffer, std::size_t bufferSize, std::size_t precision)
{
    const int digits = integerDigits(value);
    if (static_cast<std::size_t>(digits) > precision)
        throwCannotConvert(value, precision);
    const std::size_t length = printFixed(value, buffer, bufferSize, precision, digits);
    if (length == 0)
        throwCannotConvert(value, precision - static_cast<std::size_t>(digits));
    return length;
}

std::string d2str(double value)
{
    // Far more room than precision 15 needs, so what makes this throw is a value too large for it,
    // such as 1e20 with its 20 digits.
    char buffer[s_maxNumberText];
    const std::size_t length = f2str(value, buffer, sizeof buffer, 15);
    return std::string(buffer, length);
}

}
}
