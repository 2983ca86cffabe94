// links: quarn_ice_feeds quarn_handler_core quarn_system quarn_threads_ns quarn_time_ns ZLIB::ZLIB
// Replay at full speed: a gzip log of small multicast packets (100-byte
// datagrams written as the feeds log them, "Received " + Base64 + ".", four
// feeds interleaved, with a status line every 50 packets) read, inflated,
// parsed and delivered by the log player with multiplier 0 and no extra
// delay into counting subscribers. Items are packet records delivered.
//
// Two kinds of datagram: shaped like ICE iMpact packets (a 16-byte header
// with a rising sequence number and send time, then two 42-byte order
// messages whose market, order id, side, price and quantity vary), and
// random bytes of 4 bits each, which compress poorly and so make inflating
// the file the bottleneck.
#include "bench/Watchdog.h"
#include "ice/feeds/FeedLogRecords.h"

#include "ice/handler-core/LogPlayer.h"

#include "foundation/Base64Encoding.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::LogPlayer;

using Quarn::ICE::iMpact::MarketData::FeedLogRecords;
const char* const s_feeds[] = {"239.0.0.1:5000", "239.0.0.2:5001", "239.0.0.3:5002", "239.0.0.4:5003"};

template <typename T>
void put(std::vector<unsigned char>& bytes, std::size_t offset, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[offset + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)));
}

void shapedDatagram(std::vector<unsigned char>& datagram, std::size_t i, std::mt19937& random)
{
    const std::uint64_t sendTimeMs = 1797238800000ULL + i / 8;
    put<std::uint16_t>(datagram, 0, 7);
    put<std::uint32_t>(datagram, 2, static_cast<std::uint32_t>(i / 4 + 1));
    put<std::uint16_t>(datagram, 6, 2);
    put<std::uint64_t>(datagram, 8, sendTimeMs);
    for (std::size_t m = 0; m < 2; ++m)
    {
        const std::size_t at = 16 + m * 42;
        datagram[at] = 'E';
        put<std::uint16_t>(datagram, at + 1, 39);
        put<std::uint32_t>(datagram, at + 3, 5000 + random() % 8);
        put<std::uint64_t>(datagram, at + 7, 90000000ULL + i * 2 + m);
        datagram[at + 15] = static_cast<unsigned char>('1' + random() % 2);
        put<std::int64_t>(datagram, at + 16, 7250000 + static_cast<std::int64_t>(random() % 200) * 25);
        put<std::uint32_t>(datagram, at + 24, 1 + random() % 50);
        put<std::uint64_t>(datagram, at + 28, sendTimeMs * 1000 + random() % 1000);
        put<std::uint32_t>(datagram, at + 36, static_cast<std::uint32_t>(i % 100));
        put<std::uint16_t>(datagram, at + 40, 0);
    }
}

// Writes each kind's log once per process; returns its path.
const std::string& logFile(std::size_t packets, bool shaped)
{
    static std::string paths[2];
    std::string& path = paths[shaped ? 1 : 0];
    if (!path.empty())
        return path;
    path = "/tmp/quarn-log-replay-bench-" + std::to_string(::getpid()) + (shaped ? "-shaped" : "-random") + ".log.gz";
    gzFile file = gzopen(path.c_str(), "wb6");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    std::mt19937 random(5000);
    std::vector<unsigned char> datagram(100);
    char time[32];
    for (std::size_t i = 0; i < packets; ++i)
    {
        if (shaped)
        {
            shapedDatagram(datagram, i, random);
        }
        else
        {
            for (unsigned char& b : datagram)
                b = static_cast<unsigned char>(random() % 16);
        }
        const std::uint64_t ms = i / 8;
        std::snprintf(time, sizeof(time), "20261214-%02u:%02u:%02u.%03u", static_cast<unsigned>(9 + ms / 3600000),
            static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
            static_cast<unsigned>(ms % 1000));
        std::string line = std::string(time) + " <DEBUG> [Feed '" + s_feeds[i % 4] + "'] Received " +
            Quarn::Util::Base64Encoding::encode(datagram.data(), datagram.size()) + ".\n";
        if (i % 50 == 0)
            line += std::string(time) + "  [Handler] Feed '" + s_feeds[i % 4] + "' is ready.\n";
        gzwrite(file, line.data(), static_cast<unsigned>(line.size()));
    }
    gzclose(file);
    std::atexit([] {
        for (const std::string& written : paths)
        {
            if (!written.empty())
                std::remove(written.c_str());
        }
    });
    return path;
}

void ReplayGzipLogAtFullSpeed(benchmark::State& state)
{
    const std::size_t packets = static_cast<std::size_t>(state.range(0));
    const std::string& path = logFile(packets, state.range(1) != 0);
    std::uint64_t delivered = 0;
    // The player's join has no time-out of its own.
    const Quarn::Bench::Watchdog watchdog(300, "LogReplayBench: the replays of " + path);
    for (auto _ : state)
    {
        std::uint64_t count = 0;
        std::uint64_t bytes = 0;
        LogPlayer player(std::vector<std::string>{path}, 0.0f, 0);
        FeedLogRecords::addRule(player, FeedLogRecords::packetRule_);
        for (const char* feed : s_feeds)
        {
            player.subscribeOnReplayData(
                feed, FeedLogRecords::Tags::Packet, [&](const std::string&, int, const std::string& data, const timeval&) {
                    ++count;
                    bytes += data.size();
                });
        }
        player.start();
        player.join();
        benchmark::DoNotOptimize(bytes);
        delivered += count;
        if (count != packets || bytes != packets * 100)
            state.SkipWithError("records lost");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}

// Arguments: packets, then 1 for ICE-shaped datagrams or 0 for random ones.
BENCHMARK(ReplayGzipLogAtFullSpeed)
    ->Args({200000, 1})
    ->Args({200000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}
