// LogClock: the realtime clock of log timestamps, read at a fraction of the
// cost of a clock call.
//
// Design. Each thread keeps an anchor: a reading of the realtime clock and
// the processor's time-stamp counter taken together. Within a millisecond of
// its anchor a thread reads only the counter and adds the ticks since the
// anchor, scaled by the counter's rate, to the anchored time; past that
// millisecond (or when the counter went back, after a move to another
// processor) it reads the realtime clock again and re-anchors. The rate is
// measured against the raw monotonic clock, first over 20 ms and then over
// ever longer spans, so the value stays within a few microseconds of the
// realtime clock: far below the milliseconds a log line prints. Until the
// rate is known, and on processors without an invariant counter, every read
// is a realtime clock call.
//
// Per thread, a read never goes back by the little an estimate may have run
// ahead of the next anchor; a step of the realtime clock itself (a setting of
// the system time) is followed as the clock steps.
//
// Cost: one counter read and a multiplication; a clock call once a
// millisecond per thread. Safe from any thread; never throws.
#pragma once

#include "time/DateTime.h"

#include <cstdint>

namespace Quarn
{
namespace Logging
{

class LogClock
{
public:
    // The current UTC time, as Quarn::Time::Accurate::utcNow gives it.
    static Time::DateTime utcNow() noexcept;
    // The current local time, as Quarn::Time::Accurate::now gives it; the
    // zone offset is read at each anchor.
    static Time::DateTime now() noexcept;

    // Nanoseconds since 1970-01-01 00:00:00 UTC, and the zone offset in
    // seconds in force at this thread's anchor.
    static std::int64_t unixNanoseconds(std::int64_t* zoneOffsetSeconds = nullptr) noexcept;

    // Whether reads are served from the counter: an invariant counter whose
    // rate has been measured.
    static bool extrapolating() noexcept;
};

}
}
