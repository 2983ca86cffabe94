// Plain sockets on the loopback interface for the network tests: peers for
// the clients under test that use only 127.0.0.1, and a multicast sender on
// interface 127.0.0.1 with TTL 0 and loopback on, so nothing leaves the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{
namespace Testing
{

// Owns one descriptor.
class Socket
{
public:
    explicit Socket(int descriptor = -1) noexcept
        : descriptor_(descriptor)
    {
    }
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int get() const noexcept { return descriptor_; }
    void close() noexcept;

    // The local port the socket is bound to.
    int localPort() const;

private:
    int descriptor_;
};

// A listening TCP socket on 127.0.0.1 at a port chosen by the system.
class TcpServer
{
public:
    explicit TcpServer(int receiveBufferSize = 0);
    int port() const { return socket_.localPort(); }
    // The next connection; fails the test when none comes within 2 s.
    Socket accept();

private:
    Socket socket_;
};

// A port of 127.0.0.1 on which nothing listens.
int closedTcpPort();

// A UDP socket bound to 127.0.0.1 at a port chosen by the system.
class UdpPeer
{
public:
    UdpPeer();
    int port() const { return socket_.localPort(); }
    // The next datagram (and its sender's port), waiting at most 2 s; empty
    // with port -1 when none came.
    std::string receive(int* senderPort = nullptr);
    // To 127.0.0.1:port.
    void sendTo(int port, const std::string& bytes);

private:
    Socket socket_;
};

// Sends to multicast groups through interface 127.0.0.1, TTL 0, loopback on.
class MulticastSender
{
public:
    MulticastSender();
    // The group must lie in 239.255.0.0/16.
    void send(const std::string& group, int port, const std::string& bytes);

private:
    Socket socket_;
};

// Restricts a descriptor's multicast sends to this host: interface
// 127.0.0.1, TTL 0, loopback on.
void keepMulticastLocal(int descriptor);

// Open descriptors of this process.
std::size_t openDescriptorCount();

}
}
