/*
 * Lets an occurrence through when its kind and source are new or their interval has passed, and
 * otherwise counts it; leftOut receives that count on the next admission and is left unchanged by
 * a refusal.
 */
#include "foundation/LogRateLimiter.h"

namespace Quarn
{

bool LogRateLimiter::admit(std::int32_t kind, const std::string& source, std::uint64_t nowNs, std::uint64_t& leftOut)
{
    for (Pair& pair : pairs_)
    {
        if (pair.kind != kind || pair.source != source)
            continue;
        // Signed: a clock that steps back is not yet past the interval.
        if (static_cast<std::int64_t>(nowNs - pair.writtenNs) < static_cast<std::int64_t>(intervalNs_))
        {
            ++pair.leftOut;
            return false;
        }
        leftOut = pair.leftOut;
        pair.leftOut = 0;
        pair.writtenNs = nowNs;
        return true;
    }
    pairs_.push_back(Pair {kind, source, nowNs, 0});
    leftOut = 0;
    return true;
}

}
