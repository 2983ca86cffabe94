// ReadinessSet: one epoll instance that several threads wait on together,
// kept between waits, so that a wait costs what is ready rather than what is
// registered.
//
// Each descriptor is registered edge-triggered for reading, with a 64-bit key
// of the caller's that comes back with its readiness. Edge-triggered means a
// readiness is reported once per arrival: a thread handed a key reads the
// descriptor until it is empty (or asks for the report again with watch when
// it leaves data behind). Watched one-shot, a descriptor is reported once and
// then not again until watch is called anew: while one thread drains it, what
// arrives wakes no other. Among the threads waiting at one moment, a report
// wakes one of them. wakeAll makes every wait, present and future, return at
// once (for shutting the waiters down); nudge makes one wait return once.
//
// A descriptor added level-triggered instead is reported by every wait while
// it holds data, so a single reader may stop after a bounded amount of work
// and find the rest at its next wait.
//
// Thread safety: every operation from any thread. Nothing is allocated after
// construction.
#pragma once

#include <cstdint>
#include <sys/epoll.h>

namespace Quarn
{
namespace Networking
{

class ReadinessSet
{
public:
    // The key of the wake-up in what wait returns.
    static constexpr std::uint64_t wakeKey = ~static_cast<std::uint64_t>(0);
    // The key of a nudge in what wait returns.
    static constexpr std::uint64_t nudgeKey = wakeKey - 1;

    // Throws System::SystemException when the system refuses the epoll
    // instance, its wake-up or its nudge.
    ReadinessSet();
    ~ReadinessSet();

    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    // Registers `descriptor` under `key`, edge-triggered; nothing is reported
    // for it until watch is called. Throws System::SystemException naming the
    // descriptor.
    void add(int descriptor, std::uint64_t key);
    // Registers `descriptor` under `key`, level-triggered and reported from
    // now on while it holds data (urgent data too when withUrgent). Not to be
    // given to watch or ignore. Throws System::SystemException naming the
    // descriptor.
    void addLevelTriggered(int descriptor, std::uint64_t key, bool withUrgent);
    // Starts (or starts again) reporting the descriptor's readiness: when it
    // already holds data, a report is queued at once, behind those already
    // waiting. oneShot: after one report, none until the next watch. False
    // when the system refuses (errno says why).
    bool watch(int descriptor, std::uint64_t key, bool oneShot) noexcept;
    // Stops reporting the descriptor until the next watch. False when the
    // system refuses (errno says why).
    bool ignore(int descriptor, std::uint64_t key) noexcept;
    // Forgets the descriptor. A report taken by a waiter before the call may
    // still be in that waiter's hands.
    void remove(int descriptor) noexcept;

    // Waits at most timeoutMs milliseconds (0: only looks; -1: no limit) for
    // readiness; fills at most `capacity` events (each event's data.u64 is a
    // key) and returns how many; 0 when the time ran out, -1 when the wait
    // failed (errno says why; EINTR: a signal came first).
    int wait(epoll_event* events, int capacity, int timeoutMs) noexcept;

    // Every wait from now on returns at once, with wakeKey among its events.
    void wakeAll() noexcept;
    // One wait, the present one or the next, returns at once with nudgeKey
    // among its events, once, to one waiter; nudges that come before a wait
    // has taken the last are reported together, as one.
    void nudge() noexcept;

private:
    int epoll_;
    int wake_;
    int nudge_;
};

}
}
