/*
 * Turns recorded times into waits on the player's clock. For a paced record, delayNs() gives the
 * delay, wait() adds it to the end of the last delivery, and delivered() stores that end for the
 * next wait. Sums and products saturate, so extreme times give very long or already past targets
 * rather than wrapped ones.
 */
#include "ice/handler-core/LogPlayerPacing.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

constexpr std::int64_t s_int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t s_int64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t sum = 0;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? s_int64Max : s_int64Min;
    return sum;
}

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? s_int64Min : s_int64Max;
    return product;
}

}

LogPlayerPacing::LogPlayerPacing(float speedMultiplier, unsigned auxDelayMs,
    std::shared_ptr<LogPlayerClock> clock) noexcept
    : speedMultiplier_(speedMultiplier)
    , auxDelayMs_(auxDelayMs)
    , clock_(std::move(clock))
{
}

bool LogPlayerPacing::enabled() const noexcept
{
    return auxDelayMs_ != 0 || std::fabs(speedMultiplier_) > FLT_EPSILON;
}

std::int64_t LogPlayerPacing::delayNs(const timeval& time)
{
    const std::int64_t microseconds =
        saturatingAdd(saturatingMultiply(static_cast<std::int64_t>(time.tv_sec), 1000000), time.tv_usec);
    const bool first = !havePrevious_;
    const std::int64_t previous = previousUs_;
    // Stored before the order check, so a throw does not repeat for later records: of 10, 5 and 7,
    // only 5 throws.
    previousUs_ = microseconds;
    havePrevious_ = true;
    if (!enabled() || first)
        return 0;
    if (microseconds < previous)
        throw Misordered {microseconds, previous};
    // Sub-millisecond parts of the gap are dropped.
    const std::int64_t gapMs = (microseconds - previous) / 1000;
    // With multiplier 0.5 and an extra delay of 20 ms, a gap of 1999 us counts as 1 ms, scales to
    // 0.5, rounds up to 1 and gives 21 ms.
    const float scaled = std::ceil(static_cast<float>(gapMs) * speedMultiplier_);
    std::int64_t delayMs = 0;
    // Converting a float outside the integer's range is undefined, so values near 2^63 are clamped
    // first; NaN leaves the delay at 0.
    if (scaled >= 9.2e18f)
        delayMs = s_int64Max;
    else if (scaled <= -9.2e18f)
        delayMs = s_int64Min;
    else if (!std::isnan(scaled))
        delayMs = static_cast<std::int64_t>(scaled);
    return saturatingMultiply(saturatingAdd(delayMs, auxDelayMs_), 1000000);
}

void LogPlayerPacing::wait(std::int64_t delayNs, const std::function<bool()>& cancelled)
{
    clock_->waitUntil(saturatingAdd(lastDeliveryNs_, delayNs), cancelled);
}

void LogPlayerPacing::delivered()
{
    if (enabled())
        lastDeliveryNs_ = clock_->nowNs();
}

std::string LogPlayerPacing::timeText(std::int64_t microseconds)
{
    std::int64_t seconds = microseconds / 1000000;
    std::int64_t fraction = microseconds % 1000000;
    // Division truncates towards zero, so -1 us gives 0 s and -1; borrowing a second makes it
    // 23:59:59.999999 of the day before.
    if (fraction < 0)
    {
        fraction += 1000000;
        --seconds;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm fields {};
    if (::gmtime_r(&time, &fields) == nullptr)
        return std::to_string(microseconds) + " us";
    char text[64] = {};
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d:%02d:%02d.%06d", fields.tm_year + 1900, fields.tm_mon + 1,
        fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, static_cast<int>(fraction));
    return text;
}

}
}
}
