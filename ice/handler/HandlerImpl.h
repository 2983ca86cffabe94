// Handler::Implementation: the handler's coordinator (internal).
//
// Made of:
//   - the client's side: the listeners (listenerHolder_), the handler's
//     logger and its source "Handler" (facility_), the settings and the
//     connectivity configuration;
//   - lifecycle_ (HandlerLifecycle): the state and the table of what each
//     start, stop, session start, end of the definitions, feed report,
//     failure and end of a replay leads to. Every report below is applied to
//     it first; this class then does the actions the table gives;
//   - the product-definition session (securityDbProcessor_), started by each
//     session start; its thread reports the markets of each subscription
//     (onNewMarketIds) and the end of the pass (onSecuritiesProcessingDone);
//   - the multicast feed handler (multicastFeedHandler_), started once the
//     definitions are complete; its thread makes one feed client per used
//     book slot (startFeeds, through feeds_, the FeedRegistry), whose state
//     reports (onFeedStateChanged) drive the books-resynchronisation states;
//   - sessionStarts_ (SessionStarts), which repeats a failed session start
//     within the connectivity file's budget and warns of each failure that
//     another start follows;
//   - the replay (replay_, a ReplayDriver, null when live), which reports
//     its errors and its end (onReplayError, onReplayEnded). When its input
//     is used up, a pass still waiting for recorded TCP bytes fails at once;
//     such a pass is reported (source "LogReplay", naming the input and
//     why) and ends the replay instead of asking for a reconnect, as does a
//     failed pass with no attempt left. At the end of a replay, every feed
//     client still waiting for snapshot data is warned about;
//   - the asynchronous stop and restart threads, and those of the starts
//     that wait for an earlier start (asyncThreads_); a change of the
//     exchange's session number restarts the handler on one.
//
//   Stopped --start--> Started --session start--> SecurityDefinitionsRecoveryStarted
//     --definitions received--> SecurityDefinitionsRecoveryFinished
//     --a feed client recovers--> BooksResynchronizationStarted
//     --every client of the session Ready--> BooksResynchronizationFinished
//   any --stop--> Stopping --> Stopped
//
// Stop is final: it raises the lifecycle's stop request first, so that no
// reconnect, feed report or pending restart moves the state along or starts
// a session afterwards, and no session start or feed start runs the log
// player again (the end of the replay reaches the client once). Stops are
// serialised by stopMutex_; session starts take sessionMutex_ as teardowns
// do, so a start never interleaves with a teardown.
//
// A stop during start() is final too: only the Start event clears the
// request (as it leaves Stopped), so start() reads the request after its
// Started callback and before its session starts and ends there. Until that
// start() has returned, a new start is not made beside it: the start()
// calls and restarts running are counted (startsRunning_), and a start
// that finds one running below a Stopped state waits for it, on its own
// thread when asked from a callback (deferStart): the stopped start()'s
// frames may be below that callback, or waiting for its thread, so neither
// running the start there (two session starts at once, and the old one's
// failure would end the new run) nor waiting there is safe. Refusing it
// would be safe too, but would lose the run a client asks for when it
// restarts from the Stopped callback.
//
// Threads: the client's, the session's, the feed handler's (the log player's
// in replay), the reconnector's, and the asynchronous stop, restart and
// waiting start threads, which the destructor waits for.
#pragma once

#include "ice/handler/AsyncThreads.h"
#include "ice/handler/ConnectivityConfiguration.h"
#include "ice/handler/FeedRegistry.h"
#include "ice/handler/Handler.h"
#include "ice/handler/HandlerLifecycle.h"
#include "ice/handler/ReplayDriver.h"
#include "ice/handler/SecurityDbProcessor.h"
#include "ice/handler/SessionStarts.h"

#include "ice/feeds/FeedClient.h"
#include "ice/feeds/FeedClientListener.h"
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/MulticastMessageDispatcher.h"
#include "ice/feeds/PoolManager.h"

#include "foundation/Exception.h"

#include "ice/handler-core/GenericFeedHandler.h"
#include "ice/handler-core/HandlerLogger.h"
#include "ice/handler-core/LogFacility.h"

#include <atomic>
#include <condition_variable>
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

class QUARN_LOCAL Handler::Implementation : public SecurityDbProcessorListener,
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
    HandlerStates::Enum state() const noexcept { return lifecycle_.state(); }
    void setTcpSettings(const TcpSettings& settings);
    TcpSettings getTcpSettings() const;

