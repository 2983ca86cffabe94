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
// up as lost: SharedReceiver::dueTime) is let decide (onDrained) only by a
// visit whose last round began after the decision fell due and found every
// socket empty, or, when the visit's share is used up, read every socket
// once more after it. The due instant is kept on the receiver's feeds and
// joins the engine's next check, with the heartbeats: the worker whose check
// falls due visits the receiver as a report would (a receiver held by
// another worker is marked, and its holder decides as its visit ends), so a
// decision comes on time also when nothing arrives, on a worker, after the
// sockets were read.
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
// earliest deadline found by the last such check has come (a join or a
// decision armed brings the next check forward), and a wait never outlasts
// that deadline. One idle worker at a time waits for at most dataWaitTime;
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
// Cost per wake-up: one wait, a clock read for the pass and one per batch
// (and one per round while a decision is pending), the lock, and per feed
// of the receiver one receive per round (the last of them finding it
// empty). Per
// datagram: its checks and its hand-over; no lock, no allocation, no clock
// read (the datagrams of a batch share its receive time). A packet no
// receiver kept is read into again.
//
// Thread safety: construct, dispose and info from any thread (the registry's
// mutex). Feed::join and Feed::drop from the thread that connects or
// disconnects the feed.
#pragma once

#include "cme/network/FeedEngine.h"
#include "cme/network/MulticastFeed.h"
#include "system/DatagramBatch.h"
#include "system/MulticastClient.h"
#include "system/ReadinessSet.h"
#include "time/Mutex.h"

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
    static constexpr std::size_t maxFeedCount = 1024;
    // Rounds of batches (one per feed of the receiver) a worker reads in one
    // visit to a receiver before it lets other channels go first.
    static constexpr std::size_t maxRoundsPerVisit = 8;

    class Feed;
    class WorkingThread;

    struct Feeds
    {
        Feeds();

        // Guards items and the slot bookkeeping.
        mutable Concurrency::Mutex mutex;
        std::vector<std::shared_ptr<Feed>> items;
        // Slots of the readiness keys: in use, and how often each was used.
        bool used[maxFeedCount] = {};
        std::uint32_t generation[maxFeedCount] = {};
        // Raised after every change of items, of a feed's receiver or of
        // its connection; written under the mutex or after the change, read
        // by the workers before they copy the registry.
        std::atomic<std::uint64_t> version {1};
    };

    // The engine of a public FeedEngine; starts no worker (see start).
    // Initialises the socket library for its life.
    MultithreadedFeedEngine(const FeedEngineSettings& settings, FeedEngineListener* listener, FeedEngine& owner);
    // Stops and joins every worker.
    ~MultithreadedFeedEngine() override;

    // Starts threadCount workers. When one cannot start, stops those started
    // and rethrows.
    void start();

    // The engine behind a public FeedEngine.
    static MultithreadedFeedEngine& get(FeedEngine& engine) noexcept { return *engine.engine_; }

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

    // Passes of the workers' loops so far (each a wait or an idle sleep and
    // what followed it), for diagnostics and tests.
    std::uint64_t passes() const noexcept { return passes_.load(std::memory_order_relaxed); }

private:
    void stop() noexcept;
    void changed() noexcept { registry_.version.fetch_add(1, std::memory_order_acq_rel); }
    // The readiness set (worker) of a receiver's feeds: the one already
    // given the receiver, else the one with the fewest receivers. Counted
    // per feed joined; unassign when the feed is dropped.
    std::size_t assign(const SharedReceiver* receiver);
    void unassign(const SharedReceiver* receiver) noexcept;
    // Brings the next check forward to `ticks` (watch nanoseconds).
    void lowerNextCheck(std::int64_t ticks) noexcept;

    struct Assignment
    {
        const SharedReceiver* receiver;
        std::size_t set;
        // Feeds of the receiver joined.
        std::uint32_t feeds;
    };

    FeedEngineSettings settings_;
    FeedEngineListener& listener_;
    FeedEngine& owner_;
    Feeds registry_;
    // One readiness set per worker (one without workers); made before the
    // workers start and kept until they have ended.
    std::vector<std::unique_ptr<Networking::ReadinessSet>> sets_;
    // Guarded by the registry's mutex: receivers joined, and how many are
    // given to each set.
    std::vector<Assignment> assignments_;
    std::vector<std::uint32_t> receiversOfSet_;
    // Feeds joined and not dropped; written by join and drop, read by the
    // workers (none: nothing to wait for).
    std::atomic<std::int32_t> joined_ {0};
    // When (watch ticks) the next check of heartbeats and due decisions is
    // due; lowered to 0 by a join and to a receiver's due instant by the
    // thread that holds the receiver, set by the worker that checks. Read by
    // every worker per pass.
    std::atomic<std::int64_t> nextCheck_ {0};
    // One heartbeat check at a time: set by the worker that checks.
    std::atomic<bool> checking_ {false};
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

class MultithreadedFeedEngine::Feed final : public MulticastFeed
{
public:
    Feed(MultithreadedFeedEngine& engine, std::uint64_t key);
    // Disconnects a feed that is still connected.
    ~Feed() override;

    // Input state: see the design note.
    struct IoState
    {
        enum Enum : std::int32_t
        {
            OutOfService = 0,
            Idle = 1,
            Reading = 4
        };
    };

    // Joins on the description's group, port and interfaces, requests the
    // receive buffer (appending the reduced-buffer remark to warning when the
    // system grants less), makes the socket non-blocking and registers it
    // with the readiness set of the worker given the receiver. Throws, having left the group, when
    // any step fails.
    void join(std::string& warning) override;
    // Waits until no worker reads the socket or visits the receiver, then
    // takes the socket out of the readiness set, leaves the group and closes
    // it. No worker touches the socket or the receiver afterwards.
    void drop() override;

