// links: quarn_threads_ps quarn_time_ps
// The channel lock's own cost, uncontended: a feed engine worker's take
// without waiting and give back (tryAcquire, release), once per batch of a
// channel's packets, and a scope's hold (acquire, release) as start, stop and
// selectInstruments take it. The source uses only the calls every version
// of the lock has had, so the same file builds against an older tree's
// header for a side-by-side run. Each take and give back is one call out of
// line (in both runs alike).
#include "cme/channel/ChannelLock.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{

using Quarn::CME::Telq::ChannelLock;

// One take and give back each, out of line, so that scripts/callgrind
// counts them by their calls whatever the lock inlines.
[[gnu::noinline]] bool tryAcquireAndRelease(ChannelLock& lock)
{
    if (!lock.tryAcquire())
        return false;
    lock.release();
    return true;
}
[[gnu::noinline]] bool holdOnce(ChannelLock& lock)
{
    ChannelLock::Hold hold(lock);
    return lock.held();
}

void ChannelLockTryAcquireAndRelease(benchmark::State& state)
{
    ChannelLock lock;
    std::int64_t taken = 0;
    for (auto _ : state)
    {
        taken += tryAcquireAndRelease(lock) ? 1 : 0;
        benchmark::ClobberMemory();
    }
    if (taken != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("a free lock was not taken");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ChannelLockTryAcquireAndRelease);

void ChannelLockHold(benchmark::State& state)
{
    ChannelLock lock;
    std::int64_t held = 0;
    for (auto _ : state)
    {
        held += holdOnce(lock) ? 1 : 0;
        benchmark::ClobberMemory();
    }
    if (held != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("a hold did not take the lock");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ChannelLockHold);

}
