#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Quarn
{
namespace Testing
{

namespace
{

// Port 0 makes bind pick a free port. Port and address are stored in network byte order: 8080
// (0x1F90) becomes the bytes 1F 90.
sockaddr_in loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}

Socket boundSocket(int type)
{
    Socket socket(::socket(AF_INET, type, 0));
    check(socket.get() >= 0, "socket");
    const sockaddr_in address = loopback(0);
    check(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "bind");
    return socket;
}

}

Socket::~Socket()
{
    close();
}

Socket::Socket(Socket&& other) noexcept
    : descriptor_(other.descriptor_)
{
    // With -1 left behind, the moved-from object's destructor closes nothing, so the descriptor
    // has one owner.
    other.descriptor_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other)
    {
        close();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

void Socket::close() noexcept
{
    // Descriptor 0 is valid, hence >= 0. The reset to -1 makes a second close() do nothing.
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
}

int Socket::localPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    check(::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    return ntohs(address.sin_port);
}

TcpServer::TcpServer(int receiveBufferSize)
{
    socket_ = Socket(::socket(AF_INET, SOCK_STREAM, 0));
    check(socket_.get() >= 0, "socket");
    // Set before listen, so accepted connections inherit it.
    if (receiveBufferSize > 0)
        check(::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof receiveBufferSize) == 0,
            "setsockopt");
    const sockaddr_in address = loopback(0);
    check(::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "bind");
    // From here the kernel completes connections itself, so a client can connect before accept()
    // is called.
    check(::listen(socket_.get(), 4) == 0, "listen");
}

Socket TcpServer::accept()
{
    pollfd entry {socket_.get(), POLLIN, 0};
    if (::poll(&entry, 1, 2000) != 1)
    {
        // A non-fatal failure: the test is marked failed but runs on, with a Socket whose get() is
        // -1.
        ADD_FAILURE() << "no connection within 2 s";
        return Socket();
    }
    return Socket(::accept(socket_.get(), nullptr, nullptr));
}

int closedTcpPort()
{
    // Bound but not listening: a connection to it is refused.
    static Socket s_socket = boundSocket(SOCK_STREAM);
    // The static socket stays bound until the process ends, so each call returns the same port.
    return s_socket.localPort();
}

UdpPeer::UdpPeer()
    : socket_(boundSocket(SOCK_DGRAM))
{
}

std::string UdpPeer::receive(int* senderPort)
{
    if (senderPort != nullptr)
        *senderPort = -1;
    pollfd entry {socket_.get(), POLLIN, 0};
    if (::poll(&entry, 1, 2000) != 1)
        return std::string();
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    char buffer[65536];
    sockaddr_in sender {};
    socklen_t length = sizeof sender;
    const ssize_t received
        = ::recvfrom(socket_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (received < 0)
        return std::string();
    // An empty datagram also gives an empty string; the port tells it apart from a time-out, which
    // leaves -1.
    if (senderPort != nullptr)
        *senderPort = ntohs(sender.sin_port);
    return std::string(buffer, static_cast<std::size_t>(received));
}

void UdpPeer::sendTo(int port, const std::string& bytes)
{
    const sockaddr_in address = loopback(port);
    check(::sendto(
              socket_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address)
            == static_cast<ssize_t>(bytes.size()),
        "sendto");
}

MulticastSender::MulticastSender()
    : socket_(::socket(AF_INET, SOCK_DGRAM, 0))
{
    check(socket_.get() >= 0, "socket");
    keepMulticastLocal(socket_.get());
}

void MulticastSender::send(const std::string& group, int port, const std::string& bytes)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    check(::inet_pton(AF_INET, group.c_str(), &address.sin_addr) == 1, "inet_pton");
    // Never anywhere but the administratively scoped groups of this host.
    check((ntohl(address.sin_addr.s_addr) >> 16) == 0xEFFF, "group in 239.255.0.0/16");
    check(::sendto(
              socket_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address)
            == static_cast<ssize_t>(bytes.size()),
        "sendto");
}

void keepMulticastLocal(int descriptor)
{
    in_addr local {};
    local.s_addr = htonl(INADDR_LOOPBACK);
    check(::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0, "IP_MULTICAST_IF");
    const unsigned char ttl = 0;
    const unsigned char loop = 1;
    check(::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0, "IP_MULTICAST_TTL");
    check(::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0, "IP_MULTICAST_LOOP");
}

// Counts directory entries, so ".", ".." and the descriptor opendir itself uses are included: 5
// open descriptors give 8. Compare two counts rather than reading one alone; 0 means the listing
// could not be opened.
std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        return 0;
    while (::readdir(directory) != nullptr)
        ++count;
    ::closedir(directory);
    return count;
}

}
}
