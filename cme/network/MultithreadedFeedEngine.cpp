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
#include <set>
#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

const char* const s_unknownIssue = "Unknown issue occurred. ";
// A worker that finds no feed at all sleeps this long per pass.
constexpr int s_emptyRegistrySleepMs = 10;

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

unsigned int defaultIdleTime(std::uint32_t dataWaitTime, std::uint32_t spinBeforeIdleTime) noexcept
{
    if (dataWaitTime > spinBeforeIdleTime)
        return (dataWaitTime - spinBeforeIdleTime) / 2 + 1;
    return spinBeforeIdleTime + 1;
}

// One worker. Its passes are described in the design note of the header.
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

    explicit WorkingThread(MultithreadedFeedEngine& engine)
        : System::Thread("FeedEngineWorkingThread")
        , registry_(engine.registry_)
        , eventPort_(engine.eventPort_)
        , dataWaitTime_(engine.settings_.dataWaitTime)
        , spinBeforeIdleTime_(engine.settings_.spinBeforeIdleTime)
        , listener_(engine.listener_)
        , owner_(engine.owner_)
        , cpus_(engine.settings_.threadAffinity.begin(), engine.settings_.threadAffinity.end())
    {
        feeds_.reserve(maxFeedCount);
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

    // The worker notices the request at the start of its next pass.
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
    void run() override;
    // One pass; true when it did work. waited: whether this worker waited on
    // the socket set.
    bool pass(bool& waited);
    bool shareSocketSet(bool& waited) noexcept;
    bool readFeeds();
    // The feed's receiver with its lock taken; null, with nothing held, when
    // the feed is no longer connected or the receiver is busy.
    SharedReceiver* lockReceiver(Feed& feed);
    // Reads one batch of a feed this worker holds (Reading) and hands it to
    // the receiver, giving the socket back first. True when the batch was
    // full, so that more may be queued.
    bool receive(Feed& feed, SharedReceiver& receiver);
    void reportIssue(const char* text) noexcept
    {
        shielded([&] { listener_.onFeedEngineThreadIssue(owner_, text); });
    }
    void idle(FeedEngineThreadIdle::Reason reason, unsigned int idleTime)
    {
        shielded([&] { listener_.onFeedEngineThreadIdle(owner_, reason, idleTime); });
        if (idleTime != 0)
            System::Thread::sleep(toMilliseconds(idleTime));
    }

    // Written by the engine's thread (launch, requestStop, awaitStop); read
    // by the worker at the start of every pass.
    std::atomic<std::int32_t> state_ {State::NotStarted};
    // The engine's thread only.
    bool stopping_ = false;
    Feeds& registry_;
    FeedEventPort& eventPort_;
    const std::uint32_t dataWaitTime_;
    const std::uint32_t spinBeforeIdleTime_;
    FeedEngineListener& listener_;
    const FeedEngine& owner_;
    const std::set<int> cpus_;
    // The registry as this pass sees it; its storage is kept between passes.
    std::vector<std::shared_ptr<Feed>> feeds_;
    // The feeds of the pass that may hold more datagrams (of feeds_).
    Feed* full_[maxFeedCount];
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

    const unsigned int idleTime = defaultIdleTime(dataWaitTime_, spinBeforeIdleTime_);
    Time::Timer spin;
    while (state_.load(std::memory_order_acquire) != State::StopRequested)
    {
        try
        {
            bool waited = false;
            const bool worked = pass(waited);
            // Feeds disposed of meanwhile go now, not at the next pass.
            feeds_.clear();
            if (worked)
            {
                spin.start();
            }
            else if (waited)
            {
                idle(FeedEngineThreadIdle::AfterDataWait, 0);
                spin.start();
            }
            else if (spin.sinceStart(Time::TimerResolutions::Milliseconds) >= spinBeforeIdleTime_)
            {
                idle(FeedEngineThreadIdle::AfterSpin, idleTime);
                spin.start();
            }
        }
        catch (const std::exception& e)
        {
            feeds_.clear();
            reportIssue(e.what());
        }
        catch (...)
        {
            feeds_.clear();
            reportIssue(s_unknownIssue);
        }
    }

    shielded([&] { listener_.onFeedEngineThreadEnd(owner_); });
    feeds_.clear();
}

