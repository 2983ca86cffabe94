// AsyncThreads: the handler's library threads of one run each (an
// asynchronous stop or restart, a start that waits for an earlier one),
// kept until joined (internal).
//
// Thread safety: run and joinAll may be called from any thread, a run's own
// body included (joinAll then must not be: a thread cannot join itself).
#pragma once

#include "ice/handler-core/Logger.h"

#include "system/Thread.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class AsyncThreads
{
public:
    AsyncThreads() = default;
    AsyncThreads(const AsyncThreads&) = delete;
    AsyncThreads& operator=(const AsyncThreads&) = delete;

    // Runs `body` on a new thread named `name`. A failure is logged at Error
    // as "Error in <name>::run(): '<what>'." ('Unknown error' for anything
    // but a std::exception), never thrown out of the thread. Threads that
    // have finished are joined here, so the list stays short.
    void run(const char* name, std::function<void()> body, Logging::Logger* logger)
    {
        std::unique_ptr<Thread> thread(new Thread(name, std::move(body), logger));
        Thread& started = *thread;
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();)
            if ((*it)->finished())
            {
                (*it)->join();
                it = threads_.erase(it);
            }
            else
                ++it;
        threads_.push_back(std::move(thread));
        started.start(System::Thread::Callback());
    }

    // Joins every thread, those that the joined ones started included.
    void joinAll()
    {
        for (;;)
        {
            std::vector<std::unique_ptr<Thread>> threads;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty())
                return;
            for (auto& thread : threads)
                thread->join();
        }
    }

private:
    class Thread : public System::Thread
    {
    public:
        Thread(const char* name, std::function<void()> body, Logging::Logger* logger)
            : System::Thread(name)
            , name_(name)
            , body_(std::move(body))
            , logger_(logger)
        {
        }

        bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }

    protected:
        void run() override
        {
            try
            {
                body_();
            }
            catch (const std::exception& e)
            {
                report(e.what());
            }
            catch (...)
            {
                report("Unknown error");
            }
            finished_.store(true, std::memory_order_release);
        }

    private:
        void report(const char* text) noexcept
        {
            try
            {
                if (logger_ != nullptr)
                    logger_->log(Logging::LogMsg(Logging::LogLevels::Error, nullptr)
                        << "Error in " << name_ << "::run(): '" << text << "'.");
            }
            catch (...)
            {
            }
        }

        std::string name_;
        std::function<void()> body_;
        Logging::Logger* logger_;
        // Written by the thread at its end; read by the owner that reaps it.
        std::atomic<bool> finished_ {false};
    };

    // Guards threads_.
    std::mutex mutex_;
    // The threads not yet joined.
    std::vector<std::unique_ptr<Thread>> threads_;
};

}
}
}
}
