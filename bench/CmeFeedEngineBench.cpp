// links: quarn_cme_network quarn_system quarn_threads_ps quarn_time_ps
// Receive rate of the CME feed engine: one worker, one feed joined on the
// loopback interface, a sender thread that keeps its socket supplied with
// 100-byte datagrams, and a receiver that counts what it is handed. Packets
// come from the factory's cache; every allocation of the process while the
// rate is measured is counted (allocations_per_datagram).
//
// Needs a network namespace in which loopback carries multicast (as
// scripts/bench arranges); without one it reports an error and measures
// nothing.
#include "cme/network/FeedEngine.h"
#include "cme/network/MulticastFeed.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/SharedReceiver.h"
#include "bench/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

constexpr std::size_t s_datagramSize = 100;
constexpr const char* s_group = "239.255.36.200";
constexpr std::uint16_t s_port = 36200;
// Length of one measured iteration.
constexpr std::chrono::milliseconds s_iteration {100};

class CountingReceiver final : public SharedReceiver
{
public:
    bool tryAcquire() override { return !busy_.exchange(true, std::memory_order_acquire); }
    void release() override { busy_.store(false, std::memory_order_release); }
    void onPacket(SharedPacket& packet) override
    {
        if (packet.size() == s_datagramSize)
            received.fetch_add(1, std::memory_order_release);
    }
    void onTimeout(const NetFeed&) override {}
    void onFailure(const NetFeed&, const char*) override { failures.fetch_add(1, std::memory_order_relaxed); }
    void onBadDatagram(const NetFeed&, std::size_t, std::size_t) override
    {
        failures.fetch_add(1, std::memory_order_relaxed);
    }

    // Written by the worker; read by the benchmark thread.
    std::atomic<std::uint64_t> received {0};
    std::atomic<std::uint64_t> failures {0};

private:
    // The worker's; a lock like a channel's.
    std::atomic<bool> busy_ {false};
};

class SilentListener final : public MulticastFeedListener
{
public:
    void onConnected(const MulticastFeed&) override {}
    void onConnectIssue(const MulticastFeed&, const char*) override {}
    void onConnectFailure(const MulticastFeed&, const char* reason) override { failure = reason; }
    void onDisconnected(const MulticastFeed&) override {}

    std::string failure;
};

// Sends 100-byte datagrams to the group in batches until told to stop;
// multicast stays on this host (interface 127.0.0.1, TTL 0).
class Sender
{
public:
    Sender()
        : socket_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        in_addr local {};
        local.s_addr = htonl(INADDR_LOOPBACK);
        const unsigned char ttl = 0;
        const unsigned char loop = 1;
        ok_ = socket_ >= 0 && ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0
            && ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0
            && ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
        to_.sin_family = AF_INET;
        to_.sin_port = htons(s_port);
        ::inet_pton(AF_INET, s_group, &to_.sin_addr);
        std::memset(payload_, 'D', sizeof payload_);
        for (std::size_t i = 0; i < s_sendBatch; ++i)
        {
            vectors_[i] = {payload_, sizeof payload_};
            messages_[i] = {};
            messages_[i].msg_hdr.msg_name = &to_;
            messages_[i].msg_hdr.msg_namelen = sizeof to_;
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
        }
    }
    ~Sender()
    {
        stop();
        if (socket_ >= 0)
            ::close(socket_);
    }

    bool ok() const { return ok_; }

    void start()
    {
        thread_ = std::thread([this] {
            while (!stop_.load(std::memory_order_relaxed))
                ::sendmmsg(socket_, messages_, s_sendBatch, 0);
        });
    }

    void stop()
    {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable())
            thread_.join();
    }

private:
    static constexpr std::size_t s_sendBatch = 32;

    int socket_;
    bool ok_ = false;
    sockaddr_in to_ {};
    char payload_[s_datagramSize];
    iovec vectors_[s_sendBatch];
    mmsghdr messages_[s_sendBatch];
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

