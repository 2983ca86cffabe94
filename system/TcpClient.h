// TcpClient: a TCP stream client with millisecond time-outs.
//
// The product-definition session of the ICE library and the replay feed of
// the CME library talk to their servers through it. Time-outs of transfers
// are results (a flag), not exceptions; every other failure throws
// Quarn::System::SystemException with errno as the failing call left it.
// Socket options are applied at every connect and at once while connected.
//
// Not thread-safe: one thread uses a client at a time.
#pragma once

#include <ace/SOCK_Stream.h>

#include <cstddef>
#include <string>

namespace Quarn
{
namespace Networking
{

class TcpClient
{
public:
    // The default of both socket buffer sizes, in bytes.
    static constexpr int DefaultSocketMaximumBufferSize = 65535;

    // Not connected; both buffer sizes 65535.
    TcpClient();
    // Stores the buffer sizes, then connect(host, port, timeout,
    // localInterface, noDelay); throws as connect does.
    TcpClient(const std::string& host, int port, int timeout, const std::string& localInterface, bool noDelay,
        int receiveBufferSize, int sendBufferSize);
    // Closes the connection when open.
    ~TcpClient();

    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Closes a connection still open, then connects to host:port (a name or
    // a dotted address) from localInterface (an address, or the name of an
    // interface of the host, which gives its address of the host's family;
    // empty: chosen by the system). timeout in ms: 0 or less waits without limit, a positive
    // value bounds the attempt. Then applies SO_RCVBUF, SO_SNDBUF and
    // TCP_NODELAY; a failure there throws and leaves the connection open.
    // Throws SystemException "Cannot connect to <host> on port <port>"
    // (unresolved host, port outside 0-65535, refused or timed-out
    // connection), "Cannot set the local network interface to <address>",
    // or the texts of the option setters. A host the resolver refuses adds
    // " : Cannot resolve host '<host>': <resolver's reason>" to the text,
    // with errno EHOSTUNREACH; an interface name no interface has adds
    // " : Network interface '<name>' does not exist" (ENODEV), one without
    // an address of the family " : Network interface '<name>' has no IPv4
    // address" (or IPv6; EADDRNOTAVAIL).
    void connect(const std::string& host, int port, int timeout, const std::string& localInterface, bool noDelay);

    // Store the size and, while connected, apply it at once. Throw
    // SystemException "Cannot configure size of receive buffer for the
    // socket." / "Cannot configure size of send buffer for the socket.".
    void receiveBufferSize(int size);
    void sendBufferSize(int size);

    // Time-outs of the transfers, in ms: negative waits without limit; any
    // other value bounds each wait for the socket (0 takes only what is ready
    // at once). timedOut, when given, is always written: true only on a
    // time-out.

    // One receive of up to size bytes. Returns the count; 0 when the peer
    // closed the connection or on a time-out. Throws SystemException "Cannot
    // receive data".
    std::size_t receive(unsigned char* buffer, std::size_t size, int timeout, bool* timedOut);
    // Receives exactly size bytes; the timeout bounds each wait, not the
    // whole transfer. Returns true when all arrived; false when the peer
    // closed the connection first or on a time-out. bytesTransferred, when
    // given, gets the count received. Throws SystemException "Cannot receive
    // <size> bytes".
    bool receiveN(unsigned char* buffer, std::size_t size, int timeout, bool* timedOut, std::size_t* bytesTransferred);
    // Sends every byte (a broken connection raises no signal). True when all
    // were sent; false on a time-out. Throws SystemException "Cannot send
    // <size> bytes".
    bool send(const unsigned char* data, std::size_t size, int timeout, bool* timedOut);
    bool send(const std::string& data, int timeout, bool* timedOut);

    // TCP_NODELAY. Throw SystemException "Cannot get NoDelay option" /
    // "Cannot set NoDelay option to true" (or "false").
    bool getNoDelay() const;
    void setNoDelay(bool noDelay);

    // Closes the connection when open; otherwise nothing.
    void close();

    // True from construction and close() until a successful connect.
    bool isClosed() const noexcept { return closed_; }
    // The connection's descriptor; -1 when closed.
    int handle() const noexcept;

private:
    void applyReceiveBufferSize();
    void applySendBufferSize();

    ACE_SOCK_Stream stream_;
    int receiveBufferSize_;
    int sendBufferSize_;
    bool closed_;
};

}
}
