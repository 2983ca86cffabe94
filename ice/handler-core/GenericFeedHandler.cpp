/*
 * Drives a handler through its states on one atomic, either live, where its own thread creates a
 * receiver and steps it, or in replay, where a log player's end signal moves the state. Both kinds
 * of start claim the handler by a compare-exchange from Stopped, so of two concurrent starts one
 * wins and the other throws. A live stop sets stopRequested_, moves to Stopping and drops the
 * receiver's feeds; the loop then sees the flag and run() makes the change to Stopped. The
 * receiver pointer is replaced under receiverMutex_, because stop may use it from another thread.
 */
#include "ice/handler-core/GenericFeedHandler.h"

#include "foundation/UtilException.h"
#include "ice/handler-core/LogPlayer.h"
#include "system/Ace.h"
#include "system/Directory.h"
#include "system/ThreadedMulticastReceiver.h"

#include <exception>
#include <utility>

namespace Quarn
{
namespace HandlerCore
{
namespace MarketData
{

using Logging::LogLevels;

namespace
{

// The handler whose thread is the calling thread, if any.
thread_local const GenericFeedHandler* s_runningHandler = nullptr;

// Marks the calling thread as the handler's for the guard's life.
class RunningHandlerMark
{
public:
    // The variable is per thread, so this marks the calling thread alone; on other threads
    // onHandlerThread() still compares unequal and they may join.
    explicit RunningHandlerMark(const GenericFeedHandler* handler) noexcept { s_runningHandler = handler; }
    ~RunningHandlerMark() { s_runningHandler = nullptr; }
    RunningHandlerMark(const RunningHandlerMark&) = delete;
    RunningHandlerMark& operator=(const RunningHandlerMark&) = delete;
};

}

int GenericFeedHandler::instancesCount_ = 0;
Concurrency::Mutex GenericFeedHandler::initializationLock_;

GenericFeedHandler::GenericFeedHandler(std::uint64_t maxMessageSize, const std::string& name,
    const Logging::LogFacility* parentFacility, const Config& config)
    : LogFacility(name, parentFacility)
    , Thread(name)
    , state_(State::Stopped)
    , affinity_(config.affinity)
    , udpBufferSize_(config.udpBufferSize)
    , defaultTimeoutMs_(config.defaultTimeoutMs)
    , maxMessageSize_(maxMessageSize)
    , logger_(nullptr)
    , logPlayer_(nullptr)
    , replayFinished_(false)
    , stopRequested_(false)
{
    // Counted last, so a member or base that throws during construction leaves no count behind, as
    // the destructor would not run then.
    initialize();
}

GenericFeedHandler::~GenericFeedHandler()
{
    try
    {
        // In a destructor this call resolves to this class's stop, not to a subclass's override.
        // Its exceptions are swallowed so that the rest of the teardown still runs.
        stop(true);
    }
    catch (...)
    {
    }
    // The thread may still be past its change to Stopped.
    if (!onHandlerThread())
        Thread::join();
    // Disconnecting keeps later signals from calling into this object; a call already under way is
    // what the join below waits for.
    replayFinishedConnection_.disconnect();
    // A replay that ended by itself may still be in onLogPlayerStop.
    if (Common::LogPlayer* player = logPlayer_.load(std::memory_order_acquire))
    {
        try
        {
            player->join();
        }
        catch (...)
        {
        }
    }
    // The receiver goes first: its last onDrop calls must find the feeds.
    std::unique_ptr<Networking::ThreadedMulticastReceiver> receiver;
    {
        std::lock_guard<std::mutex> lock(receiverMutex_);
        receiver = std::move(receiver_);
    }
    receiver.reset();
    feeds_.clear();
    finalize();
}

int GenericFeedHandler::initialize()
{
    Concurrency::MutexHold hold(initializationLock_);
    // With two handlers the count goes 1, 2 and back 1, 0: the socket layer is set up at the first
    // step and shut down at the last. The lock is held during the set-up, so a second handler
    // can't return before it is finished.
    if (++instancesCount_ == 1)
        System::Ace::initialize();
    return instancesCount_;
}

void GenericFeedHandler::finalize()
{
    Concurrency::MutexHold hold(initializationLock_);
    if (instancesCount_ > 0 && --instancesCount_ == 0)
        System::Ace::shutdown();
}

bool GenericFeedHandler::onHandlerThread() const noexcept
{
    return s_runningHandler == this;
}

std::string GenericFeedHandler::failureText() const
{
    std::lock_guard<std::mutex> lock(failureMutex_);
    return failureText_;
}

void GenericFeedHandler::setFailure(const std::string& text)
{
    std::lock_guard<std::mutex> lock(failureMutex_);
    failureText_ = text;
}

void GenericFeedHandler::start()
{
    State::Enum expected = State::Stopped;
    if (!state_.compare_exchange_strong(expected, State::Starting, std::memory_order_acq_rel))
        throw Util::Exception("Handler is already started");
    log(msg(LogLevels::Trace) << "Starting");
    // Has to come before the thread's start: cleared later, it could wipe out a stop that arrives
    // once the thread runs.
    stopRequested_.store(false, std::memory_order_seq_cst);
    try
    {
        Thread::start(Thread::Callback());
    }
    catch (...)
    {
        // No thread will ever end this start.
        state_.store(State::Stopped, std::memory_order_release);
        throw;
    }
}

void GenericFeedHandler::run()
{
    RunningHandlerMark mark(this);
    // The exchange is unconditional and also replaces a Stopping set before the thread got here.
    // The stop request is a flag of its own and survives this, so the test below still skips the
    // receiver.
    state_.exchange(State::Started, std::memory_order_acq_rel);
    try
    {
        onStateChanged(State::Started);
        System::Thread::setAffinity(affinity_);
        if (!stopRequested_.load(std::memory_order_seq_cst))
        {
            log(msg(LogLevels::Info) << "Started");
            log(msg(LogLevels::Info) << "Starting receiver in Direct mode");
            std::unique_ptr<Networking::ThreadedMulticastReceiver> receiver;
            {
                std::lock_guard<std::mutex> lock(receiverMutex_);
                receiver = std::move(receiver_);
            }
            receiver.reset();
            // Built and configured in a local pointer first, so stop() can't meet a receiver that
            // is only half set up.
            receiver.reset(new Networking::ThreadedMulticastReceiver(static_cast<std::size_t>(maxMessageSize_), false));
            receiver->setDefaultTimeout(defaultTimeoutMs_);
            if (udpBufferSize_ != 0)
                receiver->setDefaultBufferSize(static_cast<std::size_t>(udpBufferSize_));
            // A stop that finds the receiver drops its feeds; one that came
            // before is seen by the loop.
            {
                std::lock_guard<std::mutex> lock(receiverMutex_);
                receiver_ = std::move(receiver);
            }
            log(msg(LogLevels::Info) << "Receiver started, default timeout " << receiver_->getDefaultTimeout()
                                     << ", default buffer size " << receiver_->getDefaultBufferSize());
            // Needs receiver_ to be published already, because addFeed takes the feeds' receiver
            // from it.
            onPrepareFeeds();
            handlerLoop();
        }
    }
    catch (const std::exception& e)
    {
        const std::string text = e.what();
        log(msg(LogLevels::Error) << "Exception in handlerLoop: " << text);
        setFailure(text);
        // Unless a stop was already requested, this reports Stopping and drops the feeds before
        // the change to Stopped below. It passes false because it runs on the handler's own
        // thread.
        stop(false);
    }
    catch (...)
    {
        log(msg(LogLevels::Error) << "Unknown exception in handlerLoop");
        setFailure("Unknown exception in handlerLoop");
        stop(false);
    }
    // Normal ends and failures both arrive here. The state changes before the hook runs, so
    // another thread can see Stopped while this one is still busy; stop(true) therefore joins even
    // then.
    state_.exchange(State::Stopped, std::memory_order_acq_rel);
    onStateChanged(State::Stopped);
    log(msg(LogLevels::Info) << "Stopped");
}

void GenericFeedHandler::handlerLoop()
{
    // The flag is tested between steps, so a request made during a step takes effect when that
    // step returns. receiver_ is read without the lock because only this thread replaces it while
    // the loop runs.
    while (!stopRequested_.load(std::memory_order_seq_cst))
        receiver_->step();
}

bool GenericFeedHandler::enterStopping()
{
    State::Enum current = state_.load(std::memory_order_acquire);
    while (current != State::Stopped)
    {
        // A failed exchange reloads current. If the thread turns Started into Stopped in between,
        // the loop ends with false and Stopped is not overwritten; a state that is already
        // Stopping counts as success.
        if (state_.compare_exchange_weak(current, State::Stopping, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void GenericFeedHandler::stop(bool wait)
{
    if (state() == State::Stopped)
    {
        // The thread may still be finishing after its change to Stopped.
        if (wait && !onHandlerThread() && logPlayer_.load(std::memory_order_acquire) == nullptr)
            Thread::join();
        return;
    }
    if (Common::LogPlayer* player = logPlayer_.load(std::memory_order_acquire))
    {
        if (state() == State::Stopping)
            return;
        // The state leaves Started before the player is stopped, so an end signal raised by that
        // stop fails its exchange in onLogPlayerStop and the handler stays Stopping.
        if (!enterStopping())
            return;
        onStateChanged(State::Stopping);
        log(msg(LogLevels::Debug) << "Stopping");
        player->stop();
        return;
    }
    // A repeated stop(false) has nothing to add, but a repeated stop(true) goes on, since its
    // caller still has to wait for the thread.
    const bool alreadyRequested = stopRequested_.load(std::memory_order_seq_cst);
    if (alreadyRequested && !wait)
        return;
    if (!alreadyRequested)
        log(msg(LogLevels::Trace) << "Stopping");
    // Set before the feeds are dropped, so a loop that returns from its step after the drop finds
    // the request.
    stopRequested_.store(true, std::memory_order_seq_cst);
    if (enterStopping())
    {
        onStateChanged(State::Stopping);
        log(msg(LogLevels::Debug) << "Stopping receiver");
        std::lock_guard<std::mutex> lock(receiverMutex_);
        if (receiver_)
            receiver_->dropAll();
    }
    // The handler's thread never waits for itself.
    if (wait && !onHandlerThread())
        Thread::join();
}

void GenericFeedHandler::startReplay(Common::LogPlayer& player)
{
    State::Enum expected = State::Stopped;
    if (!state_.compare_exchange_strong(expected, State::Starting, std::memory_order_acq_rel))
        throw Util::Exception("Handler is already started");
    try
    {
        // Cleared before the subscription, or an early end signal could be wiped out.
        replayFinished_.store(false, std::memory_order_seq_cst);
        logPlayer_.store(&player, std::memory_order_release);
        replayFinishedConnection_ = player.subscribeOnReplayFinished([this] { onLogPlayerStop(); });
        onPrepareLogPlayer(&player);
        log(msg(LogLevels::Debug) << "Starting in replay mode");
        player.start();
        if (replayStartedHook_)
            replayStartedHook_();
        // A stop during Starting has moved the state to Stopping, so this exchange fails and the
        // start ends in the handler below.
        expected = State::Starting;
        if (!state_.compare_exchange_strong(expected, State::Started, std::memory_order_acq_rel))
            throw Util::Exception("Unexpected handler state! Stop has been requested before start?");
        log(msg(LogLevels::Info) << "Started");
        // A replay that ended before the change to Started found nothing to
        // stop: the handler stops itself.
        if (replayFinished_.load(std::memory_order_seq_cst))
            onLogPlayerStop();
    }
    catch (const std::exception& e)
    {
        const std::string text = e.what();
        player.stop();
        // With the pointer null, later stops and the destructor leave this player alone.
        logPlayer_.store(nullptr, std::memory_order_release);
        state_.exchange(State::Stopped, std::memory_order_acq_rel);
        onStateChanged(State::Stopped);
        setFailure(text);
        throw Util::Exception(text);
    }
}

void GenericFeedHandler::onLogPlayerStop()
{
    // The flag must be set before the exchange. If the signal comes during Starting, the exchange
    // fails, but startReplay reads the flag after its change to Started and calls this again. In
    // the reverse order both sides could miss each other. When both calls try, one exchange wins,
    // so Stopped is logged once.
    replayFinished_.store(true, std::memory_order_seq_cst);
    State::Enum expected = State::Started;
    if (state_.compare_exchange_strong(expected, State::Stopped, std::memory_order_acq_rel))
        log(msg(LogLevels::Info) << "Stopped");
}

template <typename Feed, typename FeedConfig>
Feed& GenericFeedHandler::addFeed(const FeedConfig& config, UdpFeedIds::Enum udpFeedId)
{
    Networking::ThreadedMulticastReceiver* receiver = nullptr;
    {
        std::lock_guard<std::mutex> lock(receiverMutex_);
        receiver = receiver_.get();
    }
    std::unique_ptr<Feed> feed(new Feed(config, receiver, udpFeedId));
    Feed& result = *feed;
    // Only the pointer moves, so the returned reference stays valid when the vector grows.
    feeds_.push_back(std::move(feed));
    return result;
}

MulticastFeed& GenericFeedHandler::createFeed(const MulticastFeedConfig& config, UdpFeedIds::Enum udpFeedId)
{
    return addFeed<MulticastFeed>(config, udpFeedId);
}

UnicastFeed& GenericFeedHandler::createFeed(const UnicastFeedConfig& config, UdpFeedIds::Enum udpFeedId)
{
    return addFeed<UnicastFeed>(config, udpFeedId);
}

void GenericFeedHandler::ensureDirectory(std::string& path)
{
    // Changes the caller's string: "logs" becomes "logs/", while "logs/" stays as it is.
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    if (!System::Directory::exists(path))
        System::Directory::create(path);
}

void GenericFeedHandler::onPrepareLogPlayer(Common::LogPlayer*)
{
}

void GenericFeedHandler::onStateChanged(State::Enum)
{
}

}
}
}
