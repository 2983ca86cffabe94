// Nanosecond time values of the handler and their text.
//
// Timestamp counts nanoseconds since 1970-01-01 00:00:00; whether that is UTC
// or local wall-clock time depends on the watch that produced it. TimeSpan is
// a signed duration in nanoseconds.
//
// Thread safety: values and reentrant functions.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

struct QUARN_API Month
{
    enum Enum : std::int32_t
    {
        January = 1,
        February,
        March,
        April,
        May,
        June,
        July,
        August,
        September,
        October,
        November,
        December
    };
};

class QUARN_API Timestamp
{
public:
    constexpr Timestamp() noexcept
        : ticks_(0)
    {
    }

    // ticks: nanoseconds since the epoch.
    constexpr explicit Timestamp(std::uint64_t ticks) noexcept
        : ticks_(ticks)
    {
    }

    constexpr std::uint64_t ticks() const noexcept { return ticks_; }

private:
    std::uint64_t ticks_;
};

constexpr bool operator==(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() == right.ticks();
}
constexpr bool operator!=(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() != right.ticks();
}
constexpr bool operator<(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() < right.ticks();
}
constexpr bool operator<=(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() <= right.ticks();
}
constexpr bool operator>(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() > right.ticks();
}
constexpr bool operator>=(Timestamp left, Timestamp right) noexcept
{
    return left.ticks() >= right.ticks();
}

class QUARN_API TimeSpan
{
public:
    constexpr TimeSpan() noexcept
        : ticks_(0)
    {
    }

    // ticks: nanoseconds, negative for a span backwards.
    constexpr explicit TimeSpan(std::int64_t ticks) noexcept
        : ticks_(ticks)
    {
    }

    constexpr std::int64_t ticks() const noexcept { return ticks_; }

private:
    std::int64_t ticks_;
};

constexpr bool operator==(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() == right.ticks();
}
constexpr bool operator!=(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() != right.ticks();
}
constexpr bool operator<(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() < right.ticks();
}
constexpr bool operator<=(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() <= right.ticks();
}
constexpr bool operator>(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() > right.ticks();
}
constexpr bool operator>=(TimeSpan left, TimeSpan right) noexcept
{
    return left.ticks() >= right.ticks();
}

}
