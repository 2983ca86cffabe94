// Handler::Implementation::AsyncThread: a library thread of one run (an
// asynchronous stop or restart) of the handler (internal).
#pragma once

#include "ice/handler/HandlerImpl.h"

#include "system/Thread.h"

#include <atomic>
#include <exception>
#include <functional>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// A library thread of one run (an asynchronous stop or restart); failures are
// logged, never thrown out of the thread.
class Handler::Implementation::AsyncThread : public System::Thread
{
public:
    AsyncThread(const char* name, std::function<void()> body, Logging::Logger* logger)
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

}
}
}
}
