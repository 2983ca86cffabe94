// ChannelLock: the lock of one channel, a plain mutex that knows the thread
// holding it.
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
    ChannelLock() = default;
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

    // Waits for the lock. Throws what Mutex::acquire throws.
    void acquire()
    {
        mutex_.acquire();
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    // The lock without waiting; false when another thread (or this one)
    // holds it.
    bool tryAcquire()
    {
        if (!mutex_.tryAcquire())
            return false;
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void release()
    {
        holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.release();
    }
    // Whether the calling thread holds the lock.
    bool held() const noexcept { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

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
    Concurrency::Mutex mutex_;
    // The thread that holds mutex_, none while it is free: written by that
    // thread right after it acquires and right before it releases; read by
    // any thread, which finds its own id there only while it is the holder.
    std::atomic<std::thread::id> holder_ {};
};

}
