/*
 * Exercises SharedBuffer, into which producers push linked entries and from which one consumer
 * pops them, for order, size, ownership and the waking of a sleeping consumer. A pushed entry
 * belongs to the buffer until it is popped, and then the test deletes it. The event type is a
 * template parameter: ScriptedEvent replays races in a single thread, while CountingEvent keeps
 * the real semaphore under real threads. Both compare posts with the units taken, since a surplus
 * post would cause a false wake-up later.
 */
#include "system/SharedBuffer.h"

#include "system/SystemException.h"
#include "system/Thread.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Quarn::System::SemaphoreBasedEvent;
using Quarn::System::SharedBuffer;
using Quarn::System::Thread;
using Quarn::Testing::Gate;

// Entries now alive. Atomic because producers create entries while the consumer deletes others; a
// value above 0 after a test means a leak.
std::atomic<long> s_live {0};

struct Entry
{
    explicit Entry(int entryProducer = 0, std::uint64_t entrySequence = 0)
        : producer(entryProducer)
        , sequence(entrySequence)
    {
        ++s_live;
    }
    ~Entry() { --s_live; }

    // The buffer's own link: popAll() returns a chain through it, while pop() hands out an entry
    // with it null.
    Entry* next = nullptr;
    int producer;
    // Counts from 1 for each producer in the threaded test, so 0 there can stand for nothing
    // received yet.
    std::uint64_t sequence;
};

// Pops every item there now through tryPop, giving back their sequences.
template <typename Buffer>
std::vector<std::uint64_t> drain(Buffer& buffer)
{
    std::vector<std::uint64_t> sequences;
    while (Entry* entry = buffer.tryPop())
    {
        sequences.push_back(entry->sequence);
        delete entry;
    }
    return sequences;
}

