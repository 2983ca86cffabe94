#include "system/Thread.h"

#include "foundation/Exception.h"
#include "system/SystemException.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace
{

using Quarn::System::SystemException;
using Quarn::System::Thread;
using Quarn::Testing::Gate;

// Runs a function as its body and records what the body saw.
class FunctionThread : public Thread
{
public:
    explicit FunctionThread(const std::string& name, std::function<void()> body = {})
        : Thread(name)
        , body_(std::move(body))
    {
    }
    FunctionThread(const std::string& name, const std::string& systemName)
        : Thread(name, systemName)
    {
    }

    ~FunctionThread() override { join(); }

    std::atomic<int> runs {0};
    std::atomic<std::uint64_t> ranOn {0};
    std::string shownName;

protected:
    void run() override
    {
        ranOn = Thread::self();
        char buffer[17] = {};
        ::prctl(PR_GET_NAME, buffer);
        shownName = buffer;
        ++runs;
        if (body_)
            body_();
    }

private:
    std::function<void()> body_;
};

// The text of the SystemException that `action` throws, or "no exception".
std::string systemExceptionText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const SystemException& e)
    {
        return e.what();
    }
    return "no exception";
}

// Runs `body` on a thread of its own, so that affinity and policy changes
// leave the test runner's thread alone.
void onOwnThread(const std::function<void()>& body)
{
    std::thread worker(body);
    worker.join();
}

TEST(Thread, RunsOnItsOwnThreadAndJoins)
{
    FunctionThread never("Never");
    never.join(); // never started: returns at once

    FunctionThread thread("Worker");
    thread.start({});
    thread.join();
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_NE(thread.ranOn.load(), Thread::self());
    EXPECT_EQ(thread.ranOn.load(), thread.id());
    EXPECT_EQ(Thread::self(), static_cast<std::uint64_t>(::pthread_self()));

    // A finished thread starts again, as a new system thread.
    thread.start({});
    thread.join();
    EXPECT_EQ(thread.runs.load(), 2);
    EXPECT_EQ(thread.ranOn.load(), thread.id());
    thread.join();
}

TEST(Thread, StartReturnsOnceTheThreadRunsAndIgnoresASecondStart)
{
    Gate release;
    std::atomic<bool> entered {false};
    FunctionThread thread("Gated", [&] {
        entered = true;
        release.wait();
    });
    Gate firstDone;
    std::atomic<int> firstCalls {0};
    std::atomic<int> secondCalls {0};
    thread.start([&] {
        ++firstCalls;
        firstDone.open();
    });
    EXPECT_NE(thread.id(), 0u);

    // Running: no second system thread, and the running thread keeps the
    // callback it started with.
    thread.start([&] { ++secondCalls; });
    release.open();
    thread.join();
    firstDone.wait();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_EQ(firstCalls.load(), 1);
    EXPECT_EQ(secondCalls.load(), 0);

    // Many joiners are all released.
    Gate third;
    FunctionThread joined("Joined", [&] { third.wait(); });
    joined.start({});
    std::thread a([&] { joined.join(); });
    std::thread b([&] { joined.join(); });
    third.open();
    a.join();
    b.join();
    EXPECT_EQ(joined.runs.load(), 1);
}

// Starts racing on one object: a thread that ends before its starter wakes
// lets the next start create another, and every starter must still return.
TEST(Thread, ConcurrentStartsAllReturn)
{
    FunctionThread thread("Racing");
    constexpr int starters = 4;
    constexpr int startsEach = 300;
    std::atomic<int> returned {0};
    std::vector<std::thread> workers;
    for (int i = 0; i < starters; ++i)
        workers.emplace_back([&] {
            for (int n = 0; n < startsEach; ++n)
            {
                thread.start({});
                ++returned;
            }
        });
    for (auto& worker : workers)
        worker.join();
    thread.join();
    EXPECT_EQ(returned.load(), starters * startsEach);
    EXPECT_GE(thread.runs.load(), 1);
    EXPECT_LE(thread.runs.load(), starters * startsEach);
}

