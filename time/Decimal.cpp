/*
 * Implements Decimal on top of the BID decimal128 library. Operands pass through toBid, a library
 * call computes the result and collects status flags, and fromBid brings the result back.
 * Arithmetic and the floating-point constructors send the flags through checked, while quantize
 * and toNumber report the same outcome as a bool. Flags start at zero in each operation, so no
 * status carries over from one call to the next. unpack works on the two stored words directly,
 * without the library.
 */
#include "foundation/Decimal.h"

#include "foundation/DecimalLibrary.h"

#include <string>

namespace Quarn
{

namespace
{

using DecimalLibrary::fromBid;
using DecimalLibrary::toBid;
using DecimalLibrary::toNearestEven_;

// Each flag except Inexact counts as a failure. Rounding is an ordinary outcome: 1 / 3 is
// delivered as 34 threes.
constexpr _IDEC_flags s_notClean = ~static_cast<_IDEC_flags>(Decimal::Status::Inexact);

bool clean(_IDEC_flags flags) noexcept
{
    return (flags & s_notClean) == 0;
}

// The result has been computed; it is not delivered when the outcome is not clean.
void throwUnlessClean(_IDEC_flags flags)
{
    if (!clean(flags))
        NumericDetails::translateFlagsToException(flags, std::string());
}

// Takes the flags by pointer so that they are read after the call that
// computes `result` has set them.
Decimal checked(BID_UINT128 result, const _IDEC_flags* flags)
{
    throwUnlessClean(*flags);
    return fromBid(result);
}

// Canonical limits of the encoding: a NaN payload has at most 33 digits and a finite coefficient
// at most 34. Each power of ten is split into two 64-bit halves like the stored value.
constexpr std::uint64_t s_tenPow33High = 0x0000314DC6448D93ull; // 10^33 = high x 2^64 + low
constexpr std::uint64_t s_tenPow33Low = 0x38C15B0A00000000ull;
constexpr std::uint64_t s_tenPow34High = 0x0001ED09BEAD87C0ull; // 10^34
constexpr std::uint64_t s_tenPow34Low = 0x378D8E6400000000ull;

// Compares 128-bit numbers by halves; the low half matters only when the high halves are equal.
bool belowTenPow34(std::uint64_t high, std::uint64_t low) noexcept
{
    return high < s_tenPow34High || (high == s_tenPow34High && low < s_tenPow34Low);
}

bool belowTenPow33(std::uint64_t high, std::uint64_t low) noexcept
{
    return high < s_tenPow33High || (high == s_tenPow33High && low < s_tenPow33Low);
}

}

// Integer constructors: exact, so the library raises nothing.
Decimal::Decimal(signed char value)
    : Decimal(static_cast<int>(value))
{
}

Decimal::Decimal(unsigned char value)
    : Decimal(static_cast<unsigned int>(value))
{
}

Decimal::Decimal(short value)
    : Decimal(static_cast<int>(value))
{
}

Decimal::Decimal(unsigned short value)
    : Decimal(static_cast<unsigned int>(value))
{
}

Decimal::Decimal(int value)
    : Decimal(fromBid(bid128_from_int32(value)))
{
}

Decimal::Decimal(unsigned int value)
    : Decimal(fromBid(bid128_from_uint32(value)))
{
}

Decimal::Decimal(long value)
    : Decimal(fromBid(bid128_from_int64(value)))
{
}

// The largest input, 18446744073709551615, has 20 digits and the format holds 34, so there is no
// rounding and no flag to check.
Decimal::Decimal(unsigned long value)
    : Decimal(fromBid(bid128_from_uint64(value)))
{
}

Decimal::Decimal(float value)
{
    _IDEC_flags flags = 0;
    *this = checked(binary32_to_bid128(value, toNearestEven_, &flags), &flags);
}

// Converts the exact binary value, not the shortest decimal that prints the same: 0.1 becomes
// 0.1000000000000000055511151231257827, rounded to 34 digits.
Decimal::Decimal(double value)
{
    _IDEC_flags flags = 0;
    *this = checked(binary64_to_bid128(value, toNearestEven_, &flags), &flags);
}

// Rounds to `places` decimals with halves going away from zero, by scaling up, rounding to an
// integer and scaling back. For 0.125 and 2 places: 12.5, then 13, then 0.13; -0.125 gives -0.13.
Decimal::Decimal(double value, unsigned long places)
{
    // A larger count has no scale the encoding can hold.
    if (places > static_cast<unsigned long>(maxExponent_))
        throw OutOfRangeException("places");
    const BID_UINT128 scale = toBid(Decimal(1, static_cast<int>(places)));
    // One flags variable spans all four library calls, so a failure in an early step is still seen
    // by the single check at the end.
    _IDEC_flags flags = 0;
    BID_UINT128 x = binary64_to_bid128(value, toNearestEven_, &flags);
    x = bid128_mul(x, scale, toNearestEven_, &flags);
    x = bid128_round_integral_nearest_away(x, &flags);
    x = bid128_div(x, scale, toNearestEven_, &flags);
    *this = checked(x, &flags);
}

// Builds the value from its parts without rounding. Any negative sign sets the sign bit; zero and
// positive ones leave it clear.
Decimal::Decimal(signed char sign, unsigned long coefficientHigh, unsigned long coefficientLow, int exponent)
{
    if (exponent < minExponent_ || exponent > maxExponent_)
        throw OutOfRangeException("exponent");
    if (coefficientHigh > coefficientHighMask_)
        throw OutOfRangeException("coefficientHigh");
    low_ = coefficientLow;
    // The exponent is stored with exponentBias_ added; unpack subtracts it again.
    high_ = coefficientHigh | (sign < 0 ? signBit_ : 0)
        | (static_cast<std::uint64_t>(exponent + exponentBias_) << exponentShift_);
}

// Rewrites value with the given exponent, halves going to even: 2.345 at exponent -2 gives 2.34.
// Returns false when the library objects, as for an infinity or a result needing more than 34
// digits.
bool Decimal::quantize(const Decimal& value, int exponent, Decimal& result) noexcept
{
    if (exponent < minExponent_ || exponent > maxExponent_)
        return false;
    _IDEC_flags flags = 0;
    const BID_UINT128 quantum = toBid(Decimal(1, exponent));
    const BID_UINT128 quantized = bid128_quantize(toBid(value), quantum, toNearestEven_, &flags);
    // A quiet NaN passes through the library without a flag; it is no
    // quantized value either.
    if (!clean(flags) || bid128_isNaN(quantized))
        return false;
    // Written last, so a failed call leaves result as it was, and result may be the same object as
    // value.
    result = fromBid(quantized);
    return true;
}

namespace
{

// Shared body of the toNumber overloads. The target is assigned before the flags are judged, so
// after a false return it holds whatever the library produced and must not be used as the value.
template <typename Target, typename Convert>
bool convert(const Decimal& value, Target* target, Convert conversion) noexcept
{
    _IDEC_flags flags = 0;
    *target = static_cast<Target>(conversion(toBid(value), &flags));
    return clean(flags);
}

}

// The integer conversions drop the fraction towards zero and still succeed: 2.9 gives 2. A value
// outside the target's range, such as 300 here, raises a flag and returns false.
bool Decimal::toNumber(signed char* target) const noexcept
{
    return convert(*this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_int8_int(x, f); });
}

