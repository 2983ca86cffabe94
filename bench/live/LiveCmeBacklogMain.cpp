// The CME backlog benchmark: one channel (310) on a feed engine of one
// worker, a client that spends --client-us microseconds on every datagram
// (onFeedPacket), and a sender that runs an unpaced burst (a market open)
// long enough for the kernel to drop datagrams, then a steady rate. The
// holes the drops leave are what the row measures: how long each stays
// undecided, how many packets the channel holds meanwhile, what the process
// grows by, how many packets reach the book, and how fast the worker reads.
// A plain receiver (one thread, blocking recvmmsg) on feed A's group counts
// what a reader that does nothing gets, beside it.
//
// Modes:
// Besides the kernel's drops, every --lose-every-th packet (default 20000)
// is sent on no feed: a hole nothing fills, so that every run has some.
//
//   silent-b   feeds A and B configured (BothFeedsWithArbitrage), every
//              packet sent on A only: B is joined and silent;
//   both       every packet sent on A and on B (each at the rate given),
//              both losing in the burst.
//
// With --no-receive-times the sockets refuse SO_TIMESTAMPNS (as a
// kernel-bypass socket layer may): packets are stamped as they are read.
//
// With --stale-trace each run also prints, after its row, what the worker
// did in its longest stale time: the datagrams it read, a line per run of
// one feed's datagrams (feed A or B, how many, their sequence numbers, when
// their callbacks ran and the worker's CPU time by then, both from the last
// packet applied, and their receive times, counted from that of the last
// datagram read before it: without the kernel's times, when their read
// began, so that 0 is the read the stale time began in),
// the give-ups, and the packet
// applied that ended it, with its send time. A pause between two datagrams
// of one read with the CPU time standing still is time the worker was not
// running; a packet applied that was sent late, the sender's.
//
// Columns (one row per run):
//   library    cme (the CME library, channel 310); case: the mode, and
//              no-rx-times with --no-receive-times; code: the --label, only
//              when one is given (two builds side by side); run: its number
//              (from 1, or from --first-run N);
//   sent       packets sent; read: datagrams the library read (onFeedPacket);
//   applied    packets that reached the book (onEndOfPacket);
//   giveups    holes given up ("Cannot wait for packet"), first ms: the
//              first after the flood began;
//   worst ms   the longest from the send of a packet given up to its
//              give-up; undecided ms: the longest a missing packet waited
//              while packets still flowed (given up or not);
//   stale ms   the longest time no packet reached the book while the sender
//              sent; cpu ms: the same in the worker's own CPU time (its
//              thread's clock), which leaves out the time the system gave
//              its CPU to other threads: what the reads, the client, the
//              decisions and the worker's spin waiting for data took (a
//              virtual machine's host may still take the CPU unseen);
//   held       the most packets listed pending in one give-up warning;
//   rss MB     peak resident memory during the flood less that before it;
//   read/s     datagrams the library read per second from the flood's start
//              to its last read; plain/s the same for the plain receiver.
#include "bench/live/CpuPlan.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/channel/tests/support/ReceiveTimesRefusal.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "tests/support/TempDirectory.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

constexpr unsigned s_portBase = 38900;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The calling thread's CPU time: in a callback, the worker's.
std::int64_t threadCpuNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void spin(std::int64_t ns)
{
    const std::int64_t until = nowNs() + ns;
    while (nowNs() < until)
    {
    }
}

std::int64_t statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(key));
    return 0;
}

struct Options
{
    std::string mode = "silent-b";
    // Names the build a row comes from when two are run side by side; empty
    // (no column) otherwise.
    std::string label;
    int runs = 1;
    // The number of the first run's row: a script that starts the program
    // once per run (scripts/bench-live) numbers the rows on.
    int firstRun = 1;
    double burstMs = 200;
    double seconds = 3;
    std::int64_t rate = 100000;
    std::int64_t clientNs = 3000;
    bool staleTrace = false;
    // Every loseEvery-th packet of the flood is sent on no feed (0: none):
    // holes that nothing fills, beside those the kernel's drops leave.
    std::uint32_t loseEvery = 20000;
    int cpus[3] = {-1, -1, -1};
    bool header = true;
    // Whether the sockets may give the kernel's receive times: without,
    // setsockopt(SO_TIMESTAMPNS) is refused, as a kernel-bypass layer may.
    bool receiveTimes = true;
};

