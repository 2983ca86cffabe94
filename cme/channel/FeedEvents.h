// FeedEvents: the listener a channel gives its multicast and TCP feeds. Each
// event becomes the channel's (ChannelEvents.h): a connection or
// disconnection line and FeedListener callback, a connect issue as a
// warning, a connect failure as an error, a sent message as a trace line, a
// received TCP packet as a receive event. While the incremental feeds are
// joined at a start, the connect failures are also collected, for the text
// of a start that joined none.
//
// Thread safety: called by the feed engine's workers and the TCP recovery,
// under the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/network/MulticastFeed.h"
#include "cme/network/TcpFeed.h"

#include <string>

namespace Quarn::CME::Telq
{

class FeedEvents final : public MulticastFeedListener, public TcpFeedListener
{
public:
    // Events of `events`, traced as `settings` say. Both must outlive the
    // object.
    FeedEvents(ChannelEvents& events, const HandlerSettings& settings) noexcept
        : events_(events)
        , settings_(settings)
    {
    }

    FeedEvents(const FeedEvents&) = delete;
    FeedEvents& operator=(const FeedEvents&) = delete;

    // Where connect failures are told from now on, as "feed <id> <connection>:
    // <reason>" joined by "; "; null: nowhere.
    void collectJoinFailures(std::string* failures) noexcept { joinFailures_ = failures; }

    // A join that goes on after a callback of it stopped the channel (the
    // start's join of its second feed) is not reported.
    void onConnected(const MulticastFeed& feed) override
    {
        if (!events_.halted())
            events_.raiseConnected(feed);
    }
    void onConnectIssue(const MulticastFeed& feed, const char* remark) override;
    void onConnectFailure(const MulticastFeed& feed, const char* reason) override;
    void onDisconnected(const MulticastFeed& feed) override { events_.raiseDisconnected(feed); }
    void onConnected(const TcpFeed& feed) override { events_.raiseConnected(feed); }
    void onDisconnected(const TcpFeed& feed) override;
    void onMessageSent(const TcpFeed& feed, const std::string& message) override;
    void onPacketReceived(const TcpFeed& feed, SharedPacket& packet) override;

private:
    ChannelEvents& events_;
    const HandlerSettings& settings_;
    std::string* joinFailures_ = nullptr;
};

}
