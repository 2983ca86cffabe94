#include "cme/network/MultithreadedFeedEngine.h"

#include "cme/network/SharedPacket.h"
#include "cme/network/SharedReceiver.h"
#include "cme/protocol/FramingErrors.h"
#include "cme/protocol/Packet.h"
#include "system/Ace.h"
#include "system/Thread.h"
#include "time/Timer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

const char* const s_unknownIssue = "Unknown issue occurred. ";
// A busy channel whose decision fell due is looked at again this soon
// (watch nanoseconds), should its holder not have decided it.
constexpr std::int64_t s_dueRetryNs = 1000000;

FeedEngineListener& defaultListener() noexcept
{
    static FeedEngineListener s_listener;
    return s_listener;
}

int toMilliseconds(unsigned int milliseconds) noexcept
{
    return milliseconds > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
}

// Calls into receivers and listeners: what they throw is theirs, and the
// pass goes on.
template <typename Call>
void shielded(Call call) noexcept
{
    try
    {
        call();
    }
    catch (...)
    {
    }
}

// Gives a receiver's lock back however the read ends.
class ReceiverHold
{
public:
    explicit ReceiverHold(SharedReceiver& receiver) noexcept
        : receiver_(receiver)
    {
    }
    ~ReceiverHold() { receiver_.release(); }

    ReceiverHold(const ReceiverHold&) = delete;
    ReceiverHold& operator=(const ReceiverHold&) = delete;

private:
    SharedReceiver& receiver_;
};

std::string oversizedPacketText(std::size_t size, std::size_t maxSize)
{
    std::string text = "Received packet [size=";
    text += std::to_string(size);
    text += "] exceeds established limits [maxSize=";
    text += std::to_string(maxSize);
    text += "] and thus can't be processed. Please, update settings to let Handler operate packets of greater sizes. ";
    return text;
}

