// The figures of a live run's step: one row per receiver (latency
// percentiles, losses, stalls, CPU), and their CSV lines.
#pragma once

#include "bench/live/LiveRun.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn::Bench::Live
{

// One receiver's figures for one step.
struct Row
{
    std::string receiver;
    std::size_t received = 0;
    std::size_t missing = 0;
    long long kernelDrops = 0;
    long long warnings = -1;
    double p50 = 0;
    double p99 = 0;
    double p999 = 0;
    double max = 0;
    double cpuPerPacketUs = 0;
    double stallMs = 0;
    // Packets of a stream were still missing at the end of the step.
    bool stalledAtEnd = false;
    bool measured = false;
};

struct StepResult
{
    bool ok = false;
    std::string error;
    std::size_t sent = 0;
    double sentPerSecond = 0;
    std::uint64_t sendErrors = 0;
    std::vector<Row> rows;
    double idlePercent = -1;
    double plainIdlePercent = -1;
    // Recovery rows: from the send of the packet behind the hole to whole
    // books, in milliseconds; -1 when they were not whole in time.
    double wholeMs = -1;
    // Heap allocations of the whole process while the measured packets were
    // sent and drained, per packet the library received; -1 where not
    // counted (sanitizer builds).
    double allocationsPerPacket = -1;
    std::string libraryThreads;
    std::string firstWarning;
    std::string callbackNote;
};

struct Phase
{
    std::size_t first = 0;
    std::size_t end = 0;
    std::int64_t skip = -1;
    // Packets at the phase's start left out of the latencies.
    std::size_t warmUp = 0;
    // When the measured packets began to be sent, and when the step ended
    // (the receivers drained).
    std::int64_t startNs = 0;
    std::int64_t endNs = 0;
};

// The figures of one receiver from its stamps (the earliest copy of each
// packet counts) against the send times.
Row figures(const std::string& name, const std::vector<const Stamps*>& stamps, const Script& script,
            const std::vector<std::int64_t>& sendTimes, const Phase& phase, std::int64_t cpuNs);

// "-" for warnings not counted (a plain receiver's), else the count.
std::string warningsText(long long warnings);

// The CSV line of one row of a step; the recovery rows append whole_ms.
std::string csvLine(const Library& library, const std::string& step, const StepResult& result, const Row& row);

// Appends the CSV lines to each of options.csvFiles (the --csv flags).
void finish(const Options& options, const std::vector<std::string>& csv);

}
