// FeedListener: the connections of a handler's feeds and every packet they
// deliver, before any processing.
//
// Every operation does nothing by default. Callbacks run under the channel's
// lock on the thread that produced the event; an exception they throw is
// caught and dropped by the handler. The listener belongs to the client and
// must outlive the handler.
#pragma once

#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "foundation/Export.h"

namespace Quarn::CME::Telq
{

class Handler;

class QUARN_API FeedListener
{
public:
    // A multicast or TCP feed of the channel has connected.
    virtual void onFeedConnected(Handler&, const NetFeed&) {}
    // Such a feed has disconnected.
    virtual void onFeedDisconnected(Handler&, const NetFeed&) {}
    // A packet arrived from any feed of the channel; valid only during the
    // call.
    virtual void onFeedPacket(Handler&, const NetPacket&) {}

protected:
    FeedListener() = default;
    FeedListener(const FeedListener&) = default;
    FeedListener& operator=(const FeedListener&) = default;
    ~FeedListener() = default;
};

}
