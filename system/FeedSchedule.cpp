#include "system/FeedSchedule.h"

#include "system/ThreadedMulticastReceiverFeedHandle.h"

#include <algorithm>

namespace Quarn
{
namespace Networking
{

namespace
{

// Timer entries room is made for at first.
constexpr std::size_t s_timerReserve = 256;

}

FeedSchedule::FeedSchedule()
{
    timers_.reserve(s_timerReserve);
}

void FeedSchedule::scheduleSilence(Feed& feed)
{
    if (feed.timeout == Feed::noTimeout)
    {
        ++feed.timerGeneration;
        return;
    }
    schedule(feed, feed.lastActivity + feed.timeout);
}

void FeedSchedule::schedule(Feed& feed, std::uint64_t due)
{
    feed.timerGeneration = ++generations_;
    timers_.push_back(Timer {due, feed.timerGeneration, &feed, false});
    std::push_heap(timers_.begin(), timers_.end(), Timer::later);
}

void FeedSchedule::wakeAt(Feed& feed, std::uint64_t due)
{
    feed.wakeDue = due;
    if (feed.wakeEntryDue <= due)
        return;
    pushWakeUp(feed, due);
}

void FeedSchedule::pushWakeUp(Feed& feed, std::uint64_t due)
{
    feed.wakeEntryDue = due;
    feed.wakeGeneration = ++generations_;
    timers_.push_back(Timer {due, feed.wakeGeneration, &feed, true});
    std::push_heap(timers_.begin(), timers_.end(), Timer::later);
}

void FeedSchedule::forget(Feed& feed)
{
    const auto kept
        = std::remove_if(timers_.begin(), timers_.end(), [&feed](const Timer& timer) { return timer.feed == &feed; });
    if (kept == timers_.end())
        return;
    timers_.erase(kept, timers_.end());
    std::make_heap(timers_.begin(), timers_.end(), Timer::later);
}

bool FeedSchedule::takeDue(std::uint64_t now, Due& due)
{
    while (!timers_.empty() && timers_.front().due <= now)
    {
        std::pop_heap(timers_.begin(), timers_.end(), Timer::later);
        const Timer timer = timers_.back();
        timers_.pop_back();
        Feed& feed = *timer.feed;
        if (timer.wakeUp)
        {
            if (timer.generation != feed.wakeGeneration || feed.dropped)
                continue;
            feed.wakeGeneration = 0;
            feed.wakeEntryDue = never;
            // Asked for later meanwhile: the entry moves there.
            if (feed.wakeDue > now)
            {
                if (feed.wakeDue != never)
                    pushWakeUp(feed, feed.wakeDue);
                continue;
            }
            feed.wakeDue = never;
            due = Due {&feed, true, timer.generation, 0};
            return true;
        }
        if (timer.generation != feed.timerGeneration || feed.dropped || feed.timeout == Feed::noTimeout)
            continue;
        const std::uint64_t elapsed = now > feed.lastActivity ? now - feed.lastActivity : 0;
        if (elapsed < feed.timeout)
        {
            schedule(feed, feed.lastActivity + feed.timeout);
            continue;
        }
        due = Due {&feed, false, timer.generation, elapsed};
        return true;
    }
    return false;
}

void FeedSchedule::afterSilence(const Due& due, std::uint64_t now)
{
    Feed& feed = *due.feed;
    // The listener may have dropped the feed or changed its time-out (which
    // scheduled it anew).
    if (feed.dropped || feed.timerGeneration != due.generation || feed.timeout == Feed::noTimeout)
        return;
    const std::uint64_t period = std::max<std::uint64_t>(feed.timeout, 1);
    schedule(feed, (now / period + 1) * period);
}

}
}
