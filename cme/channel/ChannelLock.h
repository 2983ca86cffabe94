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
// gives the lock back. The handing thread sets a flag with an atomic
// read-modify-write, then tries the lock; every release gives the mutex
// back, then counts itself out of the lock with a compare-and-swap on the
// same word, which fails while the flag is up. The two writes to one word
// are ordered, so either the release finds the flag or the handing thread
// finds the mutex free: the work is never lost.
//
// The owner's destructor waits until every release has counted itself out
// (a releasing thread still reads the word after a thread waiting to destroy
// the channel may have taken the lock). A release counts itself in with a
// plain store, under the lock, so its cost beside the mutex's is that one
// compare-and-swap and the thread's count of locks held.
//
// Thread safety: any thread.
#pragma once

#include "threads/Mutex.h"

#include <atomic>
#include <cstdint>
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
        // Counted in before the mutex goes: the word is read after it, when
        // a thread waiting to destroy the channel may already hold the lock.
        // Only the holder writes the count, so no read-modify-write.
        entered_.store(entered_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        given();
        leave();
    }
    // Waits until every thread that released the lock has counted itself
    // out (it has given the mutex back, and reads the flag or runs the work
    // handed over): the owner's destructor calls it after it has held the
    // lock.
    void awaitReleases() const noexcept
    {
        while (state_.load(std::memory_order_acquire) / s_leftOne != entered_.load(std::memory_order_relaxed))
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
        // Raised with a read-modify-write of the word the releases count
        // themselves out on: either a release finds it, or the try below
        // finds the mutex that release gave back.
        state_.fetch_or(s_handed, std::memory_order_seq_cst);
        if (!mutex_.tryAcquire())
            return;
        taken();
        if ((state_.fetch_and(~s_handed, std::memory_order_acq_rel) & s_handed) != 0)
            work_(context_);
        // A counted release: it looks at the flag again after the mutex
        // went back, and a destructor waits for it to be done with the
        // word (the work may have ended the channel's run).
        release();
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
    // The lock, if free, and the work handed over, if still there; false
    // when another thread holds the lock (its release finds the flag).
    bool serveHanded() noexcept
    {
        if (!mutex_.tryAcquire())
            return false;
        taken();
        if ((state_.fetch_and(~s_handed, std::memory_order_acq_rel) & s_handed) != 0)
            work_(context_);
        given();
        return true;
    }
    // The end of a release, after the mutex went back: counts this thread
    // out, unless work was handed over meanwhile, which it runs first when
    // the lock is still free.
    void leave() noexcept
    {
        std::uint64_t state = state_.load(std::memory_order_relaxed);
        for (;;)
        {
            if ((state & s_handed) == 0)
            {
                // Fails, and looks again, when a hand-over came in between.
                if (state_.compare_exchange_weak(state, state + s_leftOne, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed))
                    return;
                continue;
            }
            if (!serveHanded())
            {
                state_.fetch_add(s_leftOne, std::memory_order_release);
                return;
            }
            state = state_.load(std::memory_order_relaxed);
        }
    }

    // The flag of work handed over, and one release counted out, in state_.
    static constexpr std::uint64_t s_handed = 1;
    static constexpr std::uint64_t s_leftOne = 2;

    Concurrency::Mutex mutex_;
    // The thread that holds mutex_, none while it is free: written by that
    // thread right after it acquires and right before it releases; read by
    // any thread, which finds its own id there only while it is the holder.
    std::atomic<std::thread::id> holder_ {};
    // The flag of work handed over and not yet run (the low bit), and the
    // releases counted out (the bits above): the flag is raised by handOver
    // (any thread) and lowered by the thread that runs the work, under the
    // lock; each release counts itself out after it gave the mutex back,
    // as its last access to the object. Read by every release, and by
    // awaitReleases().
    std::atomic<std::uint64_t> state_ {0};
    // The releases counted in: written by the holder, before it gives the
    // mutex back; read by awaitReleases().
    std::atomic<std::uint64_t> entered_ {0};
    Work work_ = nullptr;
    void* context_ = nullptr;
    // The channel locks the calling thread holds.
    static inline thread_local int heldByThread_ = 0;
};

}
