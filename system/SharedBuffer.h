// SharedBuffer: a multi-producer, single-consumer hand-over of items between
// threads, with a semaphore that wakes a consumer waiting for items.
//
// Design. Producers push on a lock-free stack (compare-and-swap, a processor
// pause between failed attempts). The consumer takes the whole stack in one
// atomic exchange into a private list and hands items out from there; when
// the buffer is ordered, it reverses each stack it takes, so items come out in
// push order. Items are chained through their public `T* next` member; the
// buffer deletes the items it still holds when cleared or destroyed.
//
// Wake-up protocol. A producer posts the event only when it changes `waiting`
// from 1 to 0; the consumer sets `waiting` to 1, looks at the stack once more,
// and only then waits. After the wait it clears `waiting` itself; when a
// producer had cleared it first, that producer's post is owed to this wait
// and is consumed even if the wait timed out. So no wake-up is lost and the
// event's count never builds up. Cost: a producer adds one compare-and-swap
// to the push, and a post only while the consumer sleeps.
//
// push() and wake() may be called from any thread; everything else belongs
// to the one consumer.
#pragma once

#include "system/Pause.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <semaphore.h>

namespace Quarn
{
namespace System
{

// The consumer's event: a process-private semaphore, initial count 0.
class SemaphoreBasedEvent
{
public:
    // Throws Quarn::System::SystemException "Cannot initialize semaphore".
    SemaphoreBasedEvent();
    ~SemaphoreBasedEvent();

    SemaphoreBasedEvent(const SemaphoreBasedEvent&) = delete;
    SemaphoreBasedEvent& operator=(const SemaphoreBasedEvent&) = delete;

    // Posts one unit; any thread.
    void post() noexcept;

    // Takes one unit, waiting at most `milliseconds` (-1 without limit, 0
    // tries once). True when taken, false when the time ran out. Throws
    // Quarn::System::SystemException "Error during wait on event or
    // semaphore" with the error number on any other failure.
    bool wait(int milliseconds);

private:
    sem_t semaphore_;
};

template <typename T, typename Event = SemaphoreBasedEvent>
class SharedBuffer
{
public:
    // `ordered`: items come out in push order; otherwise each batch taken from
    // the stack comes out most recent first.
    explicit SharedBuffer(bool ordered)
        : ordered_(ordered)
    {
    }

    // Deletes every item still held; no producer may push any more.
    ~SharedBuffer() { clear(); }

    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;

    // Adds an item (not null) and wakes a waiting consumer; any thread,
    // lock-free. The buffer owns the item until it is taken out.
    void push(T* item) noexcept
    {
        count_.fetch_add(1, std::memory_order_relaxed);
        T* head = stack_.load(std::memory_order_relaxed);
        for (;;)
        {
            item->next = head;
            // Sequentially consistent with the consumer's store of `waiting`
            // and its exchange of the stack: either the consumer sees this
            // item or this producer sees the consumer waiting.
            if (stack_.compare_exchange_weak(head, item, std::memory_order_seq_cst, std::memory_order_relaxed))
                break;
            pause();
        }
        wake();
    }

    // Wakes the consumer if it is waiting; any thread.
    void wake() noexcept
    {
        // A plain look first: while the consumer is busy, a producer neither
        // takes the line of `waiting` away from it nor pays a locked
        // instruction. Sequentially consistent, like the store the consumer
        // makes before it looks at the stack a last time, so a consumer about
        // to wait is seen here.
        if (waiting_.load(std::memory_order_seq_cst) != 1)
            return;
        std::int64_t expected = 1;
        if (waiting_.compare_exchange_strong(expected, 0, std::memory_order_seq_cst, std::memory_order_seq_cst))
            event_.post();
    }

    // The next item, or null when none is there; never waits.
    T* tryPop() noexcept
    {
        if (list_ == nullptr)
            list_ = takeStack();
        T* item = list_;
        if (item != nullptr)
        {
            list_ = item->next;
            item->next = nullptr;
            count_.fetch_sub(1, std::memory_order_relaxed);
        }
        return item;
    }

    // The next item, waiting at most `milliseconds` for one (-1 without
    // limit, 0 never waits). Null when the time ran out, and also on an early
    // wake-up with nothing there: by wake(), or by a producer whose item an
    // earlier pop already took. Callers loop over their own condition, as with
    // any condition wait. Throws what the event's wait throws.
    T* pop(int milliseconds)
    {
        T* item = tryPop();
        if (item != nullptr || milliseconds == 0)
            return item;

        waiting_.store(1, std::memory_order_seq_cst);
        item = tryPop();
        if (item != nullptr)
        {
            stopWaiting(false);
            return item;
        }
        bool signalled = false;
        try
        {
            signalled = event_.wait(milliseconds);
        }
        catch (...)
        {
            waiting_.store(0, std::memory_order_seq_cst);
            throw;
        }
        stopWaiting(signalled);
        return tryPop();
    }

    // Every item there now, as a chain through `next` (in push order when
    // ordered), or null; never waits. The caller owns the chain.
    T* popAll() noexcept
    {
        T* chain = list_;
        list_ = nullptr;
        T* taken = takeStack();
        if (chain == nullptr)
            chain = taken;
        else
        {
            T* last = chain;
            while (last->next != nullptr)
                last = last->next;
            last->next = taken;
        }
        std::size_t count = 0;
        for (T* item = chain; item != nullptr; item = item->next)
            ++count;
        count_.fetch_sub(count, std::memory_order_relaxed);
        return chain;
    }

    // Deletes every item held.
    void clear() noexcept
    {
        T* item = popAll();
        while (item != nullptr)
        {
            T* next = item->next;
            delete item;
            item = next;
        }
    }

    // Items pushed and not yet taken out; exact only while no producer pushes.
    std::size_t size() const noexcept { return count_.load(std::memory_order_relaxed); }

    bool ordered() const noexcept { return ordered_; }

private:
    T* takeStack() noexcept
    {
        T* chain = stack_.exchange(nullptr, std::memory_order_seq_cst);
        if (!ordered_)
            return chain;
        T* reversed = nullptr;
        while (chain != nullptr)
        {
            T* next = chain->next;
            chain->next = reversed;
            reversed = chain;
            chain = next;
        }
        return reversed;
    }

    // Clears `waiting` after a wait. A producer that cleared it first posts
    // once for this wait: consume that post when the wait did not.
    void stopWaiting(bool signalled)
    {
        if (waiting_.exchange(0, std::memory_order_seq_cst) == 0 && !signalled)
            event_.wait(-1);
    }

    // Head of the pushed items not yet taken: every producer pushes, the
    // consumer detaches the whole chain.
    std::atomic<T*> stack_ {nullptr};
    // Items detached from the stack, ready to hand out. Consumer only.
    T* list_ = nullptr;
    const bool ordered_;
    // Items held: producers add before their push, the consumer subtracts.
    std::atomic<std::size_t> count_ {0};
    Event event_;
    // 1 while the consumer is about to wait or waits: the consumer sets it,
    // whoever changes it from 1 to 0 (a producer or wake()) posts once.
    std::atomic<std::int64_t> waiting_ {0};
};

}
}
