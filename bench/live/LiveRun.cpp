#include "bench/live/LiveRun.h"

// The program's main source replaces operator new; this one reads the counts.
#define QUARN_ALLOCATION_COUNTS_ONLY
#include "bench/AllocationCounter.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace Quarn::Bench::Live
{

std::int64_t nowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int currentThreadId()
{
    return static_cast<int>(::syscall(SYS_gettid));
}

void Script::add(const char* data, std::size_t size, int stream)
{
    bytes_.insert(bytes_.end(), data, data + size);
    offsets_.push_back(bytes_.size());
    streams_.push_back(static_cast<std::uint8_t>(stream));
    if (byStream_.size() <= static_cast<std::size_t>(stream))
        byStream_.resize(static_cast<std::size_t>(stream) + 1);
    byStream_[static_cast<std::size_t>(stream)].push_back(streams_.size() - 1);
    sequences_.push_back(static_cast<std::int64_t>(byStream_[static_cast<std::size_t>(stream)].size()));
}

void Stamps::reset(std::size_t packets)
{
    times_.assign(packets, 0);
    count_.store(0, std::memory_order_relaxed);
}

namespace
{

// Packets of the unpaced step: the most the script holds for it; the step
// also ends after Options::seconds.
constexpr double s_unpacedCeilingPerSecond = 500000;
// Rate of the setup packets.
constexpr std::uint64_t s_setupRate = 20000;
// A drain ends once no receiver has moved for this long.
constexpr std::int64_t s_quietNs = 200000000;
// A paced step that the sender cannot keep up with ends after this many
// times its planned length.
constexpr double s_overrunFactor = 2.5;
// Datagrams per recvmmsg call.
constexpr unsigned s_batch = 64;
constexpr std::size_t s_datagramCapacity = 2048;

std::string rateText(std::uint64_t rate)
{
    if (rate == 0)
        return "unpaced";
    if (rate % 1000 == 0)
        return std::to_string(rate / 1000) + "k";
    return std::to_string(rate);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator))
        if (!piece.empty())
            pieces.push_back(piece);
    return pieces;
}

