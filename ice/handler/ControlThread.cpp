/*
 * Runs queued commands and reports state changes on one thread, with the queue, the pending
 * changes and the counters all guarded by one mutex and signalled through one condition variable.
 * Changes are stored by serial number because they may arrive out of order, and are told by
 * counting up from the last one told. Each command has the pending changes told before and after
 * it, and its caller is released last. Shutting down drains both commands and changes before the
 * join.
 */
#include "ice/handler/ControlThread.h"

#include "system/Thread.h"

#include <exception>
#include <string>
#include <utility>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

// The control thread running on the calling thread, if any.
thread_local const ControlThread* s_current = nullptr;

}

class ControlThread::Thread : public System::Thread
{
public:
    explicit Thread(ControlThread& owner)
        : System::Thread("HandlerControl")
        , owner_(owner)
    {
    }

protected:
    void run() override
    {
        // Set per thread, so onThisThread() needs no lock and also tells the control threads of
        // two handlers apart.
        s_current = &owner_;
        owner_.loop();
        s_current = nullptr;
    }

private:
    ControlThread& owner_;
};

ControlThread::ControlThread(HandlerLifecycle& lifecycle, Logging::Logger* logger)
    : lifecycle_(lifecycle)
    , logger_(logger)
{
    lifecycle_.setSink(this);
}

ControlThread::~ControlThread() = default;

void ControlThread::begin()
{
    // The member is assigned only once start() has returned: if it throws, thread_ stays null and
    // finish() returns at once instead of joining.
    std::unique_ptr<Thread> thread(new Thread(*this));
    thread->start(System::Thread::Callback());
    thread_ = std::move(thread);
}

void ControlThread::finish()
{
    if (!thread_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_->join();
    thread_.reset();
}

void ControlThread::await(const Done& done)
{
    // The failure is held until the caller has been counted out. Thrown straight from the wait, it
    // would leave callers_ above zero and awaitCallers() blocked.
    std::exception_ptr failure;
    try
    {
        done->wait();
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    {
        // Notified under the lock: once it is released, the handler may be
        // gone.
        std::lock_guard<std::mutex> lock(mutex_);
        if (--callers_ == 0)
            wake_.notify_all();
    }
    if (failure)
        std::rethrow_exception(std::move(failure));
}

void ControlThread::awaitCallers()
{
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return callers_ == 0; });
}

bool ControlThread::idleLocked() const noexcept
{
    // The serial comparison covers a change already numbered whose stateChanged() call has not
    // arrived yet: changes_ is empty then, but told_ lags behind.
    return commands_.empty() && !running_ && !telling_ && changes_.empty() && told_ == lifecycle_.serial();
}

bool ControlThread::onThisThread() const noexcept
{
    return s_current == this;
}

void ControlThread::stateChanged(std::uint32_t serial, const HandlerStateChange& change)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changes_.emplace(serial, change);
    }
    wake_.notify_all();
}

void ControlThread::deliver()
{
    if (!onThisThread())
        return;
    // Read once, so a change made while telling is left to a later call. With told_ at 4 and last
    // at 6, an early 6 stays in the map until 5 has come and been told.
    const std::uint32_t last = lifecycle_.serial();
    std::unique_lock<std::mutex> lock(mutex_);
    while (told_ != last)
    {
        const std::uint32_t next = told_ + 1;
        wake_.wait(lock, [&] { return changes_.count(next) != 0; });
        const auto found = changes_.find(next);
        const HandlerStateChange change = found->second;
        changes_.erase(found);
        told_ = next;
        telling_ = true;
        lock.unlock();
        try
        {
            lifecycle_.tell(change);
        }
        catch (...)
        {
            // A failing log line: the client's own call never throws here.
        }
        lock.lock();
        telling_ = false;
        returned_ = next;
        wake_.notify_all();
    }
}

void ControlThread::settle()
{
    if (onThisThread())
    {
        deliver();
        return;
    }
    const std::uint32_t last = lifecycle_.serial();
    std::unique_lock<std::mutex> lock(mutex_);
    // Tests returned_, not told_, because told_ advances before the client's call begins. The
    // signed difference survives wrap-around: with last at 0xFFFFFFFF and returned_ at 1 it is 2,
    // so the wait ends.
    wake_.wait(
        lock, [&] { return static_cast<std::int32_t>(returned_ - last) >= 0 || lifecycle_.stopRequested() || quit_; });
}

void ControlThread::loop()
{
    for (;;)
    {
        Command command;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock,
                [this] { return !commands_.empty() || !changes_.empty() || told_ != lifecycle_.serial() || quit_; });
            // Reached with nothing left to do only when quit_ is set, so a request to end never
            // drops queued work.
            if (commands_.empty() && changes_.empty() && told_ == lifecycle_.serial())
                return;
            if (!commands_.empty())
            {
                command = std::move(commands_.front());
                commands_.pop_front();
                running_ = true;
            }
        }
        // What was changed before the command is told before it.
        deliver();
        // A wake-up for a change alone takes no command, so run is empty here.
        if (!command.run)
            continue;
        std::exception_ptr failure;
        try
        {
            command.run();
        }
        catch (const std::exception& e)
        {
            failure = std::current_exception();
            if (!command.done)
                logFailure(e.what());
        }
        catch (...)
        {
            failure = std::current_exception();
            if (!command.done)
                logFailure("Unknown error");
        }
        // Tells what the command itself changed before its caller is released.
        deliver();
        {
            // Idle again, unless more is queued: a caller in waitLocked()
            // looks.
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
            wake_.notify_all();
        }
        if (command.done)
            command.done->finish(std::move(failure));
    }
}

void ControlThread::logFailure(const char* what) const
{
    try
    {
        if (logger_ != nullptr)
            logger_->log(Logging::LogMsg(Logging::LogLevels::Error, nullptr)
                << "Error in HandlerControl::run(): '" << what << "'.");
    }
    catch (...)
    {
    }
}

}
}
}
}
