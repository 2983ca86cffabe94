// FeedSchedule: when the feeds of a ThreadedMulticastReceiver are due for a
// silence check or for the wake-up their listener asked for (wakeAt).
//
// One heap of due times, the earliest on top: each feed with a time-out has
// one live silence entry, and each feed with a wake-up asked for one live
// wake-up entry; older entries of a feed (their generation no longer the
// feed's) are skipped when they come. A delivery only stamps its feed
// (lastActivity); a check that finds a recent delivery moves itself to the
// time-out after it. A feed still silent is checked again at the next
// multiple of its time-out on the monotonic clock, so that silent feeds of
// one time-out share their wake-ups. A wake-up entry due before a later
// request re-arms itself when it comes, so a feed that keeps moving its
// wake-up later keeps one entry.
//
// The receiver's duty cycle takes the due entries one at a time (takeDue):
// it reads the socket of a feed due for its wake-up before telling the
// listener, tells a silent feed's listener (unless a datagram waits in its
// socket: not silent, only not read yet), then hands the silence entry
// back (afterSilence). Nothing is allocated once the heap has grown to the
// feeds' count. Used by one thread at a time: the receiving (or stepping)
// thread, or a control call while that thread is parked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quarn
{
namespace Networking
{

class ReceiverFeed;

class FeedSchedule
{
public:
    using Feed = ReceiverFeed;

    // A due time that never comes.
    static constexpr std::uint64_t never = UINT64_MAX;

    // What takeDue hands out.
    struct Due
    {
        Feed* feed = nullptr;
        // A wake-up asked for rather than a silence check.
        bool wakeUp = false;
        // The generation of the silence entry taken.
        std::uint64_t generation = 0;
        // Silence: ms since the feed's last delivery (or its join).
        std::uint64_t elapsedMs = 0;
    };

    FeedSchedule();

    // Schedules the feed's first silence check: its time-out after its last
    // delivery (none without a time-out). Earlier entries of the feed become
    // stale.
    void scheduleSilence(Feed& feed);
    // The feed's wake-up at due (monotonic ms); a later request for the feed
    // replaces an earlier one.
    void wakeAt(Feed& feed, std::uint64_t due);
    // Takes every entry of the feed out, so that none hands out its address
    // again.
    void forget(Feed& feed);
    // Takes every entry out.
    void clear() noexcept { timers_.clear(); }

    // The next entry due by now (monotonic ms) that asks something of the
    // receiver: a wake-up that has come (the feed's request is cleared), or
    // a silence check of a feed silent for its time-out. Stale entries, those
    // of dropped feeds, wake-ups asked for later and checks of feeds that
    // delivered meanwhile are settled on the way. False when none is due.
    bool takeDue(std::uint64_t now, Due& due);
    // After the listener heard of the silence due reported: the feed is
    // checked again at the next multiple of its time-out, unless the listener
    // dropped it or changed its time-out meanwhile.
    void afterSilence(const Due& due, std::uint64_t now);
    // When the earliest entry is due; never when there is none.
    std::uint64_t nextDue() const noexcept { return timers_.empty() ? never : timers_.front().due; }

private:
    // One entry of the heap; the earliest due on top.
    struct Timer
    {
        std::uint64_t due;
        std::uint64_t generation;
        Feed* feed;
        // A wakeAt request rather than a silence check.
        bool wakeUp;

        static bool later(const Timer& left, const Timer& right) noexcept
        {
            return left.due != right.due ? left.due > right.due : left.generation > right.generation;
        }
    };

    void schedule(Feed& feed, std::uint64_t due);
    void pushWakeUp(Feed& feed, std::uint64_t due);

    // Ordered by Timer::later.
    std::vector<Timer> timers_;
    std::uint64_t generations_ = 0;
};

}
}
