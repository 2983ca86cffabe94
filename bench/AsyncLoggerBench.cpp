// links: quarn_handler_core quarn_system quarn_threads_ns quarn_time_ns
// The cost on the logging thread of one asynchronous record of about 100
// characters (timestamp from the clock, tag, source, text) with the writer
// thread running and the entry pool warm, and the heap allocations per
// record (counted by replacing the global operator new).
//
// AsyncLoggerCommit commits back to back. The writer's watch runs ahead, so
// that records are held the argument's milliseconds instead of the 100 ms
// ordering window: at this rate the window would keep half a million entries
// in flight, more than the bound. AsyncLoggerCommitPaced commits at a rate
// the writer sustains (a counting output, or a file), with the full window,
// and times each commit alone. FormatOnly, FormatFixedClock, ClockOnly and
// LogClockOnly take the commit apart.
#include "ice/handler-core/AsyncLogger.h"
#include "ice/handler-core/FileOutput.h"
#include "ice/handler-core/LogClock.h"
#include "ice/handler-core/LogFacility.h"
#include "time/Clocks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include <stdlib.h>
#include <x86intrin.h>

namespace
{

std::atomic<std::uint64_t> s_allocations {0};
// Those of the calling thread alone.
thread_local std::uint64_t s_threadAllocations = 0;

}

// Not inlined, so that no caller sees operator new paired with free.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    ++s_threadAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

__attribute__((noinline)) void* operator new[](std::size_t size)
{
    return operator new(size);
}

__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}

__attribute__((noinline)) void operator delete[](void* p) noexcept
{
    std::free(p);
}

__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept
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
    BenchAsyncOutput(const DefaultWatch& watch, const std::set<int>& affinity)
        : GenericMulticastAsyncLogOutput<AsyncTraits>(watch, s_inFlight, affinity)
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

// The record every benchmark here logs: about 100 characters.
class PacketRecord
{
public:
    template <typename LoggerT> void logTo(LoggerT& logger)
    {
        logger.log(feed_.msg(LogLevels::Debug)
            << "Received packet " << sequence_++ << " from " << address_ << ": " << 1400 << " bytes, 4 messages");
    }

private:
    const LogFacility handler_ {"Handler"};
    const LogFacility feed_ {"Feed", &handler_};
    const std::string address_ = "239.255.0.1:5000";
    std::uint64_t sequence_ = 0;
};

// An asynchronous logger whose writer holds records `holdMilliseconds` and
// writes them to a counting output (after `extra`, when given), and the
// counts of one timed run.
class CommitRig
{
public:
    // With two processors or more allowed (taskset -c a,b), the committing
    // thread runs on the first and the writer on the second, so that the two
    // never take turns on one processor.
    CommitRig(long holdMilliseconds, GenericLogOutput<DefaultLogTraits>* extra)
    {
        std::set<int> writerProcessor;
        CPU_ZERO(&allowed_);
        if (::sched_getaffinity(0, sizeof allowed_, &allowed_) == 0 && CPU_COUNT(&allowed_) >= 2)
        {
            std::vector<int> processors;
            for (int cpu = 0; cpu < CPU_SETSIZE && processors.size() < 2; ++cpu)
                if (CPU_ISSET(cpu, &allowed_))
                    processors.push_back(cpu);
            Quarn::System::Thread::setAffinity(processors[0]);
            writerProcessor.insert(processors[1]);
            pinned_ = true;
        }
        auto output = std::make_shared<BenchAsyncOutput>(writerWatch(holdMilliseconds), writerProcessor);
        writer_ = output.get();
        if (extra != nullptr)
            output->add(extra);
        output->add(&sink_);
        output->startWriter();
        logger_ = std::make_unique<AsyncLogger>(
            1, LogLevels::Debug, DefaultLogFormatter(DefaultWatch::utc()), std::move(output), s_inFlight);
    }

    ~CommitRig()
    {
        logger_.reset();
        if (pinned_)
            ::sched_setaffinity(0, sizeof allowed_, &allowed_);
    }

    CommitRig(const CommitRig&) = delete;
    CommitRig& operator=(const CommitRig&) = delete;

    void logOne() { record_.logTo(*logger_); }

