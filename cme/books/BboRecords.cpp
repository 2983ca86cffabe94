/*
 * Decides whether a best value moved past its threshold; both overloads prepare decimals and share
 * the one comparison in exceeds().
 */
#include "cme/books/BboRecords.h"

#include "foundation/Decimal.h"

namespace Quarn::CME::Telq
{

namespace
{

Quarn::Decimal magnitude(const Quarn::Decimal& value)
{
    return (value.highWord() & Quarn::Decimal::signBit_) != 0 ? -value : value;
}

// |difference| > |recorded| x threshold, the difference already formed.
bool exceeds(const Decimal& threshold, const Quarn::Decimal& recorded, const Quarn::Decimal& difference)
{
    // The magnitude matters for negative prices: recorded -200 with threshold 0.01 gives a limit
    // of 2, where a signed -2 would be exceeded even by no change.
    const Quarn::Decimal limit = magnitude(recorded) * Quarn::Decimal(threshold.mantissa, threshold.exponent);
    return limit < magnitude(difference);
}

}

bool thresholdExceeded(const Decimal& threshold, const Decimal& recorded, const Decimal& current)
{
    const Quarn::Decimal before(recorded.mantissa, recorded.exponent);
    const Quarn::Decimal now(current.mantissa, current.exponent);
    return exceeds(threshold, before, now - before);
}

bool thresholdExceeded(const Decimal& threshold, std::int32_t recorded, std::int32_t current)
{
    // Widened before subtracting: 2000000000 - (-2000000000) does not fit 32 bits.
    const long difference = static_cast<long>(current) - static_cast<long>(recorded);
    return exceeds(threshold, Quarn::Decimal(static_cast<long>(recorded)), Quarn::Decimal(difference));
}

}
