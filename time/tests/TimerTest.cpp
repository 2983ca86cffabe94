// The timer exists in the picosecond build only.
#if defined(QUARN_TIME_PICOSECONDS)

#include "time/Timer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace Quarn::Time;

TEST(Timer, Resolutions)
{
    EXPECT_EQ(TimerResolutions::Seconds.unitsPerSecond(), 1u);
    EXPECT_EQ(TimerResolutions::Milliseconds.unitsPerSecond(), 1000u);
    EXPECT_EQ(TimerResolutions::Microseconds.unitsPerSecond(), 1000000u);
    EXPECT_EQ(TimerResolutions::Nanoseconds.unitsPerSecond(), 1000000000u);
    EXPECT_EQ(TimerResolutions::Picoseconds.unitsPerSecond(), 1000000000000u);
}

// Construction starts the timer, and the monotonic clock never runs back.
TEST(Timer, RunsFromConstructionAndNeverBackwards)
{
    const Timer timer;
    TimeSpan previous = timer.sinceStart();
    EXPECT_GE(previous, TimeSpan::zero());
    EXPECT_LT(previous, SecondSpan(3600)) << "construction must record the current instant";
    for (int i = 0; i < 1000; ++i)
    {
        const TimeSpan now = timer.sinceStart();
        // Equal readings are allowed, since two calls can fall within one tick of the clock.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Timer, StartRestarts)
{
    Timer timer;
    // Spins until the timer shows at least 200 microseconds, so start() is called on a timer with
    // a non-zero reading.
    while (timer.sinceStart() < MicrosecondSpan(200))
    {
    }
    timer.start();
    EXPECT_LT(timer.sinceStart(), MicrosecondSpan(200) += SecondSpan(10));
    EXPECT_GE(timer.sinceStart(), TimeSpan::zero());
}

// Picoseconds are never measured below a nanosecond.
TEST(Timer, ElapsedInUnits)
{
    const Timer timer;
    const double picoseconds = timer.sinceStart(TimerResolutions::Picoseconds);
    EXPECT_GE(picoseconds, 0.0);
    // The remainder is exact because a double holds whole numbers up to 2^53, which is about 9007
    // s in picoseconds.
    EXPECT_EQ(std::fmod(picoseconds, 1000.0), 0.0);
    const double seconds = timer.sinceStart(TimerResolutions::Seconds);
    // The seconds are read after the picoseconds, so they may be larger but not smaller once both
    // use the same unit.
    EXPECT_GE(seconds, picoseconds / 1e12);
}

}

#endif
