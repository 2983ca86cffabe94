// ChannelLock: the lock of one channel: one atomic word of its own (the
// lock, its sleepers, and the work another thread, or a callback of the
// channel, leaves to its holder) beside the id of the thread holding it.
//
// Feed engine workers take it without waiting (tryAcquire) before they
// deliver anything of the channel's feeds; start, stop, a replay and the
// destructor take it for a scope (Hold). Every listener callback runs on the
// thread that holds it, and a callback may call back into the channel: a
// Hold made on the holding thread takes nothing. Nothing ever locks twice,
// so the lock needs no recursion.
//
// A thread that holds one channel's lock (a callback's thread) must never
// wait for another's: the other's holder may be a callback waiting for the
// first. So such a thread hands its work over (handOver): one
// compare-and-swap raises the handed bit of the word and, when the lock is
// free, takes it too, and the work runs right there; otherwise the holder
// runs it, at the next packet it delivers (serveHanded, between datagrams)
// or as it lets the lock go. The word also carries the lock bit, so a
// release gives the lock back with one compare-and-swap that fails while
// the handed bit is up: either the release finds the work, or the handing
// thread finds the lock free. The work is never lost; after its swap the
// handing thread reads nothing of a lock it did not take, and a release
// nothing of the object (a thread waiting to destroy the channel may take
// the lock at once), beyond the wake of a sleeping waiter by the word's
// address, which touches no memory.
//
// A channel destroyed from a callback is doomed (doom): the doomed bit goes
// up with the handed bit, the handed work tears the run down, and the last
// holder, as it lets the lock go, keeps it and runs the bound destruction
// instead: the lock is never given back, and the owner is gone once release
// returns.
//
// A waiting take spins a little, then sleeps on the word (a futex), with a
// bit that tells the release to wake it.
//
// Thread safety: any thread.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define QUARN_CHANNEL_LOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARN_CHANNEL_LOCK_TSAN 1
#endif
#endif
#if defined(QUARN_CHANNEL_LOCK_TSAN)
#include <sanitizer/tsan_interface.h>
// ThreadSanitizer is told of the lock as of a mutex: it checks its use and
// the order locks are taken in, as it does for the system's mutexes. A take
// that never waits (tryAcquire, a hand-over's take of a free lock, the lock
// kept by a release that found work or a sleeper) is told as a try-lock,
// which orders nothing. A callback's thread takes a running channel's lock
// only that way (a stop, a destruction); told as a wait, it would pair with
// the one waiting take a callback makes the other way round (the start or
// replay of a stopped channel, held at most by a thread letting it go) into
// an inversion no thread can ever wait in.
#define QUARN_CHANNEL_LOCK_TELL(...) __VA_ARGS__
#else
#define QUARN_CHANNEL_LOCK_TELL(...)
#endif

namespace Quarn::CME::Telq
{

class ChannelLock
{
public:
    // What handed-over work and the destruction of a doomed owner run,
    // with the context bound with them. Must not throw.
    using Work = void (*)(void* context) noexcept;

