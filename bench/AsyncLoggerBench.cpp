// links: quarn_handler_core quarn_system quarn_time_ns
// The cost on the logging thread of one asynchronous record of about 100
// characters (timestamp from the clock, tag, source, text) with the writer
// thread running and the entry pool warm, and the heap allocations per
// record (counted by replacing the global operator new).
//
// The writer's watch runs ahead, so that records are held the argument's
// milliseconds instead of the 100 ms ordering window: the window would only
// keep more entries in flight (100 ms of records), not change the committing
// thread's work, which is the same as long as the writer holds records.
#include "handler-core/AsyncLogger.h"
#include "handler-core/LogClock.h"
#include "handler-core/LogFacility.h"
#include "time/Clocks.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace
{

std::atomic<std::uint64_t> s_allocations {0};
// Those of the calling thread alone.
thread_local std::uint64_t s_threadAllocations = 0;

}

void* operator new(std::size_t size)
{
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    ++s_threadAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

using Quarn::Logging::DefaultAsyncLoggerTraits;
using Quarn::Logging::DefaultLogFormatter;
using Quarn::Logging::DefaultLogTraits;
using Quarn::Logging::DefaultWatch;
using Quarn::Logging::GenericAsyncLogger;
using Quarn::Logging::GenericLogOutput;
using Quarn::Logging::GenericMulticastAsyncLogOutput;
using Quarn::Logging::LogFacility;
using Quarn::Logging::LogLevels;

using AsyncTraits = DefaultAsyncLoggerTraits::AsyncTraits;
using AsyncLogger = GenericAsyncLogger<DefaultAsyncLoggerTraits>;

constexpr std::size_t s_inFlight = 1 << 18;
constexpr std::size_t s_warmEntries = 100000;

class BenchAsyncOutput : public GenericMulticastAsyncLogOutput<AsyncTraits>
{
public:
    explicit BenchAsyncOutput(const DefaultWatch& watch)
        : GenericMulticastAsyncLogOutput<AsyncTraits>(watch, s_inFlight)
    {
    }
    ~BenchAsyncOutput() override { join(); }
    const char* id() const override { return "BenchAsyncOutput"; }
};

// Counts records and bytes on the writer thread; while held, its writes wait.
class CountingOutput : public GenericLogOutput<DefaultLogTraits>
{
public:
    const char* id() const override { return "Counting"; }
    void write(const LogEntry& entry) override
    {
        while (held_.load(std::memory_order_acquire))
            std::this_thread::yield();
        bytes_ += entry.text.size();
        records_.fetch_add(1, std::memory_order_relaxed);
    }
    void hold(bool held) { held_.store(held, std::memory_order_release); }
    std::uint64_t records() const { return records_.load(std::memory_order_relaxed); }
    std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
    // Written by the writer thread, read by the benchmark thread.
    std::atomic<std::uint64_t> records_ {0};
    // Set and cleared by the benchmark thread, read by the writer.
    std::atomic<bool> held_ {false};
};

// UTC plus the window less the hold.
DefaultWatch writerWatch(long holdMilliseconds)
{
    const Quarn::Time::TimeSpan ahead = Quarn::Time::MillisecondSpan(100 - holdMilliseconds);
    return DefaultWatch(
        [ahead]
        {
            Quarn::Time::DateTime now = Quarn::Time::Accurate::utcNow();
            now += ahead;
            return now;
        });
}

void AsyncLoggerCommit(benchmark::State& state)
{
    CountingOutput sink;
    auto output = std::make_shared<BenchAsyncOutput>(writerWatch(state.range(0)));
    BenchAsyncOutput* writer = output.get();
    output->add(&sink);
    output->startWriter();
    AsyncLogger logger(1, LogLevels::Debug, DefaultLogFormatter(DefaultWatch::utc()), std::move(output), s_inFlight);
    const LogFacility handler("Handler");
    const LogFacility feed("Feed", &handler);
    const std::string address = "239.255.0.1:5000";
    std::uint64_t sequence = 0;
    auto logOne = [&]
    {
        logger.log(feed.msg(LogLevels::Debug)
            << "Received packet " << sequence++ << " from " << address << ": " << 1400 << " bytes, 4 messages");
    };

    // Warm the pool: a backlog larger than any the run builds up makes the
    // pool keep that many entries; then let the writer catch up.
    sink.hold(true);
    for (std::size_t i = 0; i < s_warmEntries; ++i)
        logOne();
    sink.hold(false);
    while (writer->inFlight() != 0)
        std::this_thread::yield();
    const std::uint64_t recordsBefore = sink.records();

    const std::uint64_t allocationsBefore = s_allocations.load(std::memory_order_relaxed);
    const std::uint64_t threadAllocationsBefore = s_threadAllocations;
    for (auto _ : state)
        logOne();
    const std::uint64_t allocations = s_allocations.load(std::memory_order_relaxed) - allocationsBefore;
    const std::uint64_t threadAllocations = s_threadAllocations - threadAllocationsBefore;

    while (writer->inFlight() != 0)
        std::this_thread::yield();
    const std::uint64_t written = sink.records() - recordsBefore;
    state.SetItemsProcessed(state.iterations());
    // Every thread's allocations, and the committing thread's alone.
    state.counters["allocations_per_record"]
        = benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["committer_allocations"] = benchmark::Counter(static_cast<double>(threadAllocations));
    state.counters["dropped"]
        = benchmark::Counter(static_cast<double>(state.iterations()) - static_cast<double>(written));
    state.counters["line_bytes"]
        = benchmark::Counter(static_cast<double>(sink.bytes()) / static_cast<double>(sink.records()));
}
BENCHMARK(AsyncLoggerCommit)->Arg(1)->Arg(5)->UseRealTime();

}

namespace
{

// The formatting alone, for reference: a synchronous logger whose output
// discards the line.
void FormatOnly(benchmark::State& state)
{
    Quarn::Logging::NullLogger logger(1, LogLevels::Debug, DefaultLogFormatter(DefaultWatch::utc()));
    const LogFacility handler("Handler");
    const LogFacility feed("Feed", &handler);
    const std::string address = "239.255.0.1:5000";
    std::uint64_t sequence = 0;
    for (auto _ : state)
        logger.log(feed.msg(LogLevels::Debug)
            << "Received packet " << sequence++ << " from " << address << ": " << 1400 << " bytes, 4 messages");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FormatOnly);

void FormatFixedClock(benchmark::State& state)
{
    const Quarn::Time::DateTime fixed = Quarn::Time::Accurate::utcNow();
    Quarn::Logging::NullLogger logger(1, LogLevels::Debug, DefaultLogFormatter(DefaultWatch([fixed] { return fixed; })));
    const LogFacility handler("Handler");
    const LogFacility feed("Feed", &handler);
    const std::string address = "239.255.0.1:5000";
    std::uint64_t sequence = 0;
    for (auto _ : state)
        logger.log(feed.msg(LogLevels::Debug)
            << "Received packet " << sequence++ << " from " << address << ": " << 1400 << " bytes, 4 messages");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FormatFixedClock);

void ClockOnly(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Quarn::Time::Accurate::utcNow());
}
BENCHMARK(ClockOnly);

// The clock of the log timestamps.
void LogClockOnly(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Quarn::Logging::LogClock::utcNow());
    state.counters["extrapolating"] = Quarn::Logging::LogClock::extrapolating() ? 1 : 0;
}
BENCHMARK(LogClockOnly);

}
