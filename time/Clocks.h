// The wall clocks: Rough and Accurate turn the operating system's realtime
// clock into DateTime values, local or UTC, at full clock resolution (the two
// are the same clock; the names tell the reader what precision the caller
// needs). They answer "what time is it"; elapsed times are measured with Timer
// on the monotonic clock instead.
//
// Stateless; safe from any thread. Never throw.
#pragma once

#include "time/DateTime.h"

namespace Quarn
{
namespace Time
{
QUARN_TIME_RESOLUTION_BEGIN

class Rough
{
public:
    // The current local time: UTC plus the zone's offset in force, daylight
    // saving included.
    static DateTime now() noexcept;
    // The current UTC time.
    static DateTime utcNow() noexcept;
};

class Accurate
{
public:
    static DateTime now() noexcept;
    static DateTime utcNow() noexcept;
};

QUARN_TIME_RESOLUTION_END
}
}