// Send times by sequence number, and the sequence numbers sent so far.
struct Sent
{
    explicit Sent(std::size_t capacity) : at(capacity + 2) {}
    std::int64_t of(std::uint32_t seqNumber) const
    {
        return seqNumber < at.size() ? at[seqNumber].load(std::memory_order_relaxed) : 0;
    }
    std::vector<std::atomic<std::int64_t>> at;
    std::atomic<std::uint32_t> last {0};
    std::atomic<bool> flowing {false};
};

class Client final : public HandlerListener, public MarketDataListener, public FeedListener
{
public:
    Client(const Sent& sent, std::int64_t clientNs, std::size_t traceCapacity)
        : sent_(sent), clientNs_(clientNs), trace_(traceCapacity)
    {
    }

    void onFeedPacket(Handler&, const NetPacket& packet) override
    {
        spin(clientNs_);
        const std::int64_t now = nowNs();
        if (!trace_.empty())
        {
            const bool b = packet.source() != nullptr && packet.source()->role == NetFeedRole::B;
            record(b ? Event::ReadB : Event::ReadA, now, packet.seqNumber(), packet.receiveTime().ticks());
        }
        read_.fetch_add(1, std::memory_order_relaxed);
        lastRead_ = now;
    }
    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        const std::int64_t now = nowNs();
        const std::int64_t cpu = threadCpuNs();
        applied_.fetch_add(1, std::memory_order_relaxed);
        const std::int64_t last = lastApplied_.load(std::memory_order_relaxed);
        if (sent_.flowing.load(std::memory_order_relaxed) && last != 0)
        {
            stale_ = std::max(stale_, now - last);
            staleCpu_ = std::max(staleCpu_, cpu - lastAppliedCpu_);
        }
        lastAppliedCpu_ = cpu;
        if (!trace_.empty())
            record(Event::Applied, now, packet.seqNumber(), 0);
        lastApplied_.store(now, std::memory_order_relaxed);
        // A missing packet waits from its send until the next one applied.
        const std::uint32_t seqNumber = packet.seqNumber();
        if (expected_ != 0 && seqNumber > expected_ && sent_.of(expected_) != 0)
            undecided_ = std::max(undecided_, now - sent_.of(expected_));
        expected_ = seqNumber + 1;
    }
    void onWarning(Handler&, const IssueArgs& args) override
    {
        const std::string text = args.text();
        if (text.rfind("Cannot wait for packet #", 0) != 0)
            return;
        const std::int64_t now = nowNs();
        const std::uint32_t seqNumber = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 24, nullptr, 10));
        ++giveUps_;
        if (!trace_.empty())
            record(Event::GiveUp, now, seqNumber, 0);
        if (firstGiveUp_ == 0)
            firstGiveUp_ = now;
        if (sent_.of(seqNumber) != 0)
            worst_ = std::max(worst_, now - sent_.of(seqNumber));
        const std::size_t open = text.find("Pending packets are [");
        if (open != std::string::npos)
        {
            const std::size_t close = text.find(']', open);
            const std::size_t held = static_cast<std::size_t>(
                std::count(text.begin() + static_cast<std::ptrdiff_t>(open), text.begin() + static_cast<std::ptrdiff_t>(close), ','))
                + 1;
            held_ = std::max(held_, held);
        }
    }

    // Prints the events of the longest time between two packets applied
    // within [from, to] (see the file comment).
    void printStaleTrace(std::int64_t from, std::int64_t to) const
    {
        std::size_t begin = traced_;
        std::size_t end = traced_;
        std::size_t last = traced_;
        for (std::size_t i = 0; i < traced_; ++i)
        {
            const Event& event = trace_[i];
            if (event.kind != Event::Applied || event.wallNs < from || event.wallNs > to)
                continue;
            const bool longer = end == traced_
                || event.wallNs - trace_[last].wallNs > trace_[end].wallNs - trace_[begin].wallNs;
            if (last != traced_ && longer)
            {
                begin = last;
                end = i;
            }
            last = i;
        }
        if (end == traced_)
        {
            std::printf("  stale trace: fewer than two packets applied while the sender sent%s\n",
                        traced_ == trace_.size() ? " (trace full)" : "");
            return;
        }
        const Event& start = trace_[begin];
        std::printf("  stale trace: %.1f ms from packet #%u applied, %.1f ms into the flood (wall and worker cpu ms "
                    "from it, receive ms from the last datagram read before it)\n",
                    static_cast<double>(trace_[end].wallNs - start.wallNs) / 1e6, start.seqNumber,
                    static_cast<double>(start.wallNs - from) / 1e6);
        static const char* const s_names[] = {"read A", "read B", "applied", "give-up"};
        const auto ms = [](std::int64_t ns, std::int64_t base) { return static_cast<double>(ns - base) / 1e6; };
        // The read the window began in: a datagram of the window received
        // as it was (0) belongs to the same read, without the kernel's times.
        const std::size_t before = lastReadBefore(begin);
        const std::int64_t receiveBase = receiveOrigin(before, end);
        if (before != begin)
            std::printf("  last datagram before: %s #%u  wall %.3f  received 0.000\n", s_names[trace_[before].kind],
                        trace_[before].seqNumber, ms(trace_[before].wallNs, start.wallNs));
        std::size_t first = begin + 1;
        for (std::size_t i = begin + 1; i <= end; ++i)
        {
            const Event& event = trace_[i];
            const bool more = i < end && trace_[i + 1].kind == event.kind && event.kind < Event::Applied
                && trace_[i + 1].wallNs - event.wallNs < 200000;
            if (more)
                continue;
            const Event& head = trace_[first];
            std::printf("  %-8s x%-4zu #%u..#%u  wall %.3f..%.3f  cpu %.3f..%.3f", s_names[head.kind], i - first + 1,
                        head.seqNumber, event.seqNumber, ms(head.wallNs, start.wallNs), ms(event.wallNs, start.wallNs),
                        ms(head.cpuNs, start.cpuNs), ms(event.cpuNs, start.cpuNs));
            if (head.kind < Event::Applied)
                std::printf("  received %.3f..%.3f", ms(static_cast<std::int64_t>(head.receiveNs), receiveBase),
                            ms(static_cast<std::int64_t>(event.receiveNs), receiveBase));
            else if (sent_.of(event.seqNumber) != 0)
                std::printf("  sent %.3f", ms(sent_.of(event.seqNumber), start.wallNs));
            std::printf("\n");
            first = i + 1;
        }
    }

    const Sent& sent_;
    const std::int64_t clientNs_;
    // The worker's; read once the handler stopped.
    std::atomic<std::uint64_t> read_ {0};
    std::atomic<std::uint64_t> applied_ {0};
    std::int64_t lastRead_ = 0;
    std::atomic<std::int64_t> lastApplied_ {0};
    std::int64_t stale_ = 0;
    // The worker's CPU time at the last packet applied, and the longest
    // stale time counted in it.
    std::int64_t lastAppliedCpu_ = 0;
    std::int64_t staleCpu_ = 0;

