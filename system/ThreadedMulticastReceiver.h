// ThreadedMulticastReceiver: receives the datagrams of many UDP feeds
// (multicast groups and connected unicast peers) with one wait over all their
// sockets, reads each datagram into a pooled RawMessage and hands it to the
// feed's listener with the sender's address. It also reports feeds that have
// been silent for longer than their time-out.
//
// Two modes, chosen at construction:
// - threaded: the receiver's own thread ("ThreadedMulticastReceiver thread")
//   runs receive passes until the receiver is destroyed. Other threads join,
//   drop and configure feeds through a handshake: the receiving thread holds
//   the feeds lock except while it is parked for such a request. Listener
//   callbacks must therefore not call the receiver's control operations
//   (they would wait for the lock their own thread holds).
// - direct: no thread runs; the owner calls step() for each pass, and every
//   operation runs on that owner's thread, except dropAll(), which any thread
//   may call to end a waiting step().
//
// Listener callbacks run on the receiving (or stepping) thread, except
// onDrop(), which runs on the thread that drops or releases the feed.
// Exceptions from listeners never leave a pass: one from onDataReceived
// becomes onError(text); those from onInactivity and onError are swallowed.
//
// Design note. Every feed socket and the wake-up event sit in one epoll
// readiness set kept between waits (ReadinessSet): a feed enters it when
// joined and leaves it when dropped, and a wait hands out only the sockets
// that hold data, so a wake-up costs what is ready, not what is joined. The
// silence checks sit in a heap of due times, one live entry per feed with a
// time-out: a pass runs those that are due and waits until the earliest of
// the rest, so silence is reported without a timer of its own and an idle
// receiver wakes only when a check is due. A delivery only stamps its feed;
// a check that finds a recent delivery moves itself to the time-out after
// it. A feed still silent is checked again at the next multiple of its
// time-out on the monotonic clock, so silent feeds of one time-out share
// their wake-ups (with 100 ms, ten a second however many are joined).
// Readable sockets are drained before the next wait: a batch of up to 32 datagrams per system
// call (recvmmsg, without blocking: a socket reported readable may have
// nothing left by the time it is read) from each, then, in turns, one more
// batch of each feed whose last batch came back full, until every batch
// comes back short or maxBatchesPerVisit rounds were read; so one flooded
// feed neither starves the others nor is left behind them. Each datagram is
// read with its real length, so one longer than the message buffer is
// reported instead of delivered cut short. Per batch, not per datagram: the
// clock read for inactivity, and onBatchBegin/onBatchEnd, between which a
// listener may share one receive time. One message per slot of the batch is
// reused for every datagram no listener keeps; the pool is warmed with 1000
// messages of the maximum size so that listeners that keep messages do not
// make the receive path allocate either. Inactivity is measured on the
// monotonic clock, so a change of the wall clock neither fakes nor hides it.
#pragma once

#include "system/ObjectPool.h"
#include "system/RawMessage.h"
#include "system/ThreadedMulticastReceiverListener.h"

