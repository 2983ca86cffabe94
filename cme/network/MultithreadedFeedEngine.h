// MultithreadedFeedEngine: the engine behind FeedEngine. A registry of at
// most 1024 feeds and `threadCount` workers that read them.
//
// Design note. All workers cooperate on one wait (a poll) over the sockets of
// every connected feed, through the event port: in every pass one worker
// builds the socket set, one waits on it, and all of them share out the
// results, each feed being marked readable or not. Every worker then walks
// the registry and drains each readable feed whose receiver it can lock
// without waiting: a batch of up to 32 datagrams per system call, handed to
// the receiver in order; then, in turns, one more batch of each feed whose
// last batch came back full, until every batch comes back short (the socket
// was empty) or maxBatchesPerVisit rounds were read. The turns keep the
// copies of feeds A and B side by side: reading one far ahead of the other
// would make arbitration give up on a packet whose copy still waits in the
// other socket (one feed leads the other by at most one batch per worker).
// A busy receiver's feed keeps its datagrams for a later pass. A feed's
// ioState hands its socket from worker to worker without locks:
//
//   0 out of service -join-> 1 idle -build-> 2 in the set -share out-> 3 readable
//   3 -a reader's CAS-> 4 being read -> 1          2 -share out, not readable-> 1
//   1 or 3 -drop-> 0 (drop waits while a worker holds 2 or 4)
//
// The port's state: 0 free, 1 being built, 2 built, 3 a worker waits on it,
// 4 results ready, 5 one result being taken. Only one set exists at a time.
// Each step is a compare-and-swap, so at most one worker waits and at most
// one reads a socket. Cost per pass: one copy of the registry's pointers into
// storage the worker keeps, one poll, one clock read, and one receive per
// batch of a readable feed. Per datagram: its checks and its hand-over; no
// lock, no allocation, no clock read (the datagrams of a batch share its
// receive time). A packet no receiver kept is read into again. Worst case: a feed disconnected while it
// is in the set waits for one dataWaitTime before drop returns.
//
// Thread safety: construct, dispose and info from any thread (the registry's
// mutex). Feed::join and Feed::drop from the thread that connects or
// disconnects the feed.
#pragma once

#include "cme/network/FeedEngine.h"
#include "cme/network/MulticastFeed.h"
#include "system/DatagramBatch.h"
#include "system/MulticastClient.h"
#include "time/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

// The idle time, in milliseconds, a worker proposes after spinning without
// work: (dataWaitTime - spinBeforeIdleTime) / 2 + 1 when the wait is the
// longer, else spinBeforeIdleTime + 1.
unsigned int defaultIdleTime(std::uint32_t dataWaitTime, std::uint32_t spinBeforeIdleTime) noexcept;

class SharedPacket;

class MultithreadedFeedEngine final : public MulticastFeedEngine
{
public:
    static constexpr std::size_t maxFeedCount = 1024;
    // Rounds of batches a worker reads in one pass before it waits again.
    static constexpr std::size_t maxBatchesPerVisit = 8;

    class Feed;
    class WorkingThread;

    struct Feeds
    {
        Feeds();

        // Guards items only.
        mutable Concurrency::Mutex mutex;
        std::vector<std::shared_ptr<Feed>> items;
    };

    struct FeedEventPort
    {
        FeedEventPort();

        // Port state: see the design note. Changed by compare-and-swap; each
        // change publishes the fields below to the worker that makes the next.
        std::atomic<std::int32_t> state {0};
        // The feeds of the current set, and their poll entries at the same
        // index; taken from the back when shared out. A feed in the set is
        // alive: its ioState reads 2, and drop (which a feed's destructor
        // runs while it is connected) waits for that to end.
        std::vector<Feed*> feeds;
        std::vector<pollfd> entries;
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

private:
    void stop() noexcept;

    FeedEngineSettings settings_;
    FeedEngineListener& listener_;
    FeedEngine& owner_;
    Feeds registry_;
    FeedEventPort eventPort_;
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
    Feed(WatchService& watch, std::uint32_t socketBufferSize);
    // Disconnects a feed that is still connected.
    ~Feed() override;

    // Input state: see the design note.
    struct IoState
    {
        enum Enum : std::int32_t
        {
            OutOfService = 0,
            Idle = 1,
            InSet = 2,
            Readable = 3,
            Reading = 4
        };
    };

    // Joins on the description's group, port and interfaces, requests the
    // receive buffer (appending the reduced-buffer remark to warning when the
    // system grants less) and makes the socket non-blocking. Throws, having
    // left the group, when any step fails.
    void join(std::string& warning) override;
    // Waits until no worker holds the socket or visits the receiver, then
    // leaves the group and closes it. No worker touches the socket or the
    // receiver afterwards.
    void drop() override;

    int handle() const noexcept { return client_.handle(); }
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

private:
    void releaseSlots() noexcept;

    Networking::MulticastClient client_;
    // Written by compare-and-swap or release stores (join, drop, the
    // workers); read by every worker.
    std::atomic<std::int32_t> ioState_ {IoState::OutOfService};
    // Workers between beginVisit and endVisit; written by them, read by
    // drop.
    std::atomic<std::int32_t> visitors_ {0};
    std::uint32_t socketBufferSize_;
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
