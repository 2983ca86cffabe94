// links: quarn_foundation
// Integer text in both directions: the conversions behind every number in a
// log line, an error text or a configuration value.
#include "foundation/NumericTraits.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// Draws the digit count first and the value below that power of ten, so short numbers are as
// frequent as long ones; a plain 64-bit draw would give almost only 18 and 19 digits. A draw of 3
// gives limit 100 and a value from 0 to 99, a draw of 1 always gives 0. The largest limit is
// 10^18, which an int64 holds. The fixed seed repeats the sequence in every run.
std::vector<std::int64_t> sampleValues(std::size_t count)
{
    std::mt19937_64 rng(42);
    std::vector<std::int64_t> values(count);
    for (auto& v : values)
    {
        // Mix of magnitudes, as prices, sizes and sequence numbers have.
        const int digits = static_cast<int>(rng() % 19) + 1;
        std::int64_t limit = 1;
        for (int i = 0; i < digits - 1; ++i)
            limit *= 10;
        v = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(limit)) * ((rng() & 1) ? 1 : -1);
    }
    return values;
}

void Int64ToStringBuffer(benchmark::State& state)
{
    const auto values = sampleValues(1024);
    char buffer[32];
    std::size_t total = 0;
    std::size_t i = 0;
    for (auto _ : state)
    {
        // The mask wraps the index and needs a power of two equal to the sample count. The longest
        // sample, 18 digits and a sign, fits the buffer easily.
        total += Quarn::Int64Traits::toString(values[i++ & 1023], buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    if (total == 0)
        state.SkipWithError("nothing formatted");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Int64ToStringBuffer);

void Int64Parse(benchmark::State& state)
{
    const auto values = sampleValues(1024);
    std::vector<std::string> texts;
    for (auto v : values)
    {
        // Texts are made before the timed loop, so only parsing is measured.
        std::string t;
        Quarn::Int64Traits::toString(v, t);
        texts.push_back(t);
    }
    std::int64_t sum = 0;
    std::size_t i = 0;
    std::size_t failures = 0;
    for (auto _ : state)
    {
        const std::string& t = texts[i++ & 1023];
        std::int64_t v = 0;
        // Adds 1 for a refused text without a branch in the loop; a single refusal fails the
        // benchmark below.
        failures += !Quarn::Int64Traits::parse(t.data(), t.size(), v);
        sum += v;
        benchmark::DoNotOptimize(sum);
    }
    if (failures != 0)
        state.SkipWithError("parse failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Int64Parse);

void DoubleToString(benchmark::State& state)
{
    const double values[] = {1.5, 100.25, 0.001234, 98765.4321, -2.5};
    std::string out;
    std::size_t i = 0;
    for (auto _ : state)
    {
        out.clear();
        // Five values are no power of two, hence the remainder instead of a mask.
        Quarn::DoubleTraits::toString(values[i++ % 5], out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DoubleToString);

}
