/*
 * Opens one TCP stream through ACE and moves bytes over it, turning transfer time-outs into flags
 * and other failures into exceptions that carry an error number. The methods share closed_:
 * connect clears it once the stream is open, close sets it, and the transfers and buffer-size
 * setters test it before they touch the descriptor. Buffer sizes stay in the object, so one set
 * while closed takes effect at the next connect; the no-delay choice is not stored and comes with
 * each connect call.
 */
#include "system/TcpClient.h"

#include "foundation/TextBuilder.h"
#include "system/AddressResolution.h"
#include "system/SystemException.h"

#include <ace/ACE.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/Time_Value.h>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Quarn
{
namespace Networking
{

namespace
{

// errno, or EINVAL when a refusal left none.
int errorNumber() noexcept
{
    return errno != 0 ? errno : EINVAL;
}

ACE_Time_Value toTimeValue(int milliseconds)
{
    // 1500 ms becomes 1 s and 500000 microseconds. Callers that wait without limit pass a null
    // pointer instead, so a negative value converted here goes unused.
    return ACE_Time_Value(milliseconds / 1000, (milliseconds % 1000) * 1000);
}

std::string connectFailure(const std::string& host, int port)
{
    Util::TextBuilder text;
    text << "Cannot connect to " << host << " on port " << port;
    return text.text();
}

// "Cannot receive <size> bytes" / "Cannot send <size> bytes".
std::string transferFailure(const char* verb, std::size_t size)
{
    Util::TextBuilder text;
    text << "Cannot " << verb << ' ' << size << " bytes";
    return text.text();
}

}

TcpClient::TcpClient()
    : receiveBufferSize_(DefaultSocketMaximumBufferSize)
    , sendBufferSize_(DefaultSocketMaximumBufferSize)
    , closed_(true)
{
}

// closed_ has to be true before connect runs, because connect begins with close(), which reads it.
TcpClient::TcpClient(const std::string& host, int port, int timeout, const std::string& localInterface, bool noDelay,
    int receiveBufferSize, int sendBufferSize)
    : receiveBufferSize_(receiveBufferSize)
    , sendBufferSize_(sendBufferSize)
    , closed_(true)
{
    connect(host, port, timeout, localInterface, noDelay);
}

TcpClient::~TcpClient()
{
    // ACE's stream destructor leaves the descriptor open, so this call is what releases it.
    close();
}

int TcpClient::handle() const noexcept
{
    return closed_ ? -1 : static_cast<int>(stream_.get_handle());
}

void TcpClient::connect(const std::string& host, int port, int timeout, const std::string& localInterface, bool noDelay)
{
    // A second connect must not leak the first connection's descriptor.
    close();

    // Any earlier connection is already closed here, so a failure from this point on does not
    // bring it back.
    if (port < 0 || port > 65535)
        throw System::SystemException(connectFailure(host, port), EINVAL);
    ACE_INET_Addr remote;
    detail::resolveAddress(remote, port, host, AF_UNSPEC, "host", connectFailure(host, port));

    ACE_INET_Addr local;
    if (!localInterface.empty())
    {
        // A name is an interface of the host, never a host name.
        const std::string failure = "Cannot set the local network interface to " + localInterface;
        // The remote address is resolved first because its family selects which address of the
        // interface to use: both ends must be of one family.
        const std::string address = detail::interfaceAddress(localInterface, remote.get_type(), failure);
        detail::resolveAddress(local, 0, address, AF_UNSPEC, "network interface", failure);
    }

    const ACE_Time_Value limit = toTimeValue(timeout);
    ACE_SOCK_Connector connector;
    // Cleared so that a failure that sets no errno is reported as EINVAL, not as a stale error.
    errno = 0;
    if (connector.connect(stream_, remote, timeout > 0 ? &limit : nullptr,
            localInterface.empty() ? ACE_Addr::sap_any : static_cast<const ACE_Addr&>(local), 0, 0)
        == -1)
    {
        // Read before close() and the text building, which may change errno. The stream is closed
        // directly because closed_ is still true and close() would do nothing.
        const int error = errorNumber();
        stream_.close();
        throw System::SystemException(connectFailure(host, port), error);
    }
    // Set before the options are applied: if one of them throws, a later close() still releases
    // the descriptor.
    closed_ = false;

    applyReceiveBufferSize();
    applySendBufferSize();
    setNoDelay(noDelay);
}

void TcpClient::receiveBufferSize(int size)
{
    // Stored before it is applied, so a size the system refuses still stays for the next connect.
    receiveBufferSize_ = size;
    if (!closed_)
        applyReceiveBufferSize();
}

void TcpClient::sendBufferSize(int size)
{
    sendBufferSize_ = size;
    if (!closed_)
        applySendBufferSize();
}

void TcpClient::applyReceiveBufferSize()
{
    if (::setsockopt(stream_.get_handle(), SOL_SOCKET, SO_RCVBUF, &receiveBufferSize_, sizeof receiveBufferSize_) == -1)
        throw System::SystemException("Cannot configure size of receive buffer for the socket.", errno);
}

void TcpClient::applySendBufferSize()
{
    if (::setsockopt(stream_.get_handle(), SOL_SOCKET, SO_SNDBUF, &sendBufferSize_, sizeof sendBufferSize_) == -1)
        throw System::SystemException("Cannot configure size of send buffer for the socket.", errno);
}

std::size_t TcpClient::receive(unsigned char* buffer, std::size_t size, int timeout, bool* timedOut)
{
    if (timedOut != nullptr)
        *timedOut = false;
    // A wait on no descriptor would only time out: say what is wrong instead.
    if (closed_)
        throw System::SystemException("Cannot receive data", EBADF);
    const ACE_Time_Value limit = toTimeValue(timeout);
    const bool bounded = timeout >= 0;
    const ssize_t received = ACE::recv(stream_.get_handle(), buffer, size, bounded ? &limit : nullptr);
    if (received < 0)
    {
        // ACE reports an expired wait as ETIME. The 0 returned then looks like a closed
        // connection; only the flag tells them apart.
        if (bounded && errno == ETIME)
        {
            if (timedOut != nullptr)
                *timedOut = true;
            return 0;
        }
        throw System::SystemException("Cannot receive data", errno);
    }
    return static_cast<std::size_t>(received);
}

bool TcpClient::receiveN(
    unsigned char* buffer, std::size_t size, int timeout, bool* timedOut, std::size_t* bytesTransferred)
{
    if (timedOut != nullptr)
        *timedOut = false;
    if (closed_)
    {
        if (bytesTransferred != nullptr)
            *bytesTransferred = 0;
        throw System::SystemException(transferFailure("receive", size), EBADF);
    }
    const ACE_Time_Value limit = toTimeValue(timeout);
    const bool bounded = timeout >= 0;
    std::size_t transferred = 0;
    const ssize_t received = ACE::recv_n(stream_.get_handle(), buffer, size, bounded ? &limit : nullptr, &transferred);
    const int error = errno;
    // Written before the outcome is judged, so the caller learns the partial count even when this
    // throws. If 60 of 100 bytes arrive before a time-out, the result is false, the flag true and
    // the count 60.
    if (bytesTransferred != nullptr)
        *bytesTransferred = transferred;
    if (received < 0)
    {
        if (bounded && error == ETIME)
        {
            if (timedOut != nullptr)
                *timedOut = true;
            return false;
        }
        throw System::SystemException(transferFailure("receive", size), error);
    }
    // A peer that closes early is no error to recv_n, so the count decides: 60 of 100 gives false
    // with the flag still false.
    return transferred == size;
}

bool TcpClient::send(const unsigned char* data, std::size_t size, int timeout, bool* timedOut)
{
    if (timedOut != nullptr)
        *timedOut = false;
    // Tested before closed_, so an empty send succeeds even without a connection.
    if (size == 0)
        return true;
    if (closed_)
        throw System::SystemException(transferFailure("send", size), EBADF);
    const ACE_Time_Value limit = toTimeValue(timeout);
    const bool bounded = timeout >= 0;
    std::size_t transferred = 0;
    const ssize_t sent
        = ACE::send_n(stream_.get_handle(), data, size, MSG_NOSIGNAL, bounded ? &limit : nullptr, &transferred);
    if (sent < 0)
    {
        const int error = errno;
        if (bounded && error == ETIME)
        {
            // Part of the data may already have gone out and the count is not passed on, so
            // sending the whole buffer again can duplicate bytes.
            if (timedOut != nullptr)
                *timedOut = true;
            return false;
        }
        throw System::SystemException(transferFailure("send", size), error);
    }
    return true;
}

bool TcpClient::send(const std::string& data, int timeout, bool* timedOut)
{
    // The length comes from size(), so zero bytes inside the string are sent too.
    return send(reinterpret_cast<const unsigned char*>(data.data()), data.size(), timeout, timedOut);
}

bool TcpClient::getNoDelay() const
{
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(stream_.get_handle(), IPPROTO_TCP, TCP_NODELAY, &value, &length) == -1)
        throw System::SystemException("Cannot get NoDelay option", errno);
    return value == 1;
}

void TcpClient::setNoDelay(bool noDelay)
{
    const int value = noDelay ? 1 : 0;
    if (::setsockopt(stream_.get_handle(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == -1)
        throw System::SystemException(
            std::string("Cannot set NoDelay option to ") + (noDelay ? "true" : "false"), errno);
}

void TcpClient::close()
{
    if (closed_)
        return;
    stream_.close();
    // Set whatever the stream's close returned, so the object counts as closed and a repeated call
    // returns at once.
    closed_ = true;
}

}
}
