// A time-out for a benchmark's wait that has none of its own (a thread's
// join, a spin on another thread's progress): unless destroyed within
// `seconds`, it prints what was awaited and ends the process with 1, so a
// benchmark that stops progressing fails within a known time with a text
// instead of hanging its script.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace Quarn::Bench
{

class Watchdog
{
public:
    Watchdog(double seconds, std::string what)
        : thread_([this, seconds, what = std::move(what)] {
            std::unique_lock<std::mutex> hold(mutex_);
            const auto limit = std::chrono::duration<double>(seconds);
            if (!disarmed_.wait_for(hold, limit, [this] { return done_; }))
            {
                std::fprintf(stderr, "%s: not done within %.0f s; the benchmark stops here\n", what.c_str(), seconds);
                std::fflush(stderr);
                std::_Exit(1);
            }
        })
    {
    }

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            done_ = true;
        }
        disarmed_.notify_all();
        thread_.join();
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    // Last: it starts once the members it reads exist.
    std::thread thread_;
};

}
