#include "system/ThreadedMulticastReceiver.h"

#include "system/DatagramBatch.h"
#include "system/EventFdLock.h"
#include "system/FeedSchedule.h"
#include "system/InterthreadMessagePool.h"
#include "system/MulticastClient.h"
#include "system/ReadinessSet.h"
#include "system/ReceiverControl.h"
#include "system/SystemException.h"
#include "system/Thread.h"
#include "system/ThreadedMulticastReceiverFeedHandle.h"
#include "system/UnicastClient.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <sys/socket.h>

namespace Quarn
{
namespace Networking
{

namespace
{

const char* const s_waitFailed = "::select failed for multicast channel";
const char* const s_receiveFailed = "Cannot receive data";

// Messages made and reserved before the first datagram.
constexpr std::size_t s_warmUpCount = 1000;
// Allocations per refill before the pool trims its cache.
constexpr std::size_t s_poolTrimLimit = 256;
// Ready descriptors one wait hands out at most; more wait for the next one.
constexpr int s_readyCapacity = 128;
// The most batches read from one socket before its wake-up in one pass.
constexpr std::size_t s_batchesBeforeWakeUp = 64;

}

// A feed and its schedule read "no time-out" as the receiver's getters give it.
static_assert(ReceiverFeed::noTimeout == ThreadedMulticastReceiver::noValue_);

void IThreadedMulticastReceiverListener::onDataReceived(System::pool_ptr<RawMessage>&, const ACE_INET_Addr&) { }

void IThreadedMulticastReceiverListener::onBatchBegin() { }

void IThreadedMulticastReceiverListener::onBatchEnd() { }

void IThreadedMulticastReceiverListener::onDrop() { }

void IThreadedMulticastReceiverListener::onError(const char*) { }

void IThreadedMulticastReceiverListener::onDatagramTooLong(std::size_t, std::size_t) { }

void IThreadedMulticastReceiverListener::onWakeUp() { }

namespace
{

// What both kinds of feed share: a client of their kind and its buffer size.
// The client is a member, so its socket is closed (the group left) before the
// base's destructor tells the listener of the drop.
template <typename Client> class ClientFeedHandle : public ThreadedMulticastReceiver::FeedHandle
{
public:
    template <typename... ClientArguments>
    ClientFeedHandle(IThreadedMulticastReceiverListener& feedListener, const char* feedAddress, int feedPort,
        std::size_t timeoutMs, ClientArguments... clientArguments)
        : ReceiverFeed(feedListener, feedAddress, feedPort, timeoutMs)
        , client(clientArguments...)
    {
    }

    void setReceiveBufferSize(std::size_t size, bool throwOnError) override
    {
        client.setBufferSize(size, throwOnError);
    }

    std::size_t getReceiveBufferSize() const override { return client.getBufferSize(); }

    Client client;
};

class MulticastFeedHandleInternal final : public ClientFeedHandle<MulticastClient>
{
public:
    MulticastFeedHandleInternal(
        IThreadedMulticastReceiverListener& feedListener, const char* feedAddress, int feedPort, std::size_t timeoutMs)
        : ClientFeedHandle(feedListener, feedAddress, feedPort, timeoutMs, MulticastJoinOptions::BindToGroupAddress,
            MulticastClientWording::Ice)
    {
        reportsSenders = true;
    }

    ssize_t send(const unsigned char* data, std::size_t size, const ACE_Addr& to) override
    {
        return client.sendTo(data, size, to);
    }
};

class UnicastFeedHandleInternal final : public ClientFeedHandle<UnicastClient>
{
public:
    UnicastFeedHandleInternal(
        IThreadedMulticastReceiverListener& feedListener, const char* feedAddress, int feedPort, std::size_t timeoutMs)
        : ClientFeedHandle(feedListener, feedAddress, feedPort, timeoutMs)
    {
    }

