// Quarn::Decimal: an exact 128-bit decimal number (IEEE 754-2008 decimal128 in
// the binary integer decimal encoding, 34 significant digits).
//
// The arithmetic, conversions and ordered comparisons are done by the decimal
// floating-point library with the rounding mode and status flags passed per
// call; this class adds construction from the system's own number forms, the
// packing and unpacking of the encoding, and the mapping of the library's
// status flags onto the numeric exceptions.
//
// The layout (two words, low word first, the library's own) and everything
// defined in this header need no compiled code: the decimal text codec of
// the foundation works on the layout alone. The out-of-line operations
// (time/Decimal.cpp) are compiled with each build of the time library, so
// that only the CME library exports them: the nanosecond build, the ICE
// library's, keeps its copy hidden. A client sets nothing; the declarations
// it sees are the exported ones.
//
// Thread safety: a plain value; the library keeps no global state in the calls
// used, so any thread may compute with its own values.
#pragma once

#include "foundation/Exception.h"
#include "foundation/Export.h"

#include <cstdint>

#if defined(QUARN_TIME_NANOSECONDS)
#define QUARN_DECIMAL_API
#else
#define QUARN_DECIMAL_API QUARN_API
#endif

namespace Quarn
{

class QUARN_DECIMAL_API Decimal
{
public:
    // The encoding, in the high word:
    //   bit 63            sign
    //   bits 62..49       biased exponent (ordinary form; bias 6176)
    //   bits 48..0        top of the 113-bit coefficient (the low word is the rest)
    // Bits 62 and 61 both set mark the second finite form (never canonical in
    // decimal128) and, with bits 60 and 59 set too, infinity and NaN.
    static constexpr int minExponent_ = -6176;
    static constexpr int maxExponent_ = 6111;
    static constexpr int exponentBias_ = 6176;
    static constexpr int exponentShift_ = 49;
    static constexpr std::uint64_t signBit_ = 0x8000000000000000ull;
    static constexpr std::uint64_t coefficientHighMask_ = 0x0001FFFFFFFFFFFFull;
    static constexpr std::uint64_t exponentMask_ = 0x7FFE000000000000ull;
    static constexpr std::uint64_t secondFormBits_ = 0x6000000000000000ull;
    static constexpr std::uint64_t specialBits_ = 0x7800000000000000ull;
    static constexpr std::uint64_t nanBits_ = 0x7C00000000000000ull;
    static constexpr std::uint64_t signallingNanBits_ = 0x7E00000000000000ull;

    // Library status flags; an outcome is clean when nothing but inexact is set.
    struct Status
    {
        enum Enum : std::uint32_t
        {
            Invalid = 0x01,
            Denormal = 0x02,
            DivideByZero = 0x04,
            Overflow = 0x08,
            Underflow = 0x10,
            Inexact = 0x20
        };
    };

    // Zero (coefficient 0, exponent 0).
    constexpr Decimal() noexcept
        : low_(0)
        , high_(static_cast<std::uint64_t>(exponentBias_) << exponentShift_)
    {
    }

    // The integer with exponent 0, exactly. Never throw.
    Decimal(signed char value);
    Decimal(unsigned char value);
    Decimal(short value);
    Decimal(unsigned short value);
    Decimal(int value);
    Decimal(unsigned int value);
    Decimal(long value);
    Decimal(unsigned long value);

    // The binary value rounded to 34 digits, to nearest with ties to even; it
    // keeps the binary value's digits (Decimal(0.1) is not 1 x 10^-1). Throws
    // the numeric exception of the library's flags when the outcome is not
    // clean (a signalling NaN is invalid).
    Decimal(float value);
    Decimal(double value);

    // The value rounded to `places` decimal places, halves away from zero.
    // Throws OutOfRangeException("places") above 6111 places, otherwise the
    // numeric exception of an outcome that is not clean.
    Decimal(double value, unsigned long places);

    // mantissa x 10^exponent, packed directly (no library call): the value
    // keeps this representation, so Decimal(150, -2) and Decimal(15, -1) are
    // equal numbers with different encodings. The most negative mantissa gives
    // the coefficient 2^63. Throws OutOfRangeException("exponent") outside
    // -6176..6111, which the encoding cannot hold.
    Decimal(long mantissa, int exponent)
    {
        if (__builtin_expect(exponent < minExponent_ || exponent > maxExponent_, 0))
            throw OutOfRangeException("exponent");
        // Magnitude in the unsigned domain: no signed overflow for LONG_MIN.
        const std::uint64_t bits = static_cast<std::uint64_t>(mantissa);
        const bool negative = mantissa < 0;
        low_ = negative ? 0 - bits : bits;
        high_ = (negative ? signBit_ : 0) | (static_cast<std::uint64_t>(exponent + exponentBias_) << exponentShift_);
    }

    // Packs the encoding directly: the inverse of unpack() for finite values.
    // The coefficient is coefficientHigh x 2^64 + coefficientLow; one of 10^34
    // or more is kept as given and counts as zero (non-canonical). Throws
    // OutOfRangeException("exponent") outside -6176..6111 and
    // OutOfRangeException("coefficientHigh") above 49 bits, either of which
    // would overwrite other fields of the encoding.
    Decimal(signed char sign, unsigned long coefficientHigh, unsigned long coefficientLow, int exponent);

    Decimal(const Decimal& other) noexcept = default;
    Decimal& operator=(const Decimal& other) noexcept = default;

    // The raw words of the encoding (low word first, as the library lays them
    // out), for the text codec and the library calls.
    static constexpr Decimal fromWords(std::uint64_t low, std::uint64_t high) noexcept
    {
        return Decimal(low, high, RawTag());
    }
    constexpr std::uint64_t lowWord() const noexcept { return low_; }
    constexpr std::uint64_t highWord() const noexcept { return high_; }

