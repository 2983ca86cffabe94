// links: quarn_ice_handler quarn_system quarn_threads_ns quarn_time_ns ZLIB::ZLIB
// Replay throughput of the ICE library end to end, through the public
// Handler: a log file replayed with speed multiplier 0 by a fresh Handler
// whose listeners only count, from start() to onReplayFinished().
//
// The log is the bundled sample's log (samples/data/ice-replay.log) up to the
// end of both snapshot recoveries (product definitions, snapshots, the first
// live packet of each live feed), then generated live packets in the record
// format of the feeds, "<time> <DEBUG> [Feed '<address>'] Received <Base64>.",
// alternating between the full-order-depth feed of market 100 and the
// price-level feed of market 200, each packet ten book messages that leave
// the book as they found it, re-sequenced from the sample's last sequence
// number on. Each record may be followed by the lines the handler writes at
// DEBUG for the packet (its block, then each message dispatched, as in any
// log that can be replayed), which no rule takes, or by nothing.
//
// Arguments: gzip (0: the plain log, 1: the same text gzipped) and
// debugLines (0: the records alone, 1: each followed by its DEBUG lines).
//
// Items are packet records replayed; the rate is per second of the
// process's CPU time (the replay runs on the player's thread). Counters:
// book updates and errors of one replay.
#include "ice/handler/Handler.h"

#include "foundation/Base64Encoding.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace Quarn::ICE::iMpact::MarketData;

constexpr std::size_t s_records = 200000;
// The sample's lines kept: through the snapshot of market 200 and the line
// after it, before the first live packet that follows both recoveries.
constexpr std::size_t s_sampleLines = 216;
const char* const s_orderFeed = "239.255.41.1:24101";
const char* const s_levelFeed = "239.255.41.3:24103";
const char* const s_orderProcessor = " <DEBUG> [Handler.Message processor for Live Feed '239.255.41.1:24101' and "
                                     "Snapshot Feed '239.255.41.2:24102'] ";
const char* const s_levelProcessor = " <DEBUG> [Handler.Message processor for Live Feed '239.255.41.3:24103' and "
                                     "Snapshot Feed '239.255.41.4:24104'] ";
const char* const s_dispatched =
    "Dispatch DeleteOrder [marketId=100; orderId=3; dateTime=0; sequenceWithinMillis=0; "
    "requestTradingEngineReceivedTimestamp=0]. MessageInfo [feedId=0; sessionNumber=7; blockSequenceNumber=2; "
    "numberOfMessages=10; sequenceNumber=3; rawSentTime=1234; receiveTime=20261214-21:45:38.597000000]\n";

template <typename T>
void put(std::string& bytes, std::size_t offset, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[offset + i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)));
}

std::string message(char type, std::size_t size, std::int32_t market)
{
    std::string bytes(size, '\0');
    bytes[0] = type;
    put<std::uint16_t>(bytes, 1, static_cast<std::uint16_t>(size - 3));
    put<std::int32_t>(bytes, 3, market);
    return bytes;
}

// 'E', 61 bytes: order id at 7, side at 17, price at 18, quantity at 26.
std::string addModifyOrder(std::int64_t orderId, char side, std::int64_t price, std::int32_t quantity)
{
    std::string bytes = message('E', 61, 100);
    put<std::int64_t>(bytes, 7, orderId);
    bytes[17] = side;
    put<std::int64_t>(bytes, 18, price);
    put<std::int32_t>(bytes, 26, quantity);
    return bytes;
}

// 'F', 35 bytes.
std::string deleteOrder(std::int64_t orderId)
{
    std::string bytes = message('F', 35, 100);
    put<std::int64_t>(bytes, 7, orderId);
    return bytes;
}

// 't' or 's', 37 bytes: side at 7, position at 8, price at 9, quantity at
// 17, orders at 21.
std::string level(char type, char side, std::int8_t position, std::int64_t price, std::int32_t quantity)
{
    std::string bytes = message(type, 37, 200);
    bytes[7] = side;
    bytes[8] = static_cast<char>(position);
    put<std::int64_t>(bytes, 9, price);
    put<std::int32_t>(bytes, 17, quantity);
    put<std::int16_t>(bytes, 21, 1);
    return bytes;
}

