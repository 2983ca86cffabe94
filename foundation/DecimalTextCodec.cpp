/*
 * Text becomes a decimal in one pass: fromText removes white space and sign, settles the special
 * words, gathers significant digits and an exponent, and hands them to finish, which rounds once
 * and packs the bits. In the other direction toText unpacks sign, exponent and coefficient, turns
 * the coefficient into digits and lays them out through BoundedWriter. Unacceptable text yields a
 * NaN with a flag in the status word, while output that does not fit yields a count of 0. Digits
 * live in fixed local arrays, so the length limits are what keep the writes in bounds.
 */
#include "foundation/DecimalTextCodec.h"

#include "foundation/NumericTraits.h"

namespace Quarn
{

namespace
{

using Uint128 = unsigned __int128;

constexpr std::uint32_t s_invalid = Decimal::Status::Invalid;
constexpr std::uint32_t s_overflowInexact = Decimal::Status::Overflow | Decimal::Status::Inexact;
constexpr std::uint32_t s_underflowInexact = Decimal::Status::Underflow | Decimal::Status::Inexact;

constexpr int s_maxDigits = 34;
constexpr int s_maxTextDigits = 100;
constexpr int s_maxExponentDigits = 7;
constexpr std::uint64_t s_tenPow18 = 1000000000000000000ull;

// Exact up to n = 38, the largest power of ten that fits in 128 bits.
constexpr Uint128 tenPow(int n) noexcept
{
    Uint128 v = 1;
    for (int i = 0; i < n; ++i)
        v *= 10;
    return v;
}

// Coefficients from 10^33 to just below 10^34 use all 34 digits: at the first bound no further
// zero can be appended, at the second the coefficient no longer fits.
constexpr Uint128 s_tenPow33 = tenPow(33);
constexpr Uint128 s_tenPow34 = tenPow(34);

// The fields are ORed together without masking, so the exponent must already lie in the range
// minExponent_ to maxExponent_ and the coefficient below 10^34; a wider value would spill into the
// neighbouring field.
Decimal pack(bool negative, Uint128 coefficient, long long exponent) noexcept
{
    const std::uint64_t high = (negative ? Decimal::signBit_ : 0)
        | (static_cast<std::uint64_t>(exponent + Decimal::exponentBias_) << Decimal::exponentShift_)
        | static_cast<std::uint64_t>(coefficient >> 64);
    return Decimal::fromWords(static_cast<std::uint64_t>(coefficient), high);
}

Decimal invalid(bool negative, std::uint32_t* status) noexcept
{
    *status |= s_invalid;
    return Decimal::fromWords(0, (negative ? Decimal::signBit_ : 0) | Decimal::nanBits_);
}

char lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The whole of [p, end) is `word` (lower case), compared without regard to case.
bool isWord(const char* p, const char* end, const char* word) noexcept
{
    for (; *word != '\0'; ++word, ++p)
    {
        if (p == end || lower(*p) != *word)
            return false;
    }
    // Leftover text means no match, so the word "inf" does not accept "info", and "infinity" needs
    // its own test.
    return p == end;
}

// Whether dropping digits with the given round digit and sticky bit moves the
// magnitude up, under the rounding mode.
bool roundsUp(std::uint32_t rounding, bool negative, bool odd, int roundDigit, bool sticky) noexcept
{
    // The dropped part is reduced to its first digit and whether anything non-zero follows, which
    // is enough to place it below, at or above half.
    const bool lost = roundDigit != 0 || sticky;
    switch (rounding)
    {
    case DecimalRounding::Downward:
        return negative && lost;
    case DecimalRounding::Upward:
        return !negative && lost;
    case DecimalRounding::TowardZero:
        return false;
    case DecimalRounding::NearestAway:
        return roundDigit >= 5;
    default:
        // Serves NearestEven and unlisted modes. An exact tie goes up only from an odd
        // coefficient: dropping the last digit of 125 leaves 12, while 135 becomes 14.
        return roundDigit > 5 || (roundDigit == 5 && (sticky || odd));
    }
}

// The result of a value too large for the encoding.
Decimal overflow(bool negative, std::uint32_t rounding, std::uint32_t* status) noexcept
{
    *status |= s_overflowInexact;
    // Modes that round toward zero for this sign stop at 34 nines with the top exponent; the
    // others go to infinity.
    const bool toLargest = rounding == DecimalRounding::TowardZero
        || (rounding == DecimalRounding::Downward && !negative) || (rounding == DecimalRounding::Upward && negative);
    if (toLargest)
        return pack(negative, s_tenPow34 - 1, Decimal::maxExponent_);
    return Decimal::fromWords(0, (negative ? Decimal::signBit_ : 0) | Decimal::specialBits_);
}

// Packs digits[0..count) x 10^exponent (the first digit non-zero when count > 0),
// rounding once to the precision and exponent range of decimal128. Rounding
// straight from all the digits, with the first dropped digit and a sticky
// bit, avoids rounding twice (to 34 digits and then again below the range).
Decimal finish(bool negative, const unsigned char* digits, int count, long long exponent, std::uint32_t rounding,
    std::uint32_t* status) noexcept
{
    if (count == 0)
    {
        // A zero is exact at any exponent: it clamps into the range silently.
        if (exponent < Decimal::minExponent_)
            exponent = Decimal::minExponent_;
        else if (exponent > Decimal::maxExponent_)
            exponent = Decimal::maxExponent_;
        return pack(negative, 0, exponent);
    }

    // The quantum of the result: the exponent as written, unless 34 digits or
    // the bottom of the range force a coarser one.
    long long quantum = exponent;
    // 36 digits at exponent 0 give quantum 2, so 2 digits are dropped and 34 kept. This bound is
    // what holds the coefficient below 10^34.
    if (exponent + count - s_maxDigits > quantum)
        quantum = exponent + count - s_maxDigits;
    if (quantum < Decimal::minExponent_)
        quantum = Decimal::minExponent_;
    // The quantum starts at the exponent and is only raised, so dropped is never negative and kept
    // never exceeds count, which bounds the reads of digits.
    const long long dropped = quantum - exponent;
    const long long kept = count - dropped; // may be zero or negative

    Uint128 coefficient = 0;
    for (long long i = 0; i < kept; ++i)
        coefficient = coefficient * 10 + digits[i];

    if (dropped > 0)
    {
        // A round digit left of the first digit is an implied zero.
        const int roundDigit = (kept >= 0 && kept < count) ? digits[kept] : 0;
        bool sticky = false;
        // A value far below the quantum makes kept negative, and the scan then starts at digit 0.
        // A single digit 5 with an exponent four below the minimum has kept = 1 - 4 = -3, round
        // digit 0 and sticky true: the nearest modes give zero, Upward gives coefficient 1 if
        // positive.
        for (long long i = kept + 1 < 0 ? 0 : kept + 1; i < count && !sticky; ++i)
            sticky = digits[i] != 0;
        const bool inexact = roundDigit != 0 || sticky;
        if (roundsUp(rounding, negative, (coefficient & 1) != 0, roundDigit, sticky))
        {
            ++coefficient;
            // Rounding up 34 nines gives 10^34, one digit too many; 10^33 with the quantum one
            // higher is the same value.
            if (coefficient == s_tenPow34)
            {
                coefficient = s_tenPow33;
                ++quantum;
            }
        }
        // Tiny (below 10^-6143 before rounding) and inexact.
        if (inexact && exponent + count - s_maxDigits < Decimal::minExponent_)
            *status |= s_underflowInexact;
    }

    if (quantum > Decimal::maxExponent_)
    {
        // Above the range an exact value may still fit with trailing zeros
        // added to its coefficient.
        while (quantum > Decimal::maxExponent_ && coefficient < s_tenPow33)
        {
            // Coefficient 1 at one above the largest exponent becomes 10 at the largest. The loop
            // stops once the coefficient has 34 digits, so at most 33 steps run even when the
            // exponent is in the millions. A coefficient already cut to 34 digits gets no zeros.
            coefficient *= 10;
            --quantum;
        }
        if (quantum > Decimal::maxExponent_)
            return overflow(negative, rounding, status);
    }
    return pack(negative, coefficient, quantum);
}

}

Decimal DecimalTextCodec::fromText(
    const char* text, std::size_t length, std::uint32_t rounding, std::uint32_t* status) noexcept
{
    std::uint32_t ignored = 0;
    // With a scratch word in place of a null pointer, the helpers can write through status
    // unconditionally.
    if (status == nullptr)
        status = &ignored;
    if (text == nullptr || length == 0)
        return invalid(false, status);

    const char* p = text;
    const char* const end = text + length;
    while (p != end && NumericDetails::isWhiteSpace(*p))
        ++p;
    if (p == end)
        return invalid(false, status);

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
        if (p == end)
            return invalid(negative, status);
    }

