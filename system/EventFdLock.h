// EventFdLock: a wake-up event on a Linux eventfd descriptor.
//
// A thread that blocks in select or poll over sockets adds descriptor() to its
// read set; any other thread calls signal() to make it readable and so end the
// wait. Signals before a wait or reset collapse into one wake-up, because
// reading the counter clears it. signal() may be called from any thread at
// any time; wait() and reset() belong to the owner's thread.
#pragma once

namespace Quarn
{
namespace System
{

class EventFdLock
{
public:
    // Creates the descriptor (counter 0, non-blocking). The argument changes
    // nothing. Throws Quarn::System::SystemException when the descriptor
    // cannot be created.
    explicit EventFdLock(bool unused = false);
    ~EventFdLock();

    EventFdLock(const EventFdLock&) = delete;
    EventFdLock& operator=(const EventFdLock&) = delete;

    // The descriptor, for the owner's own select set; readable while signalled.
    int descriptor() const noexcept { return descriptor_; }

    // Adds 1 to the counter, making the descriptor readable. Never fails
    // visibly.
    void signal() noexcept;

    // Clears the counter; returns at once when it is already clear.
    void reset() noexcept;

    // Waits until the descriptor is readable, at most `milliseconds` (-1:
    // without limit), and clears the counter. True when signalled. False on a
    // time-out (errno ETIME), when interrupted by a signal, or on a failure
    // (errno EINVAL for a negative time-out other than -1).
    bool wait(int milliseconds) noexcept;

    // Adds O_NONBLOCK to the descriptor's flags; the result is ignored.
    static void setNonblocking(int descriptor) noexcept;

private:
    int descriptor_;
};

}
}
