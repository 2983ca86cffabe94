/*
 * Turns the time stamps of one step into a receiver's row of results and writes rows as CSV. Each
 * packet's send time is matched with its earliest arrival; the pairs give the counts, the latency
 * percentiles and the longest stall. The CSV header and the lines built by csvLine depend on the
 * same column order, so they have to change together.
 */
#include "bench/live/Figures.h"

#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace Quarn::Bench::Live
{

namespace
{

using Quarn::Util::format;

const char* const s_csvHeader = "config,step,receiver,sent,sent_per_s,received,missing,kernel_drops,warnings,p50_us,"
                          "p99_us,p999_us,max_us,cpu_us_per_packet,stall_ms,idle_cpu_percent,allocations_per_packet,whole_ms";

} // namespace

Row figures(const std::string& name, const std::vector<const Stamps*>& stamps, const Script& script,
            const std::vector<std::int64_t>& sendTimes, const Phase& phase, std::int64_t cpuNs)
{
    Row row;
    row.receiver = name;
    std::vector<std::int64_t> latencies;
    latencies.reserve(phase.end - phase.first);
    // By stream: the arrivals, and the send time of the last packet missing.
    std::vector<std::vector<std::int64_t>> arrivals;
    std::vector<std::int64_t> lastMissingSent;
    for (std::size_t index = phase.first; index < phase.end; ++index)
    {
        // The datagram left out on purpose and those without a send time count neither as received
        // nor as missing.
        if (static_cast<std::int64_t>(index) == phase.skip || sendTimes[index] == 0)
            continue;
        const std::size_t stream = static_cast<std::size_t>(script.stream(index));
        if (stream >= arrivals.size())
        {
            arrivals.resize(stream + 1);
            lastMissingSent.resize(stream + 1, 0);
        }
        // Zero means no stamp, and the earliest other one wins: 0, 900 and 700 give 700. Copies of
        // a packet thus count as one arrival.
        std::int64_t received = 0;
        for (const Stamps* s : stamps)
        {
            const std::int64_t t = s->times()[index];
            if (t != 0 && (received == 0 || t < received))
                received = t;
        }
        if (received == 0)
        {
            ++row.missing;
            lastMissingSent[stream] = sendTimes[index];
            continue;
        }
        ++row.received;
        arrivals[stream].push_back(received);
        // Warm-up packets are left out of the latencies only; they still count as received and
        // towards the stall.
        if (index >= phase.first + phase.warmUp)
            latencies.push_back(received - sendTimes[index]);
    }
    if (!latencies.empty())
    {
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double q) {
            // Nearest rank, counted from 1: of 250 latencies, 0.99 gives rank 248, which is index
            // 247.
            const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(latencies.size())));
            return static_cast<double>(latencies[std::min(latencies.size() - 1, rank == 0 ? 0 : rank - 1)]) / 1000.0;
        };
        row.p50 = at(0.5);
        row.p99 = at(0.99);
        row.p999 = at(0.999);
        row.max = static_cast<double>(latencies.back()) / 1000.0;
        row.measured = true;
    }
    // The longest time a stream gave nothing: between two arrivals, or from
    // its last arrival to the end of the step when packets sent after it
    // never came.
    for (std::size_t stream = 0; stream < arrivals.size(); ++stream)
    {
        std::vector<std::int64_t>& times = arrivals[stream];
        // Arrivals were gathered in script order, which need not be time order; the gaps below
        // need the latter.
        std::sort(times.begin(), times.end());
        for (std::size_t i = 1; i < times.size(); ++i)
            row.stallMs = std::max(row.stallMs, static_cast<double>(times[i] - times[i - 1]) / 1e6);
        // A stream that got nothing is measured from the first send of the step.
        const std::int64_t last = times.empty() ? phase.startNs : times.back();
        // A loss followed by later arrivals does not count here. Last arrival at 40 ms, a missing
        // packet sent at 41 ms and the end at 240 ms give a stall of 200 ms.
        if (lastMissingSent[stream] > last)
        {
            row.stallMs = std::max(row.stallMs, static_cast<double>(phase.endNs - last) / 1e6);
            row.stalledAtEnd = true;
        }
    }
    row.cpuPerPacketUs = row.received == 0 ? 0 : static_cast<double>(cpuNs) / 1000.0 / static_cast<double>(row.received);
    return row;
}

std::string warningsText(long long warnings)
{
    // The dash keeps a negative count apart from zero warnings.
    return warnings < 0 ? "-" : std::to_string(warnings);
}

std::string csvLine(const Library& library, const std::string& step, const StepResult& result, const Row& row)
{
    // Allocations are counted for the whole process: given on the library's
    // row only.
    const std::string allocations = row.receiver == "library" && result.allocationsPerPacket >= 0
        ? format("%.4f", result.allocationsPerPacket)
        : std::string();
    // The empty field is the idle CPU, which has lines of its own. The trailing comma leaves
    // whole_ms open, and the recovery rows append their value there.
    return format("%s,%s,%s,%zu,%.0f,%zu,%zu,%lld,%s,%.2f,%.2f,%.2f,%.2f,%.3f,%.3f,,%s,", library.id().c_str(),
                  step.c_str(), row.receiver.c_str(), result.sent, result.sentPerSecond, row.received, row.missing,
                  row.kernelDrops, warningsText(row.warnings).c_str(), row.p50, row.p99, row.p999, row.max,
                  row.cpuPerPacketUs, row.stallMs, allocations.c_str());
}

void finish(const Options& options, const std::vector<std::string>& csv)
{
    // The tables are what a reader sees; the CSV lines go only where --csv asks.
    for (const std::string& file : options.csvFiles)
    {
        // Tested before the append below, which creates the file; a file that already exists gets
        // no second header.
        const bool fresh = !std::ifstream(file).good();
        std::ofstream out(file, std::ios::app);
        if (fresh)
            out << s_csvHeader << '\n';
        for (const std::string& line : csv)
            out << line << '\n';
        if (!out)
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
    }
    std::fflush(stdout);
}

}
