// Memory over start and stop of the CME library: --channels channels (310
// and up, default 40) on one feed engine of --workers workers (default 4),
// heartbeats flowing on their incremental feeds A and B every
// --interval-us microseconds (default 1000), each channel stopped and
// started in turn --cycles times (default 1500); cme/channel/tests/support/
// ChurnRig.h says how a cycle goes. Built in the Release tree with
// `cmake --build build/release --target CmeChurn` (after scripts/build, or
// the configuration of the benchmark scripts); it runs inside a private
// network namespace (below), as scripts/bench-live does.
//
// Sessions: join recovery off and gaps written off (the default: every
// packet is processed); --recover-market: gaps recover the market state
// (the snapshot feeds stay silent); --default-session: SessionSettings()
// as they come (instruments and market state recovered at the join, from
// silent feeds: every packet is queued until the stop). --together: a cycle
// stops every channel, then starts every channel. --as-guide: set up as the
// connectivity guide's program (a file logger, a TCP recovery service, a
// security listener).
//
// After the cycles named by --marks (default 1,100,500,1000,1500), after the
// last stop and after the handlers and the engine are destroyed it prints
// the heap in use (mallinfo2: blocks in use, arenas and mapped blocks), the
// bytes the program's operator new holds, the free bytes the allocator keeps
// in its arenas, and the resident set; last, the same after malloc_trim(0)
// has given the allocator's free memory back. It fails (exit 1) when the
// heap in use after the last cycle exceeds the heap after cycle 100 (or the
// first mark past it) by more than --bound-kb (default 1024).
//
//   unshare --net bash -c 'ip link set lo up && ip link set lo multicast on &&
//       ip route add 224.0.0.0/4 dev lo && echo 55000 65000 > /proc/sys/net/ipv4/ip_local_port_range &&
//       build/release/bench/CmeChurn --default-session --as-guide'
#include "bench/AllocationCounter.h"

#include "cme/channel/tests/support/ChurnRig.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

struct Figures
{
    std::string when;
    std::int64_t heap;
    std::int64_t newBytes;
    std::int64_t retained;
    std::int64_t resident;
};

Figures figures(const std::string& when)
{
    return {when, Testing::heapBytesInUse(), Quarn::Bench::heapBytesInUse(), Testing::heapBytesRetained(),
            Testing::residentBytes()};
}

void print(const Figures& f)
{
    std::printf("%-22s %12.3f %12.3f %12.3f %12.3f\n", f.when.c_str(), f.heap / 1e6, f.newBytes / 1e6,
                f.retained / 1e6, f.resident / 1e6);
    std::fflush(stdout);
}

bool parseUnsigned(const char* text, unsigned& value)
{
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || parsed > 1000000)
        return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: CmeChurn [--channels N] [--workers N] [--cycles N] [--interval-us N] [--marks a,b,...] "
                 "[--bound-kb N] [--recover-market | --default-session] [--together] [--as-guide]\n");
    return 2;
}

}

int main(int argc, char** argv)
{
    Testing::ChurnSettings settings;
    settings.portBase = 48000;
    settings.groupBase = 80;
    unsigned cycles = 1500;
    unsigned boundKb = 1024;
    std::set<unsigned> marks {1, 100, 500, 1000, 1500};
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--recover-market")
        {
            settings.session.gapAndErrorHandling = GapAndErrorHandlingOptions::RecoverMarketState;
            continue;
        }
        if (option == "--as-guide")
        {
            settings.asGuide = true;
            continue;
        }
        if (option == "--together")
        {
            settings.together = true;
            continue;
        }
        if (option == "--default-session")
        {
            settings.session = SessionSettings();
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        unsigned number = 0;
        if (option == "--marks")
        {
            marks.clear();
            std::string list = value;
            for (std::size_t at = 0; at <= list.size();)
            {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                if (!parseUnsigned(list.substr(at, comma - at).c_str(), number))
                    return usage();
                marks.insert(number);
                at = comma + 1;
            }
            continue;
        }
        if (!parseUnsigned(value, number))
            return usage();
        if (option == "--channels" && number >= 1 && number <= 300)
            settings.channels = number;
        else if (option == "--workers")
            settings.workers = number;
        else if (option == "--cycles")
            cycles = number;
        else if (option == "--interval-us" && number >= 1)
            settings.heartbeatIntervalUs = number;
        else if (option == "--bound-kb")
            boundKb = number;
        else
            return usage();
    }
    marks.insert(cycles);

    std::string session;
    toStr(session, settings.session);
    std::printf("CmeChurn: %u channels, %u workers, heartbeats every %u us, %u cycles (each channel stopped and "
                "started in turn), session %s\n",
                settings.channels, settings.workers, settings.heartbeatIntervalUs, cycles, session.c_str());
    std::printf("%-22s %12s %12s %12s %12s\n", "MB after", "heap in use", "new-delete", "arena free", "RSS");
    print(figures("program start"));
    std::optional<std::int64_t> reference;
    std::int64_t last = 0;
    bool ok = true;
    {
        Testing::ChurnRig rig(settings);
        if (!rig.startAll())
        {
            std::fprintf(stderr, "CmeChurn: %s\n", rig.failure().c_str());
            return 1;
        }
        print(figures("start"));
        for (unsigned cycle = 1; cycle <= cycles; ++cycle)
        {
            if (!rig.cycle())
            {
                std::fprintf(stderr, "CmeChurn: cycle %u: %s\n", cycle, rig.failure().c_str());
                return 1;
            }
            if (marks.count(cycle) != 0)
            {
                const Figures f = figures("cycle " + std::to_string(cycle));
                print(f);
                if (!reference && cycle >= 100)
                    reference = f.heap;
                last = f.heap;
            }
        }
        rig.stopAll();
        print(figures("stop"));
    }
    print(figures("handlers, engine gone"));
#ifndef __SANITIZE_ADDRESS__
    // What the allocator keeps of freed memory, given back to the system:
    // the resident set that stays above is its own, not the library's.
    ::malloc_trim(0);
    print(figures("malloc_trim(0)"));
#endif
    if (reference)
    {
        const std::int64_t grown = last - *reference;
        ok = grown <= static_cast<std::int64_t>(boundKb) * 1024;
        std::printf("heap grew %.3f MB from the first mark at or past cycle 100 to the last (bound %.3f MB): %s\n",
                    grown / 1e6, boundKb * 1024 / 1e6, ok ? "within" : "BEYOND");
    }
    return ok ? 0 : 1;
}
