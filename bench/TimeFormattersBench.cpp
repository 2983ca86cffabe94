// links: quarn_time_ns
// The time text on the logging path: every ICE log line starts with a
// millisecond timestamp read from the wall clock, and replay parses the
// nanosecond form back.
#include "time/Clocks.h"
#include "time/DateTime.h"
#include "time/Formatters.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::Time;

// The step is 23:59:59.123456789, a day less about 0.88 s. Each sample therefore falls on another
// date with other seconds and fractions: the second is 2024-01-01 23:59:59.123456789, the third
// 2024-01-02 23:59:58.246913578. Over 1024 samples the time of day slips back by only about 15
// minutes.
std::vector<DateTime> sampleInstants(std::size_t count)
{
    std::vector<DateTime> values;
    DateTime t(2024, Months::January, 1);
    for (std::size_t i = 0; i < count; ++i)
    {
        values.push_back(t);
        t += NanosecondSpan(86399123456789L);
    }
    return values;
}

void LogTimestampIntoBuffer(benchmark::State& state)
{
    const std::vector<DateTime> values = sampleInstants(1024);
    char buffer[32];
    std::size_t i = 0;
    benchmark::IterationCount written = 0;
    for (auto _ : state)
    {
        written += static_cast<benchmark::IterationCount>(
            YYYYMMDDHHMMSSmsecFormatter()(values[i++ & 1023], buffer, sizeof buffer));
        benchmark::DoNotOptimize(buffer);
    }
    // Each timestamp has to report 21 characters, so 1000 passes must add up to 21000; one short
    // write breaks the equality.
    if (written != state.iterations() * 21)
        state.SkipWithError("short write");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogTimestampIntoBuffer);

void ParseNanosecondForm(benchmark::State& state)
{
    std::vector<std::string> texts;
    // Formatted ahead of the timed loop, which then measures parsing alone.
    for (const DateTime& t : sampleInstants(1024))
        texts.push_back(YYYYMMDDHHMMSSnsecFormatter()(t));
    std::size_t i = 0;
    benchmark::IterationCount parsed = 0;
    DateTime result;
    for (auto _ : state)
    {
        const std::string& text = texts[i++ & 1023];
        parsed += DateTime::parse(text.data(), text.size(), result) ? 1 : 0;
        benchmark::DoNotOptimize(result);
    }
    // Every pass must have been accepted; one refused text leaves the count below the iterations.
    if (parsed != state.iterations())
        state.SkipWithError("parse failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ParseNanosecondForm);

void UtcNow(benchmark::State& state)
{
    // The result goes straight to DoNotOptimize, which keeps the compiler from dropping it as
    // unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(Accurate::utcNow());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(UtcNow);

void LocalNow(benchmark::State& state)
{
    // The same loop as UtcNow but for the call, so the two times can be compared directly.
    for (auto _ : state)
        benchmark::DoNotOptimize(Accurate::now());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LocalNow);

}