bool parseRate(const std::string& text, std::uint64_t& rate)
{
    if (text == "unpaced" || text == "max")
    {
        rate = 0;
        return true;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    double scale = 1;
    if (end != nullptr && (*end == 'k' || *end == 'K'))
    {
        scale = 1000;
        ++end;
    }
    if (end == text.c_str() || end == nullptr || *end != '\0' || !(value > 0))
        return false;
    rate = static_cast<std::uint64_t>(value * scale);
    return rate > 0;
}

void pinCurrentThread(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

struct CpuPlan
{
    int sender = -1;
    std::vector<int> library;
    int batched = -1;
    std::vector<int> blocking;
    std::string text;
};

std::string cpuText(int cpu)
{
    return cpu < 0 ? "-" : std::to_string(cpu);
}

// Plain recv runs one thread per socket: beside this many sockets at most.
constexpr std::size_t s_blockingSocketsMost = 4;

// One CPU each for the sender, every receiving thread of the library, the
// batched receiver and every thread of the blocking receiver, all but the
// first of the CPUs this process may use (left to the driver and the
// library's other threads); none pinned when there are not that many.
CpuPlan planCpus(std::size_t libraryThreads, std::size_t blockingThreads, bool pin)
{
    CpuPlan plan;
    plan.blocking.assign(blockingThreads, -1);
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    const std::size_t needed = 2 + libraryThreads + blockingThreads + 1;
    if (!pin)
    {
        plan.text = "not pinned (--no-pin)";
        return plan;
    }
    if (cpus.size() < needed)
    {
        plan.text = "not pinned: " + std::to_string(cpus.size()) + " CPUs usable, " + std::to_string(needed)
            + " wanted (sender, library " + std::to_string(libraryThreads) + ", batched, " + std::to_string(blockingThreads)
            + " blocking, one for the rest); the threads share the CPUs";
        return plan;
    }
    std::size_t next = 1;
    plan.sender = cpus[next++];
    for (std::size_t i = 0; i < libraryThreads; ++i)
        plan.library.push_back(cpus[next++]);
    plan.batched = cpus[next++];
    for (int& cpu : plan.blocking)
        cpu = cpus[next++];
    plan.text = "sender " + cpuText(plan.sender) + ", library";
    for (std::size_t i = 0; i < plan.library.size(); ++i)
        plan.text += (i == 0 ? " " : ",") + cpuText(plan.library[i]);
    plan.text += ", batched " + cpuText(plan.batched) + ", blocking";
    for (std::size_t i = 0; i < plan.blocking.size(); ++i)
        plan.text += (i == 0 ? " " : ",") + cpuText(plan.blocking[i]);
    if (plan.blocking.empty())
        plan.text += " -";
    plan.text += " (" + std::to_string(cpus.size()) + " CPUs usable)";
    return plan;
}

// Threads of this process, by kernel id.
std::set<int> listThreads()
{
    std::set<int> ids;
    DIR* directory = ::opendir("/proc/self/task");
    if (directory == nullptr)
        return ids;
    while (dirent* entry = ::readdir(directory))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
            ids.insert(std::atoi(entry->d_name));
    ::closedir(directory);
    return ids;
}

// Nanoseconds the thread has run (its schedstat); -1 once it is gone.
std::int64_t threadCpuNs(int id)
{
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/schedstat");
    long long ns = -1;
    if (!(in >> ns))
        return -1;
    return ns;
}

// The libraries' threads by the names they give themselves (the kernel
// keeps the first 15 characters only), with what each does.
struct KnownThread
{
    const char* name;
    const char* role;
};
const KnownThread s_knownThreads[] = {
    {"FeedEngineWorkingThread", "CME feed engine worker"},
    {"Tarnwell", "ICE feed handler: receives and processes"},
    {"ThreadedMulticastReceiver thread", "ICE multicast receiver"},
    {"Reconnector thread", "ICE TCP reconnects"},
    {"AsyncLogOutput", "log writer"},
    {"AsyncStopThread", "ICE asynchronous stop"},
    {"AsyncRestartThread", "ICE asynchronous restart"},
};

// "<full name> (<role>)" for a known thread, else the kernel's name.
std::string threadName(int id)
{
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(in, name);
    for (const KnownThread& known : s_knownThreads)
        if (!name.empty() && std::strncmp(known.name, name.c_str(), name.size()) == 0)
            return std::string(known.name) + " (" + known.role + ")";
    return name;
}

std::map<int, std::int64_t> cpuOf(const std::vector<int>& ids)
{
    std::map<int, std::int64_t> cpu;
    for (int id : ids)
        cpu[id] = threadCpuNs(id);
    return cpu;
}

// CPU the threads used between two readings; a thread gone by the second
// counts for nothing.
std::int64_t cpuBetween(const std::map<int, std::int64_t>& before, const std::map<int, std::int64_t>& after)
{
    std::int64_t total = 0;
    for (const auto& [id, ns] : before)
    {
        const auto found = after.find(id);
        if (ns >= 0 && found != after.end() && found->second >= ns)
            total += found->second - ns;
    }
    return total;
}

struct UdpSocket
{
    int port = 0;
    unsigned long inode = 0;
    long long drops = 0;
};

// The UDP sockets of this namespace, from /proc/net/udp.
std::vector<UdpSocket> udpSockets()
{
    std::vector<UdpSocket> sockets;
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::vector<std::string> tokens;
        std::string token;
        while (fields >> token)
            tokens.push_back(token);
        if (tokens.size() < 13)
            continue;
        const std::size_t colon = tokens[1].find(':');
        if (colon == std::string::npos)
            continue;
        UdpSocket socket;
        socket.port = static_cast<int>(std::strtol(tokens[1].c_str() + colon + 1, nullptr, 16));
        socket.inode = std::strtoul(tokens[9].c_str(), nullptr, 10);
        socket.drops = std::atoll(tokens[12].c_str());
        sockets.push_back(socket);
    }
    return sockets;
}

unsigned long inodeOf(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? static_cast<unsigned long>(status.st_ino) : 0;
}

// A socket bound to the group's port and joined to it on 127.0.0.1; -1 with
// the reason in `error`.
int joinGroup(const Group& group, int bufferSize, std::string& error)
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(group.port));
    ip_mreq membership {};
    const bool ok = descriptor >= 0 && ::inet_pton(AF_INET, group.ip.c_str(), &address.sin_addr) == 1
        && ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0
        && (bufferSize <= 0 || ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize) == 0)
        && ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && (membership.imr_multiaddr = address.sin_addr, membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK),
            ::setsockopt(descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0);
    if (ok)
        return descriptor;
    error = "cannot join " + group.ip + ":" + std::to_string(group.port) + " on 127.0.0.1: " + std::strerror(errno);
    if (descriptor >= 0)
        ::close(descriptor);
    return -1;
}

// A plain receiver: sockets joined to every group of every stream, each
// with the stream it belongs to, and its threads.
class PlainReceiver
{
public:
    PlainReceiver(const Library& library, std::size_t packets)
        : library_(library)
        , packets_(packets)
    {
    }
    virtual ~PlainReceiver() { stop(); }

    PlainReceiver(const PlainReceiver&) = delete;
    PlainReceiver& operator=(const PlainReceiver&) = delete;

    bool join(std::string& error)
    {
        const auto& streams = library_.streams();
        for (std::size_t stream = 0; stream < streams.size(); ++stream)
            for (const Group& group : streams[stream])
            {
                const int descriptor = joinGroup(group, library_.socketBufferSize(), error);
                if (descriptor < 0)
                    return false;
                // Bounds every blocking call, so that stop() cannot hang.
                timeval timeout {0, 200000};
                ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                sockets_.push_back({descriptor, static_cast<int>(stream)});
            }
        return true;
    }

    virtual void start(const std::vector<int>& cpus) = 0;

    void stop()
    {
        stop_.store(true, std::memory_order_relaxed);
        for (const Socket& socket : sockets_)
            ::shutdown(socket.descriptor, SHUT_RD);
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
        for (const Socket& socket : sockets_)
            ::close(socket.descriptor);
        sockets_.clear();
    }

