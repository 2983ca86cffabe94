// ConfigurationRun (ConfigurationRun.h): the steps of one configuration and
// their tables.
#include "bench/live/ConfigurationRun.h"

// The program's main source replaces operator new; this one reads the counts.
#define QUARN_ALLOCATION_COUNTS_ONLY
#include "bench/AllocationCounter.h"
#include "foundation/StringUtils.h"

#include "bench/live/CpuPlan.h"
#include "bench/live/Figures.h"
#include "bench/live/KernelCounters.h"
#include "bench/live/Options.h"
#include "bench/live/PlainReceivers.h"
#include "bench/live/Sender.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace Quarn::Bench::Live
{

namespace
{

// Rate of the setup packets.
constexpr std::uint64_t s_setupRate = 20000;
// A drain ends once no receiver has moved for this long.
constexpr std::int64_t s_quietNs = 200000000;
// Plain recv runs one thread per socket: beside this many sockets at most.
constexpr std::size_t s_blockingSocketsMost = 4;

using Quarn::Util::format;

template <typename Done>
bool waitUntil(Done done, double seconds)
{
    const std::int64_t deadline = nowNs() + static_cast<std::int64_t>(seconds * 1e9);
    while (!done())
    {
        if (nowNs() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
}

std::set<int> ports(const Library& library)
{
    std::set<int> ports;
    for (const auto& stream : library.streams())
        for (const Group& group : stream)
            ports.insert(group.port);
    return ports;
}

std::size_t socketCount(const Library& library)
{
    std::size_t count = 0;
    for (const auto& stream : library.streams())
        count += stream.size();
    return count;
}

// Plain recv (a thread per socket) runs beside the library only for a few
// sockets.
bool withBlocking(const Library& library, const Options& options)
{
    return !options.libraryOnly && socketCount(library) <= s_blockingSocketsMost;
}

std::size_t copiesPerPacket(const Library& library)
{
    std::size_t copies = 0;
    for (const auto& stream : library.streams())
        copies = std::max(copies, stream.size());
    return copies;
}

// The CPU the library's threads, and the plain recvmmsg thread beside it,
// use while no traffic comes, in percent of a core.
void measureIdleCpu(const Options& options, const std::vector<int>& libraryThreads,
                    const std::vector<int>& batchedThreads, StepResult& result)
{
    const auto idleBefore = cpuOf(libraryThreads);
    const auto plainBefore = cpuOf(batchedThreads);
    const std::int64_t idleStart = nowNs();
    sleepSeconds(options.idleSeconds);
    const std::int64_t idleNs = nowNs() - idleStart;
    result.idlePercent = 100.0 * static_cast<double>(cpuBetween(idleBefore, cpuOf(libraryThreads)))
        / static_cast<double>(idleNs);
    if (!options.libraryOnly)
        result.plainIdlePercent = 100.0 * static_cast<double>(cpuBetween(plainBefore, cpuOf(batchedThreads)))
            / static_cast<double>(idleNs);
}

// Drained once every receiver has had every packet (`expected` for the
// library, `plainCopies` of each for a plain receiver), or none has moved
// for a while (a library holding packets behind a gap).
void waitForDrain(const Options& options, const Stamps& libraryStamps, const PlainReceiver& batched,
                  const PlainReceiver& blocking, std::uint64_t expected, std::uint64_t plainCopies, bool blockingRuns)
{
    std::uint64_t lastTotal = 0;
    std::int64_t lastMove = nowNs();
    waitUntil(
        [&] {
            const std::uint64_t lib = libraryStamps.count();
            const std::uint64_t b = batched.count();
            const std::uint64_t k = blocking.count();
            if (lib >= expected
                && (options.libraryOnly
                    || (b >= expected * plainCopies && (!blockingRuns || k >= expected * plainCopies))))
                return true;
            const std::uint64_t total = lib + b + k;
            const std::int64_t now = nowNs();
            if (total != lastTotal)
            {
                lastTotal = total;
                lastMove = now;
            }
            return now - lastMove > s_quietNs;
        },
        30);
}

// Waits for whole books, at most --recovery-wait after `holeNs`, when the
// packet behind the hole was sent. Returns the milliseconds from then to
// whole books, -1 when they were not whole in time.
double waitForWholeBooks(Library& library, const Options& options, std::int64_t holeNs)
{
    const std::int64_t deadline = holeNs + static_cast<std::int64_t>(options.recoveryWaitSeconds * 1e9);
    waitUntil([&] { return library.wholeNs() != 0 || nowNs() > deadline; }, options.recoveryWaitSeconds + 1);
    const std::int64_t whole = library.wholeNs();
    return whole == 0 ? -1 : static_cast<double>(whole - holeNs) / 1e6;
}

// The CPU of the library's threads between two readings, "<name> <ms> ms"
// each, "; " between. Named now: a thread names itself once it runs.
// Threads of one name are summed.
std::string libraryThreadsText(const std::vector<int>& libraryThreads, const std::map<int, std::int64_t>& before,
                               const std::map<int, std::int64_t>& after)
{
    std::vector<std::string> names;
    std::map<std::string, std::pair<int, std::int64_t>> byName;
    for (int id : libraryThreads)
    {
        const std::int64_t was = before.at(id);
        const std::int64_t is = after.at(id);
        const std::string name = threadName(id);
        if (byName.count(name) == 0)
            names.push_back(name);
        auto& [count, ns] = byName[name];
        ++count;
        ns += was < 0 || is < 0 ? 0 : is - was;
    }
    std::string text;
    for (const std::string& name : names)
    {
        const auto& [count, ns] = byName[name];
        std::string shown = name;
        if (count > 1)
            shown = !shown.empty() && shown.back() == ')'
                ? shown.substr(0, shown.size() - 1) + format(", %d threads)", count)
                : shown + format(" (%d threads)", count);
        text += (text.empty() ? "" : "; ") + shown + format(" %.1f ms", static_cast<double>(ns) / 1e6);
    }
    return text;
}

struct KernelDrops
{
    long long library = 0;
    long long batched = 0;
    long long blocking = 0;
};

// Kernel drops of the sockets on the benchmark's ports, by owner.
KernelDrops kernelDrops(const Library& library, const PlainReceiver& batched, const PlainReceiver& blocking)
{
    const std::set<int> groupPorts = ports(library);
    const std::set<unsigned long> batchedInodes = batched.inodes();
    const std::set<unsigned long> blockingInodes = blocking.inodes();
    KernelDrops drops;
    for (const UdpSocket& socket : udpSockets())
    {
        if (groupPorts.count(socket.port) == 0)
            continue;
        if (batchedInodes.count(socket.inode) != 0)
            drops.batched += socket.drops;
        else if (blockingInodes.count(socket.inode) != 0)
            drops.blocking += socket.drops;
        else
            drops.library += socket.drops;
    }
    return drops;
}

StepResult runStep(Library& library, const Options& options, const CpuPlan& plan, Sender& sender, std::uint64_t rate,
                   std::size_t packets, std::int64_t skipOffset, bool measureIdle, bool recovery = false)
{
    StepResult result;
    const Script& script = library.script();
    Phase phase;
    phase.first = script.setupPackets;
    phase.end = std::min(script.size(), phase.first + packets);
    phase.skip = skipOffset < 0 ? -1 : static_cast<std::int64_t>(phase.first) + skipOffset;
    phase.warmUp = std::min<std::size_t>(2000, packets / 10);
    std::vector<std::int64_t> sendTimes(phase.end, 0);

    // Loopback hands a datagram to the sockets of a group one after the
    // other: the socket joined last gets it last, the others before it in
    // the reverse order of joining (so measured on this project's kernel,
    // 4 sockets woken at 1k/s). The batched receiver joins first and the
    // blocking one last, so that the library is served first and the
    // blocking receiver, the reference for latency, after it.
    BatchedReceiver batched(library, phase.end);
    BlockingReceiver blocking(library, phase.end);
    if (!options.libraryOnly)
    {
        if (!batched.join(result.error))
            return result;
        batched.start({plan.batched});
    }
    Stamps libraryStamps;
    libraryStamps.reset(phase.end);
    const std::set<int> before = listThreads();
    sender.resetLastSent();
    if (!library.start(libraryStamps, plan.library, result.error))
        return result;
    std::vector<int> libraryThreads;
    for (int id : listThreads())
        if (before.count(id) == 0)
            libraryThreads.push_back(id);
    const bool blockingRuns = withBlocking(library, options);
    if (blockingRuns)
    {
        if (!blocking.join(result.error))
        {
            library.stop();
            return result;
        }
        blocking.start(plan.blocking);
    }

    sender.play(0, phase.first, s_setupRate, -1, plan.sender, 10, sendTimes);
    if (!waitUntil([&] { return library.setupApplied(libraryStamps); }, 5))
    {
        result.error = "the library applied " + std::to_string(libraryStamps.count()) + " of the "
            + std::to_string(phase.first) + " setup packets within 5 s";
        blocking.stop();
        batched.stop();
        library.stop();
        return result;
    }

    const std::vector<int> batchedThreads = batched.threadIds();
    if (measureIdle)
        measureIdleCpu(options, libraryThreads, batchedThreads, result);

    const std::vector<int> blockingThreads = blocking.threadIds();
    const auto libraryCpu = cpuOf(libraryThreads);
    const auto batchedCpu = cpuOf(batchedThreads);
    const auto blockingCpu = cpuOf(blockingThreads);
    const std::uint64_t plainCopies = copiesPerPacket(library);

    if (recovery && phase.skip >= 0)
        library.armWhole(script.sequenceOf(static_cast<std::size_t>(phase.skip) + 1));
    const std::uint64_t allocationsBefore = Quarn::Bench::allocationCount();
    // A paced step lasts as long as its packets take (the hole rows hold
    // more than --seconds of them).
    const double playSeconds = rate == 0
        ? options.seconds
        : std::max(options.seconds, static_cast<double>(phase.end - phase.first) / static_cast<double>(rate));
    const Sender::Result sent = sender.play(phase.first, phase.end, rate, phase.skip, plan.sender, playSeconds,
                                            sendTimes);
    phase.end = sent.end;
    phase.startNs = sent.firstNs;
    result.sent = sent.sent;
    result.sendErrors = sent.errors;
    result.sentPerSecond = sent.lastNs > sent.firstNs
        ? static_cast<double>(sent.sent - 1) * 1e9 / static_cast<double>(sent.lastNs - sent.firstNs)
        : 0;

    waitForDrain(options, libraryStamps, batched, blocking, phase.first + sent.sent, plainCopies, blockingRuns);

    // The recovery rows wait for whole books, at most --recovery-wait after
    // the packet behind the hole was sent.
    if (recovery && phase.skip >= 0 && static_cast<std::size_t>(phase.skip) + 1 < phase.end)
        result.wholeMs = waitForWholeBooks(library, options, sendTimes[static_cast<std::size_t>(phase.skip) + 1]);
    phase.endNs = nowNs();
    const std::uint64_t allocations = Quarn::Bench::allocationCount() - allocationsBefore;
    const auto libraryCpuAfter = cpuOf(libraryThreads);
    const std::int64_t libraryCpuNs = cpuBetween(libraryCpu, libraryCpuAfter);
    result.libraryThreads = libraryThreadsText(libraryThreads, libraryCpu, libraryCpuAfter);
    const std::int64_t batchedCpuNs = cpuBetween(batchedCpu, cpuOf(batchedThreads));
    const std::int64_t blockingCpuNs = cpuBetween(blockingCpu, cpuOf(blockingThreads));

    const KernelDrops drops = kernelDrops(library, batched, blocking);

    blocking.stop();
    batched.stop();
    const std::uint64_t warnings = library.warnings();
    result.firstWarning = library.firstWarning();
    if (result.firstWarning.size() > 240)
        result.firstWarning = result.firstWarning.substr(0, 240) + "...";
    library.stop();
    result.callbackNote = library.callbackNote();

    Row libraryRow = figures("library", {&libraryStamps}, script, sendTimes, phase, libraryCpuNs);
    libraryRow.kernelDrops = drops.library;
    libraryRow.warnings = static_cast<long long>(warnings);
    Row batchedRow = figures("plain recvmmsg", batched.stamps(), script, sendTimes, phase, batchedCpuNs);
    batchedRow.kernelDrops = drops.batched;
    Row blockingRow = figures("plain recv", blocking.stamps(), script, sendTimes, phase, blockingCpuNs);
    blockingRow.kernelDrops = drops.blocking;
    if (Quarn::Bench::allocationCountAvailable && libraryRow.received != 0)
        result.allocationsPerPacket = static_cast<double>(allocations) / static_cast<double>(libraryRow.received);
    result.rows = {libraryRow};
    if (!options.libraryOnly)
        result.rows.push_back(batchedRow);
    if (blockingRuns)
        result.rows.push_back(blockingRow);
    result.ok = true;
    return result;
}


// The groups each receiver joins, those between the first two and the last
// two left out past six.
std::string groupsText(const Library& library)
{
    std::vector<std::string> groups;
    for (std::size_t s = 0; s < library.streams().size(); ++s)
        for (const Group& group : library.streams()[s])
            groups.push_back(group.ip + ":" + std::to_string(group.port));
    std::string groupText;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups.size() <= 6 || i < 2 || i + 2 >= groups.size())
            groupText += (groupText.empty() ? "" : ", ") + groups[i];
        else if (i == 2)
            groupText += ", ... (" + std::to_string(groups.size() - 4) + " more)";
    return groupText;
}

// The configuration's heading: its groups, its CPUs and how the plain
// receivers read.
void printHeading(const Library& library, std::size_t sockets, const CpuPlan& plan, bool blockingRuns)
{
    std::printf("\n== %s: %s\n", library.id().c_str(), library.description().c_str());
    std::printf("   groups (%zu sockets each receiver): %s\n", sockets, groupsText(library).c_str());
    std::printf("   cpus: %s\n", plan.text.c_str());
    std::printf("   plain recvmmsg: %s, joined before the library; %s\n",
                sockets == 1 ? "one thread, blocking recvmmsg with MSG_WAITFORONE, 64 a call"
                             : "one thread, blocking epoll_wait over the sockets (one epoll set), then recvmmsg with "
                               "MSG_DONTWAIT on each ready one until it is empty, 64 a call",
                blockingRuns ? "plain recv: one thread per socket, blocking recv, joined after the library (loopback "
                               "serves the sockets of a group: the library, plain recvmmsg, plain recv)"
                             : "no plain recv (a thread per socket) beside more than 4 sockets");
    std::fflush(stdout);
}

// The library's threads and idle CPU, measured in the first step.
void printFirstStep(const Library& library, const Options& options, const StepResult& step,
                    std::vector<std::string>& csv)
{
    std::printf("   library threads (CPU in the first step): %s; %s\n", step.libraryThreads.c_str(),
                step.callbackNote.c_str());
    std::printf("   idle (%.1f s without traffic, after the setup packets): library threads %.2f%% of a core "
                "(%.2f ms CPU a second)",
                options.idleSeconds, step.idlePercent, step.idlePercent * 10);
    if (step.plainIdlePercent >= 0)
        std::printf(", plain recvmmsg %.2f%% (%.2f ms a second)", step.plainIdlePercent, step.plainIdlePercent * 10);
    std::printf("\n");
    csv.push_back(format("%s,idle,library,,,,,,,,,,,,,%.3f,,", library.id().c_str(), step.idlePercent));
    if (step.plainIdlePercent >= 0)
        csv.push_back(format("%s,idle,plain recvmmsg,,,,,,,,,,,,,%.3f,,", library.id().c_str(),
                             step.plainIdlePercent));
}

// A step for each rate of --rates, a row for each receiver. The first step
// measured also tells the idle CPU and clears `first`. True when a step was
// measured.
bool runRates(Library& library, const Options& options, const CpuPlan& plan, Sender& sender, bool& first,
              std::vector<std::string>& csv)
{
    const char* header = "   %-8s %8s  %-15s %8s %8s %7s %5s %8s %8s %8s %9s %8s\n";
    bool any = false;
    for (std::uint64_t rate : options.rates)
    {
        const std::size_t packets = static_cast<std::size_t>(
            (rate == 0 ? s_unpacedCeilingPerSecond : static_cast<double>(rate)) * options.seconds);
        const StepResult step = runStep(library, options, plan, sender, rate, std::max<std::size_t>(packets, 100), -1,
                                        first);
        if (!step.ok)
        {
            std::printf("   %s: not measured: %s\n", rateText(rate).c_str(), step.error.c_str());
            std::fflush(stdout);
            continue;
        }
        if (first)
        {
            printFirstStep(library, options, step, csv);
            std::printf(header, "rate", "sent/s", "receiver", "received", "missing", "kdrops", "warn", "p50us",
                        "p99us", "p99.9us", "maxus", "cpu/pkt");
            first = false;
        }
        any = true;
        for (std::size_t r = 0; r < step.rows.size(); ++r)
        {
            const Row& row = step.rows[r];
            std::printf("   %-8s %8s  %-15s %8zu %8zu %7lld %5s %8.1f %8.1f %8.1f %9.1f %8.2f\n",
                        r == 0 ? rateText(rate).c_str() : "", r == 0 ? format("%.0f", step.sentPerSecond).c_str() : "",
                        row.receiver.c_str(), row.received, row.missing, row.kernelDrops,
                        warningsText(row.warnings).c_str(), row.p50, row.p99, row.p999, row.max, row.cpuPerPacketUs);
            csv.push_back(csvLine(library, rateText(rate), step, row));
        }
        if (step.allocationsPerPacket >= 0)
            std::printf("   heap allocations while measured (whole process): %.4f per packet\n",
                        step.allocationsPerPacket);
        if (step.sendErrors != 0)
            std::printf("   (the sender's calls failed %llu times)\n",
                        static_cast<unsigned long long>(step.sendErrors));
        if (!step.firstWarning.empty())
            std::printf("   first warning: %s\n", step.firstWarning.c_str());
        std::fflush(stdout);
    }
    return any;
}

// The hole row: one datagram left out at 10k/s; how long each receiver
// stalls behind it. `first`: no rate step was measured, so this one tells
// the idle CPU. True when measured.
bool runHole(Library& library, const Options& options, const CpuPlan& plan, Sender& sender, bool first,
             std::vector<std::string>& csv)
{
    const std::size_t skipOffset = std::min<std::size_t>(2000, options.holePackets / 4);
    const StepResult step = runStep(library, options, plan, sender, 10000, options.holePackets,
                                    static_cast<std::int64_t>(skipOffset), first);
    std::printf("   one datagram left out: 10k/s, %zu packets, the %zu-th never sent\n", options.holePackets,
                skipOffset + 1);
    if (!step.ok)
    {
        std::printf("   not measured: %s\n", step.error.c_str());
        return false;
    }
    if (first)
        printFirstStep(library, options, step, csv);
    std::printf("   %-15s %8s %8s %5s %11s %12s %8s\n", "receiver", "received", "missing", "warn", "stall ms",
                "max lat us", "p50us");
    for (const Row& row : step.rows)
    {
        std::printf("   %-15s %8zu %8zu %5s %10.2f%s %12.1f %8.1f%s\n", row.receiver.c_str(), row.received,
                    row.missing, warningsText(row.warnings).c_str(), row.stallMs, row.stalledAtEnd ? "+" : " ",
                    row.max, row.p50,
                    row.missing == 0 ? ""
                                     : format("   <- MISSING: %zu sent never reached the callback", row.missing)
                                           .c_str());
        csv.push_back(csvLine(library, "hole", step, row));
    }
    if (!step.firstWarning.empty())
        std::printf("   first warning: %s\n", step.firstWarning.c_str());
    std::printf("   (stall: the longest time one group's packets were sent but none came to the receiver; "
                "+: some were still missing when the run ended)\n");
    std::printf("   %s\n", library.holeNote().c_str());
    return true;
}

// The recovery rows: one datagram left out, and the time until the
// library's books are whole again from its snapshot feed. Busy: the channel
// goes on at 10k/s; quiet: it falls silent right after the packet behind
// the hole. True when either was measured.
bool runHoleRecovery(Library& library, const Options& options, const CpuPlan& plan, Sender& sender,
                     std::vector<std::string>& csv)
{
    const std::size_t skipOffset = std::min<std::size_t>(2000, options.holePackets / 4);
    library.setRecovery(&sender.lastSent());
    std::printf("   one datagram left out, recovered: the library's gap handling recovers from its snapshot feed, "
                "where a loop shows the books after the last packet sent every 10 ms; 10k/s, the %zu-th packet "
                "never sent\n",
                skipOffset + 1);
    std::printf("   %-6s %8s %8s %8s %5s  %s\n", "case", "sent", "received", "missing", "warn", "whole ms");
    bool any = false;
    for (const bool quiet : {false, true})
    {
        const std::size_t packets = quiet ? skipOffset + 2 : options.holePackets;
        StepResult step = runStep(library, options, plan, sender, 10000, packets, static_cast<std::int64_t>(skipOffset),
                                  false, true);
        const char* name = quiet ? "quiet" : "busy";
        if (!step.ok)
        {
            std::printf("   %-6s not measured: %s\n", name, step.error.c_str());
            continue;
        }
        const Row& row = step.rows.front();
        const std::string whole = step.wholeMs >= 0
            ? format("%.1f", step.wholeMs)
            : format("never within %g s   <- BOOKS STALE: not equal to the exchange's", options.recoveryWaitSeconds);
        std::printf("   %-6s %8zu %8zu %8zu %5s  %s\n", name, step.sent, row.received, row.missing,
                    warningsText(row.warnings).c_str(), whole.c_str());
        csv.push_back(csvLine(library, quiet ? "hole-recovery-quiet" : "hole-recovery-busy", step, row)
                      + (step.wholeMs >= 0 ? format("%.3f", step.wholeMs) : std::string("never")));
        if (!step.firstWarning.empty())
            std::printf("          first warning: %s\n", step.firstWarning.c_str());
        any = true;
    }
    library.setRecovery(nullptr);
    std::printf("   (whole ms: from the send of the packet behind the hole until every book was equal to the "
                "exchange's after the last packet processed; missing: packets whose callback never came, as "
                "those covered by a snapshot)\n");
    std::printf("   %s\n", library.recoveryNote().c_str());
    return any;
}

} // namespace

bool loopbackMulticastWorks()
{
    const Group probe {"239.255.63.250", 46399};
    std::string error;
    const int receiver = joinGroup(probe, 0, error);
    if (receiver < 0)
    {
        std::printf("no multicast on loopback here: %s\n", error.c_str());
        return false;
    }
    Script script;
    script.add("probe", 5, 0);
    Sender sender(script, {{probe}});
    std::vector<std::int64_t> times(1, 0);
    sender.play(0, 1, 1000, -1, -1, 1, times);
    pollfd wait {receiver, POLLIN, 0};
    const bool came = ::poll(&wait, 1, 1000) == 1;
    ::close(receiver);
    if (!came)
        std::printf("no multicast on loopback here: a datagram sent to %s:%d did not come back (is there a route "
                    "of 224.0.0.0/4 to lo, and is lo up with multicast on?)\n",
                    probe.ip.c_str(), probe.port);
    return came;
}

bool runConfiguration(Library& library, const Options& options, std::vector<std::string>& csv)
{
    const std::size_t sockets = socketCount(library);
    const bool blockingRuns = withBlocking(library, options);
    const CpuPlan plan = planCpus(static_cast<std::size_t>(library.receivingThreads()), blockingRuns ? sockets : 0,
                                  options.pin);
    printHeading(library, sockets, plan, blockingRuns);

    Sender sender(library.script(), library.streams());
    if (!sender.ok())
    {
        std::printf("   cannot set up the multicast sender: %s\n", std::strerror(errno));
        return false;
    }

    bool first = true;
    bool any = runRates(library, options, plan, sender, first, csv);
    if (options.hole)
        any = runHole(library, options, plan, sender, first, csv) || any;
    if (options.hole && library.recovers())
        any = runHoleRecovery(library, options, plan, sender, csv) || any;
    std::fflush(stdout);
    return any;
}

}
