// ChannelReceiver: what the four receivers of a channel share. Each is a
// member of the channel model with a SharedReceiver of its own, so the feed
// engine can deliver to each; each holds a link to the channel (Link, see
// ChannelLinks.h), through which it takes the channel lock and reports a
// silent or failing feed, or a datagram that is no packet, whichever
// receiver it delivers to.
//
// Thread safety: called by feed engine workers that hold the channel lock.
#pragma once

#include "cme/network/SharedReceiver.h"

namespace Quarn::CME::Telq
{

template <typename Link>
class ChannelReceiver : public SharedReceiver
{
public:
    bool tryAcquire() override { return link_.tryAcquire(); }
    void release() override { link_.release(); }
    void onTimeout(const NetFeed& feed) final { link_.onReceiveTimeout(feed); }
    void onFailure(const NetFeed& feed, const char* text) final { link_.onReceiveFailure(feed, text); }
    void onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize) final
    {
        link_.onBadDatagram(feed, size, maxSize);
    }

protected:
    explicit ChannelReceiver(Link link) noexcept : link_(link) {}
    ~ChannelReceiver() = default;

    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;

    Link link_;
};

}
