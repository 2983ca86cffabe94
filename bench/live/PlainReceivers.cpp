#include "bench/live/PlainReceivers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>

namespace Quarn::Bench::Live
{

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

}
