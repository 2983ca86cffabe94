// DatagramBatch: reads the datagrams queued on a socket in one system call.
//
// A thread told that a socket is readable drains it in batches: each
// receive() takes up to `capacity` datagrams with one recvmmsg, without
// waiting, each into a buffer of the caller's. A batch that comes back short
// means the socket held no more at that moment, so the caller can wait again
// without a further read to find it empty.
//
// Every datagram's whole length is reported, so one longer than its buffer
// (cut short) is told apart from one that fitted exactly. Senders are kept
// only when asked for at construction, and so are the kernel's receive times
// (the socket must have SO_TIMESTAMPNS on: see enableReceiveTimes): the
// instant each datagram reached the socket, which a reader far behind its
// socket cannot learn from its own clock.
//
// Not thread safe: one reader at a time. Nothing is allocated after
// construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace Quarn
{
namespace Networking
{

class DatagramBatch
{
public:
    static constexpr std::size_t capacity = 32;

    // withSenders: keep each datagram's source address (sender());
    // withTimes: keep each datagram's kernel receive time (receiveTimeNs()).
    explicit DatagramBatch(bool withSenders = false, bool withTimes = false) noexcept;

    // Asks the kernel to stamp each datagram of `descriptor` with the
    // CLOCK_REALTIME instant it was received (SO_TIMESTAMPNS); false, errno
    // set, when it refuses.
    static bool enableReceiveTimes(int descriptor) noexcept;

    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // Where datagram `index` of the next receive goes: `size` bytes at data.
    void setBuffer(std::size_t index, void* data, std::size_t size) noexcept
    {
        vectors_[index].iov_base = data;
        vectors_[index].iov_len = size;
    }

    // Reads what is queued on `descriptor`, up to `count` (at most capacity)
    // datagrams into buffers 0 .. count-1, without waiting. Returns how many
    // were read; 0 when none was queued; -1 on a failure (errno says which;
    // EINTR when a signal came first). A failure after the first datagram is
    // left for the next call to report.
    int receive(int descriptor, std::size_t count) noexcept;

    // The whole length of datagram `index` of the last receive: more than its
    // buffer holds when it was cut short.
    std::size_t length(std::size_t index) const noexcept { return headers_[index].msg_len; }
    bool truncated(std::size_t index) const noexcept
    {
        return (headers_[index].msg_hdr.msg_flags & MSG_TRUNC) != 0 || headers_[index].msg_len > vectors_[index].iov_len;
    }
    // The source of datagram `index` (batches made withSenders only).
    const sockaddr_in& sender(std::size_t index) const noexcept { return senders_[index]; }
    // The CLOCK_REALTIME nanoseconds at which datagram `index` of the last
    // receive reached its socket; 0 when the kernel gave no time (a batch
    // made without withTimes, or a socket without SO_TIMESTAMPNS).
    std::uint64_t receiveTimeNs(std::size_t index) const noexcept;

private:
    mmsghdr headers_[capacity];
    // Entries the kernel wrote back in the last receive: only those need
    // setting up again.
    std::size_t written_ = 0;
    iovec vectors_[capacity];
    sockaddr_in senders_[capacity];
    // Room for one SCM_TIMESTAMPNS message a datagram (a struct timespec).
    static constexpr std::size_t controlSize = 32;
    static_assert(CMSG_SPACE(sizeof(timespec)) <= controlSize, "one SCM_TIMESTAMPNS message fits a datagram's control room");
    alignas(cmsghdr) unsigned char controls_[capacity][controlSize];
    const bool withSenders_;
    const bool withTimes_;
};

}
}