    ChannelLock() noexcept { QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_create(this, 0)); }
    ~ChannelLock() { QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_destroy(this, 0)); }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

    // The work handOver() leaves to the holder, and the destruction of a
    // doomed owner; bound once, before the lock is shared.
    void bindHandedWork(Work work, void* context) noexcept
    {
        work_ = work;
        context_ = context;
    }
    void bindDestruction(Work destroy) noexcept { destroy_ = destroy; }

    // Waits for the lock.
    void acquire() noexcept
    {
        QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_pre_lock(this, 0));
        std::uint32_t word = word_.load(std::memory_order_relaxed);
        std::uint32_t wake = 0;
        for (int spins = 0;;)
        {
            if ((word & s_locked) == 0)
            {
                // A thread that slept takes it marked: others may sleep too.
                if (word_.compare_exchange_weak(word, word | s_locked | wake, std::memory_order_acquire,
                                                std::memory_order_relaxed))
                    break;
                continue;
            }
            if (spins < s_spins)
            {
                ++spins;
                pause();
                word = word_.load(std::memory_order_relaxed);
                continue;
            }
            if ((word & s_waiters) == 0
                && !word_.compare_exchange_weak(word, word | s_waiters, std::memory_order_relaxed))
                continue;
            futex(FUTEX_WAIT_PRIVATE, word | s_waiters);
            wake = s_waiters;
            word = word_.load(std::memory_order_relaxed);
        }
        taken();
        QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_post_lock(this, 0, 0));
    }
    // The lock without waiting; false when another thread (or this one)
    // holds it.
    bool tryAcquire() noexcept
    {
        // Swapped from the usual word (free, nothing handed, nobody asleep)
        // without reading it first.
        return take(0);
    }
    // Runs the work handed over meanwhile, if any, then gives the lock back;
    // a doomed lock is kept, and its owner destroyed.
    void release() noexcept
    {
        // The usual word (held, nothing handed, nobody asleep) swapped
        // without reading it first; anything else takes the long way.
        given();
        QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_pre_unlock(this, 0));
        std::uint32_t word = s_locked;
        if (word_.compare_exchange_strong(word, 0, std::memory_order_release, std::memory_order_relaxed))
        {
            QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_post_unlock(this, 0));
            return;
        }
        kept();
        releaseSlowly();
    }
    // Whether the calling thread holds the lock.
    bool held() const noexcept { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // Whether the calling thread holds the lock of any channel: it runs
    // inside a channel's frames (a callback, a start, a stop), and must not
    // wait for another channel's lock.
    static bool anyHeld() noexcept { return heldByThread_ > 0; }

    // Leaves the bound work to the lock's holder, never waiting. When the
    // lock is free, this thread takes it and runs the work right here (with
    // whatever the work raises) before it returns; when another thread
    // holds it, it returns at once, and that thread runs the work at its
    // next packet or as it lets the lock go. A second hand-over before the
    // work ran is the same one.
    void handOver() noexcept { hand(s_handed); }
    // handOver, for the owner's end: the work runs as a hand-over's does,
    // and the thread that lets the lock go last destroys the owner (this
    // thread, when the lock was free) instead of giving it back.
    void doom() noexcept { hand(s_handed | s_doomed); }
    // Whether work was handed over and waits for the holder: read by the
    // holder between the packets it delivers.
    bool handed() const noexcept { return (word_.load(std::memory_order_relaxed) & s_handed) != 0; }
    // The holder runs the work handed over, if still there.
    void serveHanded() noexcept
    {
        if ((word_.fetch_and(~s_handed, std::memory_order_acq_rel) & s_handed) != 0)
            work_(context_);
    }
    // Whether the owner is doomed (doom).
    bool doomed() const noexcept { return (word_.load(std::memory_order_acquire) & s_doomed) != 0; }
    // The word and the bit handed() reads, for a reader that holds the lock
    // and cannot see this class (the feed engine's receivers).
    const std::atomic<std::uint32_t>& word() const noexcept { return word_; }
    static constexpr std::uint32_t handedBit = 4;

    // The lock for a scope, unless the calling thread holds it already.
    class Hold
    {
    public:
        explicit Hold(ChannelLock& lock) noexcept : lock_(lock), taken_(!lock.held())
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
    // The release with work handed over, the owner doomed or a thread
    // asleep on the word.
    void releaseSlowly() noexcept
    {
        for (;;)
        {
            // Acquired: a doom read here, whose thread may have touched the
            // owner just before, is the last news of it before its end.
            std::uint32_t word = word_.load(std::memory_order_acquire);
            if ((word & s_handed) != 0)
            {
                serveHanded();
                continue;
            }
            given();
            QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_pre_unlock(this, 0));
            if ((word & s_doomed) != 0)
            {
                QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_post_unlock(this, 0));
                destroy_(context_);
                return;
            }
            // Fails when a hand-over came in since the load: looked at again.
            if (word_.compare_exchange_strong(word, word & ~(s_locked | s_waiters), std::memory_order_release,
                                              std::memory_order_relaxed))
            {
                QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_post_unlock(this, 0));
                if ((word & s_waiters) != 0)
                    futex(FUTEX_WAKE_PRIVATE, INT_MAX);
                return;
            }
            kept();
        }
    }
    // The lock still held after a release's swap failed, told as taken
    // again; the lock bit never went down, so nothing was waited for.
    void kept() noexcept
    {
        QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_post_unlock(this, 0); __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
                                __tsan_mutex_post_lock(this, __tsan_mutex_try_lock, 0));
        taken();
    }
    // Takes the lock found free in `word` (the caller's last read of it);
    // false when another thread took it first.
    bool take(std::uint32_t word) noexcept
    {
        QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_pre_lock(this, __tsan_mutex_try_lock));
        do
        {
            if (word_.compare_exchange_weak(word, word | s_locked, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            {
                taken();
                QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_post_lock(this, __tsan_mutex_try_lock, 0));
                return true;
            }
        } while ((word & s_locked) == 0);
        QUARN_CHANNEL_LOCK_TELL(
            __tsan_mutex_post_lock(this, __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0));
        return false;
    }
    void hand(std::uint32_t bits) noexcept
    {
        // One swap of the word every release swaps too: the bits go up on a
        // held lock, whose holder's release finds them, or up together with
        // the lock bit, taken here. Never the bits first and the take after:
        // in between, a holder could find a doom and destroy the owner.
        std::uint32_t word = word_.load(std::memory_order_relaxed);
        // The lock bit is set either way: held, it stays; free, it is taken.
        // Told to ThreadSanitizer only once taken: the swap is what orders
        // this thread's work before the holder's, and a swap inside a told
        // take would go unseen.
        while (!word_.compare_exchange_weak(word, word | bits | s_locked, std::memory_order_acq_rel,
                                            std::memory_order_relaxed))
        {
        }
        if ((word & s_locked) != 0)
            return;
        QUARN_CHANNEL_LOCK_TELL(__tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
                                __tsan_mutex_post_lock(this, __tsan_mutex_try_lock, 0));
        taken();
        release();
    }
    void taken() noexcept
    {
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        ++heldByThread_;
    }
    void given() noexcept
    {
        --heldByThread_;
        holder_.store(std::thread::id(), std::memory_order_relaxed);
    }
    void futex(int operation, std::uint32_t value) noexcept
    {
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), operation, value, nullptr, nullptr, 0);
    }
    static void pause() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    // The bits of word_.
    static constexpr std::uint32_t s_locked = 1;
    // A thread sleeps on the word, or did: the release wakes them all.
    static constexpr std::uint32_t s_waiters = 2;
    static constexpr std::uint32_t s_handed = handedBit;
    static constexpr std::uint32_t s_doomed = 8;
    static constexpr int s_spins = 100;

    // The lock, the sleepers, the work handed over and not yet run, and the
    // owner's doom: the lock bit is raised by the taking thread and lowered
    // by the holder's release; the handed bit raised by any thread and
    // lowered by the holder that runs the work; the doomed bit raised once.
    std::atomic<std::uint32_t> word_ {0};
    // The thread that holds the lock, none while it is free: written by that
    // thread right after it takes and right before it gives back; read by
    // any thread, which finds its own id there only while it is the holder.
    std::atomic<std::thread::id> holder_ {};
    Work work_ = nullptr;
    Work destroy_ = nullptr;
    void* context_ = nullptr;
    // The channel locks the calling thread holds.
    static inline thread_local int heldByThread_ = 0;
};

}

#undef QUARN_CHANNEL_LOCK_TELL
#undef QUARN_CHANNEL_LOCK_TSAN
