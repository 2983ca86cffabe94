/*
 * Checks mutual exclusion, recursive holds and error reporting of the mutex. Attempts that must be
 * refused for a mutex held elsewhere run on a different thread from the holder, since ownership
 * belongs to a thread. Promises, futures and joins fix the order of steps, so no test depends on
 * sleeping. The failure cases run from a table that compares the error number and text.
 */
#include "threads/Mutex.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Quarn::Concurrency::Mutex;

// Runs f on another thread and returns its result.
bool onOtherThread(const std::function<bool()>& f)
{
    // The async policy guarantees a new thread. Run on the caller's thread, an attempt on a
    // recursive mutex it already holds would succeed and prove nothing.
    return std::async(std::launch::async, f).get();
}

TEST(Mutex, TryAcquireUnderContention)
{
    Mutex mutex;
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder(
        [&]
        {
            mutex.acquire();
            held.set_value();
            // Keeps the mutex held until the main thread has made its attempt. The release then
            // happens on the thread that acquired it.
            done.get_future().wait();
            mutex.release();
        });
    // Without this wait the attempt below could come before the holder has the mutex, and would
    // succeed.
    held.get_future().wait();
    EXPECT_FALSE(mutex.tryAcquire());
    done.set_value();
    holder.join();
    EXPECT_TRUE(mutex.tryAcquire());
    mutex.release();
}

TEST(Mutex, RecursiveMutexCountsItsHolds)
{
    Mutex mutex(Mutex::Recursive);
    EXPECT_EQ(static_cast<int>(Mutex::Recursive), 1);
    mutex.acquire();
    EXPECT_TRUE(mutex.tryAcquire());
    mutex.acquire();
    // Three holds are in place here: two from acquire and one from tryAcquire. A successful
    // tryAcquire counts like any other and needs its own release.
    EXPECT_FALSE(onOtherThread([&] { return mutex.tryAcquire(); }));
    mutex.release();
    mutex.release();
    // Two of the three holds are gone, so the mutex still belongs to this thread.
    EXPECT_FALSE(onOtherThread([&] { return mutex.tryAcquire(); })) << "one hold is left";
    mutex.release();
    EXPECT_TRUE(onOtherThread(
        [&]
        {
            // The attempt and its release stay in one lambda, because the thread that took the
            // mutex must also give it back before it ends.
            const bool taken = mutex.tryAcquire();
            if (taken)
                mutex.release();
            return taken;
        }));
}

TEST(Mutex, ExcludesConcurrentWriters)
{
    Mutex mutex;
    // A plain integer on purpose: if two threads were ever inside together, increments could be
    // lost and the total would fall short of 4 * 20000 = 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    // Even turns block and odd turns spin on tryAcquire, so both ways of taking
                    // the mutex compete with each other.
                    if (i % 2 == 0)
                    {
                        mutex.acquire();
                    }
                    else
                    {
                        while (!mutex.tryAcquire())
                            std::this_thread::yield();
                    }
                    ++counter;
                    mutex.release();
                }
            });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

// Failing system calls surface as Platform::Error with the number and text.
TEST(Mutex, SystemCallFailures)
{
    struct Case
    {
        const char* name;
        std::function<void()> action;
        int errorNumber;
        const char* message;
    };
    // Declared before the table because its lambdas capture these mutexes by reference.
    Mutex checking(Mutex::ErrorCheck);
    Mutex unowned(Mutex::ErrorCheck);
    const Case cases[]
        = { {"lock held by the caller",
                [&]
                {
                    checking.acquire();
                    try
                    {
                        checking.acquire();
                    }
                    catch (...)
                    {
                        // Gives back the first hold before passing the error on. Otherwise the
                        // acquire after the loop would meet a mutex its own thread still holds and
                        // fail with EDEADLK.
                        checking.release();
                        throw;
                    }
                },
                EDEADLK, "Cannot acquire mutex due to system call failure. "},
#if !defined(__SANITIZE_THREAD__)
              // ThreadSanitizer reports this deliberate misuse before the call fails.
              {"release of a mutex not held", [&] { unowned.release(); }, EPERM,
                  "Cannot release mutex due to system call failure. "},
#endif
              {"unknown kind", [] { Mutex bad(static_cast<Mutex::Type>(99)); }, EINVAL,
                  "Cannot set mutex type due to system call failure. "},
          };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            c.action();
            ADD_FAILURE() << "no exception";
        }
        catch (const Quarn::Platform::Error& e)
        {
            EXPECT_EQ(e.errorNumber(), c.errorNumber);
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // Busy is an answer, not a failure, also for the error-checking kind.
    checking.acquire();
    // The holder itself tries here. A blocking acquire in this state fails with EDEADLK, as the
    // first row shows, but the attempt just answers false.
    EXPECT_FALSE(checking.tryAcquire());
    checking.release();
}

}
