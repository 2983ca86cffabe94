/*
 * Lets several threads block on one epoll instance that also holds two eventfds of its own. One is
 * level-triggered and the other edge-triggered, which is why a write to the first ends every wait
 * and a write to the second ends one. A caller's descriptor is added silent, then switched on by
 * watch and off by ignore; both modify an existing registration, so add must come first.
 */
#include "system/ReadinessSet.h"

#include "system/SystemException.h"

#include <cerrno>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Quarn
{
namespace Networking
{

ReadinessSet::ReadinessSet()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC))
    , wake_(-1)
    , nudge_(-1)
{
    if (epoll_ < 0)
        throw System::SystemException("ReadinessSet: epoll_create1 failed", errno);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
    {
        // Saved because close may overwrite errno. The descriptors are closed by hand, since the
        // destructor does not run when a constructor throws.
        const int error = errno;
        ::close(epoll_);
        throw System::SystemException("ReadinessSet: eventfd failed", error);
    }
    // Level-triggered and never read: once written, every wait sees it.
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = wakeKey;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0)
    {
        const int error = errno;
        ::close(wake_);
        ::close(epoll_);
        throw System::SystemException("ReadinessSet: epoll_ctl(EPOLL_CTL_ADD) of its wake-up failed", error);
    }
    // Edge-triggered and never read: every write is one report.
    nudge_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = nudgeKey;
    // The test stops at a failed eventfd, so errno belongs to whichever call failed.
    if (nudge_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, nudge_, &event) != 0)
    {
        const int error = errno;
        if (nudge_ >= 0)
            ::close(nudge_);
        ::close(wake_);
        ::close(epoll_);
        throw System::SystemException("ReadinessSet: the eventfd of its nudge failed", error);
    }
}

ReadinessSet::~ReadinessSet()
{
    ::close(nudge_);
    ::close(wake_);
    ::close(epoll_);
}

void ReadinessSet::add(int descriptor, std::uint64_t key)
{
    epoll_event event {};
    // Without EPOLLIN, arriving data is not reported, yet the descriptor is in the set for watch
    // to modify.
    event.events = EPOLLET;
    event.data.u64 = key;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0)
        throw System::SystemException(
            "ReadinessSet: epoll_ctl(EPOLL_CTL_ADD) of descriptor " + std::to_string(descriptor) + " failed", errno);
}

void ReadinessSet::addLevelTriggered(int descriptor, std::uint64_t key, bool withUrgent)
{
    epoll_event event {};
    event.events = EPOLLIN | (withUrgent ? EPOLLPRI : 0u);
    event.data.u64 = key;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0)
        throw System::SystemException(
            "ReadinessSet: epoll_ctl(EPOLL_CTL_ADD) of descriptor " + std::to_string(descriptor) + " failed", errno);
}

bool ReadinessSet::watch(int descriptor, std::uint64_t key, bool oneShot) noexcept
{
    epoll_event event {};
    event.events = EPOLLIN | EPOLLET | (oneShot ? EPOLLONESHOT : 0u);
    event.data.u64 = key;
    // Modifying makes epoll check readiness afresh, so data that arrived earlier is reported, and
    // a spent one-shot registration is armed again.
    return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, descriptor, &event) == 0;
}

bool ReadinessSet::ignore(int descriptor, std::uint64_t key) noexcept
{
    epoll_event event {};
    // epoll reports errors and hang-ups whatever the mask asks for; one-shot limits them to a
    // single report.
    event.events = EPOLLET | EPOLLONESHOT;
    event.data.u64 = key;
    return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, descriptor, &event) == 0;
}

void ReadinessSet::remove(int descriptor) noexcept
{
    epoll_event event {};
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, descriptor, &event);
}

int ReadinessSet::wait(epoll_event* events, int capacity, int timeoutMs) noexcept
{
    return ::epoll_wait(epoll_, events, capacity, timeoutMs);
}

void ReadinessSet::wakeAll() noexcept
{
    const std::uint64_t one = 1;
    // The result can be dropped: a write refused because the counter is full leaves it non-zero,
    // hence still readable.
    const ssize_t written = ::write(wake_, &one, sizeof one);
    (void)written;
}

void ReadinessSet::nudge() noexcept
{
    const std::uint64_t one = 1;
    const ssize_t written = ::write(nudge_, &one, sizeof one);
    (void)written;
}

}
}