    ssize_t send(const unsigned char* data, std::size_t size, const ACE_Addr&) override
    {
        return client.send(data, size);
    }
};

using FeedPointer = std::shared_ptr<ThreadedMulticastReceiver::FeedHandle>;

}

// The duty cycle: a pass runs what the schedule (FeedSchedule) has due,
// waits on the readiness set until the next due time, then reads the ready
// feeds in turns. Other threads change the feeds through ReceiverControl.
class ThreadedMulticastReceiver::Impl : public System::Thread
{
public:
    Impl(std::size_t maxMessageSize, bool threaded, const std::set<int>& cpus)
        : System::Thread("ThreadedMulticastReceiver thread", "McastReceiver")
        , threaded_(threaded)
        , maxMessageSize_(maxMessageSize)
        , cpus_(cpus)
        , pool_(s_poolTrimLimit)
    {
        readiness_.addLevelTriggered(event_.descriptor(), 0, false);
        ready_.reserve(s_readyCapacity);
        full_.reserve(s_readyCapacity);
        warmUp();
    }

    ~Impl() override
    {
        for (System::pool_ptr<RawMessage>& slot : slots_)
            slot.free();
        // Feeds joined after the last pass never became active; their
        // listeners learn of the end here.
        joined_.clear();
    }

    void startThread()
    {
        if (!threaded_)
            return;
        start(Callback());
        control_.started();
    }

    // Ends the thread (threaded mode) and releases every feed.
    void shutdown()
    {
        if (!control_.threadRunning())
        {
            releaseAll();
            return;
        }
        control_.stop([this] { releaseAll(); });
        join();
        control_.stopped();
    }

    // Runs change() on the feeds: at once in direct mode; in threaded mode
    // with the receiving thread parked (ReceiverControl).
    template <typename Change> auto control(Change&& change) -> decltype(change())
    {
        return control_.change(std::forward<Change>(change));
    }

    // Runs read() under the control lock in threaded mode.
    template <typename Read> auto inspect(Read&& read) const -> decltype(read())
    {
        return control_.inspect(std::forward<Read>(read));
    }

    template <typename Handle> FeedHandle* add(std::shared_ptr<Handle> feed)
    {
        FeedHandle* handle = feed.get();
        // Watched from now on; the wait that sees it first comes after the
        // feed is listed (the receiving thread is parked, or this is the
        // stepping thread). Should the watch fail, the handle dies here.
        readiness_.addLevelTriggered(handle->descriptor, reinterpret_cast<std::uintptr_t>(handle), true);
        handle->watched = true;
        handle->serial = ++joins_;
        schedule_.scheduleSilence(*handle);
        // In direct mode a listener may join from a callback while the pass
        // walks the active list: the feed waits in a list of its own until
        // the next pass.
        (control_.threadRunning() ? active_ : joined_).push_back(std::move(feed));
        return handle;
    }

    void drop(FeedHandle* feed)
    {
        if (feed == nullptr)
            return;
        if (!control_.threadRunning())
        {
            // Only a feed still listed may be touched: a handle released by an
            // earlier pass is gone. A second drop must not report a second
            // onDrop.
            if ((!contains(active_, feed) && !contains(joined_, feed)) || feed->dropped)
                return;
            feed->dropped = true;
            try
            {
                feed->listener.onDrop();
            }
            catch (...)
            {
            }
            dropped_.push_back(feed);
            return;
        }
        control(
            [&]
            {
                const auto found = std::find_if(
                    active_.begin(), active_.end(), [feed](const FeedPointer& entry) { return entry.get() == feed; });
                if (found == active_.end())
                    return;
                forget(**found);
                FeedPointer released = std::move(*found);
                active_.erase(found);
            });
    }

    void dropAll()
    {
        if (!control_.threadRunning())
        {
            dropAll_.store(true, std::memory_order_release);
            event_.signal();
            return;
        }
        control([this] { releaseAll(); });
    }

    void step()
    {
        if (control_.threadRunning())
            throw System::SystemException("Step cannot be called if internal receiving thread started", EPERM);
        const std::uint64_t now = receiverMonotonicMs();
        for (FeedPointer& feed : joined_)
            active_.push_back(std::move(feed));
        joined_.clear();
        for (FeedHandle* feed : dropped_)
        {
            const auto found = std::find_if(
                active_.begin(), active_.end(), [feed](const FeedPointer& entry) { return entry.get() == feed; });
            if (found != active_.end())
            {
                forget(**found);
                FeedPointer released = std::move(*found);
                active_.erase(found);
            }
        }
        dropped_.clear();
        pass(now);
    }

