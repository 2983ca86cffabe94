#include "cme/network/DeadlineSchedule.h"

#include "cme/network/EngineFeed.h"
#include "cme/network/Shielded.h"
#include "cme/network/TwinGroups.h"

#include <algorithm>
#include <climits>
#include <limits>

namespace Quarn::CME::Telq
{

namespace
{

// A busy channel whose decision fell due is looked at again this soon
// (watch nanoseconds), should its holder not have decided it.
constexpr std::int64_t s_dueRetryNs = 1000000;

// Gives a receiver's lock back however the check ends.
class ReceiverHold
{
public:
    explicit ReceiverHold(SharedReceiver& receiver) noexcept
        : receiver_(receiver)
    {
    }
    ~ReceiverHold() { receiver_.release(); }

    ReceiverHold(const ReceiverHold&) = delete;
    ReceiverHold& operator=(const ReceiverHold&) = delete;

private:
    SharedReceiver& receiver_;
};

}

bool DeadlineSchedule::check(std::int64_t now, const std::vector<std::shared_ptr<EngineFeed>>& feeds,
    TwinGroups& groups, std::vector<std::uint32_t>& timed)
{
    timed.clear();
    const std::int64_t due = nextCheck_.load(std::memory_order_acquire);
    if (now < due || checking_.exchange(true, std::memory_order_acq_rel))
        return false;
    bool worked = false;
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    groups.newSweep();
    for (const std::shared_ptr<EngineFeed>& pointer : feeds)
    {
        EngineFeed& feed = *pointer;
        // The description is the channel's until the feed reads as connected.
        if (feed.connectionState() != MulticastFeedConnectionState::Connected)
            continue;
        // A receiver's visit time come: its channel is visited by the worker
        // (the feeds of one receiver share the instant).
        const std::int64_t decision = static_cast<std::int64_t>(std::min<std::uint64_t>(feed.visitTime(), INT64_MAX));
        if (decision != 0)
        {
            const std::int32_t group = groups.groupOf(feed);
            if (decision > now)
                next = std::min(next, decision);
            else if (group >= 0 && groups.markOnce(static_cast<std::uint32_t>(group)))
            {
                timed.push_back(static_cast<std::uint32_t>(group));
                // Looked at again should the visit not decide it (its
                // holder decides it as its visit ends).
                next = std::min(next, now + s_dueRetryNs);
            }
        }
        const std::int64_t heartbeat = feed.heartbeat;
        if (heartbeat <= 0)
            continue;
        // Signed: a watch that stepped back shows no silence.
        std::int64_t silence = now - static_cast<std::int64_t>(feed.lastActivity());
        if (silence > heartbeat)
        {
            SharedReceiver* const receiver = feed.lockReceiver(feed.group());
            if (receiver == nullptr)
            {
                // Busy: looked at again in a millisecond.
                next = std::min<std::int64_t>(next, now + 1000000);
                continue;
            }
            ReceiverHold hold(*receiver);
            // Work handed to the holder (a stop) first: a stopped channel
            // has no feed left to be silent.
            if (receiver->handed())
                receiver->serveHanded();
            silence = now - static_cast<std::int64_t>(feed.lastActivity());
            if (silence > heartbeat && feed.connectionState() == MulticastFeedConnectionState::Connected)
            {
                feed.setLastActivity(static_cast<std::uint64_t>(now));
                shielded([&] { receiver->onTimeout(feed); });
                // Told as a delivery is: what it has due is read as the
                // receiver is let go.
                const std::int32_t group = groups.groupOf(feed);
                if (group >= 0)
                    keep(groups, groups[static_cast<std::uint32_t>(group)], *receiver);
                worked = true;
                silence = 0;
            }
        }
        // The first instant at which the silence exceeds the heartbeat.
        const std::int64_t deadline = now - silence + heartbeat + 1;
        next = std::min(next, std::max(deadline, now + 1));
    }
    // A join or a visit time kept since the check began has brought the
    // check forward: keep that.
    std::int64_t expected = due;
    nextCheck_.compare_exchange_strong(expected, next, std::memory_order_acq_rel);
    checking_.store(false, std::memory_order_release);
    return worked;
}

void DeadlineSchedule::keep(
    const TwinGroups& groups, const TwinGroups::Group& group, const SharedReceiver& receiver) noexcept
{
    const std::uint64_t visit = receiver.visitTime();
    bool changed = false;
    for (EngineFeed* const* member = groups.begin(group); member != groups.end(group); ++member)
    {
        EngineFeed& feed = **member;
        // A feed dropped meanwhile (the receiver may have disconnected its
        // own) was cleared by the drop, and stays so.
        if (feed.visitTime() == visit || feed.connectionState() != MulticastFeedConnectionState::Connected
            || feed.group() != group.receiver)
            continue;
        feed.setVisitTime(visit);
        changed = true;
    }
    // After the feeds: a check that reads the lowered instant finds it on
    // them.
    if (changed && visit != 0)
        lower(static_cast<std::int64_t>(std::min<std::uint64_t>(visit, INT64_MAX)));
}

int DeadlineSchedule::waitTimeout(std::int64_t now, std::int64_t timeoutMs) const noexcept
{
    constexpr std::int64_t forever = std::numeric_limits<std::int64_t>::max();
    std::int64_t timeout = timeoutMs;
    const std::int64_t next = nextCheck_.load(std::memory_order_acquire);
    if (next != forever)
    {
        // Watch ticks are nanoseconds; rounded up, so the check is due when
        // the wait ends.
        const std::int64_t left = next > now ? (next - now) / 1000000 + 1 : 0;
        timeout = std::min(timeout, left);
    }
    if (timeout == forever)
        return -1;
    return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(timeout, 0), INT_MAX));
}

}
