// The state a feed client reports to the handler, and the handler's
// interface for it (internal).
//
// Thread safety: plain values; the listener is called on the thread that
// drives the reporting client's feeds.
#pragma once

#include "ice/feeds/Identifiers.h"

#include <cstdint>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct FeedState
{
    enum Enum : std::int32_t
    {
        // Neither feed runs.
        Stopped = 0,
        // The books are being recovered from the snapshot feed.
        SnapshotInProgress = 1,
        // The books follow the live feed.
        Ready = 2
    };

    // "Stopped", "SnapshotInProgress", "Ready", else "Unknown".
    static const char* toString(Enum state) noexcept;
};

class FeedClientListener
{
public:
    // The client `feedId` changed its state to `state`.
    virtual void onFeedStateChanged(FeedId feedId, FeedState::Enum state) = 0;
    virtual ~FeedClientListener();
};

}
}
}
}