    // The feed's new time-out, checked from its last delivery on.
    void setTimeout(FeedHandle& feed, std::size_t timeoutMs)
    {
        feed.timeout = timeoutMs;
        schedule_.scheduleSilence(feed);
    }

    std::size_t defaultTimeoutMs_ = noValue_;
    std::size_t defaultBufferSize_ = 0x1FFFF;

protected:
    void run() override
    {
        System::Thread::setAffinity(cpus_);
        control_.serve([this] { pass(receiverMonotonicMs()); });
    }

private:
    static bool contains(const std::vector<FeedPointer>& feeds, const FeedHandle* feed)
    {
        return std::any_of(
            feeds.begin(), feeds.end(), [feed](const FeedPointer& entry) { return entry.get() == feed; });
    }

    void warmUp()
    {
        std::vector<System::pool_ptr<RawMessage>> messages;
        messages.reserve(s_warmUpCount);
        for (std::size_t i = 0; i < s_warmUpCount; ++i)
        {
            messages.push_back(pool_.allocate());
            messages.back()->buffer.reserve(maxMessageSize_);
        }
        for (auto& message : messages)
            message.free();
        fillSlots();
    }

    // Makes the slots the last batch used ready again: a message for those
    // whose message a listener took, the buffer of each (a listener may
    // have grown it).
    void fillSlots()
    {
        for (; used_ != 0; --used_)
        {
            const std::size_t i = used_ - 1;
            System::pool_ptr<RawMessage>& slot = slots_[i];
            if (slot.empty())
            {
                slot = pool_.allocate();
                slot->buffer.reserve(maxMessageSize_);
            }
            batch_.setBuffer(i, slot->buffer.data(), slot->buffer.capacity());
        }
    }

    // Before a wake-up: reads the feed's socket until a batch comes back
    // short. True when it did; false when the feed was dropped meanwhile, or
    // when it is still full after s_batchesBeforeWakeUp batches (a flood),
    // in which case the wake-up moves to the next pass, which reads again
    // first, and the other feeds get their turn.
    bool readUntilEmpty(FeedHandle& feed, std::uint64_t now)
    {
        for (std::size_t batches = 0; !feed.dropped; ++batches)
        {
            if (batches == s_batchesBeforeWakeUp)
            {
                schedule_.wakeAt(feed, now + 1);
                return false;
            }
            if (!readBatch(feed))
                return !feed.dropped;
        }
        return false;
    }