bool Decimal::toNumber(unsigned char* target) const noexcept
{
    return convert(*this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_uint8_int(x, f); });
}

bool Decimal::toNumber(short* target) const noexcept
{
    return convert(*this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_int16_int(x, f); });
}

bool Decimal::toNumber(unsigned short* target) const noexcept
{
    return convert(*this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_uint16_int(x, f); });
}

bool Decimal::toNumber(int* target) const noexcept
{
    return convert(*this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_int32_int(x, f); });
}

bool Decimal::toNumber(unsigned int* target) const noexcept
{
    return convert(*this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_uint32_int(x, f); });
}

bool Decimal::toNumber(long* target) const noexcept
{
    return convert(*this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_int64_int(x, f); });
}

bool Decimal::toNumber(unsigned long* target) const noexcept
{
    return convert(*this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_uint64_int(x, f); });
}

// Rounding to the nearest float is accepted, but a magnitude beyond its range, such as 1E39,
// raises overflow and returns false.
bool Decimal::toNumber(float* target) const noexcept
{
    return convert(
        *this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_binary32(x, toNearestEven_, f); });
}

bool Decimal::toNumber(double* target) const noexcept
{
    return convert(
        *this, target, [](BID_UINT128 x, _IDEC_flags* f) { return bid128_to_binary64(x, toNearestEven_, f); });
}

