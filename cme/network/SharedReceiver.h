// SharedReceiver: where a multicast feed delivers what it receives.
//
// A receiver serves one channel; its lock is the channel's lock, so that
// everything a channel does is serialised however many workers read its
// feeds. A worker calls onPacket, onTimeout and onFailure only between a
// successful tryAcquire and the matching release, and never waits for the
// lock: a busy receiver's feeds are left for a later pass.
//
// Decisions after looking: a receiver that gives up what has not arrived
// (a packet missing behind a hole) does not decide on its own; it tells when
// a decision falls due (dueTime), and the worker decides it (onDrained) only
// once every feed of the receiver was read until it came back empty, each
// read begun after the decision fell due (or, at the end of a visit's share,
// read once: then only what every feed has passed is given up). So nothing
// is given up while a socket of the receiver still holds it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quarn::CME::Telq
{

struct NetFeed;
class SharedPacket;

class SharedReceiver
{
public:
    // Takes the receiver's lock without waiting; false when another thread
    // holds it.
    virtual bool tryAcquire() = 0;
    // Gives the lock back.
    virtual void release() = 0;
    // A packet arrived; the receiver takes a reference when it keeps it.
    virtual void onPacket(SharedPacket& packet) = 0;
    // Nothing arrived on the feed for longer than its heartbeat.
    virtual void onTimeout(const NetFeed& feed) = 0;
    // Reading the feed failed; text says why.
    virtual void onFailure(const NetFeed& feed, const char* text) = 0;
    // A datagram of `size` bytes that is not a packet came and was dropped:
    // shorter than the packet header, or longer than the `maxSize` bytes of
    // a packet buffer (then cut short by the read). The socket works; the
    // datagram carries no sequence number the receiver could rely on.
    virtual void onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize) = 0;
    // The first instant (watch nanoseconds) at which a decision is due once
    // the feeds were read until empty; 0 while none is pending.
    virtual std::uint64_t dueTime() const noexcept { return 0; }
    // Every feed of the receiver was read, each read begun at or after
    // `since` (watch nanoseconds), until it came back empty (`empty`), or
    // once when a visit's share was used up: decides what was due by then,
    // in the latter case only what no socket can still hold.
    virtual void onDrained(std::uint64_t since, bool empty)
    {
        (void)since;
        (void)empty;
    }

protected:
    ~SharedReceiver() = default;
};

}