    // Whether a datagram waits in the feed's socket: looked at, not read.
    // A failed look (an error queued on the socket) counts as none: the wait
    // reports the error.
    static bool holdsDatagram(const FeedHandle& feed) noexcept
    {
        unsigned char first = 0;
        return ::recv(feed.descriptor, &first, sizeof first, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }

    // Reads one batch of a feed and hands each datagram to the listener in
    // order. True when the batch came back full, so that more may be queued.
    // A read that fails is reported to the listener (a signal only cuts it
    // short); what is queued waits for the next pass.
    bool readBatch(FeedHandle& feed)
    {
        fillSlots();
        const int received = batch_.receive(feed.descriptor, DatagramBatch::capacity);
        if (received < 0 && errno != EINTR)
            reportReceiverError(feed.listener, System::SystemException(s_receiveFailed, errno).what());
        if (received <= 0)
            return false;
        const std::size_t count = static_cast<std::size_t>(received);
        used_ = count;
        feed.lastActivity = receiverMonotonicMs();
        notify(feed, &IThreadedMulticastReceiverListener::onBatchBegin);
        for (std::size_t i = 0; i < count && !feed.dropped; ++i)
        {
            if (feed.reportsSenders)
            {
                const sockaddr_in& sender = batch_.sender(i);
                from_.set(&sender, static_cast<int>(sizeof sender));
            }
            feed.deliver(slots_[i], batch_.length(i), feed.reportsSenders ? from_ : unknownSender_);
        }
        // A listener told of its feed's drop hears nothing more of it.
        if (feed.dropped)
            return false;
        notify(feed, &IThreadedMulticastReceiverListener::onBatchEnd);
        return count == DatagramBatch::capacity;
    }

    static void notify(FeedHandle& feed, void (IThreadedMulticastReceiverListener::*event)()) noexcept
    {
        try
        {
            (feed.listener.*event)();
        }
        catch (...)
        {
        }
    }

    // Releases every active feed; each handle's destructor tells its listener.
    void releaseAll()
    {
        for (const FeedPointer& feed : active_)
            if (feed->watched)
                readiness_.remove(feed->descriptor);
        schedule_.clear();
        std::vector<FeedPointer> released;
        released.swap(active_);
        released.clear();
        // Keeps the list's storage for the feeds to come.
        active_.swap(released);
    }

public:
    void wakeAt(FeedHandle& feed, std::uint64_t due) { schedule_.wakeAt(feed, due); }

private:
    // Takes a feed about to be released out of the readiness set and the
    // schedule, so that neither hands out its address again.
    void forget(FeedHandle& feed)
    {
        if (feed.watched)
            readiness_.remove(feed.descriptor);
        feed.watched = false;
        schedule_.forget(feed);
    }

    // Runs the silence checks and wake-ups due by now (monotonic ms),
    // earliest first, and returns when the next one is due
    // (FeedSchedule::never: none). A feed still silent for its time-out hears
    // onInactivity unless a datagram waits in its socket; a feed due for its
    // wake-up hears onWakeUp once its socket has been read until empty.
    std::uint64_t runDue(std::uint64_t now)
    {
        FeedSchedule::Due due;
        while (schedule_.takeDue(now, due))
        {
            FeedHandle& feed = *due.feed;
            if (due.wakeUp)
            {
                // Decide after looking: what the feed decides at its idle
                // call (a wait that ran out) it decides on everything its
                // socket held by then.
                if (readUntilEmpty(feed, now))
                    notify(feed, &IThreadedMulticastReceiverListener::onWakeUp);
                continue;
            }
            // Decide after looking, silence too: a feed whose socket holds a
            // datagram was not silent, only not read yet (the thread was held
            // in another callback). No report then, and no idle call that
            // would decide without what waits: the wait hands the datagram
            // out, and a wake-up due reads it first.
            if (!holdsDatagram(feed))
            {
                try
                {
                    feed.listener.onInactivity(static_cast<unsigned long>(due.elapsedMs));
                }
                catch (...)
                {
                }
            }
            schedule_.afterSilence(due, now);
        }
        return schedule_.nextDue();
    }

    // One receive pass; now is monotonic ms. The due silence checks run
    // first, then one wait until the next is due (or data, or the wake-up
    // event), then the ready feeds are read.
    void pass(std::uint64_t now)
    {
        // The mode is told by threaded_, fixed before the thread starts: the
        // receiving thread must not read control_.threadRunning(), which its creator
        // sets once start() has returned.
        if (!threaded_ && dropAll_.load(std::memory_order_acquire))
        {
            releaseAll();
            return;
        }
        const std::uint64_t due = runDue(now);
        if (!threaded_ && dropAll_.load(std::memory_order_acquire))
        {
            releaseAll();
            return;
        }
        int waitMs = -1;
        if (due != FeedSchedule::never)
        {
            const std::uint64_t later = receiverMonotonicMs();
            waitMs = due <= later ? 0 : static_cast<int>(std::min<std::uint64_t>(due - later, INT_MAX));
        }
        const int ready = readiness_.wait(readyEvents_, s_readyCapacity, waitMs);
        const int error = errno;
        if (!threaded_ && dropAll_.load(std::memory_order_acquire))
        {
            releaseAll();
            return;
        }
        if (ready < 0)
        {
            // A signal only cut the wait short; anything else leaves the
            // feeds unwatched, which each listener must hear of. No read:
            // without a verdict on the sockets a read could wait forever.
            if (error != EINTR)
                for (const FeedPointer& feed : active_)
                    reportReceiverError(feed->listener, s_waitFailed);
            return;
        }

        // Every feed the wait handed out is still listed: feeds leave the
        // lists only between passes (direct mode) or while the thread is
        // parked (threaded mode), and leave the readiness set with them.
        full_.clear();
        ready_.clear();
        bool woken = false;
        for (int i = 0; i < ready; ++i)
        {
            void* const tag = reinterpret_cast<void*>(static_cast<std::uintptr_t>(readyEvents_[i].data.u64));
            if (tag == nullptr)
            {
                woken = true;
                continue;
            }
            FeedHandle* feed = static_cast<FeedHandle*>(tag);
            feed->readyEvents = readyEvents_[i].events;
            ready_.push_back(feed);
        }
        // In join order, as a scan of every feed would read them; only the
        // ready ones are sorted.
        std::sort(ready_.begin(), ready_.end(),
            [](const FeedHandle* left, const FeedHandle* right) { return left->serial < right->serial; });
        for (FeedHandle* feed : ready_)
        {
            const std::uint32_t events = feed->readyEvents;
            // A feed dropped during this pass (from a callback) hears no more.
            if (feed->dropped)
                continue;
            if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && readBatch(*feed))
                full_.push_back(feed);
            if ((events & EPOLLPRI) != 0)
                reportReceiverError(feed->listener, s_waitFailed);
        }
        // Feeds with more queued are read in turns, a batch each per round.
        for (std::size_t round = 1; round < maxBatchesPerVisit && !full_.empty(); ++round)
        {
            std::size_t stillFull = 0;
            for (FeedHandle* feed : full_)
            {
                if (!feed->dropped && readBatch(*feed))
                    full_[stillFull++] = feed;
            }
            full_.resize(stillFull);
        }
        if (woken)
            event_.reset();
    }