    std::vector<int> threadIds() const
    {
        std::vector<int> ids;
        for (const auto& id : threadIds_)
            ids.push_back(id->load(std::memory_order_acquire));
        return ids;
    }
    std::set<unsigned long> inodes() const
    {
        std::set<unsigned long> inodes;
        for (const Socket& socket : sockets_)
            inodes.insert(inodeOf(socket.descriptor));
        return inodes;
    }
    std::uint64_t count() const
    {
        std::uint64_t total = 0;
        for (const auto& stamps : stamps_)
            total += stamps->count();
        return total;
    }
    std::vector<const Stamps*> stamps() const
    {
        std::vector<const Stamps*> all;
        for (const auto& stamps : stamps_)
            all.push_back(stamps.get());
        return all;
    }

protected:
    struct Socket
    {
        int descriptor;
        int stream;
    };

    // Starts `body` on a thread bound to `cpu`, which stamps into a Stamps
    // of its own; returns once the thread has said who it is.
    template <typename Body>
    void launch(int cpu, Body body)
    {
        stamps_.push_back(std::make_unique<Stamps>());
        Stamps& stamps = *stamps_.back();
        stamps.reset(packets_);
        threadIds_.push_back(std::make_unique<std::atomic<int>>(0));
        std::atomic<int>& id = *threadIds_.back();
        threads_.emplace_back([cpu, body, &stamps, &id] {
            pinCurrentThread(cpu);
            id.store(currentThreadId(), std::memory_order_release);
            body(stamps);
        });
        while (id.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
    }

    bool stopping() const noexcept { return stop_.load(std::memory_order_relaxed); }

    const Library& library_;
    std::size_t packets_;
    std::vector<Socket> sockets_;

private:
    std::vector<std::unique_ptr<Stamps>> stamps_;
    std::vector<std::unique_ptr<std::atomic<int>>> threadIds_;
    std::vector<std::thread> threads_;
    // Written by the driver; read by the receiving threads.
    std::atomic<bool> stop_ {false};
};

// One thread per socket, each in a blocking recv loop.
class BlockingReceiver final : public PlainReceiver
{
public:
    using PlainReceiver::PlainReceiver;
    ~BlockingReceiver() override { stop(); }

    void start(const std::vector<int>& cpus) override
    {
        for (std::size_t i = 0; i < sockets_.size(); ++i)
        {
            const Socket socket = sockets_[i];
            launch(i < cpus.size() ? cpus[i] : -1, [this, socket](Stamps& stamps) {
                std::vector<char> buffer(s_datagramCapacity);
                while (!stopping())
                {
                    const ssize_t size = ::recv(socket.descriptor, buffer.data(), buffer.size(), 0);
                    if (size <= 0)
                        continue;
                    const std::int64_t time = nowNs();
                    stamps.stamp(library_.packetIndex(socket.stream, buffer.data(), static_cast<std::size_t>(size)),
                                 time);
                }
            });
        }
    }
};

// One thread for every socket, reading batches with recvmmsg: for one
// socket a blocking call that returns what is ready once the first datagram
// has come (MSG_WAITFORONE); for several a blocking epoll_wait over all of
// them (an epoll set made once), then each ready socket drained without
// blocking. One clock read per batch.
class BatchedReceiver final : public PlainReceiver
{
public:
    using PlainReceiver::PlainReceiver;
    ~BatchedReceiver() override { stop(); }

    void start(const std::vector<int>& cpus) override
    {
        launch(cpus.empty() ? -1 : cpus[0], [this](Stamps& stamps) { run(stamps); });
    }

private:
    void run(Stamps& stamps)
    {
        std::vector<char> buffers(s_batch * s_datagramCapacity);
        iovec vectors[s_batch];
        mmsghdr messages[s_batch];
        for (unsigned i = 0; i < s_batch; ++i)
        {
            vectors[i] = {buffers.data() + i * s_datagramCapacity, s_datagramCapacity};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const auto drain = [&](const Socket& socket, int flags) {
            const int count = ::recvmmsg(socket.descriptor, messages, s_batch, flags, nullptr);
            if (count <= 0)
                return 0;
            const std::int64_t time = nowNs();
            for (int i = 0; i < count; ++i)
                stamps.stamp(library_.packetIndex(socket.stream, buffers.data() + i * s_datagramCapacity,
                                                  messages[i].msg_len),
                             time);
            return count;
        };
        if (sockets_.size() == 1)
        {
            while (!stopping())
                drain(sockets_[0], MSG_WAITFORONE);
            return;
        }
        const int set = ::epoll_create1(EPOLL_CLOEXEC);
        if (set < 0)
            return;
        for (std::size_t i = 0; i < sockets_.size(); ++i)
        {
            epoll_event event {};
            event.events = EPOLLIN;
            event.data.u64 = i;
            ::epoll_ctl(set, EPOLL_CTL_ADD, sockets_[i].descriptor, &event);
        }
        std::vector<epoll_event> ready(sockets_.size());
        while (!stopping())
        {
            const int count = ::epoll_wait(set, ready.data(), static_cast<int>(ready.size()), 200);
            for (int i = 0; i < count; ++i)
                while (!stopping() && drain(sockets_[ready[static_cast<std::size_t>(i)].data.u64], MSG_DONTWAIT)
                           == static_cast<int>(s_batch))
                {
                }
        }
        ::close(set);
    }
};

// A UDP socket that sends multicast through 127.0.0.1 with TTL 0; -1 when
// it cannot be made.
int multicastSocket()
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in_addr local {};
    local.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char ttl = 0;
    const unsigned char loop = 1;
    if (descriptor >= 0 && ::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0
        && ::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0
        && ::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0)
        return descriptor;
    if (descriptor >= 0)
        ::close(descriptor);
    return -1;
}

} // namespace