    // The words must fill the rest of the text and raise no flag, so "-Inf" is a successful
    // conversion. "nan" matches none of them and fails the digit test below.
    if (isWord(p, end, "inf") || isWord(p, end, "infinity"))
        return Decimal::fromWords(0, (negative ? Decimal::signBit_ : 0) | Decimal::specialBits_);
    if (isWord(p, end, "snan"))
        return Decimal::fromWords(0, (negative ? Decimal::signBit_ : 0) | Decimal::signallingNanBits_);

    if (!NumericDetails::isDigit(*p) && *p != '.')
        return invalid(negative, status);

    // Leading zeros and at most one point among them; zeros after the point
    // lower the exponent.
    bool point = false;
    long long zerosAfterPoint = 0;
    // Leading zeros are not stored, which keeps them out of the 100-digit limit and gives finish
    // its non-zero first digit. A text with no other digits leaves count at 0 and becomes a zero
    // that keeps its sign.
    for (; p != end; ++p)
    {
        if (*p == '0')
        {
            if (point)
                ++zerosAfterPoint;
        }
        else if (*p == '.')
        {
            if (point)
                return invalid(negative, status);
            point = true;
        }
        else
            break;
    }

    // Significant digits.
    unsigned char digits[s_maxTextDigits];
    int count = 0;
    long long fractionDigits = 0;
    for (; p != end; ++p)
    {
        const char c = *p;
        if (NumericDetails::isDigit(c))
        {
            // Tested before the store, so the array cannot be overrun. A 101st significant digit
            // fails the conversion even when it is a zero.
            if (count == s_maxTextDigits)
                return invalid(false, status);
            digits[count++] = static_cast<unsigned char>(c - '0');
            if (point)
                ++fractionDigits;
        }
        else if (c == '.')
        {
            if (point)
                return invalid(false, status);
            point = true;
        }
        else
            break;
    }
    if (count == s_maxTextDigits && p != end)
        return invalid(false, status);

