#include "system/DatagramBatch.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace Quarn
{
namespace Networking
{

DatagramBatch::DatagramBatch(bool withSenders, bool withTimes) noexcept
    : withSenders_(withSenders)
    , withTimes_(withTimes)
{
    std::memset(headers_, 0, sizeof headers_);
    std::memset(vectors_, 0, sizeof vectors_);
    std::memset(senders_, 0, sizeof senders_);
    std::memset(controls_, 0, sizeof controls_);
    for (std::size_t i = 0; i < capacity; ++i)
    {
        headers_[i].msg_hdr.msg_iov = &vectors_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
        headers_[i].msg_hdr.msg_name = withSenders_ ? &senders_[i] : nullptr;
        headers_[i].msg_hdr.msg_namelen = withSenders_ ? sizeof senders_[i] : 0;
        headers_[i].msg_hdr.msg_control = withTimes_ ? controls_[i] : nullptr;
        headers_[i].msg_hdr.msg_controllen = withTimes_ ? controlSize : 0;
    }
}

bool DatagramBatch::enableReceiveTimes(int descriptor) noexcept
{
    const int on = 1;
    return ::setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

std::uint64_t DatagramBatch::receiveTimeNs(std::size_t index) const noexcept
{
    if (!withTimes_)
        return 0;
    // The header is const here, but the CMSG macros take a mutable one.
    msghdr header = headers_[index].msg_hdr;
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr; control = CMSG_NXTHDR(&header, control))
    {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_TIMESTAMPNS
            || control->cmsg_len < CMSG_LEN(sizeof(timespec)))
            continue;
        timespec time;
        std::memcpy(&time, CMSG_DATA(control), sizeof time);
        if (time.tv_sec < 0 || time.tv_nsec < 0)
            return 0;
        return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u + static_cast<std::uint64_t>(time.tv_nsec);
    }
    return 0;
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
        headers_[i].msg_hdr.msg_controllen = withTimes_ ? controlSize : 0;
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
