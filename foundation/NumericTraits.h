// Locale-free number text in both directions.
//
// One traits struct per value type, static operations only:
//   Int8Traits ... UInt64Traits, FloatTraits, DoubleTraits.
// parse() returns false on any malformed, empty or out-of-range text and then
// leaves the value untouched; it never throws. Integer parsing and integer
// formatting into a bounded buffer use no heap and no locale. Float and double
// conversions go through strtod/snprintf under the process locale.
//
// All operations are reentrant.
#pragma once

#include "foundation/CharArray.h"
#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace Quarn
{

// Flags of the four-argument parse.
struct NumberParseFlags
{
    enum Enum : std::uint32_t
    {
        SkipWhiteSpace = 1,
        AllowPlus = 2,
        AllowMinus = 4
    };
};

namespace NumericDetails
{

// The character of a truncating remainder r in -9..9 is digits_[r + 9].
inline constexpr char digits_[] = "9876543210123456789";

// Space, tab, line feed, vertical tab, form feed, carriage return; nothing above 0x7F.
constexpr bool isWhiteSpace(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

template <typename V>
class IntegerTraits
{
public:
    using ValueType = V;
    using Unsigned = std::make_unsigned_t<V>;
    static constexpr bool isSigned_ = std::is_signed_v<V>;
    // Largest unsigned value of the width divided by ten.
    static constexpr Unsigned digitLimit_ = std::numeric_limits<Unsigned>::max() / 10;
    static constexpr std::uint32_t defaultFlags_ = isSigned_
        ? NumberParseFlags::SkipWhiteSpace | NumberParseFlags::AllowPlus | NumberParseFlags::AllowMinus
        : NumberParseFlags::SkipWhiteSpace | NumberParseFlags::AllowPlus;

    static bool parse(const char* text, std::size_t length, V& value) noexcept
    {
        return parse(text, length, defaultFlags_, value);
    }

    static bool parse(const char* text, std::size_t length, std::uint32_t flags, V& value) noexcept
    {
        if (text == nullptr || length == 0)
            return false;
        const char* p = text;
        const char* const end = text + length;
        if (flags & NumberParseFlags::SkipWhiteSpace)
        {
            while (p != end && isWhiteSpace(*p))
                ++p;
            if (p == end)
                return false;
        }
        bool negative = false;
        if (*p == '-')
        {
            if (!(flags & NumberParseFlags::AllowMinus))
                return false;
            negative = true;
            ++p;
        }
        else if (*p == '+')
        {
            if (!(flags & NumberParseFlags::AllowPlus))
                return false;
            ++p;
        }
        if (p == end || !isDigit(*p))
            return false;

        // Unsigned accumulation: no intermediate can overflow.
        Unsigned acc = 0;
        for (; p != end; ++p)
        {
            const char c = *p;
            if (!isDigit(c))
                return false;
            const unsigned d = static_cast<unsigned>(c - '0');
            if (acc > digitLimit_ || (acc == digitLimit_ && d > 5))
                return false;
            acc = static_cast<Unsigned>(acc * 10u + d);
        }

        if constexpr (isSigned_)
        {
            constexpr Unsigned magnitudeOfMin = static_cast<Unsigned>(Unsigned(1) << (sizeof(V) * 8 - 1));
            if (negative)
            {
                if (acc > magnitudeOfMin)
                    return false;
                // Two's complement negation in the unsigned domain, then a
                // well-defined conversion back (C++17 implementations are
                // two's complement; gcc documents the modular conversion).
                value = static_cast<V>(static_cast<Unsigned>(Unsigned(0) - acc));
            }
            else
            {
                if (acc >= magnitudeOfMin)
                    return false;
                value = static_cast<V>(acc);
            }
        }
        else
        {
            if (negative && acc != 0)
                return false;
            value = negative ? V(0) : acc;
        }
        return true;
    }

    // Writes the decimal text at the start of buffer; returns its length, or 0
    // when it does not fit in size characters. Writes no terminator.
    static std::size_t toString(V value, char* buffer, std::size_t size) noexcept
    {
        if (buffer == nullptr)
            return 0;
        std::size_t n = 0;
        V rest = value;
        do
        {
            if (n == size)
                return 0;
            const int r = static_cast<int>(rest % 10);
            buffer[n++] = digits_[r + 9];
            rest = static_cast<V>(rest / 10);
        } while (rest != 0);
        if (value < 0)
        {
            if (n == size)
                return 0;
            buffer[n++] = '-';
        }
        reverse(buffer, buffer + n);
        return n;
    }

    // Appends the decimal text to the array.
    static void toString(V value, CharArray& out) { appendTo(value, out); }

    // Appends the decimal text to the string; the string is not cleared.
    static void toString(V value, std::string& out) { appendTo(value, out); }

private:
    static void reverse(char* first, char* last) noexcept
    {
        while (first < --last)
        {
            const char c = *first;
            *first++ = *last;
            *last = c;
        }
    }

    static void push(CharArray& out, char c) { out.append(c); }
    static void push(std::string& out, char c) { out.push_back(c); }

    template <typename Out>
    static void appendTo(V value, Out& out)
    {
        const std::size_t start = out.size();
        V rest = value;
        do
        {
            const int r = static_cast<int>(rest % 10);
            push(out, digits_[r + 9]);
            rest = static_cast<V>(rest / 10);
        } while (rest != 0);
        if (value < 0)
            push(out, '-');
        reverse(out.data() + start, out.data() + out.size());
    }
};

}

struct Int8Traits : NumericDetails::IntegerTraits<std::int8_t> {};
struct UInt8Traits : NumericDetails::IntegerTraits<std::uint8_t> {};
struct Int16Traits : NumericDetails::IntegerTraits<std::int16_t> {};
struct UInt16Traits : NumericDetails::IntegerTraits<std::uint16_t> {};
struct Int32Traits : NumericDetails::IntegerTraits<std::int32_t> {};
struct UInt32Traits : NumericDetails::IntegerTraits<std::uint32_t> {};
struct Int64Traits : NumericDetails::IntegerTraits<std::int64_t> {};
struct UInt64Traits : NumericDetails::IntegerTraits<std::uint64_t> {};

namespace NumericDetails
{

// Shared implementation of the float and double conversions (the float is
// widened to double for output and narrowed from the double parse).
struct QUARN_API FloatingPoint
{
    static bool parseDouble(const char* text, std::size_t length, std::uint32_t flags, double& value) noexcept;
    static std::size_t toString(double value, char* buffer, std::size_t size) noexcept;
    static void toString(double value, CharArray& out);
    static void toString(double value, std::string& out);
};

template <typename V>
struct FloatingPointTraits
{
    using ValueType = V;

    // Leading white space, sign, decimal and hexadecimal forms, exponents, and
    // the words for infinity and NaN are accepted as strtod accepts them; the
    // whole text must be consumed; an underflow to zero fails; an overflow
    // gives an infinity.
    static bool parse(const char* text, std::size_t length, V& value) noexcept
    {
        return parse(text, length, NumberParseFlags::SkipWhiteSpace, value);
    }

    // Only SkipWhiteSpace is consulted.
    static bool parse(const char* text, std::size_t length, std::uint32_t flags, V& value) noexcept
    {
        double parsed = 0;
        if (!FloatingPoint::parseDouble(text, length, flags, parsed))
            return false;
        value = static_cast<V>(parsed);
        return true;
    }

    // Fixed notation with up to 15 significant digits above 1 and 15 decimals
    // up to 1, trailing zeros and a trailing point dropped. The bounded form
    // returns 0 when the untrimmed text and its terminator do not fit.
    static std::size_t toString(V value, char* buffer, std::size_t size) noexcept
    {
        return FloatingPoint::toString(static_cast<double>(value), buffer, size);
    }
    static void toString(V value, CharArray& out) { FloatingPoint::toString(static_cast<double>(value), out); }
    static void toString(V value, std::string& out) { FloatingPoint::toString(static_cast<double>(value), out); }

    // A quiet NaN with the sign bit clear.
    static V nan() noexcept { return std::numeric_limits<V>::quiet_NaN(); }
    static V infinity() noexcept { return std::numeric_limits<V>::infinity(); }
    static bool isZero(V value) noexcept { return value == V(0); }
    static bool isNaN(V value) noexcept { return value != value; }
    static bool isInfinity(V value) noexcept
    {
        return value > std::numeric_limits<V>::max() || value < -std::numeric_limits<V>::max();
    }
};

}

struct FloatTraits : NumericDetails::FloatingPointTraits<float> {};
struct DoubleTraits : NumericDetails::FloatingPointTraits<double> {};

}
