// LogPlayerPipe: the records of one (source, tag) pair that the log player
// holds while the pair has no subscriber, first in first out.
//
// Thread-safe: every operation takes the pipe's own mutex, so another thread
// may read a pipe (LogPlayer::getPipe) while the replay thread fills it.
#pragma once

#include "ice/handler-core/LogEntry.h"
#include "threads/Condition.h"
#include "threads/Mutex.h"

#include <cstdint>
#include <deque>
#include <utility>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerImpl;

class LogPlayerPipe
{
public:
    LogPlayerPipe() = default;
    LogPlayerPipe(const LogPlayerPipe&) = delete;
    LogPlayerPipe& operator=(const LogPlayerPipe&) = delete;

    // Appends a copy and wakes every waiter.
    void push(const LogEntry& entry);
    // Removes the first entry; nothing when the pipe is empty.
    void pop();
    // Waits until the pipe holds an entry and returns a copy of the first.
    LogEntry front();
    // A copy of the first entry: at once when there is one; with an empty
    // pipe and timeoutUs 0, waits as front() does; otherwise waits up to
    // timeoutUs microseconds (a full timeout again after each wake-up that
    // finds the pipe still empty) and returns false and an empty entry when
    // a wait runs out.
    std::pair<bool, LogEntry> tryGetFront(unsigned timeoutUs);

    bool empty() const;
    std::size_t size() const;

private:
    friend class LogPlayerImpl;

    struct Item
    {
        LogEntry entry;
        // Read order of the record within its replay.
        std::uint64_t sequence;
    };

    // The player's side: records keep their read order across pipes.
    void push(const LogEntry& entry, std::uint64_t sequence);
    // The read order of the first entry; false when empty.
    bool frontSequence(std::uint64_t* sequence) const;
    // Copies the first entry; false when empty.
    bool copyFront(LogEntry* entry) const;

    mutable Concurrency::Mutex mutex_;
    Concurrency::Condition condition_;
    std::deque<Item> items_;
};

}
}
}
