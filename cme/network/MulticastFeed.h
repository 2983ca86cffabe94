// MulticastFeed: one multicast group of a channel, joined through the feed
// engine that made it; MulticastFeedEngine, the interface of such an engine.
//
// The channel fills in the feed's description (the NetFeed base), its
// receiver, its packet factory and its listener, then connects it. While the
// feed is connected the engine's workers read its socket and deliver to the
// receiver. connect and disconnect tell the listener, on the calling thread,
// what happened; an exception the listener throws is ignored.
//
// Thread safety: connect and disconnect may race (each state change is one
// compare-and-swap, so a second caller gets false); the workers read the
// connection state without locks. The other fields are written before the
// feed is connected and not changed while it is.
#pragma once

#include "cme/network/FeedLayout.h"
#include "cme/network/NetFeed.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

struct FeedEngineSettings;
class MulticastFeed;
class SharedPacketFactory;
class SharedReceiver;

// Join and leave events of multicast feeds.
class MulticastFeedListener
{
public:
    virtual void onConnected(const MulticastFeed& feed) = 0;
    // The feed joined, with a remark (such as a reduced socket buffer);
    // onConnected follows.
    virtual void onConnectIssue(const MulticastFeed& feed, const char* warning) = 0;
    // The join failed; the feed stays disconnected.
    virtual void onConnectFailure(const MulticastFeed& feed, const char* reason) = 0;
    virtual void onDisconnected(const MulticastFeed& feed) = 0;

protected:
    ~MulticastFeedListener() = default;
};

struct MulticastFeedConnectionState
{
    enum Enum : std::int32_t
    {
        Disconnected = 0,
        Disconnecting = 1,
        Connected = 2,
        Connecting = 3
    };
};

class MulticastFeed : public NetFeed
{
public:
    MulticastFeed(const MulticastFeed&) = delete;
    MulticastFeed& operator=(const MulticastFeed&) = delete;

    // Joins. True when this call connected the feed; false when the join
    // failed (the listener has had onConnectFailure) or when the feed was not
    // disconnected (nothing is done).
    bool connect();
    // Leaves. True when the feed was connected; false, with nothing done,
    // otherwise.
    bool disconnect();

    MulticastFeedConnectionState::Enum connectionState() const noexcept
    {
        return static_cast<MulticastFeedConnectionState::Enum>(connectionState_.load(std::memory_order_acquire));
    }

    // Gets every packet, timeout and failure of the feed. Required before
    // connect.
    SharedReceiver* receiver = nullptr;
    // Supplies the packets the feed receives into. Required before connect.
    SharedPacketFactory* packetFactory = nullptr;
    // Gets the join and leave events; none when null.
    MulticastFeedListener* listener = nullptr;

protected:
    MulticastFeed() = default;
    virtual ~MulticastFeed();

    // Joins the group of the NetFeed base and makes the socket ready; may
    // append a remark to warning. Throws on failure, having left the group.
    virtual void join(std::string& warning) = 0;
    // Leaves the group and closes the socket.
    virtual void drop() = 0;
    // The feed now reads as connected (after its listener's onConnected): an
    // engine that delivers only to connected feeds starts watching it here.
    // False when the system refuses to watch the socket (errno says why).
    virtual bool serve() noexcept { return true; }

private:
    // Written by connect and disconnect (compare-and-swap, then a release
    // store); read by the engine's workers, which poll only a connected feed.
    std::atomic<std::int32_t> connectionState_ {MulticastFeedConnectionState::Disconnected};
};

// A maker of multicast feeds and the socket work behind them.
class MulticastFeedEngine
{
public:
    MulticastFeedEngine() = default;
    virtual ~MulticastFeedEngine();

    MulticastFeedEngine(const MulticastFeedEngine&) = delete;
    MulticastFeedEngine& operator=(const MulticastFeedEngine&) = delete;

    virtual const FeedEngineSettings& settings() const = 0;
    // A new, disconnected feed that the engine owns; the caller fills in its
    // description, receiver, factory and listener. Throws std::runtime_error
    // when the engine holds as many feeds as it can.
    virtual MulticastFeed& construct() = 0;
    // Gives a feed back. The engine forgets it and frees it once no worker
    // looks at it any more; a feed the engine does not hold is ignored.
    virtual void dispose(MulticastFeed& feed) = 0;
    // Appends a text that describes the engine.
    virtual void info(std::string& out) const = 0;
};

}
