// MulticastFeedCluster: the A and B feeds of one kind of a channel, and
// which of them are joined.
//
// The layout decides: one feed only, one feed with failover to the other
// when it falls silent, or both at once (the receiver then arbitrates). The
// cluster creates its feeds on the engine at construction and gives them
// back at destruction, so the engine must outlive it.
//
// Design note: a failover leaves the feed in use and joins the other. When
// that join fails the cluster joins the feed it left again, so it stays
// joined whenever either feed can be joined; when neither can, both failures
// have reached the feeds' listener and the cluster stays deaf until it is
// disconnected.
//
// Thread safety: connect and disconnect may race (a second caller gets
// false). failover runs on the thread that handles the feed's timeout, under
// the channel's lock, which also serialises it with connect and disconnect.
#pragma once

#include "cme/network/MulticastFeed.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Quarn::CME::Telq
{

struct MulticastFeedClusterState
{
    enum Enum : std::int32_t
    {
        Disconnected = 0,
        Disconnecting = 1,
        Connecting = 2,
        Connected = 3
    };
};

class MulticastFeedCluster
{
public:
    // Creates the feeds: A unless the layout is FeedBOnly, then B unless it
    // is FeedAOnly. Throws what the engine's construct throws (having given
    // back a feed already made).
    MulticastFeedCluster(MulticastFeedEngine& engine, MulticastFeedLayout::Enum layout);
    // Disconnects and gives back every feed, the last one first.
    ~MulticastFeedCluster();

    MulticastFeedCluster(const MulticastFeedCluster&) = delete;
    MulticastFeedCluster& operator=(const MulticastFeedCluster&) = delete;

    // Joins both feeds under BothFeedsWithArbitrage, else the feed in use.
    // True when the cluster was disconnected, even when a join failed (the
    // failure has reached the listener); false, with nothing done, otherwise.
    bool connect();
    // Leaves every feed, the last one first. True when the cluster was
    // connected; false, with nothing done, otherwise.
    bool disconnect();
    // Under a failover layout of a connected cluster, leaves the feed in use
    // and joins the other; otherwise nothing.
    void failover();
    // From a listener's callback of a connect or a failover in progress (a
    // stop of the channel): it joins no further feed. The feeds it joined
    // stay joined until disconnect or destruction.
    void stopJoining() noexcept { joinStopped_ = true; }

    MulticastFeedClusterState::Enum state() const noexcept
    {
        return static_cast<MulticastFeedClusterState::Enum>(state_.load(std::memory_order_acquire));
    }
    std::size_t feedCount() const noexcept { return feedCount_; }
    // index below feedCount().
    MulticastFeed& feed(std::size_t index) const noexcept { return *feeds_[index]; }
    // Index of the feed in use under a single-feed or failover layout.
    std::size_t activeFeed() const noexcept { return activeFeed_; }
    MulticastFeedLayout::Enum layout() const noexcept { return layout_; }

private:
    // Written by connect and disconnect by compare-and-swap and release
    // stores; read by failover.
    std::atomic<std::int32_t> state_ {MulticastFeedClusterState::Disconnected};
    MulticastFeed* feeds_[2] {nullptr, nullptr};
    std::size_t feedCount_ = 0;
    std::size_t activeFeed_ = 0;
    // Set by stopJoining, cleared as a connect or a failover begins; on the
    // thread that connects (under the channel's lock).
    bool joinStopped_ = false;
    MulticastFeedLayout::Enum layout_;
    MulticastFeedEngine& engine_;
};

}
