// RecoveryChannel: what a channel's recovery (ChannelRecovery.h) asks of the
// channel it runs in: the feeds of a type joined as a recovery begins and
// left as it ends, and whether the run replays a log (a replay never
// touches the instrument cache file). The channel (ChannelModel.h) is the
// one implementation.
//
// Thread safety: called under the channel lock.
#pragma once

#include "cme/network/NetFeed.h"

namespace Quarn::CME::Telq
{

class RecoveryChannel
{
public:
    // Joins, or leaves, the feeds of the cluster of `type` (see
    // ChannelModel::joinFeeds).
    virtual void joinFeeds(NetFeedType::Enum type) = 0;
    virtual void leaveFeeds(NetFeedType::Enum type) = 0;
    // Whether the run replays a log.
    virtual bool replaying() const noexcept = 0;

protected:
    ~RecoveryChannel() = default;
};

}
