/*
 * Checks SpinLock, a guard over a shared word that is 1 while taken and 0 while free, and the
 * paired start and stop calls of Ace. The guard takes the word when built and frees it when
 * destroyed; lockImpl() and unlockImpl() do the same by hand in between. The state lives in the
 * word, so a thread other than the taker can free it.
 */
#include "system/SpinLock.h"

#include "system/Ace.h"
#include "system/Thread.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using Quarn::System::Ace;
using Quarn::System::SpinLock;
using Quarn::System::Thread;
using Quarn::Testing::Gate;

TEST(SpinLock, GuardTakesAndFreesTheWord)
{
    std::atomic<std::int64_t> word {0};
    {
        SpinLock lock(word);
        EXPECT_EQ(word.load(), 1);
        lock.unlockImpl();
        EXPECT_EQ(word.load(), 0);
        lock.lockImpl();
        EXPECT_EQ(word.load(), 1);
    }
    EXPECT_EQ(word.load(), 0);
}

TEST(SpinLock, ReleasedByAnotherThreadLetsAThirdTakeIt)
{
    std::atomic<std::int64_t> word {0};
    // On the heap so that the guard, and with it the lock, outlives the thread that took it.
    std::unique_ptr<SpinLock> first;
    std::thread([&] { first = std::make_unique<SpinLock>(word); }).join();
    EXPECT_EQ(word.load(), 1);

    // The third thread waits in the back-off until the second frees the word.
    std::atomic<bool> taken {false};
    std::thread third([&] {
        SpinLock lock(word);
        taken = true;
    });
    std::thread([&] { first->unlockImpl(); }).join();
    third.join();
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(word.load(), 0);
    // The first guard's own release now finds the word free and leaves it so.
    first.reset();
    EXPECT_EQ(word.load(), 0);
}

TEST(SpinLock, ExcludesUnderContention)
{
    // Every stage of the back-off is used when holders sleep inside the lock.
    constexpr int threads = 4;
    constexpr int rounds = 300;
    std::atomic<std::int64_t> word {0};
    std::int64_t counter = 0; // guarded by the word alone
    Gate go;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            go.wait();
            for (int i = 0; i < rounds; ++i)
            {
                SpinLock lock(word);
                // Reading, sometimes sleeping and then writing back leaves a wide gap: two holders
                // at once would lose an increment and miss 4 * 300 = 1200.
                const std::int64_t seen = counter;
                // Worker t sleeps in rounds t, 100 + t and 200 + t, three times in all.
                if (i % 100 == t)
                    Thread::sleep(1);
                counter = seen + 1;
            }
        });
    go.open();
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(counter, threads * rounds);
    EXPECT_EQ(word.load(), 0);
}

TEST(Ace, InitializeAndShutdownPairUpAcrossThreads)
{
    // 0 and 1 both pass here, so the test does not depend on whether Ace was already initialised.
    EXPECT_GE(Ace::initialize(), 0);
    EXPECT_EQ(Ace::initialize(), 1) << "already initialised";

    // The two calls above stay unpaired while the workers run, so no worker's shutdown() is the
    // last one and each call must return 1.
    constexpr int threads = 4;
    std::atomic<int> failures {0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
            {
                if (Ace::initialize() != 1)
                    ++failures;
                if (Ace::shutdown() != 1)
                    ++failures;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);

    EXPECT_EQ(Ace::shutdown(), 1) << "one initialisation left";
    EXPECT_GE(Ace::shutdown(), 0);
}

}