bool MultithreadedFeedEngine::WorkingThread::pass(bool& waited)
{
    {
        Concurrency::MutexHold hold(registry_.mutex);
        feeds_.assign(registry_.items.begin(), registry_.items.end());
    }
    if (feeds_.empty())
    {
        // Counts as work: the sleep stands in for the idle time.
        System::Thread::sleep(s_emptyRegistrySleepMs);
        return true;
    }
    const bool shared = shareSocketSet(waited);
    const bool read = readFeeds();
    return shared || read;
}

bool MultithreadedFeedEngine::WorkingThread::shareSocketSet(bool& waited) noexcept
{
    FeedEventPort& port = eventPort_;
    std::int32_t expected = 0;
    if (port.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
    {
        port.feeds.clear();
        port.entries.clear();
        for (const std::shared_ptr<Feed>& feed : feeds_)
        {
            if (port.feeds.size() == maxFeedCount)
                break;
            if (feed->connectionState() == MulticastFeedConnectionState::Connected
                && feed->claim(Feed::IoState::Idle, Feed::IoState::InSet))
            {
                port.feeds.push_back(feed.get());
                port.entries.push_back(pollfd {feed->handle(), POLLIN, 0});
            }
        }
        port.state.store(port.feeds.empty() ? 0 : 2, std::memory_order_release);
    }

    expected = 2;
    if (port.state.compare_exchange_strong(expected, 3, std::memory_order_acq_rel))
    {
        // The outcome is read from the entries: an interrupted or failed
        // wait leaves them clear, and nothing is read in this pass.
        ::poll(port.entries.data(), port.entries.size(), toMilliseconds(dataWaitTime_));
        port.state.store(4, std::memory_order_release);
        waited = true;
    }

    bool readable = false;
    for (;;)
    {
        expected = 4;
        if (!port.state.compare_exchange_strong(expected, 5, std::memory_order_acq_rel))
            break;
        Feed* feed = port.feeds.back();
        // Anything the poll reported (an error too) is for the read to find.
        const bool ready = port.entries.back().revents != 0;
        port.feeds.pop_back();
        port.entries.pop_back();
        port.state.store(port.feeds.empty() ? 0 : 4, std::memory_order_release);
        feed->claim(Feed::IoState::InSet, ready ? Feed::IoState::Readable : Feed::IoState::Idle);
        readable = readable || ready;
    }
    return readable;
}

SharedReceiver* MultithreadedFeedEngine::WorkingThread::lockReceiver(Feed& feed)
{
    // The receiver is the channel's: once the feed is disconnected the
    // channel may be gone. Once its lock is held the channel waits for it,
    // so the visit ends there, before anything is delivered (a receiver may
    // disconnect the feed that delivers to it).
    if (!feed.beginVisit())
        return nullptr;
    SharedReceiver& receiver = *feed.receiver;
    const bool acquired = receiver.tryAcquire();
    feed.endVisit();
    return acquired ? &receiver : nullptr;
}

bool MultithreadedFeedEngine::WorkingThread::readFeeds()
{
    bool worked = false;
    // Read once, for every heartbeat check of the pass.
    std::uint64_t now = 0;
    bool timed = false;
    // Feeds whose last batch came back full: they may hold more.
    std::size_t fullCount = 0;
    for (const std::shared_ptr<Feed>& pointer : feeds_)
    {
        Feed& feed = *pointer;
        SharedReceiver* const locked = lockReceiver(feed);
        if (locked == nullptr)
            continue;
        SharedReceiver& receiver = *locked;
        ReceiverHold hold(receiver);
        if (feed.claim(Feed::IoState::Readable, Feed::IoState::Reading))
        {
            worked = true;
            if (receive(feed, receiver))
                full_[fullCount++] = &feed;
            continue;
        }
        if (feed.heartbeat <= 0)
            continue;
        if (!timed)
        {
            now = feed.watch().now().ticks();
            timed = true;
        }
        // Signed: a watch that stepped back shows no silence.
        const std::int64_t silence = static_cast<std::int64_t>(now - feed.lastActivity());
        if (silence > feed.heartbeat)
        {
            feed.setLastActivity(now);
            shielded([&] { receiver.onTimeout(feed); });
            worked = true;
        }
    }
    // Feeds with more queued are read in turns, a batch each per round, so
    // that the copies of A and B reach their receiver side by side: one
    // feed read far ahead of its twin would make the receiver give up on a
    // packet whose copy waits in the other socket.
    for (std::size_t round = 1; round < maxBatchesPerVisit && fullCount != 0; ++round)
    {
        std::size_t stillFull = 0;
        for (std::size_t i = 0; i < fullCount; ++i)
        {
            Feed& feed = *full_[i];
            SharedReceiver* const receiver = lockReceiver(feed);
            if (receiver == nullptr)
                continue;
            ReceiverHold hold(*receiver);
            // Another worker may have taken the socket into its set meanwhile,
            // or a receiver disconnected the feed.
            if (feed.claim(Feed::IoState::Idle, Feed::IoState::Reading) && receive(feed, *receiver))
                full_[stillFull++] = &feed;
        }
        fullCount = stillFull;
    }
    return worked;
}

bool MultithreadedFeedEngine::WorkingThread::receive(Feed& feed, SharedReceiver& receiver)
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
            return false;
        errno = error;
        std::string text = "Cannot receive data. ";
        text += getPlatformErrorDetails();
        shielded([&] { receiver.onFailure(feed, text.c_str()); });
        return false;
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
    return own && count == capacity;
}

