// MultithreadedFeedEngine: the engine behind FeedEngine. A registry of at
// most 1024 feeds and `threadCount` workers that read them.
//
// Design note. Each worker waits on a readiness set of its own (an epoll
// instance, kept between waits) holding the sockets of the receivers given
// to it, edge-triggered: a receiver (one channel's A and B feeds of a kind,
// its "twins") is given, at the join of its first feed, to the worker with
// the fewest receivers, and its arrivals wake that worker alone. A wake-up
// costs what is ready, not what is joined, and no system call is made per
// visit beyond the reads and the wait: no socket is armed or disarmed
// around a visit. The unit of work is the receiver: the worker takes its
// lock without waiting and reads every feed of that receiver in turns, a
// batch of up to 32 datagrams each (recvmmsg), least recently read first,
// each batch handed to the receiver before the next socket is read. Every
// socket is read again after every delivery, until one round finds every
// socket empty (each batch came back short) and no other worker has
// reported more. So neither twin is read a second batch while the other
// holds datagrams, however long a delivery takes. A visit reads at most
// maxRoundsPerVisit rounds; then the worker marks the receiver and serves it
// again in its next pass, behind the other channels' reports.
//
// Decide after looking. A receiver with a decision pending (a packet given
// up as lost: SharedReceiver::dueTime) is let decide (onDrained) only once
// every socket of it has been looked at up to the instant the decision fell
// due (in the sockets' own time): each feed keeps the instant
// before which its socket's datagrams have all been read (lookedUntil: the
// start of a read that came back short, or the kernel's receive time of the
// last datagram read, as a socket queues in arrival order). A silent feed is
// looked at by one empty read; a busy one as its reads reach datagrams
// received after the instant, without being emptied. While a decision is
// pending, a visit reads only the sockets behind that instant, furthest
// behind first, so that the decision waits on no socket read at its twin's
// pace. The receiver calls nothing for its decision: the worker reads
// dueTime while it reads, and as it lets the receiver go it reads when the
// receiver is to be visited (SharedReceiver::visitTime), after whatever it
// delivered or had decided, and keeps that on the receiver's feeds for the
// engine's next check, with the heartbeats (DeadlineSchedule::keep): the
// worker whose check falls due visits the receiver as a report would (a
// receiver held by another worker is marked, and its holder decides as its
// visit ends), so a decision comes on time also when nothing arrives, on a
// worker, after the sockets were read.
//
// Other workers reach a receiver only through the check (heartbeats, due
// decisions). A worker that finds the receiver busy marks the feed
// signalled and goes on. The holder looks at its feeds' marks right after it
// lets the lock go (a seq_cst fence on both sides: either the holder sees
// the mark or the marker's tryAcquire sees the lock free); a holder that is
// not a worker (a channel starting or stopping) is covered by the marker,
// which tries again every millisecond until the marks are gone.
//
// Checks: one worker at a time compares every feed's silence with its
// heartbeat and every receiver's due instant with the clock when the
// earliest deadline found by the last such check has come (a join or an
// earlier visit time kept brings the next check forward), and a wait never
// outlasts that deadline. One idle worker at a time waits for at most dataWaitTime;
// the others wait until something is ready, so an idle engine wakes about
// 1000 / dataWaitTime times a second, however many workers, whether it holds
// feeds or not. The registry is copied by a worker only when it has changed
// (a version number), together with the grouping of its feeds by receiver.
// A stop wakes every waiting worker at once, and a worker inside a visit
// ends it at the next round.
//
// A feed's ioState keeps the socket from being closed under a reader:
//
//   0 out of service -join-> 1 idle -a reader's CAS-> 4 being read -> 1
//   1 -drop-> 0 (drop waits while a worker reads)
//
// The socket is given back (1) before a batch is delivered, so a receiver may
// disconnect its own feed; what is left of the batch then is not delivered.
// Cost per wake-up: one wait, a clock read for the pass and one per read
// (two when the watch is not the UTC one, to put the kernel's receive times
// in the watch's time), the lock, and per feed of the receiver one receive
// per round (the last of them finding it empty). Per datagram: its checks,
// its kernel receive time taken from the batch and its hand-over; no lock,
// no allocation, no clock read. A packet no receiver kept is read into
// again.
//
// Parts, beside this file: EngineFeed (a feed, its socket and marks),
// FeedRegistry (feeds held, joined and dropped; receivers given to
// workers), TwinGroups (a worker's copy of the registry, grouped by
// receiver), TwinReader (a worker's visits: the twins read in turns, the
// decision after looking, the retry list), PacketHandOver (a batch read
// and handed to the receiver) and DeadlineSchedule (heartbeats and packet
// waits: when the next check is due, and the check). This file holds the
// workers' duty cycle and the engine's life.
//
// Thread safety: construct, dispose and info from any thread (the registry's
// mutex). Feed::join and Feed::drop from the thread that connects or
// disconnects the feed.
#pragma once

