// LogPlayerHeldRecords: the records the log player holds: those read for a
// pair without a subscriber (up to a limit across all pairs), and those read
// but not delivered when a stop came (whatever the limit: a stop loses no
// record). Each waits in its pair's pipe with its read order, and they go
// out merged across the pairs in read order once their pairs have
// subscribers.
//
// PipeAccess is the player's side of LogPlayerPipe (LogPlayerImpl::
// PipeAccess), which only the player may use: push with a read order,
// frontSequence, copyFront.
//
// Replay thread only, but for setLimit (any thread). Keeping a record copies
// it into its pipe; finding the next one to go out scans the pairs that hold
// records, which are few, and allocates nothing.
#pragma once

#include "ice/handler-core/LogEntry.h"
#include "ice/handler-core/LogPlayerPair.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

template <class PipeAccess>
class LogPlayerHeldRecords
{
public:
    // Holds up to `limit` records for pairs without a subscriber.
    explicit LogPlayerHeldRecords(std::size_t limit) noexcept
        : limit_(limit)
    {
    }
    LogPlayerHeldRecords(const LogPlayerHeldRecords&) = delete;
    LogPlayerHeldRecords& operator=(const LogPlayerHeldRecords&) = delete;

    enum class Outcome
    {
        Held,
        // Beyond the limit: the record is dropped.
        Dropped,
        // The same, for the first time for the pair: tell the client
        // (limitReachedText).
        FirstDropOfPair
    };

    // Holds a record read for a pair without a subscriber, within the limit.
    Outcome hold(LogPlayerPair& pair, const LogEntry& entry, std::uint64_t sequence)
    {
        if (count_ >= limit_.load(std::memory_order_relaxed))
        {
            if (pair.overflowReported)
                return Outcome::Dropped;
            pair.overflowReported = true;
            return Outcome::FirstDropOfPair;
        }
        keep(pair, entry, sequence);
        return Outcome::Held;
    }
    // Holds a record whatever the limit: one read but not delivered when a
    // stop came.
    void keep(LogPlayerPair& pair, const LogEntry& entry, std::uint64_t sequence)
    {
        PipeAccess::push(*pair.pipe, entry, sequence);
        ++count_;
        if (!pair.pending)
        {
            pair.pending = true;
            pending_.push_back(&pair);
        }
    }

    // The subscribed pair whose first held record was read first of all held
    // records of subscribed pairs; null when there is none.
    LogPlayerPair* next()
    {
        LogPlayerPair* next = nullptr;
        std::uint64_t nextSequence = 0;
        for (LogPlayerPair* pair : pending_)
        {
            std::uint64_t sequence = 0;
            if (!PipeAccess::frontSequence(*pair->pipe, &sequence) || !pair->currentHandler())
                continue;
            if (next == nullptr || sequence < nextSequence)
            {
                next = pair;
                nextSequence = sequence;
            }
        }
        return next;
    }
    // Copies the first held record of the pair; false when it holds none.
    static bool copyFront(const LogPlayerPair& pair, LogEntry* entry)
    {
        return PipeAccess::copyFront(*pair.pipe, entry);
    }
    // The first held record of the pair went out.
    void delivered(LogPlayerPair& pair)
    {
        pair.pipe->pop();
        if (count_ > 0)
            --count_;
    }
    // Forgets the pairs whose pipes are empty (after a drain).
    void prune()
    {
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                           [](LogPlayerPair* pair) {
                               if (!pair->pipe->empty())
                                   return false;
                               pair->pending = false;
                               return true;
                           }),
            pending_.end());
    }

    // "Held records limit (<limit>) reached: records of source '<source>'
    // tag <tag> without a subscriber are dropped"
    std::string limitReachedText(const LogPlayerPair& pair) const
    {
        return "Held records limit (" + std::to_string(limit_.load()) + ") reached: records of source '"
            + pair.source + "' tag " + std::to_string(pair.tag) + " without a subscriber are dropped";
    }

    void setLimit(std::size_t limit) noexcept { limit_.store(limit, std::memory_order_relaxed); }
    std::size_t count() const noexcept { return count_; }

private:
    // The pairs that hold records (each with its pending flag set).
    std::vector<LogPlayerPair*> pending_;
    std::size_t count_ = 0;
    // Written by setLimit; read by the replay thread.
    std::atomic<std::size_t> limit_;
};

}
}
}
