#include "cme/network/TwinReader.h"

#include "cme/network/DeadlineSchedule.h"
#include "cme/network/FeedEngineSettings.h"
#include "cme/network/PacketHandOver.h"
#include "cme/network/Shielded.h"

#include <algorithm>
#include <exception>

namespace Quarn::CME::Telq
{

namespace
{

const char* const s_unknownIssue = "Unknown issue occurred. ";

}

TwinReader::TwinReader(TwinGroups& groups, const std::atomic<std::int32_t>& state, std::int32_t stopRequested,
    DeadlineSchedule& schedule, WatchService& watch, FeedEngineListener& listener, const FeedEngine& owner)
    : groups_(groups)
    , state_(state)
    , stopRequested_(stopRequested)
    , schedule_(schedule)
    , watch_(watch)
    , listener_(listener)
    , owner_(owner)
{
    retry_.reserve(EngineFeed::maxCount);
    retrying_.reserve(EngineFeed::maxCount);
    serving_.reserve(EngineFeed::maxCount);
    order_.reserve(EngineFeed::maxCount);
    behind_.reserve(EngineFeed::maxCount);
}

void TwinReader::regrouped()
{
    order_.clear();
    retrying_.assign(groups_.size(), 0);
    retry_.clear();
    for (std::uint32_t g = 0; g < groups_.size(); ++g)
        if (groups_.anySignalled(groups_[g]))
            retryLater(g);
}

void TwinReader::reportIssue(const char* text) noexcept
{
    shielded([&] { listener_.onFeedEngineThreadIssue(owner_, text); });
}

std::uint64_t TwinReader::clock() const
{
    return watch_.now().ticks();
}

void TwinReader::retryLater(std::uint32_t group)
{
    if (retrying_[group] != 0)
        return;
    retrying_[group] = 1;
    retry_.push_back(group);
}

bool TwinReader::serveRetries()
{
    if (retry_.empty())
        return false;
    serving_.assign(retry_.begin(), retry_.end());
    retry_.clear();
    again_ = false;
    for (std::uint32_t group : serving_)
        retrying_[group] = 0;
    bool worked = false;
    for (std::size_t i = 0; i < serving_.size() && !stopRequested(); ++i)
    {
        // Served meanwhile by the worker that held the receiver.
        if (groups_.anySignalled(groups_[serving_[i]]))
            worked = serveOrRetry(serving_[i]) || worked;
    }
    return worked;
}

SharedReceiver* TwinReader::lockGroup(std::uint32_t index)
{
    const TwinGroups::Group& group = groups_[index];
    for (std::uint32_t i = 0; i < group.count; ++i)
    {
        EngineFeed& feed = groups_.member(group, i);
        if (feed.connectionState() != MulticastFeedConnectionState::Connected || feed.group() != group.receiver)
            continue;
        SharedReceiver* const receiver = feed.lockReceiver(group.receiver);
        if (receiver != nullptr)
        {
            groups_.setHeld(group, true);
            return receiver;
        }
        // Busy: a worker that holds the receiver serves the marks before it
        // lets go (see serve); a receiver held by another thread is tried
        // again a little later. Nothing is to be done for a feed just gone.
        if (feed.connectionState() == MulticastFeedConnectionState::Connected && !groups_.anyHeld(group))
            retryLater(index);
        return nullptr;
    }
    return nullptr;
}

bool TwinReader::serveOrRetry(std::uint32_t index)
{
    // A failure of one channel's visit (a packet that cannot be had) is
    // reported; the other channels of the wake-up are still served, and this
    // one again in the next pass.
    try
    {
        return serve(index);
    }
    catch (const std::exception& e)
    {
        reportIssue(e.what());
    }
    catch (...)
    {
        reportIssue(s_unknownIssue);
    }
    retryLater(index);
    return true;
}

bool TwinReader::serve(std::uint32_t index)
{
    SharedReceiver* receiver = lockGroup(index);
    if (receiver == nullptr)
        return false;
    const TwinGroups::Group group = groups_[index];
    bool worked = false;
    for (;;)
    {
        bool more = true;
        try
        {
            more = readInTurns(group, *receiver, worked);
        }
        catch (...)
        {
            // Looked at again in the next pass, so nothing stays unread.
            leave(group, *receiver);
            groups_.member(group, 0).signal();
            retryLater(index);
            throw;
        }
        leave(group, *receiver);
        if (more)
        {
            // The visit's share is used up: the channel is read again in the
            // next pass, after the other channels' reports. The mark makes
            // the retry read it.
            groups_.member(group, 0).signal();
            retryLater(index);
            again_ = true;
            return worked;
        }
        // Paired with the fence after a marker's signal: either this sees
        // the mark, or the marker's tryAcquire sees the lock free.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!groups_.anySignalled(group) || stopRequested())
            return worked;
        receiver = lockGroup(index);
        if (receiver == nullptr)
            return worked;
    }
}

std::uint64_t TwinReader::lookedUntil(const TwinGroups::Group& group, std::uint64_t pendingSince) const noexcept
{
    std::uint64_t looked = 0;
    bool any = false;
    for (const EngineFeed* feed : order_)
    {
        if (!active(*feed, group))
            continue;
        const std::uint64_t feedLooked = feed->lookedUntil(pendingSince);
        looked = any ? std::min(looked, feedLooked) : feedLooked;
        any = true;
    }
    return looked;
}

std::uint64_t TwinReader::arrivalsRead(const TwinGroups::Group& group) const noexcept
{
    // One feed read, whether its twin is outside the layout, failed to join
    // or is joined and silent (whose reads give no arrival): each hole is
    // decided on its own, alike.
    std::uint64_t read = 0;
    std::size_t count = 0;
    for (const EngineFeed* feed : order_)
    {
        if (!active(*feed, group))
            continue;
        read = count != 0 ? std::min(read, feed->arrivalsRead()) : feed->arrivalsRead();
        ++count;
    }
    return count < 2 ? 0 : read;
}

bool TwinReader::readInTurns(const TwinGroups::Group& group, SharedReceiver& receiver, bool& worked)
{
    // Least recently read first, so that the turns go on from visit to
    // visit. An insertion sort: a receiver has a few feeds, and a stable
    // sort would take a buffer from the heap.
    order_.assign(groups_.begin(group), groups_.end(group));
    for (std::size_t i = 1; i < order_.size(); ++i)
    {
        EngineFeed* const feed = order_[i];
        std::size_t j = i;
        for (; j > 0 && order_[j - 1]->lastTurn() > feed->lastTurn(); --j)
            order_[j] = order_[j - 1];
        order_[j] = feed;
    }
    std::uint64_t turn = order_.back()->lastTurn();
    constexpr std::size_t limit = maxRoundsPerVisit;
    // The receiver's due decision, read again after whatever may change it:
    // the deliveries of a round, a decision.
    std::uint64_t due = receiver.dueTime();
    for (std::size_t round = 0; round < limit; ++round)
    {
        if (stopRequested())
            return true;
        // Work handed to the holder (a stop) before anything of the round.
        if (receiver.handed())
            receiver.serveHanded();
        // While a decision is pending, a feed whose reads have reached its
        // instant waits while a twin's have not: the one behind is read
        // alone, furthest behind first, so that the decision never waits on
        // a socket read at its twin's pace (and the datagrams go on in about
        // the order they arrived).
        behind_.clear();
        bool ahead = false;
        if (due != 0)
        {
            const std::uint64_t since = receiver.pendingSince();
            for (EngineFeed* feed : order_)
            {
                if (!active(*feed, group))
                    continue;
                if (feed->lookedUntil(since) >= due)
                {
                    ahead = true;
                    continue;
                }
                std::size_t j = behind_.size();
                behind_.push_back(feed);
                for (; j > 0 && behind_[j - 1]->lookedUntil(since) > feed->lookedUntil(since); --j)
                    behind_[j] = behind_[j - 1];
                behind_[j] = feed;
            }
        }
        const std::vector<EngineFeed*>& reading = behind_.empty() ? order_ : behind_;
        // A feed left for later may hold more.
        bool full = ahead && !behind_.empty();
        for (EngineFeed* member : reading)
        {
            EngineFeed& feed = *member;
            // Cleared before the socket is read: what arrives after the read
            // raises it again.
            feed.clearSignal();
            if (!active(feed, group) || !feed.claim(EngineFeed::IoState::Idle, EngineFeed::IoState::Reading))
                continue;
            const int received = PacketHandOver::receive(feed, receiver);
            if (received != 0)
                worked = true;
            if (received > 0)
                feed.setLastTurn(++turn);
            if (received == static_cast<int>(Networking::DatagramBatch::capacity))
                full = true;
        }
        // Decided after looking: every socket of the receiver has been read
        // up to the instant the decision fell due (in the sockets' own
        // time), whether it came back empty or not.
        // A give-up may leave a later hole pending, due by then too.
        std::uint64_t looked = 0;
        due = receiver.dueTime();
        for (std::size_t decisions = 0; decisions < limit && due != 0; ++decisions)
        {
            looked = lookedUntil(group, receiver.pendingSince());
            if (due > looked)
                break;
            // Work handed to the holder (a stop) before the decision: a
            // stopped receiver decides nothing.
            if (receiver.handed())
                receiver.serveHanded();
            receiver.onDrained(looked, std::min(looked, arrivalsRead(group)));
            worked = true;
            const std::uint64_t decided = due;
            due = receiver.dueTime();
            // Not yet (its visit time is later).
            if (due == decided)
                break;
        }
        // Every socket came back short (it was empty when read), and no other
        // worker reported more meanwhile.
        const bool drained = !full && !groups_.anySignalled(group);
        if (!drained)
        {
            if (round + 1 < limit)
                continue;
            return true;
        }
        // Fell due while the round was read: the feeds not looked at since
        // are read once more first.
        if (due != 0 && due > looked && round + 1 < limit && due <= clock())
            continue;
        return false;
    }
    return true;
}

void TwinReader::leave(const TwinGroups::Group& group, SharedReceiver& receiver) noexcept
{
    // Read while the lock is held: what the visit delivered and had decided
    // may have changed it.
    schedule_.keep(groups_, group, receiver);
    groups_.setHeld(group, false);
    shielded([&] { receiver.release(); });
}

}
