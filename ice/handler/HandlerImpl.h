// Handler::Implementation: owns every component of a handler and runs its
// lifecycle (internal).
//
//   Stopped --start--> Started --session start--> SecurityDefinitionsRecoveryStarted
//     --definitions received--> SecurityDefinitionsRecoveryFinished
//     --a feed client recovers--> BooksResynchronizationStarted
//     --every client of the session Ready--> BooksResynchronizationFinished
//   any --stop--> Stopping --> Stopped
//
// A session start (startImpl) creates the product-definition session; its
// thread reports the markets of each subscription (group subscriptions by
// multicast group and book slot) and then the end of the pass. A failed pass
// asks the reconnector for another session start; a successful one starts
// the multicast feed handler, whose thread creates one feed client per used
// slot. A change of the exchange's session number restarts the handler on
// an AsyncRestartThread.
//
// In a replay the player tells when its input is used up; the shared replay
// queue then ends, so that a pass still waiting for recorded TCP bytes fails
// at once. Such a pass is reported (source "LogReplay", naming the input and
// why) and ends the replay instead of asking for a reconnect, as does a
// failed pass with no attempt left. At the end of a replay, every feed
// client still waiting for snapshot data is warned about.
//
// Stop is final: it raises stopRequested_ first, so no reconnect or pending
// restart starts a session afterwards, no session start or feed start runs
// the log player again (the end of the replay reaches the client once), and
// library threads change the state only along the transitions above
// (checked by compare-and-swap from the states they may leave). Stops are
// serialised by stopMutex_; session starts take it too, so a start never
// interleaves with a teardown.
//
// Threads: the client's, the session's, the feed handler's (the log player's
// in replay), the reconnector's, and the asynchronous stop and restart
// threads, which the destructor waits for.
//
// Parts: the lifecycle (start, stop, restart, reconnect, the states) is in
// HandlerLifecycle.cpp; the replay in ReplayDriver; the feed clients in
// FeedRegistry; this class's own file wires them to the session and the
// feed handler.
#pragma once

#include "ice/handler/ConnectivityConfiguration.h"
#include "ice/handler/FeedRegistry.h"
#include "ice/handler/Handler.h"
#include "ice/handler/ReplayDriver.h"
#include "ice/handler/SecurityDbProcessor.h"

#include "ice/feeds/FeedClient.h"
#include "ice/feeds/FeedClientListener.h"
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/MulticastMessageDispatcher.h"
#include "ice/feeds/PoolManager.h"

#include "foundation/Exception.h"

