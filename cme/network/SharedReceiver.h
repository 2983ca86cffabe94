// SharedReceiver: where a multicast feed delivers what it receives.
//
// A receiver serves one channel; its lock is the channel's lock, so that
// everything a channel does is serialised however many workers read its
// feeds. A worker calls onPacket, onTimeout and onFailure only between a
// successful tryAcquire and the matching release, and never waits for the
// lock: a busy receiver's feeds are left for a later pass.
//
// Decisions after looking: a receiver that gives up what has not arrived
// (a packet missing behind a hole) does not decide on its own; it keeps when
// a decision falls due (dueTime, an instant of the sockets' own time), and
// the worker decides it (onDrained) only once every feed of the receiver has
// been looked at for it: everything the socket received before that instant
// has been read (a read begun after it came back short, or a datagram read
// was received after it). So nothing is given up while a socket of the
// receiver still holds it, and a socket that is busy is looked at without
// being emptied. The receiver reaches nothing for this: the worker holding
// it reads dueTime while it reads the feeds, and visitTime as it lets the
// lock go, and comes back by then even when nothing arrives.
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
    // the feeds were read up to it; 0 while none is pending.
    virtual std::uint64_t dueTime() const noexcept { return 0; }
    // When a worker is to visit the receiver for its pending decision, by
    // the watch (nanoseconds), should nothing arrive before: at or after
    // dueTime (a receiver may want its decision to wait, too, for time to
    // pass since it began to hold what it decides on); 0 while none is
    // pending. Read under the lock, as a worker ends its visit.
    virtual std::uint64_t visitTime() const noexcept { return 0; }
    // While a decision is pending: when the receiver began to hold what it
    // decides on (watch nanoseconds, the read of the packet behind the hole);
    // a socket found empty only by a read begun after it counts as looked at.
    virtual std::uint64_t pendingSince() const noexcept { return 0; }
    // Every feed of the receiver has been read up to `lookedUntil` (watch
    // nanoseconds): everything its socket received before that instant;
    // arrivalsRead (at most lookedUntil): the earliest, among the feeds, of
    // the kernel's receive time of the last datagram read. Decides what was
    // due by then.
    virtual void onDrained(std::uint64_t lookedUntil, std::uint64_t arrivalsRead)
    {
        (void)lookedUntil;
        (void)arrivalsRead;
    }

    // Whether work was handed to the holder of the receiver's lock (any
    // thread): the worker that holds it asks between datagrams.
    bool handed() const noexcept { return (handedWord_->load(std::memory_order_relaxed) & handedBit_) != 0; }
    // Runs the work handed over, under the lock the caller holds.
    void serveHanded() noexcept { serve_(serveContext_); }
    // The word and bit handed() reads, and what serveHanded() runs; bound by
    // the owner before the receiver is shared. Unbound, nothing is ever
    // handed.
    void watchHanded(const std::atomic<std::uint32_t>& word, std::uint32_t bit, void (*serve)(void*) noexcept,
                     void* context) noexcept
    {
        handedWord_ = &word;
        handedBit_ = bit;
        serve_ = serve;
        serveContext_ = context;
    }

protected:
    ~SharedReceiver() = default;

private:
    static void serveNothing(void*) noexcept {}
    static inline const std::atomic<std::uint32_t> s_nothingHanded {0};

    const std::atomic<std::uint32_t>* handedWord_ = &s_nothingHanded;
    std::uint32_t handedBit_ = 0;
    void (*serve_)(void*) noexcept = &serveNothing;
    void* serveContext_ = nullptr;
};

}
