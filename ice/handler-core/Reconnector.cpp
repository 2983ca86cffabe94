#include "ice/handler-core/Reconnector.h"

#include "foundation/Exception.h"
#include "system/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

using Logging::LogLevels;

namespace
{

const char* const s_emptyHandlerText = "Connection handler is empty. Please try to connect before reconnect request";
const char* const s_noAttemptsText = "There are no connection attempts left. Reconnect is failed";

// The reconnector whose loop runs on the calling thread, if any.
thread_local const void* s_loopOwner = nullptr;

class LoopMark
{
public:
    explicit LoopMark(const void* owner) noexcept
        : previous_(s_loopOwner)
    {
        s_loopOwner = owner;
    }
    ~LoopMark() { s_loopOwner = previous_; }
    LoopMark(const LoopMark&) = delete;
    LoopMark& operator=(const LoopMark&) = delete;

private:
    const void* previous_;
};

}

// Design note. `busy` counts the loops that run or are about to run (a
// request that starts the thread counts its loop before starting it). A loop
// decides to end, and uncounts itself, in one step under stateMutex, so a
// request either finds the loop counted (and the loop sees its `pending` at
// that step) or finds none and starts the thread itself, after joining the
// previous one if it is still finishing. No request is lost between the two.
class Reconnector::Impl : public System::Thread
{
public:
    Impl(Reconnector& owner, std::int32_t attempts, std::uint32_t waitSeconds, Logging::Logger* logger,
        const Logging::LogFacility* facility)
        : Thread("Reconnector thread", "Reconnector")
        , owner_(owner)
        , maxAttempts_(attempts)
        , attemptsLeft_(attempts)
        , waitSeconds_(waitSeconds)
        , logger_(logger)
        , facility_(facility)
    {
    }

    ~Impl() override
    {
        if (s_loopOwner != this)
            Thread::join();
    }

    void reconnect(const ConnectHandler& handler, bool firstAttempt)
    {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            pending_ = true;
            handler_ = handler;
        }
        if (!handler)
            throw DomainException(s_emptyHandlerText);
        std::lock_guard<std::mutex> run(runMutex_);
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            ++busy_;
        }
        LoopMark mark(this);
        bool counted = true;
        bool first = firstAttempt;
        try
        {
            bool go = goOn(counted);
            while (go)
            {
                reconnectCore(handler, first, false);
                first = false;
                go = goOnAfterTurn(counted);
            }
        }
        catch (...)
        {
            if (counted && endAfterFailure())
                startThread();
            throw;
        }
    }

    void reconnectRequest()
    {
        log(head(LogLevels::Trace) << "Reconnection request has been received");
        bool start = false;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            pending_ = true;
            if (busy_ == 0)
            {
                ++busy_;
                start = true;
            }
        }
        if (start)
            startThread();
    }

    void reset()
    {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            stopRequested_.store(true, std::memory_order_seq_cst);
        }
        waitCondition_.notify_all();
        if (s_loopOwner == this)
        {
            // A loop of this reconnector runs on this thread: it ends at its
            // next decision and restores the budget then. Requests made
            // after this call are kept.
            std::lock_guard<std::mutex> lock(stateMutex_);
            pending_ = false;
            resetRequested_ = true;
            return;
        }
        Thread::join();
        std::lock_guard<std::mutex> run(runMutex_);
        std::lock_guard<std::mutex> lock(stateMutex_);
        restore();
    }

    void interrupt()
    {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            stopRequested_.store(true, std::memory_order_seq_cst);
        }
        waitCondition_.notify_all();
    }

    void setTurnEndHook(const std::function<void()>& hook)
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        turnEndHook_ = hook;
    }

protected:
    void run() override
    {
        ConnectHandler operation;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            operation = handler_;
            if (!operation)
                --busy_;
        }
        if (!operation)
            throw DomainException(s_emptyHandlerText);
        std::lock_guard<std::mutex> run(runMutex_);
        LoopMark mark(this);
        bool counted = true;
        bool go = goOn(counted);
        while (go)
        {
            try
            {
                reconnectCore(operation, false, true);
            }
            catch (...)
            {
                if (counted)
                {
                    std::lock_guard<std::mutex> lock(stateMutex_);
                    endLoop();
                }
                return;
            }
            go = goOnAfterTurn(counted);
        }
    }

