// Private: the decimal floating-point library as this code calls it, with the
// rounding mode and the status flags passed per call and values passed by
// value. Include only from .cpp files: the library's configuration header
// defines many macros, among them the renaming of its entry points to their
// exported "__bid128_..." names.
#pragma once

#include "foundation/Decimal.h"

#if !defined(DECIMAL_CALL_BY_REFERENCE) || DECIMAL_CALL_BY_REFERENCE != 0 || !defined(DECIMAL_GLOBAL_ROUNDING)         \
    || DECIMAL_GLOBAL_ROUNDING != 0 || !defined(DECIMAL_GLOBAL_EXCEPTION_FLAGS) || DECIMAL_GLOBAL_EXCEPTION_FLAGS != 0
#error "the decimal library must be configured for per-call rounding and flags (link Quarn::bid)"
#endif

#include <bid_conf.h>
#include <bid_functions.h>

namespace Quarn
{
namespace DecimalLibrary
{

inline BID_UINT128 toBid(const Decimal& value) noexcept
{
    BID_UINT128 bid;
    bid.w[0] = value.lowWord();
    bid.w[1] = value.highWord();
    return bid;
}

inline Decimal fromBid(const BID_UINT128& bid) noexcept
{
    return Decimal::fromWords(bid.w[0], bid.w[1]);
}

constexpr _IDEC_round toNearestEven_ = BID_ROUNDING_TO_NEAREST;

}
}
