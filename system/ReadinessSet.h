// ReadinessSet: a set of descriptors kept between waits (epoll), each with a
// tag of its owner's; a wait hands out only the descriptors that are ready.
//
// Waiting costs what is ready, not what is registered: a descriptor is added
// once and removed once, and a wake-up reports the ready ones and nothing
// else. Level-triggered: a descriptor left with data is reported again by
// the next wait, so a reader may stop after a bounded amount of work.
//
// Not thread safe: one owner adds, removes and waits. Nothing is allocated
// after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/epoll.h>

namespace Quarn
{
namespace Networking
{

class ReadinessSet
{
public:
    // Events handed out by one wait at most; more ready descriptors wait for
    // the next one.
    static constexpr std::size_t capacity = 128;

    // Throws Quarn::System::SystemException "ReadinessSet: cannot create its
    // epoll instance" with the system's reason.
    ReadinessSet();
    ~ReadinessSet();

    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    // Watches descriptor for input (and urgent data when withUrgent); tag is
    // handed back with each of its events. Throws SystemException
    // "ReadinessSet::add. Cannot watch descriptor <n>" with the reason.
    void add(int descriptor, void* tag, bool withUrgent);
    // Stops watching descriptor; nothing when it is not watched (a closed
    // descriptor has left the set already).
    void remove(int descriptor) noexcept;

    // Waits up to timeoutMs (-1: without limit, 0: not at all) for ready
    // descriptors. Returns how many events the accessors below hold; -1 on
    // a failure (errno says which; EINTR when a signal came first).
    int wait(int timeoutMs) noexcept;
    void* tag(std::size_t index) const noexcept { return events_[index].data.ptr; }
    std::uint32_t events(std::size_t index) const noexcept { return events_[index].events; }

private:
    int descriptor_;
    epoll_event events_[capacity];
};

}
}
