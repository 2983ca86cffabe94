/*
 * Reads the system clock as nanosecond timestamps, in UTC or in local wall-clock time. The static
 * now() functions do the reading, and the two service classes merely forward to them, so direct
 * callers and users of the interface see the same clock.
 */
#include "cme/protocol/Watch.h"

#include "cme/protocol/TimestampConversion.h"
#include "time/Clocks.h"
#include "time/DateTime.h"

#include <ctime>

namespace Quarn::CME::Telq
{

namespace
{

class UtcWatchService final : public WatchService
{
public:
    const char* id() const override { return "Quarn Universal Time Watch"; }
    Timestamp now() override { return UtcWatch::now(); }
};

class LocalWatchService final : public WatchService
{
public:
    const char* id() const override { return "Quarn Local Time Watch"; }
    Timestamp now() override { return LocalWatch::now(); }
};

}

Timestamp UtcWatch::now() noexcept
{
    // Read directly: this is taken for every packet received.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Cast to unsigned, a negative second count would become a huge one, so a clock before the
    // epoch reads as zero.
    if (now.tv_sec < 0)
        return Timestamp(0);
    return Timestamp(static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec));
}

WatchService& UtcWatch::service() noexcept
{
    static UtcWatchService s_service;
    return s_service;
}

Timestamp LocalWatch::now() noexcept
{
    // A clock set before the epoch reads as the epoch.
    std::uint64_t ticks = 0;
    // The result can be ignored because ticksOf leaves ticks at zero when it fails.
    ticksOf(Time::Accurate::now(), ticks);
    return Timestamp(ticks);
}

WatchService& LocalWatch::service() noexcept
{
    static LocalWatchService s_service;
    return s_service;
}

}
