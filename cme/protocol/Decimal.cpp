#include "cme/protocol/Decimal.h"

#include <limits>

namespace Quarn::CME::Telq
{

namespace
{

constexpr std::uint64_t s_powersOfTen[] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// |value| without overflow, also for the most negative value.
std::uint64_t magnitudeOf(std::int64_t value) noexcept
{
    return value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

int digitCount(std::uint64_t value) noexcept
{
    int n = 1;
    while (n < 20 && value >= s_powersOfTen[n])
        ++n;
    return n;
}

// A non-zero mantissa with its trailing zeros moved into the exponent: the
// value is 0.d1d2...dn × 10^k with d1 non-zero, and -digits- holds d1..dn.
// Exponents are widened to 64 bits so that no step can overflow.
struct Significand
{
    Significand(std::int64_t mantissa, std::int32_t exponentValue) noexcept
        : negative(mantissa < 0)
        , exponent(exponentValue)
    {
        std::uint64_t m = magnitudeOf(mantissa);
        while (m % 10 == 0)
        {
            m /= 10;
            ++exponent;
        }
        char reversed[20];
        int count = 0;
        do
        {
            reversed[count++] = static_cast<char>('0' + m % 10);
            m /= 10;
        } while (m != 0);
        for (int i = 0; i < count; ++i)
            digits[i] = reversed[count - 1 - i];
        n = count;
        k = exponent + n;
    }

    bool negative;
    std::int64_t exponent;
    char digits[20];
    std::int64_t n = 0;
    // Number of integer digits (may be zero or negative).
    std::int64_t k = 0;
};

void appendZeros(std::string& out, std::uint64_t count)
{
    out.append(static_cast<std::size_t>(count), '0');
}

unsigned long saturatingAdd(unsigned long a, unsigned long b) noexcept
{
    const unsigned long sum = a + b;
    return sum < a ? std::numeric_limits<unsigned long>::max() : sum;
}

}

int Decimal::compare(const Decimal& left, const Decimal& right) noexcept
{
    const int leftSign = (left.mantissa > 0) - (left.mantissa < 0);
    const int rightSign = (right.mantissa > 0) - (right.mantissa < 0);
    if (leftSign != rightSign)
        return leftSign < rightSign ? -1 : 1;
    if (leftSign == 0)
        return 0;

    // Same sign, both non-zero: order the magnitudes. A magnitude of n digits
    // with exponent e lies in [10^(e+n-1), 10^(e+n)), so different e+n decide
    // at once; equal e+n means the exponents differ by less than 20 and the
    // scaled magnitudes fit in 128 bits.
    const std::uint64_t leftMagnitude = magnitudeOf(left.mantissa);
    const std::uint64_t rightMagnitude = magnitudeOf(right.mantissa);
    const std::int64_t leftOrder = std::int64_t(left.exponent) + digitCount(leftMagnitude);
    const std::int64_t rightOrder = std::int64_t(right.exponent) + digitCount(rightMagnitude);
    int order;
    if (leftOrder != rightOrder)
    {
        order = leftOrder < rightOrder ? -1 : 1;
    }
    else
    {
        unsigned __int128 l = leftMagnitude;
        unsigned __int128 r = rightMagnitude;
        const std::int64_t shift = std::int64_t(left.exponent) - right.exponent;
        if (shift > 0)
            l *= s_powersOfTen[shift];
        else
            r *= s_powersOfTen[-shift];
        order = l < r ? -1 : (l > r ? 1 : 0);
    }
    return leftSign > 0 ? order : -order;
}

void decimalToStr(std::string& out, long mantissa, int exponent)
{
    if (mantissa == 0)
    {
        out.push_back('0');
        return;
    }
    const Significand s(mantissa, exponent);
    if (s.negative)
        out.push_back('-');
    if (s.k > 0 && s.k < s.n)
    {
        out.append(s.digits, static_cast<std::size_t>(s.k));
        out.push_back('.');
        out.append(s.digits + s.k, static_cast<std::size_t>(s.n - s.k));
    }
    else if (s.k <= 0)
    {
        out.append("0.");
        appendZeros(out, static_cast<std::uint64_t>(-s.k));
        out.append(s.digits, static_cast<std::size_t>(s.n));
    }
    else
    {
        out.append(s.digits, static_cast<std::size_t>(s.n));
        appendZeros(out, static_cast<std::uint64_t>(s.exponent));
    }
}

void decimalToStr(std::string& out, const FormatSpec& spec, long mantissa, int exponent)
{
    const unsigned long precision = spec.precision;
    // Room of the point and the fraction.
    const unsigned long fractionRoom = precision == 0 ? 0 : saturatingAdd(precision, 1);

    if (mantissa == 0)
    {
        const unsigned long used = saturatingAdd(fractionRoom, 1);
        if (spec.width > used)
            out.append(spec.width - used, spec.filler);
        out.push_back('0');
        if (precision != 0)
        {
            out.push_back('.');
            appendZeros(out, precision);
        }
        return;
    }

    const Significand s(mantissa, exponent);
    const unsigned long integerDigits = s.k > 0 ? static_cast<unsigned long>(s.k) : 1;
    const unsigned long used = saturatingAdd(saturatingAdd(fractionRoom, s.negative ? 1 : 0), integerDigits);
    if (spec.width > used)
        out.append(spec.width - used, spec.filler);
    if (s.negative)
        out.push_back('-');

    if (s.k >= s.n)
    {
        out.append(s.digits, static_cast<std::size_t>(s.n));
        appendZeros(out, static_cast<std::uint64_t>(s.exponent));
    }
    else if (s.k > 0)
    {
        out.append(s.digits, static_cast<std::size_t>(s.k));
    }
    else
    {
        out.push_back('0');
    }
    if (precision == 0)
        return;

    out.push_back('.');
    // The fraction is: nothing (k >= n), digits k..n (0 < k < n), or -k
    // zeros then all digits (k <= 0); its first `precision` characters are
    // written and the rest of the column is zeros.
    unsigned long left = precision;
    if (s.k <= 0)
    {
        const std::uint64_t leading = static_cast<std::uint64_t>(-s.k);
        const unsigned long zeros = leading < left ? static_cast<unsigned long>(leading) : left;
        appendZeros(out, zeros);
        left -= zeros;
        const unsigned long count = static_cast<unsigned long>(s.n) < left ? static_cast<unsigned long>(s.n) : left;
        out.append(s.digits, count);
        left -= count;
    }
    else if (s.k < s.n)
    {
        const unsigned long available = static_cast<unsigned long>(s.n - s.k);
        const unsigned long count = available < left ? available : left;
        out.append(s.digits + s.k, count);
        left -= count;
    }
    appendZeros(out, left);
}

void measureDecimal(long mantissa, int exponent, unsigned long& negative, unsigned long& integerDigits,
                    unsigned long& fractionDigits)
{
    negative = mantissa < 0 ? 1 : 0;
    if (mantissa == 0)
    {
        integerDigits = 1;
        fractionDigits = 0;
        return;
    }
    const Significand s(mantissa, exponent);
    integerDigits = s.k > 0 ? static_cast<unsigned long>(s.k) : 1;
    fractionDigits = s.k < s.n ? static_cast<unsigned long>(-s.exponent) : 0;
}

}
