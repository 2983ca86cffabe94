// Which of a channel's two feeds of one kind (A and B) are joined: one enum
// for the realtime feed layout setting and for the feed clusters that join
// what it says, so the channel hands the setting over as it stands.
//
// Thread safety: values.
#pragma once

#include "foundation/Export.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

// Which of the A and B incremental feeds are joined.
struct QUARN_API RealtimeFeedLayout
{
    enum Enum : std::int32_t
    {
        FeedAOnly = 0,
        FeedBOnly = 1,
        // Join A; switch to B when A falls silent.
        FeedAWithFailoverToFeedB = 2,
        // Join B; switch to A when B falls silent.
        FeedBWithFailoverToFeedA = 3,
        // Join both; the first copy of each packet wins.
        BothFeedsWithArbitrage = 4
    };
};

// The layout a feed cluster joins: every layout a setting can name (the
// recovery layout setting names the first four).
using MulticastFeedLayout = RealtimeFeedLayout;

}
