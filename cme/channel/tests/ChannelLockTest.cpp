#include "cme/channel/ChannelLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

// Whether another thread finds the lock free (and gives it back at once).
bool freeElsewhere(ChannelLock& lock)
{
    bool taken = false;
    std::thread other([&] {
        taken = lock.tryAcquire();
        if (taken)
            lock.release();
    });
    other.join();
    return taken;
}

TEST(ChannelLock, AHoldTakesTheLockUnlessThisThreadHoldsIt)
{
    struct Case
    {
        const char* name;
        bool heldBefore;
    };
    const Case cases[] = {
        {"free lock: the hold takes it and gives it back", false},
        {"held by this thread (a callback's call): the hold takes nothing and gives nothing back", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChannelLock lock;
        if (c.heldBefore)
            lock.acquire();
        {
            ChannelLock::Hold hold(lock);
            EXPECT_TRUE(lock.held());
            EXPECT_FALSE(freeElsewhere(lock));
        }
        EXPECT_EQ(c.heldBefore, lock.held());
        EXPECT_EQ(!c.heldBefore, freeElsewhere(lock));
        if (c.heldBefore)
            lock.release();
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(freeElsewhere(lock));
    }
}

TEST(ChannelLock, IsNotRecursive)
{
    ChannelLock lock;
    ASSERT_TRUE(lock.tryAcquire());
    EXPECT_FALSE(lock.tryAcquire());
    lock.release();
    EXPECT_TRUE(lock.tryAcquire());
    lock.release();
}


// The work handed over: where it runs, and on which thread.
struct Handed
{
    std::vector<std::thread::id> ranOn;
    bool heldWhileRunning = true;
    ChannelLock* lock = nullptr;

    static void run(void* context) noexcept
    {
        auto* handed = static_cast<Handed*>(context);
        handed->ranOn.push_back(std::this_thread::get_id());
        handed->heldWhileRunning = handed->heldWhileRunning && handed->lock->held();
    }
};

TEST(ChannelLock, HandedWorkRunsAtOnceWhenFreeElseOnTheHolderAsItReleases)
{
    ChannelLock lock;
    Handed handed;
    handed.lock = &lock;
    lock.bindHandedWork(&Handed::run, &handed);
    EXPECT_FALSE(ChannelLock::anyHeld());

    // Free: runs on the handing thread, under the lock, which it gives back.
    lock.handOver();
    ASSERT_EQ(1u, handed.ranOn.size());
    EXPECT_EQ(std::this_thread::get_id(), handed.ranOn[0]);
    EXPECT_TRUE(freeElsewhere(lock));

    // Held here: a thread that hands it over returns at once; the work runs
    // here, once, as the lock is released.
    lock.acquire();
    EXPECT_TRUE(ChannelLock::anyHeld());
    std::thread other([&] {
        EXPECT_FALSE(ChannelLock::anyHeld());
        lock.handOver();
        lock.handOver();
    });
    other.join();
    EXPECT_EQ(1u, handed.ranOn.size());
    lock.release();
    EXPECT_FALSE(ChannelLock::anyHeld());
    ASSERT_EQ(2u, handed.ranOn.size());
    EXPECT_EQ(std::this_thread::get_id(), handed.ranOn[1]);
    EXPECT_TRUE(handed.heldWhileRunning);
    EXPECT_TRUE(freeElsewhere(lock));
}

// Hand-overs that race with a holder's release are never lost: every one
// runs, once the last release is done.
TEST(ChannelLock, HandedWorkIsNeverLostAgainstARelease)
{
    ChannelLock lock;
    std::atomic<int> ran {0};
    lock.bindHandedWork([](void* count) noexcept { ++*static_cast<std::atomic<int>*>(count); }, &ran);
    constexpr int rounds = 20000;
    std::atomic<int> asked {0};
    std::thread holder([&] {
        for (int i = 0; i < rounds; ++i)
        {
            lock.acquire();
            lock.release();
        }
    });
    std::thread handing([&] {
        for (int i = 0; i < rounds; ++i)
        {
            // One at a time: the next is asked once the last has run (a
            // lost one fails after 5 s).
            const int before = ran.load();
            lock.handOver();
            ++asked;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (ran.load() == before)
            {
                if (std::chrono::steady_clock::now() > deadline)
                    return;
                std::this_thread::yield();
            }
        }
    });
    holder.join();
    handing.join();
    EXPECT_EQ(asked.load(), ran.load());
}

// A release that races a hand-over and is the last one: the holder gives
// the lock back once the handing thread has begun, then takes it no more
// until the round's work ran. Missed by both (the release read the flag too
// early, the handing thread found the lock still held), the work never runs
// (the round fails after 5 s).
TEST(ChannelLock, HandedWorkIsNeverLostAgainstTheLastRelease)
{
    ChannelLock lock;
    std::atomic<int> ran {0};
    lock.bindHandedWork([](void* count) noexcept { ++*static_cast<std::atomic<int>*>(count); }, &ran);
    constexpr int rounds = 20000;
    // The round the holder holds the lock for, and the round the handing
    // thread has begun.
    std::atomic<int> held {-1};
    std::atomic<int> handing {-1};
    std::atomic<int> lostAt {-1};
    const auto waitFor = [&](const std::atomic<int>& value, int atLeast) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (value.load() < atLeast && lostAt.load() == -1)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return lostAt.load() == -1;
    };
    std::thread holder([&] {
        for (int round = 0; round < rounds; ++round)
        {
            lock.acquire();
            held.store(round);
            if (!waitFor(handing, round))
                return;
            lock.release();
            if (!waitFor(ran, round + 1))
            {
                lostAt.store(round);
                return;
            }
        }
    });
    std::thread handingThread([&] {
        for (int round = 0; round < rounds; ++round)
        {
            if (!waitFor(held, round))
                return;
            handing.store(round);
            lock.handOver();
            if (!waitFor(ran, round + 1))
                return;
        }
    });
    holder.join();
    handingThread.join();
    EXPECT_EQ(lostAt.load(), -1);
    EXPECT_EQ(ran.load(), rounds);
    EXPECT_TRUE(freeElsewhere(lock));
}