SnapshotLoop::SnapshotLoop(std::vector<Group> groups, int periodMs,
                           std::function<std::vector<std::vector<char>>()> round)
    : groups_(std::move(groups))
    , periodMs_(periodMs)
    , round_(std::move(round))
    , socket_(multicastSocket())
    , thread_([this] { run(); })
{
}

SnapshotLoop::~SnapshotLoop()
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
    if (socket_ >= 0)
        ::close(socket_);
}

void SnapshotLoop::run()
{
    std::vector<sockaddr_in> destinations;
    for (const Group& group : groups_)
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(group.port));
        ::inet_pton(AF_INET, group.ip.c_str(), &to.sin_addr);
        destinations.push_back(to);
    }
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stop_)
    {
        hold.unlock();
        if (socket_ >= 0)
            for (const std::vector<char>& packet : round_())
                for (const sockaddr_in& to : destinations)
                    ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to);
        hold.lock();
        stopped_.wait_for(hold, std::chrono::milliseconds(periodMs_), [this] { return stop_; });
    }
}

namespace
{

// Plays packets of the script to their groups through 127.0.0.1, TTL 0.
class Sender
{
public:
    struct Result
    {
        // Packets sent, and the index after the last one played.
        std::size_t sent = 0;
        std::size_t end = 0;
        std::int64_t firstNs = 0;
        std::int64_t lastNs = 0;
        std::uint64_t errors = 0;
    };