    // Signalled to end a waiting poll.
    System::EventFdLock event_;
    // Serialises the other threads' changes with the receiving thread
    // (threaded mode).
    ReceiverControl control_ {event_};
    // The feeds received, in join order.
    std::vector<FeedPointer> active_;
    // Direct mode: feeds joined since the last pass.
    std::vector<FeedPointer> joined_;
    // Direct mode: feeds dropped since the last pass (not owning).
    std::vector<FeedHandle*> dropped_;
    // Direct mode: set by dropAll() on any thread, read by the stepping
    // thread.
    std::atomic<bool> dropAll_ {false};
    const bool threaded_;
    const std::size_t maxMessageSize_;
    const std::set<int> cpus_;
    // The descriptors of every listed feed and the wake-up event (tag null),
    // kept between waits.
    ReadinessSet readiness_;
    // What the last wait handed out.
    epoll_event readyEvents_[s_readyCapacity];
    // The feeds' silence checks and wake-ups.
    FeedSchedule schedule_;
    // Feeds of the pass whose last batch came back full.
    std::vector<FeedHandle*> full_;
    // Feeds the last wait handed out, in join order.
    std::vector<FeedHandle*> ready_;
    // Feeds joined so far (their serials).
    std::uint64_t joins_ = 0;
    System::SafeInterthreadMessagePool<RawMessage> pool_;
    // The messages the next batch is read into, one per datagram.
    System::pool_ptr<RawMessage> slots_[DatagramBatch::capacity];
    // Slots 0 .. used_-1 served the last batch and are set up again before
    // the next.
    std::size_t used_ = DatagramBatch::capacity;
    DatagramBatch batch_ {true};
    // The sender handed to the listener: of the datagram delivered, or a
    // default address for a unicast feed.
    ACE_INET_Addr from_;
    const ACE_INET_Addr unknownSender_;
};

ThreadedMulticastReceiver::ThreadedMulticastReceiver(std::size_t maxMessageSize)
    : ThreadedMulticastReceiver(maxMessageSize, true, std::set<int>())
{
}

ThreadedMulticastReceiver::ThreadedMulticastReceiver(std::size_t maxMessageSize, bool threaded)
    : ThreadedMulticastReceiver(maxMessageSize, threaded, std::set<int>())
{
}

ThreadedMulticastReceiver::ThreadedMulticastReceiver(
    std::size_t maxMessageSize, bool threaded, const std::set<int>& cpus)
    : impl_(new Impl(maxMessageSize, threaded, cpus))
{
    impl_->startThread();
}

ThreadedMulticastReceiver::~ThreadedMulticastReceiver()
{
    impl_->shutdown();
}

ThreadedMulticastReceiver::FeedHandle* ThreadedMulticastReceiver::join(
    const char* ip, int port, const std::vector<std::string>& interfaces, IThreadedMulticastReceiverListener& listener)
{
    if (ip == nullptr)
        throw System::SystemException("ThreadedMulticastReceiver::join. Null IP has received", EINVAL);
    return impl_->control(
        [&]
        {
            // Should the join fail, the handle dies here and tells the listener.
            auto feed = std::make_shared<MulticastFeedHandleInternal>(listener, ip, port, impl_->defaultTimeoutMs_);
            if (interfaces.empty())
                feed->client.join(ip, port);
            else
                feed->client.join(ip, port, interfaces);
            feed->descriptor = feed->client.handle();
            feed->client.setBufferSize(impl_->defaultBufferSize_, true);
            return impl_->add(std::move(feed));
        });
}

ThreadedMulticastReceiver::FeedHandle* ThreadedMulticastReceiver::joinUnicast(
    const char* ip, int port, IThreadedMulticastReceiverListener& listener)
{
    if (ip == nullptr)
        throw System::SystemException("ThreadedMulticastReceiver::join. Null IP has received", EINVAL);
    return impl_->control(
        [&]
        {
            auto feed = std::make_shared<UnicastFeedHandleInternal>(listener, ip, port, impl_->defaultTimeoutMs_);
            feed->client.open(ip, port);
            feed->descriptor = feed->client.handle();
            feed->client.setBufferSize(impl_->defaultBufferSize_, true);
            return impl_->add(std::move(feed));
        });
}

void ThreadedMulticastReceiver::drop(FeedHandle* feed)
{
    impl_->drop(feed);
}

void ThreadedMulticastReceiver::dropAll()
{
    impl_->dropAll();
}

void ThreadedMulticastReceiver::step()
{
    impl_->step();
}

void ThreadedMulticastReceiver::setDefaultBufferSize(std::size_t size)
{
    impl_->inspect([&] { impl_->defaultBufferSize_ = size; });
}

std::size_t ThreadedMulticastReceiver::getDefaultBufferSize() const
{
    return impl_->inspect([&] { return impl_->defaultBufferSize_; });
}

void ThreadedMulticastReceiver::setDefaultTimeout(std::size_t timeoutMs)
{
    impl_->inspect([&] { impl_->defaultTimeoutMs_ = timeoutMs; });
}

std::size_t ThreadedMulticastReceiver::getDefaultTimeout() const
{
    return impl_->inspect([&] { return impl_->defaultTimeoutMs_; });
}

void ThreadedMulticastReceiver::setBufferSize(FeedHandle* feed, std::size_t size, bool throwOnError)
{
    if (feed == nullptr)
        throw System::SystemException("ThreadedMulticastReceiver::setBufferSize. Null feed has been received", EINVAL);
    impl_->control([&] { feed->setReceiveBufferSize(size, throwOnError); });
}

std::size_t ThreadedMulticastReceiver::getBufferSize(FeedHandle* feed) const
{
    if (feed == nullptr)
        return noValue_;
    return impl_->inspect([&] { return feed->getReceiveBufferSize(); });
}

void ThreadedMulticastReceiver::setTimeout(FeedHandle* feed, std::size_t timeoutMs)
{
    if (feed == nullptr)
        throw System::SystemException("ThreadedMulticastReceiver::setTimeout. Null feed has been received", EINVAL);
    if (impl_->inspect([&] { return feed->timeout; }) == timeoutMs)
        return;
    impl_->control([&] { impl_->setTimeout(*feed, timeoutMs); });
}

std::size_t ThreadedMulticastReceiver::getTimeout(FeedHandle* feed) const
{
    if (feed == nullptr)
        return noValue_;
    return impl_->inspect([&] { return feed->timeout; });
}

void ThreadedMulticastReceiver::wakeAt(FeedHandle* feed, std::uint64_t dueMs)
{
    if (feed == nullptr)
        return;
    impl_->wakeAt(*feed, dueMs);
}

std::uint64_t ThreadedMulticastReceiver::monotonicNowMs() noexcept
{
    return receiverMonotonicMs();
}

ssize_t sendTo(
    ThreadedMulticastReceiver::FeedHandle* feed, const unsigned char* data, std::size_t size, const ACE_Addr& to)
{
    if (feed == nullptr)
        throw System::SystemException("ThreadedMulticastReceiver::sendTo. Null feed has been received", EINVAL);
    return feed->send(data, size, to);
}

}
}