private:
    // --stale-trace: the worker's events, kept in a buffer allocated before
    // the flood.
    struct Event
    {
        enum Kind : std::int32_t { ReadA, ReadB, Applied, GiveUp };
        Kind kind;
        std::uint32_t seqNumber;
        std::int64_t wallNs;
        std::int64_t cpuNs;
        std::uint64_t receiveNs;
    };
    void record(Event::Kind kind, std::int64_t now, std::uint32_t seqNumber, std::uint64_t receiveNs)
    {
        if (traced_ < trace_.size())
            trace_[traced_++] = Event {kind, seqNumber, now, threadCpuNs(), receiveNs};
    }
    // The receive time (watch nanoseconds) of the first datagram read from
    // event `begin` on.
    std::int64_t receiveOrigin(std::size_t begin, std::size_t end) const
    {
        for (std::size_t i = begin; i <= end; ++i)
            if (trace_[i].kind < Event::Applied)
                return static_cast<std::int64_t>(trace_[i].receiveNs);
        return 0;
    }
    // The last datagram read before event `begin`; `begin` when none was.
    std::size_t lastReadBefore(std::size_t begin) const
    {
        for (std::size_t i = begin; i-- > 0;)
            if (trace_[i].kind < Event::Applied)
                return i;
        return begin;
    }
    std::vector<Event> trace_;
    std::size_t traced_ = 0;

