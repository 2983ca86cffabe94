#include "system/ReadinessSet.h"

#include "foundation/TextBuilder.h"
#include "system/SystemException.h"

#include <cerrno>
#include <unistd.h>

namespace Quarn
{
namespace Networking
{

ReadinessSet::ReadinessSet()
    : descriptor_(::epoll_create1(EPOLL_CLOEXEC))
    , events_()
{
    if (descriptor_ < 0)
        throw System::SystemException("ReadinessSet: cannot create its epoll instance", errno);
}

ReadinessSet::~ReadinessSet()
{
    ::close(descriptor_);
}

void ReadinessSet::add(int descriptor, void* tag, bool withUrgent)
{
    epoll_event event {};
    event.events = EPOLLIN | (withUrgent ? EPOLLPRI : 0u);
    event.data.ptr = tag;
    if (::epoll_ctl(descriptor_, EPOLL_CTL_ADD, descriptor, &event) != 0)
    {
        const int error = errno;
        Util::TextBuilder text;
        text << "ReadinessSet::add. Cannot watch descriptor " << descriptor;
        throw System::SystemException(text.text(), error);
    }
}

void ReadinessSet::remove(int descriptor) noexcept
{
    if (descriptor >= 0)
        ::epoll_ctl(descriptor_, EPOLL_CTL_DEL, descriptor, nullptr);
}

int ReadinessSet::wait(int timeoutMs) noexcept
{
    return ::epoll_wait(descriptor_, events_, static_cast<int>(capacity), timeoutMs);
}

}
}
