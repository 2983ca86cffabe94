#include "cme/network/MultithreadedFeedEngine.h"

#include "cme/network/Shielded.h"
#include "cme/network/TwinGroups.h"
#include "system/Ace.h"
#include "system/Thread.h"
#include "time/Timer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <limits>
#include <set>
#include <string>

namespace Quarn::CME::Telq
{

namespace
{

const char* const s_unknownIssue = "Unknown issue occurred. ";

FeedEngineListener& defaultListener() noexcept
{
    static FeedEngineListener s_listener;
    return s_listener;
}

int toMilliseconds(unsigned int milliseconds) noexcept
{
    return milliseconds > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
}

}

unsigned int defaultIdleTime(std::uint32_t dataWaitMs, std::uint32_t spinBeforeIdleMs) noexcept
{
    if (dataWaitMs > spinBeforeIdleMs)
        return (dataWaitMs - spinBeforeIdleMs) / 2 + 1;
    return spinBeforeIdleMs + 1;
}

// One worker: the duty cycle of the design note. A pass refreshes the
// worker's copy of the registry, runs the check when it is due, visits the
// channels on the retry list, waits for the worker's readiness set (or only
// looks, while spinning) and visits the channels reported ready.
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
        // Numbered, so that each worker can be told apart in ps, top and gdb.
        : System::Thread("FeedEngineWorkingThread", "FeedEngine" + std::to_string(index))
        , engine_(engine)
        , registry_(engine.registry_)
        , schedule_(engine.schedule_)
        , readiness_(engine.registry_.set(index))
        , watch_(*engine.settings_.watch)
        , dataWaitMs_(engine.settings_.dataWaitTime)
        , spinBeforeIdleMs_(engine.settings_.spinBeforeIdleTime)
        , listener_(engine.listener_)
        , owner_(engine.owner_)
        , cpus_(engine.settings_.threadAffinity.begin(), engine.settings_.threadAffinity.end())
        , reader_(groups_, state_, State::StopRequested, engine.schedule_, watch_, engine.listener_, engine.owner_)
    {
        due_.reserve(maxFeedCount);
        timed_.reserve(maxFeedCount);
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
    static constexpr int s_maxEvents = 64;

    void run() override;
    void pass(Time::Timer& spin, unsigned int idleTime);
    // Copies the registry and groups its feeds when it has changed.
    void refresh()
    {
        if (groups_.refresh(registry_))
            reader_.regrouped();
    }
    // Serves the groups of the feeds reported ready; true when it read.
    bool dispatch(int ready);
    // The check of heartbeats and of the receivers' due decisions, when it
    // is due, and the visits to the channels whose decision fell due; true
    // when it did work.
    bool checkDeadlines(std::int64_t now);
    // The wait's limit in milliseconds (-1: none); timed: this worker's wait
    // is the one bounded by dataWaitTime.
    int waitTimeout(std::int64_t now, bool timed) const noexcept
    {
        std::int64_t timeout = timed ? dataWaitMs_ : std::numeric_limits<std::int64_t>::max();
        // A receiver held elsewhere (a channel starting or stopping) is tried
        // again soon.
        if (reader_.retrying())
            timeout = std::min<std::int64_t>(timeout, 1);
        return schedule_.waitTimeout(now, timeout);
    }
    // The idle time goes by in the readiness set, so that a stop (or a
    // socket reported meanwhile) ends it at once.
    void idle(FeedEngineThreadIdle::Reason reason, unsigned int idleTime)
    {
        shielded([&] { listener_.onFeedEngineThreadIdle(owner_, reason, idleTime); });
        if (idleTime == 0)
            return;
        const int ready = readiness_.wait(events_, s_maxEvents, toMilliseconds(idleTime));
        if (ready > 0)
            dispatch(ready);
    }
    bool stopRequested() const noexcept { return reader_.stopRequested(); }
    std::uint64_t clock() const { return watch_.now().ticks(); }

    // Written by the engine's thread (launch, requestStop, awaitStop); read
    // by the worker at the start of every pass and by its visits.
    std::atomic<std::int32_t> state_ {State::NotStarted};
    // The engine's thread only.
    bool stopping_ = false;
    MultithreadedFeedEngine& engine_;
    FeedRegistry& registry_;
    DeadlineSchedule& schedule_;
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
    // The registry as last copied, grouped by receiver, and the visits to
    // its groups.
    TwinGroups groups_;
    TwinReader reader_;
    // Whether a failed wait was reported to the listener.
    bool waitFailureReported_ = false;
    // Groups reported ready in one wake-up.
    std::vector<std::uint32_t> due_;
    // Groups whose decision fell due, found by the check.
    std::vector<std::uint32_t> timed_;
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
            reader_.reportIssue(e.what());
        }
        catch (...)
        {
            reader_.reportIssue(s_unknownIssue);
        }
    }
    shielded([&] { listener_.onFeedEngineThreadBegin(owner_); });

    const unsigned int idleTime = defaultIdleTime(dataWaitMs_, spinBeforeIdleMs_);
    Time::Timer spin;
    while (state_.load(std::memory_order_acquire) != State::StopRequested)
    {
        try
        {
            pass(spin, idleTime);
        }
        catch (const std::exception& e)
        {
            reader_.reportIssue(e.what());
        }
        catch (...)
        {
            reader_.reportIssue(s_unknownIssue);
        }
    }

    shielded([&] { listener_.onFeedEngineThreadEnd(owner_); });
    groups_.clear();
}

