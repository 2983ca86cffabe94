// The counters a packet benchmark reports beside google benchmark's own:
// packets as items, seconds per packet, and heap allocations per packet
// (-1 where the program cannot count them: sanitizer builds, see
// AllocationCounter.h).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace Quarn::Bench
{

inline void setPacketCounters(benchmark::State& state, std::int64_t packets, std::uint64_t allocations, bool counted)
{
    state.SetItemsProcessed(packets);
    state.counters["secondsPerPacket"] =
        benchmark::Counter(double(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocationsPerPacket"] = counted ? double(allocations) / double(packets == 0 ? 1 : packets) : -1.0;
}

}
