#include "system/EventFdLock.h"

#include "system/SystemException.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Quarn
{
namespace System
{

EventFdLock::EventFdLock(bool)
    : descriptor_(::eventfd(0, 0))
{
    // A descriptor of -1 would make every later wait fail silently and a
    // select over it undefined: refuse to exist instead.
    if (descriptor_ == -1)
        throw SystemException("EventFdLock::EventFdLock(), eventfd() failed", errno);
    setNonblocking(descriptor_);
}

EventFdLock::~EventFdLock()
{
    ::close(descriptor_);
}

void EventFdLock::signal() noexcept
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor_, &one, sizeof one);
}

void EventFdLock::reset() noexcept
{
    std::uint64_t counter = 0;
    [[maybe_unused]] const ssize_t read = ::read(descriptor_, &counter, sizeof counter);
}

bool EventFdLock::wait(int milliseconds) noexcept
{
    if (milliseconds < -1)
    {
        errno = EINVAL;
        return false;
    }
    // poll rather than select: select cannot take a descriptor numbered
    // FD_SETSIZE or above, which a busy process may well be given.
    pollfd entry {descriptor_, POLLIN, 0};
    const int rc = ::poll(&entry, 1, milliseconds);
    if (rc == -1)
        return false;
    if (rc == 0)
    {
        errno = ETIME;
        return false;
    }
    if ((entry.revents & POLLNVAL) != 0)
    {
        errno = EBADF;
        return false;
    }
    reset();
    return true;
}

void EventFdLock::setNonblocking(int descriptor) noexcept
{
    int flags = ::fcntl(descriptor, F_GETFL, 0);
    if (flags == -1)
        flags = 0;
    ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

}
}
