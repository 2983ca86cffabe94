// The decimal text codec: plain decimal text to and from the 128-bit
// Quarn::Decimal encoding, without the decimal library's own string
// conversions. Text comes in as a pointer and a length (no terminator needed);
// output goes into a bounded buffer whose remaining room is checked before
// every write, and is plain decimal notation (never an exponent).
//
// Internal to the libraries (not exported); DecimalTraits is the public face.
// All routines are reentrant; the status word is the caller's.
#pragma once

#include "foundation/Decimal.h"

#include <cstddef>
#include <cstdint>

namespace Quarn
{

// Rounding modes of the text-to-decimal conversion.
struct DecimalRounding
{
    enum Enum : std::uint32_t
    {
        NearestEven = 0,
        Downward = 1, // toward negative infinity
        Upward = 2, // toward positive infinity
        TowardZero = 3,
        NearestAway = 4 // to nearest, ties away from zero
    };
};

struct DecimalTextCodec
{
    // Characters that always suffice for toText: a sign, "0.", 6142 zeros and
    // 34 digits, and the terminator.
    static constexpr std::size_t maxTextSize_ = 6180;

    // Converts text to a decimal, rounding once to 34 digits (and, below the
    // exponent range, to the smallest quantum) with the given mode (values
    // above 4 round to nearest even). Status flags (Decimal::Status) are OR-ed
    // into *status, never cleared:
    //   Invalid             the text is not a number; the result is a quiet NaN
    //   Overflow|Inexact    the result is an infinity or the largest finite
    //                       value, as the rounding mode directs
    //   Underflow|Inexact   digits were lost below the exponent range
    // Rounding in the normal range raises no flag.
    //
    // Grammar: leading white space, an optional sign, then either one of the
    // words inf, infinity, snan (any case, ending the text), or digits with at
    // most one point (at least a digit or a point; at most 100 significant
    // digits), then optionally 'e' or 'E', an optional sign and 1 to 7 digits.
    // Nothing may follow. After exactly 100 significant digits only the end
    // of the text or a point that ends it may follow.
    static Decimal fromText(
        const char* text, std::size_t length, std::uint32_t rounding, std::uint32_t* status) noexcept;

    // Writes the shortest plain text of the value's numeric value (no
    // exponent, no trailing fractional zeros, no point for integers; the
    // quantum is not kept) and a terminator. Returns the count of characters
    // before the terminator, or 0 when text and terminator do not fit in size
    // characters (the buffer's contents are then unspecified). Specials give
    // Inf, -Inf, NaN, -NaN, SNaN, -SNaN and need 6 characters; a zero needs 3;
    // non-canonical values print as zero.
    static std::size_t toText(char* destination, std::size_t size, const Decimal& value) noexcept;

    // Digits of a coefficient given as high x 10^18 + low (low below 10^18):
    // the digits of low when high is 0, otherwise the digits of high followed
    // by low padded with zeros to 18 digits. Returns the count; no terminator.
    static std::size_t coefficientDigits(std::uint64_t high, std::uint64_t low, char* destination) noexcept;

    // The decimal digits of value, most significant first (0 gives "0").
    // Returns the count (at most 20); no terminator.
    static std::size_t uint64Digits(std::uint64_t value, char* destination) noexcept;
};

}
