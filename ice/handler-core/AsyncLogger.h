// Asynchronous logging: the logger formats each line on the logging thread,
// moves it into a pooled entry and hands the entry to a writer thread, which
// writes it to the outputs of its fan-out list in timestamp order.
//
// Design. Producers push entries onto a lock-free stack (SharedBuffer); the
// writer takes the whole stack at once and inserts each entry by bisection
// into a sorted queue, and writes an entry once it is `delay` (100 ms) old on
// the output's watch, so lines logged on different threads reach the outputs
// in time order. Entries with equal timestamps keep their arrival order. At
// stop the queue is flushed whatever the entries' age. While entries are held
// the writer sleeps until the first is due and producers do not wake it; only
// an idle writer waits on the event that a producer posts.
// Cost on the logging thread: the formatting, one pool take, one buffer
// exchange, one compare-and-swap push, and a semaphore post only for the
// first record after the writer went idle. No allocation per record once the
// pool is warm. What the committing thread writes (the in-flight count, the
// pool's free list) lies on cache lines the writer does not write at each
// record, and the entry and buffer of the next record are fetched for
// writing one record ahead, so a commit rarely waits for a line to come
// back from the writer's cache.
// Worst case: records in flight are bounded (maxInFlight); a commit beyond the
// bound drops its record and counts it, and once the backlog has drained the
// writer reports the count in one WARNING line (and on standard error).
//
// Lifecycle. The writer thread is started by the owner once the output is
// completely built (startWriter), and join() stops it after it has written
// every pending record; the most-derived destructor calls join() first, so
// the thread never sees a half-built or half-destroyed object.
#pragma once

