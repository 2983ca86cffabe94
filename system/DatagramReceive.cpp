#include "system/DatagramReceive.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <limits>
#include <poll.h>

namespace Quarn
{
namespace Networking
{
namespace detail
{

namespace
{

std::int64_t monotonicMilliseconds() noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// 1 when readable, 0 on a time-out (errno ETIME), -1 on a failure.
int waitReadable(int descriptor, long timeoutMs) noexcept
{
    // A time-out longer than the clock can count waits without limit: the
    // deadline saturates rather than wrapping into the past.
    const std::int64_t now = monotonicMilliseconds();
    const std::int64_t deadline
        = timeoutMs > std::numeric_limits<std::int64_t>::max() - now ? std::numeric_limits<std::int64_t>::max()
                                                                     : now + timeoutMs;
    std::int64_t left = timeoutMs;
    for (;;)
    {
        pollfd entry {descriptor, POLLIN, 0};
        const int rc = ::poll(&entry, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
        if (rc > 0)
            return 1;
        if (rc == -1 && errno != EINTR)
            return -1;
        left = deadline - monotonicMilliseconds();
        if (left <= 0)
        {
            errno = ETIME;
            return 0;
        }
    }
}

}

ssize_t receiveDatagram(
    int descriptor, void* buffer, std::size_t size, long timeoutMs, sockaddr* from, socklen_t* fromLength) noexcept
{
    // MSG_TRUNC makes the result the datagram's real length, so a datagram
    // longer than the buffer is told apart from one that fitted exactly.
    int flags = MSG_TRUNC;
    // After a bounded wait the read must not block either: a datagram that
    // made the socket readable may still be discarded before it is read.
    if (timeoutMs != 0)
        flags |= MSG_DONTWAIT;
    if (timeoutMs > 0 && waitReadable(descriptor, timeoutMs) != 1)
        return -1;
    return ::recvfrom(descriptor, buffer, size, flags, from, from != nullptr ? fromLength : nullptr);
}

}
}
}