// The holder serves work handed over between the packets it delivers: the
// work runs there, on the holder's thread, once, and the release finds
// nothing left.
TEST(ChannelLock, TheHolderServesHandedWorkBeforeItsRelease)
{
    ChannelLock lock;
    Handed handed;
    handed.lock = &lock;
    lock.bindHandedWork(&Handed::run, &handed);
    lock.acquire();
    EXPECT_FALSE(lock.handed());
    std::thread other([&] { lock.handOver(); });
    other.join();
    EXPECT_TRUE(handed.ranOn.empty());
    EXPECT_TRUE(lock.handed());
    lock.serveHanded();
    ASSERT_EQ(1u, handed.ranOn.size());
    EXPECT_EQ(std::this_thread::get_id(), handed.ranOn[0]);
    EXPECT_FALSE(lock.handed());
    lock.release();
    EXPECT_EQ(1u, handed.ranOn.size());
    EXPECT_TRUE(handed.heldWhileRunning);
    EXPECT_TRUE(freeElsewhere(lock));
}

// A doomed lock's owner is destroyed by the thread that lets the lock go
// last, after the handed work ran: right away on the dooming thread when
// the lock is free, else on the holder as it releases, while the dooming
// thread returned at once.
TEST(ChannelLock, ADoomedOwnerIsDestroyedByTheLastHolder)
{
    struct Owner
    {
        ChannelLock lock;
        std::vector<std::string>* events = nullptr;
    };
    struct Case
    {
        const char* name;
        bool heldHere;
    };
    const Case cases[] = {
        {"free: the dooming thread runs the work and destroys the owner", false},
        {"held here: doomed from another thread, destroyed at this release", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> events;
        auto* owner = new Owner;
        owner->events = &events;
        owner->lock.bindHandedWork(
            [](void* context) noexcept { static_cast<Owner*>(context)->events->push_back("work"); }, owner);
        owner->lock.bindDestruction([](void* context) noexcept {
            auto* doomed = static_cast<Owner*>(context);
            doomed->events->push_back(doomed->lock.held() ? "destroyed, held" : "destroyed");
            delete doomed;
        });
        if (c.heldHere)
        {
            owner->lock.acquire();
            std::thread other([&] { owner->lock.doom(); });
            other.join();
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(owner->lock.doomed());
            EXPECT_TRUE(ChannelLock::anyHeld());
            owner->lock.release();
        }
        else
            owner->lock.doom();
        EXPECT_FALSE(ChannelLock::anyHeld());
        EXPECT_EQ((std::vector<std::string> {"work", "destroyed"}), events);
    }
}

// Threads that wait for the lock (sleeping on its word) exclude one
// another, and every release wakes the next: a count kept under the lock
// by four threads comes out whole.
TEST(ChannelLock, WaitingTakesExcludeOneAnother)
{
    ChannelLock lock;
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    long count = 0;
    std::vector<std::thread> takers;
    for (int t = 0; t < threads; ++t)
    {
        takers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i)
            {
                ChannelLock::Hold hold(lock);
                const long seen = count;
                if (i % 1000 == 0)
                    std::this_thread::yield();
                count = seen + 1;
            }
        });
    }
    for (std::thread& taker : takers)
        taker.join();
    EXPECT_EQ(static_cast<long>(threads) * rounds, count);
    EXPECT_TRUE(freeElsewhere(lock));
}
}
}
