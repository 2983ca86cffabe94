// The nanosecond count of a calendar moment, shared by the Timestamp
// conversions and the local clock.
//
// Internal to the library. Thread safety: a pure function.
#pragma once

#include "time/DateTime.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

// Stores the count of `moment` and returns true, or returns false, leaving
// `ticks` unchanged, when the moment lies before the epoch or past the
// largest count.
bool ticksOf(const Time::DateTime& moment, std::uint64_t& ticks) noexcept;

}
