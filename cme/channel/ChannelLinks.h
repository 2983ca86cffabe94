// The narrow interfaces through which the channel's members reach the
// channel: one link per member, naming the operations that member calls and
// nothing else. A link is a reference to the channel held by value in the
// member; each operation forwards inline to the channel (which befriends the
// links), so the members call the channel without virtual dispatch and at no
// cost beyond the call the forwarder inlines into.
//
//   IncrementalLink  the incremental receiver (IncrementalReceiver.h): the
//                    ordered stream to the realtime processor, the receive
//                    event, the framing check of a copy it could take, the
//                    warning of a give-up
//   ReceiverLink     the receivers of the recovery feeds
//                    (RecoveryReceivers.h): their packets to the recovery
//                    that runs
//   RealtimeLink     the realtime processor (RealtimeProcessor.h): the
//                    packet's record and events, the message dispatch, gaps,
//                    queueing and failures
//   InstrumentLink   the instrument recoveries (InstrumentRecovery.h)
//   SnapshotLink     the market recovery and its two engines
//                    (MarketRecovery.h, MboRecovery.h): one set of hooks for
//                    both engines, told apart by their SnapshotBook
//   TcpLink          the TCP recovery (TcpRecovery.h)
//   FeedLink         the listener of the channel's multicast and TCP feeds
//                    (FeedEvents below): connections, connect issues and
//                    failures, sent messages, received TCP packets
//
// Every receiver link also carries the channel lock, the silent or failing
// feed and the datagram that is no packet (ChannelReceiver.h).
//
// Thread safety: that of the member that holds the link.
#pragma once

#include "cme/network/MulticastFeed.h"
#include "cme/network/TcpFeed.h"

#include <string>
#include <utility>

namespace Quarn::CME::Telq
{

// One forwarding operation of a link: `name(args...)` of the channel.
#define QUARN_CME_CHANNEL_LINK(name)                                                                                   \
    template <typename... Args>                                                                                        \
    decltype(auto) name(Args&&... args) const                                                                          \
    {                                                                                                                  \
        return channel_.name(std::forward<Args>(args)...);                                                             \
    }

// The operations of every receiver: the channel lock and the feed events.
#define QUARN_CME_RECEIVER_LINK                                                                                        \
    QUARN_CME_CHANNEL_LINK(tryAcquire)                                                                                 \
    QUARN_CME_CHANNEL_LINK(release)                                                                                    \
    QUARN_CME_CHANNEL_LINK(onReceiveTimeout)                                                                           \
    QUARN_CME_CHANNEL_LINK(onReceiveFailure)                                                                           \
    QUARN_CME_CHANNEL_LINK(onBadDatagram)

template <typename Channel>
class IncrementalLinkOf
{
public:
    explicit IncrementalLinkOf(Channel& channel) noexcept : channel_(channel) {}

    QUARN_CME_RECEIVER_LINK
    QUARN_CME_CHANNEL_LINK(admitFramed)
    QUARN_CME_CHANNEL_LINK(halted)
    QUARN_CME_CHANNEL_LINK(now)
    QUARN_CME_CHANNEL_LINK(decidesAfterLooking)
    QUARN_CME_CHANNEL_LINK(raiseReceive)
    QUARN_CME_CHANNEL_LINK(raiseWarning)

    // The ordered stream, straight to the realtime processor
    // (RealtimeProcessor.h, process).
    void onIncremental(SharedPacket& packet) const
    {
        channel_.realtime_.process(packet);
    }

private:
    Channel& channel_;
};

template <typename Channel>
class ReceiverLinkOf
{
public:
    explicit ReceiverLinkOf(Channel& channel) noexcept : channel_(channel) {}

    QUARN_CME_RECEIVER_LINK
    QUARN_CME_CHANNEL_LINK(onInstrumentReceived)
    QUARN_CME_CHANNEL_LINK(onSnapshotReceived)

private:
    Channel& channel_;
};

template <typename Channel>
class RealtimeLinkOf
{
public:
    explicit RealtimeLinkOf(Channel& channel) noexcept : channel_(channel) {}

    QUARN_CME_CHANNEL_LINK(halted)
    QUARN_CME_CHANNEL_LINK(logPacket)
    QUARN_CME_CHANNEL_LINK(raiseBeginProcessing)
    QUARN_CME_CHANNEL_LINK(dispatchMessages)
    QUARN_CME_CHANNEL_LINK(raiseEndProcessing)
    QUARN_CME_CHANNEL_LINK(onIncrementalGap)
    QUARN_CME_CHANNEL_LINK(onIncrementalQueued)
    QUARN_CME_CHANNEL_LINK(onPendingIncrementalOverflow)
    QUARN_CME_CHANNEL_LINK(onRealtimeProcessingFailure)

private:
    Channel& channel_;
};

template <typename Channel>
class InstrumentLinkOf
{
public:
    explicit InstrumentLinkOf(Channel& channel) noexcept : channel_(channel) {}