    // Exponent: 'e' or 'E', an optional sign, 1 to 7 digits, then the end.
    long long exponent = 0;
    if (p != end)
    {
        if (*p != 'e' && *p != 'E')
            return invalid(false, status);
        ++p;
        bool exponentNegative = false;
        if (p != end && (*p == '-' || *p == '+'))
        {
            exponentNegative = *p == '-';
            ++p;
        }
        if (p == end)
            return invalid(false, status);
        int exponentDigits = 0;
        for (; p != end; ++p)
        {
            // Leading zeros count toward the seven digits, so "1e00000001" fails. The cap keeps
            // the exponent below 10^7, far from overflow in later sums.
            if (!NumericDetails::isDigit(*p) || exponentDigits == s_maxExponentDigits)
                return invalid(false, status);
            exponent = exponent * 10 + (*p - '0');
            ++exponentDigits;
        }
        if (exponentNegative)
            exponent = -exponent;
    }

    // The digits are passed on as an integer, so the places after the point come off the exponent.
    // "0.0025" has digits 25, two fraction digits and two zeros after the point, giving 25 x
    // 10^-4.
    return finish(negative, digits, count, exponent - fractionDigits - zerosAfterPoint, rounding, status);
}

std::size_t DecimalTextCodec::uint64Digits(std::uint64_t value, char* destination) noexcept
{
    // The largest 64-bit value has 20 digits. Digits come out lowest first and are turned round
    // below; the do loop runs once for 0, giving "0".
    char reversed[20];
    std::size_t n = 0;
    do
    {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i)
        destination[i] = reversed[n - 1 - i];
    return n;
}

std::size_t DecimalTextCodec::coefficientDigits(std::uint64_t high, std::uint64_t low, char* destination) noexcept
{
    if (high == 0)
        return uint64Digits(low, destination);
    std::size_t n = uint64Digits(high, destination);
    // Filled from the right at a fixed width, so zeros inside the number survive: high 12 and low
    // 5 give "12", seventeen zeros and "5". The destination needs room for up to 38 characters.
    for (int i = 17; i >= 0; --i)
    {
        destination[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + low % 10);
        low /= 10;
    }
    return n + 18;
}

namespace
{

// Appends to a bounded destination, checking the room before every write.
class BoundedWriter
{
public:
    BoundedWriter(char* destination, std::size_t size) noexcept
        : p_(destination)
        , room_(size)
    {
    }

