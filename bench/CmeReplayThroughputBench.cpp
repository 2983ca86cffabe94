// links: quarn_cme_channel quarn_system quarn_threads_ps quarn_time_ps
// Replay throughput of the CME library end to end, through the public
// Handler::replay: a generated log of channel 310 replayed by a fresh Handler
// (made and destroyed outside the timing) with the null logger into depth-5
// direct books, its listeners only counting.
//
// The log is written in the handler's own record format: a head, then one
// packet record per packet, "<time> 310IA: Packet [<time>,<Base64>]. ".
// The first packets define 1,000 securities (four definitions a packet); each
// later packet holds ten IncrementalRefreshBook46 messages of one price entry
// each, for securities drawn at random, the last message closing the event.
//
// Argument: the head. 0: session settings, TCP recovery settings and the used
// feeds, which settle the head at its third line. 1: three lines without TCP
// recovery settings, so that the head is looked for until the end of the file.
//
// Items are packet records replayed, per second of the process's CPU time.
// Counters: book updates and errors of one replay.
#include "bench/CmeReplayRun.h"
#include "cme/base/Logger.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/BookSession.h"
#include "foundation/Base64Encoding.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;
namespace Script = Testing::BookSessionDetails;

constexpr std::uint32_t s_records = 200000;
constexpr std::int32_t s_securities = 1000;
constexpr std::int32_t s_definitionsPerPacket = 4;
constexpr int s_messagesPerPacket = 10;

// The packets, and the book updates they make (one per security changed by
// a packet).
struct Session
{
    std::vector<std::vector<char>> packets;
    std::uint64_t books = 0;
};

Session session()
{
    Session result;
    std::vector<Script::SecurityScript> securities;
    for (std::int32_t id = 1; id <= s_securities; ++id)
        securities.push_back({id});
    std::uint32_t seqNumber = 1;
    for (std::int32_t first = 0; first < s_securities; first += s_definitionsPerPacket, ++seqNumber)
    {
        Testing::SbeEncoder definitions(seqNumber, 1700000000000000000ull);
        for (std::int32_t i = first; i < first + s_definitionsPerPacket && i < s_securities; ++i)
        {
            Testing::DefinitionSpec spec;
            spec.securityId = securities[static_cast<std::size_t>(i)].id;
            spec.symbol = "S" + std::to_string(spec.securityId);
            spec.securityGroup = "G" + std::to_string(spec.securityId % 50);
            spec.asset = spec.securityGroup;
            spec.feedTypes = {{"GBX", Script::s_depth}};
            Testing::appendDefinition<InstrumentDefinitionFuture54>(definitions, spec);
        }
        result.packets.push_back(definitions.packet());
    }
    std::mt19937 random(310);
    std::vector<std::uint32_t> changedIn(securities.size(), 0);
    for (; seqNumber <= s_records; ++seqNumber)
    {
        Testing::SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber * 1000ull);
        for (int m = 0; m < s_messagesPerPacket; ++m)
        {
            const std::size_t index = random() % securities.size();
            if (changedIn[index] != seqNumber)
            {
                changedIn[index] = seqNumber;
                ++result.books;
            }
            Testing::appendBookRefresh(encoder, {Script::nextEntry(securities[index])},
                m + 1 == s_messagesPerPacket ? 0x84 : 0x00);
        }
        result.packets.push_back(encoder.packet());
    }
    return result;
}

// The log files, one per head, written once and removed at exit.
class GeneratedLogs
{
public:
    GeneratedLogs()
    {
        const Session packets = session();
        books_ = packets.books;
        const std::string time = "20261214-10:00:00.000000000";
        std::string records;
        for (const std::vector<char>& packet : packets.packets)
        {
            records += time + " 310IA: Packet [" + time + ",";
            Quarn::Util::Base64Encoding::encode(&records, packet.data(), packet.size());
            records += "]. \n";
        }
        const std::string settings = time + " 310: Session settings [joinRecovery=Disabled,"
                                            "gapAndErrorHandling=ContinueProcessing,marketRecovery=BothMboAndMbp]. \n";
        const std::string feeds = time + " 310: Used feeds [id=310IA,type=Incremental,role=A]. \n";
        write(0, settings + time + " 310: TCP recovery settings [username=bench,password=******]. \n" + feeds, records);
        write(1, settings + feeds + time + " 310: Market data processing started. \n", records);
    }
    ~GeneratedLogs()
    {
        for (const std::string& path : paths_)
            ::unlink(path.c_str());
    }

    const std::string& path(std::size_t head) const noexcept { return paths_[head]; }
    std::uint64_t books() const noexcept { return books_; }

private:
    void write(std::size_t head, const std::string& text, const std::string& records)
    {
        char name[] = "/tmp/quarn-cme-replay-bench-XXXXXX";
        const int descriptor = ::mkstemp(name);
        if (descriptor < 0)
            throw std::runtime_error("cannot create the benchmark's log file");
        ::close(descriptor);
        paths_[head] = name;
        std::FILE* file = std::fopen(name, "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fwrite(records.data(), 1, records.size(), file) != records.size())
            throw std::runtime_error("cannot write the benchmark's log file");
        std::fclose(file);
    }

    std::string paths_[2];
    std::uint64_t books_ = 0;
};

void BM_CmeReplay(benchmark::State& state)
{
    static const GeneratedLogs s_logs;
    HandlerSettings settings;
    settings.channel = 310;
    ReplaySettings replay;
    replay.logFiles.push_back(s_logs.path(static_cast<std::size_t>(state.range(0))));
    Bench::ReplayCounter counter;
    const bool replayed = Bench::replayEachIteration(state, settings, replay, counter);
    state.counters["books"] = static_cast<double>(counter.books / state.iterations());
    state.counters["errors"] = static_cast<double>(counter.errors);
    if (!replayed || counter.errors != 0 || counter.books != s_logs.books() * state.iterations())
        state.SkipWithError("the replay failed or reported other books than expected");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s_records);
}
BENCHMARK(BM_CmeReplay)->ArgName("shortHead")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}