    Sender(const Script& script, const std::vector<std::vector<Group>>& streams)
        : script_(script)
        , socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        in_addr local {};
        local.s_addr = htonl(INADDR_LOOPBACK);
        const unsigned char ttl = 0;
        const unsigned char loop = 1;
        const int buffer = 4 * 1024 * 1024;
        ok_ = socket_ >= 0 && ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0
            && ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0
            && ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        for (const std::vector<Group>& stream : streams)
        {
            std::vector<sockaddr_in> destinations;
            for (const Group& group : stream)
            {
                sockaddr_in to {};
                to.sin_family = AF_INET;
                to.sin_port = htons(static_cast<std::uint16_t>(group.port));
                ok_ = ok_ && ::inet_pton(AF_INET, group.ip.c_str(), &to.sin_addr) == 1;
                destinations.push_back(to);
            }
            destinations_.push_back(destinations);
        }
    }
    ~Sender()
    {
        if (socket_ >= 0)
            ::close(socket_);
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool ok() const noexcept { return ok_; }
    // The script index of the last packet sent; -1 before the first.
    const std::atomic<std::int64_t>& lastSent() const noexcept { return lastSent_; }
    // Called before a step: nothing sent yet.
    void resetLastSent() noexcept { lastSent_.store(-1, std::memory_order_release); }

    // Plays packets [first, last) but `skip` at `rate` packets per second
    // (0: unpaced, in batches, for at most `seconds`) from a thread bound to
    // `cpu`, stamping each packet's send time; returns when done.
    Result play(std::size_t first, std::size_t last, std::uint64_t rate, std::int64_t skip, int cpu, double seconds,
                std::vector<std::int64_t>& sendTimes)
    {
        Result result;
        std::thread thread([&] {
            pinCurrentThread(cpu);
            result = rate == 0 ? unpaced(first, last, skip, seconds, sendTimes)
                               : paced(first, last, rate, skip, seconds * s_overrunFactor, sendTimes);
        });
        thread.join();
        return result;
    }

private:
    static constexpr std::size_t s_unpacedBatch = 16;
    static constexpr std::size_t s_maxCopies = 4;

    // Adds the copies of packet `index` to the batch.
    void queue(std::size_t index)
    {
        for (sockaddr_in& to : destinations_[static_cast<std::size_t>(script_.stream(index))])
        {
            vectors_[queued_] = {const_cast<char*>(script_.data(index)), script_.bytes(index)};
            messages_[queued_] = {};
            messages_[queued_].msg_hdr.msg_name = &to;
            messages_[queued_].msg_hdr.msg_namelen = sizeof to;
            messages_[queued_].msg_hdr.msg_iov = &vectors_[queued_];
            messages_[queued_].msg_hdr.msg_iovlen = 1;
            ++queued_;
        }
    }

    void flush(Result& result)
    {
        unsigned done = 0;
        int failures = 0;
        while (done < queued_ && failures < 100)
        {
            const int sent = ::sendmmsg(socket_, messages_ + done, queued_ - done, 0);
            if (sent <= 0)
            {
                ++result.errors;
                ++failures;
                continue;
            }
            done += static_cast<unsigned>(sent);
        }
        queued_ = 0;
    }

    Result paced(std::size_t first, std::size_t last, std::uint64_t rate, std::int64_t skip, double seconds,
                 std::vector<std::int64_t>& sendTimes)
    {
        Result result;
        result.end = first;
        const double intervalNs = 1e9 / static_cast<double>(rate);
        const std::int64_t start = nowNs();
        const std::int64_t deadline = start + static_cast<std::int64_t>(seconds * 1e9);
        for (std::size_t index = first; index < last; ++index)
        {
            result.end = index + 1;
            if (static_cast<std::int64_t>(index) == skip)
                continue;
            const std::int64_t target = start + static_cast<std::int64_t>(static_cast<double>(index - first) * intervalNs);
            std::int64_t now = nowNs();
            while (now < target)
            {
                // Long waits sleep most of the way, then spin.
                if (target - now > 200000)
                {
                    const std::int64_t sleepNs = target - now - 100000;
                    timespec pause {static_cast<time_t>(sleepNs / 1000000000), static_cast<long>(sleepNs % 1000000000)};
                    ::nanosleep(&pause, nullptr);
                }
                now = nowNs();
            }
            sendTimes[index] = now;
            queue(index);
            flush(result);
            lastSent_.store(static_cast<std::int64_t>(index), std::memory_order_release);
            if (result.sent == 0)
                result.firstNs = now;
            result.lastNs = now;
            ++result.sent;
            if (now > deadline)
                break;
        }
        return result;
    }

    Result unpaced(std::size_t first, std::size_t last, std::int64_t skip, double seconds,
                   std::vector<std::int64_t>& sendTimes)
    {
        Result result;
        result.end = first;
        const std::int64_t deadline = nowNs() + static_cast<std::int64_t>(seconds * 1e9);
        std::size_t index = first;
        while (index < last)
        {
            const std::int64_t now = nowNs();
            if (now > deadline)
                break;
            const std::size_t batchEnd = std::min(last, index + s_unpacedBatch);
            for (; index < batchEnd; ++index)
            {
                if (static_cast<std::int64_t>(index) == skip)
                    continue;
                sendTimes[index] = now;
                queue(index);
                if (result.sent == 0)
                    result.firstNs = now;
                result.lastNs = now;
                ++result.sent;
            }
            flush(result);
            lastSent_.store(static_cast<std::int64_t>(index) - 1, std::memory_order_release);
            result.end = index;
        }
        return result;
    }

    const Script& script_;
    int socket_;
    bool ok_ = false;
    std::vector<std::vector<sockaddr_in>> destinations_;
    iovec vectors_[s_unpacedBatch * s_maxCopies];
    mmsghdr messages_[s_unpacedBatch * s_maxCopies];
    unsigned queued_ = 0;
    // Written by the sending thread; read by snapshot loops.
    std::atomic<std::int64_t> lastSent_ {-1};
};

using Quarn::Util::format;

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
        if (static_cast<std::int64_t>(index) == phase.skip || sendTimes[index] == 0)
            continue;
        const std::size_t stream = static_cast<std::size_t>(script.stream(index));
        if (stream >= arrivals.size())
        {
            arrivals.resize(stream + 1);
            lastMissingSent.resize(stream + 1, 0);
        }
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
        if (index >= phase.first + phase.warmUp)
            latencies.push_back(received - sendTimes[index]);
    }
    if (!latencies.empty())
    {
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double q) {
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
        std::sort(times.begin(), times.end());
        for (std::size_t i = 1; i < times.size(); ++i)
            row.stallMs = std::max(row.stallMs, static_cast<double>(times[i] - times[i - 1]) / 1e6);
        const std::int64_t last = times.empty() ? phase.startNs : times.back();
        if (lastMissingSent[stream] > last)
        {
            row.stallMs = std::max(row.stallMs, static_cast<double>(phase.endNs - last) / 1e6);
            row.stalledAtEnd = true;
        }
    }
    row.cpuPerPacketUs = row.received == 0 ? 0 : static_cast<double>(cpuNs) / 1000.0 / static_cast<double>(row.received);
    return row;
}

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

    // Drained once every receiver has had every packet, or none has moved
    // for a while (a library holding packets behind a gap).
    const std::uint64_t expected = phase.first + sent.sent;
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

    // The recovery rows wait for whole books, at most --recovery-wait after
    // the packet behind the hole was sent.
    if (recovery && phase.skip >= 0 && static_cast<std::size_t>(phase.skip) + 1 < phase.end)
    {
        const std::int64_t holeNs = sendTimes[static_cast<std::size_t>(phase.skip) + 1];
        const std::int64_t deadline = holeNs + static_cast<std::int64_t>(options.recoveryWaitSeconds * 1e9);
        waitUntil([&] { return library.wholeNs() != 0 || nowNs() > deadline; }, options.recoveryWaitSeconds + 1);
        const std::int64_t whole = library.wholeNs();
        result.wholeMs = whole == 0 ? -1 : static_cast<double>(whole - holeNs) / 1e6;
    }
    phase.endNs = nowNs();
    const std::uint64_t allocations = Quarn::Bench::allocationCount() - allocationsBefore;
    const auto libraryCpuAfter = cpuOf(libraryThreads);
    const std::int64_t libraryCpuNs = cpuBetween(libraryCpu, libraryCpuAfter);
    // Named now: a thread names itself once it runs. Threads of one name
    // are summed.
    std::vector<std::string> names;
    std::map<std::string, std::pair<int, std::int64_t>> byName;
    for (int id : libraryThreads)
    {
        const std::int64_t was = libraryCpu.at(id);
        const std::int64_t is = libraryCpuAfter.at(id);
        const std::string name = threadName(id);
        if (byName.count(name) == 0)
            names.push_back(name);
        auto& [count, ns] = byName[name];
        ++count;
        ns += was < 0 || is < 0 ? 0 : is - was;
    }
    for (const std::string& name : names)
    {
        const auto& [count, ns] = byName[name];
        std::string shown = name;
        if (count > 1)
            shown = !shown.empty() && shown.back() == ')'
                ? shown.substr(0, shown.size() - 1) + format(", %d threads)", count)
                : shown + format(" (%d threads)", count);
        result.libraryThreads += (result.libraryThreads.empty() ? "" : "; ") + shown
            + format(" %.1f ms", static_cast<double>(ns) / 1e6);
    }
    const std::int64_t batchedCpuNs = cpuBetween(batchedCpu, cpuOf(batchedThreads));
    const std::int64_t blockingCpuNs = cpuBetween(blockingCpu, cpuOf(blockingThreads));

    // Kernel drops of the sockets on the benchmark's ports, by owner.
    const std::set<int> groupPorts = ports(library);
    const std::set<unsigned long> batchedInodes = batched.inodes();
    const std::set<unsigned long> blockingInodes = blocking.inodes();
    long long libraryDrops = 0;
    long long batchedDrops = 0;
    long long blockingDrops = 0;
    for (const UdpSocket& socket : udpSockets())
    {
        if (groupPorts.count(socket.port) == 0)
            continue;
        if (batchedInodes.count(socket.inode) != 0)
            batchedDrops += socket.drops;
        else if (blockingInodes.count(socket.inode) != 0)
            blockingDrops += socket.drops;
        else
            libraryDrops += socket.drops;
    }

    blocking.stop();
    batched.stop();
    const std::uint64_t warnings = library.warnings();
    result.firstWarning = library.firstWarning();
    if (result.firstWarning.size() > 240)
        result.firstWarning = result.firstWarning.substr(0, 240) + "...";
    library.stop();
    result.callbackNote = library.callbackNote();

    Row libraryRow = figures("library", {&libraryStamps}, script, sendTimes, phase, libraryCpuNs);
    libraryRow.kernelDrops = libraryDrops;
    libraryRow.warnings = static_cast<long long>(warnings);
    Row batchedRow = figures("plain recvmmsg", batched.stamps(), script, sendTimes, phase, batchedCpuNs);
    batchedRow.kernelDrops = batchedDrops;
    Row blockingRow = figures("plain recv", blocking.stamps(), script, sendTimes, phase, blockingCpuNs);
    blockingRow.kernelDrops = blockingDrops;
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

