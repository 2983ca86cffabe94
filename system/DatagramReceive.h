// The one datagram read shared by the unicast and multicast clients.
//
// Waits with poll rather than select, so a descriptor numbered FD_SETSIZE or
// above is served like any other. Reentrant.
#pragma once

#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>

namespace Quarn
{
namespace Networking
{
namespace detail
{

// Reads one datagram of `descriptor` into buffer, at most size bytes.
// timeoutMs: 0 waits without limit, a positive value waits at most that long,
// a negative value does not wait (only a datagram already queued is read).
// Returns the datagram's whole length, which exceeds size when the datagram
// did not fit (its tail is lost), 0 for an empty datagram, or -1 on a time-out
// (errno ETIME), when nothing is queued for a read that does not wait (errno
// EAGAIN) and on a failure. A wait interrupted by a signal goes on for the
// time left. When from is not null, the sender's address and its length are
// stored there (fromLength in: the room at from).
ssize_t receiveDatagram(
    int descriptor, void* buffer, std::size_t size, long timeoutMs, sockaddr* from, socklen_t* fromLength) noexcept;

}
}
}