MultithreadedFeedEngine::Feeds::Feeds()
{
    items.reserve(maxFeedCount);
}

MultithreadedFeedEngine::FeedEventPort::FeedEventPort()
{
    feeds.reserve(maxFeedCount);
    entries.reserve(maxFeedCount);
}

MultithreadedFeedEngine::MultithreadedFeedEngine(
    const FeedEngineSettings& settings, FeedEngineListener* listener, FeedEngine& owner)
    : settings_(settings)
    , listener_(listener != nullptr ? *listener : defaultListener())
    , owner_(owner)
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
            auto worker = std::make_shared<WorkingThread>(*this);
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
    for (const std::shared_ptr<WorkingThread>& worker : workers_)
        worker->awaitStop();
}

MulticastFeed& MultithreadedFeedEngine::construct()
{
    auto feed = std::make_shared<Feed>(*settings_.watch, settings_.socketBufferSize);
    Concurrency::MutexHold hold(registry_.mutex);
    if (registry_.items.size() >= maxFeedCount)
        throw std::runtime_error("Cannot construct a new feed because feed engine reached its capacity limits "
                                 "[maxFeedCount="
            + std::to_string(maxFeedCount) + "]. ");
    registry_.items.push_back(feed);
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
    }
    // The feed goes here unless a worker still holds it for its pass, out of
    // the registry's mutex in either case.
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

std::size_t MultithreadedFeedEngine::feedCount() const
{
    Concurrency::MutexHold hold(registry_.mutex);
    return registry_.items.size();
}

MultithreadedFeedEngine::Feed::Feed(WatchService& watch, std::uint32_t socketBufferSize)
    : client_(Networking::MulticastJoinOptions::BindToGroupAddress, Networking::MulticastClientWording::Cme)
    , socketBufferSize_(socketBufferSize)
    , watch_(watch)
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
    }
    catch (...)
    {
        client_.drop();
        throw;
    }
    lastActivity_.store(watch_.now().ticks(), std::memory_order_relaxed);
    ioState_.store(IoState::Idle, std::memory_order_release);
}

void MultithreadedFeedEngine::Feed::drop()
{
    for (;;)
    {
        if (claim(IoState::Idle, IoState::OutOfService) || claim(IoState::Readable, IoState::OutOfService)
            || ioState() == IoState::OutOfService)
            break;
        // A worker has the socket in its set or is reading it.
        System::Thread::yield();
    }
    // disconnect has made the feed no longer connected: no visit begins now
    // that could go on past this wait.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (visitors_.load(std::memory_order_acquire) != 0)
        System::Thread::yield();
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
