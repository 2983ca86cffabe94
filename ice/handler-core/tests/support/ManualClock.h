// ManualClock: a clock that stands still until the test moves it, and the
// watch (DefaultWatch) that reads it, so that log lines can be compared byte
// for byte. Thread-safe: a writer thread may read it while the test moves it.
#pragma once

#include "ice/handler-core/LogFormatter.h"
#include "time/DateTime.h"
#include "time/TimeSpan.h"

#include <mutex>

namespace Quarn
{
namespace Testing
{

class ManualClock
{
public:
    // 2024-03-05 06:07:08.009 unless told otherwise.
    ManualClock()
        : now_(2024, Time::Months::March, 5, 6, 7, 8, 9123456)
    {
    }

    explicit ManualClock(const Time::DateTime& start)
        : now_(start)
    {
    }

    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    Time::DateTime now() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }

    void set(const Time::DateTime& time)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = time;
    }

    void advance(const Time::TimeSpan& span)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += span;
    }

    // A watch reading this clock; the clock must outlive every copy.
    Logging::DefaultWatch watch() const
    {
        return Logging::DefaultWatch([this] { return now(); });
    }

private:
    mutable std::mutex mutex_;
    Time::DateTime now_;
};

}
}
