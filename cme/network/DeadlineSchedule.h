// DeadlineSchedule: when the feed engine next checks its feeds' heartbeats
// and its receivers' due decisions (packets waited for behind a hole), and
// the check itself.
//
// The schedule is the engine's own: a receiver tells nothing. The worker
// that holds a receiver reads its visit time (SharedReceiver::visitTime) as
// it lets it go, after whatever it delivered or had decided, and keeps it on
// the receiver's feeds (keep). One worker at a time checks, when the
// earliest deadline found by the last check has come; a join (armNow) or a
// visit kept earlier than that brings the next check forward. A worker's
// wait never outlasts the next check (waitTimeout). The check visits a
// receiver whose visit time has come as a readiness report would: it lists
// the receiver's group, and the worker serves it.
//
// Thread safety: every member from any thread; keep by the worker holding
// the group's receiver.
#pragma once

#include "cme/network/NextCheck.h"
#include "cme/network/TwinGroups.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quarn::CME::Telq
{

class DeadlineSchedule final : public NextCheck
{
public:
    DeadlineSchedule() = default;
    DeadlineSchedule(const DeadlineSchedule&) = delete;
    DeadlineSchedule& operator=(const DeadlineSchedule&) = delete;

    // armNow (NextCheck) makes the next check due at once.

    // As a worker ends its visit to the receiver of `group`: keeps the
    // receiver's visit time (SharedReceiver::visitTime, read under its lock)
    // on the group's connected feeds, and brings the next check forward to
    // it. Nothing is written while it is unchanged.
    void keep(const TwinGroups& groups, const TwinGroups::Group& group, const SharedReceiver& receiver) noexcept;

    // The check of heartbeats and due decisions over `feeds` (grouped by
    // `groups`), when it is due at `now` and no other worker checks: reports
    // silences to the receivers, and lists in `timed` the groups whose
    // decision fell due (none when no check was made). True when it
    // reported a silence.
    bool check(std::int64_t now, const std::vector<std::shared_ptr<EngineFeed>>& feeds, TwinGroups& groups,
        std::vector<std::uint32_t>& timed);

    // The limit of a wait beginning at `now`, in milliseconds (-1: none),
    // given the worker's own limit `timeoutMs` (INT64_MAX: none): rounded
    // up, so that the check is due when the wait ends.
    int waitTimeout(std::int64_t now, std::int64_t timeoutMs) const noexcept;

private:
    // One check at a time: set by the worker that checks.
    std::atomic<bool> checking_ {false};
};

}
