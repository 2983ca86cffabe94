// CurrentThread exists in the picosecond build only.
#if defined(QUARN_TIME_PICOSECONDS)

#include "threads/CurrentThread.h"

#include "time/Timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <pthread.h>

namespace
{

using Quarn::Concurrency::CurrentThread;
using namespace Quarn::Time;

TEST(CurrentThread, IdIsTheOperatingSystemThreadId)
{
    EXPECT_EQ(CurrentThread::id(), static_cast<std::uint64_t>(pthread_self()));
    // The async policy forces a second thread; a deferred call would run on this one inside get()
    // and return the same id.
    const std::uint64_t other = std::async(std::launch::async, [] { return CurrentThread::id(); }).get();
    EXPECT_NE(other, CurrentThread::id());
}

TEST(CurrentThread, SleepsAtLeastTheSpan)
{
    // Started before the sleep, so the measured time covers all of it; starting later could
    // measure less than the span.
    Timer timer;
    CurrentThread::sleep(MillisecondSpan(5));
    EXPECT_GE(timer.sinceStart(), MillisecondSpan(5));
}

// A zero span yields; a negative one is no error. Neither may block.
TEST(CurrentThread, ZeroAndNegativeSpansReturn)
{
    const TimeSpan spans[] = {TimeSpan::zero(), SecondSpan(-1), TimeSpan::min(), PicosecondSpan(1)};
    for (const TimeSpan& span : spans)
    {
        Timer timer;
        CurrentThread::sleep(span);
        // A loose bound: it catches a call that blocks without failing on a slow machine.
        EXPECT_LT(timer.sinceStart(), SecondSpan(10));
    }
}

TEST(CurrentThread, SpinWaitsAtLeastTheSpan)
{
    Timer timer;
    CurrentThread::spinWait(MicrosecondSpan(300));
    EXPECT_GE(timer.sinceStart(), MicrosecondSpan(300));
    // These calls have nothing to measure; zero counts and negative spans pass simply by
    // returning.
    CurrentThread::spinWait(0ul);
    CurrentThread::spinWait(100ul);
    CurrentThread::spinWait(SecondSpan(-1));
}

}

#endif