    int handle() const noexcept { return client_.handle(); }
    // The key of the feed's readiness reports: its slot in the low half, the
    // slot's generation in the high half.
    std::uint64_t key() const noexcept { return key_; }
    std::size_t slot() const noexcept { return static_cast<std::size_t>(key_ & 0xffffffffu); }
    bool claim(IoState::Enum from, IoState::Enum to) noexcept
    {
        std::int32_t expected = from;
        return ioState_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
    }
    void setIoState(IoState::Enum state) noexcept { ioState_.store(state, std::memory_order_release); }
    IoState::Enum ioState() const noexcept
    {
        return static_cast<IoState::Enum>(ioState_.load(std::memory_order_acquire));
    }

    // The receiver while the feed is joined, null otherwise: what groups the
    // feed with its twins. Only compared; dereferenced within a visit.
    SharedReceiver* group() const noexcept { return group_.load(std::memory_order_acquire); }

    // The receiver's due decision (watch nanoseconds, 0: none): set by the
    // thread holding the receiver, which brings the engine's next check
    // forward; read by the worker that checks.
    void setDueTime(std::uint64_t ticks) noexcept override;
    std::uint64_t dueTime() const noexcept { return dueNs_.load(std::memory_order_acquire); }

    // A readiness report no worker has served yet: set (seq_cst) by a
    // worker that could not take the receiver, cleared by the worker that
    // reads the socket, just before it does.
    void signal() noexcept { signalled_.store(true, std::memory_order_seq_cst); }
    void clearSignal() noexcept { signalled_.store(false, std::memory_order_seq_cst); }
    bool signalled() const noexcept { return signalled_.load(std::memory_order_seq_cst); }

    // Whether a worker holds the receiver to serve this feed and its twins:
    // a worker finding the receiver busy then leaves its mark to that
    // worker instead of trying again. Written by that worker, read by the
    // others.
    void setHeld(bool held) noexcept { held_.store(held, std::memory_order_seq_cst); }
    bool held() const noexcept { return held_.load(std::memory_order_seq_cst); }

    // Order of the last batch read, among the feeds of one receiver; written
    // and read under the receiver's lock.
    std::uint64_t lastTurn() const noexcept { return lastTurn_.load(std::memory_order_relaxed); }
    void setLastTurn(std::uint64_t turn) noexcept { lastTurn_.store(turn, std::memory_order_relaxed); }

    // A worker's visit to the receiver: true, with drop held off until
    // endVisit, when the feed is connected; false, with nothing held,
    // otherwise. The receiver's owner may destroy it once the feed is
    // disconnected, so a worker looks at the receiver only within a visit.
    bool beginVisit() noexcept
    {
        visitors_.fetch_add(1, std::memory_order_relaxed);
        // Paired with the fence of drop: either drop sees this visit, or the
        // visit sees the feed no longer connected.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (connectionState() == MulticastFeedConnectionState::Connected)
            return true;
        endVisit();
        return false;
    }
    void endVisit() noexcept { visitors_.fetch_sub(1, std::memory_order_release); }

    // What the worker reading the feed (ioState Reading) reads into: the
    // batch, and the packets of its slots. A slot's packet stays for the next
    // read when no receiver kept it, so a steady stream takes nothing from
    // the factory. drop gives the packets back.
    Networking::DatagramBatch& batch() noexcept { return batch_; }
    SharedPacket*& slot(std::size_t index) noexcept { return slots_[index]; }
    // Slots 0 .. vacated-1 may be empty; the others hold a packet.
    std::size_t& vacated() noexcept { return vacated_; }

    std::uint64_t lastActivity() const noexcept { return lastActivity_.load(std::memory_order_relaxed); }
    void setLastActivity(std::uint64_t ticks) noexcept { lastActivity_.store(ticks, std::memory_order_relaxed); }
    WatchService& watch() const noexcept { return watch_; }

protected:
    // Reports of the socket start once the feed reads as connected.
    bool serve() noexcept override;

private:
    void releaseSlots() noexcept;

    MultithreadedFeedEngine& engine_;
    const std::uint64_t key_;
    Networking::MulticastClient client_;
    // Written by compare-and-swap or release stores (join, drop, the
    // workers); read by every worker.
    std::atomic<std::int32_t> ioState_ {IoState::OutOfService};
    // Workers between beginVisit and endVisit; written by them, read by
    // drop.
    std::atomic<std::int32_t> visitors_ {0};
    // Written by join and drop; read by the workers.
    std::atomic<SharedReceiver*> group_ {nullptr};
    // See signal(); written and read by the workers.
    std::atomic<bool> signalled_ {false};
    std::atomic<bool> held_ {false};
    // See setDueTime.
    std::atomic<std::uint64_t> dueNs_ {0};
    // The readiness set holding the socket while the feed is joined; written
    // by join and drop, before and after the workers may see the feed.
    Networking::ReadinessSet* set_ = nullptr;
    std::atomic<std::uint64_t> lastTurn_ {0};
    const std::uint32_t socketBufferSize_;
    // Time of the last packet, of the join or of the last timeout report, in
    // the watch's nanoseconds. Written by join before the feed is in service
    // and by the worker holding the feed's receiver; read by the workers.
    std::atomic<std::uint64_t> lastActivity_ {0};
    WatchService& watch_;
    Networking::DatagramBatch batch_;
    SharedPacket* slots_[Networking::DatagramBatch::capacity] = {};
    std::size_t vacated_ = Networking::DatagramBatch::capacity;
};

}