    QUARN_CME_CHANNEL_LINK(halted)
    QUARN_CME_CHANNEL_LINK(handleInstrumentRecoveryBegin)
    QUARN_CME_CHANNEL_LINK(onInstrumentRecoveryEstimation)
    QUARN_CME_CHANNEL_LINK(onInstrumentRecoveryPacket)
    QUARN_CME_CHANNEL_LINK(onEndOfInstrumentRecoveryPacket)
    QUARN_CME_CHANNEL_LINK(onInstrumentRecoveryHeartbeat)
    QUARN_CME_CHANNEL_LINK(onInstrumentRecoveryUnknown)
    QUARN_CME_CHANNEL_LINK(onInstrumentDefinition)
    QUARN_CME_CHANNEL_LINK(onEndOfInstrumentRecovery)
    QUARN_CME_CHANNEL_LINK(onEndOfCachedInstrumentRecovery)

private:
    Channel& channel_;
};

template <typename Channel>
class SnapshotLinkOf
{
public:
    explicit SnapshotLinkOf(Channel& channel) noexcept : channel_(channel) {}

    QUARN_CME_CHANNEL_LINK(halted)
    QUARN_CME_CHANNEL_LINK(onSnapshotLoopSize)
    QUARN_CME_CHANNEL_LINK(onSnapshotPacket)
    QUARN_CME_CHANNEL_LINK(onEndOfSnapshotPacket)
    QUARN_CME_CHANNEL_LINK(onSnapshotHeartbeat)
    QUARN_CME_CHANNEL_LINK(onSnapshotUnknown)
    QUARN_CME_CHANNEL_LINK(onRecoveredSnapshot)
    QUARN_CME_CHANNEL_LINK(onEndOfSnapshotEngine)
    QUARN_CME_CHANNEL_LINK(onEndOfMarketRecovery)

private:
    Channel& channel_;
};

template <typename Channel>
class TcpLinkOf
{
public:
    explicit TcpLinkOf(Channel& channel) noexcept : channel_(channel) {}

    QUARN_CME_CHANNEL_LINK(halted)
    QUARN_CME_CHANNEL_LINK(packetFactory)
    QUARN_CME_CHANNEL_LINK(raiseWarning)
    QUARN_CME_CHANNEL_LINK(onTcpRecovery)
    QUARN_CME_CHANNEL_LINK(onTcpRecovered)
    QUARN_CME_CHANNEL_LINK(onEndOfTcpRecovery)

private:
    Channel& channel_;
};

template <typename Channel>
class FeedLinkOf
{
public:
    explicit FeedLinkOf(Channel& channel) noexcept : channel_(channel) {}

    QUARN_CME_CHANNEL_LINK(onConnected)
    QUARN_CME_CHANNEL_LINK(onConnectIssue)
    QUARN_CME_CHANNEL_LINK(onConnectFailure)
    QUARN_CME_CHANNEL_LINK(onDisconnected)
    QUARN_CME_CHANNEL_LINK(onMessageSent)
    QUARN_CME_CHANNEL_LINK(onPacketReceived)

private:
    Channel& channel_;
};

// The listener the channel gives its multicast and TCP feeds: each event to
// the channel through the link.
template <typename Link>
class FeedEvents final : public MulticastFeedListener, public TcpFeedListener
{
public:
    explicit FeedEvents(Link link) noexcept : link_(link) {}

    FeedEvents(const FeedEvents&) = delete;
    FeedEvents& operator=(const FeedEvents&) = delete;

    void onConnected(const MulticastFeed& feed) override { link_.onConnected(feed); }
    void onConnectIssue(const MulticastFeed& feed, const char* remark) override { link_.onConnectIssue(feed, remark); }
    void onConnectFailure(const MulticastFeed& feed, const char* reason) override
    {
        link_.onConnectFailure(feed, reason);
    }
    void onDisconnected(const MulticastFeed& feed) override { link_.onDisconnected(feed); }
    void onConnected(const TcpFeed& feed) override { link_.onConnected(feed); }
    void onDisconnected(const TcpFeed& feed) override { link_.onDisconnected(feed); }
    void onMessageSent(const TcpFeed& feed, const std::string& message) override
    {
        link_.onMessageSent(feed, message);
    }
    void onPacketReceived(const TcpFeed& feed, SharedPacket& packet) override { link_.onPacketReceived(feed, packet); }

private:
    Link link_;
};

#undef QUARN_CME_RECEIVER_LINK
#undef QUARN_CME_CHANNEL_LINK

}