bool waitFor(const std::atomic<std::uint64_t>& count, std::uint64_t target)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load(std::memory_order_acquire) < target)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void FeedEngineReceive(benchmark::State& state)
{
    FeedEngineSettings settings;
    settings.threadCount = 1;
    FeedEngine engine(settings);
    SharedPacketFactory factory(1420);
    CountingReceiver receiver;
    SilentListener listener;
    MulticastFeed& feed = MultithreadedFeedEngine::get(engine).construct();
    feed.id = "bench";
    feed.connection.ip = s_group;
    feed.connection.port = s_port;
    feed.connection.interfaces = {"127.0.0.1"};
    feed.receiver = &receiver;
    feed.packetFactory = &factory;
    feed.listener = &listener;
    if (!feed.connect())
    {
        state.SkipWithError(("cannot join: " + listener.failure).c_str());
        return;
    }
    Sender sender;
    if (!sender.ok())
    {
        state.SkipWithError("cannot set up the multicast sender");
        return;
    }
    sender.start();
    // Warm the packet cache and the paths.
    if (!waitFor(receiver.received, 10000))
    {
        state.SkipWithError("nothing received: no multicast on loopback here");
        return;
    }

    // The benchmark thread sleeps through each iteration, leaving the
    // processors to the worker and the sender.
    const std::uint64_t firstReceived = receiver.received.load(std::memory_order_acquire);
    const std::uint64_t firstAllocations = Quarn::Bench::allocationCount();
    for (auto _ : state)
        std::this_thread::sleep_for(s_iteration);
    const std::uint64_t allocations = Quarn::Bench::allocationCount() - firstAllocations;
    const std::uint64_t received = receiver.received.load(std::memory_order_acquire) - firstReceived;
    sender.stop();
    feed.disconnect();
    MultithreadedFeedEngine::get(engine).dispose(feed);

    if (received == 0)
        state.SkipWithError("the receiver stalled");
    state.SetItemsProcessed(static_cast<std::int64_t>(received));
    state.counters["allocations_per_datagram"]
        = benchmark::Counter(received == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(received));
    state.counters["failures"] = benchmark::Counter(static_cast<double>(receiver.failures.load()));
}
BENCHMARK(FeedEngineReceive)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same sender and the same two calls per datagram (a wait for
// readability, a read without blocking) on a plain socket, with nothing
// around them: the ceiling this host puts on FeedEngineReceive.
void PlainSocketReceive(benchmark::State& state)
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int reuse = 1;
    const int bufferSize = 4 * 1024 * 1024;
    sockaddr_in group {};
    group.sin_family = AF_INET;
    group.sin_port = htons(s_port);
    ::inet_pton(AF_INET, s_group, &group.sin_addr);
    ip_mreq membership {};
    membership.imr_multiaddr = group.sin_addr;
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (socket < 0 || ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0
        || ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize) != 0
        || ::bind(socket, reinterpret_cast<const sockaddr*>(&group), sizeof group) != 0
        || ::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
    {
        state.SkipWithError("cannot join the group");
        if (socket >= 0)
            ::close(socket);
        return;
    }
    std::atomic<std::uint64_t> received {0};
    std::atomic<bool> stop {false};
    std::thread reader([&] {
        char buffer[1420];
        while (!stop.load(std::memory_order_relaxed))
        {
            pollfd entry {socket, POLLIN, 0};
            if (::poll(&entry, 1, 10) == 1 && ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                received.fetch_add(1, std::memory_order_release);
        }
    });
    Sender sender;
    sender.start();
    const bool flowing = waitFor(received, 10000);
    const std::uint64_t first = received.load(std::memory_order_acquire);
    for (auto _ : state)
        std::this_thread::sleep_for(s_iteration);
    const std::uint64_t count = received.load(std::memory_order_acquire) - first;
    sender.stop();
    stop.store(true, std::memory_order_relaxed);
    reader.join();
    ::close(socket);
    if (!flowing)
        state.SkipWithError("nothing received: no multicast on loopback here");
    state.SetItemsProcessed(static_cast<std::int64_t>(count));
}
BENCHMARK(PlainSocketReceive)->UseRealTime()->Unit(benchmark::kMillisecond);

}
