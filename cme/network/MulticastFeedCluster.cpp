/*
 * Holds one or two feeds made by the engine and joins them as the layout asks. The constructor
 * fills feeds_ in the order A, B; connect joins one or both, and failover moves activeFeed_
 * between the two. A listener may call stopJoining while these calls run, so joinStopped_ is
 * cleared before the first feed is touched and read before a further one is joined.
 */
#include "cme/network/MulticastFeedCluster.h"

namespace Quarn::CME::Telq
{

// activeFeed_ is an index into feeds_, not a role: under FeedBOnly the B feed sits alone at index
// 0, so only FeedBWithFailoverToFeedA starts at 1.
MulticastFeedCluster::MulticastFeedCluster(MulticastFeedEngine& engine, MulticastFeedLayout::Enum layout)
    : activeFeed_(layout == MulticastFeedLayout::FeedBWithFailoverToFeedA ? 1 : 0)
    , layout_(layout)
    , engine_(engine)
{
    try
    {
        if (layout != MulticastFeedLayout::FeedBOnly)
        {
            MulticastFeed& a = engine_.construct();
            a.role = NetFeedRole::A;
            feeds_[feedCount_++] = &a;
        }
        if (layout != MulticastFeedLayout::FeedAOnly)
        {
            MulticastFeed& b = engine_.construct();
            b.role = NetFeedRole::B;
            feeds_[feedCount_++] = &b;
        }
    }
    catch (...)
    {
        // A full engine refuses the second feed: the first would otherwise
        // hold a place in the engine for good.
        while (feedCount_ > 0)
            engine_.dispose(*feeds_[--feedCount_]);
        throw;
    }
}

MulticastFeedCluster::~MulticastFeedCluster()
{
    for (std::size_t i = feedCount_; i-- > 0;)
    {
        feeds_[i]->disconnect();
        engine_.dispose(*feeds_[i]);
    }
}

bool MulticastFeedCluster::connect()
{
    std::int32_t expected = MulticastFeedClusterState::Disconnected;
    if (!state_.compare_exchange_strong(expected, MulticastFeedClusterState::Connecting, std::memory_order_acq_rel))
        return false;
    joinStopped_ = false;
    if (layout_ == MulticastFeedLayout::BothFeedsWithArbitrage)
    {
        feeds_[0]->connect();
        if (!joinStopped_)
            feeds_[1]->connect();
    }
    else
    {
        feeds_[activeFeed_]->connect();
    }
    // Reached even when no join succeeded: failover acts only in this state, so it can still try
    // the other feed later.
    state_.store(MulticastFeedClusterState::Connected, std::memory_order_release);
    return true;
}

bool MulticastFeedCluster::disconnect()
{
    std::int32_t expected = MulticastFeedClusterState::Connected;
    if (!state_.compare_exchange_strong(expected, MulticastFeedClusterState::Disconnecting, std::memory_order_acq_rel))
        return false;
    for (std::size_t i = feedCount_; i-- > 0;)
        feeds_[i]->disconnect();
    state_.store(MulticastFeedClusterState::Disconnected, std::memory_order_release);
    return true;
}

void MulticastFeedCluster::failover()
{
    if (state_.load(std::memory_order_acquire) != MulticastFeedClusterState::Connected)
        return;
    if (layout_ != MulticastFeedLayout::FeedAWithFailoverToFeedB
        && layout_ != MulticastFeedLayout::FeedBWithFailoverToFeedA)
        return;
    joinStopped_ = false;
    const std::size_t left = activeFeed_;
    feeds_[left]->disconnect();
    if (joinStopped_)
        return;
    // With two feeds, 1 - left names the other: 0 gives 1 and 1 gives 0. It is set before connect,
    // so a callback from that join already sees the new index.
    activeFeed_ = 1 - left;
    if (feeds_[activeFeed_]->connect() || joinStopped_)
        return;
    // The other feed cannot be joined: keep to the one just left.
    activeFeed_ = left;
    feeds_[left]->connect();
}

}
