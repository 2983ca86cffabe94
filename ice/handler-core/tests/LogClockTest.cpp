#include "ice/handler-core/LogClock.h"

#include "time/Clocks.h"
#include "time/TimeSpan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Quarn::Logging::LogClock;
using Quarn::Time::DateTime;
using Quarn::Time::TimeSpan;

// Far below the milliseconds a log line prints, far above what the counter's
// extrapolation may be off by.
const TimeSpan s_tolerance = Quarn::Time::MicrosecondSpan(100);

struct Case
{
    const char* name;
    DateTime (*clock)();
    DateTime (*reference)();
};

const Case s_cases[] = {
    {"utc", &LogClock::utcNow, &Quarn::Time::Accurate::utcNow},
    {"local", &LogClock::now, &Quarn::Time::Accurate::now},
};

// Reads the clock between two reference readings for `span` (long enough for
// the counter's rate to be measured and used), and returns the failures as
// text: a read outside the reference readings by more than the tolerance, or
// a read earlier than the one before.
std::string track(const Case& c, std::chrono::milliseconds span)
{
    std::string failures;
    DateTime previous;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end && failures.size() < 1000)
    {
        DateTime before = c.reference();
        const DateTime read = c.clock();
        DateTime after = c.reference();
        before -= s_tolerance;
        after += s_tolerance;
        if (read < before || after < read)
            failures += "outside the reference readings; ";
        if (read < previous)
            failures += "earlier than the read before; ";
        previous = read;
    }
    return failures;
}

TEST(LogClockTest, TracksTheRealtimeClockAndNeverGoesBack)
{
    for (const Case& c : s_cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(track(c, std::chrono::milliseconds(60)), "");
    }
}

TEST(LogClockTest, ThreadsReadingAtOnceEachTrackTheClock)
{
    // Threads anchor on their own and may finish the rate measurement
    // together.
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < failures.size(); ++i)
        threads.emplace_back([&failures, i] { failures[i] = track(s_cases[i % 2], std::chrono::milliseconds(60)); });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < failures.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(failures[i], "");
    }
}

}