#include "ice/handler-core/GenericFeedHandler.h"
#include "ice/handler-core/HandlerLogger.h"
#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Reconnector.h"

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_LOCAL Handler::Implementation : public Logging::LogFacility,
                                            public SecurityDbProcessorListener,
                                            public FeedClientListener,
                                            private ReplayDriver::Host
{
public:
    static const std::string version_;

    class MulticastFeedHandler : public HandlerCore::MarketData::GenericFeedHandler
    {
    public:
        MulticastFeedHandler(std::uint64_t maxMessageSize, const Logging::LogFacility* parent, const Config& config,
            Implementation& owner);
        ~MulticastFeedHandler() override;

    protected:
        void onPrepareFeeds() override;
        void onPrepareLogPlayer(HandlerCore::Common::LogPlayer* player) override;
        void onStateChanged(State::Enum state) override;

    private:
        Implementation& owner_;
    };

    explicit Implementation(const HandlerSettings& settings);
    ~Implementation() override;

    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    void log(Logging::LogLevel level, const std::string& text);

    // Stores the listener unless active; `operation` names the frame added to
    // the exception.
    template <typename Listener> void registerListener(Listener* listener, const char* operation)
    {
        try
        {
            if (active())
                throw DomainException("Can't register listener because Handler is active");
            listenerHolder_.set(listener);
        }
        catch (Quarn::Exception& e)
        {
            e.frames.push_back(ExceptionInfo(operation, "", -1));
            throw;
        }
    }

    void start(const std::vector<MarketSubscription>& subscriptions);
    void stop();
    bool active() const noexcept { return state() != HandlerStates::Stopped; }
    HandlerStates::Enum state() const noexcept
    {
        return static_cast<HandlerStates::Enum>(state_.load(std::memory_order_acquire));
    }
    void setTcpSettings(const TcpSettings& settings);
    TcpSettings getTcpSettings() const;

    void checkSubscriptions(const std::vector<MarketSubscription>& subscriptions);

    // SecurityDbProcessorListener.
    void onNewMarketIds(std::int16_t marketType, MarketSubType::Enum marketSubType, SecurityType::Enum securityType,
        BookDepth::Enum bookDepth, const MarketDescs& markets) override;
    void onSecuritiesProcessingDone(bool isSuccessfull) override;

    // FeedClientListener.
    void onFeedStateChanged(FeedId feedId, FeedState::Enum feedState) override;

    void startFeeds();
    void restartAsync();

    // The market lists of the current session's clients in feed-id order,
    // as "[m1 m2]" texts.
    std::vector<std::string> feedClientsText();

private:
    class AsyncThread;

    // Adds the frame of `function` to an exception on its way out.
    static void addFrame(Quarn::Exception& e, const char* function);

    bool trySetState(HandlerStates::Enum newState, HandlerStates::Enum expected);
    void setState(HandlerStates::Enum newState);
    // The library threads' change: only from one of `from`, and never once a
    // stop was requested.
    bool advanceState(HandlerStates::Enum newState, std::initializer_list<HandlerStates::Enum> from);

    void startImpl();
    // The session start with sessionMutex_ held.
    void startImplLocked();
    // A session start asked for by the reconnector, on its thread.
    void reconnectImpl();
    // One session start of the reconnector's: start's own (on the client's
    // thread) or a later one; warns of a failure that another start follows
    // or that the budget ends silently.
    void attemptStart(bool onClientThread);
    // The warning that session start `attempt` failed for `why` (empty: an
    // error of its own was reported) and what follows.
    void warnFailedStart(std::uint32_t attempt, const std::string& why);
    void stopImpl();
    void stopAsync();
    void restart();
    void stopFeeds();
    // Ends the session and removes the feeds of the current session.
    void teardown();
    void requestReconnect();
    void reportError(const std::string& text);
    // ReplayDriver::Host, on the replay thread.
    void onReplayError(const std::string& text) override;
    void onReplayEnded() override;
    // Runs the replay (see ReplayDriver::start) unless a stop was requested;
    // false then. Under playerStartMutex_.
    bool startReplay(MulticastFeedHandler* feedHandler);
    void onFeedHandlerStopped();
    // BooksResynchronizationStarted (unless already there), then Finished.
    void finishResynchronization();
    // Runs `body` on a new AsyncThread kept in asyncThreads_.
    void runAsync(const char* name, void (Implementation::*body)());
    void joinAsyncThreads();
    // The fixed numbers of the handler's progress lines: "<operation>(<number>)",
    // for instance "start(524)" when a start fails. They are not source
    // lines: a log reader finds a step by its number, so a number stays
    // with its step whatever the code around it becomes.
    struct TraceMarkers
    {
        enum Enum : std::int32_t
        {
            StartBegun = 500,
            SubscriptionsChecked = 504,
            StateStarted = 509,
            SubscriptionsCopied = 515,
            StartDone = 520,
            StartFailed = 524,
            SessionStartBegun = 543,
            SessionSettingsBuilt = 552,
            StopAsync = 647,
            Restart = 666,
            RestartAsync = 721,
            // At Debug level, with " isSuccessfull=" and "true" or "false".
            SecuritiesProcessingDone = 1005
        };
    };
    // Logs "<operation>(<marker>)" at Trace level.
    void marker(const char* operation, TraceMarkers::Enum number);

    template <typename Chain> void logChain(const Chain& message)
    {
        if (logger_ != nullptr)
            logger_->log(message);
    }

    ListenerHolder listenerHolder_;
    HandlerCore::Common::HandlerLogger handlerLogger_;
    Logging::Logger* logger_;
    ConnectivityConfiguration configuration_;
    // Guards the TCP settings of configuration_ against a session start's
    // copy of them.
    mutable std::mutex tcpMutex_;
    std::vector<MarketSubscription> subscriptions_;
    HandlerCore::Common::Reconnector reconnector_;
    // The reconnect policy of the connectivity file, as the reconnector
    // holds it (setTcpSettings does not change it).
    const std::int32_t reconnectBudget_;
    const std::uint32_t reconnectWaitSeconds_;
    // Session starts since the last start, start's own first included:
    // written and read by the threads that make them.
    std::atomic<std::uint32_t> startAttempts_;
    // Attempts the reconnector has left, as it counts them: written by the
    // session starts, read by the threads that ask for a reconnect.
    std::atomic<std::int32_t> attemptsLeft_;
    // Guards the two flags: whether start's first attempt still runs the
    // reconnector's loop on the client's thread, and whether a reconnect was
    // asked for meanwhile.
    std::mutex reconnectMutex_;
    bool startLoopRunning_ = false;
    bool reconnectDeferred_ = false;
    // Null unless the settings name a replay input.
    std::unique_ptr<ReplayDriver> replay_;
    std::unique_ptr<SecurityDbProcessor> securityDbProcessor_;
    FeedRegistry feeds_;
    PoolManagerPtr poolManager_;
    std::unique_ptr<MulticastFeedHandler> multicastFeedHandler_;
    MulticastMessageDispatcher dispatcher_;

    const SnapshotRecoveryOptions snapshotRecoveryOptions_;
    const std::int64_t heartbeatIntervalSeconds_;
    const std::uint64_t sequenceGapMargin_;
    const std::uint64_t gapTimeoutInMilliseconds_;
    const ThreadAffinity processingThreadAffinity_;
    const std::uint64_t udpBufferSize_;
    const bool trackTopOfTheBookOnly_;
    const bool securityDefinitionsOnly_;
    const std::uint64_t maxMulticastMessageBlockSize_;
    const std::string productDefinitionCacheDirectory_;

    // Written by compare-and-swap on any thread; read anywhere.
    std::atomic<std::int32_t> state_;
    // Set by restartAsync on a feed thread, cleared by the restart; read
    // by restartAsync.
    std::atomic<bool> restartInProgress_;
    // The stopGeneration_ a pending restart was asked under: written by
    // restartAsync, read by the restart thread.
    std::atomic<std::uint64_t> restartGeneration_;
    // Counts the final stops (every stop but a restart's own); written by
    // any stopping thread, read by a pending restart, which gives up when it
    // changed.
    std::atomic<std::uint64_t> stopGeneration_;
    // Raised by stop before anything else, cleared by start on the client's
    // thread and by a restart after its own stop; read by every library
    // thread before it starts a session or changes the state.
    std::atomic<bool> stopRequested_;
    // Set by a restart around its own stop, read by the player's end-of-replay
    // slot: that stop does not end the client's replay.
    std::atomic<bool> suppressReplayFinished_;
    // Serialises session starts and teardowns.
    std::mutex sessionMutex_;
    // Serialises stops; held for a whole stop.
    std::mutex stopMutex_;
    // Orders the starts of the log player against stops: a stop raises
    // stopRequested_ under it before it stops the player, and the player is
    // started (by a session start or by the multicast feed handler) only
    // under it and only while stopRequested_ is clear. A replay that a stop
    // ended, and whose end the client was told, does not run again.
    std::mutex playerStartMutex_;
    // The asynchronous stop and restart threads not yet joined.
    std::mutex asyncMutex_;
    std::vector<std::unique_ptr<AsyncThread>> asyncThreads_;
};

}
}
}
}
