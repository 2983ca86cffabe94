// The timed part shared by the CME replay benchmarks: a listener that only
// counts, and one whole replay per iteration by a fresh handler.
#pragma once

#include "cme/base/Logger.h"
#include "cme/channel/Handler.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace Quarn::CME::Telq::Bench
{

class ReplayCounter : public HandlerListener, public SecurityListener
{
public:
    void onError(Handler&, const IssueArgs&) override { ++errors; }
    void onBookUpdate(Handler&, const Security&, const MbpBook<DirectPriceLevel, unsigned char>&) override
    {
        ++books;
    }
    std::uint64_t errors = 0;
    std::uint64_t books = 0;
};

// Replays `replay` once per iteration of `state` with the null logger, each
// time by a fresh handler made and destroyed outside the timing (the
// securities of one replay would keep their RptSeq into the next, which
// would then ignore every entry). False when any replay returned false.
inline bool replayEachIteration(benchmark::State& state, const HandlerSettings& settings,
                                const ReplaySettings& replay, ReplayCounter& counter)
{
    NullLogger quiet;
    bool replayed = true;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto handler = std::make_unique<Handler>(settings);
        handler->registerListener(counter);
        handler->registerSecurityListener(counter);
        handler->bindLogger(quiet);
        state.ResumeTiming();
        replayed = handler->replay(replay) && replayed;
        state.PauseTiming();
        handler.reset();
        state.ResumeTiming();
    }
    return replayed;
}

}
