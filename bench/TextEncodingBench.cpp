// links: quarn_foundation
// The text work of every logged packet: Base64 of a full-size datagram both
// ways (logging and replay) and the composition of a typical log line.
#include "foundation/Base64Encoding.h"
#include "foundation/HexEncoding.h"
#include "foundation/TextBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

using Quarn::Util::Base64Encoding;
using Quarn::Util::Base64Source;
using Quarn::Util::TextBuilder;

// Keeps the low eight bits of each draw. The generator is seeded anew in every call, so equal
// sizes give equal bytes and the benchmarks work on the same packet.
std::vector<unsigned char> packet(std::size_t size)
{
    std::mt19937 rng(1400);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

void Base64Encode(benchmark::State& state)
{
    const auto bytes = packet(static_cast<std::size_t>(state.range(0)));
    std::string text;
    // Base64 writes four characters for three bytes, so 1400 bytes become at most 1868 characters.
    // Twice the size covers that, and the loop does not measure the string growing.
    text.reserve(bytes.size() * 2);
    for (auto _ : state)
    {
        text.clear();
        Base64Encoding::encode(&text, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(text.data());
    }
    // One decode after the timing checks the text of the last pass against the input.
    std::vector<unsigned char> back;
    Base64Encoding::decode(&back, text);
    if (back != bytes)
        state.SkipWithError("round trip failed");
    state.SetItemsProcessed(state.iterations());
    // Counts the raw bytes, not the characters, as Base64Decode does too, so the two throughputs
    // compare directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Base64Encode)->Arg(1400)->Arg(64);

void Base64Decode(benchmark::State& state)
{
    const auto bytes = packet(static_cast<std::size_t>(state.range(0)));
    const std::string text = Base64Encoding::encode(bytes.data(), bytes.size());
    std::vector<unsigned char> decoded;
    // The two extra bytes leave room for a last group counted in full: 1400 bytes take 467 groups
    // of three, which is 1401 bytes.
    decoded.reserve(bytes.size() + 2);
    for (auto _ : state)
    {
        Base64Encoding::decode(&decoded, text);
        benchmark::DoNotOptimize(decoded.data());
    }
    // The vector is not cleared between passes, so this equality also requires decode to replace
    // the old content instead of appending to it.
    if (decoded != bytes)
        state.SkipWithError("decode failed");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Base64Decode)->Arg(1400)->Arg(64);

// A feed's debug line for one received packet, without and with the packet.
void TextBuilderLogLine(benchmark::State& state)
{
    const auto bytes = packet(1400);
    const std::string feed = "ICE-FUT-LIVE-A";
    // Argument 0 times the text fields alone, 1 adds the Base64 of the 1400 bytes.
    const bool withPacket = state.range(0) != 0;
    TextBuilder b(4096);
    std::size_t length = 0;
    std::uint64_t sequence = 81234567;
    for (auto _ : state)
    {
        b.reset();
        // The fields differ in type on purpose of coverage: string, short, 64-bit unsigned, int,
        // long long, double, unsigned, bool and char. The sequence grows with each pass, so the
        // line is not the same text every time.
        b << "Received packet [feed=" << feed << "; session=" << static_cast<short>(412) << "; seq=" << sequence++
          << "; messages=" << 7 << "; sentTime=" << 1700000000123456789LL << "; price=" << 101.25
          << "; quantity=" << 25u << "; gap=" << false << ']';
        if (withPacket)
            b << ' ' << Base64Source(bytes.data(), bytes.size());
        b << '\n';
        length = b.text().size();
        benchmark::DoNotOptimize(b.text().data());
    }
    if (length == 0)
        state.SkipWithError("nothing composed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TextBuilderLogLine)->Arg(0)->Arg(1);

void HexEncode(benchmark::State& state)
{
    const auto bytes = packet(1400);
    std::string text;
    for (auto _ : state)
    {
        // Each pass assigns a newly returned string, so its creation and the release of the
        // previous one are part of the time.
        text = Quarn::Util::HexEncoding::encode(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(text.data());
    }
    // Two digits for each byte and one separator between neighbours, none after the last: 4199
    // characters for 1400 bytes.
    if (text.size() != 1400 * 3 - 1)
        state.SkipWithError("wrong length");
    state.SetBytesProcessed(state.iterations() * 1400);
}
BENCHMARK(HexEncode);

}
