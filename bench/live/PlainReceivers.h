// The plain receivers a live run measures the library against: sockets
// joined to the library's groups, read by a blocking recv loop per socket or
// by one thread with recvmmsg, each stamping the packets it gets.
//
// Thread safety: driven from one thread; each receiving thread writes Stamps
// of its own, read by the driver after stop().
#pragma once

#include "bench/live/CpuPlan.h"
#include "bench/live/LiveRun.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::Bench::Live
{

// A socket bound to the group's port and joined to it on 127.0.0.1; -1 with
// the reason in `error`.
int joinGroup(const Group& group, int bufferSize, std::string& error);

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

    bool join(std::string& error);

    virtual void start(const std::vector<int>& cpus) = 0;
    void stop();

    std::vector<int> threadIds() const;
    std::set<unsigned long> inodes() const;
    std::uint64_t count() const;
    std::vector<const Stamps*> stamps() const;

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

    void start(const std::vector<int>& cpus) override;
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

    void start(const std::vector<int>& cpus) override;

private:
    void run(Stamps& stamps);
};

}