    // Warms the pool: a backlog larger than any the run builds up (held by
    // the counting output) makes the pool keep that many entries; then lets
    // the writer catch up.
    void warm()
    {
        sink_.hold(true);
        for (std::size_t i = 0; i < s_warmEntries; ++i)
            logOne();
        sink_.hold(false);
        drain();
    }

    // Runs the timed loop and sets the counters: heap allocations per record
    // (every thread's, and the committing thread's alone), records dropped,
    // bytes per line.
    template <typename Loop> void measure(benchmark::State& state, Loop&& loop)
    {
        const std::uint64_t recordsBefore = sink_.records();
        const std::uint64_t allocationsBefore = s_allocations.load(std::memory_order_relaxed);
        const std::uint64_t threadAllocationsBefore = s_threadAllocations;
        loop();
        const std::uint64_t allocations = s_allocations.load(std::memory_order_relaxed) - allocationsBefore;
        const std::uint64_t threadAllocations = s_threadAllocations - threadAllocationsBefore;
        drain();
        const std::uint64_t written = sink_.records() - recordsBefore;
        const auto records = static_cast<double>(state.iterations());
        state.SetItemsProcessed(state.iterations());
        state.counters["allocations_per_record"] = benchmark::Counter(static_cast<double>(allocations) / records);
        state.counters["committer_allocations"] = benchmark::Counter(static_cast<double>(threadAllocations));
        state.counters["dropped"] = benchmark::Counter(records - static_cast<double>(written));
        state.counters["line_bytes"]
            = benchmark::Counter(static_cast<double>(sink_.bytes()) / static_cast<double>(sink_.records()));
    }

private:
    void drain()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (writer_->inFlight() != 0)
        {
            if (std::chrono::steady_clock::now() > limit)
            {
                std::fprintf(stderr, "AsyncLoggerBench: %llu records still in flight after 30 s: the writer thread "
                                     "makes no progress\n",
                             static_cast<unsigned long long>(writer_->inFlight()));
                std::exit(1);
            }
            std::this_thread::yield();
        }
    }

    cpu_set_t allowed_;
    bool pinned_ = false;
    CountingOutput sink_;
    BenchAsyncOutput* writer_ = nullptr;
    // Destroyed first: stops the writer after it has written everything.
    std::unique_ptr<AsyncLogger> logger_;
    PacketRecord record_;
};

void AsyncLoggerCommit(benchmark::State& state)
{
    CommitRig rig(state.range(0), nullptr);
    rig.warm();
    rig.measure(state,
        [&]
        {
            for (auto _ : state)
                rig.logOne();
        });
}
BENCHMARK(AsyncLoggerCommit)->Arg(1)->Arg(5)->UseRealTime();

std::uint64_t counterBefore() noexcept
{
    _mm_lfence();
    const std::uint64_t ticks = __rdtsc();
    _mm_lfence();
    return ticks;
}

std::uint64_t counterAfter() noexcept
{
    unsigned processor = 0;
    const std::uint64_t ticks = __rdtscp(&processor);
    _mm_lfence();
    return ticks;
}

// Runs `work` once per iteration, each followed by `gapNanoseconds` of a spin
// (the rest of a feed thread's work), and times `work` alone by the
// time-stamp counter, less the cost of reading the counter.
struct PacedFigures
{
    double medianNanoseconds;
    double p99Nanoseconds;

    // As counters; set after the allocations are counted.
    void report(benchmark::State& state) const
    {
        state.counters["median_ns"] = benchmark::Counter(medianNanoseconds);
        state.counters["p99_ns"] = benchmark::Counter(p99Nanoseconds);
    }
};

