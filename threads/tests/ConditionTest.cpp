/*
 * Runs condition waits against a real mutex: timeouts that nobody signals, a signal that ends a
 * wait with a very long timeout, and a broadcast to four waiters. In the tests with waiter
 * threads, the shared flags change under the mutex before the signal, and waiters recheck them in
 * a loop. A signal sent before a waiter arrives, or a spurious wakeup, therefore does no harm.
 */
#include "threads/Condition.h"

#include "threads/Mutex.h"
#include "time/TimeSpan.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

using Quarn::Concurrency::Condition;
using Quarn::Concurrency::Mutex;
using namespace Quarn::Time;

TEST(Condition, TimedWaitWithoutSignalRunsOut)
{
    struct Case
    {
        const char* name;
        TimeSpan timeout;
    };
    const Case cases[] = {
        {"zero", TimeSpan::zero()},
        {"negative", SecondSpan(-5)},
        {"smallest", NanosecondSpan(1)},
        {"short", MillisecondSpan(20)},
        {"the most negative span", TimeSpan::min()},
    };
    Mutex mutex;
    Condition condition;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        mutex.acquire();
        EXPECT_FALSE(condition.wait(mutex, c.timeout));
        // The mutex is held again on return.
        std::thread other([&] { EXPECT_FALSE(mutex.tryAcquire()); });
        // Joined before the release, so the other thread's attempt falls while this thread still
        // holds the mutex.
        other.join();
        mutex.release();
    }
}

// A waiter woken by a signal returns true; the longest timeouts, up to
// TimeSpan::max(), must not overflow the deadline.
TEST(Condition, TimedWaitWokenBySignal)
{
    const TimeSpan timeouts[] = {SecondSpan(60), DaySpan(2147483647), TimeSpan::max()};
    for (const TimeSpan& timeout : timeouts)
    {
        SCOPED_TRACE(timeout.totalSeconds());
        Mutex mutex;
        Condition condition;
        bool ready = false;
        // Starts true so that the loop can be entered. It also stays true when the waiter gets the
        // mutex only after ready was set and never waits at all.
        bool woken = true;
        std::thread waiter(
            [&]
            {
                mutex.acquire();
                // A timeout ends the loop as well as the flag does. If a huge timeout gave a
                // deadline in the past, the wait would return false and the check on woken would
                // fail.
                while (!ready && woken)
                    woken = condition.wait(mutex, timeout);
                mutex.release();
            });
        mutex.acquire();
        ready = true;
        condition.signalAll();
        mutex.release();
        waiter.join();
        EXPECT_TRUE(ready);
        EXPECT_TRUE(woken);
    }
}

TEST(Condition, SignalAllWakesEveryWaiter)
{
    Mutex mutex;
    Condition condition;
    bool go = false;
    int waiting = 0;
    int woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
    {
        waiters.emplace_back(
            [&]
            {
                mutex.acquire();
                ++waiting;
                // The main thread and the earlier waiters share this condition. Waking just one
                // could pick a waiter instead of the main thread, which is the one that needs the
                // new count.
                condition.signalAll();
                while (!go)
                    condition.wait(mutex);
                ++woken;
                mutex.release();
            });
    }
    mutex.acquire();
    // A waiter keeps the mutex from its increment until its wait lets go of it. Seeing 4 here thus
    // means that all four have reached the wait before go is set.
    while (waiting < 4)
        condition.wait(mutex);
    go = true;
    condition.signalAll();
    mutex.release();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(woken, 4);
}

}
