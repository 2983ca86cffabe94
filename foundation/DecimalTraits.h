// Quarn::DecimalTraits: the numeric-traits member for the 128-bit
// Quarn::Decimal -- classification, parsing and formatting with the same
// shapes of operations as the integer traits.
//
// parse() returns false on any text that is not a number, overflows or
// underflows, and then leaves the value untouched; it never throws. Digits
// beyond 34 are rounded to nearest with ties to even. The text form is plain
// decimal notation without an exponent.
//
// All operations are static and reentrant.
#pragma once

#include "foundation/CharArray.h"
#include "foundation/Export.h"
#include "foundation/NumericTraits.h"
#include "foundation/Decimal.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarn
{

struct QUARN_API DecimalTraits
{
    using ValueType = Decimal;

    // The decimal library's classification; a non-canonical coefficient
    // counts as zero.
    static bool isZero(const Decimal& value) noexcept;
    static bool isNaN(const Decimal& value) noexcept;
    static bool isFinite(const Decimal& value) noexcept;
    static bool isInfinity(const Decimal& value) noexcept;

    // Leading white space, an optional sign, digits with at most one point and
    // an optional exponent of up to 7 digits; or inf, infinity or snan in any
    // case. At most 100 significant digits. nan is not accepted.
    static bool parse(const char* text, std::size_t length, Decimal& value) noexcept;

    // Without SkipWhiteSpace, a text that starts with white space fails;
    // otherwise as the three-argument form. The sign bits are not consulted.
    static bool parse(const char* text, std::size_t length, std::uint32_t flags, Decimal& value) noexcept;

    // Writes the text and a terminator at the start of buffer; returns the
    // count of characters before the terminator, or 0 when they do not fit.
    // 6180 characters always suffice.
    static std::size_t toString(const Decimal& value, char* buffer, std::size_t size) noexcept;

    // Appends the text to the array. Throws BadAllocationException when the
    // array cannot grow.
    static void toString(const Decimal& value, CharArray& out);

    // Appends the text to the string; the string is not cleared.
    static void toString(const Decimal& value, std::string& out);
};

}
