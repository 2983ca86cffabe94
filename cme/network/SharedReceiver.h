// SharedReceiver: where a multicast feed delivers what it receives.
//
// A receiver serves one channel; its lock is the channel's lock, so that
// everything a channel does is serialised however many workers read its
// feeds. A worker calls onPacket, onTimeout and onFailure only between a
// successful tryAcquire and the matching release, and never waits for the
// lock: a busy receiver's feeds are left for a later pass.
#pragma once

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

protected:
    ~SharedReceiver() = default;
};

}
