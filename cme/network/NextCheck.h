// NextCheck: when the feed engine next checks its feeds' heartbeats and its
// receivers' due decisions (DeadlineSchedule.h), as a join brings it forward.
// Apart from the schedule so that a feed arms it without knowing the
// schedule, whose check walks the feeds.
//
// Thread safety: every member from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace Quarn::CME::Telq
{

class NextCheck
{
public:
    NextCheck() = default;
    NextCheck(const NextCheck&) = delete;
    NextCheck& operator=(const NextCheck&) = delete;

    // The next check is due at once (a feed joined: its heartbeat counts
    // from now).
    void armNow() noexcept { nextCheck_.store(0, std::memory_order_release); }

protected:
    ~NextCheck() = default;

    // Brings the next check forward to `ticks` (watch nanoseconds).
    void lower(std::int64_t ticks) noexcept
    {
        std::int64_t next = nextCheck_.load(std::memory_order_acquire);
        while (ticks < next && !nextCheck_.compare_exchange_weak(next, ticks, std::memory_order_acq_rel))
        {
        }
    }

    // When (watch ticks) the next check of heartbeats and due decisions is
    // due; lowered to 0 by a join and to a receiver's visit time by the
    // worker that keeps it, set by the worker that checks. Read by
    // every worker per pass.
    std::atomic<std::int64_t> nextCheck_ {0};
};

}