private:
    // Does what the lifecycle asked for, in the order of the Action bits;
    // the actions that need the caller's context (RefuseStart, StartSession,
    // StartFeedHandler, ReportFeedHandlerFailure) are the caller's.
    void perform(std::uint32_t actions);

    void checkSubscriptions(const std::vector<MarketSubscription>& subscriptions);

    // SecurityDbProcessorListener, on the session's thread.
    void onNewMarketIds(std::int16_t marketType, MarketSubType::Enum marketSubType, SecurityType::Enum securityType,
        BookDepth::Enum bookDepth, const MarketDescs& markets) override;
    void onSecuritiesProcessingDone(bool isSuccessfull) override;
    // Starts the multicast feed handler (and, in replay, the feeds).
    void startFeedHandler();

    // Makes the feed clients: on the feed handler's thread, or in replay on
    // the session's.
    void startFeeds();
    // FeedClientListener.
    void onFeedStateChanged(FeedId feedId, FeedState::Enum feedState) override;
    // The feed handler's thread has ended.
    void onFeedHandlerStopped();

    // start() once no earlier start runs: the Start event, the subscriptions
    // and the session starts.
    void startNow(const std::vector<MarketSubscription>& subscriptions);
    // Hands start() to a thread of its own that waits until the earlier
    // start has returned (under startsMutex_), and runs it unless stop() is
    // called first (the stop generation changed).
    void deferStart(const std::vector<MarketSubscription>& subscriptions);
    void startDeferred(const std::vector<MarketSubscription>& subscriptions, std::uint64_t generation);
    // A final stop: counts it and wakes a start that waits.
    void countStop();

    // A start() or restart running, for its duration. Counted up under
    // `starts`, the caller's hold of startsMutex_ (in which it decided to
    // run), given back as the count is made; counted down as it ends.
    class RunningStart
    {
    public:
        RunningStart(Implementation& owner, std::unique_lock<std::mutex> starts);
        ~RunningStart();
        RunningStart(const RunningStart&) = delete;
        RunningStart& operator=(const RunningStart&) = delete;

    private:
        Implementation& owner_;
    };

    // A session start: under sessionMutex_, and with it held.
    void startImpl();
    void startImplLocked();

    void stopImpl();
    void stopAsync();
    // Ends the session and removes the feeds of the current session.
    void teardown();
    void stopFeeds();
    // The restart callback of every feed client, and the restart it runs on
    // its own thread.
    void restartAsync();
    void restart();

    // ReplayDriver::Host, on the replay thread.
    void onReplayError(const std::string& text) override;
    void onReplayEnded() override;
    // Runs the replay (see ReplayDriver::start) unless a stop was requested;
    // false then. Under playerStartMutex_.
    bool startReplay(MulticastFeedHandler* feedHandler);

    void reportError(const std::string& text);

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

    // The source "Handler" of every line of this class, and the parent of the
    // feed clients' and the feed handler's own sources.
    Logging::LogFacility facility_;
    ListenerHolder listenerHolder_;
    HandlerCore::Common::HandlerLogger handlerLogger_;
    Logging::Logger* logger_;
    // The client's settings as given to the constructor.
    const HandlerSettings settings_;
    ConnectivityConfiguration configuration_;
    // Guards the TCP settings of configuration_ against a session start's
    // copy of them.
    mutable std::mutex tcpMutex_;
    std::vector<MarketSubscription> subscriptions_;
    HandlerLifecycle lifecycle_;

    // Start's own session starts and the reconnects that repeat them.
    SessionStarts sessionStarts_;

    // Null unless the settings name a replay input.
    std::unique_ptr<ReplayDriver> replay_;
    std::unique_ptr<SecurityDbProcessor> securityDbProcessor_;
    FeedRegistry feeds_;
    PoolManagerPtr poolManager_;
    std::unique_ptr<MulticastFeedHandler> multicastFeedHandler_;
    MulticastMessageDispatcher dispatcher_;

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
    // Set by a restart around its own stop, read by the player's end-of-replay
    // slot: that stop does not end the client's replay.
    std::atomic<bool> suppressReplayFinished_;
    // Serialises session starts and teardowns.
    std::mutex sessionMutex_;
    // Serialises stops; held for a whole stop.
    std::mutex stopMutex_;
    // Orders the starts of the log player against stops: a stop raises the
    // stop request under it before it stops the player, and the player is
    // started (by a session start or by the multicast feed handler) only
    // under it and only while no stop is requested. A replay that a stop
    // ended, and whose end the client was told, does not run again.
    std::mutex playerStartMutex_;
    // Guards startsRunning_ and startPending_; never held across a callback.
    std::mutex startsMutex_;
    // Signalled when a start or restart returns and when a stop is counted.
    std::condition_variable startsUnwound_;
    // The client's start() calls and the restarts running, waiting ones
    // excluded.
    int startsRunning_ = 0;
    // A start asked from a callback waits on its thread for them to return.
    bool startPending_ = false;
    AsyncThreads asyncThreads_;
};

}
}
}
}