TEST(Thread, Names)
{
    struct Case
    {
        const char* name;
        std::string given;
        // The system name given with it; none when empty.
        std::string system;
        std::string shown;
    };
    const Case cases[] = {
        {"short", "Tarnwell", "", "Tarnwell"},
        {"exactly fifteen", "ABCDEFGHIJKLMNO", "", "ABCDEFGHIJKLMNO"},
        {"a long name with a system name", "ThreadedMulticastReceiver thread", "McastReceiver", "McastReceiver"},
        {"a system name of exactly fifteen", "FeedEngineWorkingThread", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FunctionThread thread(c.given, c.system);
        EXPECT_EQ(thread.name(), c.given);
        EXPECT_EQ(thread.systemName(), c.shown);
        EXPECT_EQ(thread.toString(), "Thread " + c.given);
        thread.start({});
        thread.join();
        EXPECT_EQ(thread.shownName, c.shown);
    }

    // A new name reaches the system at the next start.
    FunctionThread renamed("Before");
    renamed.start({});
    renamed.join();
    renamed.setName("After");
    EXPECT_EQ(renamed.name(), "After");
    EXPECT_EQ(renamed.toString(), "Thread After");
    EXPECT_EQ(renamed.shownName, "Before");
    renamed.start({});
    renamed.join();
    EXPECT_EQ(renamed.shownName, "After");

    // Unless the thread has a system name of its own, which stays.
    FunctionThread kept("A name longer than fifteen", "Kept");
    kept.setName("Another name longer than fifteen");
    EXPECT_EQ(kept.systemName(), "Kept");
    kept.start({});
    kept.join();
    EXPECT_EQ(kept.shownName, "Kept");
}

// A name the system would cut to its first 15 characters is refused, so that
// no two threads' names can end up the same there.
TEST(Thread, SystemNamesLongerThanTheSystemKeepsAreRefused)
{
    struct Case
    {
        const char* name;
        std::string given;
        std::string system;
        std::string refused;
    };
    const Case cases[] = {
        {"a long name without a system name", "ThreadedMulticastReceiver thread", "",
         "ThreadedMulticastReceiver thread"},
        {"a name of sixteen", "ABCDEFGHIJKLMNOP", "", "ABCDEFGHIJKLMNOP"},
        {"a system name of sixteen", "Worker", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            FunctionThread thread(c.given, c.system);
            ADD_FAILURE() << "no exception";
        }
        catch (const Quarn::BadArgumentException& e)
        {
            EXPECT_EQ("Bad argument systemName=" + c.refused + ". A thread's system name has at most 15 characters",
                      e.message());
        }
    }

    // A new name that would stand for the system name: refused, nothing changed.
    FunctionThread renamed("Short");
    EXPECT_THROW(renamed.setName("ABCDEFGHIJKLMNOP"), Quarn::BadArgumentException);
    EXPECT_EQ(renamed.name(), "Short");
    EXPECT_EQ(renamed.systemName(), "Short");
}

TEST(Thread, EscapingExceptionIsReportedAndTheThreadFinishes)
{
    struct Case
    {
        const char* name;
        std::function<void()> body;
        std::string firstLine;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("feed socket closed"); }, "feed socket closed"},
        {"other exception", [] { throw 42; }, "Unhandled exception"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FunctionThread thread("Thrower", c.body);
        Gate finished;
        testing::internal::CaptureStderr();
        thread.start([&] { finished.open(); });
        thread.join();
        const std::string report = testing::internal::GetCapturedStderr();
        finished.wait();
        EXPECT_EQ(report,
            c.firstLine + "\n    at Quarn::System::Thread::run\n    at Quarn::System::Thread::execute\n"
                          "    at thread 'Thrower' (id=" + std::to_string(thread.id()) + ")\n");
    }

    // An exception from the completion callback is dropped.
    FunctionThread quiet("Quiet");
    Gate called;
    testing::internal::CaptureStderr();
    quiet.start([&] {
        called.open();
        throw std::runtime_error("ignored");
    });
    quiet.join();
    called.wait();
    quiet.start({}); // the thread is still usable
    quiet.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quiet.runs.load(), 2);
}

// Deletes itself as the last step of its run, as the asynchronous stop and
// restart threads do.
class SelfDeletingThread : public Thread
{
public:
    explicit SelfDeletingThread(std::atomic<int>& deleted)
        : Thread("SelfDeleting")
        , deleted_(deleted)
    {
    }
    ~SelfDeletingThread() override { ++deleted_; }

protected:
    void run() override { delete this; }

private:
    std::atomic<int>& deleted_;
};

TEST(Thread, ThreadThatDeletesItselfIsSafe)
{
    // Regression: start() once reached into the object after the thread could
    // have deleted it. Many rounds give the race every chance.
    constexpr int rounds = 200;
    std::atomic<int> deleted {0};
    std::atomic<int> completions {0};
    for (int i = 0; i < rounds; ++i)
    {
        auto* thread = new SelfDeletingThread(deleted);
        thread->start([&] { ++completions; });
    }
    while (completions.load() < rounds)
        Thread::yield();
    EXPECT_EQ(deleted.load(), rounds);
}

