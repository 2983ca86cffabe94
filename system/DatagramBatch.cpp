#include "system/DatagramBatch.h"

#include <cerrno>
#include <cstring>

namespace Quarn
{
namespace Networking
{

DatagramBatch::DatagramBatch(bool withSenders) noexcept
    : withSenders_(withSenders)
{
    std::memset(headers_, 0, sizeof headers_);
    std::memset(vectors_, 0, sizeof vectors_);
    std::memset(senders_, 0, sizeof senders_);
    for (std::size_t i = 0; i < capacity; ++i)
    {
        headers_[i].msg_hdr.msg_iov = &vectors_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
        headers_[i].msg_hdr.msg_name = withSenders_ ? &senders_[i] : nullptr;
        headers_[i].msg_hdr.msg_namelen = withSenders_ ? sizeof senders_[i] : 0;
    }
}

int DatagramBatch::receive(int descriptor, std::size_t count) noexcept
{
    if (count > capacity)
        count = capacity;
    // The kernel wrote back the address lengths and flags of the datagrams
    // it delivered last time: each read starts from the room there is.
    for (std::size_t i = 0; i < written_; ++i)
    {
        headers_[i].msg_hdr.msg_namelen = withSenders_ ? sizeof senders_[i] : 0;
        headers_[i].msg_hdr.msg_flags = 0;
    }
    // MSG_TRUNC makes each length the datagram's real one.
    const int received
        = ::recvmmsg(descriptor, headers_, static_cast<unsigned int>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (received < 0)
    {
        written_ = 0;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    written_ = static_cast<std::size_t>(received);
    return received;
}

}
}
