/*
 * Joins a multicast group through an ACE datagram socket, on the default interface or on several
 * named ones, then receives and sends on that one socket. The overloads of join() end in the one
 * taking a list, which first drops any earlier membership and undoes a half-made one when it
 * fails. The socket, the group address and two parallel interface lists are the shared state:
 * join() fills them and drop() uses them to leave exactly what was joined. Receiving, sending and
 * reading the buffer size throw unless joined.
 */
#include "system/MulticastClient.h"

#include "foundation/UtilException.h"
#include "system/AddressResolution.h"
#include "system/DatagramReceive.h"
#include "system/SystemException.h"

#include <ace/OS_NS_sys_socket.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Quarn
{
namespace Networking
{

namespace
{

// The largest size SO_RCVBUF can carry: the option is an int.
constexpr std::size_t s_maxBufferSize = 2147483647;

}

MulticastClient::MulticastClient(MulticastJoinOptions::Enum options, MulticastClientWording::Enum wording)
    : options_(options)
    , wording_(wording)
{
}

MulticastClient::~MulticastClient()
{
    drop();
}

void MulticastClient::join(const std::string& group, int port)
{
    join(group, port, std::vector<std::string>());
}

void MulticastClient::join(const std::string& group, int port, const std::string& interfaceName)
{
    // An empty name still makes a list of one, so it is looked up as an interface and does not
    // select the default.
    join(group, port, std::vector<std::string>(1, interfaceName));
}

void MulticastClient::join(const std::string& group, int port, const std::vector<std::string>& interfaces)
{
    // Must come before group_ is resolved anew, because drop() leaves the group that group_ still
    // holds. The old membership is therefore gone even when this join fails.
    drop();
    const auto failure = [&](const std::string& interfaceName)
    { return detail::joinFailedText(wording_, group, port, interfaceName); };
    try
    {
        const std::string firstName = interfaces.empty() ? std::string("default") : interfaces.front();
        if (port < 0 || port > 65535)
            throw System::SystemException(failure(firstName), EINVAL);
        detail::resolveAddress(group_, port, group, AF_UNSPEC, "group", failure(firstName));

        socket_.reset(new ACE_SOCK_Dgram_Mcast(static_cast<ACE_SOCK_Dgram_Mcast::options>(options_)));
        if (interfaces.empty())
        {
            // Cleared so that a failure that sets no errno is not reported with a stale one.
            errno = 0;
            if (socket_->join(group_, 1, nullptr) == -1)
                throw System::SystemException(failure("default"), errno);
            return;
        }
        const bool ipv6 = group_.get_type() == AF_INET6;
        for (const std::string& name : interfaces)
        {
            // ACE tries a name it does not find as an interface as a host
            // name, so an IPv4 join is handed the interface's address. An
            // IPv6 join takes the name itself, by its index.
            std::string joinedOn;
            if (!ipv6)
            {
                // The interface's address is resolved first and then checked to be an IPv4
                // literal, which leaves ACE no host name to look up.
                joinedOn = detail::interfaceAddress(name, AF_INET, failure(name));
                in_addr ipv4 {};
                if (::inet_pton(AF_INET, joinedOn.c_str(), &ipv4) != 1)
                    throw System::SystemException(
                        failure(name) + " : Network interface '" + name + "' is no IPv4 address", EINVAL);
            }
            else if (detail::isNumericAddress(name) || detail::interfaceExists(name))
            {
                joinedOn = name;
            }
            else
            {
                throw System::SystemException(
                    failure(name) + " : Network interface '" + name + "' does not exist", ENODEV);
            }
            // Recorded before the join, so that running out of memory here cannot leave a
            // membership drop() does not know of. A failed join takes both entries off again.
            interfaces_.push_back(name);
            joinedOn_.push_back(joinedOn);
            errno = 0;
            if (socket_->join(group_, 1, joinedOn.c_str()) == -1)
            {
                // Saved at once, since building the error text may change errno.
                const int error = errno;
                interfaces_.pop_back();
                joinedOn_.pop_back();
                throw detail::addressFailure(failure(name), "network interface", name, error);
            }
        }
    }
    catch (...)
    {
        // A half-made join is no join: leave what was made and close.
        drop();
        throw;
    }
}

ssize_t MulticastClient::receive(unsigned char* buffer, std::size_t size, long timeout, ACE_INET_Addr* from)
{
    requireJoined("receive data");
    sockaddr_storage sender {};
    socklen_t senderLength = sizeof sender;
    const ssize_t received = detail::receiveDatagram(handle(), buffer, size, timeout,
        from != nullptr ? reinterpret_cast<sockaddr*>(&sender) : nullptr, &senderLength);
    // A count of zero still sets the sender, as an empty datagram has one; a negative result
    // leaves *from untouched.
    if (received >= 0 && from != nullptr)
        from->set_addr(&sender, static_cast<int>(senderLength));
    return received;
}

ssize_t MulticastClient::send(const unsigned char* data, std::size_t size)
{
    requireJoined("send data");
    return sendTo(data, size, group_);
}

ssize_t MulticastClient::sendTo(const unsigned char* data, std::size_t size, const ACE_Addr& to)
{
    requireJoined("send data");
    const ssize_t sent = ::sendto(handle(), data, size, 0, static_cast<const sockaddr*>(to.get_addr()), to.get_size());
    if (sent == -1)
        throw System::SystemException(detail::sendFailedText(wording_, data, size), errno);
    return sent;
}

void MulticastClient::setBufferSize(std::size_t size, bool throwOnError)
{
    if (!joined())
    {
        if (throwOnError)
            throw Util::Exception(detail::bufferSizeNotJoinedText(wording_, size));
        return;
    }
    // Checked before the narrowing to int: 2147483648 would no longer fit and is refused here.
    if (size > s_maxBufferSize)
    {
        if (throwOnError)
            throw Util::Exception(detail::bufferSizeTooLargeText(wording_, size));
        return;
    }
    const int value = static_cast<int>(size);
    // The option is set whatever throwOnError says; the flag, tested last, only decides whether a
    // failure is reported.
    if (ACE_OS::setsockopt(
            socket_->get_handle(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&value), sizeof value)
            == -1
        && throwOnError)
        throw System::SystemException(detail::bufferSizeFailedText(wording_, size), errno);
}

std::size_t MulticastClient::getBufferSize() const
{
    requireJoined("retrieve receive buffer size");
    // The option fills only an int, so the remaining bytes must start as zero. Linux reports
    // double the size requested: 65536 set reads back as 131072, if the system limit allows it.
    std::uint64_t value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(handle(), SOL_SOCKET, SO_RCVBUF, &value, &length) == -1)
        throw System::SystemException(detail::notJoinedText(wording_, "retrieve receive buffer size"), errno);
    return static_cast<std::size_t>(value);
}

void MulticastClient::drop()
{
    // Makes repeated calls harmless: the destructor, join() and its failure path all call this
    // without checking.
    if (!socket_)
        return;
    if (interfaces_.empty())
        socket_->leave(group_, nullptr);
    // Leaves with the same text that was given to the join, not the caller's interface name, and
    // before the socket is closed.
    for (const std::string& joinedOn : joinedOn_)
        socket_->leave(group_, joinedOn.c_str());
    socket_->close();
    socket_.reset();
    interfaces_.clear();
    joinedOn_.clear();
}

int MulticastClient::handle() const noexcept
{
    return socket_ ? static_cast<int>(socket_->get_handle()) : -1;
}

void MulticastClient::requireJoined(const char* operation) const
{
    if (!joined())
        throw Util::Exception(detail::notJoinedText(wording_, operation));
}

}
}
