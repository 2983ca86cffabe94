// LogPlayerPacing: when the log player delivers a record, from the recorded
// times. The delay of a record is the gap to the paced record read before it,
// in whole milliseconds, times the speed multiplier (rounded up), plus the
// extra delay; it counts from the end of the previous paced delivery, on the
// player's clock. With multiplier 0 (or within float epsilon of it) and no
// extra delay, pacing is off: no delay, no order check, no clock read.
//
// Replay thread only (the clock's wake() is the one part other threads use,
// through the clock itself). Allocates nothing and takes no lock per record;
// the clock is read once per paced delivery, and only while pacing is on.
#pragma once

#include "ice/handler-core/LogPlayerClock.h"

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerPacing
{
public:
    // A record recorded before the one read before it: both times, in
    // microseconds since 1970-01-01 00:00:00.
    struct Misordered
    {
        std::int64_t recordUs;
        std::int64_t previousUs;
    };

    LogPlayerPacing(float speedMultiplier, unsigned auxDelayMs, std::shared_ptr<LogPlayerClock> clock) noexcept;

    // False when records go out as fast as they are read, unchecked.
    bool enabled() const noexcept;

    // The delay in nanoseconds of the record after the paced one read
    // before it; 0 for the first and while pacing is off. Throws Misordered
    // for a record older than the one before it, which then becomes the
    // reference for the next.
    std::int64_t delayNs(const timeval& time);

    // Waits delayNs after the last paced delivery, on the clock; ends at once
    // when cancelled() becomes true (tested as LogPlayerClock::waitUntil
    // says).
    void wait(std::int64_t delayNs, const std::function<bool()>& cancelled);

    // A paced delivery has ended: the next wait counts from now.
    void delivered();

    LogPlayerClock& clock() noexcept { return *clock_; }

    // The time in the layout of the log's own lines,
    // "YYYYMMDD-HH:MM:SS.ffffff" (microseconds since 1970-01-01 00:00:00).
    static std::string timeText(std::int64_t microseconds);

private:
    const float speedMultiplier_;
    const std::int64_t auxDelayMs_;
    const std::shared_ptr<LogPlayerClock> clock_;
    bool havePrevious_ = false;
    std::int64_t previousUs_ = 0;
    // The clock's reading at the end of the last paced delivery.
    std::int64_t lastDeliveryNs_ = 0;
};

}
}
}
