// The plain receivers a live run measures the library against: sockets
// joined to the library's groups, read by a blocking recv loop per socket or
// by one thread with recvmmsg, each stamping the packets it gets.
//
// Thread safety: driven from one thread; each receiving thread writes Stamps
// of its own, read by the driver after stop().
#pragma once

#include "bench/live/CpuPlan.h"
#include "bench/live/KernelCounters.h"
#include "bench/live/LiveRun.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quarn::Bench::Live
{

// Datagrams per recvmmsg call.
constexpr unsigned s_batch = 64;
constexpr std::size_t s_datagramCapacity = 2048;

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

}
