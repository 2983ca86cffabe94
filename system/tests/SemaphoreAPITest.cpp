/*
 * Runs SemaphoreAPI on a real POSIX semaphore, checking when acquire() gets a unit, which errno a
 * failure leaves, and that signals do not end a wait. A time-out of 0 tries once and -1 waits
 * without limit. Other negative values are deadlines already past, which still take a unit if one
 * is there.
 */
#include "system/SemaphoreAPI.h"

#include "system/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace
{

using Quarn::System::SemaphoreAPI;
using Quarn::System::Thread;

TEST(SemaphoreAPI, TimeOutConventions)
{
    sem_t semaphore;
    ASSERT_EQ(SemaphoreAPI::init(&semaphore, 0), 0);

    struct Case
    {
        const char* name;
        int units;        // posted before the call
        int milliseconds;
        bool taken;
        int error;        // errno when not taken
    };
    // Without a unit, 0 fails with EAGAIN but -5 with ETIMEDOUT, so errno tells a try from an
    // expired wait. INT_MIN takes the deadline arithmetic to the end of its range.
    const Case cases[] = {
        {"try on zero", 0, 0, false, EAGAIN},
        {"try with a unit", 1, 0, true, 0},
        {"past deadline on zero", 0, -5, false, ETIMEDOUT},
        {"past deadline with a unit", 1, -5, true, 0},
        {"most negative deadline", 0, INT_MIN, false, ETIMEDOUT},
        {"short wait on zero", 0, 10, false, ETIMEDOUT},
        {"wait with a unit", 1, 10, true, 0},
        {"wait forever with a unit", 1, -1, true, 0},
        {"a whole second and more", 1, 1500, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.units; ++i)
            ASSERT_EQ(SemaphoreAPI::release(&semaphore), 0);
        // Cleared so that a value left by an earlier case cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(SemaphoreAPI::acquire(&semaphore, c.milliseconds), c.taken);
        if (!c.taken)
        {
            EXPECT_EQ(errno, c.error);
        }
        // The cases share one semaphore, so a unit left here would let a later case on zero
        // succeed.
        EXPECT_FALSE(SemaphoreAPI::acquire(&semaphore, 0)) << "nothing left over";
    }
    EXPECT_EQ(SemaphoreAPI::destroy(&semaphore), 0);
}

std::atomic<int> s_signals {0};

void countSignal(int)
{
    s_signals.fetch_add(1, std::memory_order_relaxed);
}

TEST(SemaphoreAPI, WaitsResumeAfterSignalsAndWakeOnRelease)
{
    // Zeroed flags leave SA_RESTART off, so a signal interrupts the system wait and acquire() has
    // to resume it.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &countSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    s_signals = 0;

    sem_t semaphore;
    ASSERT_EQ(SemaphoreAPI::init(&semaphore, 0), 0);
    for (const int milliseconds : {-1, 60000})
    {
        SCOPED_TRACE(milliseconds);
        std::atomic<bool> waiting {false};
        std::atomic<bool> done {false};
        bool taken = false;
        std::thread waiter([&] {
            waiting = true;
            taken = SemaphoreAPI::acquire(&semaphore, milliseconds);
            done = true;
        });
        while (!waiting.load())
            Thread::yield();
        // Interrupt the wait a few times; it must go on waiting.
        for (int i = 0; i < 5; ++i)
        {
            ::pthread_kill(waiter.native_handle(), SIGUSR2);
            // waiting is set just before acquire(), so the first signal may come too early. The
            // pauses let later ones land inside the wait.
            Thread::sleep(2);
        }
        EXPECT_FALSE(done.load());
        SemaphoreAPI::release(&semaphore);
        waiter.join();
        // taken is a plain bool; join() makes the waiter's write visible here.
        EXPECT_TRUE(taken);
    }
    ::sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_GT(s_signals.load(), 0);
    SemaphoreAPI::destroy(&semaphore);
}

}