private:
    Logging::LogMsg head(Logging::LogLevel level) const noexcept
    {
        return facility_ != nullptr ? facility_->msg(level) : Logging::LogMsg(level, nullptr);
    }

    template <typename Chain> void log(const Chain& message)
    {
        if (logger_ != nullptr)
            logger_->log(message);
    }

    // Called with stateMutex held.
    void restore()
    {
        attemptsLeft_ = maxAttempts_;
        pending_ = false;
        resetRequested_ = false;
        stopRequested_.store(false, std::memory_order_seq_cst);
    }

    // Completes a reset made on the loop's own thread; called with
    // stateMutex held (and runMutex). Keeps the requests made since.
    void completeOwnReset()
    {
        if (!resetRequested_)
            return;
        const bool pending = pending_;
        restore();
        pending_ = pending;
    }

    // Uncounts the calling loop; called with stateMutex held (and runMutex).
    void endLoop()
    {
        --busy_;
        completeOwnReset();
    }

    // Whether the loop makes another turn; when not, the loop is uncounted
    // in the same step.
    bool goOn(bool& counted)
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        completeOwnReset();
        if (pending_ && !stopRequested_.load(std::memory_order_seq_cst))
            return true;
        endLoop();
        counted = false;
        return false;
    }

    bool goOnAfterTurn(bool& counted)
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            hook = turnEndHook_;
        }
        if (hook)
            hook();
        return goOn(counted);
    }

    // Uncounts a loop that ends by an exception; true when a request came in
    // meanwhile and no other loop will see it: the caller starts the thread.
    bool endAfterFailure()
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        endLoop();
        if (busy_ == 0 && pending_ && !stopRequested_.load(std::memory_order_seq_cst))
        {
            ++busy_;
            return true;
        }
        return false;
    }

    // Starts the thread for a loop already counted.
    void startThread()
    {
        // One start at a time: the thread base does not support concurrent
        // starts (one of them may wait for ever for its thread to begin).
        std::lock_guard<std::mutex> starting(startMutex_);
        // A thread that has just ended its loop may still be finishing.
        if (s_loopOwner != this)
            Thread::join();
        try
        {
            Thread::start(Thread::Callback());
        }
        catch (...)
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            --busy_;
            throw;
        }
    }

    void reconnectCore(const ConnectHandler& handler, bool first, bool swallow)
    {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            pending_ = false;
        }
        std::int32_t remaining = 0;
        try
        {
            if (!first)
            {
                std::int32_t left = 0;
                std::uint32_t waitSeconds = 0;
                {
                    std::lock_guard<std::mutex> lock(stateMutex_);
                    left = attemptsLeft_;
                    waitSeconds = waitSeconds_;
                }
                log(head(LogLevels::Trace) << "There are " << left << " reconnection attempts available");
                if (waitSeconds != 0)
                {
                    log(head(LogLevels::Trace) << "Waiting for " << waitSeconds << " seconds");
                    wait(waitSeconds);
                }
                if (stopRequested_.load(std::memory_order_seq_cst))
                    return;
                if (left == 0)
                {
                    log(head(LogLevels::Trace) << s_noAttemptsText);
                    throw DomainException(s_noAttemptsText);
                }
            }
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                remaining = attemptsLeft_;
                if (remaining > 0)
                    --attemptsLeft_;
            }
            log(head(LogLevels::Trace) << (first ? "Connecting..." : "Reconnecting..."));
            handler(owner_);
        }
        catch (const std::exception& e)
        {
            if (remaining == 0 && !swallow)
                throw;
            failed(e.what(), remaining);
        }
        catch (...)
        {
            if (remaining == 0 && !swallow)
                throw;
            failed("unknown exception", remaining);
        }
    }

    void failed(const char* text, std::int32_t remaining)
    {
        // A reset during the attempt cancels its repeat.
        if (remaining != 0)
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (!stopRequested_.load(std::memory_order_seq_cst))
                pending_ = true;
        }
        log(head(LogLevels::Error) << text << "\n    at " << "reconnectCore");
    }

    // Waits on the monotonic clock until the time has passed or a reset
    // comes.
    void wait(std::uint32_t waitSeconds)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(waitSeconds) * 1000);
        std::unique_lock<std::mutex> lock(stateMutex_);
        waitCondition_.wait_until(lock, deadline, [this] { return stopRequested_.load(std::memory_order_seq_cst); });
    }

    Reconnector& owner_;
    // Guards everything below but stopRequested_; never held while the
    // operation runs. Taken after runMutex_ when both are needed.
    std::mutex stateMutex_;
    // Held by a whole loop, so that loops never overlap.
    std::mutex runMutex_;
    std::condition_variable waitCondition_;
    // Serialises the starts of the thread.
    std::mutex startMutex_;
    ConnectHandler handler_;
    const std::int32_t maxAttempts_;
    std::int32_t attemptsLeft_;
    const std::uint32_t waitSeconds_;
    bool pending_ = false;
    int busy_ = 0;
    bool resetRequested_ = false;
    // Written by reset (any thread) and read by the loops without the lock;
    // set under stateMutex_ so that a wait cannot miss it.
    std::atomic<bool> stopRequested_ {false};
    Logging::Logger* logger_;
    const Logging::LogFacility* facility_;
    std::function<void()> turnEndHook_;
};

Reconnector::Reconnector(
    std::int32_t attempts, std::uint32_t waitSeconds, Logging::Logger* logger, const Logging::LogFacility* facility)
    : impl_(new Impl(*this, attempts, waitSeconds, logger, facility))
{
}

Reconnector::~Reconnector()
{
    try
    {
        impl_->reset();
    }
    catch (...)
    {
    }
}

void Reconnector::reconnect(const ConnectHandler& handler, bool firstAttempt)
{
    impl_->reconnect(handler, firstAttempt);
}

void Reconnector::reconnectRequest()
{
    impl_->reconnectRequest();
}

void Reconnector::reset()
{
    impl_->reset();
}

void Reconnector::interrupt()
{
    impl_->interrupt();
}

void Reconnector::setTurnEndHook(const std::function<void()>& hook)
{
    impl_->setTurnEndHook(hook);
}

}
}
}
