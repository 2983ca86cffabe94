// Concurrent use of the inter-thread message pool: one taking thread, many
// returning threads, and disposal while items are still out. Bounded in
// count; every wait has an end.
#include "system/InterthreadMessagePool.h"

#include "system/Thread.h"
#include "tests/support/Gate.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using Quarn::System::pool_ptr;
using Quarn::System::SafeInterthreadMessageOwner;
using Quarn::System::SafeInterthreadMessagePool;
using Quarn::System::Thread;
using Quarn::Testing::Gate;

// Both tests share these counters and set them to zero before making a pool, so comparing the two
// at the end covers only that test's items. They are atomic because items are given back on other
// threads, where a destructor may run.
std::atomic<long> s_constructed {0};
std::atomic<long> s_destroyed {0};

struct Message
{
    explicit Message(const boost::intrusive_ptr<SafeInterthreadMessageOwner<Message>>& messageOwner)
        : owner(messageOwner)
    {
        ++s_constructed;
    }
    ~Message() { ++s_destroyed; }

    Message* next = nullptr;
    boost::intrusive_ptr<SafeInterthreadMessageOwner<Message>> owner;
    // 1 while handed out: an item handed out twice would find it set.
    std::atomic<int> out {0};
    // Set from 1 upwards by the taking thread, so a returning thread that reads 0 has an item
    // whose stamp was never written or was wiped.
    std::uint64_t stamp = 0;
};

// Items handed from the taking thread to one returning thread.
class Inbox
{
public:
    // Takes over the item. One thread reads each inbox, so waking one waiter is enough.
    void put(pool_ptr<Message> message)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(message));
        condition_.notify_one();
    }

    // Items already queued are not dropped: take() goes on handing them out and returns false only
    // when none are left.
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        condition_.notify_one();
    }

    // False once closed and empty.
    bool take(pool_ptr<Message>* message)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a put() or close() that came before the wait as well as spurious
        // wake-ups.
        condition_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (items_.empty())
            return false;
        *message = std::move(items_.front());
        items_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<pool_ptr<Message>> items_;
    bool closed_ = false;
};

TEST(InterthreadMessagePool, ReturnsFromManyThreads)
{
    s_constructed = 0;
    s_destroyed = 0;
    constexpr int returners = 4;
    constexpr std::uint64_t messages = 40000;
    // At most 2000 items are out at a time against 40000 messages, so the pool has to reuse items
    // to get through the run.
    constexpr long maxOut = 2000;
    std::atomic<long> out {0};
    std::atomic<int> handedOutTwice {0};
    std::atomic<int> corrupted {0};
    {
        // The inner block ends the pool's life before the last checks, so items it still caches
        // are destroyed by the time the two counters are compared.
        SafeInterthreadMessagePool<Message> pool(256);
        std::vector<std::unique_ptr<Inbox>> inboxes;
        std::vector<std::thread> threads;
        for (int t = 0; t < returners; ++t)
            inboxes.push_back(std::make_unique<Inbox>());
        for (int t = 0; t < returners; ++t)
            threads.emplace_back([&, inbox = inboxes[t].get()] {
                pool_ptr<Message> message;
                while (inbox->take(&message))
                {
                    if (message->stamp == 0)
                        ++corrupted;
                    // The mark is cleared before free(). Once the item is back, the taking thread
                    // may already have it again, and a later store would wipe the new mark.
                    message->out.store(0, std::memory_order_relaxed);
                    --out;
                    message.free();
                }
            });
        for (std::uint64_t i = 1; i <= messages; ++i)
        {
            // Only this thread raises the count, so nothing can push it past the limit between
            // this check and the increment below.
            while (out.load() >= maxOut)
                Thread::yield();
            pool_ptr<Message> message = pool.allocate();
            if (message->out.exchange(1, std::memory_order_relaxed) != 0)
                ++handedOutTwice;
            // Stamp and count are both set before put(). After it the item belongs to the
            // returning thread, which could otherwise read an old stamp or lower the count before
            // it was raised.
            message->stamp = i;
            ++out;
            inboxes[i % returners]->put(std::move(message));
        }
        // Closing follows the last put(), so each thread empties its inbox and then ends. After
        // the joins every item has been given back and the count must be 0.
        for (auto& inbox : inboxes)
            inbox->close();
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(out.load(), 0);
        // Reuse kept construction far below one item per message.
        EXPECT_LT(s_constructed.load(), static_cast<long>(messages));
    }
    EXPECT_EQ(handedOutTwice.load(), 0);
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_EQ(s_destroyed.load(), s_constructed.load());
}

TEST(InterthreadMessagePool, DisposalWhileItemsComeBack)
{
    // Regression: the last item given back after disposal deleted the owner
    // while its free() still ran on it.
    s_constructed = 0;
    s_destroyed = 0;
    constexpr int returners = 4;
    constexpr int perThread = 300;
    for (int round = 0; round < 20; ++round)
    {
        // Held by pointer so that the pool can be disposed of in mid-round while items are out.
        auto pool = std::make_unique<SafeInterthreadMessagePool<Message>>(64);
        std::vector<std::vector<pool_ptr<Message>>> held(returners);
        for (int t = 0; t < returners; ++t)
            for (int i = 0; i < perThread; ++i)
                held[t].push_back(pool->allocate());
        // Some cached items for the drain to destroy.
        for (int i = 0; i < 50; ++i)
            held[i % returners].pop_back();

        Gate go;
        std::vector<std::thread> threads;
        // Each thread owns its items. Of the 1200 allocated, 50 went back above, which leaves 287
        // each for threads 0 and 1 and 288 each for threads 2 and 3.
        for (int t = 0; t < returners; ++t)
            threads.emplace_back([&go, items = std::move(held[t]), t]() mutable {
                go.wait();
                for (std::size_t i = 0; i < items.size(); ++i)
                {
                    items[i].free();
                    // The thread number shifts the yields, so that threads pause at different
                    // places: thread 0 at items 0, 64 and 128, thread 1 at 63, 127 and 191.
                    if ((i + t) % 64 == 0)
                        Thread::yield();
                }
            });
        go.open();
        // Even rounds give the threads a chance to start returning first, odd rounds dispose at
        // once, so disposal meets the returns at varied points.
        if (round % 2 == 0)
            Thread::yield();
        pool.reset();
        for (std::thread& thread : threads)
            thread.join();
        // Valid only after the joins, when the last item is back. The counters run on across
        // rounds, so an item lost in one round fails the later ones too.
        EXPECT_EQ(s_destroyed.load(), s_constructed.load()) << "round " << round;
    }
}

}
