// TwinReader: a worker's visits to its channels. A visit takes the lock of
// the channel's receiver without waiting and reads the receiver's feeds (a
// channel's A and B, its "twins") in turns, a batch each (PacketHandOver),
// least recently read first, every socket again after every delivery, until
// one round finds every socket empty and no other worker has reported more,
// or the visit's share (maxRoundsPerVisit rounds) is used up. A receiver
// with a decision pending is let decide (onDrained) once every socket of it
// has been read up to the instant the decision fell due; until then the
// sockets behind that instant are read first. A visit ends by keeping the
// receiver's visit time in the engine's schedule (DeadlineSchedule::keep),
// so that a decision still pending comes when nothing arrives. See the
// design note of MultithreadedFeedEngine.h.
//
// A channel whose receiver was busy, or whose visit used up its share, is
// kept on a retry list and tried again each pass until its feeds are served.
//
// Thread safety: one worker's own.
#pragma once

#include "cme/network/TwinGroups.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quarn::CME::Telq
{

class DeadlineSchedule;
class FeedEngine;
class FeedEngineListener;
class WatchService;

class TwinReader
{
public:
    // Rounds of batches (one per feed of the receiver) a visit reads before
    // it lets other channels go first.
    static constexpr std::size_t maxRoundsPerVisit = 8;

    // state: the worker's, whose value stopRequested ends a visit at its
    // next round. The receivers' visit times go to schedule. Failures are
    // told to listener as the owner's.
    TwinReader(TwinGroups& groups, const std::atomic<std::int32_t>& state, std::int32_t stopRequested,
        DeadlineSchedule& schedule, WatchService& watch, FeedEngineListener& listener, const FeedEngine& owner);
    TwinReader(const TwinReader&) = delete;
    TwinReader& operator=(const TwinReader&) = delete;

    // After the groups were refreshed: the old group numbers mean nothing
    // now, and every group with a report nobody served is tried again.
    void regrouped();
    // Visits a group; true when it did work. A failure of the visit is
    // reported, and the group tried again in the next pass.
    bool serveOrRetry(std::uint32_t group);
    // Visits again the groups on the retry list whose feeds still carry a
    // mark; true when it did work.
    bool serveRetries();
    // Groups wait on the retry list.
    bool retrying() const noexcept { return !retry_.empty(); }
    // One of them used up its share with more to read: read it again at
    // once.
    bool again() const noexcept { return again_; }

    void reportIssue(const char* text) noexcept;
    bool stopRequested() const noexcept { return state_.load(std::memory_order_acquire) == stopRequested_; }

private:
    bool serve(std::uint32_t group);
    // The rounds of one visit, the receiver's lock held, and the receiver's
    // decision once they cover it: true when the visit's share was used up
    // with more to read.
    bool readInTurns(const TwinGroups::Group& group, SharedReceiver& receiver, bool& worked);
    // The instant before which every connected feed of the group has been
    // read (EngineFeed::lookedUntil); 0 when none is connected.
    std::uint64_t lookedUntil(const TwinGroups::Group& group, std::uint64_t pendingSince) const noexcept;
    // The earliest of the connected feeds' EngineFeed::arrivalsRead; 0 with
    // fewer than two connected (a silent twin's is 0 too).
    std::uint64_t arrivalsRead(const TwinGroups::Group& group) const noexcept;
    static bool active(const EngineFeed& feed, const TwinGroups::Group& group) noexcept
    {
        return feed.connectionState() == MulticastFeedConnectionState::Connected && feed.group() == group.receiver;
    }
    // Ends a visit: keeps the receiver's visit time in the schedule, then
    // lets the lock go.
    void leave(const TwinGroups::Group& group, SharedReceiver& receiver) noexcept;
    void retryLater(std::uint32_t group);
    // Takes the lock of a group's receiver through one of its connected
    // feeds; null when none is connected, or (the group then retried later)
    // when the receiver is busy.
    SharedReceiver* lockGroup(std::uint32_t group);
    std::uint64_t clock() const;

    TwinGroups& groups_;
    const std::atomic<std::int32_t>& state_;
    const std::int32_t stopRequested_;
    DeadlineSchedule& schedule_;
    WatchService& watch_;
    FeedEngineListener& listener_;
    const FeedEngine& owner_;
    // Per group: whether it is on the retry list.
    std::vector<char> retrying_;
    // Groups whose receiver was busy, or whose visit used up its share, tried
    // again each pass until their feeds are served; again_: one of the
    // latter is among them.
    bool again_ = false;
    std::vector<std::uint32_t> retry_;
    std::vector<std::uint32_t> serving_;
    // The feeds of the group being served, least recently read first.
    std::vector<EngineFeed*> order_;
    // Those of them behind a pending decision, furthest behind first.
    std::vector<EngineFeed*> behind_;
};

}