// Splits the value into sign, coefficient and exponent, replacing non-canonical encodings by the
// zero they stand for. The sign is reported separately, so a negative zero keeps its -1.
void Decimal::unpack(
    signed char* sign, std::uint64_t* coefficientHigh, std::uint64_t* coefficientLow, int* exponent) const noexcept
{
    *sign = (high_ & signBit_) != 0 ? -1 : 1;
    // Infinities and NaNs have no exponent, so minExponent_ fills that field. Their flag bits stay
    // in coefficientHigh, far above any finite coefficient, and tell them apart.
    if ((high_ & specialBits_) == specialBits_)
    {
        *exponent = minExponent_;
        // The NaN pattern includes the infinity pattern, so it has to be tested before a value is
        // taken for an infinity.
        if ((high_ & nanBits_) == nanBits_)
        {
            // Bits 57..63 (sign, NaN, signalling) with the payload, which is
            // canonical below 10^33.
            constexpr std::uint64_t nanFlagBits = 0xFE00000000000000ull;
            constexpr std::uint64_t payloadHighMask = 0x00003FFFFFFFFFFFull;
            const std::uint64_t payloadHigh = high_ & payloadHighMask;
            if (belowTenPow33(payloadHigh, low_))
            {
                *coefficientHigh = (high_ & nanFlagBits) | payloadHigh;
                *coefficientLow = low_;
            }
            else
            {
                *coefficientHigh = high_ & nanFlagBits;
                *coefficientLow = 0;
            }
        }
        else
        {
            constexpr std::uint64_t infinityBits = 0xF800000000000000ull;
            *coefficientHigh = high_ & infinityBits;
            *coefficientLow = 0;
        }
        return;
    }
    // Infinities and NaNs also have these leading bits set, so this test must follow the special
    // case above. In this form the exponent sits two bits lower.
    if ((high_ & secondFormBits_) == secondFormBits_)
    {
        // The second finite form: its coefficient is never canonical in decimal128.
        *exponent = static_cast<int>((high_ >> 47) & 0x3FFF) - exponentBias_;
        *coefficientHigh = 0;
        *coefficientLow = 0;
        return;
    }
    *exponent = static_cast<int>((high_ & exponentMask_) >> exponentShift_) - exponentBias_;
    const std::uint64_t high = high_ & coefficientHighMask_;
    // A coefficient of 10^34 or more is not canonical and counts as zero, though the exponent is
    // kept.
    if (belowTenPow34(high, low_))
    {
        *coefficientHigh = high;
        *coefficientLow = low_;
    }
    else
    {
        *coefficientHigh = 0;
        *coefficientLow = 0;
    }
}

// Compares values, not encodings, so 1.0 equals 1.00. A NaN equals nothing, itself included. The
// flags are dropped, which keeps this noexcept.
bool Decimal::equalSlow(const Decimal& a, const Decimal& b) noexcept
{
    _IDEC_flags flags = 0;
    return bid128_quiet_equal(toBid(a), toBid(b), &flags) != 0;
}

// A quiet NaN is unordered and raises no flag, so the answer is false; a signalling NaN raises one
// and goes to throwUnlessClean.
bool Decimal::lessSlow(const Decimal& a, const Decimal& b)
{
    _IDEC_flags flags = 0;
    const int less = bid128_quiet_less(toBid(a), toBid(b), &flags);
    throwUnlessClean(flags);
    return less != 0;
}

// Needs its own library call: with a NaN both a < b and b < a are false, so negating lessSlow with
// swapped operands would wrongly give true.
bool Decimal::lessEqualSlow(const Decimal& a, const Decimal& b)
{
    _IDEC_flags flags = 0;
    const int lessEqual = bid128_quiet_less_equal(toBid(a), toBid(b), &flags);
    throwUnlessClean(flags);
    return lessEqual != 0;
}

// Here and in the operators below, a result longer than 34 digits is rounded half to even. A quiet
// NaN operand passes through to the result without a flag.
Decimal operator+(const Decimal& a, const Decimal& b)
{
    _IDEC_flags flags = 0;
    return checked(bid128_add(toBid(a), toBid(b), toNearestEven_, &flags), &flags);
}

Decimal operator-(const Decimal& a, const Decimal& b)
{
    _IDEC_flags flags = 0;
    return checked(bid128_sub(toBid(a), toBid(b), toNearestEven_, &flags), &flags);
}

Decimal operator*(const Decimal& a, const Decimal& b)
{
    _IDEC_flags flags = 0;
    return checked(bid128_mul(toBid(a), toBid(b), toNearestEven_, &flags), &flags);
}

// A zero divisor raises a flag, for 1 / 0 as well as 0 / 0, so neither an infinity nor a NaN is
// returned for them.
Decimal operator/(const Decimal& a, const Decimal& b)
{
    _IDEC_flags flags = 0;
    return checked(bid128_div(toBid(a), toBid(b), toNearestEven_, &flags), &flags);
}

}
