// The receivers of a channel's recovery feeds: instrument definitions (N),
// market-by-price snapshots (S) and market-by-order snapshots (SMBO). Each
// raises the receive event of every packet (ChannelEvents.h) and, while the
// recovery of its feed runs, hands a packet whose messages frame to the
// channel's take for that recovery (takeInstrument, takeSnapshot of
// `Channel`), which passes the packet to the recovery and the end the
// recovery returns to the channel's handling of that end. After a callback
// stopped the run nothing more is raised.
//
// The channel lock and a silent feed are the channel's (tryAcquire,
// release, onReceiveTimeout); a failing feed and a datagram that is no
// packet are events.
//
// Thread safety: called by feed engine workers that hold the channel lock.
#pragma once

#include "cme/channel/ChannelEvents.h"
#include "cme/channel/RecoveryState.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/SharedReceiver.h"

namespace Quarn::CME::Telq
{

template <typename Channel>
class RecoveryFeedReceiver : public SharedReceiver
{
public:
    bool tryAcquire() override { return channel_.tryAcquire(); }
    void release() override { channel_.release(); }
    void onTimeout(const NetFeed& feed) final { channel_.onReceiveTimeout(feed); }
    void onFailure(const NetFeed& feed, const char* text) final { events_.onReceiveFailure(feed, text); }
    void onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize) final
    {
        events_.onBadDatagram(feed, size, maxSize);
    }

protected:
    RecoveryFeedReceiver(Channel& channel, ChannelEvents& events) noexcept : channel_(channel), events_(events) {}
    ~RecoveryFeedReceiver() = default;

    RecoveryFeedReceiver(const RecoveryFeedReceiver&) = delete;
    RecoveryFeedReceiver& operator=(const RecoveryFeedReceiver&) = delete;

    Channel& channel_;
    ChannelEvents& events_;
};

template <typename Channel>
class InstrumentReceiver final : public RecoveryFeedReceiver<Channel>
{
public:
    InstrumentReceiver(Channel& channel, ChannelEvents& events) noexcept
        : RecoveryFeedReceiver<Channel>(channel, events)
    {
    }

    void onPacket(SharedPacket& packet) override
    {
        // After a callback stopped the run, a packet still in flight is
        // dropped unreported.
        if (this->events_.halted())
            return;
        this->events_.raiseReceive(packet);
        // A packet that does not frame must not end the recovery, nor pass
        // for the next one of the loop and make the real one look like a
        // new loop.
        if (this->channel_.recovery().instrumentRecovery().state() == RecoveryState::Running
            && this->events_.admitFramed(packet))
            this->channel_.recovery().takeInstrument(packet);
    }
};

// Of either snapshot feed: the market recovery tells its engines apart by
// the packet's source.
template <typename Channel>
class SnapshotReceiver final : public RecoveryFeedReceiver<Channel>
{
public:
    SnapshotReceiver(Channel& channel, ChannelEvents& events) noexcept
        : RecoveryFeedReceiver<Channel>(channel, events)
    {
    }

    void onPacket(SharedPacket& packet) override
    {
        if (this->events_.halted())
            return;
        this->events_.raiseReceive(packet);
        if (this->channel_.recovery().marketRecovery().state() == RecoveryState::Running
            && this->events_.admitFramed(packet))
            this->channel_.recovery().takeSnapshot(packet);
    }
};

}
