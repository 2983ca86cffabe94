// ChannelLock: the lock of one channel, a plain mutex that knows the thread
// holding it, with one piece of work that another thread can hand to its
// holder.
//
// Feed engine workers take it without waiting (tryAcquire) before they
// deliver anything of the channel's feeds; start, stop, a replay and
// selectInstruments take it for a scope (Hold). Every listener callback runs
// on the thread that holds it, and a callback may call back into the
// channel (stop, or selectInstruments while an instrument recovery reports
// its end): a Hold made on the holding thread takes nothing, and the work
// runs right there, under the hold the callback already runs in. A stop
// there tears the run down and sets the halt flag; the processing path
// checks that flag after every callback and unwinds to the worker, which
// releases the lock. Nothing ever locks twice, so the mutex needs no
// recursion.
//
// A thread that holds one channel's lock (a callback's thread) must never
// wait for another's: the other's holder may be a callback waiting for the
// first. So such a thread hands its work over (handOver): the work runs at
// once when the lock is free, otherwise on the holder's thread as soon as it
// gives the lock back. The handing thread sets a flag, then tries the lock;
// every release gives the mutex back, then reads the flag; a full fence sits
// between the write and the read on both sides, so one of them always finds
// the other's and the work is never lost. Its cost on every release: the
// fence, a load and the count of threads inside release(), which the
// owner's destructor waits for.
//
// Thread safety: any thread.
#pragma once

#include "threads/Mutex.h"

#include <atomic>
#include <thread>

namespace Quarn::CME::Telq
{

class ChannelLock
{
public:
    // What a handed-over piece of work runs, under the lock, with the
    // context bound with it. Must not throw.
    using Work = void (*)(void* context) noexcept;

    ChannelLock() = default;
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

    // The work handOver() hands to the holder; bound once, before the lock
    // is shared.
    void bindHandedWork(Work work, void* context) noexcept
    {
        work_ = work;
        context_ = context;
    }

    // Waits for the lock. Throws what Mutex::acquire throws.
    void acquire()
    {
        mutex_.acquire();
        taken();
    }
    // The lock without waiting; false when another thread (or this one)
    // holds it.
    bool tryAcquire()
    {
        if (!mutex_.tryAcquire())
            return false;
        taken();
        return true;
    }
    // Gives the lock back, then runs the work handed over meanwhile, if
    // any, under the lock once more.
    void release()
    {
        // Counted before the mutex goes: the flag is read after it, when a
        // thread waiting to destroy the channel may already hold the lock.
        releasing_.fetch_add(1, std::memory_order_relaxed);
        given();
        serveHandedWork();
        releasing_.fetch_sub(1, std::memory_order_release);
    }
    // Waits until no thread is still inside release() (it has given the
    // mutex back, and reads the flag or runs the work handed over): the
    // owner's destructor calls it after it has held the lock.
    void awaitReleases() const noexcept
    {
        while (releasing_.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
    }
    // Whether the calling thread holds the lock.
    bool held() const noexcept { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // Whether the calling thread holds the lock of any channel: it runs
    // inside a channel's frames (a callback, a start, a stop), and must not
    // wait for another channel's lock.
    static bool anyHeld() noexcept { return heldByThread_ > 0; }

    // The bound work, run under the lock: now on the calling thread when the
    // lock is free, else by the thread that holds it, as it gives the lock
    // back. Returns at once either way; never waits. A second hand-over
    // before the work ran is the same one.
    void handOver() noexcept
    {
        handed_.store(true, std::memory_order_relaxed);
        serveHandedWork();
    }

    // The lock for a scope, unless the calling thread holds it already.
    class Hold
    {
    public:
        explicit Hold(ChannelLock& lock) : lock_(lock), taken_(!lock.held())
        {
            if (taken_)
                lock_.acquire();
        }
        ~Hold()
        {
            if (taken_)
                lock_.release();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        ChannelLock& lock_;
        bool taken_;
    };

private:
    void taken() noexcept
    {
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        ++heldByThread_;
    }
    void given()
    {
        --heldByThread_;
        holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.release();
    }
    void serveHandedWork() noexcept
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        while (handed_.load(std::memory_order_relaxed))
        {
            // Held elsewhere: its holder finds the flag as it gives it back.
            if (!mutex_.tryAcquire())
                return;
            taken();
            if (handed_.exchange(false, std::memory_order_acq_rel))
                work_(context_);
            given();
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }
    }

    Concurrency::Mutex mutex_;
    // The thread that holds mutex_, none while it is free: written by that
    // thread right after it acquires and right before it releases; read by
    // any thread, which finds its own id there only while it is the holder.
    std::atomic<std::thread::id> holder_ {};
    // Work handed over and not yet run: set by handOver (any thread),
    // cleared by the thread that runs it, under the lock; read by every
    // thread that gives the lock back.
    std::atomic<bool> handed_ {false};
    // The threads inside release(): counted by each, under the lock, before
    // it gives the mutex back, and uncounted by it as its last access to the
    // object; read by awaitReleases().
    std::atomic<int> releasing_ {0};
    Work work_ = nullptr;
    void* context_ = nullptr;
    // The channel locks the calling thread holds.
    static inline thread_local int heldByThread_ = 0;
};

}