#include "cme/network/DeadlineSchedule.h"
#include "cme/network/EngineFeed.h"
#include "cme/network/FeedEngineSettings.h"
#include "cme/network/FeedRegistry.h"
#include "cme/network/TwinReader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

// The idle time, in milliseconds, a worker proposes after spinning without
// work: (dataWaitTime - spinBeforeIdleTime) / 2 + 1 when the wait is the
// longer, else spinBeforeIdleTime + 1.
unsigned int defaultIdleTime(std::uint32_t dataWaitMs, std::uint32_t spinBeforeIdleMs) noexcept;

class SharedPacket;
class SharedReceiver;

class MultithreadedFeedEngine final : public MulticastFeedEngine
{
public:
    static constexpr std::size_t maxFeedCount = EngineFeed::maxCount;
    // Rounds of batches (one per feed of the receiver) a worker reads in one
    // visit to a receiver before it lets other channels go first.
    static constexpr std::size_t maxRoundsPerVisit = TwinReader::maxRoundsPerVisit;

    using Feed = EngineFeed;
    class WorkingThread;

    // The engine of a public FeedEngine; starts no worker (see start).
    // Initialises the socket library for its life.
    MultithreadedFeedEngine(const FeedEngineSettings& settings, FeedEngineListener* listener, FeedEngine& owner);
    // Stops and joins every worker.
    ~MultithreadedFeedEngine() override;

    // Starts threadCount workers. When one cannot start, stops those started
    // and rethrows.
    void start();

    // The engine behind a public FeedEngine.
    // Defined with FeedEngine, so that this header needs only its name.
    static MultithreadedFeedEngine& get(FeedEngine& engine) noexcept;

    const FeedEngineSettings& settings() const override { return settings_; }
    // Throws std::runtime_error "Cannot construct a new feed because feed
    // engine reached its capacity limits [maxFeedCount=1024]. ".
    MulticastFeed& construct() override;
    void dispose(MulticastFeed& feed) override;
    // "[type=Quarn Multi-threaded with NonBlocking Sockets,maxFeedCount=1024]"
    // the settings' text, "]".
    void info(std::string& out) const override;

    // Feeds held, for diagnostics and tests.
    std::size_t feedCount() const;
    // Feeds disposed of that a worker's copy of the registry still holds
    // (until its next pass), for diagnostics and tests.
    std::size_t feedsReleasedNotGone() const;

    // Passes of the workers' loops so far (each a wait or an idle sleep and
    // what followed it), for diagnostics and tests.
    std::uint64_t passes() const noexcept { return passes_.load(std::memory_order_relaxed); }

private:
    void stop() noexcept;

    FeedEngineSettings settings_;
    FeedEngineListener& listener_;
    FeedEngine& owner_;
    // The feeds, their readiness sets (one per worker, one without
    // workers) and which worker reads which.
    FeedRegistry registry_;
    // The next check of heartbeats and due decisions.
    DeadlineSchedule schedule_;
    // Set while a worker waits bounded by dataWaitTime; taken and given back
    // by the workers around their waits.
    std::atomic<bool> timedWait_ {false};
    // Counted by every worker.
    std::atomic<std::uint64_t> passes_ {0};
    std::vector<std::shared_ptr<WorkingThread>> workers_;
    // Held by the thread state of every worker (in its completion callback),
    // which the worker's own thread may be the last to let go of, releasing
    // its share of the socket library as it does. The destructor waits for
    // this token to expire before it releases the engine's share, so the
    // library is finalised on the engine's thread, never on a worker.
    std::shared_ptr<const char> workerToken_;
};

}
