// links: quarn_cme_channel quarn_system quarn_threads_ps quarn_time_ps
// Log replay at full speed: a generated log of channel 310 (the head a
// handler writes, then one packet record per packet, each packet holding ten
// IncrementalRefreshBook46 messages of one price entry for two securities
// in turn, the last closing the event) replayed by Handler::replay with the
// null logger into depth-5 direct books. Each iteration is one whole replay
// by a fresh handler (made and destroyed outside the timing): the head read,
// every record read, decoded from Base64 and processed.
// Items are packets replayed.
#include "bench/CmeReplayRun.h"
#include "cme/base/Logger.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/BookSession.h"
#include "foundation/Base64Encoding.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

constexpr std::uint32_t s_packets = 20000;

// The log file, written once and removed at exit.
class GeneratedLog
{
public:
    GeneratedLog()
    {
        char name[] = "/tmp/quarn-replay-bench-XXXXXX";
        const int descriptor = ::mkstemp(name);
        if (descriptor < 0)
            throw std::runtime_error("cannot create the benchmark's log file");
        ::close(descriptor);
        path_ = name;
        const std::string time = "20261214-10:00:00.000000000";
        std::string text = time + " 310: Session settings [joinRecovery=Disabled,"
                                  "gapAndErrorHandling=ContinueProcessing,marketRecovery=BothMboAndMbp]. \n"
                           + time + " 310: Used feeds [id=310IA,type=Incremental,role=A]. \n";
        for (const std::vector<char>& packet : Testing::bookSession(s_packets, 10))
        {
            text += time + " 310IA: Packet [" + time + ",";
            Quarn::Util::Base64Encoding::encode(&text, packet.data(), packet.size());
            text += "]. \n";
        }
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size())
            throw std::runtime_error("cannot write the benchmark's log file");
        std::fclose(file);
    }
    ~GeneratedLog() { ::unlink(path_.c_str()); }

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

void BM_CmeReplay(benchmark::State& state)
{
    static const GeneratedLog s_log;
    HandlerSettings settings;
    settings.channel = 310;
    ReplaySettings replay;
    replay.logFiles.push_back(s_log.path());
    Bench::ReplayCounter counter;
    const bool replayed = Bench::replayEachIteration(state, settings, replay, counter);
    // Every book packet changes both securities.
    if (!replayed || counter.errors != 0 || counter.books != 2ull * (s_packets - 1) * state.iterations())
        state.SkipWithError("the replay failed or reported other books than expected");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s_packets);
}
BENCHMARK(BM_CmeReplay)->Unit(benchmark::kMillisecond);

}