#include "ice/handler-core/LogOutput.h"
#include "ice/handler-core/Logger.h"
#include "system/InterthreadMessagePool.h"
#include "system/ObjectPool.h"
#include "system/Prefetch.h"
#include "system/SharedBuffer.h"
#include "system/SystemException.h"
#include "system/Thread.h"
#include "threads/Condition.h"
#include "threads/Mutex.h"
#include "time/DateTime.h"
#include "time/TimeSpan.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Quarn
{
namespace Logging
{

template <typename LogTraitsT, std::size_t InitialCapacity> struct AsyncLogTraits
{
    using LogTraits = LogTraitsT;

    // A pooled record.
    struct AsyncLogEntry
    {
        using Owner = System::SafeInterthreadMessageOwner<AsyncLogEntry>;

        // An entry of the owner's pool (null: made outside a pool), whose
        // text has room for InitialCapacity characters.
        explicit AsyncLogEntry(boost::intrusive_ptr<Owner> entryOwner)
            : owner(std::move(entryOwner))
        {
            entry.text.reserve(InitialCapacity);
        }

        AsyncLogEntry(const AsyncLogEntry&) = delete;
        AsyncLogEntry& operator=(const AsyncLogEntry&) = delete;

        // Chains the entry in the pool's and the incoming buffer's lists.
        AsyncLogEntry* next = nullptr;
        // Keeps the pool's owner alive while the entry exists.
        boost::intrusive_ptr<Owner> owner;
        // The sort key: the record's time.
        Time::DateTime key;
        typename LogTraits::LogEntry entry;
    };

    using EntryPtr = System::pool_ptr<AsyncLogEntry, System::Pool<AsyncLogEntry>>;

    // True when a's key is earlier than b's.
    static bool compareEntries(const AsyncLogEntry* a, const AsyncLogEntry* b) noexcept { return a->key < b->key; }
};

// The enqueue side of an asynchronous output.
template <typename AsyncTraits> class GenericAsyncLogOutput
{
public:
    using EntryPtr = typename AsyncTraits::EntryPtr;

    GenericAsyncLogOutput() = default;
    GenericAsyncLogOutput(const GenericAsyncLogOutput&) = delete;
    GenericAsyncLogOutput& operator=(const GenericAsyncLogOutput&) = delete;

    // Hands the entry to the output, taking it out of the handle (an entry
    // the output refuses stays in the handle). Any thread.
    virtual void enqueue(EntryPtr& entry) = 0;
    virtual ~GenericAsyncLogOutput() = default;
};

// The writer: an asynchronous output with a fan-out list of outputs and the
// thread "AsyncLogOutput" that writes to them. The fan-out list is filled
// before the writer starts (in mode 0 it is not locked) or, in mode 1, under
// its mutex. `Event` is the writer's wake-up event (tests give their own).
template <typename AsyncTraits, typename Event = System::SemaphoreBasedEvent>
class GenericMulticastAsyncLogOutput : public GenericAsyncLogOutput<AsyncTraits>,
                                       public GenericMulticastLogOutput<typename AsyncTraits::LogTraits>,
                                       public System::Thread
{
    using LogTraits = typename AsyncTraits::LogTraits;

public:
    using AsyncLogEntry = typename AsyncTraits::AsyncLogEntry;
    using EntryPtr = typename AsyncTraits::EntryPtr;
    using LogEntry = typename LogTraits::LogEntry;

    // How long an entry is held for sorting, and the writer's longest wait.
    static constexpr int delay_ = 100;
    // Records in flight (committed, not yet written) beyond which commits are
    // dropped and counted.
    static constexpr std::size_t defaultMaxInFlight_ = std::size_t(1) << 20;

    // The writer is not started yet. `watch` is the clock of the age test:
    // the same clock as the logger's formatter.
    explicit GenericMulticastAsyncLogOutput(const DefaultWatch& watch, std::size_t maxInFlight = defaultMaxInFlight_,
        const std::set<int>& affinity = std::set<int>())
        : GenericMulticastLogOutput<LogTraits>(0)
        , System::Thread("AsyncLogOutput")
        , incoming_(true)
        , affinity_(affinity)
        , watch_(watch)
        , inFlightLimit_(maxInFlight)
    {
    }

    // Stops the writer if the most-derived destructor has not; entries still
    // in the incoming buffer (only those committed after the stop) are
    // deleted unwritten.
    ~GenericMulticastAsyncLogOutput() override { join(); }

    // Starts the writer thread; call once the object is completely built.
    // Throws SystemException "Cannot start thread 'AsyncLogOutput'".
    void startWriter() { System::Thread::start(System::Thread::Callback()); }

    // Adds the entry to the incoming buffer; any thread, lock-free. Beyond
    // the in-flight bound the entry stays in the handle and is counted as
    // dropped.
    void enqueue(EntryPtr& entry) override
    {
        // Relaxed: the count bounds memory, it orders nothing.
        if (inFlight_.fetch_add(1, std::memory_order_relaxed) >= inFlightLimit_)
        {
            inFlight_.fetch_sub(1, std::memory_order_relaxed);
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        incoming_.push(entry.release());
    }

    // Records reach this output through enqueue only.
    void write(const LogEntry&) override { }

    // Stops the writer after it has written every pending record, and waits
    // for it. Any thread, any number of times; the stop happens once.
    void join() override
    {
        Concurrency::MutexHold hold(joinMutex_);
        if (joined_)
            return;
        {
            Concurrency::MutexHold sleeping(sleepMutex_);
            stopRequested_.store(true, std::memory_order_release);
            sleepCondition_.signalAll();
        }
        incoming_.wake();
        System::Thread::join();
        joined_ = true;
    }

    const DefaultWatch& watch() const noexcept { return watch_; }
    // Records committed and not yet written (the writer takes those it
    // writes in one pass off the count when the pass ends).
    std::size_t inFlight() const noexcept { return inFlight_.load(std::memory_order_relaxed); }

protected:
    // The entries of the writer, ordered by key; entries with equal keys in
    // arrival order. A vector with a moving front, compacted in place, so
    // that a steady stream of records allocates nothing. Each key is kept
    // beside its entry, so that the search never reads the entries (which
    // the committing threads wrote last), and records arriving in time order
    // (almost all) are appended after one comparison.
    class SortedQueue
    {
    public:
        bool empty() const noexcept { return front_ == entries_.size(); }

        // Inserts in front of the first entry with a later key.
        void put(AsyncLogEntry* entry)
        {
            if (front_ == entries_.size() && front_ != 0)
            {
                entries_.clear();
                front_ = 0;
            }
            const Slot slot {entry->key, entry};
            if (front_ == entries_.size() || !(slot.key < entries_.back().key))
            {
                entries_.push_back(slot);
                return;
            }
            const auto position = std::upper_bound(entries_.begin() + static_cast<std::ptrdiff_t>(front_),
                entries_.end(), slot, [](const Slot& a, const Slot& b) { return a.key < b.key; });
            entries_.insert(position, slot);
        }

        AsyncLogEntry* front() const noexcept { return entries_[front_].entry; }
        const Time::DateTime& frontKey() const noexcept { return entries_[front_].key; }

        AsyncLogEntry* popFront() noexcept
        {
            AsyncLogEntry* entry = entries_[front_++].entry;
            if (front_ == entries_.size())
            {
                entries_.clear();
                front_ = 0;
            }
            else if (front_ >= s_compactAt && front_ * 2 >= entries_.size())
            {
                entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(front_));
                front_ = 0;
            }
            return entry;
        }

    private:
        static constexpr std::size_t s_compactAt = 1024;

        struct Slot
        {
            Time::DateTime key;
            AsyncLogEntry* entry;
        };

        std::vector<Slot> entries_;
        std::size_t front_ = 0;
    };

    // The writer thread's body.
    void run() override
    {
        if (!affinity_.empty())
            System::Thread::setAffinity(affinity_);
        SortedQueue queue;
        while (!stopRequested_.load(std::memory_order_acquire))
        {
            takeIncoming(queue);
            writeAged(queue);
            reportDropped(false);
            if (queue.empty())
            {
                // Idle: the first record to arrive wakes the writer.
                if (AsyncLogEntry* entry = waitForOne())
                    queue.put(entry);
            }
            else
            {
                // Records held: nothing can be written before the first is
                // due, so later ones wait in the incoming buffer and their
                // producers never have to wake the writer.
                sleepUntilDue(queue.frontKey());
            }
        }
        flushQueueAll(queue);
    }

    // Moves everything from the incoming buffer into the queue, then writes
    // every queued entry whatever its age.
    void flushQueueAll(SortedQueue& queue)
    {
        takeIncoming(queue);
        typename GenericMulticastLogOutput<LogTraits>::ReleasableLock lock(*this);
        {
            WrittenCount written(inFlight_);
            while (!queue.empty())
                writeEntry(queue.popFront(), written);
        }
        lock.release();
        reportDropped(true);
    }

private:
    // Takes every entry there is without waiting; false when there was none.
    bool takeIncoming(SortedQueue& queue)
    {
        AsyncLogEntry* entry = incoming_.popAll();
        if (entry == nullptr)
            return false;
        while (entry != nullptr)
        {
            AsyncLogEntry* next = entry->next;
            entry->next = nullptr;
            queue.put(entry);
            entry = next;
        }
        return true;
    }

    // One entry, waiting at most `delay` for it; null when none came. After a
    // failed wait the writer no longer waits on its event: it looks every
    // `delay` instead, and says so once.
    AsyncLogEntry* waitForOne()
    {
        if (!polling_)
        {
            try
            {
                return incoming_.pop(delay_);
            }
            catch (const std::exception& e)
            {
                polling_ = true;
                reportOnStandardError(std::string("AsyncLogOutput: ") + e.what()
                    + "; the writer looks for records every " + std::to_string(delay_) + " ms from now on.");
            }
        }
        sleepFor(Time::MillisecondSpan(delay_));
        return incoming_.tryPop();
    }

    // Sleeps until the entry stamped `key` is `delay` old on the watch (at
    // most `delay`, at least a millisecond), or until the stop.
    void sleepUntilDue(const Time::DateTime& key)
    {
        Time::TimeSpan remaining = key.sinceOrigin();
        remaining += Time::MillisecondSpan(delay_);
        remaining -= watch_.now().sinceOrigin();
        if (remaining <= Time::TimeSpan())
            return;
        const Time::TimeSpan longest = Time::MillisecondSpan(delay_);
        const Time::TimeSpan shortest = Time::MillisecondSpan(1);
        sleepFor(remaining > longest ? longest : remaining < shortest ? shortest : remaining);
    }

    void sleepFor(const Time::TimeSpan& span)
    {
        Concurrency::MutexHold sleeping(sleepMutex_);
        if (!stopRequested_.load(std::memory_order_acquire))
            sleepCondition_.wait(sleepMutex_, span);
    }

    // Writes, in key order, the entries at least `delay` old.
    void writeAged(SortedQueue& queue)
    {
        if (queue.empty())
            return;
        Time::DateTime now = watch_.now();
        const Time::TimeSpan delay = Time::MillisecondSpan(delay_);
        if (now.sinceOrigin() < delay)
            return;
        now -= delay;
        typename GenericMulticastLogOutput<LogTraits>::ReleasableLock lock(*this);
        WrittenCount written(inFlight_);
        while (!queue.empty() && !(now < queue.frontKey()))
            writeEntry(queue.popFront(), written);
    }

    // Takes the entries written in one pass off the in-flight count at once,
    // so that the count's cache line leaves the committing threads once per
    // pass, not once per record.
    class WrittenCount
    {
    public:
        explicit WrittenCount(std::atomic<std::size_t>& inFlight) noexcept
            : inFlight_(inFlight)
        {
        }
        ~WrittenCount()
        {
            if (count_ != 0)
                inFlight_.fetch_sub(count_, std::memory_order_relaxed);
        }
        WrittenCount(const WrittenCount&) = delete;
        WrittenCount& operator=(const WrittenCount&) = delete;

        void add() noexcept { ++count_; }

    private:
        std::atomic<std::size_t>& inFlight_;
        std::size_t count_ = 0;
    };

    void writeEntry(AsyncLogEntry* entry, WrittenCount& written)
    {
        EntryPtr back(entry);
        written.add();
        this->writeNoLock(entry->entry);
    }

    // Once records were dropped and the backlog is down to half the bound
    // (or at the final flush), tells how many: one line on standard error
    // and one WARNING line to the outputs.
    void reportDropped(bool final)
    {
        if (dropped_.load(std::memory_order_relaxed) == 0)
            return;
        if (!final && inFlight_.load(std::memory_order_relaxed) > inFlightLimit_ / 2)
            return;
        const std::size_t count = dropped_.exchange(0, std::memory_order_relaxed);
        const std::string text = std::to_string(count) + " log records were dropped: the log outputs did not keep up.";
        DefaultLogFormatter formatter(watch_, 256);
        formatter.setTimestamp(Time::DateTime());
        formatter.appendMsg(LogLevels::Warning, "AsyncLogOutput");
        formatter << text;
        formatter.finish();
        LogEntry entry;
        formatter.moveInto(entry);
        reportOnStandardError("AsyncLogOutput: " + text);
        typename GenericMulticastLogOutput<LogTraits>::ReleasableLock lock(*this);
        this->writeNoLock(entry);
    }

    static void reportOnStandardError(const std::string& text) noexcept
    {
        try
        {
            std::cerr << text << std::endl;
        }
        catch (...)
        {
            // Standard error itself failed: nowhere left to report.
        }
    }

    System::SharedBuffer<AsyncLogEntry, Event> incoming_;
    Concurrency::Mutex joinMutex_;
    // The writer's sleep while records are held, cut short by the stop.
    Concurrency::Mutex sleepMutex_;
    Concurrency::Condition sleepCondition_;
    const std::set<int> affinity_;
    const DefaultWatch watch_;
    const std::size_t inFlightLimit_;
    // Set once by join() (under sleepMutex_), read by the writer at each turn.
    std::atomic<bool> stopRequested_ {false};
    // Guarded by joinMutex_.
    bool joined_ = false;
    // Writer thread only.
    bool polling_ = false;
    // Committed and not yet written: producers add, the writer subtracts
    // after each pass. On a line of its own (with the rarely touched drop
    // count): committing threads write it at every record.
    alignas(64) std::atomic<std::size_t> inFlight_ {0};
    // Commits refused since the last report: producers add, the writer takes.
    std::atomic<std::size_t> dropped_ {0};
};

struct DefaultAsyncLoggerTraits
{
    using LogTraits = DefaultLogTraits;
    using Formatter = DefaultLogFormatter;
    using AsyncTraits = AsyncLogTraits<DefaultLogTraits, 1024>;
};

// A logger whose commit hands the line to an asynchronous output. The logger
// holds the output (the last holder: destroying the logger stops the writer
// after the pending records are written).
template <typename LoggerTraits>
class GenericAsyncLogger : public GenericBaseLogger<typename LoggerTraits::LogTraits, typename LoggerTraits::Formatter>
{
    using Base = GenericBaseLogger<typename LoggerTraits::LogTraits, typename LoggerTraits::Formatter>;

public:
    using Formatter = typename LoggerTraits::Formatter;
    using AsyncTraits = typename LoggerTraits::AsyncTraits;
    using AsyncLogEntry = typename AsyncTraits::AsyncLogEntry;
    using AsyncOutput = GenericAsyncLogOutput<AsyncTraits>;

    // Idle entries the pool keeps: as many as may be in flight, so that a
    // steady stream of records never makes the pool trim and re-create them.
    // (The output's default in-flight bound.)
    static constexpr std::size_t poolSize_ = std::size_t(1) << 20;

    GenericAsyncLogger(int mode, LogLevel level, const Formatter& formatter, std::shared_ptr<AsyncOutput> output,
        std::size_t poolSize = poolSize_)
        : Base(mode, level, formatter, nullptr)
        , output_(std::move(output))
        , pool_(poolSize)
    {
    }

    // The pool goes first (cached entries deleted, returned ones deleted from
    // then on), then the hold on the output.
    ~GenericAsyncLogger() override = default;

    AsyncOutput* asyncOutput() const noexcept { return output_.get(); }

protected:
    using Lock = typename Base::Lock;

    // Moves the finished line into a pooled entry, releases the lock and
    // enqueues the entry.
    void commitMsg(Formatter& formatter, Lock& lock) override
    {
        formatter.finish();
        typename AsyncTraits::EntryPtr entry = std::move(next_);
        if (!entry)
            entry = pool_.allocate();
        AsyncLogEntry& e = *entry;
        formatter.moveInto(e.entry);
        e.key = e.entry.time;
        // The buffer the formatter got back was last read by the writer
        // thread: fetch the start of it, to be written, for the next record.
        System::prefetchRangeForWrite(formatter.text().data(), s_prefetchBytes);
        // Likewise the entry of the next record, taken now.
        next_ = pool_.allocate();
        System::prefetchRangeForWrite(next_.get(), sizeof(AsyncLogEntry));
        lock.release();
        output_->enqueue(entry);
    }

    void cancelMsg(Formatter&, Lock&) noexcept override { }

private:
    // A typical line.
    static constexpr std::size_t s_prefetchBytes = 192;

    std::shared_ptr<AsyncOutput> output_;
    System::SafeInterthreadMessagePool<AsyncLogEntry> pool_;
    // The entry the next commit fills, taken one record ahead so that it is
    // in this thread's cache by then; given back first at destruction.
    typename AsyncTraits::EntryPtr next_;
};

}
}
