/*
 * Sends and receives datagrams over a UDP socket connected to one IPv4 peer. A successful open
 * must come before send and receive, which check opened_ and throw ENOTCONN otherwise. The buffer
 * size calls look only at whether a socket object exists, and close keeps that object while
 * clearing opened_.
 */
#include "system/UnicastClient.h"

#include "system/AddressResolution.h"
#include "system/DatagramReceive.h"
#include "system/SystemException.h"

#include <ace/INET_Addr.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <sys/socket.h>

namespace Quarn
{
namespace Networking
{

namespace
{

const char* const s_openFailure = "Can not open udp connection";

void requireOpened(bool opened)
{
    if (!opened)
        throw System::SystemException("The socket should be opened first", ENOTCONN);
}

}

UnicastClient::UnicastClient()
    : opened_(false)
{
}

UnicastClient::~UnicastClient()
{
    if (socket_)
        socket_->close();
}

void UnicastClient::open(const std::string& address, int port)
{
    // A repeated open replaces the socket; its descriptor must not leak.
    close();
    socket_.reset(new ACE_SOCK_CODgram);

    // Checked before the address is resolved. A failure here or below leaves opened_ false, as
    // close() cleared it and it is set only after the last step.
    if (port < 0 || port > 65535)
        throw System::SystemException(s_openFailure, EINVAL);
    ACE_INET_Addr remote;
    detail::resolveAddress(remote, port, address, AF_INET, "host", s_openFailure);
    if (socket_->open(remote, ACE_Addr::sap_any, PF_INET) == -1)
        throw System::SystemException(s_openFailure, errno);
    opened_ = true;
}

ssize_t UnicastClient::receive(unsigned char* buffer, std::size_t size, long timeout)
{
    requireOpened(opened_);
    return detail::receiveDatagram(handle(), buffer, size, timeout, nullptr, nullptr);
}

ssize_t UnicastClient::send(const unsigned char* data, std::size_t size)
{
    requireOpened(opened_);
    // The socket is connected, so no destination is passed. On Linux an error here may stem from
    // an earlier datagram, such as ECONNREFUSED after the peer's host answered that the port is
    // closed.
    const ssize_t sent = ::send(handle(), data, size, 0);
    if (sent == -1)
        throw System::SystemException("Can not send a packet", errno);
    return sent;
}

void UnicastClient::setBufferSize(std::size_t size, bool throwOnError)
{
    // Before the first open this does nothing, even with throwOnError.
    if (!socket_)
        return;
    // The option carries an int: a larger size would arrive cut short, and
    // the socket would silently get a buffer nobody asked for.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    {
        if (throwOnError)
            throw System::SystemException("Cannot set the receiving buffer size", EINVAL);
        return;
    }
    const int value = static_cast<int>(size);
    if (::setsockopt(handle(), SOL_SOCKET, SO_RCVBUF, &value, sizeof value) == -1 && throwOnError)
        throw System::SystemException("Cannot set the receiving buffer size", errno);
}

// Linux doubles the size it is given to cover its own bookkeeping, so the answer normally differs
// from the value set: 131071 reads back as 262142 if the system limit allows it.
std::size_t UnicastClient::getBufferSize() const
{
    if (!socket_)
        return 0;
    std::uint64_t value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(handle(), SOL_SOCKET, SO_RCVBUF, &value, &length) == -1)
        throw System::SystemException("Cannot retrieve the receiving buffer size", errno);
    return static_cast<std::size_t>(value);
}

int UnicastClient::handle() const noexcept
{
    return socket_ ? static_cast<int>(socket_->get_handle()) : -1;
}

void UnicastClient::close()
{
    if (socket_)
        socket_->close();
    opened_ = false;
}

}
}
