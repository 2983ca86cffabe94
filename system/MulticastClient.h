// MulticastClient: a UDP socket joined to one multicast group on one or
// several network interfaces.
//
// The multicast receiver's feeds and the CME feed engine receive through it.
// The two libraries word its error texts differently; the wording is chosen
// at construction (MulticastClientWording), since one build of this class
// serves both. Misuse (an operation before a join, a size out of range)
// throws Quarn::Util::Exception; a refusal by the system throws
// Quarn::System::SystemException with errno as the failing call left it.
//
// Not thread-safe: one thread uses a client at a time, except that sending
// while another thread receives is a single system call and needs no lock.
#pragma once

#include "system/MulticastClientTexts.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram_Mcast.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Quarn
{
namespace Networking
{

// ACE's multicast option bits, passed to the socket unchanged.
struct MulticastJoinOptions
{
    enum Enum : std::int32_t
    {
        // Bind the socket to the group address, not only to the port, so it
        // receives that group's datagrams only.
        BindToGroupAddress = 1,
        // A join without interface names joins every interface instead of
        // the system's default one.
        JoinAllInterfaces = 2
    };
};

class MulticastClient
{
public:
    // Not joined. Both libraries pass BindToGroupAddress (1).
    MulticastClient(MulticastJoinOptions::Enum options, MulticastClientWording::Enum wording);
    // As drop().
    ~MulticastClient();

    MulticastClient(const MulticastClient&) = delete;
    MulticastClient& operator=(const MulticastClient&) = delete;

    // Joins group:port (port 0-65535), first leaving a previous join: on the
    // system's default interface, on one interface, or on each listed
    // interface in order (an empty list: the default interface). Interfaces
    // are names ("lo") or addresses ("127.0.0.1"). Address reuse is on, so
    // several sockets of the host may join the same group and port. Throws
    // SystemException "Multicast client cannot join <group> on port <port>
    // using <name> network interface" naming the interface that failed
    // ("default" without one); the client then has left every membership it
    // made and is not joined. A group the resolver refuses adds " : Cannot
    // resolve group '<group>': <resolver's reason>" to the text of either
    // wording, with errno EHOSTUNREACH. An interface name is looked up among
    // the host's interfaces, never resolved as a host: a name no interface
    // has adds " : Network interface '<name>' does not exist" (errno ENODEV),
    // and an interface without an IPv4 address for an IPv4 group adds
    // " : Network interface '<name>' has no IPv4 address" (EADDRNOTAVAIL).
    void join(const std::string& group, int port);
    void join(const std::string& group, int port, const std::string& interfaceName);
    void join(const std::string& group, int port, const std::vector<std::string>& interfaces);

    // One datagram into buffer, at most size bytes; the sender's address goes
    // to from (when not null). timeout in ms: 0 waits without limit, a
    // positive value at most that long, a negative one does not wait.
    // Returns the datagram's whole length (above size when it did not fit and
    // its tail was lost), or -1 on a time-out or a failure.
    ssize_t receive(unsigned char* buffer, std::size_t size, long timeout, ACE_INET_Addr* from);

    // One datagram to the group (send) or to the given address (sendTo);
    // returns the count. Throws SystemException "Multicast client cannot send
    // data '<excerpt>'. " with the first bytes in hex.
    ssize_t send(const unsigned char* data, std::size_t size);
    ssize_t sendTo(const unsigned char* data, std::size_t size, const ACE_Addr& to);

    // Requests SO_RCVBUF of size bytes (the system may grant more or less).
    // With throwOnError, throws Util::Exception when not joined or for a size
    // above 2147483647, and SystemException when the system refuses;
    // otherwise these cases do nothing.
    void setBufferSize(std::size_t size, bool throwOnError);
    // SO_RCVBUF as the system reports it. Throws SystemException when the
    // query fails.
    std::size_t getBufferSize() const;

    // Leaves the group on every interface joined and closes the socket;
    // nothing when not joined. The group address stays stored.
    void drop();

    bool joined() const noexcept { return socket_ != nullptr; }
    // The socket's descriptor; -1 when not joined.
    int handle() const noexcept;
    // The interfaces joined, in join order; empty for the default interface.
    const std::vector<std::string>& interfaces() const noexcept { return interfaces_; }
    // Group and port of the last join.
    const ACE_INET_Addr& group() const noexcept { return group_; }

private:
    // Throws Util::Exception with the not-joined text of operation.
    void requireJoined(const char* operation) const;

    std::unique_ptr<ACE_SOCK_Dgram_Mcast> socket_;
    ACE_INET_Addr group_;
    std::vector<std::string> interfaces_;
    // What each interface of interfaces_ was joined on (its address for an
    // IPv4 group), for leaving it again.
    std::vector<std::string> joinedOn_;
    MulticastJoinOptions::Enum options_;
    MulticastClientWording::Enum wording_;
};

}
}
