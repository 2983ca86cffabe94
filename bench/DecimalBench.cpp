// links: quarn_time_ps quarn_foundation
// The two Decimal operations on the CME book path: building a value from a
// 64-bit price mantissa and its exponent, and comparing two prices.
#include "foundation/Decimal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{

std::vector<long> sampleMantissas(std::size_t count)
{
    // Prices near one another, as the levels of a book are.
    std::mt19937_64 rng(42);
    std::vector<long> values(count);
    for (auto& v : values)
        v = 4512250000000L + static_cast<long>(rng() % 2000000) - 1000000;
    return values;
}

void ConstructFromMantissaAndExponent(benchmark::State& state)
{
    const auto mantissas = sampleMantissas(1024);
    std::uint64_t checksum = 0;
    std::size_t i = 0;
    for (auto _ : state)
    {
        const Quarn::Decimal d(mantissas[i++ & 1023], -9);
        benchmark::DoNotOptimize(d);
        checksum += d.lowWord();
    }
    if (checksum == 0)
        state.SkipWithError("nothing built");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ConstructFromMantissaAndExponent);

// state.range(0): 0 compares prices of one exponent (the fast path), 1 a
// -9 price against a -7 one (the library's comparison).
void ComparePrices(benchmark::State& state)
{
    const auto mantissas = sampleMantissas(1024);
    const int otherExponent = state.range(0) == 0 ? -9 : -7;
    std::vector<Quarn::Decimal> left;
    std::vector<Quarn::Decimal> right;
    for (std::size_t k = 0; k < mantissas.size(); ++k)
    {
        left.emplace_back(mantissas[k], -9);
        right.emplace_back(mantissas[(k * 7 + 3) & 1023] / (otherExponent == -9 ? 1 : 100), otherExponent);
    }
    std::size_t less = 0;
    std::size_t i = 0;
    for (auto _ : state)
    {
        const std::size_t k = i++ & 1023;
        less += left[k] < right[k];
        benchmark::DoNotOptimize(less);
    }
    if (less == 0)
        state.SkipWithError("no comparison came out true");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ComparePrices)->Arg(0)->Arg(1);

void EqualPrices(benchmark::State& state)
{
    const auto mantissas = sampleMantissas(1024);
    const int otherExponent = state.range(0) == 0 ? -9 : -7;
    std::vector<Quarn::Decimal> left;
    std::vector<Quarn::Decimal> right;
    for (std::size_t k = 0; k < mantissas.size(); ++k)
    {
        left.emplace_back(mantissas[k] / 100 * 100, -9);
        right.emplace_back(otherExponent == -9 ? mantissas[k] / 100 * 100 : mantissas[k] / 100, otherExponent);
    }
    std::size_t equal = 0;
    std::size_t i = 0;
    for (auto _ : state)
    {
        const std::size_t k = i++ & 1023;
        equal += left[k] == right[k];
        benchmark::DoNotOptimize(equal);
    }
    if (equal != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("equal prices compared unequal");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EqualPrices)->Arg(0)->Arg(1);

// Build both operands and compare them, as the book code does for each check.
void BuildAndCompare(benchmark::State& state)
{
    const auto mantissas = sampleMantissas(1024);
    std::size_t lessOrEqual = 0;
    std::size_t i = 0;
    for (auto _ : state)
    {
        const std::size_t k = i++ & 1023;
        lessOrEqual += Quarn::Decimal(mantissas[k], -9) <= Quarn::Decimal(mantissas[(k + 1) & 1023], -9);
        benchmark::DoNotOptimize(lessOrEqual);
    }
    if (lessOrEqual == 0)
        state.SkipWithError("no comparison came out true");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BuildAndCompare);

}