template <typename Work> PacedFigures runPaced(benchmark::State& state, std::int64_t gapNanoseconds, Work&& work)
{
    const auto wallStart = std::chrono::steady_clock::now();
    const std::uint64_t ticksStart = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto wallNanoseconds
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wallStart).count();
    const double nanosecondsPerTick
        = static_cast<double>(wallNanoseconds) / static_cast<double>(__rdtsc() - ticksStart);
    std::uint64_t readCost = UINT64_MAX;
    for (int i = 0; i < 1000; ++i)
    {
        const std::uint64_t before = counterBefore();
        const std::uint64_t after = counterAfter();
        readCost = std::min(readCost, after - before);
    }
    const auto gapTicks = static_cast<std::uint64_t>(static_cast<double>(gapNanoseconds) / nanosecondsPerTick);
    // Nanoseconds per record, for the median and the 99th percentile: on a
    // shared machine the mean also counts the records during which the
    // thread lost its processor.
    static std::array<std::uint64_t, 10000> histogram;
    histogram.fill(0);
    for (auto _ : state)
    {
        const std::uint64_t before = counterBefore();
        work();
        const std::uint64_t after = counterAfter();
        const std::uint64_t ticks = after - before > readCost ? after - before - readCost : 0;
        const double nanoseconds = static_cast<double>(ticks) * nanosecondsPerTick;
        state.SetIterationTime(nanoseconds * 1e-9);
        ++histogram[std::min(static_cast<std::size_t>(nanoseconds), histogram.size() - 1)];
        while (__rdtsc() - after < gapTicks)
            _mm_pause();
    }
    auto percentile = [&](double fraction)
    {
        const auto rank = static_cast<std::uint64_t>(fraction * static_cast<double>(state.iterations()));
        std::uint64_t seen = 0;
        for (std::size_t nanoseconds = 0; nanoseconds < histogram.size(); ++nanoseconds)
        {
            seen += histogram[nanoseconds];
            if (seen > rank)
                return static_cast<double>(nanoseconds);
        }
        return static_cast<double>(histogram.size());
    };
    return PacedFigures {percentile(0.5), percentile(0.99)};
}

// Records at a rate the writer sustains, as a feed thread logs them: each
// commit is followed by range(1) nanoseconds of other work (a spin), and only
// the commits are timed, by the time-stamp counter, less the cost of reading
// it. range(0): 0 the counting output, 1 a file output as well (a file in a
// fresh directory under /tmp, written line by line with write calls);
// range(2): how long the writer holds records, in milliseconds (100: the
// ordering window, as in production).
void AsyncLoggerCommitPaced(benchmark::State& state)
{
    const bool toFile = state.range(0) == 1;
    const std::int64_t gapNanoseconds = state.range(1);
    // Removed last, after the writer has stopped and the file is closed.
    struct Directory
    {
        char path[32] = "/tmp/AsyncLoggerBench-XXXXXX";
        bool made = false;
        ~Directory()
        {
            if (made)
                std::filesystem::remove_all(path);
        }
    } directory;
    std::unique_ptr<Quarn::Logging::FileOutput> file;
    if (toFile)
    {
        directory.made = ::mkdtemp(directory.path) != nullptr;
        if (!directory.made)
        {
            state.SkipWithError("cannot create a directory under /tmp");
            return;
        }
        file.reset(new Quarn::Logging::FileOutput(std::string(directory.path) + "/bench.log", 0, 0, 0, 0644));
    }
    CommitRig rig(state.range(2), file.get());
    rig.warm();
    PacedFigures figures {};
    rig.measure(state, [&] { figures = runPaced(state, gapNanoseconds, [&] { rig.logOne(); }); });
    figures.report(state);
}
BENCHMARK(AsyncLoggerCommitPaced)->Args({0, 2000, 100})->Args({0, 2000, 1})->Args({1, 5000, 100})->UseManualTime();

}

namespace
{

// The formatting alone, for reference: a synchronous logger whose output
// discards the line.
void FormatOnly(benchmark::State& state)
{
    Quarn::Logging::NullLogger logger(1, LogLevels::Debug, DefaultLogFormatter(DefaultWatch::utc()));
    PacketRecord record;
    for (auto _ : state)
        record.logTo(logger);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FormatOnly);

// The same, timed as AsyncLoggerCommitPaced times a commit.
void FormatOnlyPaced(benchmark::State& state)
{
    Quarn::Logging::NullLogger logger(1, LogLevels::Debug, DefaultLogFormatter(DefaultWatch::utc()));
    PacketRecord record;
    runPaced(state, state.range(0), [&] { record.logTo(logger); }).report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FormatOnlyPaced)->Arg(2000)->UseManualTime();

void FormatFixedClock(benchmark::State& state)
{
    const Quarn::Time::DateTime fixed = Quarn::Time::Accurate::utcNow();
    Quarn::Logging::NullLogger logger(
        1, LogLevels::Debug, DefaultLogFormatter(DefaultWatch([fixed] { return fixed; })));
    PacketRecord record;
    for (auto _ : state)
        record.logTo(logger);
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
