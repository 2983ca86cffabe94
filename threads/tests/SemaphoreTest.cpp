// The semaphore exists in the picosecond build only.
#if defined(QUARN_TIME_PICOSECONDS)

#include "threads/Semaphore.h"

#include "foundation/Exception.h"
#include "time/TimeSpan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Quarn::Concurrency::Semaphore;
using namespace Quarn::Time;

TEST(Semaphore, TimedAcquire)
{
    struct Case
    {
        const char* name;
        unsigned count;
        TimeSpan timeout;
        bool taken;
    };
    const Case cases[] = {
        {"zero span, no unit", 0, TimeSpan::zero(), false},
        {"zero span, one unit", 1, TimeSpan::zero(), true},
        {"negative span, one unit", 1, SecondSpan(-1), true},
        {"negative span, no unit", 0, MillisecondSpan(-1), false},
        {"short span, no unit", 0, MillisecondSpan(20), false},
        {"long span, one unit", 1, SecondSpan(60), true},
        {"largest span, one unit", 1, TimeSpan::max(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Semaphore semaphore(c.count);
        EXPECT_EQ(semaphore.acquire(c.timeout), c.taken);
        // A row starts with 0 or 1 unit. A successful acquire uses up the one unit and a failed
        // one had none to take, so the count is 0 either way.
        EXPECT_FALSE(semaphore.tryAcquire()) << "no unit may be left";
    }
}

TEST(Semaphore, ReleaseOfSeveralUnits)
{
    Semaphore semaphore(0);
    semaphore.release(0);
    EXPECT_FALSE(semaphore.tryAcquire());
    semaphore.release(3);
    EXPECT_TRUE(semaphore.tryAcquire());
    EXPECT_TRUE(semaphore.tryAcquire());
    EXPECT_TRUE(semaphore.tryAcquire());
    EXPECT_FALSE(semaphore.tryAcquire());
}

TEST(Semaphore, TryAcquireUnderContentionTakesEachUnitOnce)
{
    Semaphore semaphore(0);
    std::atomic<int> taken {0};
    std::atomic<bool> go {false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                // Holds the threads back until the units are posted, so that they start competing
                // at about the same time.
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                for (int i = 0; i < 5000; ++i)
                {
                    if (semaphore.tryAcquire())
                        taken.fetch_add(1, std::memory_order_relaxed);
                }
            });
    }
    // 100 units meet 4 * 5000 = 20000 attempts. Even one thread alone makes more attempts than
    // there are units, so none should be left over and none may be counted twice.
    semaphore.release(100);
    go.store(true, std::memory_order_release);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 100);
    EXPECT_FALSE(semaphore.tryAcquire());
}

// The units a producer posts are taken by waiting consumers, and what the
// producer wrote before posting is visible to the consumer after taking.
TEST(Semaphore, HandsOverBetweenThreads)
{
    // The two semaphores pass one slot back and forth: empty starts at 1 because the slot is free,
    // filled at 0 because nothing has been written yet.
    Semaphore filled(0);
    Semaphore empty(1);
    // Not atomic: only the order set by the two semaphores keeps the producer's write and the
    // consumer's read apart.
    int slot = 0;
    long sum = 0;
    std::thread consumer(
        [&]
        {
            for (int i = 0; i < 1000; ++i)
            {
                // Alternates the untimed and the timed form, so both are tested for making the
                // producer's write visible.
                if (i % 2 == 0)
                    filled.acquire();
                else
                    ASSERT_TRUE(filled.acquire(SecondSpan(60)));
                sum += slot;
                empty.release(1);
            }
        });
    for (int i = 1; i <= 1000; ++i)
    {
        ASSERT_TRUE(empty.acquire(SecondSpan(60)));
        // Written before the post; the other way round, the consumer could read the previous
        // value.
        slot = i;
        filled.release(1);
    }
    consumer.join();
    // 1 + 2 + ... + 1000 = 1000 * 1001 / 2 = 500500, so a value lost or read twice would normally
    // change the sum.
    EXPECT_EQ(sum, 500500);
}

// An empty handler is needed: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt the wait at all.
void ignoreSignal(int) { }

// A signal delivered to a waiting thread must not end its wait: the timed
// wait goes on to its deadline or its unit, the untimed one to its unit.
TEST(Semaphore, SignalsDoNotInterruptWaits)
{
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = &ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the wait sees EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    Semaphore semaphore(0);
    // -1 while the waiter runs, 1 when the timed wait ran out as expected, 0 when it took a unit,
    // 2 when an exception came out.
    std::atomic<int> outcome {-1};
    std::atomic<bool> waiting {false};
    std::string error;
    std::thread waiter(
        [&]
        {
            waiting.store(true);
            // An exception leaving a thread function would terminate the process, so its text is
            // handed to the main thread, which reads it after the join.
            try
            {
                const bool timedOut = !semaphore.acquire(MillisecondSpan(200));
                semaphore.acquire();
                outcome.store(timedOut ? 1 : 0);
            }
            catch (const std::exception& e)
            {
                error = e.what();
                outcome.store(2);
            }
        });
    while (!waiting.load())
        std::this_thread::yield();
    // Keep signalling through the timed wait and into the untimed one.
    for (int i = 0; i < 40 && outcome.load() == -1; ++i)
    {
        // Up to 40 rounds of at least 10 ms make 400 ms or more, twice the 200 ms timed wait, so
        // signals also reach the untimed one. The thread is not joined yet, which keeps its handle
        // valid.
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Posted only after the signalling. A unit posted during the timed wait would be taken there,
    // and the untimed acquire would then block for good.
    semaphore.release(1);
    waiter.join();
    // Restored only after the join, when no more signals are sent to the waiter.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(outcome.load(), 1) << "the timed wait runs out, then the untimed one takes the unit";
}

TEST(Semaphore, CountBeyondTheSystemLimitFails)
{
    try
    {
        // The largest 32-bit value lies above the system's limit for a semaphore count, so
        // initialization fails with EINVAL and the constructor throws.
        Semaphore semaphore(4294967295u);
        FAIL() << "no exception";
    }
    catch (const Quarn::Platform::Error& e)
    {
        EXPECT_EQ(e.errorNumber(), EINVAL);
        EXPECT_EQ(e.message(), "Cannot allocate system resource (semaphore). ");
    }
}

}

#endif
