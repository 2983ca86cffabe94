// ControlThread: the handler's control thread ("HandlerControl"), which runs
// the handler's start, stop and restart commands one at a time, in the order
// asked, and tells the client every change of the handler's state, in the
// order the state word made them (internal).
//
// Commands are queued under mutex(), where the handler makes the decision
// that goes with each (whether a start is refused, which stop it follows),
// so the queue's order is the order of those decisions. A command runs with
// no lock of the handler held. The changes of state come from any thread
// (the sink of the lifecycle); the thread tells them between commands, and a
// command tells those made so far with deliver() at its own steps. Nothing
// waits for this thread but the client's own calls from outside every
// callback, and the destructor (the client's, or the teardown thread's for a
// handler destroyed from a callback).
//
// Thread safety: every operation may be called from any thread, unless
// said otherwise.
#pragma once

#include "ice/handler/HandlerLifecycle.h"

#include "ice/handler-core/Logger.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class ControlThread : public HandlerLifecycle::Sink
{
public:
    // Becomes the lifecycle's sink. The thread is not started.
    ControlThread(HandlerLifecycle& lifecycle, Logging::Logger* logger);
    // finish() must have returned.
    ~ControlThread();

    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

    // Starts the thread; throws Quarn::System::SystemException when it cannot.
    void begin();
    // Runs what is queued, tells what is left, ends the thread and joins it.
    // Not from the thread itself.
    void finish();

    // Guards the queue, and the handler's decisions that go with it.
    std::mutex& mutex() noexcept { return mutex_; }
    // Who waits for a command: told its end (or what it threw) once the
    // thread is idle again after it, so that a caller that has its answer
    // finds the handler idle. The failure passes from the thread to the
    // caller under the lock only, and the thread keeps no copy of it: every
    // later use of the exception is the caller's.
    class Completion
    {
    public:
        void finish(std::exception_ptr failure)
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::move(failure);
            finished_ = true;
            changed_.notify_all();
        }
        // Waits for finish(); throws what the command threw.
        void wait()
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return finished_; });
            std::exception_ptr failure = std::move(failure_);
            failure_ = nullptr;
            lock.unlock();
            if (failure)
                std::rethrow_exception(std::move(failure));
        }

    private:
        std::mutex mutex_;
        std::condition_variable changed_;
        bool finished_ = false;
        std::exception_ptr failure_;
    };
    using Done = std::shared_ptr<Completion>;
    // Queues a command; the caller holds mutex() (then calls wake()). What
    // it throws goes to `done`, or is logged when nobody waits.
    void pushLocked(std::function<void()> command, Done done = nullptr)
    {
        commands_.push_back(Command {std::move(command), std::move(done)});
    }
    // Wakes the thread, and the threads in settle() (a stop raised).
    void wake()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
        }
        wake_.notify_all();
    }
    // Counts in a caller that will wait for its command (await()), with
    // mutex() held as the command is queued: from then on the handler is not
    // freed before the caller is counted out.
    void enterLocked() noexcept { ++callers_; }
    // Waits for `done`, the end of the command the caller queued, counts the
    // caller out and throws what the command threw. The caller touches
    // nothing of the handler afterwards.
    void await(const Done& done);
    // Blocks until every caller counted in is counted out: before the handler
    // is freed, so that a start() or stop() whose command's callback
    // destroyed the handler still returns.
    void awaitCallers();
    // With mutex() held through `lock`: waits until `ready` (run under the
    // lock) holds, counted in as a caller meanwhile, so that the handler is
    // not freed under the waiting thread. Every step towards idleLocked()
    // wakes it, and so does wake(). Not from inside a callback: the thread
    // that would end the wait may be the caller's own.
    template <typename Ready> void waitLocked(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        ++callers_;
        wake_.wait(lock, ready);
        if (--callers_ == 0)
            wake_.notify_all();
    }
    // With mutex() held: nothing queued, nothing running, nothing left to
    // tell.
    bool idleLocked() const noexcept;

    // On this thread: tells the changes of state made so far, in order
    // (waits for a change whose maker has not handed it over yet). Elsewhere:
    // nothing.
    void deliver();
    // After a change of state, before the step that follows it, with no
    // lock of the handler held: on this thread deliver(); on another, waits
    // until the changes made so far have been told (the client heard them
    // before what follows), or a stop is requested (its teardown may be
    // waiting for the calling thread; the changes are still told, in order).
    void settle();
    bool onThisThread() const noexcept;

    // HandlerLifecycle::Sink.
    void stateChanged(std::uint32_t serial, const HandlerStateChange& change) override;

private:
    class Thread;
    struct Command
    {
        std::function<void()> run;
        Done done;
    };

    void loop();
    void logFailure(const char* what) const;

    HandlerLifecycle& lifecycle_;
    Logging::Logger* logger_;
    std::unique_ptr<Thread> thread_;
    std::mutex mutex_;
    // Signalled when a command, a change of state or the end is asked.
    std::condition_variable wake_;
    std::deque<Command> commands_;
    // The changes not told yet, by serial number.
    std::map<std::uint32_t, HandlerStateChange> changes_;
    // The serial number of the last change told (or being told), and of
    // the last whose call has returned.
    std::uint32_t told_ = 0;
    std::uint32_t returned_ = 0;
    // A change is being told, or a command runs.
    bool telling_ = false;
    bool running_ = false;
    // Callers counted in and not yet out.
    int callers_ = 0;
    bool quit_ = false;
};

}
}
}
}
