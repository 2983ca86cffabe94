// ReceiverControl: how other threads change the feeds of a threaded
// ThreadedMulticastReceiver while its thread receives them.
//
// The receiving thread holds the feeds lock except while it is parked. A
// control call (change) takes the control lock, which serialises the control
// calls, raises the count of requests, signals the wake-up event so that a
// waiting pass ends, takes the feeds lock once the thread has parked, makes
// its change, and posts the park semaphore, which lets the thread go on; the
// thread serves each request between two passes (serve). Reads (inspect)
// take only the control lock. Before the thread runs and after it is joined
// (and always in direct mode) both run the caller's code at once.
//
// Thread safety: change, inspect and stop from any thread but the receiving
// one; serve on the receiving thread; started and stopped on the thread that
// starts and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore.h>

namespace Quarn
{
namespace System
{
class EventFdLock;
}

namespace Networking
{

class ReceiverControl
{
public:
    // wakeUp: the event that ends the receiving thread's wait. Throws
    // SystemException when the park semaphore cannot be made.
    explicit ReceiverControl(System::EventFdLock& wakeUp);
    ~ReceiverControl();

    ReceiverControl(const ReceiverControl&) = delete;
    ReceiverControl& operator=(const ReceiverControl&) = delete;

    // The thread has started, or has been joined.
    void started() noexcept { threadRunning_ = true; }
    void stopped() noexcept { threadRunning_ = false; }
    // Whether the receiving thread runs; never read by that thread, whose
    // creator sets it once the start has returned.
    bool threadRunning() const noexcept { return threadRunning_; }

    // Runs change() with the receiving thread parked, posting the park
    // semaphore and releasing the locks also when change() throws; at once
    // when no thread runs.
    template <typename Change> auto change(Change&& change) -> decltype(change())
    {
        if (!threadRunning_)
            return change();
        std::lock_guard<std::mutex> control(controlLock_);
        request();
        std::lock_guard<std::mutex> feeds(feedsLock_);
        struct Post
        {
            ReceiverControl& owner;
            ~Post() { owner.post(); }
        } post {*this};
        return change();
    }

    // Runs read() under the control lock while the thread runs.
    template <typename Read> auto inspect(Read&& read) const -> decltype(read())
    {
        if (!threadRunning_)
            return read();
        std::lock_guard<std::mutex> control(controlLock_);
        return read();
    }

    // Tells the receiving thread to end and runs release() with it parked
    // (the caller then joins it).
    template <typename Release> void stop(Release&& release)
    {
        std::lock_guard<std::mutex> control(controlLock_);
        stopping_.store(true, std::memory_order_release);
        request();
        std::lock_guard<std::mutex> feeds(feedsLock_);
        release();
        post();
    }

    // The receiving thread's loop: holding the feeds lock, runs pass() until
    // stop, parking for each control request between two passes.
    template <typename Pass> void serve(Pass&& pass)
    {
        std::unique_lock<std::mutex> feeds(feedsLock_);
        for (;;)
        {
            if (stopping_.load(std::memory_order_acquire))
                break;
            while (requests_.load(std::memory_order_acquire) != served_)
            {
                feeds.unlock();
                park();
                feeds.lock();
                ++served_;
            }
            pass();
        }
    }

private:
    // One more request, and the wake-up that ends a waiting pass.
    void request() noexcept;
    void post() noexcept;
    void park() noexcept;

    System::EventFdLock& wakeUp_;
    // Serialises the control calls of other threads.
    mutable std::mutex controlLock_;
    // Held by the receiving thread except while it is parked.
    std::mutex feedsLock_;
    // Posted once by each control call when its change is done.
    sem_t park_;
    // Set by stop, read by the receiving thread.
    std::atomic<bool> stopping_ {false};
    // Control requests issued: raised by control calls, read by the
    // receiving thread.
    std::atomic<std::uint64_t> requests_ {0};
    // Control requests let through; the receiving thread's own.
    std::uint64_t served_ = 0;
    // Whether the own thread runs: set by the constructing thread after the
    // start and cleared after the join; read by the callers of the control
    // operations, never by the receiving thread.
    bool threadRunning_ = false;
};

}
}
