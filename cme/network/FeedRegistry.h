// FeedRegistry: the feeds a MultithreadedFeedEngine holds, and which worker
// reads which: feeds constructed and disposed of, joined and dropped, each
// receiver (a channel's twin feeds) given at the join of its first feed to
// the worker (readiness set) with the fewest receivers.
//
// Workers copy the registry (TwinGroups) only when its version has changed.
//
// Thread safety: every member from any thread (the registry's mutex, or
// atomics as each says).
#pragma once

#include "system/ReadinessSet.h"
#include "threads/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quarn::CME::Telq
{

class EngineFeed;
class SharedReceiver;

class FeedRegistry
{
public:
    // Feeds a registry holds at most: the slots of the readiness keys.
    static constexpr std::size_t maxFeeds_ = 1024;

    // sets: the number of readiness sets (workers, at least one).
    explicit FeedRegistry(std::size_t sets);
    ~FeedRegistry();
    FeedRegistry(const FeedRegistry&) = delete;
    FeedRegistry& operator=(const FeedRegistry&) = delete;

    // Holds a new feed made by make(key), the key of its readiness reports
    // (its slot in the low half, the slot's generation in the high half).
    // Throws std::runtime_error, naming the capacity, when it is reached.
    template <typename Make>
    EngineFeed& add(Make make);
    // Lets the feed go; nothing when it is not held. The feed is destroyed
    // out of the mutex, unless a worker still holds it in its copy: then
    // every worker is nudged, to copy the registry again and let it go.
    void remove(const EngineFeed& feed);
    // Takes every feed out (for the engine's end).
    std::vector<std::shared_ptr<EngineFeed>> takeAll();
    std::size_t count() const;
    // Feeds let go of but not yet destroyed (a worker's copy still holds
    // them), for diagnostics and tests.
    std::size_t released() const;
    // Told by every feed made with this registry, as it is made and as it
    // goes.
    void feedMade() noexcept { alive_.fetch_add(1, std::memory_order_acq_rel); }
    void feedGone() noexcept { alive_.fetch_sub(1, std::memory_order_acq_rel); }
    // Whether the feeds changed since `version` was copied.
    bool changedSince(std::uint64_t version) const noexcept
    {
        return version_.load(std::memory_order_acquire) != version;
    }
    // Copies the feeds into `out`, and their version into `version`.
    void copy(std::vector<std::shared_ptr<EngineFeed>>& out, std::uint64_t& version) const;

    // After every change of the feeds, of a feed's receiver or of its
    // connection.
    void changed() noexcept { version_.fetch_add(1, std::memory_order_acq_rel); }

    // The readiness set (worker) of a receiver's feeds: the one already
    // given the receiver, else the one with the fewest receivers. Counted
    // per feed joined; unassign when the feed is dropped.
    Networking::ReadinessSet& assign(const SharedReceiver* receiver);
    void unassign(const SharedReceiver* receiver) noexcept;
    Networking::ReadinessSet& set(std::size_t index) const noexcept { return *sets_[index]; }
    std::size_t setCount() const noexcept { return sets_.size(); }

    // Feeds joined and not dropped.
    void joined() noexcept { joined_.fetch_add(1, std::memory_order_acq_rel); }
    void dropped() noexcept { joined_.fetch_sub(1, std::memory_order_acq_rel); }
    bool anyJoined() const noexcept { return joined_.load(std::memory_order_acquire) != 0; }

private:
    struct Assignment
    {
        const SharedReceiver* receiver;
        std::size_t set;
        // Feeds of the receiver joined.
        std::uint32_t feeds;
    };

    // Guards items_, the slot bookkeeping and the assignments.
    mutable Concurrency::Mutex mutex_;
    std::vector<std::shared_ptr<EngineFeed>> items_;
    // The slot of each feed of items_, at the same place.
    std::vector<std::size_t> slots_;
    // Slots of the readiness keys: in use, and how often each was used.
    std::vector<bool> used_;
    std::vector<std::uint32_t> generation_;
    // Raised after every change (see changed); written under the mutex or
    // after the change, read by the workers before they copy the registry.
    std::atomic<std::uint64_t> version_ {1};
    // One readiness set per worker (one without workers); made before the
    // workers start and kept until they have ended.
    std::vector<std::unique_ptr<Networking::ReadinessSet>> sets_;
    // Receivers joined, and how many are given to each set.
    std::vector<Assignment> assignments_;
    std::vector<std::uint32_t> receiversOfSet_;
    // Feeds joined and not dropped; written by join and drop, read by the
    // workers (none: nothing to wait for).
    std::atomic<std::int32_t> joined_ {0};
    // Feeds made and not yet destroyed, held or not.
    std::atomic<std::int32_t> alive_ {0};

    [[noreturn]] void throwFull() const;
    std::size_t capacity() const noexcept { return used_.size(); }
    // Under the mutex: a free slot and its next key.
    std::uint64_t nextKey(std::size_t& slot);
    void insert(std::shared_ptr<EngineFeed> feed, std::size_t slot);
};

template <typename Make>
EngineFeed& FeedRegistry::add(Make make)
{
    Concurrency::MutexHold hold(mutex_);
    std::size_t slot = 0;
    const std::uint64_t key = nextKey(slot);
    std::shared_ptr<EngineFeed> feed = make(key);
    EngineFeed& added = *feed;
    insert(std::move(feed), slot);
    return added;
}

}
