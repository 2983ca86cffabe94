// EngineFeed: a multicast feed of the MultithreadedFeedEngine (the engine's
// Feed): its socket, registered in the readiness set of the worker given its
// receiver, the state that keeps the socket from being closed under a
// reader, the marks the workers leave one another, and the batch and packets
// a worker reads into. See the design note of MultithreadedFeedEngine.h.
//
// Thread safety: join and drop from the thread that connects or disconnects
// the feed; the rest as each member says.
#pragma once

#include "cme/network/FeedRegistry.h"
#include "cme/network/MulticastFeed.h"
#include "cme/network/NextCheck.h"
#include "cme/network/SharedReceiver.h"
#include "cme/protocol/Watch.h"
#include "system/DatagramBatch.h"
#include "system/MulticastClient.h"
#include "system/ReadinessSet.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

class SharedPacket;

class EngineFeed final : public MulticastFeed
{
public:
    // Feeds an engine holds at most: the slots of the readiness keys.
    static constexpr std::size_t maxCount = FeedRegistry::maxFeeds_;

    // `schedule` is the engine's DeadlineSchedule, armed by each join.
    EngineFeed(FeedRegistry& registry, NextCheck& schedule, std::uint64_t key, std::uint32_t socketBufferSize,
        WatchService& watch);
    // Disconnects a feed that is still connected.
    ~EngineFeed() override;

    // Input state: see the design note of MultithreadedFeedEngine.h.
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

    // When the receiver is to be visited for its pending decision (watch
    // nanoseconds, 0: not), as the last worker to hold it found it
    // (SharedReceiver::visitTime): kept by DeadlineSchedule::keep, read by
    // the worker that checks.
    std::uint64_t visitTime() const noexcept { return visitNs_.load(std::memory_order_acquire); }
    void setVisitTime(std::uint64_t ticks) noexcept { visitNs_.store(ticks, std::memory_order_release); }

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

    // How far the socket has been read (watch nanoseconds; 0 until the first
    // such read after the join). arrivalsRead: the kernel's receive time of
    // the last datagram read, before which the socket received nothing that
    // was not read (it queues in arrival order); a datagram stamped only as
    // it was read moves nothing. foundEmpty: the start of the
    // last read that came back short, which had read all the socket held
    // then. Written and read under the receiver's lock.
    std::uint64_t arrivalsRead() const noexcept { return arrivalsRead_.load(std::memory_order_relaxed); }
    std::uint64_t foundEmpty() const noexcept { return foundEmpty_.load(std::memory_order_relaxed); }
    void readUpTo(std::uint64_t arrival) noexcept
    {
        if (arrival > arrivalsRead_.load(std::memory_order_relaxed))
            arrivalsRead_.store(arrival, std::memory_order_relaxed);
    }
    void readEmptyAt(std::uint64_t start) noexcept { foundEmpty_.store(start, std::memory_order_relaxed); }
    // Whether the socket gives the kernel's receive times (SO_TIMESTAMPNS
    // accepted at the join). Without them a read counts as having looked at
    // the socket up to its start, full or not: what is held stays bounded
    // by the interval under a backlog, at the price of a copy queued behind
    // the backlog on the twin's socket. Written by join, before the feed
    // is connected; read by the workers.
    bool receiveTimes() const noexcept { return receiveTimes_; }
    // How far the socket counts as looked at for a decision whose receiver
    // holds its hole since `pendingSince` (watch nanoseconds, the read of the
    // packet behind it): its arrivals read, or the start of a read that came
    // back short when that began after it. A datagram reaches its socket
    // some time after the kernel stamps it, but the copy of a missing packet
    // reached its socket before the packet behind it could be read from the
    // twin's (both pass the same receive queue in order).
    std::uint64_t lookedUntil(std::uint64_t pendingSince) const noexcept
    {
        const std::uint64_t empty = foundEmpty();
        const std::uint64_t arrivals = arrivalsRead();
        return empty >= pendingSince && empty > arrivals ? empty : arrivals;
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

    // The receiver with its lock taken; null, with nothing held, when the
    // feed is no longer connected to `expected` or the receiver is busy.
    SharedReceiver* lockReceiver(SharedReceiver* expected)
    {
        // The receiver is the channel's: once the feed is disconnected the
        // channel may be gone. Once its lock is held the channel waits for
        // it, so the visit ends there, before anything is delivered (a
        // receiver may disconnect the feed that delivers to it).
        if (!beginVisit())
            return nullptr;
        SharedReceiver* const held = receiver;
        const bool acquired = held == expected && held->tryAcquire();
        endVisit();
        return acquired ? held : nullptr;
    }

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

    FeedRegistry& registry_;
    NextCheck& schedule_;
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
    // See visitTime; cleared by join and drop.
    std::atomic<std::uint64_t> visitNs_ {0};
    // The readiness set holding the socket while the feed is joined; written
    // by join and drop, before and after the workers may see the feed.
    Networking::ReadinessSet* set_ = nullptr;
    std::atomic<std::uint64_t> lastTurn_ {0};
    std::atomic<std::uint64_t> arrivalsRead_ {0};
    std::atomic<std::uint64_t> foundEmpty_ {0};
    bool receiveTimes_ = true;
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
