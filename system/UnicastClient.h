// UnicastClient: a UDP socket connected to one peer, the socket of the
// multicast receiver's unicast feeds.
//
// Failures throw Quarn::System::SystemException with errno as the failing
// call left it, except receive(), which reports them by its result.
//
// Not thread-safe: one thread uses a client at a time (a send while another
// thread receives is a single system call and needs no lock).
#pragma once

#include <ace/SOCK_CODgram.h>

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

namespace Quarn
{
namespace Networking
{

class UnicastClient
{
public:
    // No socket, not opened.
    UnicastClient();
    // Closes the socket when there is one.
    ~UnicastClient();

    UnicastClient(const UnicastClient&) = delete;
    UnicastClient& operator=(const UnicastClient&) = delete;

    // Closes the descriptor of a previous open, then opens a new IPv4 UDP
    // socket connected to address:port (a dotted address or a name), on a
    // local address and port chosen by the system, so that it exchanges
    // datagrams with that peer only. Throws SystemException "Can not open udp
    // connection"; the client is then not opened. An address the resolver
    // refuses adds " : Cannot resolve host '<address>': <resolver's reason>"
    // to the text, with errno EHOSTUNREACH.
    void open(const std::string& address, int port);

    // One datagram into buffer, at most size bytes. timeout in ms: 0 waits
    // without limit, a positive value at most that long, a negative one does
    // not wait. Returns the datagram's whole length (above size when it did
    // not fit and its tail was lost), or -1 on a time-out or a failure. Throws
    // SystemException "The socket should be opened first" when not opened.
    ssize_t receive(unsigned char* buffer, std::size_t size, long timeout);

    // Sends one datagram to the peer; returns the count. Throws
    // SystemException "The socket should be opened first" when not opened
    // and "Can not send a packet" when the send fails.
    ssize_t send(const unsigned char* data, std::size_t size);

    // Requests SO_RCVBUF of size bytes (the system may grant more or less).
    // Without a socket: nothing. A failure, or a size above 2147483647 that
    // the option cannot carry, throws SystemException "Cannot set the
    // receiving buffer size" when throwOnError is true; otherwise nothing.
    void setBufferSize(std::size_t size, bool throwOnError);
    // SO_RCVBUF as the system reports it; 0 without a socket. Throws
    // SystemException "Cannot retrieve the receiving buffer size".
    std::size_t getBufferSize() const;

    // The socket's descriptor; -1 without an open socket.
    int handle() const noexcept;

    // Closes the descriptor and marks the client not opened; the socket
    // object stays until the next open or the destructor.
    void close();

private:
    std::unique_ptr<ACE_SOCK_CODgram> socket_;
    bool opened_;
};

}
}