#include <ace/INET_Addr.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Quarn
{
namespace Networking
{

// One feed of a receiver (ThreadedMulticastReceiverFeedHandle.h).
class ReceiverFeed;

class ThreadedMulticastReceiver
{
public:
    // One feed: returned by join and joinUnicast, passed back to the other
    // operations; valid until the feed is dropped or released.
    using FeedHandle = ReceiverFeed;
    class Impl;

    // "None" for a time-out and the answer of the getters for a null feed.
    static constexpr std::size_t noValue_ = 4294967295u;
    // Rounds of batches one pass reads before it waits again.
    static constexpr std::size_t maxBatchesPerVisit = 8;

    // Threaded mode, no CPU binding.
    explicit ThreadedMulticastReceiver(std::size_t maxMessageSize);
    ThreadedMulticastReceiver(std::size_t maxMessageSize, bool threaded);
    // cpus: the CPUs the receiving thread binds itself to (empty: none).
    // Throws Quarn::System::SystemException when the wake-up event, the
    // semaphore or the thread cannot be made.
    ThreadedMulticastReceiver(std::size_t maxMessageSize, bool threaded, const std::set<int>& cpus);
    // Releases every feed (each listener gets onDrop) and, in threaded mode,
    // stops and joins the thread.
    ~ThreadedMulticastReceiver();

    ThreadedMulticastReceiver(const ThreadedMulticastReceiver&) = delete;
    ThreadedMulticastReceiver& operator=(const ThreadedMulticastReceiver&) = delete;

    // Joins group ip:port on the interfaces (empty: the default interface)
    // and sets the default buffer size; in direct mode the feed is received
    // from the next pass on. Throws SystemException
    // "ThreadedMulticastReceiver::join. Null IP has received" for a null ip,
    // and the MulticastClient's exceptions; the listener then gets onDrop()
    // and no feed remains.
    FeedHandle* join(const char* ip, int port, const std::vector<std::string>& interfaces,
        IThreadedMulticastReceiverListener& listener);
    // The same for a unicast socket connected to ip:port (UnicastClient).
    FeedHandle* joinUnicast(const char* ip, int port, IThreadedMulticastReceiverListener& listener);

    // Stops receiving one feed. Direct mode: the listener gets onDrop() at
    // once and the feed goes at the next pass. Threaded mode: the feed goes at
    // once (onDrop on the caller's thread). An unknown, null or already
    // dropped feed: nothing.
    void drop(FeedHandle* feed);
    // Stops receiving every feed. Direct mode: marks the receiver, from any
    // thread, and ends a waiting step(); from then on every pass releases all
    // feeds, those joined later included. Threaded mode: releases every feed
    // now; the thread goes on waiting for new ones.
    void dropAll();

    // One receive pass, direct mode only: runs the silence checks that are
    // due, then waits on every feed until the next is due (without limit when no feed has a
    // time-out) or a dropAll(), then delivers what is ready. Throws
    // SystemException "Step cannot be called if internal receiving thread
    // started" in threaded mode.
    void step();

    // Asks for one onWakeUp() of the feed's listener once the monotonic
    // clock (monotonicNowMs) reaches dueMs, in the pass that runs the silence
    // checks due by then, once the feed's socket has been read until a batch
    // came back short (at most 64 batches a pass; a socket still full then
    // is read again in the next pass before the wake-up), so that the
    // listener decides on everything its socket held by then; a later
    // request for the feed replaces an earlier one. Takes no lock: call it from the feed's own listener callbacks,
    // or, in direct mode, from the stepping thread. A null feed: nothing.
    void wakeAt(FeedHandle* feed, std::uint64_t dueMs);
    // The clock of wakeAt: milliseconds of CLOCK_MONOTONIC.
    static std::uint64_t monotonicNowMs() noexcept;

    // Socket receive buffer size in bytes given to feeds joined later;
    // 131071 at first.
    void setDefaultBufferSize(std::size_t size);
    std::size_t getDefaultBufferSize() const;
    // Inactivity time-out in ms given to feeds joined later; noValue_ (at
    // first) means none.
    void setDefaultTimeout(std::size_t timeoutMs);
    std::size_t getDefaultTimeout() const;

    // The feed's client setBufferSize. Throws SystemException
    // "ThreadedMulticastReceiver::setBufferSize. Null feed has been
    // received", and the client's exceptions when throwOnError.
    void setBufferSize(FeedHandle* feed, std::size_t size, bool throwOnError);
    // The feed's socket receive buffer size as the system reports it;
    // noValue_ for a null feed.
    std::size_t getBufferSize(FeedHandle* feed) const;
    // The feed's inactivity time-out in ms (noValue_: none). Throws
    // SystemException "ThreadedMulticastReceiver::setTimeout. Null feed has
    // been received".
    void setTimeout(FeedHandle* feed, std::size_t timeoutMs);
    // noValue_ for a null feed.
    std::size_t getTimeout(FeedHandle* feed) const;

private:
    std::unique_ptr<Impl> impl_;
};

// Sends one datagram through the feed's socket: to `to` for a multicast
// feed, to the connected peer for a unicast feed (`to` unused). Takes no
// lock: sending while the receiving thread reads the socket is allowed.
// Returns the count; throws the client's exceptions, and SystemException
// "ThreadedMulticastReceiver::sendTo. Null feed has been received".
ssize_t sendTo(
    ThreadedMulticastReceiver::FeedHandle* feed, const unsigned char* data, std::size_t size, const ACE_Addr& to);

}
}