TEST(Thread, Sleeps)
{
    Thread::sleep(0);
    Thread::sleep(1);
    Thread::sleepMicrosec(0);
    Thread::sleepMicrosec(1500);
    Thread::sleepNanosec(0);
    Thread::sleepNanosec(999999999 / 1000);

    struct Case
    {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    const std::string invalid = " : Invalid argument : System error code = 22";
    const Case cases[] = {
        {"negative milliseconds", [] { Thread::sleep(-1); }, "Thread::sleep( -1) failed" + invalid},
        {"negative microseconds", [] { Thread::sleepMicrosec(-1); }, "Thread::sleepMicrosec( -1) failed" + invalid},
        {"a whole second of nanoseconds", [] { Thread::sleepNanosec(1000000000); },
            "Thread::sleepNanosec( 1000000000) failed" + invalid},
        {"negative nanoseconds", [] { Thread::sleepNanosec(-5); }, "Thread::sleepNanosec( -5) failed" + invalid},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(systemExceptionText(c.call), c.text);
    }
}

std::atomic<int> s_threadSignals {0};

void countThreadSignal(int)
{
    s_threadSignals.fetch_add(1, std::memory_order_relaxed);
}

TEST(Thread, SleepInterruptedBySignalSleepsOnForTheRest)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &countThreadSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    s_threadSignals = 0;

    std::atomic<bool> sleeping {false};
    std::atomic<bool> done {false};
    std::string failure;
    std::chrono::steady_clock::duration slept {};
    std::thread sleeper([&] {
        sleeping = true;
        const auto start = std::chrono::steady_clock::now();
        try
        {
            Thread::sleep(150);
        }
        catch (const SystemException& e)
        {
            failure = e.what();
        }
        slept = std::chrono::steady_clock::now() - start;
        done = true;
    });
    while (!sleeping.load())
        Thread::yield();
    while (!done.load())
    {
        ::pthread_kill(sleeper.native_handle(), SIGUSR1);
        Thread::sleep(5);
    }
    sleeper.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(failure, "");
    EXPECT_GT(s_threadSignals.load(), 0);
    // Interruptions must not shorten the sleep.
    EXPECT_GE(slept, std::chrono::milliseconds(150));
}

TEST(Thread, SpinWaitMicro)
{
    // Regression: a first pass shorter than the clock can see made the
    // calibration divide by zero.
    for (const int us : {-5, 0, 1, 2, 10, 100})
        Thread::spinWaitMicro(us);
    const auto start = std::chrono::steady_clock::now();
    Thread::spinWaitMicro(2000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2000));
}

cpu_set_t currentAffinity()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ::sched_getaffinity(0, sizeof mask, &mask);
    return mask;
}

TEST(Thread, AffinityToCpuZero)
{
    onOwnThread([] {
        const cpu_set_t before = currentAffinity();
        Thread::setAffinity(std::set<int> {}); // changes nothing
        cpu_set_t after = currentAffinity();
        EXPECT_TRUE(CPU_EQUAL(&before, &after));

        Thread::setAffinity(0);
        after = currentAffinity();
        EXPECT_EQ(CPU_COUNT(&after), 1);
        EXPECT_TRUE(CPU_ISSET(0, &after));
        EXPECT_EQ(Thread::currentProcessorNumber(), 0);

        // Numbers outside 0..1023 are skipped.
        Thread::setAffinity(std::set<int> {-3, 0, 1024, 5000});
        after = currentAffinity();
        EXPECT_EQ(CPU_COUNT(&after), 1);
        EXPECT_TRUE(CPU_ISSET(0, &after));
    });

    // Only skipped numbers: an empty mask, which the system refuses.
    onOwnThread([] {
        EXPECT_EQ(systemExceptionText([] { Thread::setAffinity(std::set<int> {1024, -1}); }),
            "Thread::setAffinity(-1 1024 ) failed : Invalid argument : System error code = 22");
    });
}

TEST(Thread, WorkerPinsItselfInRun)
{
    std::atomic<int> cpu {-1};
    FunctionThread thread("Pinned", [&] {
        Thread::setAffinity(std::set<int> {0});
        cpu = Thread::currentProcessorNumber();
    });
    thread.start({});
    thread.join();
    EXPECT_EQ(cpu.load(), 0);
}

TEST(Thread, PolicyAndPriority)
{
    onOwnThread([] {
        ASSERT_EQ(Thread::policy(), SCHED_OTHER);
        EXPECT_EQ(Thread::priority(), 0);

        Thread::policy(SCHED_BATCH);
        EXPECT_EQ(Thread::policy(), SCHED_BATCH);
        EXPECT_EQ(Thread::priority(), ::sched_get_priority_min(SCHED_BATCH));
        Thread::policy(SCHED_BATCH); // already so: nothing to do
        EXPECT_EQ(Thread::policy(), SCHED_BATCH);
        Thread::policy(SCHED_OTHER);
        EXPECT_EQ(Thread::policy(), SCHED_OTHER);

        Thread::priority(0); // keeps the policy
        EXPECT_EQ(Thread::policy(), SCHED_OTHER);

        const std::string invalid = " : Invalid argument : System error code = 22";
        EXPECT_EQ(systemExceptionText([] { Thread::priority(5); }), "setPriorityAndPolicy(5, -1) failed" + invalid);
        EXPECT_EQ(systemExceptionText([] { Thread::policy(-1); }), "setPriorityAndPolicy(-1, -1) failed" + invalid);
        EXPECT_EQ(Thread::policy(), SCHED_OTHER);
    });
}

}