std::string warningsText(long long warnings)
{
    return warnings < 0 ? "-" : std::to_string(warnings);
}

std::string csvLine(const Library& library, const std::string& step, const StepResult& result, const Row& row)
{
    // Allocations are counted for the whole process: given on the library's
    // row only.
    const std::string allocations = row.receiver == "library" && result.allocationsPerPacket >= 0
        ? format("%.4f", result.allocationsPerPacket)
        : std::string();
    return format("csv,%s,%s,%s,%zu,%.0f,%zu,%zu,%lld,%s,%.2f,%.2f,%.2f,%.2f,%.3f,%.3f,,%s,", library.id().c_str(),
                  step.c_str(), row.receiver.c_str(), result.sent, result.sentPerSecond, row.received, row.missing,
                  row.kernelDrops, warningsText(row.warnings).c_str(), row.p50, row.p99, row.p999, row.max,
                  row.cpuPerPacketUs, row.stallMs, allocations.c_str());
}

const char* const s_csvHeader = "csv,config,step,receiver,sent,sent_per_s,received,missing,kernel_drops,warnings,p50_us,"
                          "p99_us,p999_us,max_us,cpu_us_per_packet,stall_ms,idle_cpu_percent,allocations_per_packet,whole_ms";

} // namespace

std::size_t Options::measuredPackets() const
{
    std::size_t most = hole ? holePackets : 0;
    for (std::uint64_t rate : rates)
    {
        const double perSecond = rate == 0 ? s_unpacedCeilingPerSecond : static_cast<double>(rate);
        most = std::max(most, static_cast<std::size_t>(perSecond * seconds));
    }
    return most;
}

