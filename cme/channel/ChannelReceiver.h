// ChannelReceiver: what the four receivers of a channel share. Each is a
// base of the channel model (Host) with a SharedReceiver of its own, so the
// feed engine can deliver to each; their lock is the host's (the host
// overrides tryAcquire and release once for all four), and a silent or
// failing feed goes to the host whichever receiver it delivers to.
//
// Thread safety: called by feed engine workers that hold the channel lock.
#pragma once

#include "cme/network/SharedReceiver.h"

namespace Quarn::CME::Telq
{

template <typename Host, typename Receiver>
class ChannelReceiver : public SharedReceiver
{
public:
    void onTimeout(const NetFeed& feed) final { host().onReceiveTimeout(feed); }
    void onFailure(const NetFeed& feed, const char* text) final { host().onReceiveFailure(feed, text); }

protected:
    ChannelReceiver() = default;
    ~ChannelReceiver() = default;

    Host& host() noexcept { return static_cast<Host&>(static_cast<Receiver&>(*this)); }
};

}