// 'r', 17 bytes.
std::string deleteLevel(char side, std::int8_t position)
{
    std::string bytes = message('r', 17, 200);
    bytes[7] = side;
    bytes[8] = static_cast<char>(position);
    return bytes;
}

// Market 100 holds bids 8149, 8148, 8147 and the offer 8152 there; market
// 200 the bids 8099, 8098 and the offers 8102, 8103.
std::vector<std::string> orderCycle(std::uint64_t n)
{
    const std::int32_t q = static_cast<std::int32_t>(1 + n % 50);
    return {addModifyOrder(9001, '1', 8145, q), addModifyOrder(9002, '2', 8155, q + 1),
        addModifyOrder(9001, '1', 8145, q + 2), addModifyOrder(9002, '2', 8156, q), addModifyOrder(9003, '1', 8144, 3),
        addModifyOrder(9004, '2', 8157, 4), deleteOrder(9001), deleteOrder(9002), deleteOrder(9003),
        deleteOrder(9004)};
}

std::vector<std::string> levelCycle(std::uint64_t n)
{
    const std::int32_t q = static_cast<std::int32_t>(1 + n % 50);
    return {level('t', '1', 1, 8100, q), level('s', '1', 1, 8100, q + 1), level('t', '2', 3, 8104, q),
        level('s', '2', 3, 8104, q + 2), deleteLevel('1', 1), deleteLevel('2', 3), level('t', '1', 3, 8097, 5),
        level('s', '1', 3, 8097, 6), deleteLevel('1', 3), level('s', '1', 1, 8099, 30)};
}

std::string packet(std::int32_t sequence, std::uint64_t sentTimeMs, const std::vector<std::string>& messages)
{
    std::string bytes(16, '\0');
    put<std::int16_t>(bytes, 0, 7);
    put<std::int32_t>(bytes, 2, sequence);
    put<std::int16_t>(bytes, 6, static_cast<std::int16_t>(messages.size()));
    put<std::uint64_t>(bytes, 8, sentTimeMs);
    for (const std::string& m : messages)
        bytes += m;
    return bytes;
}

// The whole text of the log.
std::string logText(const std::string& sample, bool debugLines)
{
    std::ifstream in(sample);
    if (!in)
        throw std::runtime_error("cannot read " + sample);
    std::string text;
    std::string line;
    for (std::size_t n = 0; n < s_sampleLines && std::getline(in, line); ++n)
        text += line + '\n';
    // Both live feeds had packet 1 (packet 2 of the sample is not kept).
    std::int32_t sequence[2] = {2, 2};
    char time[32];
    for (std::size_t i = 0; i < s_records; ++i)
    {
        const std::uint64_t ms = i / 8;
        std::snprintf(time, sizeof(time), "20261214-%02u:%02u:%02u.%03u", static_cast<unsigned>(22 + ms / 3600000),
            static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
            static_cast<unsigned>(ms % 1000));
        const std::size_t feed = i % 2;
        const std::vector<std::string> messages = feed == 0 ? orderCycle(i) : levelCycle(i);
        const std::int32_t first = sequence[feed];
        const std::string bytes = packet(first, 1797238800000ULL + ms, messages);
        sequence[feed] += static_cast<std::int32_t>(messages.size());
        text += time;
        text += " <DEBUG> [Feed '";
        text += feed == 0 ? s_orderFeed : s_levelFeed;
        text += "'] Received ";
        Quarn::Util::Base64Encoding::encode(&text, bytes.data(), bytes.size());
        text += ".\n";
        if (!debugLines)
            continue;
        // What the handler writes at DEBUG after the record: the block, then
        // each message dispatched.
        text += time;
        text += " <DEBUG> [Feed '";
        text += feed == 0 ? s_orderFeed : s_levelFeed;
        text += "'] MulticastMessageBlock [sessionNumber=7; sequenceNumber=" + std::to_string(first) +
            "; messageCount=10]\n";
        for (std::size_t m = 0; m < messages.size(); ++m)
        {
            text += time;
            text += feed == 0 ? s_orderProcessor : s_levelProcessor;
            text += s_dispatched;
        }
    }
    return text;
}