TEST(SharedBuffer, OrderOfTheConsumer)
{
    struct Case
    {
        const char* name;
        bool ordered;
        std::vector<std::uint64_t> expected; // after pushing 1 2 3, popping one, pushing 4 5
    };
    // In the unordered case the first pop takes the batch 3 2 1 and returns 3, leaving 2 and 1
    // with the consumer. Those come out before the later batch 5 4, which gives 3 2 1 5 4.
    const Case cases[] = {
        {"ordered: push order", true, {1, 2, 3, 4, 5}},
        {"unordered: each batch most recent first", false, {3, 2, 1, 5, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SharedBuffer<Entry> buffer(c.ordered);
        EXPECT_EQ(buffer.ordered(), c.ordered);
        EXPECT_EQ(buffer.tryPop(), nullptr);
        EXPECT_EQ(buffer.pop(0), nullptr);
        for (std::uint64_t i = 1; i <= 3; ++i)
            buffer.push(new Entry(0, i));
        EXPECT_EQ(buffer.size(), 3u);
        Entry* first = buffer.pop(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->next, nullptr);
        std::vector<std::uint64_t> got {first->sequence};
        delete first;
        buffer.push(new Entry(0, 4));
        buffer.push(new Entry(0, 5));
        // The size covers both lists: two entries left with the consumer plus the two just pushed.
        EXPECT_EQ(buffer.size(), 4u);
        for (std::uint64_t sequence : drain(buffer))
            got.push_back(sequence);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(buffer.size(), 0u);
        EXPECT_EQ(s_live.load(), 0);
    }
}

TEST(SharedBuffer, PopAllAndClear)
{
    SharedBuffer<Entry> buffer(true);
    EXPECT_EQ(buffer.popAll(), nullptr);
    for (std::uint64_t i = 1; i <= 3; ++i)
        buffer.push(new Entry(0, i));
    delete buffer.tryPop(); // 1; 2 and 3 stay in the consumer's list
    buffer.push(new Entry(0, 4));
    std::vector<std::uint64_t> chain;
    // The chain must put the consumer's own 2 and 3 ahead of the newer 4.
    for (Entry* entry = buffer.popAll(); entry != nullptr;)
    {
        chain.push_back(entry->sequence);
        // Read before the delete, which takes the link away with the entry.
        Entry* next = entry->next;
        delete entry;
        entry = next;
    }
    EXPECT_EQ(chain, (std::vector<std::uint64_t> {2, 3, 4}));
    EXPECT_EQ(buffer.size(), 0u);

    // clear() and the destructor delete what is held, in both lists.
    {
        SharedBuffer<Entry> held(false);
        held.push(new Entry);
        held.push(new Entry);
        // One entry stays in the consumer's list and the next push goes to the other, so clear()
        // meets both.
        delete held.tryPop();
        held.push(new Entry);
        held.clear();
        EXPECT_EQ(s_live.load(), 0);
        // These two are never popped; the destructor has to delete them at the end of the block.
        held.push(new Entry);
        held.push(new Entry);
    }
    EXPECT_EQ(s_live.load(), 0);
}

// An event that records the protocol: posts owed, waits made. A wait can run
// a hook first, standing in for a producer acting during the wait.
struct ScriptedEvent
{
    // The buffer is given the event only as a type, so the test has no instance to inspect. Static
    // state lets it set the script and read the tallies, and makes reset() necessary before each
    // case.
    static int units;
    static int posts;
    static int unlimitedWaits;
    static std::function<void()> duringWait;
    static bool timeOutAfterHook;

    void post() noexcept
    {
        ++units;
        ++posts;
    }

    bool wait(int milliseconds)
    {
        if (duringWait)
        {
            // Moved out and cleared before it runs, so the hook acts during the first wait only. A
            // second wait goes straight to the unit count.
            auto hook = std::move(duringWait);
            duringWait = nullptr;
            hook();
            // Reports a time-out although the hook may have posted a unit: this is the race
            // between a producer and the deadline.
            if (timeOutAfterHook)
                return false;
        }
        if (milliseconds == -1)
        {
            ++unlimitedWaits;
            // A real semaphore would hang here. Throwing ends the test instead.
            if (units == 0)
                throw std::logic_error("would wait for ever");
        }
        if (units == 0)
            return false;
        --units;
        return true;
    }

    static void reset()
    {
        units = 0;
        posts = 0;
        unlimitedWaits = 0;
        duringWait = nullptr;
        timeOutAfterHook = false;
    }
};

int ScriptedEvent::units = 0;
int ScriptedEvent::posts = 0;
int ScriptedEvent::unlimitedWaits = 0;
std::function<void()> ScriptedEvent::duringWait;
bool ScriptedEvent::timeOutAfterHook = false;

TEST(SharedBuffer, WakeUpProtocol)
{
    using Buffer = SharedBuffer<Entry, ScriptedEvent>;
    struct Case
    {
        const char* name;
        // What happens while the consumer waits, given the buffer.
        std::function<void(Buffer&)> duringWait;
        bool timeOutAfterHook;
        bool expectItem;
        int expectPosts;
        int expectUnlimitedWaits;
    };
    // In the race with the time-out, pop(100) waits, the hook pushes 7 and posts one unit, and the
    // wait still returns false. The consumer must then make one unlimited wait to take that unit,
    // giving 1 post, 1 unlimited wait and 0 units left, and return the entry 7.
    const Case cases[] = {
        {"nothing arrives: time-out, no post", nullptr, false, false, 0, 0},
        {"a push wakes the waiting consumer", [](Buffer& b) { b.push(new Entry(0, 7)); }, false, true, 1, 0},
        {"a push racing the time-out: its post is consumed", [](Buffer& b) { b.push(new Entry(0, 7)); }, true, true,
            1, 1},
        {"two pushes during one wait post once", [](Buffer& b) {
             b.push(new Entry(0, 7));
             b.push(new Entry(0, 8));
         },
            false, true, 1, 0},
        {"wake() ends the wait with nothing there", [](Buffer& b) { b.wake(); }, false, false, 1, 0},
        {"wake() racing the time-out", [](Buffer& b) { b.wake(); }, true, false, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedEvent::reset();
        {
            Buffer buffer(true);
            if (c.duringWait)
                ScriptedEvent::duringWait = [&] { c.duringWait(buffer); };
            ScriptedEvent::timeOutAfterHook = c.timeOutAfterHook;
            Entry* entry = buffer.pop(100);
            EXPECT_EQ(entry != nullptr, c.expectItem);
            if (entry != nullptr)
            {
                EXPECT_EQ(entry->sequence, 7u);
            }
            delete entry;
            EXPECT_EQ(ScriptedEvent::posts, c.expectPosts);
            EXPECT_EQ(ScriptedEvent::unlimitedWaits, c.expectUnlimitedWaits);
            EXPECT_EQ(ScriptedEvent::units, 0) << "the event's count must not build up";
        }
        // Checked after the block because, with two pushes, the entry 8 is still held and only the
        // buffer's destructor deletes it.
        EXPECT_EQ(s_live.load(), 0);
    }

    // Pushes and wake-ups while nobody waits post nothing.
    ScriptedEvent::reset();
    {
        Buffer buffer(false);
        buffer.push(new Entry);
        buffer.wake();
        EXPECT_EQ(ScriptedEvent::posts, 0);
        delete buffer.pop(-1); // there at once: no wait at all
        EXPECT_EQ(ScriptedEvent::unlimitedWaits, 0);
    }
}

TEST(SemaphoreBasedEvent, WaitsAndPosts)
{
    SemaphoreBasedEvent event;
    EXPECT_FALSE(event.wait(0));
    EXPECT_FALSE(event.wait(1));
    EXPECT_FALSE(event.wait(-7)) << "a past deadline";
    // Posts add up: these two pay for the next two waits, and the third wait finds nothing.
    event.post();
    event.post();
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(-1));
    EXPECT_FALSE(event.wait(0));
}

// Counts the posts and the units taken, on a real semaphore.
struct CountingEvent : SemaphoreBasedEvent
{
    static std::atomic<long> posts;
    static std::atomic<long> taken;

    void post() noexcept
    {
        // Counted before the real post, so that taken cannot run ahead of posts.
        ++posts;
        SemaphoreBasedEvent::post();
    }

    bool wait(int milliseconds)
    {
        // Only a successful wait takes a unit, so time-outs stay out of the tally.
        const bool got = SemaphoreBasedEvent::wait(milliseconds);
        if (got)
            ++taken;
        return got;
    }
};

std::atomic<long> CountingEvent::posts {0};
std::atomic<long> CountingEvent::taken {0};

TEST(SharedBuffer, ProducersAndConsumer)
{
    constexpr int producers = 4;
    constexpr std::uint64_t perProducer = 5000;
    for (const bool ordered : {true, false})
    {
        SCOPED_TRACE(ordered ? "ordered" : "unordered");
        CountingEvent::posts = 0;
        CountingEvent::taken = 0;
        // Plain vectors are enough here: the consuming test thread alone touches them.
        std::vector<std::uint64_t> last(producers, 0);
        std::vector<std::uint64_t> received(producers, 0);
        long outOfOrder = 0;
        long nothingAfterLongWait = 0;
        {
            SharedBuffer<Entry, CountingEvent> buffer(ordered);
            Gate go;
            std::vector<std::thread> threads;
            for (int p = 0; p < producers; ++p)
                threads.emplace_back([&, p] {
                    go.wait();
                    // Producer 0 pauses at 250, 500 and so on, producer 1 at 1, 251 and so on.
                    // That makes 20 staggered pauses for each producer.
                    for (std::uint64_t i = 1; i <= perProducer; ++i)
                    {
                        buffer.push(new Entry(p, i));
                        // Pauses make the consumer go to sleep often.
                        if (i % 250 == static_cast<std::uint64_t>(p))
                            Thread::sleep(1);
                    }
                });
            go.open();
            // total grows only with a popped entry, so the loop ends after 4 * 5000 = 20000
            // entries or at the first empty wait that lasted the full 20 seconds.
            for (std::uint64_t total = 0; total < producers * perProducer;)
            {
                // An early wake-up with nothing there is allowed; a lost one
                // would leave items waiting out this whole long wait.
                const auto start = std::chrono::steady_clock::now();
                Entry* entry = buffer.pop(20000);
                if (entry == nullptr)
                {
                    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(20))
                    {
                        ++nothingAfterLongWait;
                        break;
                    }
                    continue;
                }
                ++total;
                ++received[entry->producer];
                // Each producer's sequences must rise strictly, so a repeated entry counts as
                // well. The result is checked only for the ordered buffer.
                if (entry->sequence <= last[entry->producer])
                    ++outOfOrder;
                last[entry->producer] = entry->sequence;
                delete entry;
            }
            // Also reached after the break: the producers use the buffer and must end before it is
            // destroyed.
            for (std::thread& thread : threads)
                thread.join();
            EXPECT_EQ(buffer.tryPop(), nullptr);
            EXPECT_EQ(buffer.size(), 0u);
        }
        EXPECT_EQ(nothingAfterLongWait, 0);
        for (int p = 0; p < producers; ++p)
            EXPECT_EQ(received[p], perProducer) << "producer " << p;
        if (ordered)
        {
            EXPECT_EQ(outOfOrder, 0);
        }
        // Every post was for one wait: no unit is left in the semaphore.
        EXPECT_EQ(CountingEvent::posts.load(), CountingEvent::taken.load());
        EXPECT_EQ(s_live.load(), 0);
    }
}

}
