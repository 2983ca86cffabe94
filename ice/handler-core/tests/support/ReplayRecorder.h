// Test helpers of the log player: a recorder that writes every callback as
// one text line (and lets the test wait for a line, with a generous bound),
// and a manual clock whose waits either pass at once, moving the clock to
// their target, or block until the test moves the clock or the player
// cancels them. Thread-safe.
#pragma once

#include "ice/handler-core/LogPlayerClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn
{
namespace Testing
{

class ReplayRecorder
{
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    std::size_t count(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

    // True once the line was recorded; false after the bound.
    bool waitFor(const std::string& line, std::chrono::milliseconds bound = std::chrono::seconds(20)) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(
            lock, bound, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

    // Waits until `line` was added `times` times.
    bool waitUntilCount(const std::string& line, std::size_t times,
        std::chrono::milliseconds bound = std::chrono::seconds(20)) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >= times;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class ManualPlayerClock : public HandlerCore::Common::LogPlayerClock
{
public:
    // Starts at startNs. With autoAdvance, every wait records
    // "wait <ms> ms" (the time it would last) and moves the clock to its
    // target; without, it blocks.
    ManualPlayerClock(ReplayRecorder& recorder, bool autoAdvance, std::int64_t startNs = 1797238800000000000)
        : recorder_(recorder)
        , autoAdvance_(autoAdvance)
        , now_(startNs)
    {
    }

    std::int64_t nowNs() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }

    void waitUntil(std::int64_t targetNs, const std::function<bool()>& cancelled) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (targetNs > now_)
        {
            const std::int64_t ns = targetNs - now_;
            recorder_.add("wait " + std::to_string(ns / 1000000) + (ns % 1000000 != 0 ? "+" : "") + " ms");
        }
        if (autoAdvance_)
        {
            now_ = std::max(now_, targetNs);
            return;
        }
        ++sleepers_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return cancelled() || now_ >= targetNs; });
        --sleepers_;
    }

    void wake() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }

    void advance(std::int64_t ns)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += ns;
        changed_.notify_all();
    }

    // True once a wait is blocked on this clock; false after the bound.
    bool waitForSleeper(std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return sleepers_ > 0; });
    }

private:
    ReplayRecorder& recorder_;
    const bool autoAdvance_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t now_;
    int sleepers_ = 0;
};

}
}