// The directory of the files, written once per process and removed at exit.
class GeneratedLogs
{
public:
    GeneratedLogs()
    {
        char name[] = "/tmp/quarn-ice-replay-bench-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            throw std::runtime_error("cannot create the benchmark's directory");
        directory_ = name;
        const std::string data = QUARN_SAMPLES_DIR;
        for (bool debugLines : {false, true})
        {
            const std::string text = logText(data + "/ice-replay.log", debugLines);
            std::ofstream(path(false, debugLines)) << text;
            gzFile file = gzopen(path(true, debugLines).c_str(), "wb6");
            if (file == nullptr || gzwrite(file, text.data(), static_cast<unsigned>(text.size())) <= 0)
                throw std::runtime_error("cannot write " + path(true, debugLines));
            gzclose(file);
        }
        std::ifstream connectivity(data + "/connectivity.xml");
        std::ofstream(directory_ + "/connectivity.xml") << connectivity.rdbuf();
    }
    ~GeneratedLogs()
    {
        // The logs and the handlers' own logs.
        const std::string command = "rm -rf '" + directory_ + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", directory_.c_str());
    }

    std::string path(bool gzip, bool debugLines) const
    {
        return directory_ + (debugLines ? "/debug" : "/records") + (gzip ? ".log.gz" : ".log");
    }
    const std::string& directory() const noexcept { return directory_; }

private:
    std::string directory_;
};

class Counter : public ErrorListener, public OrderBookUpdateListener, public LogReplayListener
{
public:
    void onError(const Error&) override { errors.fetch_add(1, std::memory_order_relaxed); }
    void onOrderBookUpdated(const OrderBook&, const MessageInfo&) override
    {
        books.fetch_add(1, std::memory_order_relaxed);
    }
    void onReplayFinished() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        done_.notify_all();
    }

    bool waitFinished()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool finished = done_.wait_for(lock, std::chrono::minutes(2), [this] { return finished_; });
        finished_ = false;
        return finished;
    }

    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> books{0};

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
};

void BM_IceReplay(benchmark::State& state)
{
    static const GeneratedLogs s_logs;
    HandlerSettings settings;
    settings.connectivityConfiguration = s_logs.directory() + "/connectivity.xml";
    settings.logs.push_back(s_logs.path(state.range(0) != 0, state.range(1) != 0));
    settings.logDirectory = s_logs.directory() + "/handler";
    settings.logPlayerSpeedMultiplier = 0.0f;
    const std::vector<MarketSubscription> subscriptions = {
        MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
        MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)};
    std::uint64_t books = 0;
    std::uint64_t errors = 0;
    bool consistent = true;
    std::uint64_t unfinished = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        Counter counter;
        {
            Handler handler(settings);
            handler.registerErrorListener(&counter);
            handler.registerOrderBookUpdateListener(&counter);
            handler.registerLogReplayListener(&counter);
            state.ResumeTiming();
            handler.start(subscriptions);
            const bool finished = counter.waitFinished();
            state.PauseTiming();
            handler.stop();
            unfinished += finished ? 0 : 1;
        }
        if (books != 0 && books != counter.books)
            consistent = false;
        books = counter.books;
        errors += counter.errors;
        state.ResumeTiming();
    }
    state.counters["books"] = static_cast<double>(books);
    state.counters["errors"] = static_cast<double>(errors);
    if (unfinished != 0 || !consistent || errors != 0 || books < s_records)
    {
        static std::string s_failure;
        s_failure = "replays unfinished: " + std::to_string(unfinished) + ", book counts " +
            (consistent ? "equal" : "unequal") + " (last " + std::to_string(books) + "), errors: " +
            std::to_string(errors);
        state.SkipWithError(s_failure.c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s_records));
}
BENCHMARK(BM_IceReplay)
    ->ArgNames({"gzip", "debugLines"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}
