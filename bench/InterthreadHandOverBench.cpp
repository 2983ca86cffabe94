// links: quarn_system quarn_threads_ns quarn_time_ns
// The hand-over costs on the receive and logging paths: taking a pooled
// message and giving it back (steady state, no allocation), and passing an
// item through the shared buffer to a consumer, on one thread and across two.
#include "bench/Watchdog.h"
#include "system/InterthreadMessagePool.h"
#include "system/RawMessage.h"
#include "system/SharedBuffer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace
{

using Quarn::Networking::RawMessage;
using Quarn::System::pool_ptr;
using Quarn::System::SafeInterthreadMessagePool;
using Quarn::System::SharedBuffer;

void PoolAllocateAndFree(benchmark::State& state)
{
    SafeInterthreadMessagePool<RawMessage> pool(256);
    pool.allocate().free(); // warm: one cached message
    std::size_t capacity = 0;
    for (auto _ : state)
    {
        pool_ptr<RawMessage> message = pool.allocate();
        capacity += message->buffer.capacity();
        benchmark::DoNotOptimize(message.get());
    }
    if (capacity != 1024 * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a message was not reused");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PoolAllocateAndFree);

struct Entry
{
    Entry* next = nullptr;
    std::uint64_t value = 0;
};

void SharedBufferPushAndPop(benchmark::State& state)
{
    SharedBuffer<Entry> buffer(true);
    Entry entry;
    std::uint64_t taken = 0;
    for (auto _ : state)
    {
        buffer.push(&entry);
        Entry* got = buffer.tryPop();
        taken += got == &entry ? 1 : 0;
        benchmark::DoNotOptimize(got);
    }
    if (taken != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("an entry was lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SharedBufferPushAndPop);

// One producer thread pushes; the benchmark thread consumes with the wake-up
// protocol, so posts happen whenever it has caught up and sleeps.
void SharedBufferAcrossThreads(benchmark::State& state)
{
    const std::int64_t batch = state.range(0);
    SharedBuffer<Entry> buffer(true);
    std::atomic<std::int64_t> consumed {0};
    std::atomic<bool> stop {false};
    std::thread producer([&] {
        std::int64_t pushed = 0;
        while (!stop.load(std::memory_order_relaxed))
        {
            // Keep at most one batch in flight, so the entries can be reused.
            if (pushed - consumed.load(std::memory_order_acquire) >= batch)
            {
                std::this_thread::yield();
                continue;
            }
            buffer.push(new Entry);
            ++pushed;
        }
    });
    // The pops wait on the producer thread.
    const Quarn::Bench::Watchdog watchdog(120, "SharedBufferAcrossThreads: the consumer's pops");
    for (auto _ : state)
    {
        Entry* entry = nullptr;
        while ((entry = buffer.pop(100)) == nullptr)
        {
        }
        delete entry;
        consumed.fetch_add(1, std::memory_order_release);
    }
    stop = true;
    producer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SharedBufferAcrossThreads)->Arg(1)->Arg(64)->UseRealTime();

}
