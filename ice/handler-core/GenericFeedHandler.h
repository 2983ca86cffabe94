// GenericFeedHandler: the thread that carries all live multicast traffic of a
// handler, or, in replay, follows the log player that delivers the recorded
// packets instead.
//
// Live: start() starts the handler's thread, which binds itself to the
// configured CPUs, creates a ThreadedMulticastReceiver in direct mode, lets
// the subclass create and start its UDP feeds (onPrepareFeeds, through
// createFeed) and then steps the receiver until a stop is requested. Every
// datagram is delivered on this thread. Whatever fails on the thread is
// logged at ERROR, kept as failureText() and ends live operation: the
// handler always ends Stopped, with onStateChanged(Stopped).
//
// Replay: startReplay(player) subscribes to the player's end of replay and
// starts the player unless it already runs (the ICE handler starts it
// earlier, so there the call only ties the handler's state to the replay);
// the handler's own thread is never started. The handler becomes Stopped
// when the replay ends on its own and Stopping when stopped through stop().
//
// States: Stopped -> Starting (start, startReplay) -> Started -> Stopping
// (stop) -> Stopped. A stopped handler is not meant to be started again; the
// owner makes a new one.
//
// Thread safety: start, startReplay and stop may be called from any thread
// (stop also from the handler's own thread or the player's, where it never
// waits for itself); state() and failureText() from any thread. A subclass
// must call stop(true) in its own destructor, so that the thread never calls
// into a half-destroyed object.
#pragma once

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"
#include "ice/handler-core/UdpFeed.h"
#include "system/Thread.h"
#include "threads/Mutex.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Quarn
{
namespace Networking
{
class ThreadedMulticastReceiver;
}
namespace HandlerCore
{
namespace Common
{
class LogPlayer;
}
namespace MarketData
{

class GenericFeedHandler : public Logging::LogFacility, public System::Thread
{
public:
    struct State
    {
        enum Enum : std::int32_t
        {
            Stopped = 0,
            Stopping = 1,
            Started = 2,
            Starting = 3
        };
    };

    struct Config
    {
        // CPUs the handler's thread binds itself to; empty: no binding.
        std::set<int> affinity;
        // Socket receive buffer size in bytes for the feeds; 0 keeps the
        // receiver's default.
        std::uint64_t udpBufferSize = 0;
        // Inactivity timeout of the receiver's feeds.
        std::uint32_t defaultTimeoutMs = 0;
    };

    // name: the facility's and the thread's name; parentFacility (not owned,
    // may be null) the facility's parent. Initialises the socket layer for
    // the handler's life (see initialize).
    GenericFeedHandler(std::uint64_t maxMessageSize, const std::string& name,
        const Logging::LogFacility* parentFacility, const Config& config);
    // Stops as stop(true) does, then releases the receiver before the feeds,
    // so no receiver callback reaches a destroyed feed.
    ~GenericFeedHandler() override;

    // Counts a handler instance; the first initialises the socket layer.
    // Returns the new count.
    static int initialize();
    // Uncounts one; the last shuts the socket layer down.
    static void finalize();

    // Starts live operation. Throws Quarn::Util::Exception "Handler is
    // already started" unless Stopped, and the thread's start failure.
    void start();
    // Starts replay operation on the player, which must outlive the
    // handler. Throws Quarn::Util::Exception "Handler is already
    // started" unless Stopped; any other failure (onPrepareLogPlayer, the
    // player's start, a stop that came in meanwhile) stops the player, leaves
    // the handler Stopped, notifies onStateChanged(Stopped) and throws
    // Quarn::Util::Exception with the cause's text.
    void startReplay(Common::LogPlayer& player);
    // Stops live or replay operation. wait: return only once the handler's
    // thread has ended (ignored on that thread itself); in replay the player's
    // stop always waits, except on the player's own thread.
    virtual void stop(bool wait);

    // The end of the replay (the player's end-of-replay signal).
    void onLogPlayerStop();

    // Creates a feed over the handler's receiver (null in replay: the feed is
    // then never started) and keeps it for the handler's life. Live, call it
    // from onPrepareFeeds.
    MulticastFeed& createFeed(const MulticastFeedConfig& config, UdpFeedIds::Enum udpFeedId);
    UnicastFeed& createFeed(const UnicastFeedConfig& config, UdpFeedIds::Enum udpFeedId);

    // Appends "/" unless the path is empty or ends with a slash or backslash,
    // then creates the directory and its missing parents. Throws
    // Quarn::System::SystemException when it cannot.
    static void ensureDirectory(std::string& path);

    State::Enum state() const noexcept { return state_.load(std::memory_order_acquire); }
    // The text of the failure that ended live operation, or of the last
    // failed startReplay; empty when none.
    std::string failureText() const;

    // Where the handler logs; null (at first): nowhere. Set before start.
    void setLogger(Logging::Logger* logger) noexcept { logger_ = logger; }
    Logging::Logger* logger() const noexcept { return logger_; }

protected:
    // The thread base's start; start() above is the handler's.
    using System::Thread::start;

    // The thread's body.
    void run() override;
    // Steps the receiver until a stop is requested.
    void handlerLoop();

    // On the handler's thread, after the receiver exists: create and start
    // the feeds. What it throws ends live operation.
    virtual void onPrepareFeeds() = 0;
    // Wires the replay subscriptions; what it throws fails startReplay.
    virtual void onPrepareLogPlayer(Common::LogPlayer* player);
    // Every state change but the ends of a replay; on the thread making it.
    virtual void onStateChanged(State::Enum state);

    // Tests: called in startReplay between the player's start and the change
    // to Started.
    void setReplayStartedHook(const std::function<void()>& hook) { replayStartedHook_ = hook; }

    template <typename Chain> void log(const Chain& message)
    {
        if (logger_ != nullptr)
            logger_->log(message);
    }

private:
    bool onHandlerThread() const noexcept;
    template <typename Feed, typename FeedConfig> Feed& addFeed(const FeedConfig& config, UdpFeedIds::Enum udpFeedId);
    // Moves any running state to Stopping; false when Stopped.
    bool enterStopping();
    void setFailure(const std::string& text);

    std::atomic<State::Enum> state_;
    const std::set<int> affinity_;
    const std::uint64_t udpBufferSize_;
    const std::uint32_t defaultTimeoutMs_;
    const std::uint64_t maxMessageSize_;
    Logging::Logger* logger_;
    // Written by startReplay on the owner's thread, read by stop on any.
    std::atomic<Common::LogPlayer*> logPlayer_;
    // Written by the player's thread at the end of a replay; read by
    // startReplay after its change to Started.
    std::atomic<bool> replayFinished_;
    // Guards the receiver pointer against stop() from other threads; the
    // handler's thread creates and steps the receiver.
    std::mutex receiverMutex_;
    std::unique_ptr<Networking::ThreadedMulticastReceiver> receiver_;
    std::vector<std::unique_ptr<UdpFeed>> feeds_;
    boost::signals2::scoped_connection replayFinishedConnection_;
    // Written by stop on any thread, read by the handler's thread before
    // every step.
    std::atomic<bool> stopRequested_;
    mutable std::mutex failureMutex_;
    std::string failureText_;
    std::function<void()> replayStartedHook_;

    static int instancesCount_;
    static Concurrency::Mutex initializationLock_;
};

}
}
}
