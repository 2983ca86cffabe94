/*
 * Calls a round function again and again on its own thread and sends the packets it returns to the
 * groups through loopback multicast, pausing between rounds. The constructor starts the thread;
 * the destructor sets the stop flag under the mutex, wakes the pause, joins, and closes the socket
 * only after the last send.
 */
#include "bench/live/LiveRun.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quarn::Bench::Live
{

namespace
{

// A UDP socket that sends multicast through 127.0.0.1 with TTL 0; -1 when
// it cannot be made.
int multicastSocket()
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in_addr local {};
    local.s_addr = htonl(INADDR_LOOPBACK);
    // TTL 0 keeps the datagrams on this host, and the loop option delivers them to its own
    // sockets.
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
        // Without a socket the loop still pauses and stops as usual, but asks for no rounds.
        if (socket_ >= 0)
            for (const std::vector<char>& packet : round_())
                for (const sockaddr_in& to : destinations)
                    ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to);
        hold.lock();
        // The predicate is tested before waiting, so a stop set during the round ends the loop
        // without a pause. The period follows the round: 100 ms after a 30 ms round starts rounds
        // about 130 ms apart.
        stopped_.wait_for(hold, std::chrono::milliseconds(periodMs_), [this] { return stop_; });
    }
}

}
