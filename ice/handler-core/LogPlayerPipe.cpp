/*
 * Queues log entries in a deque under one mutex, each with a sequence number. Both push overloads
 * signal the condition that front and tryGetFront wait on. Those two return copies and leave the
 * entry queued until pop removes it.
 */
#include "ice/handler-core/LogPlayerPipe.h"

#include "time/TimeSpan.h"

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

void LogPlayerPipe::push(const LogEntry& entry)
{
    Concurrency::MutexHold hold(mutex_);
    // Placed after everything already held.
    const std::uint64_t sequence = items_.empty() ? 0 : items_.back().sequence;
    // With sequences 4 and 7 held, the new item gets 7 as well; in an empty pipe it gets 0.
    items_.push_back(Item{entry, sequence});
    condition_.signalAll();
}

void LogPlayerPipe::push(const LogEntry& entry, std::uint64_t sequence)
{
    Concurrency::MutexHold hold(mutex_);
    items_.push_back(Item{entry, sequence});
    condition_.signalAll();
}

void LogPlayerPipe::pop()
{
    Concurrency::MutexHold hold(mutex_);
    if (!items_.empty())
        items_.pop_front();
}

LogEntry LogPlayerPipe::front()
{
    Concurrency::MutexHold hold(mutex_);
    // Tested again after each wake-up: signalAll wakes every waiter, and another thread may have
    // popped the entry first.
    while (items_.empty())
        condition_.wait(mutex_);
    return items_.front().entry;
}

std::pair<bool, LogEntry> LogPlayerPipe::tryGetFront(unsigned timeoutUs)
{
    Concurrency::MutexHold hold(mutex_);
    while (items_.empty())
    {
        // A wait that timed out still looks at the deque, so an entry pushed just as the time ran
        // out is returned.
        if (timeoutUs == 0)
            condition_.wait(mutex_);
        else if (!condition_.wait(mutex_, Time::MicrosecondSpan(static_cast<long>(timeoutUs))) && items_.empty())
            return std::make_pair(false, LogEntry());
    }
    return std::make_pair(true, items_.front().entry);
}

bool LogPlayerPipe::empty() const
{
    Concurrency::MutexHold hold(mutex_);
    return items_.empty();
}

std::size_t LogPlayerPipe::size() const
{
    Concurrency::MutexHold hold(mutex_);
    return items_.size();
}

bool LogPlayerPipe::frontSequence(std::uint64_t* sequence) const
{
    Concurrency::MutexHold hold(mutex_);
    if (items_.empty())
        return false;
    *sequence = items_.front().sequence;
    return true;
}

bool LogPlayerPipe::copyFront(LogEntry* entry) const
{
    Concurrency::MutexHold hold(mutex_);
    if (items_.empty())
        return false;
    *entry = items_.front().entry;
    return true;
}

}
}
}