    // Quantizes `value` to the quantum 1 x 10^exponent, rounding to nearest
    // with ties to even. True and `result` set when the outcome is clean;
    // false and `result` untouched otherwise (a coefficient that would need
    // more than 34 digits, a NaN or infinity, an exponent outside -6176..6111).
    // Never throws.
    static bool quantize(const Decimal& value, int exponent, Decimal& result) noexcept;

    // Conversion to an integer truncating toward zero: the target receives the
    // library's result in every case; true when clean, false for NaN,
    // infinity or a value outside the type's range. Never throw.
    bool toNumber(signed char* target) const noexcept;
    bool toNumber(unsigned char* target) const noexcept;
    bool toNumber(short* target) const noexcept;
    bool toNumber(unsigned short* target) const noexcept;
    bool toNumber(int* target) const noexcept;
    bool toNumber(unsigned int* target) const noexcept;
    bool toNumber(long* target) const noexcept;
    bool toNumber(unsigned long* target) const noexcept;
    // Conversion to binary floating point, to nearest with ties to even; the
    // target is written in every case; false on overflow or underflow.
    bool toNumber(float* target) const noexcept;
    bool toNumber(double* target) const noexcept;

    // Splits the encoding. sign is -1 or 1. Finite values give the coefficient
    // (coefficientHigh x 2^64 + coefficientLow; 0 when non-canonical) and the
    // exponent; infinity gives the sign and infinity bits (59..63) in
    // coefficientHigh, 0 and -6176; a NaN gives bits 57..63 with its payload
    // (0 when non-canonical) and -6176. Never throws.
    void unpack(
        signed char* sign, std::uint64_t* coefficientHigh, std::uint64_t* coefficientLow, int* exponent) const noexcept;

    // Quiet equality by value across exponents (1200 x 10^-2 equals 12); a
    // NaN is unequal to everything, itself included. Never throw.
    bool operator==(const Decimal& other) const noexcept
    {
        if (sameShape(*this, other))
            return low_ == other.low_ && (low_ == 0 || high_ == other.high_);
        return equalSlow(*this, other);
    }
    bool operator!=(const Decimal& other) const noexcept { return !(*this == other); }

    Decimal operator+() const noexcept { return *this; }
    // The sign bit flipped; no flags.
    Decimal operator-() const noexcept { return Decimal(low_, high_ ^ signBit_, RawTag()); }

private:
    friend bool operator<(const Decimal& a, const Decimal& b);
    friend bool operator<=(const Decimal& a, const Decimal& b);

    // True when both values are in the ordinary finite form with the same
    // exponent and a coefficient below 2^64 -- every pair of prices built from
    // 64-bit mantissas of one exponent. Such a pair compares by sign and low
    // word alone, without the library.
    static bool sameShape(const Decimal& a, const Decimal& b) noexcept
    {
        const std::uint64_t ha = a.high_ & ~signBit_;
        return ha == (b.high_ & ~signBit_) && (ha & coefficientHighMask_) == 0
            && (ha & secondFormBits_) != secondFormBits_;
    }

    // a < b for two values of the same shape (see sameShape).
    static bool lessSameShape(const Decimal& a, const Decimal& b) noexcept
    {
        const bool aNegative = (a.high_ & signBit_) != 0;
        const bool bNegative = (b.high_ & signBit_) != 0;
        if (aNegative != bNegative)
            return aNegative && (a.low_ | b.low_) != 0; // -0 < +0 is false
        return aNegative ? a.low_ > b.low_ : a.low_ < b.low_;
    }

    // The library's comparisons, for the shapes the fast paths do not cover.
    // The ordered ones throw the numeric exception of an outcome that is not
    // clean (a signalling NaN operand).
    static bool equalSlow(const Decimal& a, const Decimal& b) noexcept;
    static bool lessSlow(const Decimal& a, const Decimal& b);
    static bool lessEqualSlow(const Decimal& a, const Decimal& b);

    struct RawTag
    {
    };
    constexpr Decimal(std::uint64_t low, std::uint64_t high, RawTag) noexcept
        : low_(low)
        , high_(high)
    {
    }

    // 16-byte aligned, as the library aligns its 128-bit type.
    alignas(16) std::uint64_t low_;
    std::uint64_t high_;
};

// The library's add, subtract, multiply and divide, rounding to nearest with
// ties to even. An inexact result is rounded silently; any other status throws
// its numeric exception (DivideByZeroException, OverflowException,
// UnderflowException, BadNumberException for an invalid operation).
QUARN_DECIMAL_API Decimal operator+(const Decimal& a, const Decimal& b);
QUARN_DECIMAL_API Decimal operator-(const Decimal& a, const Decimal& b);
QUARN_DECIMAL_API Decimal operator*(const Decimal& a, const Decimal& b);
QUARN_DECIMAL_API Decimal operator/(const Decimal& a, const Decimal& b);

// Ordered comparisons by value; false whenever an operand is a NaN. A
// signalling NaN operand throws BadNumberException. Values of the same shape
// (see Decimal::sameShape) are compared without the library.
inline bool operator<(const Decimal& a, const Decimal& b)
{
    return Decimal::sameShape(a, b) ? Decimal::lessSameShape(a, b) : Decimal::lessSlow(a, b);
}

inline bool operator>(const Decimal& a, const Decimal& b)
{
    return b < a;
}

inline bool operator<=(const Decimal& a, const Decimal& b)
{
    return Decimal::sameShape(a, b) ? !Decimal::lessSameShape(b, a) : Decimal::lessEqualSlow(a, b);
}

inline bool operator>=(const Decimal& a, const Decimal& b)
{
    return b <= a;
}

}