std::string badPacketText(std::size_t size)
{
    try
    {
        throwBadPacket(size, packetHeaderSize);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

}

unsigned int defaultIdleTime(std::uint32_t dataWaitMs, std::uint32_t spinBeforeIdleMs) noexcept
{
    if (dataWaitMs > spinBeforeIdleMs)
        return (dataWaitMs - spinBeforeIdleMs) / 2 + 1;
    return spinBeforeIdleMs + 1;
}

// One worker. Its loop is described in the design note of the header.
class MultithreadedFeedEngine::WorkingThread : private System::Thread
{
public:
    struct State
    {
        enum Enum : std::int32_t
        {
            NotStarted = 0,
            StopRequested = 1,
            Starting = 2,
            Running = 3
        };
    };

    WorkingThread(MultithreadedFeedEngine& engine, std::size_t index)
        : System::Thread("FeedEngineWorkingThread")
        , engine_(engine)
        , registry_(engine.registry_)
        , readiness_(*engine.sets_[index])
        , watch_(*engine.settings_.watch)
        , dataWaitMs_(engine.settings_.dataWaitTime)
        , spinBeforeIdleMs_(engine.settings_.spinBeforeIdleTime)
        , listener_(engine.listener_)
        , owner_(engine.owner_)
        , cpus_(engine.settings_.threadAffinity.begin(), engine.settings_.threadAffinity.end())
    {
        feeds_.reserve(maxFeedCount);
        members_.reserve(maxFeedCount);
        groups_.reserve(maxFeedCount);
        marks_.reserve(maxFeedCount);
        retry_.reserve(maxFeedCount);
        retrying_.reserve(maxFeedCount);
        due_.reserve(maxFeedCount);
        timed_.reserve(maxFeedCount);
        order_.reserve(maxFeedCount);
        for (Feed*& feed : bySlot_)
            feed = nullptr;
        for (std::int32_t& group : groupOf_)
            group = -1;
    }

    ~WorkingThread() override
    {
        requestStop();
        awaitStop();
    }

    // token: kept by the thread's state until that state is gone.
    void launch(const std::shared_ptr<const char>& token)
    {
        std::int32_t expected = State::NotStarted;
        if (!state_.compare_exchange_strong(expected, State::Starting, std::memory_order_acq_rel))
            return;
        try
        {
            start([token] {});
        }
        catch (...)
        {
            state_.store(State::NotStarted, std::memory_order_release);
            throw;
        }
        state_.store(State::Running, std::memory_order_release);
    }

    // The worker notices the request at the start of its next pass; the
    // engine wakes it from its wait.
    void requestStop() noexcept
    {
        std::int32_t expected = State::Running;
        stopping_ = state_.compare_exchange_strong(expected, State::StopRequested, std::memory_order_acq_rel);
    }

    void awaitStop() noexcept
    {
        if (!stopping_)
            return;
        join();
        stopping_ = false;
        state_.store(State::NotStarted, std::memory_order_release);
    }

private:
    // The feeds of one receiver: members_[first .. first+count).
    struct Group
    {
        SharedReceiver* receiver;
        std::uint32_t first;
        std::uint32_t count;
    };

    static constexpr int s_maxEvents = 64;

    void run() override;
    void pass(Time::Timer& spin, unsigned int idleMs);
    // Copies the registry and groups its feeds when it has changed.
    void refresh();
    // Serves the groups of the feeds reported ready; true when it read.
    bool dispatch(int ready);
    // Reads the feeds of a group in turns until they are empty; true when
    // it did work. A busy receiver puts the group on the retry list.
    bool serve(std::uint32_t group);
    bool serveOrRetry(std::uint32_t group);
    // The rounds of one visit, the receiver's lock held, and the receiver's
    // decision once they cover it: true when the visit's share was used up
    // with more to read.
    bool readInTurns(const Group& group, SharedReceiver& receiver, bool& worked);
    // Ends a visit: lets the lock go.
    void leave(const Group& group, SharedReceiver& receiver) noexcept;
    bool serveRetries();
    bool anySignalled(const Group& group) const noexcept;
    bool anyHeld(const Group& group) const noexcept;
    void retryLater(std::uint32_t group);
    // Takes the lock of a group's receiver through one of its connected
    // feeds; null when none is connected, or (the group then retried later)
    // when the receiver is busy.
    SharedReceiver* lockGroup(std::uint32_t group);
    // The check of heartbeats and of the receivers' due decisions, when it
    // is due; true when it did work.
    bool checkDeadlines(std::int64_t now);
    // The receiver of a feed with its lock taken; null, with nothing held,
    // when the feed is no longer connected to it or the receiver is busy.
    SharedReceiver* lockReceiver(Feed& feed, SharedReceiver* expected);
    // Reads one batch of a feed this worker holds (Reading) and hands it to
    // the receiver, giving the socket back first. Returns the number of
    // datagrams read, or -1 when a failure was reported.
    int receive(Feed& feed, SharedReceiver& receiver);
    // The wait's limit in milliseconds (-1: none); timed: this worker's wait
    // is the one bounded by dataWaitTime.
    int waitTimeout(std::int64_t now, bool timed) const noexcept;
    void reportIssue(const char* text) noexcept
    {
        shielded([&] { listener_.onFeedEngineThreadIssue(owner_, text); });
    }
    // The idle time goes by in the readiness set, so that a stop (or a
    // socket reported meanwhile) ends it at once.
    void idle(FeedEngineThreadIdle::Reason reason, unsigned int idleMs)
    {
        shielded([&] { listener_.onFeedEngineThreadIdle(owner_, reason, idleMs); });
        if (idleMs == 0)
            return;
        const int ready = readiness_.wait(events_, s_maxEvents, toMilliseconds(idleMs));
        if (ready > 0)
            dispatch(ready);
    }
    bool stopRequested() const noexcept { return state_.load(std::memory_order_acquire) == State::StopRequested; }
    std::uint64_t clock() const { return watch_.now().ticks(); }

    // Written by the engine's thread (launch, requestStop, awaitStop); read
    // by the worker at the start of every pass.
    std::atomic<std::int32_t> state_ {State::NotStarted};
    // The engine's thread only.
    bool stopping_ = false;
    MultithreadedFeedEngine& engine_;
    Feeds& registry_;
    // The worker's own readiness set: the sockets of the receivers given to
    // it.
    Networking::ReadinessSet& readiness_;
    WatchService& watch_;
    const std::uint32_t dataWaitMs_;
    const std::uint32_t spinBeforeIdleMs_;
    FeedEngineListener& listener_;
    const FeedEngine& owner_;
    const std::set<int> cpus_;

    // Everything below is the worker's own.
    // The registry as last copied (keeping its feeds alive), its version,
    // its feeds by slot, and its joined feeds grouped by receiver.
    std::vector<std::shared_ptr<Feed>> feeds_;
    std::uint64_t version_ = 0;
    // Whether a failed wait was reported to the listener.
    bool waitFailureReported_ = false;
    Feed* bySlot_[maxFeedCount];
    std::int32_t groupOf_[maxFeedCount];
    std::vector<Feed*> members_;
    std::vector<Group> groups_;
    // Per group: the wake-up that last queued it (dispatch), whether it is on
    // the retry list.
    std::vector<std::uint64_t> marks_;
    std::vector<char> retrying_;
    std::uint64_t wakeUps_ = 0;
    // Groups whose receiver was busy, or whose visit used up its share, tried
    // again each pass until their feeds are served; again_: one of the
    // latter is among them.
    bool again_ = false;
    std::vector<std::uint32_t> retry_;
    std::vector<std::uint32_t> due_;
    // Groups whose decision fell due, found by the check.
    std::vector<std::uint32_t> timed_;
    // The feeds of the group being served, least recently read first.
    std::vector<Feed*> order_;
    epoll_event events_[s_maxEvents];
};

void MultithreadedFeedEngine::WorkingThread::run()
{
    if (!cpus_.empty())
    {
        try
        {
            System::Thread::setAffinity(cpus_);
        }
        catch (const std::exception& e)
        {
            reportIssue(e.what());
        }
        catch (...)
        {
            reportIssue(s_unknownIssue);
        }
    }
    shielded([&] { listener_.onFeedEngineThreadBegin(owner_); });

    const unsigned int idleMs = defaultIdleTime(dataWaitMs_, spinBeforeIdleMs_);
    Time::Timer spin;
    while (state_.load(std::memory_order_acquire) != State::StopRequested)
    {
        try
        {
            pass(spin, idleMs);
        }
        catch (const std::exception& e)
        {
            reportIssue(e.what());
        }
        catch (...)
        {
            reportIssue(s_unknownIssue);
        }
    }

    shielded([&] { listener_.onFeedEngineThreadEnd(owner_); });
    feeds_.clear();
}

void MultithreadedFeedEngine::WorkingThread::pass(Time::Timer& spin, unsigned int idleMs)
{
    engine_.passes_.fetch_add(1, std::memory_order_relaxed);
    refresh();
    const std::int64_t now = static_cast<std::int64_t>(clock());
    bool worked = checkDeadlines(now);
    worked = serveRetries() || worked;
    // An engine holding no feed waits as an idle one does (below): one worker
    // at a time for dataWaitTime, the others until the engine stops.
    if (!feeds_.empty() && engine_.joined_.load(std::memory_order_acquire) == 0)
    {
        // No socket to wait for: spin, then idle as the listener says.
        if (worked)
            spin.start();
        else if (spin.sinceStart(Time::TimerResolutions::Milliseconds) >= spinBeforeIdleMs_)
        {
            idle(FeedEngineThreadIdle::AfterSpin, idleMs);
            spin.start();
        }
        return;
    }
    // While spinning (with work just done, or within spinBeforeIdleTime of
    // it), the wait only looks. Otherwise one worker at a time waits at most
    // dataWaitTime; the others wait until something is ready (or a heartbeat
    // or a decision is due, or a busy receiver is to be tried again), so that
    // idle workers do not wake one another. Without a spin a worker goes from
    // its work straight into the wait, which returns at once when something
    // is ready: no look in between.
    // A channel whose visit used up its share is read again at once, after
    // what else is ready: a look too.
    const bool spinning = again_
        || (spinBeforeIdleMs_ != 0
            && (worked || spin.sinceStart(Time::TimerResolutions::Milliseconds) < spinBeforeIdleMs_));
    bool timed = false;
    if (!spinning)
    {
        bool expected = false;
        timed = engine_.timedWait_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
    const int timeout = spinning ? 0 : waitTimeout(now, timed);
    const int ready = readiness_.wait(events_, s_maxEvents, timeout);
    if (ready < 0 && errno != EINTR && !waitFailureReported_)
    {
        // Told once: a wait that keeps failing would otherwise repeat it
        // at every pass.
        waitFailureReported_ = true;
        reportIssue(("Cannot wait for data on the feeds' sockets. " + getPlatformErrorDetails()).c_str());
    }
    if (timed)
        engine_.timedWait_.store(false, std::memory_order_release);
    if (ready > 0)
        worked = dispatch(ready) || worked;
    // The spin counts from the last work: after a wait that brought none the
    // worker waits again at once. An engine holding no feed has no data to
    // wait for: it tells no idle time.
    if (worked)
        spin.start();
    else if (!spinning && !feeds_.empty())
        idle(FeedEngineThreadIdle::AfterDataWait, 0);
}

int MultithreadedFeedEngine::WorkingThread::waitTimeout(std::int64_t now, bool timed) const noexcept
{
    constexpr std::int64_t forever = std::numeric_limits<std::int64_t>::max();
    std::int64_t timeoutMs = timed ? dataWaitMs_ : forever;
    // A receiver held elsewhere (a channel starting or stopping) is tried
    // again soon.
    if (!retry_.empty())
        timeoutMs = std::min<std::int64_t>(timeoutMs, 1);
    const std::int64_t next = engine_.nextCheck_.load(std::memory_order_acquire);
    if (next != forever)
    {
        // Watch ticks are nanoseconds; rounded up, so the check is due when
        // the wait ends.
        const std::int64_t leftMs = next > now ? (next - now) / 1000000 + 1 : 0;
        timeoutMs = std::min(timeoutMs, leftMs);
    }
    if (timeoutMs == forever)
        return -1;
    return toMilliseconds(static_cast<unsigned int>(std::min<std::int64_t>(std::max<std::int64_t>(timeoutMs, 0), INT_MAX)));
}

void MultithreadedFeedEngine::WorkingThread::refresh()
{
    if (registry_.version.load(std::memory_order_acquire) == version_)
        return;
    for (const std::shared_ptr<Feed>& feed : feeds_)
    {
        bySlot_[feed->slot()] = nullptr;
        groupOf_[feed->slot()] = -1;
    }
    {
        Concurrency::MutexHold hold(registry_.mutex);
        version_ = registry_.version.load(std::memory_order_acquire);
        feeds_.assign(registry_.items.begin(), registry_.items.end());
    }
    members_.clear();
    groups_.clear();
    for (const std::shared_ptr<Feed>& pointer : feeds_)
    {
        Feed& feed = *pointer;
        bySlot_[feed.slot()] = &feed;
        if (feed.group() != nullptr)
            members_.push_back(&feed);
    }
    // Twins side by side; registry order within a receiver. The receivers
    // are read once: a drop meanwhile raises the version again.
    std::vector<Feed*>& sorted = order_;
    sorted.clear();
    for (Feed* feed : members_)
    {
        SharedReceiver* const receiver = feed->group();
        if (receiver == nullptr)
            continue;
        std::size_t g = 0;
        while (g < groups_.size() && groups_[g].receiver != receiver)
            ++g;
        if (g == groups_.size())
            groups_.push_back(Group {receiver, 0, 0});
        ++groups_[g].count;
        groupOf_[feed->slot()] = static_cast<std::int32_t>(g);
        sorted.push_back(feed);
    }
    std::uint32_t first = 0;
    for (Group& group : groups_)
    {
        group.first = first;
        first += group.count;
        group.count = 0;
    }
    members_.assign(sorted.size(), nullptr);
    for (Feed* feed : sorted)
    {
        Group& group = groups_[static_cast<std::size_t>(groupOf_[feed->slot()])];
        members_[group.first + group.count++] = feed;
    }
    order_.clear();
    marks_.assign(groups_.size(), 0);
    retrying_.assign(groups_.size(), 0);
    // The old group numbers mean nothing now: every group with a report
    // nobody served is tried again.
    retry_.clear();
    for (std::uint32_t g = 0; g < groups_.size(); ++g)
        if (anySignalled(groups_[g]))
            retryLater(g);
}

bool MultithreadedFeedEngine::WorkingThread::dispatch(int ready)
{
    // Copied and grouped after the wait: a feed reported ready was joined
    // before its report.
    refresh();
    ++wakeUps_;
    due_.clear();
    for (int i = 0; i < ready; ++i)
    {
        const std::uint64_t key = events_[i].data.u64;
        if (key == Networking::ReadinessSet::wakeKey)
            continue;
        const std::size_t slot = static_cast<std::size_t>(key & 0xffffffffu);
        Feed* const feed = slot < maxFeedCount ? bySlot_[slot] : nullptr;
        // A report of a feed since disposed of (its slot empty, or used
        // again) is dropped.
        if (feed == nullptr || feed->key() != key || groupOf_[slot] < 0)
            continue;
        const std::uint32_t group = static_cast<std::uint32_t>(groupOf_[slot]);
        // Marked before the lock is tried: see the design note.
        feed->signal();
        if (marks_[group] != wakeUps_)
        {
            marks_[group] = wakeUps_;
            due_.push_back(group);
        }
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool worked = false;
    // serve may add to the retry list, never to due_.
    for (std::size_t i = 0; i < due_.size() && !stopRequested(); ++i)
        worked = serveOrRetry(due_[i]) || worked;
    return worked;
}

bool MultithreadedFeedEngine::WorkingThread::anyHeld(const Group& group) const noexcept
{
    for (std::uint32_t i = 0; i < group.count; ++i)
        if (members_[group.first + i]->held())
            return true;
    return false;
}

bool MultithreadedFeedEngine::WorkingThread::anySignalled(const Group& group) const noexcept
{
    for (std::uint32_t i = 0; i < group.count; ++i)
        if (members_[group.first + i]->signalled())
            return true;
    return false;
}

void MultithreadedFeedEngine::WorkingThread::retryLater(std::uint32_t group)
{
    if (retrying_[group] != 0)
        return;
    retrying_[group] = 1;
    retry_.push_back(group);
}

bool MultithreadedFeedEngine::WorkingThread::serveRetries()
{
    if (retry_.empty())
        return false;
    due_.assign(retry_.begin(), retry_.end());
    retry_.clear();
    again_ = false;
    for (std::uint32_t group : due_)
        retrying_[group] = 0;
    bool worked = false;
    for (std::size_t i = 0; i < due_.size() && !stopRequested(); ++i)
    {
        // Served meanwhile by the worker that held the receiver.
        if (anySignalled(groups_[due_[i]]))
            worked = serveOrRetry(due_[i]) || worked;
    }
    return worked;
}

SharedReceiver* MultithreadedFeedEngine::WorkingThread::lockReceiver(Feed& feed, SharedReceiver* expected)
{
    // The receiver is the channel's: once the feed is disconnected the
    // channel may be gone. Once its lock is held the channel waits for it,
    // so the visit ends there, before anything is delivered (a receiver may
    // disconnect the feed that delivers to it).
    if (!feed.beginVisit())
        return nullptr;
    SharedReceiver* const receiver = feed.receiver;
    const bool acquired = receiver == expected && receiver->tryAcquire();
    feed.endVisit();
    return acquired ? receiver : nullptr;
}

SharedReceiver* MultithreadedFeedEngine::WorkingThread::lockGroup(std::uint32_t index)
{
    const Group& group = groups_[index];
    for (std::uint32_t i = 0; i < group.count; ++i)
    {
        Feed& feed = *members_[group.first + i];
        if (feed.connectionState() != MulticastFeedConnectionState::Connected || feed.group() != group.receiver)
            continue;
        SharedReceiver* const receiver = lockReceiver(feed, group.receiver);
        if (receiver != nullptr)
        {
            for (std::uint32_t m = 0; m < group.count; ++m)
                members_[group.first + m]->setHeld(true);
            return receiver;
        }
        // Busy: a worker that holds the receiver serves the marks before it
        // lets go (see serve); a receiver held by another thread is tried
        // again a little later. Nothing is to be done for a feed just gone.
        if (feed.connectionState() == MulticastFeedConnectionState::Connected && !anyHeld(group))
            retryLater(index);
        return nullptr;
    }
    return nullptr;
}

bool MultithreadedFeedEngine::WorkingThread::serveOrRetry(std::uint32_t index)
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

bool MultithreadedFeedEngine::WorkingThread::serve(std::uint32_t index)
{
    SharedReceiver* receiver = lockGroup(index);
    if (receiver == nullptr)
        return false;
    const Group group = groups_[index];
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
            members_[group.first]->signal();
            retryLater(index);
            throw;
        }
        leave(group, *receiver);
        if (more)
        {
            // The visit's share is used up: the channel is read again in the
            // next pass, after the other channels' reports. The mark makes
            // the retry read it.
            members_[group.first]->signal();
            retryLater(index);
            again_ = true;
            return worked;
        }
        // Paired with the fence after a marker's signal: either this sees
        // the mark, or the marker's tryAcquire sees the lock free.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!anySignalled(group) || stopRequested())
            return worked;
        receiver = lockGroup(index);
        if (receiver == nullptr)
            return worked;
    }
}

bool MultithreadedFeedEngine::WorkingThread::readInTurns(const Group& group, SharedReceiver& receiver, bool& worked)
{
    // Least recently read first, so that the turns go on from visit to
    // visit. An insertion sort: a receiver has a few feeds, and a stable
    // sort would take a buffer from the heap.
    order_.assign(members_.begin() + group.first, members_.begin() + group.first + group.count);
    for (std::size_t i = 1; i < order_.size(); ++i)
    {
        Feed* const feed = order_[i];
        std::size_t j = i;
        for (; j > 0 && order_[j - 1]->lastTurn() > feed->lastTurn(); --j)
            order_[j] = order_[j - 1];
        order_[j] = feed;
    }
    std::uint64_t turn = order_.back()->lastTurn();
    constexpr std::size_t limit = maxRoundsPerVisit;
    for (std::size_t round = 0; round < limit; ++round)
    {
        if (stopRequested())
            return true;
        // The clock is read only while the receiver has a decision pending:
        // a round begun after the instant it fell due covers it.
        const std::uint64_t since = receiver.dueTime() != 0 ? clock() : 0;
        bool full = false;
        for (Feed* member : order_)
        {
            Feed& feed = *member;
            // Cleared before the socket is read: what arrives after the read
            // raises it again.
            feed.clearSignal();
            if (feed.connectionState() != MulticastFeedConnectionState::Connected || feed.group() != group.receiver
                || !feed.claim(Feed::IoState::Idle, Feed::IoState::Reading))
                continue;
            const int received = receive(feed, receiver);
            if (received != 0)
                worked = true;
            if (received > 0)
                feed.setLastTurn(++turn);
            if (received == static_cast<int>(Networking::DatagramBatch::capacity))
                full = true;
        }
        // Every socket came back short (it was empty when read), and no other
        // worker reported more meanwhile.
        const bool drained = !full && !anySignalled(group);
        if (!drained && round + 1 < limit)
            continue;
        const std::uint64_t due = receiver.dueTime();
        if (due != 0 && since != 0 && due <= since)
        {
            // Decided after looking: every socket was read after the
            // decision fell due, until empty (or, the visit's share used up,
            // once: the receiver then gives up only what every feed has
            // passed).
            receiver.onDrained(since, drained);
            worked = true;
        }
        else if (due != 0 && drained && round + 1 < limit && due <= clock())
        {
            // Fell due while the round was read: every socket is read once
            // more first.
            continue;
        }
        return !drained;
    }
    return true;
}

void MultithreadedFeedEngine::WorkingThread::leave(const Group& group, SharedReceiver& receiver) noexcept
{
    for (std::uint32_t i = 0; i < group.count; ++i)
        members_[group.first + i]->setHeld(false);
    shielded([&] { receiver.release(); });
}

bool MultithreadedFeedEngine::WorkingThread::checkDeadlines(std::int64_t now)
{
    const std::int64_t due = engine_.nextCheck_.load(std::memory_order_acquire);
    if (now < due || engine_.checking_.exchange(true, std::memory_order_acq_rel))
        return false;
    bool worked = false;
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    timed_.clear();
    ++wakeUps_;
    for (const std::shared_ptr<Feed>& pointer : feeds_)
    {
        Feed& feed = *pointer;
        // The description is the channel's until the feed reads as connected.
        if (feed.connectionState() != MulticastFeedConnectionState::Connected)
            continue;
        // A receiver's decision due: its channel is visited below (the
        // feeds of one receiver share the instant).
        const std::int64_t decision = static_cast<std::int64_t>(feed.dueTime());
        if (decision != 0)
        {
            const std::int32_t group = groupOf_[feed.slot()];
            if (decision > now)
                next = std::min(next, decision);
            else if (group >= 0 && marks_[static_cast<std::size_t>(group)] != wakeUps_)
            {
                marks_[static_cast<std::size_t>(group)] = wakeUps_;
                timed_.push_back(static_cast<std::uint32_t>(group));
                // Looked at again should the visit not decide it (its
                // holder decides it as its visit ends).
                next = std::min(next, now + s_dueRetryNs);
            }
        }
        const std::int64_t heartbeatNs = feed.heartbeat;
        if (heartbeatNs <= 0)
            continue;
        // Signed: a watch that stepped back shows no silence.
        std::int64_t silenceNs = now - static_cast<std::int64_t>(feed.lastActivity());
        if (silenceNs > heartbeatNs)
        {
            SharedReceiver* const receiver = lockReceiver(feed, feed.group());
            if (receiver == nullptr)
            {
                // Busy: looked at again in a millisecond.
                next = std::min<std::int64_t>(next, now + 1000000);
                continue;
            }
            ReceiverHold hold(*receiver);
            silenceNs = now - static_cast<std::int64_t>(feed.lastActivity());
            if (silenceNs > heartbeatNs && feed.connectionState() == MulticastFeedConnectionState::Connected)
            {
                feed.setLastActivity(static_cast<std::uint64_t>(now));
                shielded([&] { receiver->onTimeout(feed); });
                worked = true;
                silenceNs = 0;
            }
        }
        // The first instant at which the silence exceeds the heartbeat.
        const std::int64_t deadline = now - silenceNs + heartbeatNs + 1;
        next = std::min(next, std::max(deadline, now + 1));
    }
    // A join or a decision armed since the check began has brought the check
    // forward: keep that.
    std::int64_t expected = due;
    engine_.nextCheck_.compare_exchange_strong(expected, next, std::memory_order_acq_rel);
    engine_.checking_.store(false, std::memory_order_release);
    if (timed_.empty())
        return worked;
    // Visited as a report would be: a channel held by another worker is left
    // to it through the mark, and it decides as its visit ends.
    for (std::uint32_t group : timed_)
        members_[groups_[group].first]->signal();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (std::size_t i = 0; i < timed_.size() && !stopRequested(); ++i)
        worked = serveOrRetry(timed_[i]) || worked;
    return worked;
}

int MultithreadedFeedEngine::WorkingThread::receive(Feed& feed, SharedReceiver& receiver)
{
    constexpr std::size_t capacity = Networking::DatagramBatch::capacity;
    Networking::DatagramBatch& batch = feed.batch();
    // The feed is this worker's (Reading): fill the slots whose packets a
    // receiver kept.
    SharedPacketFactory& factory = *feed.packetFactory;
    const std::size_t maxSize = factory.maxSize();
    try
    {
        for (std::size_t& i = feed.vacated(); i != 0; --i)
        {
            SharedPacket*& slot = feed.slot(i - 1);
            if (slot != nullptr)
                continue;
            slot = factory.construct();
            batch.setBuffer(i - 1, slot->payload(), maxSize);
        }
    }
    catch (...)
    {
        feed.setIoState(Feed::IoState::Idle);
        throw;
    }
    const int received = batch.receive(feed.handle(), capacity);
    if (received <= 0)
    {
        const int error = errno;
        feed.setIoState(Feed::IoState::Idle);
        // Nothing queued any more (or a signal came first): nothing to
        // report.
        if (received == 0 || error == EINTR)
            return 0;
        errno = error;
        std::string text = "Cannot receive data. ";
        text += getPlatformErrorDetails();
        shielded([&] { receiver.onFailure(feed, text.c_str()); });
        return -1;
    }
    const std::size_t count = static_cast<std::size_t>(received);
    SharedPacket* taken[capacity];
    for (std::size_t i = 0; i < count; ++i)
    {
        taken[i] = feed.slot(i);
        feed.slot(i) = nullptr;
    }
    feed.vacated() = count;
    // The socket is given back before anything is delivered: a receiver may
    // disconnect the feed, whose drop waits for a reader to let go.
    feed.setIoState(Feed::IoState::Idle);
    const Timestamp now = feed.watch().now();
    feed.setLastActivity(now.ticks());
    for (std::size_t i = 0; i < count; ++i)
    {
        SharedPacket& packet = *taken[i];
        // A receiver that disconnected the feed wants nothing more of it,
        // the rest of the batch included.
        if (feed.connectionState() != MulticastFeedConnectionState::Connected)
        {
            packet.release();
            taken[i] = nullptr;
            continue;
        }
        const std::size_t size = batch.length(i);
        if (batch.truncated(i) || size < packetHeaderSize)
        {
            // Composed inside the shield too: nothing may leave the batch
            // with its packets out of the slots.
            shielded([&] {
                const std::string text = size > maxSize ? oversizedPacketText(size, maxSize) : badPacketText(size);
                receiver.onFailure(feed, text.c_str());
            });
            continue;
        }
        packet.setData(packet.payload(), size);
        packet.setReceiveTime(now);
        packet.setSource(&feed);
        shielded([&] { receiver.onPacket(packet); });
        if (!packet.reclaim())
        {
            packet.release();
            taken[i] = nullptr;
        }
    }
    // Packets no receiver kept go back to their slots, with the socket back
    // in hand: meanwhile a receiver may have disconnected the feed, or
    // another worker put it in its set.
    const bool own = feed.claim(Feed::IoState::Idle, Feed::IoState::Reading);
    for (std::size_t i = 0; i < count; ++i)
    {
        SharedPacket* packet = taken[i];
        if (packet == nullptr)
            continue;
        if (own && &packet->factory() == feed.packetFactory)
            feed.slot(i) = packet;
        else
            packet->release();
    }
    if (own)
        feed.setIoState(Feed::IoState::Idle);
    return received;
}

MultithreadedFeedEngine::Feeds::Feeds()
{
    items.reserve(maxFeedCount);
}

MultithreadedFeedEngine::MultithreadedFeedEngine(
    const FeedEngineSettings& settings, FeedEngineListener* listener, FeedEngine& owner)
    : settings_(settings)
    , listener_(listener != nullptr ? *listener : defaultListener())
    , owner_(owner)
    , workerToken_(std::make_shared<const char>('w'))
{
    workers_.reserve(settings_.threadCount);
    // One readiness set a worker; without workers, one that nobody waits on.
    const std::size_t sets = std::max<std::size_t>(settings_.threadCount, 1);
    for (std::size_t i = 0; i < sets; ++i)
        sets_.push_back(std::make_unique<Networking::ReadinessSet>());
    receiversOfSet_.assign(sets, 0);
    assignments_.reserve(maxFeedCount);
    // Paired with the shutdown of the destructor, on the caller's thread:
    // ACE finalised on a worker thread loses memory.
    System::Ace::initialize();
}

MultithreadedFeedEngine::~MultithreadedFeedEngine()
{
    stop();
    workers_.clear();
    // The feeds still held go now, while the readiness sets they leave are
    // there.
    {
        std::vector<std::shared_ptr<Feed>> items;
        {
            Concurrency::MutexHold hold(registry_.mutex);
            items.swap(registry_.items);
        }
        items.clear();
    }
    // A worker's thread may still be on its way out, about to release the
    // share of the socket library its state holds.
    const std::weak_ptr<const char> token = workerToken_;
    workerToken_.reset();
    while (!token.expired())
        System::Thread::yield();
    System::Ace::shutdown();
}

void MultithreadedFeedEngine::start()
{
    try
    {
        for (std::uint32_t i = 0; i < settings_.threadCount; ++i)
        {
            auto worker = std::make_shared<WorkingThread>(*this, i);
            worker->launch(workerToken_);
            workers_.push_back(worker);
        }
    }
    catch (...)
    {
        stop();
        workers_.clear();
        throw;
    }
}

void MultithreadedFeedEngine::stop() noexcept
{
    // Every worker is asked first, so they wind down together.
    for (const std::shared_ptr<WorkingThread>& worker : workers_)
        worker->requestStop();
    if (!workers_.empty())
        for (const std::unique_ptr<Networking::ReadinessSet>& set : sets_)
            set->wakeAll();
    for (const std::shared_ptr<WorkingThread>& worker : workers_)
        worker->awaitStop();
}

MulticastFeed& MultithreadedFeedEngine::construct()
{
    Concurrency::MutexHold hold(registry_.mutex);
    if (registry_.items.size() >= maxFeedCount)
        throw std::runtime_error("Cannot construct a new feed because feed engine reached its capacity limits "
                                 "[maxFeedCount="
            + std::to_string(maxFeedCount) + "]. ");
    std::size_t slot = 0;
    while (registry_.used[slot])
        ++slot;
    // A report still in a worker's hands for the slot's last feed carries
    // the old generation, and is told apart.
    const std::uint64_t key = (static_cast<std::uint64_t>(++registry_.generation[slot]) << 32) | slot;
    auto feed = std::make_shared<Feed>(*this, key);
    registry_.items.push_back(feed);
    registry_.used[slot] = true;
    changed();
    return *feed;
}

void MultithreadedFeedEngine::dispose(MulticastFeed& feed)
{
    std::shared_ptr<Feed> disposed;
    {
        Concurrency::MutexHold hold(registry_.mutex);
        const auto found = std::find_if(registry_.items.begin(), registry_.items.end(),
            [&](const std::shared_ptr<Feed>& item) { return item.get() == &feed; });
        if (found == registry_.items.end())
            return;
        disposed = std::move(*found);
        registry_.items.erase(found);
        registry_.used[disposed->slot()] = false;
        changed();
    }
    // The feed goes here unless a worker still holds it in its copy of the
    // registry, out of the registry's mutex in either case.
    disposed.reset();
}

void MultithreadedFeedEngine::info(std::string& out) const
{
    out += "[type=Quarn Multi-threaded with NonBlocking Sockets,maxFeedCount=";
    out += std::to_string(maxFeedCount);
    out += ']';
    toStr(out, settings_);
    out += ']';
}

std::size_t MultithreadedFeedEngine::assign(const SharedReceiver* receiver)
{
    Concurrency::MutexHold hold(registry_.mutex);
    for (Assignment& assignment : assignments_)
    {
        if (assignment.receiver == receiver)
        {
            ++assignment.feeds;
            return assignment.set;
        }
    }
    const std::size_t set = static_cast<std::size_t>(
        std::min_element(receiversOfSet_.begin(), receiversOfSet_.end()) - receiversOfSet_.begin());
    ++receiversOfSet_[set];
    assignments_.push_back(Assignment {receiver, set, 1});
    return set;
}

void MultithreadedFeedEngine::unassign(const SharedReceiver* receiver) noexcept
{
    Concurrency::MutexHold hold(registry_.mutex);
    for (std::size_t i = 0; i < assignments_.size(); ++i)
    {
        Assignment& assignment = assignments_[i];
        if (assignment.receiver != receiver)
            continue;
        if (--assignment.feeds == 0)
        {
            --receiversOfSet_[assignment.set];
            assignments_[i] = assignments_.back();
            assignments_.pop_back();
        }
        return;
    }
}

void MultithreadedFeedEngine::lowerNextCheck(std::int64_t ticks) noexcept
{
    std::int64_t next = nextCheck_.load(std::memory_order_acquire);
    while (ticks < next && !nextCheck_.compare_exchange_weak(next, ticks, std::memory_order_acq_rel))
    {
    }
}

std::size_t MultithreadedFeedEngine::feedCount() const
{
    Concurrency::MutexHold hold(registry_.mutex);
    return registry_.items.size();
}

MultithreadedFeedEngine::Feed::Feed(MultithreadedFeedEngine& engine, std::uint64_t key)
    : engine_(engine)
    , key_(key)
    , client_(Networking::MulticastJoinOptions::BindToGroupAddress, Networking::MulticastClientWording::Cme)
    , socketBufferSize_(engine.settings_.socketBufferSize)
    , watch_(*engine.settings_.watch)
{
}

MultithreadedFeedEngine::Feed::~Feed()
{
    disconnect();
}

void MultithreadedFeedEngine::Feed::join(std::string& warning)
{
    const int port = connection.port > 65535u ? static_cast<int>(std::min<std::uint32_t>(connection.port, INT_MAX))
                                              : static_cast<int>(connection.port);
    client_.join(connection.ip, port, connection.interfaces);
    try
    {
        client_.setBufferSize(socketBufferSize_, true);
        const std::size_t granted = client_.getBufferSize();
        if (granted < socketBufferSize_)
        {
            warning += "Actual socket buffer size is only ";
            warning += std::to_string(granted);
            warning += " bytes, whereas requested size was ";
            warning += std::to_string(socketBufferSize_);
            warning += " bytes. Using reduced socket buffer may lead to data losses, especially when data bursts "
                       "take place. Update operating system configuration to get issue resolved. Otherwise, "
                       "software may not function efficiently. ";
        }
        if (::fcntl(client_.handle(), F_SETFL, O_NONBLOCK) == -1)
            throw std::runtime_error("Cannot configure multicast receiver. " + getPlatformErrorDetails());
        // Registered now, in the set of the worker given the receiver, so
        // that a refusal is a failed join; reported from serve on, once the
        // feed reads as connected.
        set_ = engine_.sets_[engine_.assign(receiver)].get();
        try
        {
            set_->add(client_.handle(), key_);
        }
        catch (...)
        {
            engine_.unassign(receiver);
            set_ = nullptr;
            throw;
        }
    }
    catch (...)
    {
        client_.drop();
        throw;
    }
    lastActivity_.store(watch_.now().ticks(), std::memory_order_relaxed);
    group_.store(receiver, std::memory_order_release);
    ioState_.store(IoState::Idle, std::memory_order_release);
    engine_.joined_.fetch_add(1, std::memory_order_acq_rel);
    // Its heartbeat counts from now: the next check may be due sooner.
    engine_.nextCheck_.store(0, std::memory_order_release);
    engine_.changed();
}

bool MultithreadedFeedEngine::Feed::serve() noexcept
{
    // Whatever is queued already is reported at once. A feed dropped before
    // this is left alone; a worker may be reading the socket (served with its
    // twin), which is short.
    while (!claim(IoState::Idle, IoState::Reading))
    {
        if (ioState() == IoState::OutOfService)
            return true;
        System::Thread::yield();
    }
    const bool watched = set_->watch(client_.handle(), key_, false);
    setIoState(IoState::Idle);
    return watched;
}

void MultithreadedFeedEngine::Feed::setDueTime(std::uint64_t ticks) noexcept
{
    dueNs_.store(ticks, std::memory_order_release);
    if (ticks != 0)
        engine_.lowerNextCheck(static_cast<std::int64_t>(std::min<std::uint64_t>(ticks, INT64_MAX)));
}

void MultithreadedFeedEngine::Feed::drop()
{
    for (;;)
    {
        if (claim(IoState::Idle, IoState::OutOfService) || ioState() == IoState::OutOfService)
            break;
        // A worker is reading the socket.
        System::Thread::yield();
    }
    // disconnect has made the feed no longer connected: no visit begins now
    // that could go on past this wait.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (visitors_.load(std::memory_order_acquire) != 0)
        System::Thread::yield();
    set_->remove(client_.handle());
    engine_.unassign(group_.load(std::memory_order_acquire));
    set_ = nullptr;
    dueNs_.store(0, std::memory_order_release);
    group_.store(nullptr, std::memory_order_release);
    signalled_.store(false, std::memory_order_seq_cst);
    engine_.joined_.fetch_sub(1, std::memory_order_acq_rel);
    engine_.changed();
    // No worker reads the feed now: its slots go back to the factory, which
    // the feed's owner keeps while the feed is connected.
    releaseSlots();
    client_.drop();
}

void MultithreadedFeedEngine::Feed::releaseSlots() noexcept
{
    for (SharedPacket*& slot : slots_)
    {
        if (slot != nullptr)
            slot->release();
        slot = nullptr;
    }
    vacated_ = Networking::DatagramBatch::capacity;
}

}
