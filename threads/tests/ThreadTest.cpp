// Thread exists in the picosecond build only.
#if defined(QUARN_TIME_PICOSECONDS)

#include "threads/Thread.h"

#include "foundation/Exception.h"
#include "threads/CurrentThread.h"
#include "threads/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace
{

using Quarn::Concurrency::CurrentThread;
using Quarn::Concurrency::Semaphore;
using Quarn::Concurrency::Thread;
using namespace Quarn::Time;

void increment(void* counter)
{
    // The cast must name exactly the type whose address was put into the callback, since the
    // untyped pointer carries no type to check.
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
}

struct Worker
{
    // A plain field is enough: the test reads it only after wait() has seen the thread finish, and
    // that passes through the state's mutex.
    void run() { ranOn = CurrentThread::id(); }
    std::uint64_t ranOn = 0;
};

TEST(Thread, RunsStaticAndMemberCallbacks)
{
    std::atomic<int> counter {0};
    Thread first(Thread::StaticCallback {&increment, &counter});
    Thread second(Thread::StaticCallback {&increment, &counter});
    first.wait();
    second.wait();
    EXPECT_EQ(counter.load(), 2);

    Worker worker;
    Thread member(Thread::MemberCallback(worker, &Worker::run));
    member.wait();
    // The id can still be read after the finish, because the handle keeps the shared state, and
    // the id in it, alive.
    EXPECT_EQ(worker.ranOn, member.id());
    EXPECT_NE(worker.ranOn, CurrentThread::id());
}

// Holds a thread in its callback until released.
struct Gate
{
    // Starts without a unit, so the callback blocks until a test posts one.
    Semaphore open {0};
    std::atomic<bool> done {false};
    void run()
    {
        open.acquire();
        // Must stay the last access to the gate: OutlivesItsHandles lets the gate be destroyed as
        // soon as it sees this flag.
        done.store(true);
    }
};

TEST(Thread, TimedWaits)
{
    Gate gate;
    Thread thread(Thread::MemberCallback(gate, &Gate::run));
    // The gate is still closed, so this wait and the next two must report false, whether their
    // time is zero, short or negative.
    EXPECT_FALSE(thread.wait(TimeSpan::zero()));
    EXPECT_FALSE(thread.wait(MillisecondSpan(20)));
    EXPECT_FALSE(thread.wait(SecondSpan(-1)));
    gate.open.release(1);
    EXPECT_TRUE(thread.wait(SecondSpan(60)));
    EXPECT_TRUE(gate.done.load());
    // Finished: every wait returns at once.
    EXPECT_TRUE(thread.wait(TimeSpan::zero()));
    thread.wait();
}

// Waiting for oneself would never end: the thread gets the deadlock text with
// its id and carries on.
struct SelfWaiter
{
    // Optional because the callback needs this object's address first; the handle can be filled in
    // only after the object exists.
    std::optional<Thread> self;
    Semaphore handleReady {0};
    std::string text;
    std::uint64_t id = 0;
    bool carriedOn = false;
    void run()
    {
        // The thread already runs while its constructor has yet to return, so self may still be
        // empty. The unit is posted after emplace has finished and makes the handle visible here.
        handleReady.acquire();
        id = CurrentThread::id();
        try
        {
            self->wait();
        }
        catch (const Quarn::DomainException& e)
        {
            text = e.what();
        }
        try
        {
            // The timed form checks for self-waiting before it looks at the time left, so it also
            // throws at once. Its text is appended, which is why the test expects the sentence
            // twice.
            self->wait(SecondSpan(1));
        }
        catch (const Quarn::DomainException& e)
        {
            text += e.what();
        }
        carriedOn = true;
    }
};

TEST(Thread, WaitingForOneselfIsRefused)
{
    SelfWaiter waiter;
    waiter.self.emplace(Thread::MemberCallback(waiter, &SelfWaiter::run));
    const Thread handle = *waiter.self;
    waiter.handleReady.release(1);
    handle.wait();
    const std::string once = "Cannot wait on thread (" + std::to_string(waiter.id) + ") due to possible deadlock. ";
    EXPECT_EQ(waiter.text, once + once);
    EXPECT_TRUE(waiter.carriedOn);
}

// The running thread keeps its state alive when every handle is gone first.
TEST(Thread, OutlivesItsHandles)
{
    Gate gate;
    {
        Thread thread(Thread::MemberCallback(gate, &Gate::run));
        Thread copy = thread;
        // Both handles already share one state. The assignment adds the new reference before
        // dropping the old one, so the count never touches zero, and the same order makes
        // self-assignment harmless.
        copy = thread;
        // Self-assignment, through a reference so that compilers let it be.
        Thread& same = copy;
        copy = same;
    }
    // Opened only after the scope above has ended, so the callback is still blocked when the last
    // handle goes. The count drops from 3 to 1, the running thread's own reference. With no handle
    // left to wait on, the loop polls the flag.
    gate.open.release(1);
    while (!gate.done.load())
        CurrentThread::sleep(TimeSpan::zero());
}

TEST(Thread, BadHandle)
{
    const Thread bad = Thread::bad();
    EXPECT_TRUE(bad.isBad());
    // Turns the outcome into text, so a call that wrongly returns shows up as a readable mismatch.
    const auto text = [](const std::function<void()>& f) -> std::string
    {
        try
        {
            f();
        }
        catch (const Quarn::DomainException& e)
        {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(text([&] { bad.wait(); }), "Bad thread instance. ");
    EXPECT_EQ(text([&] { bad.wait(SecondSpan(1)); }), "Bad thread instance. ");
    EXPECT_EQ(text([&] { bad.id(); }), "Bad thread instance. ");
    // Copying a handle without state skips the reference count and gives another bad handle.
    Thread copy = bad;
    EXPECT_TRUE(copy.isBad());
}

}

#endif