    bool put(char c) noexcept
    {
        if (room_ == 0)
            return false;
        *p_++ = c;
        --room_;
        ++count_;
        return true;
    }

    // All or nothing: when n characters do not fit, nothing is written and the position, room and
    // count stay as they were.
    bool put(const char* text, std::size_t n) noexcept
    {
        if (room_ < n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            p_[i] = text[i];
        p_ += n;
        room_ -= n;
        count_ += n;
        return true;
    }

    bool repeat(char c, std::size_t n) noexcept
    {
        if (room_ < n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            p_[i] = c;
        p_ += n;
        room_ -= n;
        count_ += n;
        return true;
    }

    // Writes the terminator (not counted) and returns the count, or 0 when
    // it does not fit.
    std::size_t terminate() noexcept
    {
        // The writes above may use up the last character, so room for the terminator is settled
        // only here.
        if (room_ == 0)
            return 0;
        *p_ = '\0';
        return count_;
    }

private:
    char* p_;
    std::size_t room_;
    std::size_t count_ = 0;
};

}

std::size_t DecimalTextCodec::toText(char* destination, std::size_t size, const Decimal& value) noexcept
{
    if (destination == nullptr)
        return 0;
    const std::uint64_t high = value.highWord();
    const std::uint64_t low = value.lowWord();
    const bool negative = (high & Decimal::signBit_) != 0;
    BoundedWriter out(destination, size);

    if ((high & Decimal::specialBits_) == Decimal::specialBits_)
    {
        // The longest special, "-SNaN", takes five characters and the terminator. Testing the size
        // once up front is why the results of put are ignored below.
        if (size < 6)
            return 0;
        if (negative)
            out.put('-');
        if ((high & Decimal::nanBits_) == Decimal::nanBits_)
        {
            if ((high & Decimal::signallingNanBits_) == Decimal::signallingNanBits_)
                out.put('S');
            out.put("NaN", 3);
        }
        else
            out.put("Inf", 3);
        return out.terminate();
    }

    const bool secondForm = (high & Decimal::secondFormBits_) == Decimal::secondFormBits_;
    const Uint128 coefficient
        = secondForm ? 0 : (static_cast<Uint128>(high & Decimal::coefficientHighMask_) << 64) | low;
    if (!secondForm && coefficient == 0)
    {
        // Covers "-0" and its terminator; a positive zero asks for the same three characters.
        if (size < 3)
            return 0;
        if (negative)
            out.put('-');
        out.put('0');
        return out.terminate();
    }

    if (negative && !out.put('-'))
        return 0;
    if (secondForm || coefficient >= s_tenPow34)
    {
        // Non-canonical: counts as zero.
        if (!out.put('0'))
            return 0;
        return out.terminate();
    }

    char digits[40];
    // Below 10^34, the quotient by 10^18 is under 10^16 and the remainder under 10^18, so both
    // halves fit in 64 bits.
    std::size_t count = coefficientDigits(static_cast<std::uint64_t>(coefficient / s_tenPow18),
        static_cast<std::uint64_t>(coefficient % s_tenPow18), digits);
    long long exponent
        = static_cast<long long>((high & Decimal::exponentMask_) >> Decimal::exponentShift_) - Decimal::exponentBias_;
    // Each trailing zero moves into the exponent, leaving the value unchanged: 1500 x 10^-2
    // becomes 15 x 10^0 and prints as "15". The coefficient is not zero here, so the loop meets a
    // non-zero digit and stops.
    while (digits[count - 1] == '0')
    {
        --count;
        ++exponent;
    }
    // Number of digits left of the point. 12345 x 10^-2 gives 3 and prints "123.45"; 5 x 10^-3
    // gives -2, so two zeros follow "0." and the text is "0.005".
    const long long integerDigits = static_cast<long long>(count) + exponent;

    // The && chains stop at the first piece without room, which can leave part of the text in the
    // buffer.
    bool fits;
    if (exponent >= 0)
        fits = out.put(digits, count) && out.repeat('0', static_cast<std::size_t>(exponent));
    else if (integerDigits > 0)
    {
        const std::size_t split = static_cast<std::size_t>(integerDigits);
        fits = out.put(digits, split) && out.put('.') && out.put(digits + split, count - split);
    }
    else
        fits = out.put("0.", 2) && out.repeat('0', static_cast<std::size_t>(-integerDigits)) && out.put(digits, count);
    return fits ? out.terminate() : 0;
}

}