public:
    std::int64_t undecided_ = 0;
    std::uint32_t expected_ = 0;
    std::uint64_t giveUps_ = 0;
    std::int64_t firstGiveUp_ = 0;
    std::int64_t worst_ = 0;
    std::size_t held_ = 0;
};

int multicastSocket(bool receive, const char* group, unsigned port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    in_addr local {};
    local.s_addr = htonl(INADDR_LOOPBACK);
    if (!receive)
    {
        unsigned char ttl = 0;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        return fd;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int size = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, group, &address.sin_addr);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ip_mreq membership {};
    membership.imr_multiaddr = address.sin_addr;
    membership.imr_interface = local;
    ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    timeval timeout {0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// Reads feed A's group as a receiver that does nothing would, counting the
// datagrams, until `stop`.
void readPlain(int fd, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& count, std::int64_t& first,
               std::int64_t& last)
{
    static char buffers[64][1500];
    mmsghdr headers[64];
    iovec vectors[64];
    while (!stop.load(std::memory_order_relaxed))
    {
        std::memset(headers, 0, sizeof headers);
        for (int i = 0; i < 64; ++i)
        {
            vectors[i] = {buffers[i], sizeof buffers[i]};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(fd, headers, 64, MSG_WAITFORONE, nullptr);
        if (got <= 0)
            continue;
        const std::int64_t now = nowNs();
        if (first == 0)
            first = now;
        last = now;
        count.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
}

// Lets the channel catch up after the flood: until a second goes by with
// nothing read, and for no longer than the flood lasted and 30 s more.
void waitForCatchUp(const std::atomic<std::uint64_t>& read, double floodSeconds)
{
    std::uint64_t seen = read.load();
    const std::int64_t catchUpBy = nowNs() + static_cast<std::int64_t>((floodSeconds + 30) * 1e9);
    for (;;)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::uint64_t now = read.load();
        if (now == seen)
            return;
        if (nowNs() > catchUpBy)
        {
            std::fprintf(stderr, "LiveCmeBacklog: the channel still reads %.0f s after the flood ended; "
                                 "the row counts what it read until then\n",
                         30 + floodSeconds);
            return;
        }
        seen = now;
    }
}

// A row names the library and the case it ran; the build only when two are
// run side by side (--label).
std::string caseName(const Options& options)
{
    return options.mode + (options.receiveTimes ? "" : " no-rx-times");
}

std::string codeColumn(const Options& options)
{
    std::string code = options.label;
    if (!code.empty())
    {
        code.resize(std::max<std::size_t>(code.size(), 12), ' ');
        code += ' ';
    }
    return code;
}

void printHeader(const Options& options)
{
    std::printf("%-7s %-20s %s%3s %8s %8s %8s %7s %8s %8s %9s %8s %6s %6s %7s %9s %9s\n", "library", "case",
                options.label.empty() ? "" : "code         ", "run", "sent", "read", "applied", "giveups", "first ms",
                "worst ms", "undec. ms", "stale ms", "cpu ms", "held", "rss MB", "read/s", "plain/s");
}

void run(const Options& options, int index)
{
    const std::vector<Testing::TestConnection> connections = Testing::fullChannel(s_portBase);
    Quarn::Testing::TempDirectory directory;
    HandlerSettings settings =
        Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, connections));
    FeedEngineSettings engineSettings = Testing::engineSettings(1);
    if (options.cpus[1] >= 0)
        engineSettings.threadAffinity = {options.cpus[1]};
    const double floodSeconds = options.burstMs / 1000 + options.seconds;
    Sent sent(static_cast<std::size_t>(floodSeconds * 600000) + 1000);
    // Three events a packet sent at most: its two copies read and its
    // application.
    Client client(sent, options.clientNs, options.staleTrace ? sent.at.size() * 3 : 0);
    FeedEngine engine(engineSettings);
    Handler handler(settings);
    handler.registerListener(client);
    handler.registerMarketDataListener(client);
    handler.registerFeedListener(client);
    handler.bindFeedEngine(engine);
    SessionSettings session;
    session.joinRecovery = JoinRecoveryOptions::Disabled;
    session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
    if (!handler.start(session))
    {
        std::fprintf(stderr, "LiveCmeBacklog: the handler did not start\n");
        std::exit(1);
    }
    // The incremental feeds ("I").
    const Testing::TestConnection& a = connections[0];
    const Testing::TestConnection& b = connections[1];
    // The plain receiver: feed A's group, read as fast as it comes.
    std::atomic<bool> stop {false};
    std::atomic<std::uint64_t> plain {0};
    std::int64_t plainFirst = 0;
    std::int64_t plainLast = 0;
    const int plainFd = multicastSocket(true, a.ip.c_str(), a.port);
    std::thread plainThread([&] {
        if (options.cpus[2] >= 0)
            Quarn::Bench::Live::pinCurrentThread(options.cpus[2]);
        readPlain(plainFd, stop, plain, plainFirst, plainLast);
    });
    const int sendFd = multicastSocket(false, "", 0);
    const auto sendTo = [&](const Testing::TestConnection& to, const std::vector<char>& bytes) {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(to.port));
        ::inet_pton(AF_INET, to.ip.c_str(), &address.sin_addr);
        ::sendto(sendFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    };
    const bool both = options.mode == "both";
    std::uint32_t seqNumber = 0;
    const auto sendNext = [&] {
        ++seqNumber;
        // One heartbeat (template 12): the channel takes a packet only when
        // it carries a message.
        Testing::SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber);
        encoder.message(12, 0);
        const std::vector<char> bytes = encoder.packet();
        sent.at[seqNumber].store(nowNs(), std::memory_order_relaxed);
        if (options.loseEvery != 0 && seqNumber > 10 && seqNumber % options.loseEvery == 0)
            return;
        sendTo(a, bytes);
        if (both)
            sendTo(b, bytes);
        sent.last.store(seqNumber, std::memory_order_relaxed);
    };
    // The stream starts: a few packets, applied before the flood.
    for (int i = 0; i < 10; ++i)
        sendNext();
    const auto applyBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (client.applied_.load() < 10)
    {
        if (std::chrono::steady_clock::now() > applyBy)
        {
            std::fprintf(stderr,
                         "LiveCmeBacklog: %llu of the 10 packets sent before the flood reached the book within 5 s "
                         "(%llu datagrams read): the channel takes none of them\n",
                         static_cast<unsigned long long>(client.applied_.load()),
                         static_cast<unsigned long long>(client.read_.load()));
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::int64_t rssBefore = statusKb("VmRSS:");
    const std::uint64_t readBefore = client.read_.load();
    const std::uint64_t appliedBefore = client.applied_.load();
    const std::uint64_t plainBefore = plain.load();
    std::thread sender([&] {
        if (options.cpus[0] >= 0)
            Quarn::Bench::Live::pinCurrentThread(options.cpus[0]);
        sent.flowing.store(true);
        const std::int64_t start = nowNs();
        const std::int64_t burstEnd = start + static_cast<std::int64_t>(options.burstMs * 1e6);
        while (nowNs() < burstEnd && seqNumber + 10 < sent.at.size())
            sendNext();
        const std::int64_t period = 1000000000 / std::max<std::int64_t>(options.rate, 1);
        const std::int64_t end = burstEnd + static_cast<std::int64_t>(options.seconds * 1e9);
        std::int64_t next = nowNs();
        while (next < end && seqNumber + 10 < sent.at.size())
        {
            while (nowNs() < next)
            {
            }
            sendNext();
            next += period;
        }
        sent.flowing.store(false);
    });
    const std::int64_t floodStart = nowNs();
    sender.join();
    const std::int64_t floodEnd = nowNs();
    // Nothing applied since some instant before the last send: stale until it.
    const std::int64_t staleAtEnd = floodEnd - client.lastApplied_.load(std::memory_order_relaxed);
    waitForCatchUp(client.read_, floodSeconds);
    const std::int64_t rssPeak = statusKb("VmHWM:");
    handler.stop();
    stop.store(true);
    plainThread.join();
    ::close(plainFd);
    ::close(sendFd);
    const std::uint64_t read = client.read_.load() - readBefore;
    const double readSeconds = static_cast<double>(client.lastRead_ - floodStart) / 1e9;
    const double plainSeconds = static_cast<double>(plainLast - floodStart) / 1e9;
    if (index == 0 && options.header)
        printHeader(options);
    std::printf("%-7s %-20s %s%3d %8u %8llu %8llu %7llu %8.1f %8.1f %9.1f %8.1f %6.1f %6zu %7.1f %9.0f %9.0f\n", "cme",
                caseName(options).c_str(), codeColumn(options).c_str(), options.firstRun + index, seqNumber - 10,
                static_cast<unsigned long long>(read),
                static_cast<unsigned long long>(client.applied_.load() - appliedBefore),
                static_cast<unsigned long long>(client.giveUps_),
                client.firstGiveUp_ == 0 ? -1.0 : static_cast<double>(client.firstGiveUp_ - floodStart) / 1e6,
                static_cast<double>(client.worst_) / 1e6, static_cast<double>(client.undecided_) / 1e6,
                static_cast<double>(std::max(client.stale_, staleAtEnd)) / 1e6,
                static_cast<double>(client.staleCpu_) / 1e6, client.held_,
                static_cast<double>(rssPeak - rssBefore) / 1024, readSeconds > 0 ? read / readSeconds : 0.0,
                plainSeconds > 0 ? (plain.load() - plainBefore) / plainSeconds : 0.0);
    if (options.staleTrace)
        client.printStaleTrace(floodStart, floodEnd);
    std::fflush(stdout);
}

}

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string flag = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (flag == "-h" || flag == "--help")
        {
            std::printf("usage: LiveCmeBacklog [--mode silent-b|both] [--runs N] [--first-run N] [--burst-ms MS]\n"
                        "                      [--seconds S] [--rate PACKETS/S] [--client-us US] [--lose-every N]\n"
                        "                      [--label CODE] [--cpus S,W,P] [--no-header] [--no-receive-times]\n"
                        "                      [--stale-trace]\n"
                        "A burst, then a steady rate, on CME channel 310 with one worker (see the file comment).\n");
            return 0;
        }
        if (flag == "--no-header")
        {
            options.header = false;
            continue;
        }
        if (flag == "--no-receive-times")
        {
            options.receiveTimes = false;
            continue;
        }
        if (flag == "--stale-trace")
        {
            options.staleTrace = true;
            continue;
        }
        ++i;
        if (flag == "--mode")
            options.mode = value;
        else if (flag == "--runs")
            options.runs = std::atoi(value);
        else if (flag == "--first-run")
            options.firstRun = std::atoi(value);
        else if (flag == "--burst-ms")
            options.burstMs = std::atof(value);
        else if (flag == "--seconds")
            options.seconds = std::atof(value);
        else if (flag == "--rate")
            options.rate = std::atoll(value);
        else if (flag == "--client-us")
            options.clientNs = static_cast<std::int64_t>(std::atof(value) * 1000);
        else if (flag == "--lose-every")
            options.loseEvery = static_cast<std::uint32_t>(std::atol(value));
        else if (flag == "--label")
            options.label = value;
        else if (flag == "--cpus")
            std::sscanf(value, "%d,%d,%d", &options.cpus[0], &options.cpus[1], &options.cpus[2]);
        else
        {
            std::fprintf(stderr, "LiveCmeBacklog: unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    if (options.mode != "silent-b" && options.mode != "both")
    {
        std::fprintf(stderr, "LiveCmeBacklog: --mode wants silent-b or both, not %s\n", options.mode.c_str());
        return 2;
    }
    std::unique_ptr<Testing::ReceiveTimesRefusal> refusal;
    if (!options.receiveTimes)
        refusal = std::make_unique<Testing::ReceiveTimesRefusal>();
    for (int i = 0; i < options.runs; ++i)
        run(options, i);
    return 0;
}