void MultithreadedFeedEngine::WorkingThread::pass(Time::Timer& spin, unsigned int idleTime)
{
    engine_.passes_.fetch_add(1, std::memory_order_relaxed);
    refresh();
    const std::int64_t now = static_cast<std::int64_t>(clock());
    bool worked = checkDeadlines(now);
    worked = reader_.serveRetries() || worked;
    // An engine holding no feed waits as an idle one does (below): one worker
    // at a time for dataWaitTime, the others until the engine stops.
    if (!groups_.feeds().empty() && !registry_.anyJoined())
    {
        // No socket to wait for: spin, then idle as the listener says.
        if (worked)
            spin.start();
        else if (spin.sinceStart(Time::TimerResolutions::Milliseconds) >= spinBeforeIdleMs_)
        {
            idle(FeedEngineThreadIdle::AfterSpin, idleTime);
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
    const bool spinning = reader_.again()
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
        reader_.reportIssue(("Cannot wait for data on the feeds' sockets. " + getPlatformErrorDetails()).c_str());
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
    else if (!spinning && !groups_.feeds().empty())
        idle(FeedEngineThreadIdle::AfterDataWait, 0);
}

bool MultithreadedFeedEngine::WorkingThread::dispatch(int ready)
{
    // Copied and grouped after the wait: a feed reported ready was joined
    // before its report.
    refresh();
    groups_.newSweep();
    due_.clear();
    for (int i = 0; i < ready; ++i)
    {
        const std::uint64_t key = events_[i].data.u64;
        if (key == Networking::ReadinessSet::wakeKey || key == Networking::ReadinessSet::nudgeKey)
            continue;
        std::uint32_t group = 0;
        Feed* const feed = groups_.byKey(key, group);
        // A report of a feed since disposed of (its slot empty, or used
        // again) is dropped.
        if (feed == nullptr)
            continue;
        // Marked before the lock is tried: see the design note.
        feed->signal();
        if (groups_.markOnce(group))
            due_.push_back(group);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool worked = false;
    // A visit may add to the retry list, never to due_.
    for (std::size_t i = 0; i < due_.size() && !stopRequested(); ++i)
        worked = reader_.serveOrRetry(due_[i]) || worked;
    return worked;
}

bool MultithreadedFeedEngine::WorkingThread::checkDeadlines(std::int64_t now)
{
    bool worked = schedule_.check(now, groups_.feeds(), groups_, timed_);
    if (timed_.empty())
        return worked;
    // Visited as a report would be: a channel held by another worker is left
    // to it through the mark, and it decides as its visit ends.
    for (std::uint32_t group : timed_)
        groups_.member(groups_[group], 0).signal();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (std::size_t i = 0; i < timed_.size() && !stopRequested(); ++i)
        worked = reader_.serveOrRetry(timed_[i]) || worked;
    return worked;
}

MultithreadedFeedEngine::MultithreadedFeedEngine(
    const FeedEngineSettings& settings, FeedEngineListener* listener, FeedEngine& owner)
    : settings_(settings)
    , listener_(listener != nullptr ? *listener : defaultListener())
    , owner_(owner)
    // One readiness set a worker; without workers, one that nobody waits on.
    , registry_(std::max<std::size_t>(settings.threadCount, 1))
    , workerToken_(std::make_shared<const char>('w'))
{
    workers_.reserve(settings_.threadCount);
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
        std::vector<std::shared_ptr<Feed>> items = registry_.takeAll();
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
        for (std::size_t i = 0; i < registry_.setCount(); ++i)
            registry_.set(i).wakeAll();
    for (const std::shared_ptr<WorkingThread>& worker : workers_)
        worker->awaitStop();
}

MulticastFeed& MultithreadedFeedEngine::construct()
{
    return registry_.add([&](std::uint64_t key) {
        return std::make_shared<Feed>(registry_, schedule_, key, settings_.socketBufferSize, *settings_.watch);
    });
}

void MultithreadedFeedEngine::dispose(MulticastFeed& feed)
{
    registry_.remove(static_cast<const Feed&>(feed));
}

void MultithreadedFeedEngine::info(std::string& out) const
{
    out += "[type=Quarn Multi-threaded with NonBlocking Sockets,maxFeedCount=";
    out += std::to_string(maxFeedCount);
    out += ']';
    toStr(out, settings_);
    out += ']';
}

std::size_t MultithreadedFeedEngine::feedCount() const
{
    return registry_.count();
}

std::size_t MultithreadedFeedEngine::feedsReleasedNotGone() const
{
    return registry_.released();
}

}