bool parseOptions(int argc, char** argv, const std::vector<std::string>& configs, const char* program,
                  Options& options, int& exitCode)
{
    std::string defaults;
    for (const std::string& c : options.configs.empty() ? configs : options.configs)
        defaults += (defaults.empty() ? "" : ",") + c;
    const auto usage = [&](FILE* out) {
        std::string names;
        for (const std::string& c : configs)
            names += (names.empty() ? "" : ",") + c;
        std::fprintf(out,
                     "usage: %s [flags]\n"
                     "  --config %s\n"
                     "                 configurations to run (default %s)\n"
                     "  --rates 1k,10k,100k,250k,500k,unpaced   send rates in packets/s, k for thousands; unpaced\n"
                     "                 sends back to back (default all of these)\n"
                     "  --seconds S    length of each rate's measured phase (default 2; unpaced: at most S)\n"
                     "  --idle-seconds S   length of the idle measurement (default 1)\n"
                     "  --no-hole      skip the run with one datagram left out\n"
                     "  --hole-packets N   packets of the busy hole rows, at 10k/s (default 15000)\n"
                     "  --recovery-wait S  how long the recovery rows wait for whole books (default 3)\n"
                     "  --spread even|one   traffic over the channels or groups of a configuration: in turn over\n"
                     "                 all (default) or all on the first (the others joined and quiet)\n"
                     "  --workers N    CME feed engine workers, 1 to 16 (default 1)\n"
                     "  --no-pin       bind no thread to a CPU\n"
                     "  --library-only no plain receivers (the library alone, e.g. under callgrind)\n"
                     "  --csv FILE     also append the CSV lines to FILE (may be given more than once)\n"
                     "Runs inside a network namespace whose loopback carries multicast (scripts/bench-live).\n",
                     program, names.c_str(), defaults.c_str());
    };
    if (options.configs.empty())
        options.configs = configs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : std::string();
        bool bad = false;
        if (flag == "--help" || flag == "-h")
        {
            usage(stdout);
            exitCode = 0;
            return false;
        }
        else if (flag == "--no-hole")
            options.hole = false;
        else if (flag == "--no-pin")
            options.pin = false;
        else if (flag == "--library-only")
            options.libraryOnly = true;
        else if (!hasValue)
            bad = true;
        else if (flag == "--config")
        {
            // Names of the other library's program (the other prefix) are
            // left to it.
            const std::string own = configs.front().substr(0, 4);
            options.configs.clear();
            for (const std::string& c : split(value, ','))
                if (std::find(configs.begin(), configs.end(), c) != configs.end())
                    options.configs.push_back(c);
                else if (!((c.rfind("cme-", 0) == 0 || c.rfind("ice-", 0) == 0) && c.rfind(own, 0) != 0))
                {
                    std::fprintf(stderr, "%s: unknown config '%s'\n", program, c.c_str());
                    bad = true;
                }
            ++i;
        }
        else if (flag == "--rates")
        {
            options.rates.clear();
            for (const std::string& piece : split(value, ','))
            {
                std::uint64_t rate = 0;
                if (!parseRate(piece, rate))
                {
                    std::fprintf(stderr, "%s: bad rate '%s' (a number of packets per second, with k for "
                                         "thousands, or 'unpaced')\n",
                                 program, piece.c_str());
                    bad = true;
                }
                options.rates.push_back(rate);
            }
            ++i;
        }
        else if (flag == "--recovery-wait")
        {
            options.recoveryWaitSeconds = std::atof(value.c_str());
            if (!(options.recoveryWaitSeconds > 0 && options.recoveryWaitSeconds <= 120))
            {
                std::fprintf(stderr, "%s: --recovery-wait wants seconds in (0, 120], not '%s'\n", program,
                             value.c_str());
                bad = true;
            }
            ++i;
        }
        else if (flag == "--seconds" || flag == "--idle-seconds")
        {
            const double seconds = std::atof(value.c_str());
            if (!(seconds > 0 && seconds <= 60))
            {
                std::fprintf(stderr, "%s: %s wants seconds in (0, 60], not '%s'\n", program, flag.c_str(),
                             value.c_str());
                bad = true;
            }
            (flag == "--seconds" ? options.seconds : options.idleSeconds) = seconds;
            ++i;
        }
        else if (flag == "--hole-packets")
        {
            options.holePackets = static_cast<std::size_t>(std::atoll(value.c_str()));
            if (options.holePackets < 2000 || options.holePackets > 1000000)
            {
                std::fprintf(stderr, "%s: --hole-packets wants 2000 to 1000000, not '%s'\n", program, value.c_str());
                bad = true;
            }
            ++i;
        }
        else if (flag == "--spread")
        {
            if (value != "even" && value != "one")
            {
                std::fprintf(stderr, "%s: --spread wants even or one, not '%s'\n", program, value.c_str());
                bad = true;
            }
            options.spreadEven = value == "even";
            ++i;
        }
        else if (flag == "--workers")
        {
            options.workers = std::atoi(value.c_str());
            if (options.workers < 1 || options.workers > 16)
            {
                std::fprintf(stderr, "%s: --workers wants 1 to 16, not '%s'\n", program, value.c_str());
                bad = true;
            }
            ++i;
        }
        else if (flag == "--csv")
        {
            options.csvFiles.push_back(value);
            ++i;
        }
        else
            bad = true;
        if (bad)
        {
            std::fprintf(stderr, "%s: bad argument '%s'\n", program, flag.c_str());
            usage(stderr);
            exitCode = 2;
            return false;
        }
    }
    return true;
}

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
    const bool blockingRuns = withBlocking(library, options);
    const CpuPlan plan = planCpus(static_cast<std::size_t>(library.receivingThreads()), blockingRuns ? sockets : 0,
                                  options.pin);
    std::printf("\n== %s: %s\n", library.id().c_str(), library.description().c_str());
    std::printf("   groups (%zu sockets each receiver): %s\n", sockets, groupText.c_str());
    std::printf("   cpus: %s\n", plan.text.c_str());
    std::printf("   plain recvmmsg: %s, joined before the library; %s\n",
                sockets == 1 ? "one thread, blocking recvmmsg with MSG_WAITFORONE, 64 a call"
                             : "one thread, blocking epoll_wait over the sockets (one epoll set), then recvmmsg with "
                               "MSG_DONTWAIT on each ready one until it is empty, 64 a call",
                blockingRuns ? "plain recv: one thread per socket, blocking recv, joined after the library (loopback "
                               "serves the sockets of a group: the library, plain recvmmsg, plain recv)"
                             : "no plain recv (a thread per socket) beside more than 4 sockets");
    std::fflush(stdout);

    Sender sender(library.script(), library.streams());
    if (!sender.ok())
    {
        std::printf("   cannot set up the multicast sender: %s\n", std::strerror(errno));
        return false;
    }

    // The library's threads and idle CPU, measured in the first step.
    const auto printFirst = [&](const StepResult& step) {
        std::printf("   library threads (CPU in the first step): %s; %s\n", step.libraryThreads.c_str(),
                    step.callbackNote.c_str());
        std::printf("   idle (%.1f s without traffic, after the setup packets): library threads %.2f%% of a core "
                    "(%.2f ms CPU a second)",
                    options.idleSeconds, step.idlePercent, step.idlePercent * 10);
        if (step.plainIdlePercent >= 0)
            std::printf(", plain recvmmsg %.2f%% (%.2f ms a second)", step.plainIdlePercent,
                        step.plainIdlePercent * 10);
        std::printf("\n");
        csv.push_back(format("csv,%s,idle,library,,,,,,,,,,,,,%.3f,,", library.id().c_str(), step.idlePercent));
        if (step.plainIdlePercent >= 0)
            csv.push_back(format("csv,%s,idle,plain recvmmsg,,,,,,,,,,,,,%.3f,,", library.id().c_str(),
                                 step.plainIdlePercent));
    };
    const char* header = "   %-8s %8s  %-15s %8s %8s %7s %5s %8s %8s %8s %9s %8s\n";
    bool first = true;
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
            printFirst(step);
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
            std::printf("   (the sender's calls failed %llu times)\n", static_cast<unsigned long long>(step.sendErrors));
        if (!step.firstWarning.empty())
            std::printf("   first warning: %s\n", step.firstWarning.c_str());
        std::fflush(stdout);
    }

    if (options.hole)
    {
        const std::size_t skipOffset = std::min<std::size_t>(2000, options.holePackets / 4);
        const StepResult step = runStep(library, options, plan, sender, 10000, options.holePackets,
                                        static_cast<std::int64_t>(skipOffset), first);
        std::printf("   one datagram left out: 10k/s, %zu packets, the %zu-th never sent\n", options.holePackets,
                    skipOffset + 1);
        if (!step.ok)
            std::printf("   not measured: %s\n", step.error.c_str());
        else
        {
            if (first)
                printFirst(step);
            std::printf("   %-15s %8s %8s %5s %11s %12s %8s\n", "receiver", "received", "missing", "warn", "stall ms",
                        "max lat us", "p50us");
            for (const Row& row : step.rows)
            {
                std::printf("   %-15s %8zu %8zu %5s %10.2f%s %12.1f %8.1f%s\n", row.receiver.c_str(), row.received,
                            row.missing, warningsText(row.warnings).c_str(), row.stallMs,
                            row.stalledAtEnd ? "+" : " ", row.max, row.p50,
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
            any = true;
        }
    }
    if (options.hole && library.recovers())
    {
        // Busy: the channel goes on at 10k/s; quiet: it falls silent right
        // after the packet behind the hole.
        const std::size_t skipOffset = std::min<std::size_t>(2000, options.holePackets / 4);
        library.setRecovery(&sender.lastSent());
        std::printf("   one datagram left out, recovered: the library's gap handling recovers from its snapshot feed, "
                    "where a loop shows the books after the last packet sent every 10 ms; 10k/s, the %zu-th packet "
                    "never sent\n",
                    skipOffset + 1);
        std::printf("   %-6s %8s %8s %8s %5s  %s\n", "case", "sent", "received", "missing", "warn", "whole ms");
        for (const bool quiet : {false, true})
        {
            const std::size_t packets = quiet ? skipOffset + 2 : options.holePackets;
            StepResult step = runStep(library, options, plan, sender, 10000, packets,
                                      static_cast<std::int64_t>(skipOffset), false, true);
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
    }
    std::fflush(stdout);
    return any;
}

void finish(const Options& options, const std::vector<std::string>& csv)
{
    std::printf("\n%s\n", s_csvHeader);
    for (const std::string& line : csv)
        std::printf("%s\n", line.c_str());
    for (const std::string& file : options.csvFiles)
    {
        const bool fresh = !std::ifstream(file).good();
        std::ofstream out(file, std::ios::app);
        if (fresh)
            out << (s_csvHeader + 4) << '\n';
        for (const std::string& line : csv)
            out << line.substr(4) << '\n';
        if (!out)
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
    }
    std::fflush(stdout);
}

}
