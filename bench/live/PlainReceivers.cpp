/*
 * Reads the library's multicast groups through ordinary sockets and records when each packet was
 * read. join() must come before start(), which launches its threads from the socket list that
 * join() fills. A receiving thread takes a datagram, reads the clock, has the library turn stream
 * and bytes into a packet index, and stamps the time under that index. stop() ends the threads
 * before it closes the sockets they read.
 */
#include "bench/live/PlainReceivers.h"

#include "bench/live/KernelCounters.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quarn::Bench::Live
{

namespace
{

// Datagrams per recvmmsg call.
constexpr unsigned s_batch = 64;
// A longer datagram is cut to this size. The batched receiver allocates 64 * 2048 = 131072 bytes
// for its buffers.
constexpr std::size_t s_datagramCapacity = 2048;

} // namespace

// The caller owns the returned descriptor and has to close it.
int joinGroup(const Group& group, int bufferSize, std::string& error)
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(group.port));
    ip_mreq membership {};
    // The chain stops at the first step that fails. SO_REUSEADDR has to precede bind() so that
    // several sockets can share the group's port, and a bufferSize of 0 or less keeps the system's
    // default. The comma expression fills in the membership only after inet_pton has parsed the
    // address.
    const bool ok = descriptor >= 0 && ::inet_pton(AF_INET, group.ip.c_str(), &address.sin_addr) == 1
        && ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0
        && (bufferSize <= 0 || ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize) == 0)
        && ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && (membership.imr_multiaddr = address.sin_addr, membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK),
            ::setsockopt(descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0);
    if (ok)
        return descriptor;
    // Built before close(), which may overwrite errno.
    error = "cannot join " + group.ip + ":" + std::to_string(group.port) + " on 127.0.0.1: " + std::strerror(errno);
    if (descriptor >= 0)
        ::close(descriptor);
    return -1;
}

// On failure the sockets joined so far stay in sockets_, where stop() closes them.
bool PlainReceiver::join(std::string& error)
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
            // Sockets of one stream share its number: streams with two groups and one group give
            // 0, 0, 1.
            sockets_.push_back({descriptor, static_cast<int>(stream)});
        }
    return true;
}

// The flag is set before the shutdown, so that a thread leaving its call finds it. Threads are
// joined before any close, since a freed descriptor number could be reused while a thread still
// reads from it. A second call, as from the destructors, finds nothing left to do. stop_ is not
// reset, so a stopped receiver cannot be started again.
void PlainReceiver::stop()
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

std::vector<int> PlainReceiver::threadIds() const
{
    std::vector<int> ids;
    for (const auto& id : threadIds_)
        ids.push_back(id->load(std::memory_order_acquire));
    return ids;
}

// Gives an empty set after stop(), which clears the sockets, so it has to be called before.
std::set<unsigned long> PlainReceiver::inodes() const
{
    std::set<unsigned long> inodes;
    for (const Socket& socket : sockets_)
        inodes.insert(inodeOf(socket.descriptor));
    return inodes;
}

std::uint64_t PlainReceiver::count() const
{
    std::uint64_t total = 0;
    for (const auto& stamps : stamps_)
        total += stamps->count();
    return total;
}

// The pointers stay owned by the receiver and are valid only as long as it lives.
std::vector<const Stamps*> PlainReceiver::stamps() const
{
    std::vector<const Stamps*> all;
    for (const auto& stamps : stamps_)
        all.push_back(stamps.get());
    return all;
}

// Socket i gets cpus[i]; sockets beyond the end of the list get -1.
void BlockingReceiver::start(const std::vector<int>& cpus)
{
    for (std::size_t i = 0; i < sockets_.size(); ++i)
    {
        const Socket socket = sockets_[i];
        launch(i < cpus.size() ? cpus[i] : -1, [this, socket](Stamps& stamps) {
            std::vector<char> buffer(s_datagramCapacity);
            while (!stopping())
            {
                const ssize_t size = ::recv(socket.descriptor, buffer.data(), buffer.size(), 0);
                // A timeout, an error or a shutdown ends up here and leads back to the stop flag.
                if (size <= 0)
                    continue;
                // Read before packetIndex, so that the lookup does not add to the recorded time.
                const std::int64_t time = nowNs();
                stamps.stamp(library_.packetIndex(socket.stream, buffer.data(), static_cast<std::size_t>(size)),
                             time);
            }
        });
    }
}

void BatchedReceiver::start(const std::vector<int>& cpus)
{
    launch(cpus.empty() ? -1 : cpus[0], [this](Stamps& stamps) { run(stamps); });
}

void BatchedReceiver::run(Stamps& stamps)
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
    // Reads at most one batch and returns its size, or 0 when nothing came; all packets of the
    // batch get the same time.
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
        // Holds the index into sockets_ rather than the descriptor, so an event leads to the
        // stream number as well.
        event.data.u64 = i;
        ::epoll_ctl(set, EPOLL_CTL_ADD, sockets_[i].descriptor, &event);
    }
    std::vector<epoll_event> ready(sockets_.size());
    while (!stopping())
    {
        const int count = ::epoll_wait(set, ready.data(), static_cast<int>(ready.size()), 200);
        // A full batch means more may be waiting, so the socket is read again: 150 waiting
        // datagrams come as 64, 64 and 22, and the short batch ends the loop.
        for (int i = 0; i < count; ++i)
            while (!stopping() && drain(sockets_[ready[static_cast<std::size_t>(i)].data.u64], MSG_DONTWAIT)
                       == static_cast<int>(s_batch))
            {
            }
    }
    ::close(set);
}

}
